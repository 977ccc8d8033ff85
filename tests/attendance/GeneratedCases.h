#pragma once
// Person-day cases of every kind, made from a seed, as the text of a case
// file for orvo-attendance-cases (one case a line): fixed day periods with
// grace minutes and a lunch break, night periods with a break in the night
// or across midnight, early periods whose check window opens the evening
// before, flexible free periods, flexible timed periods (some whose length
// and allowed minutes reach beyond 24 hours), periods of random times, days
// without a period, temporary days; punches at attendance points, at other
// devices and refused ones, of the person and of others; holidays that hold
// the date (also recurring ones of another year) and others; leaves of
// existing and removed types, over part of a day or several days;
// re-checks in and out. The same seed gives the same file.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace generated_cases {

// "%Y-%m-%d" of a day counted from 1970-01-01.
inline std::string DateOfDay(int64_t day) {
  day += 719468;
  const int64_t era = (day >= 0 ? day : day - 146096) / 146097;
  const int64_t ofEra = day - era * 146097;
  const int64_t yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
  const int64_t dayOfYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t d = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yearOfEra + era * 400 + (m <= 2 ? 1 : 0);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return text;
}

class CaseFileMaker {
 public:
  explicit CaseFileMaker(uint32_t seed) : random_(seed) {}

  // The text of a file of `count` cases; case ids are their numbers from 1.
  std::string Make(int count) {
    std::string file = "{\"cases\": [\n";
    for (int i = 1; i <= count; ++i) {
      file += Case(i);
      file += i < count ? ",\n" : "\n";
    }
    file += "]}\n";
    return file;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool OneIn(int n) { return Pick(1, n) == 1; }

  static std::string Quote(const std::string& text) { return "\"" + text + "\""; }
  static std::string Clock(int minuteOfDay) {
    char text[16];
    minuteOfDay = ((minuteOfDay % 1440) + 1440) % 1440;
    std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
    return text;
  }
  // The date-time `minutes` after the start of the case's date.
  std::string At(int minutes, int second = -1) const {
    const int64_t day = day_ + (minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440));
    const int minuteOfDay = static_cast<int>(minutes - (day - day_) * 1440);
    std::string text = DateOfDay(day) + " " + Clock(minuteOfDay);
    if (second >= 0) {
      char s[16];
      std::snprintf(s, sizeof s, ":%02d", second);
      text += s;
    }
    return text;
  }

  // Members of a period: "key": value pairs, comma-separated; and where its
  // times lie, in minutes from the start of the case's date.
  struct Period {
    std::string members;
    int start = 540;  // the work, for placing punches
    int length = 540;
    int checkFrom = 420;  // the punch window
    int checkTo = 1200;
    int leaveFrom = 540;  // where leaves and re-checks are looked for
    int leaveTo = 1080;
  };

  static std::string Break(const std::string& from, const std::string& to) {
    return ", \"AutoDeductBreakTime\": 1, \"BreakTimeStart\": " + Quote(from) + ", \"BreakTimeEnd\": " + Quote(to);
  }
  static std::string Number(const char* key, int value) {
    return std::string(", \"") + key + "\": " + std::to_string(value);
  }

  // A fixed (type 0) or flexible timed (type 2) period of `length` minutes
  // from `start`, its punch window opening `before` minutes earlier and
  // closing `afterEnd` minutes later; its windows placed on the date by the
  // evaluation's rules (times of day compared).
  static Period Timed(int type, int start, int length, int before, int afterEnd, int pre, int after) {
    const auto clock = [](int minutes) { return ((minutes % 1440) + 1440) % 1440; };
    Period p;
    p.start = start;
    p.length = length;
    const int startClock = clock(start);
    const int endClock = clock(start + length);
    const int checkStartClock = clock(start - before);
    const int checkEndClock = clock(start + length + afterEnd);
    p.members = "\"Type\": " + std::to_string(type) + ", \"StartWorkTime\": " + Quote(Clock(startClock)) +
                ", \"EndWorkTime\": " + Quote(Clock(endClock)) +
                ", \"ValidCheckTimeStart\": " + Quote(Clock(checkStartClock)) +
                ", \"ValidCheckTimeEnd\": " + Quote(Clock(checkEndClock));
    const bool overnight = startClock > endClock;
    p.checkFrom = (startClock < checkStartClock ? -1440 : 0) + checkStartClock;
    p.checkTo = (overnight || endClock > checkEndClock ? 1440 : 0) + checkEndClock;
    p.leaveFrom = startClock - (type == 2 ? pre : 0);
    p.leaveTo = (overnight ? 1440 : 0) + endClock + (type == 2 ? after : 0);
    if (type == 2) p.members += Number("AllowPreFlexibleMinutes", pre) + Number("AllowAfterFlexibleMinutes", after);
    return p;
  }

