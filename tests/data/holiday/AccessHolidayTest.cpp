/*
 * Checks holidays on two levels: pure conversions between single days and begin/end ranges, and
 * database tests that insert, read, update and delete a holiday. The database tests write through
 * the CAccessHolidayManager singleton and then look at the tables with raw SQL, so one list of
 * days is seen both as stored ranges and as days read back. They also follow the link from a
 * holiday through its groups to the devices, whose Flag marks them as affected. Dates are compared
 * as text, which keeps failure messages readable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/holiday/AccessHoliday.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

// Starts from a zeroed structure, so the time of day and wDayOfWeek stay 0. The date is not
// checked here; the callers pass real calendar days.
SYSTEMTIME Day(int year, int month, int day) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  return st;
}

// Shows only the date. Time fields and wDayOfWeek do not appear in the text, so a test that cares
// about them has to check them separately.
std::wstring Text(const SYSTEMTIME& st) {
  CString text;
  text.Format(L"%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  return text.str();
}

std::vector<std::wstring> Texts(const std::list<SYSTEMTIME>& days) {
  std::vector<std::wstring> texts;
  for (const auto& d : days) texts.push_back(Text(d));
  return texts;
}

// Both bounds belong to the range, so a single day such as 10 May reads "2024-05-10..2024-05-10".
std::vector<std::wstring> Texts(const std::list<AccessHolidayRange>& ranges) {
  std::vector<std::wstring> texts;
  for (const auto& r : ranges) texts.push_back(r.BeginDate.str() + L".." + r.EndDate.str());
  return texts;
}

// A day joins the current range only when it directly follows the day before it in the list. The
// list is neither sorted nor cleaned of duplicates: 3, 1, 2 January gives 3..3 and 1..2, and the
// same day twice gives two equal ranges.
TEST(AccessHolidayDaysTest, DaysFoldIntoRangesOfConsecutiveDays) {
  const struct {
    const char* what;
    std::list<SYSTEMTIME> days;
    std::vector<std::wstring> ranges;
  } cases[] = {
      {"empty", {}, {}},
      {"run and single",
       {Day(2024, 5, 1), Day(2024, 5, 2), Day(2024, 5, 3), Day(2024, 5, 10)},
       {L"2024-05-01..2024-05-03", L"2024-05-10..2024-05-10"}},
      {"month end", {Day(2024, 4, 30), Day(2024, 5, 1)}, {L"2024-04-30..2024-05-01"}},
      {"year end", {Day(2023, 12, 31), Day(2024, 1, 1)}, {L"2023-12-31..2024-01-01"}},
      {"leap day", {Day(2024, 2, 28), Day(2024, 2, 29), Day(2024, 3, 1)}, {L"2024-02-28..2024-03-01"}},
      {"common year", {Day(2023, 2, 28), Day(2023, 3, 1)}, {L"2023-02-28..2023-03-01"}},
      {"leap day missing", {Day(2024, 2, 28), Day(2024, 3, 1)}, {L"2024-02-28..2024-02-28", L"2024-03-01..2024-03-01"}},
      {"given order", {Day(2024, 1, 3), Day(2024, 1, 1), Day(2024, 1, 2)},
       {L"2024-01-03..2024-01-03", L"2024-01-01..2024-01-02"}},
      {"duplicate", {Day(2024, 1, 1), Day(2024, 1, 1)}, {L"2024-01-01..2024-01-01", L"2024-01-01..2024-01-01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts(CAccessHolidayManager::DaysToRanges(c.days)), c.ranges) << c.what;
}

// The way back does sort and merge: 3..4 May and 1..3 May give 1, 2, 3, 4 with the shared 3 May
// once. A reversed range yields no days, and a range with an unreadable bound is dropped while the
// others still count.
TEST(AccessHolidayDaysTest, RangesExpandToAscendingUniqueDays) {
  const struct {
    const char* what;
    std::list<AccessHolidayRange> ranges;
    std::vector<std::wstring> days;
  } cases[] = {
      {"month end", {{L"2024-04-29", L"2024-05-02"}}, {L"2024-04-29", L"2024-04-30", L"2024-05-01", L"2024-05-02"}},
      {"year end", {{L"2023-12-31", L"2024-01-01"}}, {L"2023-12-31", L"2024-01-01"}},
      {"leap year", {{L"2024-02-28", L"2024-03-01"}}, {L"2024-02-28", L"2024-02-29", L"2024-03-01"}},
      {"common year", {{L"2023-02-28", L"2023-03-01"}}, {L"2023-02-28", L"2023-03-01"}},
      {"century leap", {{L"2000-02-28", L"2000-03-01"}}, {L"2000-02-28", L"2000-02-29", L"2000-03-01"}},
      {"overlaps and order",
       {{L"2024-05-03", L"2024-05-04"}, {L"2024-05-01", L"2024-05-03"}},
       {L"2024-05-01", L"2024-05-02", L"2024-05-03", L"2024-05-04"}},
      {"reversed", {{L"2024-05-03", L"2024-05-01"}}, {}},
      {"not a date", {{L"someday", L"2024-05-01"}, {L"2024-06-01", L"2024-06-01"}}, {L"2024-06-01"}},
  };
  for (const auto& c : cases) {
    const auto days = CAccessHolidayManager::RangesToDays(c.ranges);
    EXPECT_EQ(Texts(days), c.days) << c.what;
    // The fields are unsigned, so the sum is 0 only if each of them is 0.
    for (const auto& d : days) EXPECT_EQ(d.wHour + d.wMinute + d.wSecond + d.wMilliseconds + d.wDayOfWeek, 0);
  }
}

// Group 1 opens devices 1 and 2, group 2 opens device 3. A change to a holiday of group 1 must
// therefore mark the first two devices and leave the third alone. No holiday is linked here,
// because its ID is known only after the insert; the tests add the AuthorityHoliday rows
// themselves.
class AccessHolidayTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'A1', 0), (2, 'A2', 0), (3, 'A3', 0)");
    Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Uses it'), (2, 'Does not')");
    Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
         L"(1, 1, '1', '0'), (2, 1, '1', '0'), (3, 2, '1', '0')");
  }

  // Squared IDs give each combination of marked devices its own sum, as long as Flag is 0 or 1.
  // With plain IDs, device 3 alone and devices 1 and 2 together would both give 3.
  int Flags() { return ScalarInt(L"SELECT sum(Flag * ID * ID) FROM Devices"); }  // 1 + 4 for devices 1 and 2

  CAccessHolidayManager* holidays_ = CAccessHolidayManager::GetInstance();
};

TEST_F(AccessHolidayTest, DaysRoundTripThroughTheStoredRanges) {
  const int id = holidays_->InsertAccessHoliday(
      L"May", true, {Day(2024, 5, 1), Day(2024, 5, 2), Day(2024, 5, 3), Day(2024, 5, 10)});
  ASSERT_GT(id, 0);
  // 1 to 3 May fold into one row and 10 May takes the second.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessHolidayDate"), 2);
  EXPECT_EQ(Flags(), 0) << "a new holiday belongs to no group yet";

  AccessHolidayInfo back;
  ASSERT_TRUE(holidays_->GetAccessHolidayByID(id, &back));
  EXPECT_EQ(back.ID, id);
  EXPECT_EQ(back.Name, L"May");
  EXPECT_TRUE(back.IsRepeatByYear);
  EXPECT_EQ(Texts(back.Days), (std::vector<std::wstring>{L"2024-05-01", L"2024-05-02", L"2024-05-03", L"2024-05-10"}));
  // A null target turns the read into a plain check that the holiday exists.
  EXPECT_TRUE(holidays_->GetAccessHolidayByID(id, nullptr));
  EXPECT_FALSE(holidays_->GetAccessHolidayByID(999, &back));

  // A holiday without days is valid. It has no date rows, so the read must still find it and
  // return an empty list.
  const int empty = holidays_->InsertAccessHoliday(L"None", false, {});
  ASSERT_GT(empty, id);
  AccessHolidayInfo none;
  ASSERT_TRUE(holidays_->GetAccessHolidayByID(empty, &none));
  EXPECT_TRUE(none.Days.empty());
  EXPECT_FALSE(none.IsRepeatByYear);

  EXPECT_TRUE(holidays_->IsAccessHolidayNameUsed(L"May"));
  // The name check compares whole names, unlike the list search below, where the lower-case part
  // "ma" finds "May".
  EXPECT_FALSE(holidays_->IsAccessHolidayNameUsed(L"Ma"));
  const auto all = holidays_->GetAccessHolidayList(L"");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.front().ID, empty) << "newest first";
  const auto found = holidays_->GetAccessHolidayList(L"ma");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().Name, L"May");
}

TEST_F(AccessHolidayTest, UpdateReplacesRangesAndMarksTheDevicesOfItsGroups) {
  const int id = holidays_->InsertAccessHoliday(L"H", false, {Day(2024, 1, 1)});
  Exec(L"INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (1, " + std::to_wstring(id) + L")");
  // 31 December and 1 January join across the year end and 5 January stands alone, so two rows
  // replace the single old one.
  ASSERT_TRUE(holidays_->UpdateAccessHoliday(id, L"H2", true, {Day(2024, 12, 31), Day(2025, 1, 1), Day(2025, 1, 5)}));
  EXPECT_EQ(Flags(), 1 + 4);
  AccessHolidayInfo back;
  holidays_->GetAccessHolidayByID(id, &back);
  EXPECT_EQ(back.Name, L"H2");
  EXPECT_TRUE(back.IsRepeatByYear);
  EXPECT_EQ(Texts(back.Days), (std::vector<std::wstring>{L"2024-12-31", L"2025-01-01", L"2025-01-05"}));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessHolidayDate"), 2);

  // Clears the marks, so that the zero below shows the refused update set none.
  Exec(L"UPDATE Devices SET Flag=0");
  EXPECT_FALSE(holidays_->UpdateAccessHoliday(999, L"X", false, {Day(2024, 1, 1)}));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessHolidayDate"), 2);
  EXPECT_EQ(Flags(), 0);
}

TEST_F(AccessHolidayTest, FailedWritesRollBackEverything) {
  const int id = holidays_->InsertAccessHoliday(L"H", false, {Day(2024, 1, 1)});
  Exec(L"INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (1, " + std::to_wstring(id) + L")");
  // Refuses just one begin date, which lets a write fail after earlier steps have succeeded.
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON AccessHolidayDate WHEN NEW.BeginDate='2024-07-01' BEGIN SELECT "
       L"RAISE(ABORT, 'no'); END");
  // The two days are not consecutive, so they form two ranges and only the July one is refused.
  // The name being free afterwards shows that the holiday row went too.
  EXPECT_EQ(holidays_->InsertAccessHoliday(L"Bad", false, {Day(2024, 6, 1), Day(2024, 7, 1)}), -1);
  EXPECT_FALSE(holidays_->IsAccessHolidayNameUsed(L"Bad"));
  EXPECT_FALSE(holidays_->UpdateAccessHoliday(id, L"Bad", false, {Day(2024, 7, 1)}));
  AccessHolidayInfo back;
  holidays_->GetAccessHolidayByID(id, &back);
  EXPECT_EQ(back.Name, L"H");
  EXPECT_EQ(Texts(back.Days), std::vector<std::wstring>{L"2024-01-01"});
  EXPECT_EQ(Flags(), 0) << "the device marks are rolled back with the change";
}

TEST_F(AccessHolidayTest, DeleteMarksDevicesThenRemovesRangesRowAndLinks) {
  const int id = holidays_->InsertAccessHoliday(L"H", false, {Day(2024, 1, 1), Day(2024, 3, 1)});
  const int other = holidays_->InsertAccessHoliday(L"Other", false, {Day(2024, 2, 1)});
  // Each holiday gets its own group, so the checks can tell the deleted holiday's links and ranges
  // from those that must stay.
  Exec(L"INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (1, " + std::to_wstring(id) + L"), (2, " +
       std::to_wstring(other) + L")");
  EXPECT_TRUE(holidays_->DeleteAccessHoliday(id));
  // The devices are found through the AuthorityHoliday rows, so they have to be marked before
  // those links are removed.
  EXPECT_EQ(Flags(), 1 + 4);
  EXPECT_FALSE(holidays_->GetAccessHolidayByID(id, nullptr));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessHolidayDate WHERE AccessHolidayID=" + std::to_wstring(id)), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AuthorityHoliday"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessHolidayDate"), 1);
  EXPECT_TRUE(holidays_->DeleteAccessHoliday(999)) << "nothing to delete is no failure";
}

}  // namespace
