/*
 * Turns the platform's table of Windows time zones into an XML file and tells devices where to
 * fetch it. Start and the timer thread both go through WriteTimeZoneFile, which reads the table
 * for the present moment, converts and sorts the records, builds the XML text and swaps the file
 * in by a rename. SyncTimeZoneFile works from the file on disk, not from the table: it hashes that
 * file and sends the address and hash to one device. The file should therefore have been written
 * before a device is told of it.
 */
#include "service/timezone/TimeZoneControl.h"

#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/MsgControl.h"
#include "service/util/ServiceUtil.h"

namespace {

// Fields not set here, such as the seconds, stay zero. With year 0 the rule recurs: day then holds
// the week of the month and dayOfWeek counts from Sunday as 0, as FormatTimeZoneRule expects.
SYSTEMTIME ToSystemTime(const orvo::tz::TransitionRule& rule) {
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(rule.year);
  date.wMonth = static_cast<WORD>(rule.month);
  date.wDayOfWeek = static_cast<WORD>(rule.dayOfWeek);
  date.wDay = static_cast<WORD>(rule.day);
  date.wHour = static_cast<WORD>(rule.hour);
  date.wMinute = static_cast<WORD>(rule.minute);
  return date;
}

std::string Utf8(const CString& text) { return orvo::text::WideToUtf8(text.GetString()); }

// Writes the bytes to a temporary file beside the target and renames it over
// the target, so that a reader (a device fetching the file) never sees a
// partly written file. The folder is made when missing.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  // An error here is not looked at, because a missing folder makes the fopen below fail anyway.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  // The temporary file lies in the target's folder, so the rename stays within one file system and
  // replaces the target in one step. The process id keeps two processes from writing to the same
  // temporary file.
  temp += ".tmp" + std::to_string(::getpid());
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fwrite may only fill a buffer, so a full disk can first show when fclose flushes it. Both
  // results must be good before the target is replaced.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // The target still has its former content here; only the temporary file is cleared away.
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

TimeZoneInfo ToTimeZoneInfo(const orvo::tz::WindowsZone& zone) {
  TimeZoneInfo info;
  info.Bias = zone.bias;
  info.StandardBias = zone.standardBias;
  info.DaylightBias = zone.daylightBias;
  info.StandardDate = ToSystemTime(zone.standardDate);
  info.DaylightDate = ToSystemTime(zone.daylightDate);
  info.KeyName = zone.keyName.c_str();
  info.StandardName = zone.standardName.c_str();
  info.DisplayName = zone.displayName.c_str();
  return info;
}

void SortTimeZones(std::vector<TimeZoneInfo>* zones) {
  std::stable_sort(zones->begin(), zones->end(), [](const TimeZoneInfo& a, const TimeZoneInfo& b) {
    // A larger Bias lies further west: 480 (UTC-8) comes before 0, and 0 before -480 (UTC+8).
    if (a.Bias != b.Bias) return a.Bias > b.Bias;
    return a.DisplayName.str() < b.DisplayName.str();
  });
}

bool HasDaylightSaving(const TimeZoneInfo& zone) { return zone.DaylightBias != 0 && zone.DaylightDate.wMonth != 0; }

// A recurring rule with month 3, wDay 2, Sunday and hour 2 gives "3/2/7/2"; a dated rule for 31
// March at 2 gives "3/31/2". The number of fields thus tells the two forms apart.
CString FormatTimeZoneRule(const SYSTEMTIME& date) {
  CString text;
  if (date.wYear != 0) {
    text.Format(L"%d/%d/%d", date.wMonth, date.wDay, date.wHour);
  } else {
    text.Format(L"%d/%d/%d/%d", date.wMonth, date.wDay, date.wDayOfWeek == 0 ? 7 : date.wDayOfWeek, date.wHour);
  }
  return text;
}

std::string BuildTimeZoneXml(const std::vector<TimeZoneInfo>& zones) {
  TiXmlDocument document;
  // LinkEndChild hands the node to its parent, which deletes it. That is why the elements made
  // with new here have no delete of their own.
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("TimeZone");
  document.LinkEndChild(root);
  for (const auto& zone : zones) {
    auto* dst = new TiXmlElement("DST");
    dst->SetAttribute("TimeZone", Utf8(FormatTimeZoneText(zone.Bias)).c_str());
    dst->SetAttribute("Name", Utf8(zone.DisplayName).c_str());
    if (HasDaylightSaving(zone)) {
      // Type 0 marks a start rule with a fixed date and 1 a recurring weekday rule, matching the
      // form that FormatTimeZoneRule picks for Start.
      dst->SetAttribute("Type", zone.DaylightDate.wYear != 0 ? 0 : 1);
      dst->SetAttribute("Start", Utf8(FormatTimeZoneRule(zone.DaylightDate)).c_str());
      dst->SetAttribute("End", Utf8(FormatTimeZoneRule(zone.StandardDate)).c_str());
      // The sign is turned round: DaylightBias is subtracted to get local time, while Offset is
      // the number of minutes the clock moves forward. A DaylightBias of -60 is written as 60.
      dst->SetAttribute("Offset", -zone.DaylightBias);
    }
    root->LinkEndChild(dst);
  }
  TiXmlPrinter printer;
  document.Accept(&printer);
  // The text is copied into the returned string before the printer that holds it is destroyed.
  return printer.Str();
}

CTimeZoneControl* CTimeZoneControl::GetInstance() {
  // The instance is never deleted, so its destructor does not run at exit. The timer thread ends
  // only through an explicit Stop.
  static CTimeZoneControl* instance = new CTimeZoneControl();
  return instance;
}

CTimeZoneControl::~CTimeZoneControl() { Stop(); }

CString CTimeZoneControl::GetTimeZoneFilePath() {
  // The path is worked out at the first call and kept for the life of the process.
  static const CString path = GetModulePath(GetDownloadPath(L"TimeZone/TimeZone.xml"));
  return path;
}

std::vector<TimeZoneInfo> CTimeZoneControl::ReadTimeZones() {
  std::vector<TimeZoneInfo> zones;
  // The table is asked for the present time at each call, so a rewrite after New Year picks up the
  // new year's rules.
  for (const auto& zone : orvo::tz::ListWindowsZones(std::time(nullptr))) zones.push_back(ToTimeZoneInfo(zone));
  SortTimeZones(&zones);
  return zones;
}

TimeZoneInfo CTimeZoneControl::GetCurrentTimeZone() {
  orvo::tz::WindowsZone zone;
  const std::wstring id = orvo::tz::MachineWindowsZoneId();
  // The empty record has Bias 0, which is also what UTC has, so a caller has to look at the names
  // to tell the two apart.
  if (id.empty() || !orvo::tz::GetWindowsZone(id, std::time(nullptr), &zone)) return TimeZoneInfo();
  return ToTimeZoneInfo(zone);
}

bool CTimeZoneControl::WriteTimeZoneFile() {
  const CString path = GetTimeZoneFilePath();
  const bool written = ReplaceFile(orvo::text::WideToUtf8(path.GetString()), BuildTimeZoneXml(ReadTimeZones()));
  if (!written) GetLogger()->Error(L"%s: cannot write %s.", LOG_FUNC, path.GetString());
  return written;
}

int CTimeZoneControl::Start() {
  // Written before the timer is looked at, so a file is there without waiting for midnight, and a
  // second Start still refreshes it. A failure is logged and does not keep the timer from
  // starting; the next firing tries again.
  WriteTimeZoneFile();
  if (timer_.IsRunning()) return 0;
  timer_.Start([this] { WaitTimerProc(); },
               [] { GetLogger()->Info(L"%s: Wait for update timzone.", L"CTimeZoneControl::WaitTimerProc"); },
               period_);
  return 0;
}

void CTimeZoneControl::Stop() { timer_.Stop(); }

void CTimeZoneControl::WaitTimerProc() {
  WriteTimeZoneFile();
  // Counted after the write, so whoever sees the number move knows that the attempt is over. It is
  // atomic because the timer thread changes it while others read it.
  ++rewrites_;
}

// The result says whether the device is stored, not whether the message went out: a message that
// cannot be built is logged and still gives true.
bool CTimeZoneControl::SyncTimeZoneFile(const CString& mac) {
  ServiceDeviceInfo device{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(mac, &device) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", L"CTimeZoneControl::SyncTimeZoneFile");
    return false;
  }
  // 16 characters hold the longest dotted IPv4 address, 15 characters, and its terminator.
  wchar_t localIp[16] = {};
  CDeviceControl::GetInstance()->GetLocalIP(localIp, 16);
  // Hashed at each call from the file as it is now, so the sum follows the latest rewrite.
  const CString md5 = GetFileMD5String(GetTimeZoneFilePath());
  const CString url = GetTimeZoneUrl(localIp);

  auto info = std::make_unique<KeySendMsgInfo>();
  *info = KeySendMsgInfo{};
  // The message has two places for the file, Tz and TzData, and both get the same address and sum.
  // An MD5 text of 32 digits fits the 36 characters with its terminator.
  SafeWcscpy(info->Tz.Url, 256, url.GetString());
  SafeWcscpy(info->TzData.Url, 256, url.GetString());
  SafeWcscpy(info->Tz.MD5, 36, md5.GetString());
  SafeWcscpy(info->TzData.MD5, 36, md5.GetString());

  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildKeySendMsg(node.get(), info.get(), device.Mac, 2) != 0) {
    GetLogger()->Error(L"%s:Building KeySendMsg failed.", L"CTimeZoneControl::SyncTimeZoneFile");
    return true;
  }
  CDeviceControl::GetInstance()->SendTcpMsg(
      device.IP, device.Port, node->frame, node->frameLength, true,
      CDeviceControl::LogSent(L"CTimeZoneControl::SyncTimeZoneFile", L"KeySendMsg", node->frameLength, device.IP,
                              device.Port));
  return true;
}
