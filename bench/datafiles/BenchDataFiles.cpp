// Builds ACInfo.json ("ALL") for 100 devices that each carry all 50,000
// persons of the site (five authority groups of 10,000, three schedules per
// group, relay masks per device), and prints the time per device file.
// Goal: under one second per file. The encrypted copy the message handler
// makes of each file is timed apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/DbUtil.h"
#include "core/util/StringUtil.h"
#include "service/datafile/ACInfo.h"
#include "service/datafile/DataFile.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

constexpr int kPersons = 50000;
constexpr int kDevices = 100;
constexpr int kGroups = 5;
constexpr int kSchedulesPerGroup = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
  CppSQLite3Statement device = db->CompileStatement(L"INSERT INTO Devices (ID, Mac, IP) VALUES (?, ?, '10.0.0.1');");
  CppSQLite3Statement grant = db->CompileStatement(
      L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
      L"VALUES (?, ?, ?, ?);");
  for (int id = 1; id <= kDevices; ++id) {
    wchar_t mac[16];
    swprintf(mac, 16, L"AABBCC%06X", id);
    device.BindInt(1, id);
    device.BindText(2, mac);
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

}  // namespace

int main(int argc, char** argv) {
  // An optional argument builds the files of fewer devices (a quick look).
  const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kDevices) : kDevices;
  orvo::testing::TempProgramFolder folder;
  const auto fillStart = std::chrono::steady_clock::now();
  FillSite();
  std::printf("bench_datafiles: site of %d persons and %d devices made in %.2f s\n", kPersons, kDevices,
              Seconds(fillStart));
  std::fflush(stdout);

  const std::filesystem::path out = folder.Root() / "ACInfo.json";
  const CString path = Utf8ToWString(out.string()).c_str();
  const CString encrypted = Utf8ToWString((folder.Root() / "ACInfo-AES.json").string()).c_str();
  double total = 0;
  double worst = 0;
  double encryption = 0;
  for (int device = 1; device <= devices; ++device) {
    const auto start = std::chrono::steady_clock::now();
    if (CACInfo::GetInstance()->CreateACInfoFileForAll(device, path) != 0) {
      std::fprintf(stderr, "bench_datafiles: writing the file of device %d failed\n", device);
      return 1;
    }
    const double seconds = Seconds(start);
    total += seconds;
    worst = std::max(worst, seconds);
    const auto encryptStart = std::chrono::steady_clock::now();
    if (EncryptDataFile(path, encrypted) != 0) {
      std::fprintf(stderr, "bench_datafiles: encrypting the file of device %d failed\n", device);
      return 1;
    }
    const double encryptSeconds = Seconds(encryptStart);
    encryption += encryptSeconds;
    std::printf("bench_datafiles: device %d: %.3f s (encrypted copy %.3f s)\n", device, seconds, encryptSeconds);
    std::fflush(stdout);
  }
  std::printf("bench_datafiles: ACInfo.json of %d persons (%.1f MB) per device: %.3f s average, %.3f s worst "
              "over %d devices (goal: under 1 s)\n",
              kPersons, std::filesystem::file_size(out) / 1e6, total / devices, worst, devices);
  std::printf("bench_datafiles: encrypted copy ACInfo-AES.json: %.3f s average\n", encryption / devices);
  return 0;
}
