/*
 * Describes time zones the way Windows does (bias in minutes, weekday rules for the two yearly
 * switches) from ICU's data, finds the machine's own zone, and runs a callback at each local
 * midnight. A lookup by Windows ID is mapped to an IANA ID and then described for the year that
 * holds the given instant; the listing repeats that lookup for every ID it collects. The timer is
 * separate from these lookups: one thread waits on a condition variable, and its mutex guards the
 * stop flag that ends it.
 */
#include "platform/timezone/TimeZones.h"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tzfmt.h>
#include <unicode/tznames.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "platform/text/Unicode.h"

namespace orvo::tz {
namespace {

constexpr double kMsPerMinute = 60000.0;

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::wstring ToWide(const icu::UnicodeString& text) { return orvo::text::Utf8ToWide(ToUtf8(text)); }

// Month runs from 1 to 12. Century years are leap only when divisible by 400: February has 29 days
// in 2000 and 28 in 1900.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// The weekday rule of the wall-clock instant (UTC milliseconds + offset).
TransitionRule RuleOfWallTime(UDate utcMs, int32_t offsetMs) {
  // With the offset added, gmtime_r yields the zone's wall-clock fields, whatever zone the process
  // itself runs in.
  const std::time_t seconds = static_cast<std::time_t>((utcMs + offsetMs) / 1000.0);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  TransitionRule rule;
  rule.month = tm.tm_mon + 1;
  rule.dayOfWeek = tm.tm_wday;
  const int year = tm.tm_year + 1900;
  // Day is the week of the month, 5 meaning the last such weekday. March 10 gives (10 - 1) / 7 + 1
  // = 2, the second; October 27 gives 5, since 27 + 7 passes 31. The last-week test comes first,
  // so February 25 of a 28-day month is 5 and not 4.
  rule.day = tm.tm_mday + 7 > DaysInMonth(year, rule.month) ? 5 : (tm.tm_mday - 1) / 7 + 1;
  rule.hour = tm.tm_hour;
  rule.minute = tm.tm_min;
  return rule;
}

std::wstring UtcPrefix(int bias) {
  // Bias counts minutes from local time to UTC, so its sign is turned for display: 300 gives
  // "(UTC-05:00) " and -330 gives "(UTC+05:30) ".
  const int offset = -bias;
  char text[32];
  std::snprintf(text, sizeof text, "(UTC%c%02d:%02d) ", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return orvo::text::Utf8ToWide(text);
}

// The English names of the zone: the generic name, with the exemplar city
// in parentheses when the zone has one ("Eastern Time (New York)").
void NameZone(const icu::TimeZone& zone, WindowsZone* out) {
  const icu::Locale english = icu::Locale::getEnglish();
  icu::UnicodeString generic;
  icu::UnicodeString standard;
  zone.getDisplayName(false, icu::TimeZone::LONG_GENERIC, english, generic);
  zone.getDisplayName(false, icu::TimeZone::LONG, english, standard);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(english, status));
  icu::UnicodeString id;
  zone.getID(id);
  icu::UnicodeString canonical;
  UBool isSystem = false;
  UErrorCode canonicalStatus = U_ZERO_ERROR;
  icu::TimeZone::getCanonicalID(id, canonical, isSystem, canonicalStatus);
  icu::UnicodeString city;
  if (U_SUCCESS(status) && U_SUCCESS(canonicalStatus)) names->getExemplarLocationName(canonical, city);
  std::wstring name = ToWide(generic);
  if (!city.isEmpty() && !city.startsWith(u"GMT") && !name.empty()) name += L" (" + ToWide(city) + L")";
  // The prefix reads the bias, so the caller must have set it before this call.
  out->displayName = UtcPrefix(out->bias) + name;
  out->standardName = ToWide(standard);
}

}  // namespace

bool DescribeIanaZone(const std::string& ianaId, std::time_t when, WindowsZone* out) {
  if (out == nullptr) return false;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(ianaId)));
  // ICU answers an ID it doesn't know with its "unknown" zone, not with null, so both are tested.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return false;
  // Only BasicTimeZone offers getNextTransition, which the search below depends on.
  auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone.get());
  if (basic == nullptr) return false;

  const UDate now = static_cast<double>(when) * 1000.0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  zone->getOffset(now, false, raw, dst, status);
  if (U_FAILURE(status)) return false;

  // The calendar year of `when` in the zone itself.
  icu::GregorianCalendar calendar(zone->clone(), status);
  if (U_FAILURE(status)) return false;
  calendar.setTime(now, status);
  const int year = calendar.get(UCAL_YEAR, status);
  // Dropping the fields derived from `when` leaves both year limits to depend only on the values
  // set here. ICU calls do nothing once status holds a failure, so one check after the last is
  // enough.
  calendar.clear();
  calendar.set(year, UCAL_JANUARY, 1, 0, 0, 0);
  const UDate begin = calendar.getTime(status);
  calendar.set(year + 1, UCAL_JANUARY, 1, 0, 0, 0);
  const UDate end = calendar.getTime(status);
  if (U_FAILURE(status)) return false;

  // Filled locally and handed over at the end, so a false return leaves the caller's zone
  // untouched.
  WindowsZone result;
  result.ianaId = ianaId;
  // Only the raw offset counts, even when `when` falls in daylight time: -18,000,000 ms gives a
  // bias of 300.
  result.bias = static_cast<int>(-raw / kMsPerMinute);

  // The year's first switch into daylight time and first switch back.
  TransitionRule daylight;
  TransitionRule standard;
  int32_t savings = 0;
  icu::TimeZoneTransition transition;
  // The search excludes its starting instant; beginning 1 ms early still finds a switch exactly at
  // the start of the year.
  UDate cursor = begin - 1;
  while (basic->getNextTransition(cursor, false, transition) && transition.getTime() < end) {
    // Moved on before anything can skip the rest of the pass, or the same transition would be
    // found again.
    cursor = transition.getTime();
    const icu::TimeZoneRule* from = transition.getFrom();
    const icu::TimeZoneRule* to = transition.getTo();
    if (from == nullptr || to == nullptr) continue;
    // A rule is stated in the clock time shown just before the switch. New York's spring change at
    // 07:00 UTC, with -5 h in force, becomes 02:00.
    const int32_t before = from->getRawOffset() + from->getDSTSavings();
    // Month 0 marks a rule not found yet, which keeps the first of each kind. The two are sought
    // independently, so a southern zone that leaves daylight time before entering it again works
    // too.
    if (from->getDSTSavings() == 0 && to->getDSTSavings() != 0 && daylight.month == 0) {
      daylight = RuleOfWallTime(cursor, before);
      savings = to->getDSTSavings();
    } else if (from->getDSTSavings() != 0 && to->getDSTSavings() == 0 && standard.month == 0) {
      standard = RuleOfWallTime(cursor, before);
    }
  }
  // A year with only one of the two switches is described without daylight time. Savings of
  // 3,600,000 ms give a daylightBias of -60.
  if (daylight.month != 0 && standard.month != 0 && savings != 0) {
    result.daylightDate = daylight;
    result.standardDate = standard;
    result.daylightBias = static_cast<int>(-savings / kMsPerMinute);
  }
  NameZone(*zone, &result);
  *out = result;
  return true;
}

