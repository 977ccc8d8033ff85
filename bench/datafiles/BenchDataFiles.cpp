// A device's data files for a site of 50,000 persons, made the way the
// background program makes them, for each of 100 devices that carry every
// person (five authority groups of 10,000, three schedules per group, relay
// masks per device):
//   - the user file the answer to a RequestACID "ALL" writes (encrypted,
//     with its MD5 text stored in the device's row), and
//   - what the key-send job does for the device: ACMeta.json, Schedule.json
//     and Config.cfg with their encrypted copies, the copies' MD5 texts in
//     the device's row, and the KeySend message (built, not sent).
// Goal: both together under 0.2 s per device on average.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/common/Goal.h"
#include "core/db/DbUtil.h"
#include "core/util/StringUtil.h"
#include "service/config/AntiPassback.h"
#include "service/datafile/ACInfo.h"
#include "service/device/DeviceControl.h"
#include "service/keysend/KeySend.h"
#include "service/util/ServiceUtil.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

constexpr int kPersons = 50000;
constexpr int kDevices = 100;
constexpr int kGroups = 5;
constexpr int kSchedulesPerGroup = 3;
constexpr double kGoalSeconds = 0.2;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time so far of the whole process (every thread), and of this thread
// alone: the work that does not run beside other work. On a busy machine
// the time taken is far more than either.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

CString DeviceMac(int id) {
  wchar_t mac[16];
  swprintf(mac, 16, L"AABBCC%06X", id);
  return mac;
}

void FillSite() {
  auto db = GetThreadDB();
  DbBegin();
  CppSQLite3Statement user = db->CompileStatement(
      L"INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, MetaTime, WebRelay, Floor) "
      L"VALUES (?, ?, ?, ?, ?, ?, '0123456789abcdef0123456789abcdef', 1700000000, 1, 2);");
  CppSQLite3Statement member = db->CompileStatement(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (?, ?);");
  for (int id = 1; id <= kPersons; ++id) {
    const std::wstring n = std::to_wstring(id);
    user.BindInt(1, id);
    user.BindText(2, (L"P" + n).c_str());
    user.BindText(3, (L"Person " + n).c_str());
    user.BindText(4, (L"9" + n).c_str());
    user.BindText(5, n.c_str());
    user.BindText(6, (L"face" + n + L".jpg").c_str());
    user.ExecuteDML();
    user.Reset();
    member.BindInt(1, id);
    member.BindInt(2, 1 + id % kGroups);
    member.ExecuteDML();
    member.Reset();
  }
  CppSQLite3Statement device =
      db->CompileStatement(L"INSERT INTO Devices (ID, Mac, IP, Port) VALUES (?, ?, '127.0.0.2', 0);");
  CppSQLite3Statement grant = db->CompileStatement(
      L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
      L"VALUES (?, ?, ?, ?);");
  for (int id = 1; id <= kDevices; ++id) {
    device.BindInt(1, id);
    device.BindText(2, DeviceMac(id));
    device.ExecuteDML();
    device.Reset();
    for (int group = 1; group <= kGroups; ++group) {
      grant.BindInt(1, id);
      grant.BindInt(2, group);
      grant.BindText(3, std::to_wstring(1 << (group % 4)).c_str());
      grant.BindText(4, std::to_wstring(group % 3).c_str());
      grant.ExecuteDML();
      grant.Reset();
    }
  }
  CppSQLite3Statement schedule =
      db->CompileStatement(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (?, ?);");
  for (int group = 1; group <= kGroups; ++group) {
    for (int s = 0; s < kSchedulesPerGroup; ++s) {
      schedule.BindInt(1, 1 + (group + s) % 4);
      schedule.BindInt(2, group);
      schedule.ExecuteDML();
      schedule.Reset();
    }
  }
  DbCommit();
}

// The user file of the device as the answer to its RequestACID "ALL"
// makes it: written encrypted into its ACInfo folder, its MD5 text stored.
bool MakeUserFile(int device, std::uintmax_t* size) {
  const CString mac = DeviceMac(device);
  const CString folder = GetModulePath(GetACInfoFolder(mac));
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder.ToUtf8()), ec);
  ACIDRequestInfo request{};
  SafeWcscpy(request.ACID, 2048, L"ALL");
  CString md5;
  const CString path = folder + L"ACInfo-AES.json";
  if (CACInfoControl::GetInstance()->OnRequestACID(&request, mac, path, &md5) != 0 || md5.IsEmpty()) return false;
  CDeviceControl::GetInstance()->UpdateACInfoMD5(mac, md5);
  *size = std::filesystem::file_size(std::filesystem::path(path.ToUtf8()), ec);
  return true;
}

