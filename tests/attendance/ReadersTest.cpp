// The report readers on a small site: three persons on an office shift for
// ten days of March 2024, punches at an attendance point and elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"
#include "tests/attendance/AttendanceWorld.h"

namespace {

// The range is inclusive and holds ten days: eight working days (4 to 8 and 11 to 13 March) and
// one weekend. Most expected numbers below follow from that, such as 3 persons x 10 days = 30
// rows.
constexpr const wchar_t* kFirstDay = L"2024-03-04";  // a Monday
constexpr const wchar_t* kLastDay = L"2024-03-13";
// Judged as of a moment after every day.
const CString kAfterEveryDay;

class ReadersTest : public AttendanceWorld {
 protected:
  void SetUp() override {
    AttendanceWorld::SetUp();
    // One transaction spans the fixture rows; the COMMIT at the end has to come before a test
    // reads them.
    Exec(L"BEGIN");
    AddDevice(L"AA", 1);
    AddDevice(L"BB", 0);
    const int sales = AddDepartment(L"Sales");
    const int research = AddDepartment(L"R&D");
    AddPerson(L"P001", L"Alice", sales);
    AddPerson(L"P002", L"Bob", research);
    // The apostrophe in the ID puts quoting to the test in each query that takes a person or a
    // search text. It also makes this person sort before P001 and P002.
    AddPerson(L"O'Brien", L"Carol", sales);
    day_ = AddTimeTable(Period(L"Day", L"09:00", L"18:00"));
    office_ = AddShift(L"Office", 1, 1);
    // Cycle days 1 to 5 get the period and the weekend gets none, which is why Saturday and Sunday
    // come out as days off (status 32).
    for (int weekday = 1; weekday <= 5; ++weekday) AddCycleDay(office_, weekday, day_);
    for (const wchar_t* person : {L"P001", L"P002", L"O'Brien"}) {
      AddWeekPlan(person, kFirstDay, 10, office_);
      // Dates are written year first with leading zeros, so comparing them as text gives calendar
      // order, and the last day is included.
      for (CString date = kFirstDay; date <= CString(kLastDay); date = GetNextDay(date)) {
        if (GetDayOfWeek(date) > 5) continue;
        // Two planned exceptions: Bob has no punches on the 5th and is absent, and Carol arrives
        // 30 minutes late on the 6th. The other working days are normal.
        const bool bobAway = CString(person) == L"P002" && date == L"2024-03-05";
        const bool carolLate = CString(person) == L"O'Brien" && date == L"2024-03-06";
        if (bobAway) continue;
        // Five minutes early and five minutes over: 08:55 to 18:05 is 9:10 of attendance, of which
        // 9:00 is work and 0:10 overtime.
        AddPunch(person, (date + (carolLate ? L" 09:30:00" : L" 08:55:00")).str());
        AddPunch(person, (date + L" 18:05:00").str());
      }
    }
    // Neither counts: a device that is no attendance point, a refused entry.
    AddPunch(L"P001", L"2024-03-07 08:00:00", L"BB");
    // Both times lie before the 08:55 punch, so a reader that let either one in would show an
    // earlier check-in for that day.
    AddPunch(L"P001", L"2024-03-07 07:30:00", L"AA", 1);
    Exec(L"COMMIT");
  }

  // The defaults switch the narrowing off: an empty search, page size 0 for the whole list, leave
  // type 0 for no leave filter. Status -1 likewise means no status filter, while 0 asks for normal
  // days.
  static std::vector<DailyStatisticsInfo> List(int status, const wchar_t* search = L"", int pageSize = 0,
                                               int offset = 0, int leaveType = 0, int* total = nullptr) {
    std::vector<DailyStatisticsInfo> rows;
    // Starts at a value no count can have, so an expected total of 0 proves that the reader set
    // it.
    int count = -5;
    CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsList(
        &rows, &count, kFirstDay, kLastDay, status, search, pageSize, offset, leaveType, kAfterEveryDay);
    if (total) *total = count;
    return rows;
  }