  Period MakePeriod() {
    switch (Pick(0, 7)) {
      case 0: {  // a day with grace minutes and, mostly, lunch
        Period p = Timed(0, 540, 540, 120, 120, 0, 0);
        const int late = Pick(0, 3) * 5;
        const int early = Pick(0, 3) * 5;
        p.members += Number("AllowLateMinutes", late) + Number("AllowEarlyLeaveMinutes", early);
        if (!OneIn(4)) p.members += Break("12:00", "13:00");
        return p;
      }
      case 1: {  // a night, its break in the night or across midnight
        Period p = Timed(0, 1320, 480, 60, 60, 0, 0);
        const int kind = Pick(0, 2);
        if (kind == 1) p.members += Break("02:00", "03:00");
        if (kind == 2) p.members += Break("23:30", "00:30");
        return p;
      }
      case 2: {  // early, its punch window from the evening before
        Period p = Timed(0, 360, 480, 420, 60, 0, 0);
        p.members += Number("AllowLateMinutes", 5);
        return p;
      }
      case 3: {  // flexible free: everything in the 24 hours from the check time
        Period p;
        p.start = OneIn(3) ? 1320 : 300;
        p.length = 1440;
        const int required = Pick(8, 20) * 30;
        p.members =
            "\"Type\": 1, \"WorkPerDay\": " + Quote(Clock(required)) + ", \"ValidCheckTime\": " + Quote(Clock(p.start));
        p.checkFrom = p.leaveFrom = p.start;
        p.checkTo = p.leaveTo = p.start + 1440;
        return p;
      }
      case 4: {  // flexible timed, an office day
        const int pre = Pick(0, 4) * 30;
        const int after = Pick(0, 4) * 30;
        Period p = Timed(2, 540, 540, 150, 180, pre, after);
        if (OneIn(2)) p.members += Break("12:30", "13:00");
        return p;
      }
      case 5: {  // flexible timed, long and floating far: often beyond 24 hours
        const int start = Pick(0, 23) * 60;
        const int length = Pick(10, 23) * 60 + Pick(0, 1) * 30;
        const int pre = Pick(0, 720);
        const int after = Pick(0, 720);
        Period p = Timed(2, start, length, 720, 720, pre, after);
        if (OneIn(2)) p.members += Break(Clock(start + 300), Clock(start + 330));
        return p;
      }
      default: {  // random times of either kind
        const int type = OneIn(3) ? 2 : 0;
        const int start = Pick(0, 95) * 15;
        const int length = Pick(8, 64) * 15;
        const int before = Pick(0, 8) * 30;
        const int afterEnd = Pick(0, 8) * 30;
        const int late = Pick(0, 30);
        const int early = Pick(0, 30);
        const int pre = Pick(0, 90);
        const int after = Pick(0, 90);
        Period p = Timed(type, start, length, before, afterEnd, pre, after);
        p.members += Number("AllowLateMinutes", late) + Number("AllowEarlyLeaveMinutes", early);
        if (type == 0) {  // stored, though a fixed period does not use them
          p.members += Number("AllowPreFlexibleMinutes", pre) + Number("AllowAfterFlexibleMinutes", after);
        }
        if (OneIn(2)) {
          const int breakStart = start + Pick(-60, length + 60);
          const int breakLength = Pick(1, 6) * 15;
          p.members += Break(Clock(breakStart), Clock(breakStart + breakLength));
        }
        return p;
      }
    }
  }

  std::string Punch(const std::string& who, const std::string& time, const std::string& mac, bool refused) {
    return "{\"PersonnelID\": " + Quote(who) + ", \"CreateTime\": " + Quote(time) + ", \"DeviceMAC\": " + Quote(mac) +
           (refused ? ", \"Status\": 1" : "") + "}";
  }
  std::string Leave(const std::string& who, int type, int start, int end) {
    return "{\"PerID\": " + Quote(who) + ", \"Type\": " + std::to_string(type) +
           ", \"StartTime\": " + Quote(At(start)) + ", \"EndTime\": " + Quote(At(end)) + "}";
  }
  static void Append(std::string* list, const std::string& item) {
    if (!list->empty()) *list += ", ";
    *list += item;
  }