// The key-send job for the device, from its queue entry to the built
// message.
bool SendKeys(int device) {
  KeySendInfo info{};
  SafeWcscpy(info.Mac, 20, DeviceMac(device).GetString());
  CKeyControl* job = CKeyControl::GetInstance();
  return job->AddKeySend(&info) == 0 && job->CheckKeySend() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument makes the files of fewer devices (a quick look).
  const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kDevices) : kDevices;
  orvo::testing::TempProgramFolder folder;
  const auto fillStart = std::chrono::steady_clock::now();
  FillSite();
  std::printf("bench_datafiles: site of %d persons and %d devices made in %.2f s\n", kPersons, kDevices,
              Seconds(fillStart));
  std::fflush(stdout);

  CKeyControl* job = CKeyControl::GetInstance();
  int sent = 0;
  job->SetSender([&](const ServiceDeviceInfo&, const uint8_t*, int, const CKeyControl::Sent& told) {
    ++sent;
    told(0, 0);
  });
  job->SetConfigBuilder([](int deviceId, std::string* text) {
    *text = CConfigManager::GetInstance()->BuildConfigText(deviceId).ToUtf8();
    return true;
  });

  double userFiles = 0, keySends = 0, worst = 0;
  const double cpuStart = CpuSeconds();
  const double threadCpuStart = ThreadCpuSeconds();
  std::uintmax_t userFileSize = 0;
  for (int device = 1; device <= devices; ++device) {
    const auto start = std::chrono::steady_clock::now();
    if (!MakeUserFile(device, &userFileSize)) {
      std::fprintf(stderr, "bench_datafiles: the user file of device %d could not be made\n", device);
      return 1;
    }
    const double userFile = Seconds(start);
    const auto keyStart = std::chrono::steady_clock::now();
    if (!SendKeys(device) || sent != device) {
      std::fprintf(stderr, "bench_datafiles: the key send of device %d failed\n", device);
      return 1;
    }
    const double keySend = Seconds(keyStart);
    userFiles += userFile;
    keySends += keySend;
    worst = std::max(worst, userFile + keySend);
    std::printf("bench_datafiles: device %d: %.3f s (user file %.3f s, key send %.3f s)\n", device, userFile + keySend,
                userFile, keySend);
    std::fflush(stdout);
  }
  const double average = (userFiles + keySends) / devices;
  std::printf("bench_datafiles: user file of %d persons %.1f MB encrypted; per device on average: user file %.3f s, "
              "key send %.3f s (CPU time: all threads %.3f s, calling thread %.3f s); worst device %.3f s over "
              "%d devices\n",
              kPersons, static_cast<double>(userFileSize) / 1e6, userFiles / devices, keySends / devices,
              (CpuSeconds() - cpuStart) / devices, (ThreadCpuSeconds() - threadCpuStart) / devices, worst, devices);
  orvo::bench::Goal("data files per device", orvo::bench::Text("%.3f s", average),
                    orvo::bench::Text("< %.1f s", kGoalSeconds), average < kGoalSeconds);
  return orvo::bench::GoalExitCode();
}