  // Returns a reference into the given vector, which therefore has to outlive the result. A
  // missing row is reported as a failure without stopping the test.
  static const DailyStatisticsInfo& Row(const std::vector<DailyStatisticsInfo>& rows, const wchar_t* perId,
                                        const wchar_t* date) {
    for (const DailyStatisticsInfo& row : rows) {
      if (row.PerID == perId && row.AttendanceDate == date) return row;
    }
    // Static, so the reference stays valid after the return and the caller's further checks read
    // an empty row.
    static const DailyStatisticsInfo none;
    ADD_FAILURE() << "no row of " << CString(perId).ToUtf8() << " on " << CString(date).ToUtf8();
    return none;
  }

  // Reduces rows to "person date" strings, so one comparison checks both which rows came back and
  // their order.
  static std::vector<std::wstring> Keys(const std::vector<DailyStatisticsInfo>& rows) {
    std::vector<std::wstring> keys;
    for (const DailyStatisticsInfo& row : rows) keys.push_back((row.PerID + L" " + row.AttendanceDate).str());
    return keys;
  }

  // IDs of the timetable and the shift made in SetUp, for tests that plan more days on them.
  int day_ = 0;
  int office_ = 0;
};

TEST_F(ReadersTest, DailyRowsAreEvaluatedInPersonAndDateOrder) {
  int total = -1;
  const std::vector<DailyStatisticsInfo> all = List(-1, L"", 0, 0, 0, &total);
  ASSERT_EQ(all.size(), 30u);
  // Without a status filter the list reports a total of 0; the number of rows comes from
  // GetDailyStatisticsCount, checked at the end of this test.
  EXPECT_EQ(total, 0);
  EXPECT_EQ(all.front().PerID, CString(L"O'Brien"));
  EXPECT_EQ(all.front().AttendanceDate, CString(kFirstDay));
  EXPECT_EQ(all.back().PerID, CString(L"P002"));
  EXPECT_EQ(all.back().AttendanceDate, CString(kLastDay));

  const DailyStatisticsInfo& normal = Row(all, L"P001", L"2024-03-07");
  EXPECT_EQ(normal.Name, CString(L"Alice"));
  EXPECT_EQ(normal.DepartmentName, CString(L"Sales"));
  EXPECT_EQ(normal.ShiftName, CString(L"Office"));
  EXPECT_EQ(normal.TimeTableName, CString(L"Day"));
  EXPECT_EQ(normal.TimeTableID, day_);
  EXPECT_EQ(normal.CheckIn, CString(L"2024-03-07 08:55:00"));  // not the other device's or the refused entry
  EXPECT_EQ(normal.CheckOut, CString(L"2024-03-07 18:05:00"));
  EXPECT_EQ(normal.Attendance, CString(L"09:10"));
  EXPECT_EQ(normal.Work, CString(L"09:00"));
  EXPECT_EQ(normal.Overtime, CString(L"00:10"));
  EXPECT_EQ(normal.Status, 0);

  // With no punch at all the whole period is missing, so the absence is the full nine hours from
  // 09:00 to 18:00.
  const DailyStatisticsInfo& away = Row(all, L"P002", L"2024-03-05");
  EXPECT_EQ(away.CheckIn, CString());
  EXPECT_EQ(away.Absent, CString(L"09:00"));
  EXPECT_EQ(away.Status, 2);
  const DailyStatisticsInfo& late = Row(all, L"O'Brien", L"2024-03-06");
  EXPECT_EQ(late.Late, CString(L"00:30"));
  // Status is a set of bits: 6 is late (4) plus absent (2), because the missed half hour also
  // counts as absence. A filter on 2 therefore finds this row as well.
  EXPECT_EQ(late.Status, 6);
  // A day without a period still has a row, but its times are empty and not "00:00".
  const DailyStatisticsInfo& saturday = Row(all, L"P001", L"2024-03-09");
  EXPECT_EQ(saturday.TimeTableName, CString());
  EXPECT_EQ(saturday.Status, 32);
  EXPECT_EQ(saturday.Work, CString());

  // A page is the same slice of the whole list.
  const std::vector<DailyStatisticsInfo> page = List(-1, L"", 7, 7, 0, &total);
  // The second page of seven crosses from one person to the next: O'Brien's last three days and
  // the first four of P001.
  EXPECT_EQ(total, 0);
  const std::vector<std::wstring> keys = Keys(all);
  EXPECT_EQ(Keys(page), std::vector<std::wstring>(keys.begin() + 7, keys.begin() + 14));
  EXPECT_EQ(CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsCount(kFirstDay, kLastDay, -1, L"",
                                                                                 kAfterEveryDay),
            30);
}

// Status is known after evaluation, so the filter has to run before the page is cut, and the total
// counts the matching rows and not the page.
TEST_F(ReadersTest, StatusFiltersPageAndCountEvaluatedRows) {
  int total = -1;
  // The filter tests a bit: O'Brien's 6 contains 2, Bob's status is exactly 2.
  EXPECT_EQ(Keys(List(2, L"", 0, 0, 0, &total)),
            (std::vector<std::wstring>{L"O'Brien 2024-03-06", L"P002 2024-03-05"}));
  EXPECT_EQ(total, 2);
  EXPECT_EQ(Keys(List(2, L"", 1, 1, 0, &total)), (std::vector<std::wstring>{L"P002 2024-03-05"}));
  EXPECT_EQ(total, 2);  // matching rows after the page still count
  // Bob's absent day lacks bit 4, so the late day stands alone.
  EXPECT_EQ(Keys(List(4, L"", 20, 0, 0, &total)), (std::vector<std::wstring>{L"O'Brien 2024-03-06"}));
  EXPECT_EQ(total, 1);
  // Normal days only: no day off (32) and no absent day.
  EXPECT_EQ(List(0, L"", 0, 0, 0, &total).size(), 22u);
  // Three persons on eight working days give 24 rows; less the late and the absent one, 22 remain.
  // Zero has no bit to test, so this filter asks for equality.
  EXPECT_EQ(total, 22);
  // No holiday is stored in this test, so nothing carries bit 16.
  EXPECT_TRUE(List(16, L"", 0, 0, 0, &total).empty());
  EXPECT_EQ(total, 0);

  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
  EXPECT_EQ(stats->GetDailyStatisticsCount(kFirstDay, kLastDay, 2, L"", kAfterEveryDay), 2);
  // Alice has eight normal days and Carol seven, her late day being left out.
  EXPECT_EQ(stats->GetDailyStatisticsCount(kFirstDay, kLastDay, 0, L"Sales", kAfterEveryDay), 15);
}

TEST_F(ReadersTest, TemporaryRowReplacesTheRegularOneAndHolidaysStopRegularRows) {
  // One holiday falls on a working Friday, the other on a Saturday that has no period anyway.
  AddHoliday(L"2024-03-08", L"2024-03-08");
  AddHoliday(L"2024-03-09", L"2024-03-09");
  const int extra = AddShift(L"Extra", 0, 1);
  AddCycleDay(extra, 1, day_);
  // This row lands on a person and date that already have an office row, and on a holiday, so it
  // tests both rules at once.
  AddPlanRow(L"P001", L"2024-03-08", extra, 1, 1);

  const std::vector<DailyStatisticsInfo> all = List(-1);
  // Still one row for each person and day: the temporary row takes the regular one's place, and
  // holidays stay listed.
  EXPECT_EQ(all.size(), 30u);
  const DailyStatisticsInfo& temporary = Row(all, L"P001", L"2024-03-08");
  EXPECT_EQ(temporary.ShiftName, CString(L"Extra"));
  EXPECT_EQ(temporary.Work, CString(L"09:00"));
  EXPECT_EQ(temporary.Status, 0);
  // Bob did punch on that Friday, yet the holiday stops his regular row from being evaluated, so
  // the times stay empty.
  const DailyStatisticsInfo& holiday = Row(all, L"P002", L"2024-03-08");
  EXPECT_EQ(holiday.Status, 16);
  EXPECT_EQ(holiday.CheckIn, CString());
  EXPECT_EQ(holiday.Work, CString());
  // A day without a period on a holiday is a holiday.
  EXPECT_EQ(Row(all, L"P002", L"2024-03-09").Status, 16);
  // The Sunday is no holiday and keeps the plain day-off status, in contrast to the Saturday
  // before it.
  EXPECT_EQ(Row(all, L"P002", L"2024-03-10").Status, 32);
  EXPECT_EQ(CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsCount(kFirstDay, kLastDay, -1, L"",
                                                                                 kAfterEveryDay),
            30);
}

TEST_F(ReadersTest, SearchMatchesNamesLiterally) {
  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
  // Search covers department, person, shift and timetable, ignoring case. "Day" gives 24 because
  // weekend rows have no timetable, while "Office" gives 30 because they still have a shift. As
  // wildcards "%" and "P00_" would match rows; taken literally they match none.
  const struct {
    const wchar_t* search;
    size_t rows;
  } cases[] = {
      {L"Sales", 20}, {L"O'Brien", 10}, {L"R&D", 10}, {L"ALICE", 10}, {L"ob", 10},
      {L"Day", 24},   {L"Office", 30},  {L"%", 0},    {L"P00_", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8());
    EXPECT_EQ(List(-1, c.search).size(), c.rows);
    // List and count have to agree on the search, or a pager built on the count would show the
    // wrong number of pages.
    EXPECT_EQ(stats->GetDailyStatisticsCount(kFirstDay, kLastDay, -1, c.search, kAfterEveryDay),
              static_cast<int>(c.rows));
  }
}

TEST_F(ReadersTest, LeaveTypeFilterListsEveryDayOfThePerson) {
  const int flu = AddLeaveType(L"Flu");
  const int other = AddLeaveType(L"Other");
  AddLeave(L"P002", flu, L"2024-03-06 09:00", L"2024-03-06 18:00");
  const std::vector<DailyStatisticsInfo> rows = List(-1, L"", 0, 0, flu);
  // The leave covers one day, but the filter picks persons who have such a leave and then lists
  // their whole range.
  ASSERT_EQ(rows.size(), 10u);
  for (const DailyStatisticsInfo& row : rows) EXPECT_EQ(row.PerID, CString(L"P002"));
  const DailyStatisticsInfo& leave = Row(rows, L"P002", L"2024-03-06");
  EXPECT_EQ(leave.AskForLeave, CString(L"09:00"));
  EXPECT_EQ(leave.LeaveType, CString(L"Flu"));
  // Masks the leave bit, leaving open what other bits the day carries; Bob also has punches on it.
  EXPECT_EQ(leave.Status & 1, 1);
  EXPECT_TRUE(List(-1, L"", 0, 0, other).empty());
  // The count knows no leave type.
  EXPECT_EQ(CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsCount(kFirstDay, kLastDay, -1, L"",
                                                                                 kAfterEveryDay),
            30);
}

TEST_F(ReadersTest, AllRowsOfOnePersonMatchThePersonnelIdExactly) {
  // Starts with three rows in place: a result of ten and not thirteen shows that the reader
  // replaces the old content.
  std::vector<DailyStatisticsInfo> rows(3);
  CAttendanceStatistics::GetInstance()->GetAllDailyStatistics(&rows, kFirstDay, kLastDay, L"O'Brien", kAfterEveryDay);
  ASSERT_EQ(rows.size(), 10u);
  for (const DailyStatisticsInfo& row : rows) EXPECT_EQ(row.PerID, CString(L"O'Brien"));
  EXPECT_EQ(Row(rows, L"O'Brien", L"2024-03-06").Status, 6);
  // "P00" begins two stored IDs, so an empty result rules out a prefix or substring match.
  CAttendanceStatistics::GetInstance()->GetAllDailyStatistics(&rows, kFirstDay, kLastDay, L"P00", kAfterEveryDay);
  EXPECT_TRUE(rows.empty());
}

TEST_F(ReadersTest, MonthlyLinesSumTheEvaluatedDays) {
  // The monthly rows decide who gets a line; the figures are summed from the evaluated days. P404
  // has such a row but no person entry.
  for (const wchar_t* person : {L"P001", L"P002", L"O'Brien", L"P404"}) AddMonthlyRow(person, L"2024-03");
  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
  EXPECT_EQ(stats->GetMonthlyStatisticsCount(L"2024-03", L""), 4);
  const std::vector<MonthlyStatisticsInfo> lines =
      stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0, kAfterEveryDay);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].PerID, CString(L"O'Brien"));
  EXPECT_EQ(lines[0].Late, 1);
  EXPECT_EQ(lines[1].PerID, CString(L"P001"));
  EXPECT_EQ(lines[1].Name, CString(L"Alice"));
  EXPECT_EQ(lines[1].DepartmentName, CString(L"Sales"));
  EXPECT_EQ(lines[1].AttendanceMonth, CString(L"2024-03"));
  EXPECT_EQ(lines[1].Attendance, CString(L"73.3"));  // 8 days of 9:10
  EXPECT_EQ(lines[1].WorkTime, CString(L"72.0"));
  // Eight days of ten minutes are 80 minutes, or 1.33 hours, shown with one decimal.
  EXPECT_EQ(lines[1].OverTime, CString(L"1.3"));
  EXPECT_EQ(lines[1].AskForLeave, CString(L"0.0"));
  EXPECT_EQ(lines[1].Absent, CString(L"0.0"));
  EXPECT_EQ(lines[2].Absent, CString(L"9.0"));
  // A person no longer in the register keeps the line, with nothing to sum.
  EXPECT_EQ(lines[3].PerID, CString(L"P404"));
  EXPECT_EQ(lines[3].Name, CString());
  EXPECT_EQ(lines[3].Attendance, CString(L"0.0"));
  EXPECT_EQ(lines[3].Late, 0);

  // Page size comes before offset: two lines after skipping O'Brien's.
  const std::vector<MonthlyStatisticsInfo> page =
      stats->GetMonthlyStatisticsList(L"2024-03", L"", 2, 1, kAfterEveryDay);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].PerID, CString(L"P001"));
  EXPECT_EQ(page[1].PerID, CString(L"P002"));
  EXPECT_EQ(page[1].Absent, CString(L"9.0"));
  EXPECT_EQ(stats->GetMonthlyStatisticsList(L"2024-03", L"sales", 0, 0, kAfterEveryDay).size(), 2u);
  EXPECT_EQ(stats->GetMonthlyStatisticsCount(L"2024-03", L"O'B"), 1);
  // Although P404 has a line in the unsearched list, a search for the ID does not find it. The
  // re-check report below differs here.
  EXPECT_EQ(stats->GetMonthlyStatisticsCount(L"2024-03", L"P404"), 0);
  // The month needs two digits; "2024-3" yields an empty list.
  EXPECT_TRUE(stats->GetMonthlyStatisticsList(L"2024-3", L"", 0, 0, kAfterEveryDay).empty());
}

