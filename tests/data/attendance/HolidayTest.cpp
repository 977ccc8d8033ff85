/*
 * Checks the rule that decides whether a date lies in a holiday period, and the holiday store
 * beneath it. A table of cases tries the rule on strings alone. The fixture tests then write
 * records built by MakeHoliday through CHolidayManager and look at the result through CHoliday,
 * the manager's own reads or a plain row count. SQL run directly on the table sets up states such
 * as an overlong name, and FailWhen makes a chosen delete fail so that the rollback shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/util/StringUtil.h"
#include "data/attendance/Holiday.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// The sizes passed to SafeWcscpy are the capacities of the fields and include the terminator, so a
// name may have at most 63 characters. A longer one leaves the field empty instead of cut off,
// which TextsThatDoNotFitAreNeitherStoredNorRead relies on.
HolidayInfo MakeHoliday(const wchar_t* name, const wchar_t* begin, const wchar_t* end, int repeat = 0) {
  HolidayInfo info;
  SafeWcscpy(info.Name, 64, name);
  SafeWcscpy(info.PeriodBegin, 24, begin);
  SafeWcscpy(info.PeriodEnd, 24, end);
  info.Repeatability = repeat;
  return info;
}

// Both ends of a period belong to it. A recurring period is compared without its stored year:
// 2023-12-30..2024-01-02 covers 2025-12-31 as well as 2026-01-01, so the comparison must also work
// where the end's month and day come before the begin's. Dates not written as a full yyyy-mm-dd,
// and days missing from the calendar, match nothing.
TEST(HolidayPeriod, DatesInPeriods) {
  const struct {
    const wchar_t* date;
    const wchar_t* begin;
    const wchar_t* end;
    bool recurring;
    bool in;
  } cases[] = {
      {L"2023-12-24", L"2023-12-24", L"2023-12-26", false, true},   // first day
      {L"2023-12-26", L"2023-12-24", L"2023-12-26", false, true},   // last day
      {L"2023-12-23", L"2023-12-24", L"2023-12-26", false, false},  // day before
      {L"2023-12-27", L"2023-12-24", L"2023-12-26", false, false},  // day after
      {L"2025-12-25", L"2023-12-24", L"2023-12-26", false, false},  // another year
      {L"2025-12-25", L"2023-12-24", L"2023-12-26", true, true},
      {L"2025-12-27", L"2023-12-24", L"2023-12-26", true, false},
      {L"2019-12-24", L"2023-12-24", L"2023-12-26", true, true},  // a year before the stored one
      {L"2023-12-31", L"2023-12-30", L"2024-01-02", false, true},
      {L"2024-01-02", L"2023-12-30", L"2024-01-02", false, true},
      {L"2025-12-31", L"2023-12-30", L"2024-01-02", true, true},  // recurring over New Year
      {L"2026-01-01", L"2023-12-30", L"2024-01-02", true, true},
      {L"2026-01-03", L"2023-12-30", L"2024-01-02", true, false},
      {L"2025-12-29", L"2023-12-30", L"2024-01-02", true, false},
      {L"2028-02-29", L"2024-02-29", L"2024-02-29", true, true},   // 29 February recurs in leap years
      {L"2025-03-01", L"2024-02-29", L"2024-02-29", true, false},  // and never on 1 March
      {L"2025-02-28", L"2024-02-29", L"2024-02-29", true, false},
      {L"2025-02-28", L"2024-02-28", L"2024-03-01", true, true},
      {L"2025-03-01", L"2024-02-28", L"2024-03-01", true, true},
      {L"2025-02-29", L"2024-02-28", L"2024-03-01", true, false},  // no such date
      {L"2024-03-01", L"", L"2024-03-05", false, false},
      {L"2024-3-1", L"2024-03-01", L"2024-03-05", false, false},
  };
  for (const auto& c : cases) {
    // All cases share this one expectation, so the message has to carry the date and period to
    // tell which row failed.
    EXPECT_EQ(IsDateInHolidayPeriod(c.date, c.begin, c.end, c.recurring), c.in)
        << CString(c.date).ToUtf8() << " in " << CString(c.begin).ToUtf8() << ".." << CString(c.end).ToUtf8()
        << (c.recurring ? " yearly" : "");
  }
}

class HolidayTest : public AttendanceStoreTest {
 protected:
  CHolidayManager* store = CHolidayManager::GetInstance();
};

// Christmas repeats yearly and the fair does not, so 2030-12-26 is a holiday while 2025-05-02, one
// year after the fair, is none.
TEST_F(HolidayTest, StoredHolidaysAnswerTheDateTest) {
  HolidayInfo christmas = MakeHoliday(L"Christmas", L"2023-12-24", L"2023-12-26", 1);
  HolidayInfo fair = MakeHoliday(L"Fair", L"2024-05-02", L"2024-05-03");
  ASSERT_EQ(store->InsertHoliday(&christmas), 0);
  ASSERT_EQ(store->InsertHoliday(&fair), 0);
  CHoliday* holidays = CHoliday::GetInstance();
  EXPECT_TRUE(holidays->IsHoliday(L"2030-12-26"));
  EXPECT_TRUE(holidays->IsHoliday(L"2024-05-02"));
  EXPECT_FALSE(holidays->IsHoliday(L"2025-05-02"));
  EXPECT_FALSE(holidays->IsHoliday(L"2024-05-04"));
  // Repeatability other than 1 is no recurrence.
  Exec(L"UPDATE Holiday SET Repeatability = 2 WHERE Name = 'Christmas'");
  // The same date was a holiday a few lines above. The changed answer shows that IsHoliday follows
  // the table's present content and does not hold on to an earlier result.
  EXPECT_FALSE(holidays->IsHoliday(L"2030-12-26"));
}

TEST_F(HolidayTest, ListCountAndNameTest) {
  // The periods are all equal, so the order of the list can come only from the order of insertion.
  for (const wchar_t* name : {L"New Year", L"Spring_Fest", L"Labour Day", L"Mid 50%"}) {
    HolidayInfo info = MakeHoliday(name, L"2024-01-01", L"2024-01-01");
    ASSERT_EQ(store->InsertHoliday(&info), 0);
  }
  // The arguments are offset, row limit and search text; a limit of 0 returns all rows. The newest
  // row comes first, so offset 1 with limit 2 skips "Mid 50%" and gives "Labour Day" and
  // "Spring_Fest".
  const auto all = store->GetHolidayList(0, 0, L"");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_STREQ(all.front().Name, L"Mid 50%");
  EXPECT_EQ(store->GetHolidayList(1, 2, L"").size(), 2u);
  EXPECT_STREQ(store->GetHolidayList(1, 2, L"")[0].Name, L"Labour Day");
  EXPECT_EQ(store->GetHolidayCount(L"y"), 2);  // New Year, Labour Day: anywhere in the name
  // Underscore and percent sign are wildcards in SQL LIKE. Unescaped, either search would count
  // all four names instead of the one that holds the character.
  EXPECT_EQ(store->GetHolidayCount(L"_"), 1);
  EXPECT_EQ(store->GetHolidayCount(L"%"), 1);
  EXPECT_TRUE(store->GetHolidayCountByName(L"New Year"));
  // Unlike the search, the name test wants the whole name; it guards against duplicates of a name,
  // not of a part of it.
  EXPECT_FALSE(store->GetHolidayCountByName(L"New"));
}

TEST_F(HolidayTest, ReadUpdateAndDelete) {
  HolidayInfo info = MakeHoliday(L"O'Day", L"2024-06-01", L"2024-06-02");
  ASSERT_EQ(store->InsertHoliday(&info), 0);
  // InsertHoliday returns a status and no ID, so the ID is taken from the newest row of the list.
  const int id = store->GetHolidayList(0, 1, L"").front().ID;
  auto read = store->GetHolidayByID(id);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->Name, L"O'Day");
  EXPECT_STREQ(read->PeriodEnd, L"2024-06-02");
  SafeWcscpy(read->PeriodEnd, 24, L"2024-06-05");
  read->Repeatability = 1;
  EXPECT_EQ(store->UpdateHoliday(read.get()), 0);
  EXPECT_STREQ(store->GetHolidayByID(id)->PeriodEnd, L"2024-06-05");
  EXPECT_EQ(store->GetHolidayByID(id)->Repeatability, 1);

  EXPECT_EQ(store->DeleteHoliday(id), 0);
  EXPECT_EQ(store->GetHolidayByID(id), nullptr);
  // Updating a row that is gone is a failure, whereas deleting it again counts as success.
  EXPECT_EQ(store->UpdateHoliday(read.get()), -1);
  EXPECT_EQ(store->DeleteHoliday(id), 0);
}

TEST_F(HolidayTest, TextsThatDoNotFitAreNeitherStoredNorRead) {
  // A stored name of 64 characters does not fit the record: it reads empty.
  Exec(L"INSERT INTO Holiday (ID, Name, PeriodBegin, PeriodEnd) VALUES (5, '" + std::wstring(64, L'n') +
       L"', '2024-01-01', '2024-01-01')");
  EXPECT_STREQ(store->GetHolidayByID(5)->Name, L"");

  // A record whose name did not fit (left empty) or holds no terminated
  // text is refused.
  HolidayInfo info = MakeHoliday(std::wstring(64, L'x').c_str(), L"2024-01-01", L"2024-01-02");
  EXPECT_STREQ(info.Name, L"");
  EXPECT_EQ(store->InsertHoliday(&info), -1);
  // Overwrites the whole array including its terminator, so the store must look for the end within
  // the field's 64 characters and not run past it.
  std::fill(std::begin(info.Name), std::end(info.Name), L'x');
  EXPECT_EQ(store->InsertHoliday(&info), -1);
  // Row 5 exists, so the update can be refused only for the name and not for a missing row.
  info.ID = 5;
  EXPECT_EQ(store->UpdateHoliday(&info), -1);
  EXPECT_EQ(store->InsertHoliday(nullptr), -1);
  EXPECT_EQ(Count(L"Holiday"), 1);
}

TEST_F(HolidayTest, BatchDeleteIsAllOrNone) {
  for (const wchar_t* name : {L"A", L"B", L"C"}) {
    HolidayInfo info = MakeHoliday(name, L"2024-01-01", L"2024-01-01");
    ASSERT_EQ(store->InsertHoliday(&info), 0);
  }
  FailWhen(L"Holiday", L"DELETE", L"OLD.Name = 'B'");
  // The list is newest first, so the IDs stand for C, B, A. C precedes the failing B, and the
  // count of 3 shows that no delete before the failure survives.
  const auto ids = Ids(store->GetHolidayList(0, 0, L""));
  EXPECT_EQ(store->DeleteHolidayByVector(ids), -1);
  EXPECT_EQ(Count(L"Holiday"), 3);
  EXPECT_EQ(store->DeleteHolidayByVector({ids[0]}), 0);
  EXPECT_EQ(Count(L"Holiday"), 2);
}

}  // namespace
