#pragma once
// The machine's table of Windows time zones, made from ICU: the Windows zone
// ids of the CLDR mapping, each with the offset and daylight-saving rule of
// one year as the Windows table states them (bias in minutes, transitions as
// month / week of the month / weekday / hour), a display name in the Windows
// form "(UTC+hh:mm) name", and the machine's own zone.
//
// A daily timer thread that fires at every local midnight stands in for the
// Windows waitable timer.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvo::tz {

// A transition rule in the Windows form. With year 0 (the only form made
// here) day is the week of the month, 1 to 5 (5: the last), and dayOfWeek
// 0 (Sunday) to 6; hour and minute are the wall-clock time just before the
// transition.
struct TransitionRule {
  int year = 0;
  int month = 0;  // 1-12; 0: no rule
  int dayOfWeek = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// One zone. Local time = UTC - (bias + the current part's bias), minutes.
struct WindowsZone {
  std::wstring keyName;       // the Windows id, e.g. "Eastern Standard Time"
  std::wstring displayName;   // "(UTC-05:00) Eastern Time (New York)"
  std::wstring standardName;  // "Eastern Standard Time"
  std::string ianaId;         // the zone whose rules were taken
  int bias = 0;
  int standardBias = 0;
  int daylightBias = 0;       // -60 for a one-hour shift; 0 without daylight saving
  TransitionRule standardDate;  // the return to standard time
  TransitionRule daylightDate;  // the start of daylight time
};

// The zone of the IANA id with the rules of the year that holds `when`
// (false when ICU does not know the id). keyName stays empty.
bool DescribeIanaZone(const std::string& ianaId, std::time_t when, WindowsZone* zone);

// The zone of a Windows id (its CLDR golden zone), rules of the year of
// `when`. False for an id without a mapping.
bool GetWindowsZone(const std::wstring& windowsId, std::time_t when, WindowsZone* zone);

// Every Windows id that CLDR maps, each described as above, in no
// particular order.
std::vector<WindowsZone> ListWindowsZones(std::time_t when);

// The machine's IANA zone: TZ (without a leading ':') when set, otherwise
// the target of /etc/localtime below a zoneinfo folder, otherwise
// /etc/timezone, otherwise ICU's guess; "" when none is known.
std::string MachineIanaZone();
// The Windows id of the machine's zone, "" when it has none.
std::wstring MachineWindowsZoneId();

// The next local midnight after `now` (DST gaps handled by mktime).
std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now);

// A thread that calls a function at every local midnight, the next one
// computed afresh after each call. Stop (or the destructor) ends the wait at
// once and joins the thread.
class MidnightTimer {
 public:
  MidnightTimer() = default;
  ~MidnightTimer();
  MidnightTimer(const MidnightTimer&) = delete;
  MidnightTimer& operator=(const MidnightTimer&) = delete;

  // Starts the thread; started() runs once on it before the first wait.
  // A period other than zero replaces the midnights by steps of that
  // length (tests). False when already running.
  bool Start(std::function<void()> due, std::function<void()> started = {},
             std::chrono::milliseconds period = std::chrono::milliseconds(0));
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

 private:
  void Run(std::function<void()> due, std::function<void()> started, std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvo::tz