// Read on Wednesday 2024-03-06 at noon: the days before are over, that
// day is under way, the days after have not begun. Dave never comes.
TEST_F(ReadersTest, DaysNotOverAtTheMomentAddNothingYet) {
  AddPerson(L"P004", L"Dave", AddDepartment(L"Stores"));
  AddWeekPlan(L"P004", kFirstDay, 10, office_);
  // Two monthly rows are enough here, so Dave's line is the second.
  for (const wchar_t* person : {L"P001", L"P004"}) AddMonthlyRow(person, L"2024-03");
  const CString noon = L"2024-03-06 12:00:00";
  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();

  std::vector<DailyStatisticsInfo> rows;
  int total = 0;
  stats->GetDailyStatisticsList(&rows, &total, kFirstDay, kLastDay, -1, L"", 0, 0, 0, noon);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(Row(rows, L"P004", L"2024-03-05").Absent, CString(L"09:00"));
  const DailyStatisticsInfo& today = Row(rows, L"P004", L"2024-03-06");
  // At noon the period still runs until 18:00, so Dave's missing punches are not yet an absence.
  EXPECT_EQ(today.Absent, CString());
  EXPECT_EQ(today.Status, kDailyInProgress);
  const DailyStatisticsInfo& lateToday = Row(rows, L"O'Brien", L"2024-03-06");
  EXPECT_EQ(lateToday.Late, CString(L"00:30"));
  // The 09:30 arrival already settles the lateness, but the absent bit that the same day carries
  // once it is over is held back.
  EXPECT_EQ(lateToday.Status, kDailyLate | kDailyInProgress);
  const DailyStatisticsInfo& tomorrow = Row(rows, L"P001", L"2024-03-07");
  EXPECT_EQ(tomorrow.CheckIn, CString());  // although punches of that day are stored
  EXPECT_EQ(tomorrow.Work, CString());
  EXPECT_EQ(tomorrow.Status, kDailyInProgress);
  EXPECT_EQ(Row(rows, L"P004", L"2024-03-09").Status, kDailyBreak);  // known in advance

  // The store's own reads judge the same way.
  for (const DailyStatisticsInfo& listed : rows) {
    // Rebuilds each listed row from person, date and timetable alone and evaluates it directly, so
    // the two paths cannot drift apart on status or absence.
    DailyStatisticsInfo own;
    own.PerID = listed.PerID;
    own.AttendanceDate = listed.AttendanceDate;
    own.TimeTableID = listed.TimeTableID;
    TimeTableInfo period;
    CTimeTable::GetInstance()->GetTimeTableByID(listed.TimeTableID, &period);
    CAttendanceStatistics::GetInstance()->EvaluateDailyStatistics(own, period, 0, noon);
    EXPECT_EQ(own.Status, listed.Status) << (listed.PerID + L" " + listed.AttendanceDate).ToUtf8();
    EXPECT_EQ(own.Absent, listed.Absent) << (listed.PerID + L" " + listed.AttendanceDate).ToUtf8();
  }

  // Only the days that are over can be absent or normal.
  stats->GetDailyStatisticsList(&rows, &total, kFirstDay, kLastDay, kDailyAbsent, L"", 0, 0, 0, noon);
  // Dave's 6th is missing because it is still under way, and so is Carol's late day, which would
  // match after its end.
  EXPECT_EQ(Keys(rows), (std::vector<std::wstring>{L"P002 2024-03-05", L"P004 2024-03-04", L"P004 2024-03-05"}));
  // Of the 4th and 5th, Alice and Carol have two normal days each and Bob one.
  EXPECT_EQ(stats->GetDailyStatisticsCount(kFirstDay, kLastDay, kDailyNormal, L"", noon), 5);

  // The month sums the days up to today: two absent days, not eight.
  const std::vector<MonthlyStatisticsInfo> lines = stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0, noon);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].PerID, CString(L"P004"));
  // The 4th and 5th at nine hours each. The same data read after the range gives eight working
  // days, 72 hours, as the last check shows.
  EXPECT_EQ(lines[1].Absent, CString(L"18.0"));
  EXPECT_EQ(stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0, kAfterEveryDay)[1].Absent, CString(L"72.0"));
}

