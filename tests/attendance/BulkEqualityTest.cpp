// The readers evaluate from bulk reads; the store's own entry point reads
// every row's inputs with its own queries. Over a few thousand generated
// person-days of every kind of period, both must give the same rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "attendance/PlanRows.h"
#include "data/attendance/AttendanceStatistics.h"
#include "tests/attendance/AttendanceWorld.h"
#include "tests/platform/mfc/ScopedTimeZone.h"

namespace {

using orvo::attendance::PlanRow;
using orvo::attendance::PlanRowQuery;

constexpr const wchar_t* kFirstDay = L"2024-02-26";
constexpr int kDays = 110;  // over the end of February and a clock change
constexpr int kPersons = 26;

class BulkEqualityTest : public AttendanceWorld {
 protected:
  // Periods of every kind, placed on a ten-day cycle (some days with two
  // periods, some without any).
  void MakeShift() {
    TimeTableInfo day = Period(L"Day", L"09:00", L"18:00");
    day.AutoDeductBreakTime = true;
    day.BreakTimeStart = L"12:00";
    day.BreakTimeEnd = L"13:00";
    day.AllowLateMinutes = 5;
    day.AllowEarlyLeaveMinutes = 10;
    TimeTableInfo night = Period(L"Night", L"22:00", L"06:00", L"21:00", L"07:00");
    night.AutoDeductBreakTime = true;
    night.BreakTimeStart = L"02:00";
    night.BreakTimeEnd = L"02:30";
    TimeTableInfo early = Period(L"Early", L"06:00", L"14:00", L"23:00", L"15:00");  // window from the evening before
    TimeTableInfo free;
    free.Name = L"Free";
    free.Type = 1;
    free.WorkPerDay = L"08:00";
    free.ValidCheckTime = L"05:00";
    TimeTableInfo flexible = Period(L"Flexible", L"09:00", L"18:00", L"06:00", L"21:00");
    flexible.Type = 2;
    flexible.AllowPreFlexibleMinutes = 60;
    flexible.AllowAfterFlexibleMinutes = 90;
    flexible.AutoDeductBreakTime = true;
    flexible.BreakTimeStart = L"12:30";
    flexible.BreakTimeEnd = L"13:00";
    TimeTableInfo morning = Period(L"Morning", L"08:00", L"12:00", L"07:00", L"12:30");
    TimeTableInfo afternoon = Period(L"Afternoon", L"13:00", L"17:00", L"12:30", L"18:00");
    const int ids[] = {AddTimeTable(day),      AddTimeTable(night),   AddTimeTable(early),    AddTimeTable(free),
                       AddTimeTable(flexible), AddTimeTable(morning), AddTimeTable(afternoon)};
    shift_ = AddShift(L"Mixed", 0, 10);
    const std::vector<std::vector<int>> cycle = {{0}, {0}, {1}, {1}, {}, {2}, {3}, {4}, {5, 6}, {}};
    for (size_t index = 0; index < cycle.size(); ++index) {
      for (int period : cycle[index]) AddCycleDay(shift_, static_cast<int>(index) + 1, ids[period]);
    }
    temporary_ = AddShift(L"Temporary", 0, 1);
    AddCycleDay(temporary_, 1, ids[4]);
  }

  std::wstring Time(const CString& date, int minuteOfDay, int second) {
    wchar_t text[32];
    CString day = date;
    while (minuteOfDay >= 1440) {
      day = GetNextDay(day);
      minuteOfDay -= 1440;
    }
    while (minuteOfDay < 0) {
      day = GetPrevDay(day);
      minuteOfDay += 1440;
    }
    std::swprintf(text, 32, L"%ls %02d:%02d:%02d", day.GetString(), minuteOfDay / 60, minuteOfDay % 60, second);
    return text;
  }

  std::wstring Minute(const CString& date, int minuteOfDay) { return Time(date, minuteOfDay, 0).substr(0, 16); }

  void MakeWorld() {
    std::mt19937 random(20240301);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    AddDevice(L"AA", 1);
    AddDevice(L"BB", 0);
    const int department = AddDepartment(L"Works");
    const int sick = AddLeaveType(L"Sick Leave");
    const int annual = AddLeaveType(L"Annual Leave");
    const int removed = 9999;  // a leave of a type that no longer exists is not read
    AddHoliday(L"2024-03-08", L"2024-03-08");
    AddHoliday(L"2023-04-01", L"2023-04-02", 1);
    AddHoliday(L"2024-05-01", L"2024-05-03");
    MakeShift();
    Exec(L"BEGIN");
    for (int p = 0; p < kPersons; ++p) {
      const std::wstring person = p == 3 ? L"D'Arcy" : L"E" + std::to_wstring(100 + p);
      AddPerson(person, L"Person " + std::to_wstring(p), department);
      CString date = kFirstDay;
      for (int d = 0; d < kDays; ++d, date = GetNextDay(date)) {
        AddPlanRow(person, date.str(), shift_, CycleIndexOfDate(0, 10, date, kFirstDay));
        if (pick(0, 19) == 0) AddPlanRow(person, date.str(), temporary_, 1, 1);
        // Punches from the evening before to the morning after, some on
        // whole minutes, some at other devices or refused.
        const int punches = pick(0, 5);
        for (int i = 0; i < punches; ++i) {
          const int minute = pick(-180, 1800);
          const int second = pick(0, 3) == 0 ? 0 : pick(0, 59);
          const int kind = pick(0, 9);
          AddPunch(person, Time(date, minute, second), kind == 0 ? L"BB" : L"AA", kind == 1 ? 1 : 0);
        }
        if (pick(0, 9) == 0) {
          const int start = pick(300, 1200);
          AddLeave(person, pick(0, 5) == 0 ? removed : (pick(0, 1) ? sick : annual), Minute(date, start),
                   Minute(date, start + pick(30, 900)));
        }
        if (pick(0, 7) == 0) {
          // A leave that begins where a period ends, or ends where one
          // begins (of the day, night, early, morning and afternoon ones).
          const int edges[] = {1080, 1800, 840, 720, 1020, 540, 1320, 360, 480, 780};
          const int edge = edges[pick(0, 9)];
          const bool after = pick(0, 1) == 0;
          AddLeave(person, sick, Minute(date, after ? edge : edge - 60), Minute(date, after ? edge + 60 : edge));
        }
        if (pick(0, 11) == 0) {
          AddReCheck(person, Minute(date, pick(360, 700)), L"", L"2024-06-01 00:00:00");
        }
        if (pick(0, 11) == 0) {
          AddReCheck(person, L"", Minute(date, pick(900, 1500)), L"2024-06-01 00:00:00");
        }
      }
    }
    Exec(L"COMMIT");
  }

