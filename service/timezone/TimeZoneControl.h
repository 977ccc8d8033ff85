#pragma once
// The time-zone file the devices fetch over TFTP: TimeZone.xml below the
// download tree, one DST element per zone of the machine's Windows zone
// table with its offset and daylight-saving rule of the current year. It is
// written at start-up and again at every local midnight, announced to a
// device with a KeySend message, and the machine's own zone is handed to
// the device code for the devices' SNTP setting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/mfc/OleDateTime.h"
#include "platform/timezone/TimeZones.h"

// One zone of the table. Local time = UTC - (Bias + the current part's
// bias), minutes.
struct TimeZoneInfo {
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
  SYSTEMTIME StandardDate{};
  SYSTEMTIME DaylightDate{};
  CString KeyName;
  CString StandardName;
  CString DisplayName;
};

// The table order: larger Bias first, equal Bias by DisplayName (plain
// character-code order).
void SortTimeZones(std::vector<TimeZoneInfo>* zones);
// The file's text for the zones in the order given.
std::string BuildTimeZoneXml(const std::vector<TimeZoneInfo>& zones);
// "m/d/h" of a fixed-date rule (wYear not 0), "m/week/weekday/h" of a
// weekday rule with Sunday written as 7.
CString FormatTimeZoneRule(const SYSTEMTIME& date);
// True when the zone has daylight saving (a DaylightBias and a start month).
bool HasDaylightSaving(const TimeZoneInfo& zone);

class CTimeZoneControl {
 public:
  static CTimeZoneControl* GetInstance();
  virtual ~CTimeZoneControl();

  // Writes the file, then (once) starts the thread that rewrites it at every
  // local midnight. 0.
  int Start();
  // Ends the rewrite thread (program shutdown).
  void Stop();
  // Writes the file through a temporary file and a rename, making its
  // folder when missing. True when the file was written.
  bool WriteTimeZoneFile();
  CString GetTimeZoneFilePath();
  std::vector<TimeZoneInfo> ReadTimeZones();
  // The machine's own zone; empty when the table has no entry for it.
  TimeZoneInfo GetCurrentTimeZone();
  // Sends the device the file's address and MD5 text. False when the device
  // is not stored, true otherwise.
  bool SyncTimeZoneFile(const CString& mac);

  // Replaces the midnights by steps of this length (tests); 0 restores them.
  void SetRewritePeriodForTesting(std::chrono::milliseconds period) { period_ = period; }
  // Counts completed rewrites of the timer thread (tests).
  int RewriteCount() const { return rewrites_; }

 private:
  CTimeZoneControl() = default;
  void WaitTimerProc();

  orvo::tz::MidnightTimer timer_;
  std::chrono::milliseconds period_{0};
  std::atomic<int> rewrites_{0};
};

// The record of a zone of the platform table.
TimeZoneInfo ToTimeZoneInfo(const orvo::tz::WindowsZone& zone);
