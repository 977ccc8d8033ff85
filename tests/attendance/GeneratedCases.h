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

  // Members of a period: "key": value pairs, comma-separated.
  struct Period {
    std::string members;
    int start = 540;  // minutes of the day the work starts at, for placing punches
    int length = 540;
  };

  static std::string Break(const std::string& from, const std::string& to) {
    return ", \"AutoDeductBreakTime\": 1, \"BreakTimeStart\": " + Quote(from) + ", \"BreakTimeEnd\": " + Quote(to);
  }
  static std::string Fixed(int start, int end, int checkBefore, int checkAfter) {
    return "\"StartWorkTime\": " + Quote(Clock(start)) + ", \"EndWorkTime\": " + Quote(Clock(end)) +
           ", \"ValidCheckTimeStart\": " + Quote(Clock(start - checkBefore)) +
           ", \"ValidCheckTimeEnd\": " + Quote(Clock(end + checkAfter));
  }

  Period MakePeriod() {
    Period p;
    switch (Pick(0, 7)) {
      case 0:  // a day with grace minutes and, mostly, lunch
        p.members = "\"Type\": 0, " + Fixed(540, 1080, 120, 120) +
                    ", \"AllowLateMinutes\": " + std::to_string(Pick(0, 3) * 5) +
                    ", \"AllowEarlyLeaveMinutes\": " + std::to_string(Pick(0, 3) * 5);
        if (!OneIn(4)) p.members += Break("12:00", "13:00");
        break;
      case 1: {  // a night, its break in the night or across midnight
        p.start = 1320;
        p.length = 480;
        p.members = "\"Type\": 0, " + Fixed(1320, 360, 60, 60);
        const int kind = Pick(0, 2);
        if (kind == 1) p.members += Break("02:00", "03:00");
        if (kind == 2) p.members += Break("23:30", "00:30");
        break;
      }
      case 2:  // early, its check window from the evening before
        p.start = 360;
        p.length = 480;
        p.members = "\"Type\": 0, " + Fixed(360, 840, 420, 60) + ", \"AllowLateMinutes\": 5";
        break;
      case 3:  // flexible free
        p.start = 300;
        p.length = 1440;
        p.members = "\"Type\": 1, \"WorkPerDay\": " + Quote(Clock(Pick(8, 20) * 30)) +
                    ", \"ValidCheckTime\": " + Quote(OneIn(3) ? "22:00" : "05:00");
        break;
      case 4:  // flexible timed, an office day
        p.members = "\"Type\": 2, " + Fixed(540, 1080, 150, 180) +
                    ", \"AllowPreFlexibleMinutes\": " + std::to_string(Pick(0, 4) * 30) +
                    ", \"AllowAfterFlexibleMinutes\": " + std::to_string(Pick(0, 4) * 30);
        if (OneIn(2)) p.members += Break("12:30", "13:00");
        break;
      case 5: {  // flexible timed, long and floating far: often beyond 24 hours
        p.start = Pick(0, 23) * 60;
        p.length = Pick(10, 23) * 60 + Pick(0, 1) * 30;
        p.members = "\"Type\": 2, " + Fixed(p.start, p.start + p.length, 720, 720) +
                    ", \"AllowPreFlexibleMinutes\": " + std::to_string(Pick(0, 720)) +
                    ", \"AllowAfterFlexibleMinutes\": " + std::to_string(Pick(0, 720));
        if (OneIn(2)) p.members += Break(Clock(p.start + 300), Clock(p.start + 330));
        break;
      }
      default: {  // random times of either fixed kind
        p.start = Pick(0, 95) * 15;
        p.length = Pick(8, 64) * 15;
        p.members = "\"Type\": " + std::to_string(OneIn(3) ? 2 : 0) + ", " +
                    Fixed(p.start, p.start + p.length, Pick(0, 8) * 30, Pick(0, 8) * 30) +
                    ", \"AllowLateMinutes\": " + std::to_string(Pick(0, 30)) +
                    ", \"AllowEarlyLeaveMinutes\": " + std::to_string(Pick(0, 30)) +
                    ", \"AllowPreFlexibleMinutes\": " + std::to_string(Pick(0, 90)) +
                    ", \"AllowAfterFlexibleMinutes\": " + std::to_string(Pick(0, 90));
        if (OneIn(2)) {
          const int breakStart = p.start + Pick(-60, p.length + 60);
          p.members += Break(Clock(breakStart), Clock(breakStart + Pick(1, 6) * 15));
        }
        break;
      }
    }
    return p;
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
      const int kind = Pick(0, 11);
      const std::string who = kind == 0 ? "Other" : person;
      const std::string mac = kind == 1 ? "BB" : (kind == 2 ? "CC" : (kind == 3 ? "DD" : "AA"));
      if (!punches.empty()) punches += ", ";
      punches += "{\"PersonnelID\": " + Quote(who) +
                 ", \"CreateTime\": " + Quote(At(minute, OneIn(3) ? 0 : Pick(0, 59))) +
                 ", \"DeviceMAC\": " + Quote(mac) + (kind == 4 ? ", \"Status\": 1" : "") + "}";
    }

    std::string holidays;
    const int holiday = Pick(0, 9);
    if (holiday == 0) {
      holidays = "{\"Name\": \"Feast\", \"PeriodBegin\": " + Quote(DateOfDay(day_ - Pick(0, 2))) +
                 ", \"PeriodEnd\": " + Quote(DateOfDay(day_ + Pick(0, 2))) + "}";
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
      if (!leaves.empty()) leaves += ", ";
      leaves += "{\"PerID\": " + Quote(OneIn(10) ? "Other" : person) + ", \"Type\": " + std::to_string(type) +
                ", \"StartTime\": " + Quote(At(start)) + ", \"EndTime\": " + Quote(At(start + length)) + "}";
    }

    std::string reChecks;
    if (OneIn(5)) {
      reChecks = "{\"PerID\": " + Quote(person) +
                 ", \"CheckIn\": " + Quote(At(period.start + Pick(-120, period.length / 2))) + "}";
    }
    if (OneIn(5)) {
      if (!reChecks.empty()) reChecks += ", ";
      reChecks += "{\"PerID\": " + Quote(person) +
                  ", \"CheckOut\": " + Quote(At(period.start + Pick(period.length / 2, period.length + 180))) + "}";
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
    return "{\"id\": " + std::to_string(id) + ", \"row\": {\"ID\": " + std::to_string(id) +
           ", \"PerID\": " + Quote(person) + ", \"AttendanceDate\": " + Quote(DateOfDay(day_)) +
           ", \"ShiftID\": " + std::to_string(Pick(1, 3)) + ", \"TimeTableID\": " + std::to_string(timetableId) +
           "}, \"schedule_type\": " + (OneIn(10) ? "1" : "0") +
           ", \"timetable\": {\"ID\": " + std::to_string(timetableId) + ", \"Name\": \"Period\", " + period.members +
           "}, \"world\": " + World(person, period) + "}";
  }

  std::mt19937 random_;
  int64_t day_ = 0;
};

}  // namespace generated_cases