  static void ExpectSame(const DailyStatisticsInfo& bulk, const DailyStatisticsInfo& own) {
    const std::string where = (own.PerID + L" " + own.AttendanceDate + L" " + own.TimeTableName).ToUtf8();
    EXPECT_EQ(bulk.ID, own.ID) << where;
    EXPECT_EQ(bulk.Status, own.Status) << where;
    EXPECT_EQ(bulk.TimeTableID, own.TimeTableID) << where;
    EXPECT_EQ(bulk.CheckIn, own.CheckIn) << where;
    EXPECT_EQ(bulk.CheckOut, own.CheckOut) << where;
    EXPECT_EQ(bulk.Attendance, own.Attendance) << where;
    EXPECT_EQ(bulk.Work, own.Work) << where;
    EXPECT_EQ(bulk.Overtime, own.Overtime) << where;
    EXPECT_EQ(bulk.AskForLeave, own.AskForLeave) << where;
    EXPECT_EQ(bulk.Late, own.Late) << where;
    EXPECT_EQ(bulk.LeaveEarly, own.LeaveEarly) << where;
    EXPECT_EQ(bulk.Absent, own.Absent) << where;
    EXPECT_EQ(bulk.LeaveType, own.LeaveType) << where;
  }

  int shift_ = 0;
  int temporary_ = 0;
  // Clocks go forward on 31 March 2024, within the generated days.
  ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(BulkEqualityTest, BulkReadsGiveTheStoresOwnResults) {
  MakeWorld();
  PlanRowQuery query;
  query.from = kFirstDay;
  query.to = L"2024-06-30";
  std::vector<PlanRow> plans = orvo::attendance::ReadPlanRows(query);
  ASSERT_GT(plans.size(), 3000u);

  // After every day, and in the middle of the range, where days are under
  // way or not begun.
  for (const CString& asOf : {CString(), CString(L"2024-04-15 10:30:00")}) {
    SCOPED_TRACE(asOf.ToUtf8());
    std::vector<DailyStatisticsInfo> own;
    for (PlanRow plan : plans) {
      CAttendanceStatistics::GetInstance()->EvaluateDailyStatistics(plan.row, *plan.timetable, plan.scheduleType, asOf);
      own.push_back(plan.row);
    }
    // The generated days cover every outcome.
    int statuses = 0;
    int withLeave = 0;
    for (const DailyStatisticsInfo& row : own) {
      statuses |= row.Status;
      if (!row.LeaveType.IsEmpty()) ++withLeave;
    }
    EXPECT_EQ(statuses & 63, 63);
    EXPECT_GT(withLeave, asOf.IsEmpty() ? 50 : 25);
    if (!asOf.IsEmpty()) {
      EXPECT_EQ(statuses & kDailyInProgress, kDailyInProgress);
    }

    // Through the reader, under both kinds of status filter.
    std::vector<DailyStatisticsInfo> listed;
    int total = 0;
    CAttendanceStatistics::GetInstance()->GetDailyStatisticsList(&listed, &total, query.from, query.to, -1, L"", 0, 0,
                                                                 0, asOf);
    ASSERT_EQ(listed.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i) ExpectSame(listed[i], own[i]);

    std::vector<DailyStatisticsInfo> absent;
    CAttendanceStatistics::GetInstance()->GetDailyStatisticsList(&absent, &total, query.from, query.to, 2, L"", 0, 0, 0,
                                                                 asOf);
    std::vector<DailyStatisticsInfo> ownAbsent;
    for (const DailyStatisticsInfo& row : own) {
      if (row.Status & 2) ownAbsent.push_back(row);
    }
    ASSERT_EQ(absent.size(), ownAbsent.size());
    EXPECT_EQ(total, static_cast<int>(ownAbsent.size()));
    for (size_t i = 0; i < absent.size(); ++i) ExpectSame(absent[i], ownAbsent[i]);

    // One person's month as the monthly report reads it.
    std::vector<DailyStatisticsInfo> month;
    CAttendanceStatistics::GetInstance()->GetAllDailyStatistics(&month, L"2024-04-01", L"2024-04-30", L"D'Arcy", asOf);
    std::vector<DailyStatisticsInfo> ownMonth;
    for (const DailyStatisticsInfo& row : own) {
      if (row.PerID == L"D'Arcy" && row.AttendanceDate.Left(7) == L"2024-04") ownMonth.push_back(row);
    }
    ASSERT_EQ(month.size(), ownMonth.size());
    for (size_t i = 0; i < month.size(); ++i) ExpectSame(month[i], ownMonth[i]);
  }
}

}  // namespace
