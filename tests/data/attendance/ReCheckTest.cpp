/*
 * Checks the store of manually added check-in and check-out times. CReCheckManager takes lists and
 * writes them as a whole, while CReCheck handles single rows and finds the first check-in or last
 * check-out in a window. In and Out build entries with just one of the two times set, and the
 * tests count rows to see what was stored.
 */
#include <gtest/gtest.h>

#include "data/attendance/ReCheck.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// CheckOut stays empty, and that is what marks the stored row as a check-in.
ReCheckEntry In(const wchar_t* perId, const wchar_t* time) {
  ReCheckEntry entry;
  entry.PerID = perId;
  entry.CheckIn = time;
  return entry;
}

ReCheckEntry Out(const wchar_t* perId, const wchar_t* time) {
  ReCheckEntry entry;
  entry.PerID = perId;
  entry.CheckOut = time;
  return entry;
}

class ReCheckTest : public AttendanceStoreTest {
 protected:
  CReCheckManager* manager = CReCheckManager::GetInstance();
  CReCheck* store = CReCheck::GetInstance();
};

// A repeated entry is skipped without an error, both within a list and against stored rows. The
// first call stores 08:30 once, the second adds only 08:40, and the check-out at 08:30 is a
// different entry, which makes 3.
TEST_F(ReCheckTest, EqualTimesAreStoredOnce) {
  EXPECT_TRUE(manager->AddReCheckInList({In(L"P'1", L"2024-03-01 08:30"), In(L"P'1", L"2024-03-01 08:30")}));
  EXPECT_TRUE(manager->AddReCheckInList({In(L"P'1", L"2024-03-01 08:30"), In(L"P'1", L"2024-03-01 08:40")}));
  EXPECT_TRUE(manager->AddReCheckOutList({Out(L"P'1", L"2024-03-01 08:30")}));  // an out-entry of the same time
  EXPECT_TRUE(manager->AddReCheckInList({}));
  EXPECT_EQ(Count(L"ReCheck"), 3);
  EXPECT_EQ(Count(L"ReCheck", L"CheckOut = '' AND CheckIn <> ''"), 2);
  EXPECT_EQ(Count(L"ReCheck", L"CreateTime IS NULL"), 0);
}

TEST_F(ReCheckTest, FailedInsertLeavesNoneOfTheList) {
  FailWhen(L"ReCheck", L"INSERT", L"NEW.PerID = 'bad'");
  // The entry for P1 comes before the failing one and would remain if the list were not undone.
  EXPECT_FALSE(manager->AddReCheckInList(
      {In(L"P1", L"2024-03-01 08:30"), In(L"bad", L"2024-03-01 08:30"), In(L"P2", L"2024-03-01 08:30")}));
  EXPECT_EQ(Count(L"ReCheck"), 0);
  EXPECT_EQ(store->InsertReCheck(nullptr), -1);
}

TEST_F(ReCheckTest, FirstCheckInAndLastCheckOutOfAWindow) {
  // The times are added out of order, so the earliest one must be found by value. 21:00 lies
  // outside the window asked for below, and 07:00 belongs to another person.
  ASSERT_TRUE(manager->AddReCheckInList({In(L"P1", L"2024-03-01 08:40"), In(L"P1", L"2024-03-01 08:30"),
                                         In(L"P1", L"2024-03-01 21:00"), In(L"P2", L"2024-03-01 07:00")}));
  ASSERT_TRUE(manager->AddReCheckOutList({Out(L"P1", L"2024-03-01 17:00"), Out(L"P1", L"2024-03-01 18:00")}));
  CString first = L"was";
  store->GetFirstCheckIn(&first, L"P1", L"2024-03-01 07:00", L"2024-03-01 20:00");
  EXPECT_EQ(first, L"2024-03-01 08:30");
  CString last;
  store->GetLastCheckOut(&last, L"P1", L"2024-03-01 07:00", L"2024-03-01 18:00");  // both ends included
  EXPECT_EQ(last, L"2024-03-01 18:00");
  // The string still holds 18:00 from the call before; finding nothing must clear it, or the
  // caller would take the old time for a result.
  store->GetLastCheckOut(&last, L"P2", L"2024-03-01 00:00", L"2024-03-01 23:59");  // only an in-entry
  EXPECT_EQ(last, L"");
  store->GetFirstCheckIn(&first, L"P3", L"2024-03-01 00:00", L"2024-03-01 23:59");
  EXPECT_EQ(first, L"");
}

TEST_F(ReCheckTest, Deletes) {
  ASSERT_TRUE(manager->AddReCheckInList(
      {In(L"P1", L"2024-03-01 08:30"), In(L"P1", L"2024-03-02 08:30"), In(L"P2", L"2024-03-01 08:30")}));
  std::vector<int> ids;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT ID FROM ReCheck ORDER BY ID");
  for (; !q.IsEof(); q.NextRow()) ids.push_back(RowInt(q, 0));
  // Ends the read before the deletes on the same table start.
  q.Finalize();
  EXPECT_TRUE(store->DeleteReCheckByID(ids[0]));
  EXPECT_FALSE(store->DeleteReCheckByID(ids[0]));
  EXPECT_TRUE(manager->DeleteReCheckByVector({ids[0], ids[1]}));  // the gone one is passed over
  EXPECT_EQ(Count(L"ReCheck"), 1);

  FailWhen(L"ReCheck", L"DELETE", L"1");
  // A row that is already gone is passed over, but a delete that fails makes the batch fail.
  EXPECT_FALSE(manager->DeleteReCheckByVector({ids[2]}));
  EXPECT_EQ(manager->DeleteReCheckByPerID(L"P2"), -1);
  // The trigger set up by FailWhen is named after table and operation; without it the same delete
  // goes through.
  Exec(L"DROP TRIGGER fail_ReCheck_DELETE");
  EXPECT_EQ(manager->DeleteReCheckByPerID(L"P2"), 0);
  EXPECT_EQ(manager->DeleteReCheckByPerID(L"P2"), -1);  // none left
}

}  // namespace