bool GetWindowsZone(const std::wstring& windowsId, std::time_t when, WindowsZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString iana;
  // The null region asks for the Windows zone's default IANA zone; an unmapped ID leaves the
  // result empty without an error.
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(orvo::text::WideToUtf8(windowsId)), nullptr, iana,
                                   status);
  if (U_FAILURE(status) || iana.isEmpty()) return false;
  if (!DescribeIanaZone(ToUtf8(iana), when, zone)) return false;
  // Set last because DescribeIanaZone overwrites the whole structure. It also refuses a null
  // pointer, so this line is not reached with one.
  zone->keyName = windowsId;
  return true;
}

std::vector<WindowsZone> ListWindowsZones(std::time_t when) {
  // Many IANA zones share one Windows ID; the set keeps each once and fixes the order of the list.
  std::set<std::wstring> ids;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> all(
      icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, status));
  if (U_FAILURE(status) || !all) return {};
  while (const icu::UnicodeString* id = all->snext(status)) {
    if (U_FAILURE(status)) break;
    icu::UnicodeString windowsId;
    // A status of its own per ID, so that a failed mapping skips that ID without ending the
    // enumeration.
    UErrorCode mapStatus = U_ZERO_ERROR;
    icu::TimeZone::getWindowsID(*id, windowsId, mapStatus);
    if (U_SUCCESS(mapStatus) && !windowsId.isEmpty()) ids.insert(ToWide(windowsId));
  }
  std::vector<WindowsZone> zones;
  for (const auto& id : ids) {
    WindowsZone zone;
    if (GetWindowsZone(id, when, &zone)) zones.push_back(std::move(zone));
  }
  return zones;
}