TEST_F(ReadersTest, MonthlyHoursAndCounts) {
  const int split = AddShift(L"Split", 1, 1);
  // The outer times of the two periods meet at 12:30, so M4's 08:30 and 12:00 fall to the morning
  // and 13:30 and 17:00 to the afternoon.
  AddCycleDay(split, 1, AddTimeTable(Period(L"Morning", L"08:00", L"12:00", L"07:00", L"12:30")));
  AddCycleDay(split, 1, AddTimeTable(Period(L"Afternoon", L"13:00", L"17:00", L"12:30", L"18:00")));
  // None of these persons is in the register; their plans and punches are summed all the same. M2
  // and M3 are planned for two days but punch on the first alone, which adds nine hours of
  // absence.
  const struct {
    const wchar_t* person;
    std::vector<const wchar_t*> punches;
  } people[] = {
      {L"M1", {L"2024-04-01 08:30:00", L"2024-04-01 17:00:00", L"2024-04-02 09:00:00", L"2024-04-02 16:40:00"}},
      {L"M2", {L"2024-04-01 09:00:00", L"2024-04-01 16:30:00"}},
      {L"M3", {L"2024-04-01 09:00:00", L"2024-04-01 16:59:00"}},
  };
  for (const auto& p : people) {
    AddMonthlyRow(p.person, L"2024-04");
    AddWeekPlan(p.person, L"2024-04-01", 2, office_);
    for (const wchar_t* punch : p.punches) AddPunch(p.person, punch);
  }
  AddMonthlyRow(L"M4", L"2024-04");
  AddPlanRow(L"M4", L"2024-04-01", split, 1);
  for (const wchar_t* punch : {L"08:30:00", L"12:00:00", L"13:30:00", L"17:00:00"}) {
    AddPunch(L"M4", std::wstring(L"2024-04-01 ") + punch);
  }

  const std::vector<MonthlyStatisticsInfo> lines =
      CAttendanceStatistics::GetInstance()->GetMonthlyStatisticsList(L"2024-04", L"", 0, 0, kAfterEveryDay);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Attendance, CString(L"16.2"));  // 08:30 + 07:40
  // One hour missing on the first day and 1:20 on the second make 2:20, or 2.33 hours. Rounding
  // happens on the sum.
  EXPECT_EQ(lines[0].Absent, CString(L"2.3"));
  EXPECT_EQ(lines[0].LeaveEarly, 2);
  EXPECT_EQ(lines[1].Absent, CString(L"10.5"));  // 1:30 and a day without punches
  // 10:01 in total is 10.02 hours, so the odd minute disappears in the one decimal.
  EXPECT_EQ(lines[2].Absent, CString(L"10.0"));  // 61 minutes and 9 hours
  EXPECT_EQ(lines[3].Late, 2);                   // both periods of the day
  // Leaving exactly at 12:00 and 17:00, the ends of the periods, is not early.
  EXPECT_EQ(lines[3].LeaveEarly, 0);
}

