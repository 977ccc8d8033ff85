// The evaluation of one person-day from given inputs: the cases the engine
// must get right, as a table (no database).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "attendance/DayEvaluation.h"
#include "attendance/DayMath.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"

namespace {

using orvo::attendance::DayInputs;
using orvo::attendance::LeaveSpan;

// 09:00-18:00, punches counted from 07:00 to 20:00, no break, no grace.
TimeTableInfo Fixed() {
  // The base period of most cases: nine hours, or 540 minutes. Night and Flexible start from it
  // and change what differs.
  TimeTableInfo tt;
  tt.ID = 7;
  tt.Type = 0;
  tt.StartWorkTime = L"09:00";
  tt.EndWorkTime = L"18:00";
  tt.ValidCheckTimeStart = L"07:00";
  tt.ValidCheckTimeEnd = L"20:00";
  return tt;
}

// Takes the period by value and returns the changed copy, so calls can be nested around Fixed,
// Night or Flexible without touching a shared period.
TimeTableInfo WithBreak(TimeTableInfo tt, const wchar_t* start, const wchar_t* end) {
  tt.AutoDeductBreakTime = true;
  tt.BreakTimeStart = start;
  tt.BreakTimeEnd = end;
  return tt;
}

// The two limits are separate, and either may be 0 to allow nothing on that side.
TimeTableInfo WithGrace(TimeTableInfo tt, int late, int early) {
  tt.AllowLateMinutes = late;
  tt.AllowEarlyLeaveMinutes = early;
  return tt;
}

// 22:00-06:00 of the next day, punches from 21:00 to 07:00.
TimeTableInfo Night() {
  // The end and the window's end are earlier by the clock than the starts, which is what places
  // them on the next day.
  TimeTableInfo tt = Fixed();
  tt.StartWorkTime = L"22:00";
  tt.EndWorkTime = L"06:00";
  tt.ValidCheckTimeStart = L"21:00";
  tt.ValidCheckTimeEnd = L"07:00";
  return tt;
}

// WorkPerDay 08:00 in the 24 hours from 05:00.
TimeTableInfo Free() {
  // Built from an empty period rather than from Fixed, so it has no start, end or check window:
  // only an amount of work and the time at which its 24 hours begin.
  TimeTableInfo tt;
  tt.ID = 8;
  tt.Type = 1;
  tt.WorkPerDay = L"08:00";
  tt.ValidCheckTime = L"05:00";
  return tt;
}

// 09:00-18:00 whose start may float 30 minutes either way.
TimeTableInfo Flexible(int pre = 30, int after = 30) {
  // With the defaults the day may run from 08:30-17:30 at the earliest to 09:30-18:30 at the
  // latest. Its length stays nine hours; the arrival decides where it lies.
  TimeTableInfo tt = Fixed();
  tt.ID = 9;
  tt.Type = 2;
  tt.AllowPreFlexibleMinutes = pre;
  tt.AllowAfterFlexibleMinutes = after;
  return tt;
}

// What a case expects: (field, text) pairs; fields left out are not checked.
// "Status" is compared as its decimal text.
using Expect = std::vector<std::pair<const char*, std::wstring>>;

// Filled by position in the tables below. The members from scheduleType on have defaults, so a
// case that sets asOf must also write out the schedule type, the period ID and the date before it.
struct DayCase {
  const char* name;
  TimeTableInfo timetable;
  DayInputs inputs;
  Expect expect;
  int scheduleType = 0;
  // The ID put into the row, separate from the period's own: free and flexible cases run with 7
  // although their periods have 8 and 9. A case sets 0 for a day without a period.
  int timeTableId = 7;
  const wchar_t* date = L"2024-03-01";
  const wchar_t* asOf = L"";  // after every day
};

// The same text twice stands for a single punch, and two empty texts for a day without any. Times
// carry seconds.
DayInputs Punches(const wchar_t* first, const wchar_t* last) {
  DayInputs in;
  in.firstPunch = first;
  in.lastPunch = last;
  return in;
}

// Adds leaves and corrected times to existing punches. Leaves and re-checks may be written to the
// minute: a re-check-in of 08:55 comes out as a check-in of 08:55:00.
DayInputs With(DayInputs in, std::vector<LeaveSpan> leaves, const wchar_t* reIn = L"", const wchar_t* reOut = L"") {
  in.leaves = std::move(leaves);
  in.reCheckIn = reIn;
  in.reCheckOut = reOut;
  return in;
}

// Keeps the punches, so that a case can show whether they are ignored on the holiday or evaluated.
DayInputs Holiday(DayInputs in) {
  in.holiday = true;
  return in;
}

// Passed to the evaluation as the function that turns a leave type's name into the text shown.
// Capitals in LeaveType prove that the name went through it.
CString Upper(const CString& text) {
  CString out = text;
  out.MakeUpper();
  return out;
}

CString FieldOf(const DailyStatisticsInfo& row, const std::string& name) {
  // Pairs each name with a pointer to the member, so that a case can name the fields it checks. A
  // text field must be listed here before a case can use it.
  const std::pair<const char*, const CString DailyStatisticsInfo::*> texts[] = {
      {"CheckIn", &DailyStatisticsInfo::CheckIn},
      {"CheckOut", &DailyStatisticsInfo::CheckOut},
      {"Attendance", &DailyStatisticsInfo::Attendance},
      {"Work", &DailyStatisticsInfo::Work},
      {"Late", &DailyStatisticsInfo::Late},
      {"LeaveEarly", &DailyStatisticsInfo::LeaveEarly},
      {"Absent", &DailyStatisticsInfo::Absent},
      {"Overtime", &DailyStatisticsInfo::Overtime},
      {"AskForLeave", &DailyStatisticsInfo::AskForLeave},
      {"LeaveType", &DailyStatisticsInfo::LeaveType}};
  for (const auto& [label, member] : texts) {
    if (name == label) return row.*member;
  }
  if (name == "Status") return CString(std::to_wstring(row.Status));
  // A misspelt name has to fail by itself: the empty text returned below would otherwise satisfy a
  // case that expects an empty field.
  ADD_FAILURE() << "no field " << name;
  return CString();
}

// Evaluates one case on a fresh row that holds just the person, the date and the period ID.
// Results are written into that row, and nothing carries over to the next case.
void Check(const DayCase& c) {
  SCOPED_TRACE(c.name);
  DailyStatisticsInfo row;
  row.PerID = L"P1";
  row.AttendanceDate = c.date;
  row.TimeTableID = c.timeTableId;
  orvo::attendance::EvaluateDayInputs(row, c.timetable, c.scheduleType, c.inputs, Upper, c.asOf);
  // Fields are compared with EXPECT, so one run shows all the wrong fields of a case. The case's
  // name is in the trace of each failure.
  for (const auto& [name, want] : c.expect) EXPECT_EQ(FieldOf(row, name).str(), want) << name;
}

// Marks a field left without a value, which is different from "00:00", a measured length of zero.
const std::wstring kEmpty;

// Status is a sum of bits: 1 leave, 2 absence, 4 late, 8 early leave, 16 holiday, 32 no period.
// Late by 6 minutes is thus 4 + 2 = 6, and with a leave on the same day 7; an early leave with its
// absence is 8 + 2 = 10.
TEST(DayEvaluation, FixedPeriods) {
  // Grace works on whole minutes and is a threshold, not a deduction. 09:05:59 is 5 minutes late
  // and passes a grace of 5; 09:06:00 is 6 minutes late, and then all 6 count. Time outside the
  // period is not set against time missing inside it: 08:30 to 17:30 gives 30 minutes of overtime
  // and also 30 minutes of early leave, with 08:30 of work. A leave from 08:00 to 19:00 is cut to
  // the period's nine hours and loses the lunch hour, which leaves 08:00.
  const std::vector<DayCase> cases = {
      {"holiday of a regular schedule ends the evaluation with empty texts",
       Fixed(),
       Holiday(Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00")),
       {{"CheckIn", kEmpty},
        {"CheckOut", kEmpty},
        {"Attendance", kEmpty},
        {"Work", kEmpty},
        {"Absent", kEmpty},
        {"Status", L"16"}}},
      {"holiday of a temporary schedule is evaluated like any day",
       Fixed(),
       Holiday(Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00")),
       {{"Attendance", L"09:00"}, {"Work", L"09:00"}, {"Absent", L"00:00"}, {"Status", L"0"}},
       1},
      {"a day without a period is a break day",
       Fixed(),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00"),
       {{"CheckIn", kEmpty}, {"Work", kEmpty}, {"Status", L"32"}},
       0,
       0},
      {"a first punch 5:59 after the start is within 5 minutes' grace",
       WithGrace(Fixed(), 5, 0),
       Punches(L"2024-03-01 09:05:59", L"2024-03-01 18:00:00"),
       {{"Late", L"00:00"}, {"Status", L"0"}}},
      {"one minute more and the whole delay counts",
       WithGrace(Fixed(), 5, 0),
       Punches(L"2024-03-01 09:06:00", L"2024-03-01 18:00:00"),
       {{"Late", L"00:06"}, {"Absent", L"00:06"}, {"Status", L"6"}}},
      {"a last punch 10 minutes early is within 10 minutes' grace",
       WithGrace(Fixed(), 0, 10),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 17:50:00"),
       {{"LeaveEarly", L"00:00"}, {"Absent", L"00:00"}, {"Status", L"0"}}},
      {"11 minutes early counts whole",
       WithGrace(Fixed(), 0, 10),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 17:49:00"),
       {{"LeaveEarly", L"00:11"}, {"Status", L"10"}}},
      {"a single punch is a check-in only; the raw last punch makes the day an early leave",
       Fixed(),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 09:00:00"),
       {{"CheckIn", L"2024-03-01 09:00:00"},
        {"CheckOut", kEmpty},
        {"Attendance", L"00:00"},
        {"Work", L"00:00"},
        {"LeaveEarly", L"09:00"},
        {"Absent", L"09:00"},
        {"Status", L"10"}}},
      {"no punch: the whole period is absent",
       Fixed(),
       Punches(L"", L""),
       {{"CheckIn", kEmpty},
        {"CheckOut", kEmpty},
        {"Attendance", L"00:00"},
        {"Work", L"00:00"},
        {"Late", L"00:00"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"09:00"},
        {"Overtime", L"00:00"},
        {"Status", L"2"}}},
      {"an earlier re-check-in and a later re-check-out replace the punches",
       Fixed(),
       With(Punches(L"2024-03-01 09:10:00", L"2024-03-01 17:00:00"), {}, L"2024-03-01 08:55", L"2024-03-01 18:05"),
       {{"CheckIn", L"2024-03-01 08:55:00"},
        {"CheckOut", L"2024-03-01 18:05:00"},
        {"Late", L"00:00"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"00:00"},
        {"Status", L"0"}}},
      {"a later re-check-in does not replace the first punch",
       Fixed(),
       With(Punches(L"2024-03-01 08:50:00", L"2024-03-01 18:00:00"), {}, L"2024-03-01 09:10"),
       {{"CheckIn", L"2024-03-01 08:50:00"}, {"CheckOut", L"2024-03-01 18:00:00"}}},
      {"lateness after a morning leave is measured from the leave's end",
       WithGrace(Fixed(), 5, 0),
       With(Punches(L"2024-03-01 10:20:00", L"2024-03-01 18:00:00"),
            {{L"2024-03-01 09:00", L"2024-03-01 10:00", L"Sick Leave"}}),
       {{"Late", L"00:20"},
        {"Absent", L"00:20"},
        {"AskForLeave", L"01:00"},
        {"LeaveType", L"SICK LEAVE"},
        {"Status", L"7"}}},
      {"a check-in inside the leave counts as its start and is on time",
       WithGrace(Fixed(), 5, 0),
       With(Punches(L"2024-03-01 09:30:00", L"2024-03-01 18:00:00"),
            {{L"2024-03-01 09:00", L"2024-03-01 10:00", L"Sick Leave"}}),
       {{"Late", L"00:00"}, {"Status", L"1"}}},
      {"a deducted lunch break: nine hours present, eight worked",
       WithBreak(Fixed(), L"12:00", L"13:00"),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00"),
       {{"Attendance", L"09:00"}, {"Work", L"08:00"}, {"Absent", L"00:00"}, {"Overtime", L"00:00"}, {"Status", L"0"}}},
      {"time before and after the period is overtime",
       Fixed(),
       Punches(L"2024-03-01 08:00:00", L"2024-03-01 19:30:00"),
       {{"Overtime", L"02:30"}, {"Status", L"0"}}},
      {"an early arrival does not hide an early leave",
       Fixed(),
       Punches(L"2024-03-01 08:30:00", L"2024-03-01 17:30:00"),
       {{"Attendance", L"09:00"},
        {"Work", L"08:30"},
        {"LeaveEarly", L"00:30"},
        {"Absent", L"00:30"},
        {"Overtime", L"00:30"},
        {"Status", L"10"}}},
      {"a leave over the whole day: the period less the break, never more",
       WithBreak(Fixed(), L"12:00", L"13:00"),
       With(Punches(L"", L""), {{L"2024-03-01 08:00", L"2024-03-01 19:00", L"Annual Leave"}}),
       {{"Late", L"00:00"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"00:00"},
        {"AskForLeave", L"08:00"},
        {"Status", L"1"}}},
      {"two leaves of one type name it once; types in the order of their names",
       Fixed(),
       With(Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00"),
            {{L"2024-03-01 09:00", L"2024-03-01 09:30", L"Sick Leave"},
             {L"2024-03-01 15:00", L"2024-03-01 15:30", L"Annual Leave"},
             {L"2024-03-01 16:00", L"2024-03-01 16:30", L"Sick Leave"}}),
       {{"AskForLeave", L"01:30"}, {"LeaveType", L"ANNUAL LEAVE;SICK LEAVE"}}},
      {"a night period's break lies in the night and is deducted",
       WithBreak(Night(), L"02:00", L"03:00"),
       Punches(L"2024-03-01 22:00:00", L"2024-03-02 06:00:00"),
       {{"Attendance", L"08:00"}, {"Work", L"07:00"}, {"Absent", L"00:00"}, {"Status", L"0"}}},
      {"a night period without punches is absent for its whole length less the break",
       WithBreak(Night(), L"02:00", L"03:00"),
       Punches(L"", L""),
       {{"Absent", L"07:00"}, {"Status", L"2"}}},
  };
  // The cases do not depend on each other or on their order.
  for (const DayCase& c : cases) Check(c);
}

// A free period has no start or end to measure from, so Late, LeaveEarly and Overtime stay empty
// instead of showing zero.
TEST(DayEvaluation, FlexibleFreePeriods) {
  // Absence is the required amount less work and leave: 8 - 6 = 2 hours in the first case, and 8 -
  // 6 - 2 = 0 in the last. Twelve hours present still give 12:00 of attendance, but work stops at
  // the required 08:00 and the rest does not become overtime.
  const std::vector<DayCase> cases = {
      {"six of eight hours: two absent; lateness and overtime are not measured",
       Free(),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 15:00:00"),
       {{"Attendance", L"06:00"},
        {"Work", L"06:00"},
        {"Late", kEmpty},
        {"LeaveEarly", kEmpty},
        {"Absent", L"02:00"},
        {"Overtime", kEmpty},
        {"AskForLeave", L"00:00"},
        {"Status", L"2"}}},
      {"work beyond the required amount is capped",
       Free(),
       Punches(L"2024-03-01 07:00:00", L"2024-03-01 19:00:00"),
       {{"Attendance", L"12:00"}, {"Work", L"08:00"}, {"Absent", L"00:00"}, {"Status", L"0"}}},
      {"leave counts toward the required amount",
       Free(),
       With(Punches(L"2024-03-01 09:00:00", L"2024-03-01 15:00:00"),
            {{L"2024-03-01 15:00", L"2024-03-01 17:00", L"Personal Leave"}}),
       {{"Work", L"06:00"}, {"Absent", L"00:00"}, {"AskForLeave", L"02:00"}, {"Status", L"1"}}},
  };
  for (const DayCase& c : cases) Check(c);
}

// The start follows the arrival within the allowed minutes and is held at the limits beyond them;
// the end lies the period's length after it.
TEST(DayEvaluation, FlexibleTimedPeriods) {
  // Arrival at 09:20 makes the day 09:20-18:20. At 09:45 the start is held at 09:30, so 15 minutes
  // are late and absent and the work until 18:30 is 08:45. At 08:10 the start is held at 08:30,
  // which leaves 20 minutes of overtime. A leave from 08:30 to an arrival at 09:00 pulls the start
  // back to 08:30, so leaving at 17:30 is not early.
  const std::vector<DayCase> cases = {
      {"arrival within the allowed minutes shifts the day: nothing late, early, absent or extra",
       Flexible(),
       Punches(L"2024-03-01 09:20:00", L"2024-03-01 18:20:00"),
       {{"Attendance", L"09:00"},
        {"Work", L"09:00"},
        {"Late", L"00:00"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"00:00"},
        {"Overtime", L"00:00"},
        {"Status", L"0"}}},
      {"arrival after the latest start: late from 09:30 and absent until the arrival",
       Flexible(),
       Punches(L"2024-03-01 09:45:00", L"2024-03-01 18:30:00"),
       {{"Work", L"08:45"},
        {"Late", L"00:15"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"00:15"},
        {"Overtime", L"00:00"},
        {"Status", L"6"}}},
      {"arrival before the earliest start: the day is 08:30-17:30 and the time before it is overtime",
       Flexible(),
       Punches(L"2024-03-01 08:10:00", L"2024-03-01 17:30:00"),
       {{"Work", L"09:00"}, {"LeaveEarly", L"00:00"}, {"Absent", L"00:00"}, {"Overtime", L"00:20"}, {"Status", L"0"}}},
      {"no punch: absent for the whole period, not late",
       Flexible(),
       Punches(L"", L""),
       {{"CheckIn", kEmpty}, {"CheckOut", kEmpty}, {"Late", L"00:00"}, {"Absent", L"09:00"}, {"Status", L"2"}}},
      {"a single punch leaves the merged check-out empty",
       Flexible(),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 09:00:00"),
       {{"CheckOut", kEmpty}, {"Attendance", L"00:00"}, {"Work", L"00:00"}}},
      {"a leave before the arrival moves the day earlier by its length",
       Flexible(),
       With(Punches(L"2024-03-01 09:00:00", L"2024-03-01 17:30:00"),
            {{L"2024-03-01 08:30", L"2024-03-01 09:00", L"Sick Leave"}}),
       {{"Late", L"00:00"},
        {"LeaveEarly", L"00:00"},
        {"Absent", L"00:00"},
        {"AskForLeave", L"00:30"},
        {"Status", L"1"}}},
      {"a deducted break outside the period does not shorten the work",
       WithBreak(Flexible(), L"07:00", L"08:00"),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 18:00:00"),
       {{"Work", L"09:00"}, {"Status", L"0"}}},
      {"a period of 23 hours floating 12 hours either way stays within the day's minutes",
       [] {
         // 720 minutes are 12 hours, so the day can start between 08:00 on the date and 08:00 on
         // the next, and can end as late as 07:00 a day after that. This span of 47 hours is far
         // more than one day's minutes, yet the full 23 hours must be counted.
         TimeTableInfo tt = Flexible(720, 720);
         tt.StartWorkTime = L"20:00";
         tt.EndWorkTime = L"19:00";
         tt.ValidCheckTimeStart = L"08:00";
         tt.ValidCheckTimeEnd = L"20:00";
         return tt;
       }(),
       Punches(L"2024-03-01 20:00:00", L"2024-03-02 19:00:00"),
       {{"Work", L"23:00"}, {"Late", L"00:00"}, {"Absent", L"00:00"}}},
  };
  for (const DayCase& c : cases) Check(c);
}

// A flexible day whose length and allowed minutes reach beyond 24 hours is
// counted over its whole shifted period; one that fits in 24 hours exactly
// as a day's 1440 minutes.
TEST(DayEvaluation, FlexibleDaysLongerThanADay) {
  // 08:00-20:00 floating from 11:07 earlier to 7:23 later: the latest day
  // runs from 15:23 to 03:23.
  TimeTableInfo floating = Flexible(667, 443);
  // 667 minutes are 11:07 and 443 are 7:23. With the twelve hours of work the day can lie anywhere
  // in 720 + 667 + 443 = 1830 minutes, or 30:30 hours, from 20:53 the evening before to 03:23 the
  // morning after.
  floating.StartWorkTime = L"08:00";
  floating.EndWorkTime = L"20:00";
  floating.ValidCheckTimeStart = L"07:00";
  // Lies on the next day, after the latest possible end at 03:23, so that even the latest day can
  // be punched out.
  floating.ValidCheckTimeEnd = L"04:00";
  // Without a punch the day is taken at its latest position, 15:23 to 03:23. The leave in the last
  // case covers the final 120 of the 1830 minutes, beyond the first 1440, and must still reduce
  // the absence from 12 to 10 hours; status 3 is leave and absence together.
  const std::vector<DayCase> cases = {
      {"no punch: the whole shifted period is absent",
       floating,
       Punches(L"", L""),
       {{"Late", L"00:00"}, {"Absent", L"12:00"}, {"Status", L"2"}}},
      {"the latest arrival and two hours early: absent as long as early",
       floating,
       Punches(L"2024-03-01 15:23:00", L"2024-03-02 01:23:00"),
       {{"Work", L"10:00"},
        {"Late", L"00:00"},
        {"LeaveEarly", L"02:00"},
        {"Absent", L"02:00"},
        {"Overtime", L"00:00"},
        {"Status", L"10"}}},
      {"a leave in the shifted period's last hours counts as leave, not absence",
       floating,
       With(Punches(L"", L""), {{L"2024-03-02 01:23", L"2024-03-02 03:23", L"Sick Leave"}}),
       {{"AskForLeave", L"02:00"}, {"Absent", L"10:00"}, {"Status", L"3"}}},
  };
  for (const DayCase& c : cases) Check(c);

  // 12 hours floating 6 hours either way fill a day; one minute more must
  // not lose the last minute.
  for (const int after : {360, 361}) {
    // 360 + 720 + 360 is exactly 1440 minutes, and 361 makes it 1441. Testing both sides of the
    // limit shows that the result does not change there.
    SCOPED_TRACE(after);
    TimeTableInfo tt = Flexible(360, after);
    tt.StartWorkTime = L"08:00";
    tt.EndWorkTime = L"20:00";
    // Both spans must give the full twelve hours; a lost minute would show as 11:59.
    Check({"no punch", tt, Punches(L"", L""), {{"Absent", L"12:00"}, {"Status", L"2"}}});
  }
}

// Days are judged as of a moment: a day after it, or whose punch window has
// not opened, has no result; a day whose window is open shows what is known
// so far, without absence or early leave; holidays and days without a
// period are known in advance.
TEST(DayEvaluation, DaysNotOverAtTheMoment) {
  // Bit 64 marks a day without a final result and is added to what is already known: 64 + 4 = 68
  // for a late arrival, 64 + 1 = 65 for a leave. The window is open from its first second and
  // closed at its end: 06:59:59 is before it, 19:59:59 is within it and 20:00:00 is past it.
  // Before it opens the lengths are empty; while it is open Late may already read 00:00, but
  // Absent and LeaveEarly stay empty. Holidays and days without a period give plain 16 and 32,
  // without the 64.
  const std::vector<DayCase> cases = {
      {"a day after the moment's date",
       Fixed(),
       Punches(L"", L""),
       {{"CheckIn", kEmpty}, {"Attendance", kEmpty}, {"Late", kEmpty}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       7,
       L"2024-03-01",
       L"2024-02-29 23:00:00"},
      {"today before the punch window opens",
       Fixed(),
       Punches(L"", L""),
       {{"Work", kEmpty}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 06:59:59"},
      {"today, arrived late: lateness is known, absence and early leave are not",
       Fixed(),
       Punches(L"2024-03-01 09:10:00", L"2024-03-01 09:10:00"),
       {{"CheckIn", L"2024-03-01 09:10:00"},
        {"Late", L"00:10"},
        {"LeaveEarly", kEmpty},
        {"Absent", kEmpty},
        {"Status", L"68"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 10:00:00"},
      {"today, not come yet",
       Fixed(),
       Punches(L"", L""),
       {{"Late", L"00:00"}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 10:00:00"},
      {"today, leave of the day is known",
       Fixed(),
       With(Punches(L"", L""), {{L"2024-03-01 09:00", L"2024-03-01 18:00", L"Sick Leave"}}),
       {{"AskForLeave", L"09:00"}, {"LeaveType", L"SICK LEAVE"}, {"Status", L"65"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 10:00:00"},
      {"the window's last second: still under way",
       Fixed(),
       Punches(L"2024-03-01 08:55:00", L"2024-03-01 17:00:00"),
       {{"Attendance", L"08:05"}, {"LeaveEarly", kEmpty}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 19:59:59"},
      {"the window closed: the day is over",
       Fixed(),
       Punches(L"2024-03-01 08:55:00", L"2024-03-01 17:00:00"),
       {{"LeaveEarly", L"01:00"}, {"Absent", L"01:00"}, {"Status", L"10"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-01 20:00:00"},
      {"last night's period is under way after midnight",
       Night(),
       Punches(L"2024-03-01 21:55:00", L"2024-03-01 21:55:00"),
       {{"CheckIn", L"2024-03-01 21:55:00"}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       7,
       L"2024-03-01",
       L"2024-03-02 03:00:00"},
      {"a flexible free day runs to the same time the next day",
       Free(),
       Punches(L"2024-03-01 09:00:00", L"2024-03-01 15:00:00"),
       {{"Work", L"06:00"}, {"Absent", kEmpty}, {"Status", L"64"}},
       0,
       8,
       L"2024-03-01",
       L"2024-03-02 04:59:59"},
      {"a holiday to come is a holiday",
       Fixed(),
       Holiday(Punches(L"", L"")),
       {{"Status", L"16"}},
       0,
       7,
       L"2024-03-01",
       L"2024-02-01 00:00:00"},
      {"a day to come without a period is a day off",
       Fixed(),
       Punches(L"", L""),
       {{"Status", L"32"}},
       0,
       0,
       L"2024-03-01",
       L"2024-02-01 00:00:00"},
  };
  // The punches are handed over as they stand at the moment, so a case must not list one that lies
  // after its asOf.
  for (const DayCase& c : cases) Check(c);
}

TEST(DayEvaluation, InstantsOfTheDay) {
  CAttendanceStatistics* stats = CAttendanceStatistics::GetInstance();
  const TimeTableInfo night = Night();
  // 22:00 stays on the date the row is for, and 06:00, being earlier by the clock, moves to the
  // next day. A night period thus belongs to the date on which it starts.
  EXPECT_EQ(stats->GetWorkStart(L"2024-03-01", night), CString(L"2024-03-01 22:00"));
  EXPECT_EQ(stats->GetWorkEnd(L"2024-03-01", night), CString(L"2024-03-02 06:00"));
  // The window opens before the work, at 21:00 of the same date, and closes after it, at 07:00 of
  // the next.
  EXPECT_EQ(stats->GetValidCheckStart(L"2024-03-01", night), CString(L"2024-03-01 21:00"));
  EXPECT_EQ(stats->GetValidCheckEnd(L"2024-03-01", night), CString(L"2024-03-02 07:00"));

  TimeTableInfo wide = Fixed();
  // 23:00 is later by the clock than the start of work at 08:00, so the window has to open the
  // evening before.
  wide.StartWorkTime = L"08:00";
  wide.ValidCheckTimeStart = L"23:00";
  wide.ValidCheckTimeEnd = L"02:00";
  // The step back from 1 March lands on 29 February, as 2024 is a leap year. The window's end,
  // 02:00, is earlier than the end of work at 18:00 and so falls on the next day.
  EXPECT_EQ(stats->GetValidCheckStart(L"2024-03-01", wide), CString(L"2024-02-29 23:00"));
  EXPECT_EQ(stats->GetValidCheckEnd(L"2024-03-01", wide), CString(L"2024-03-02 02:00"));

  // Breaks: on the date; over midnight to the next day; in a night period
  // that starts before the work, in the night; none when not deducted.
  EXPECT_EQ(stats->GetBreakStart(L"2024-03-01", WithBreak(Fixed(), L"12:00", L"13:00")), CString(L"2024-03-01 12:00"));
  // The start at 23:30 is within the evening, but the end at 00:30 is past midnight and takes the
  // next date.
  EXPECT_EQ(stats->GetBreakEnd(L"2024-03-01", WithBreak(Night(), L"23:30", L"00:30")), CString(L"2024-03-02 00:30"));
  // Here both ends move: 02:00 is before the work's start at 22:00, so left on the row's date the
  // break would lie outside the period and nothing would be deducted.
  EXPECT_EQ(stats->GetBreakStart(L"2024-03-01", WithBreak(Night(), L"02:00", L"03:00")), CString(L"2024-03-02 02:00"));
  EXPECT_EQ(stats->GetBreakEnd(L"2024-03-01", WithBreak(Night(), L"02:00", L"03:00")), CString(L"2024-03-02 03:00"));
  // Fixed does not switch the deduction on, and the empty text tells the caller that there is no
  // break.
  EXPECT_EQ(stats->GetBreakStart(L"2024-03-01", Fixed()), CString());

  // The flexible day of a leave that covers the time before the arrival.
  const TimeTextRanges leave = {{L"2024-03-01 08:30", L"2024-03-01 09:00"}};
  // The arrival. The leave covers the 30 minutes before it, so the start goes back from 09:00 to
  // 08:30 and the end, nine hours later, to 17:30.
  const int64_t nine = DateTimeStringToTime(L"2024-03-01 09:00");
  EXPECT_EQ(stats->GetFlexibleStart(nine, leave, L"2024-03-01", Flexible()), DateTimeStringToTime(L"2024-03-01 08:30"));
  EXPECT_EQ(stats->GetFlexibleEnd(nine, leave, L"2024-03-01", Flexible()), DateTimeStringToTime(L"2024-03-01 17:30"));
  // Without an arrival or a leave the latest allowed start counts, 09:00 plus 30 minutes; lateness
  // is measured from there.
  EXPECT_EQ(stats->GetExpectedStart(L"2024-03-01", Flexible(), {}), CString(L"2024-03-01 09:30"));
}

TEST(DayEvaluation, WindowsOfTheDay) {
  using orvo::attendance::WindowsOfDay;
  // Punches in the check window; leaves and re-checks in the work period,
  // widened by the allowed minutes of a flexible period.
  const auto fixed = WindowsOfDay(L"2024-03-01", Fixed());
  // Two windows with different roles: the wider one, 07:00 to 20:00, is for punches, so that early
  // arrivals and late departures are seen. Leaves matter just where they overlap the work, 09:00
  // to 18:00.
  EXPECT_EQ(fixed.punchFrom, CString(L"2024-03-01 07:00"));
  EXPECT_EQ(fixed.punchTo, CString(L"2024-03-01 20:00"));
  EXPECT_EQ(fixed.leaveFrom, CString(L"2024-03-01 09:00"));
  EXPECT_EQ(fixed.leaveTo, CString(L"2024-03-01 18:00"));
  const auto flexible = WindowsOfDay(L"2024-03-01", Flexible());
  // The allowed minutes widen the leave window by 30 on each side but leave the punch window as it
  // is set in the period.
  EXPECT_EQ(flexible.punchFrom, CString(L"2024-03-01 07:00"));
  EXPECT_EQ(flexible.leaveFrom, CString(L"2024-03-01 08:30"));
  EXPECT_EQ(flexible.leaveTo, CString(L"2024-03-01 18:30"));
  // The last day of a month, so that the end of the 24 hours has to roll over into April. A free
  // period has no work hours to narrow the leave window, so that one also runs until 05:00 of the
  // next day.
  const auto free = WindowsOfDay(L"2024-03-31", Free());
  EXPECT_EQ(free.punchFrom, CString(L"2024-03-31 05:00"));
  EXPECT_EQ(free.punchTo, CString(L"2024-04-01 05:00"));
  EXPECT_EQ(free.leaveTo, CString(L"2024-04-01 05:00"));

  // The window holds its first minute whole and ends before its last.
  const auto bounds = orvo::attendance::PunchBoundsOf(L"2024-03-01 07:00", L"2024-03-01 20:00");
  // The bounds carry seconds because punches do, while the window is given in minutes.
  EXPECT_EQ(bounds.first, CString(L"2024-03-01 07:00:00"));
  // The last bound is one second before the window's end, so both bounds can be used as inclusive
  // ones. A punch at 20:00:00 is outside, which agrees with the day being over at that second.
  EXPECT_EQ(bounds.last, CString(L"2024-03-01 19:59:59"));
  // Taking one second from midnight has to change the day, the month and the year.
  const auto newYear = orvo::attendance::PunchBoundsOf(L"2024-12-31 21:00", L"2025-01-01 00:00");
  EXPECT_EQ(newYear.last, CString(L"2024-12-31 23:59:59"));
}

TEST(DayEvaluation, ReCheckMerge) {
  // The punches, the re-checks and the merged times expected from them, each as a check-in and
  // check-out pair.
  struct Case {
    const wchar_t *in, *out, *reIn, *reOut, *wantIn, *wantOut;
  };
  // A check-in equal to the check-out is one punch, so the check-out becomes empty unless a
  // re-check supplies one, as 18:00 does in the fourth case. A re-check wins only if it makes the
  // day longer: in the last case 09:30 is later than 09:00 and 17:00 earlier than 18:00, so both
  // punches stay.
  const Case cases[] = {
      {L"2024-03-01 09:00:00", L"2024-03-01 09:00:00", L"", L"", L"2024-03-01 09:00:00", L""},
      {L"", L"", L"", L"", L"", L""},
      {L"", L"", L"2024-03-01 08:00:00", L"", L"2024-03-01 08:00:00", L""},
      {L"2024-03-01 09:00:00", L"2024-03-01 09:00:00", L"", L"2024-03-01 18:00:00", L"2024-03-01 09:00:00",
       L"2024-03-01 18:00:00"},
      {L"2024-03-01 09:00:00", L"2024-03-01 18:00:00", L"2024-03-01 09:30:00", L"2024-03-01 17:00:00",
       L"2024-03-01 09:00:00", L"2024-03-01 18:00:00"},
  };
  for (const Case& c : cases) {
    // Copies, because the merge writes its results into the two times it is given and the table is
    // const.
    CString in = c.in;
    CString out = c.out;
    CAttendanceStatistics::GetInstance()->MergeReCheckTimes(in, out, c.reIn, c.reOut);
    EXPECT_EQ(in, CString(c.wantIn));
    EXPECT_EQ(out, CString(c.wantOut));
  }
}

}  // namespace