// Tries TZ, the /etc/localtime link, /etc/timezone and ICU's detection in that order; a source
// that gives nothing falls through to the next, and the result is empty when none answers.
std::string MachineIanaZone() {
  auto fromPath = [](const std::string& path) -> std::string {
    const auto at = path.find("zoneinfo/");
    // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
    return at == std::string::npos ? std::string() : path.substr(at + 9);
  };
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string id = tz[0] == ':' ? tz + 1 : tz;
    if (!id.empty() && id[0] == '/') id = fromPath(id);
    if (!id.empty()) return id;
  }
  char target[4096];
  // readlink writes no terminator, hence the byte held back. It fails when the path is a regular
  // file, not a link.
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    std::string id = fromPath(target);
    if (!id.empty()) return id;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (std::getline(file, line) && !line.empty()) return line;
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (host && *host != icu::TimeZone::getUnknown()) {
    icu::UnicodeString id;
    host->getID(id);
    return ToUtf8(id);
  }
  return {};
}

std::wstring MachineWindowsZoneId() {
  const std::string iana = MachineIanaZone();
  if (iana.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString windowsId;
  icu::TimeZone::getWindowsID(icu::UnicodeString::fromUTF8(iana), windowsId, status);
  if (U_FAILURE(status)) return {};
  return ToWide(windowsId);
}

std::chrono::system_clock::time_point NextLocalMidnight(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Stepping the calendar day, not adding 24 hours, stays right on days of 23 or 25 hours. mktime
  // carries October 32 over to November 1, and tm_isdst of -1 makes it work out daylight time for
  // the new date.
  tm.tm_mday += 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

MidnightTimer::~MidnightTimer() { Stop(); }

bool MidnightTimer::Start(std::function<void()> due, std::function<void()> started,
                          std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A timer that has not been joined yet refuses a second start; after Stop has joined the thread
  // it can be started again.
  if (thread_.joinable()) return false;
  stop_ = false;
  thread_ = std::thread([this, due = std::move(due), started = std::move(started), period] {
    Run(due, started, period);
  });
  return true;
}

void MidnightTimer::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex so that the change cannot fall between the waiter's test of the flag and
    // its sleep, which would lose the wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which Run needs in order to wake and return. A callback may call
  // Stop: its own thread cannot join itself, so it leaves at its next wait instead.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MidnightTimer::Run(std::function<void()> due, std::function<void()> started, std::chrono::milliseconds period) {
  if (started) started();
  for (;;) {
    // Taken afresh each round, after the callback has returned: a midnight that passes while it
    // runs is not made up for, and a positive period counts from its end.
    const auto now = std::chrono::system_clock::now();
    const auto next = period.count() > 0 ? now + period : NextLocalMidnight(now);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The system clock is the reference: a clock change while waiting
      // moves the wake-up with it.
      if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
    }
    // Called with the mutex released, so the callback can call Stop without deadlock.
    if (due) due();
  }
}

}  // namespace orvo::tz