TEST_F(ReadersTest, ReCheckReportListsEntriesOfTheRangeNewestFirst) {
  const int first = AddReCheck(L"P001", L"2024-03-05 08:30", L"", L"2024-03-05 09:00:00");
  const int second = AddReCheck(L"P002", L"", L"2024-03-05 18:30", L"2024-03-05 09:00:00");
  // Created an hour before the other two, so it comes last although its ID is higher than theirs.
  const int gone = AddReCheck(L"X9", L"2024-03-05 10:00", L"", L"2024-03-05 08:00:00");
  // The stored time has no seconds while the range bounds do. Compared as plain text, "00:00"
  // would sort before "00:00:00" and the entry would drop out of its own day.
  const int midnight = AddReCheck(L"O'Brien", L"2024-03-06 00:00", L"", L"2024-03-06 07:00:00");
  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();

  const std::vector<ReCheckInfo> day = stats->GetReCheckList(L"2024-03-05 00:00:00", L"2024-03-05 23:59:59", L"", 0, 0);
  std::vector<int> ids;
  for (const ReCheckInfo& entry : day) ids.push_back(entry.ID);
  EXPECT_EQ(ids, (std::vector<int>{second, first, gone}));  // equal times: newest ID first
  EXPECT_EQ(day[1].PerID, CString(L"P001"));
  EXPECT_EQ(day[1].CheckIn, CString(L"2024-03-05 08:30"));
  EXPECT_EQ(day[1].CheckOut, CString());
  EXPECT_EQ(day[1].CreateTime, CString(L"2024-03-05 09:00:00"));
  EXPECT_EQ(day[1].Name, CString(L"Alice"));
  EXPECT_EQ(day[1].DepartmentName, CString(L"Sales"));
  EXPECT_EQ(day[0].CheckIn, CString());  // listed for its check-out
  EXPECT_EQ(day[2].Name, CString());
  EXPECT_EQ(stats->GetReCheckCount(L"2024-03-05 00:00:00", L"2024-03-05 23:59:59", L""), 3);

  // An entry at the first minute of a range belongs to it; one at the end
  // of a range that stops before it does not.
  const std::vector<ReCheckInfo> next =
      stats->GetReCheckList(L"2024-03-06 00:00:00", L"2024-03-06 23:59:59", L"", 0, 0);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].ID, midnight);
  EXPECT_EQ(stats->GetReCheckCount(L"2024-03-05 00:00:00", L"2024-03-05 08:29:59", L""), 0);
  // A range of a single second still finds the 08:30 entry, so a time without seconds counts as
  // second 00; starting one second later, the next check misses it.
  EXPECT_EQ(stats->GetReCheckCount(L"2024-03-05 08:30:00", L"2024-03-05 08:30:00", L""), 1);
  EXPECT_EQ(stats->GetReCheckCount(L"2024-03-05 08:30:01", L"2024-03-05 09:59:59", L""), 0);

  const auto count = [&](const wchar_t* search) {
    return stats->GetReCheckCount(L"2024-03-01 00:00:00", L"2024-03-31 23:59:59", search);
  };
  EXPECT_EQ(count(L"Sales"), 2);
  EXPECT_EQ(count(L"X9"), 1);  // a person no longer in the register, by the entry's personnel ID
  EXPECT_EQ(count(L"carol"), 1);
  EXPECT_EQ(count(L"%"), 0);
  // The month's order is midnight, second, first, gone; skipping one and taking two gives the
  // middle pair.
  const std::vector<ReCheckInfo> page =
      stats->GetReCheckList(L"2024-03-01 00:00:00", L"2024-03-31 23:59:59", L"", 2, 1);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].ID, second);
  EXPECT_EQ(page[1].ID, first);
  EXPECT_EQ(stats->GetReCheckList(L"2024-03-01 00:00:00", L"2024-03-31 23:59:59", L"", 0, 0).size(),
            static_cast<size_t>(count(L"")));
}

}  // namespace