  std::string World(const std::string& person, const Period& period) {
    std::string devices = "{\"Mac\": \"AA\", \"AttendanceFlag\": 1}, {\"Mac\": \"BB\", \"AttendanceFlag\": 0}";
    if (OneIn(3)) devices += ", {\"Mac\": \"CC\", \"AttendanceFlag\": 1}";

    std::string punches;
    const int count = Pick(0, 6);
    for (int i = 0; i < count; ++i) {
      // Around the period: from three hours before its start to three after
      // its end, some anywhere from the evening before to the next evening.
      const int minute = OneIn(4) ? Pick(-360, 2880) : period.start + Pick(-180, period.length + 180);
      const int second = OneIn(3) ? 0 : Pick(0, 59);
      const int kind = Pick(0, 11);
      const std::string mac = kind == 1 ? "BB" : (kind == 2 ? "CC" : (kind == 3 ? "DD" : "AA"));
      Append(&punches, Punch(kind == 0 ? "Other" : person, At(minute, second), mac, kind == 4));
    }
    // Exactly at the edges of the punch window, and just outside them.
    if (OneIn(3)) {
      const int edge = Pick(0, 3);
      const int minute = edge == 0 ? period.checkFrom : (edge == 1 ? period.checkFrom - 1 : period.checkTo - edge % 2);
      Append(&punches, Punch(person, At(minute, edge % 2 == 0 ? 0 : 59), "AA", false));
    }

    std::string holidays;
    const int holiday = Pick(0, 9);
    if (holiday == 0) {
      const int from = Pick(0, 2);
      const int to = Pick(0, 2);
      holidays = "{\"Name\": \"Feast\", \"PeriodBegin\": " + Quote(DateOfDay(day_ - from)) +
                 ", \"PeriodEnd\": " + Quote(DateOfDay(day_ + to)) + "}";
    } else if (holiday == 1) {  // recurring, stored with another year
      const std::string date = DateOfDay(day_);
      holidays = "{\"Name\": \"Anniversary\", \"PeriodBegin\": \"2019" + date.substr(4) + "\", \"PeriodEnd\": \"2019" +
                 date.substr(4) + "\", \"Repeatability\": 1}";
    } else if (holiday == 2) {  // elsewhere in the year
      holidays = "{\"Name\": \"Elsewhere\", \"PeriodBegin\": " + Quote(DateOfDay(day_ + 40)) +
                 ", \"PeriodEnd\": " + Quote(DateOfDay(day_ + 41)) + "}";
    }

    std::string leaves;
    const int leaveCount = OneIn(3) ? Pick(1, 3) : 0;
    for (int i = 0; i < leaveCount; ++i) {
      const int start = OneIn(6) ? Pick(-2880, 0) : period.start + Pick(-120, period.length);
      const int length = OneIn(6) ? Pick(1440, 4320) : Pick(1, 24) * 20;
      const int type = OneIn(8) ? 999 : Pick(1, 2);  // 999: a type that no longer exists
      Append(&leaves, Leave(OneIn(10) ? "Other" : person, type, start, start + length));
    }
    if (OneIn(6)) {  // touching the leave window, or just inside it
      const bool atStart = OneIn(2);
      const int start = (atStart ? period.leaveFrom : period.leaveTo) - Pick(0, 1) * 30;
      Append(&leaves, Leave(person, 1, start, start + 30));
    }

    std::string reChecks;
    if (OneIn(5)) {
      const int minute = period.start + Pick(-120, period.length / 2);
      Append(&reChecks, "{\"PerID\": " + Quote(person) + ", \"CheckIn\": " + Quote(At(minute)) + "}");
    }
    if (OneIn(5)) {
      const int minute = period.start + Pick(period.length / 2, period.length + 180);
      Append(&reChecks, "{\"PerID\": " + Quote(person) + ", \"CheckOut\": " + Quote(At(minute)) + "}");
    }
    if (OneIn(6)) {  // at the window's edges, or a minute outside
      const int outside = Pick(0, 1);
      Append(&reChecks,
             "{\"PerID\": " + Quote(person) + ", \"CheckIn\": " + Quote(At(period.leaveFrom - outside)) + "}");
      Append(&reChecks,
             "{\"PerID\": " + Quote(person) + ", \"CheckOut\": " + Quote(At(period.leaveTo + outside)) + "}");
    }

    return "{\"devices\": [" + devices + "], \"access_records\": [" + punches + "], \"holidays\": [" + holidays +
           "], \"leave_types\": [{\"ID\": 1, \"Name\": \"Sick Leave\"}, {\"ID\": 2, \"Name\": \"Annual Leave\"}]" +
           ", \"leaves\": [" + leaves + "], \"rechecks\": [" + reChecks + "]}";
  }

  std::string Case(int id) {
    // 2023-12-01 .. 2025-01-31: month and year ends, a leap day, the clock
    // changes of zones that have them.
    day_ = 19692 + Pick(0, 427);
    const std::string person = OneIn(7) ? "O'Neil" : "P" + std::to_string(Pick(1, 50));
    const Period period = MakePeriod();
    const int timetableId = OneIn(30) ? 0 : Pick(1, 5);
    const int shiftId = Pick(1, 3);
    const bool temporary = OneIn(10);
    const std::string world = World(person, period);
    return "{\"id\": " + std::to_string(id) + ", \"row\": {\"ID\": " + std::to_string(id) +
           ", \"PerID\": " + Quote(person) + ", \"AttendanceDate\": " + Quote(DateOfDay(day_)) +
           ", \"ShiftID\": " + std::to_string(shiftId) + ", \"TimeTableID\": " + std::to_string(timetableId) +
           "}, \"schedule_type\": " + (temporary ? "1" : "0") +
           ", \"timetable\": {\"ID\": " + std::to_string(timetableId) + ", \"Name\": \"Period\", " + period.members +
           "}, \"world\": " + world + "}";
  }

  std::mt19937 random_;
  int64_t day_ = 0;
};

}  // namespace generated_cases
