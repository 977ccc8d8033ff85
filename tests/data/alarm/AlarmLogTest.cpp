/*
 * Checks how alarm log entries are named, filtered, paged and deleted, using a fixture with three
 * controllers and six alarms. The list, the count and the lookup by ID show only alarms whose
 * controller is registered, so one planted alarm stays out of sight until the whole log is
 * cleared. The last tests cover rollback of a partly refused delete and a stable order among
 * alarms of the same second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "data/alarm/AlarmLog.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class AlarmLogTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    // The last two names differ only after "Gate 50", so a percent sign in a search has to be
    // taken literally; as a wildcard it would match both.
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Main Door'), "
         L"(2, 'AA0000000002', 'Gate 50%'), (3, 'AA0000000003', 'Gate 500')");
    // ID, code, device, time; the alarm 6 belongs to a controller that is
    // no longer registered.
    Exec(L"INSERT INTO AlarmLog (ID, Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES "
         L"(1, 'Alarm', 101, 'AA0000000001', '2024-03-01 08:00:00', 8),"
         L"(2, 'Alarm', 102, 'AA0000000002', '2024-03-02 08:00:00', 9),"
         L"(3, 'Alarm', 103, 'AA0000000003', '2024-03-03 08:00:00', 10),"
         L"(4, 'Alarm', 104, 'AA0000000001', '2024-03-04 08:00:00', 11),"
         L"(5, 'Alarm', 105, 'AA0000000002', '2024-03-05 08:00:00', 8),"
         L"(6, 'Alarm', 106, 'FF00000000FF', '2024-03-06 08:00:00', 8)");
  }

  CAlarmLogManager* alarms_ = CAlarmLogManager::GetInstance();
};

TEST_F(AlarmLogTest, NamesExistForCodesEightToEleven) {
  const std::pair<int, const wchar_t*> cases[] = {
      {0, L""}, {7, L""}, {8, L"Tamper Alarm"}, {9, L"Emergency Alarm"}, {10, L"Alarm Door Opened"},
      {11, L"Break-in Intrusion"}, {12, L""}, {-1, L""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(alarms_->GetAlarmName(code), name) << code;
}

TEST_F(AlarmLogTest, FiltersSelectTheSameRowsForListAndCount) {
  struct Case {
    const wchar_t* start;
    const wchar_t* end;
    int code;
    const wchar_t* location;
    std::vector<int> ids;  // newest first
  };
  // An empty text or a code of 0 switches that filter off. Both time limits are inclusive, and a
  // location matches on any part of the name regardless of case.
  const Case cases[] = {
      {L"", L"", 0, L"", {5, 4, 3, 2, 1}},
      {L"2024-03-02 08:00:00", L"", 0, L"", {5, 4, 3, 2}},
      {L"", L"2024-03-02 08:00:00", 0, L"", {2, 1}},
      {L"2024-03-02 00:00:00", L"2024-03-04 08:00:00", 0, L"", {4, 3, 2}},
      {L"", L"", 8, L"", {5, 1}},
      {L"", L"", 0, L"gate", {5, 3, 2}},
      {L"", L"", 0, L"50%", {5, 2}},
      {L"", L"", 8, L"Main", {1}},
      {L"2024-03-03 00:00:00", L"", 9, L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.location).ToUtf8() + " code " + std::to_string(c.code));
    // Offset 0 with size 0 asks for all matching rows, which makes the list comparable with the
    // count.
    EXPECT_EQ(Ids(alarms_->GetAlarmLogList(0, 0, c.start, c.end, c.code, c.location)), c.ids);
    EXPECT_EQ(alarms_->GetAlarmLogCount(c.start, c.end, c.code, c.location), static_cast<int>(c.ids.size()));
  }
}

TEST_F(AlarmLogTest, ListReadsTheJoinedRowAndPages) {
  // Skips one row and takes two: from 5, 4, 3, 2, 1 that leaves 4 and 3.
  const std::list<AlarmLogInfo> page = alarms_->GetAlarmLogList(1, 2, L"", L"", 0, L"");
  ASSERT_EQ(Ids(page), (std::vector<int>{4, 3}));
  const AlarmLogInfo& a = page.front();
  EXPECT_EQ(a.AlarmID, 104);
  EXPECT_EQ(a.LocationName, L"Main Door");
  EXPECT_EQ(a.AlarmCode, 11);
  EXPECT_EQ(a.DeviceMAC, L"AA0000000001");
  EXPECT_EQ(a.AlarmTime, L"2024-03-04 08:00:00");
  EXPECT_EQ(a.Type, L"Alarm");
}

TEST_F(AlarmLogTest, AlarmOfARemovedControllerIsHiddenAndOnlyClearedByDeleteAll) {
  AlarmLogInfo info;
  EXPECT_FALSE(CAlarmLog::GetInstance()->GetAlarmLogByID(6, &info));
  EXPECT_TRUE(CAlarmLog::GetInstance()->GetAlarmLogByID(5, &info));

  // The hidden alarm 6 and the unknown ID 42 do not make the call fail; only 5 is removed.
  EXPECT_TRUE(alarms_->DeleteAlarmLogs({6, 5, 42}));
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AlarmLog WHERE ID IN (5, 6)"), 1);
  EXPECT_EQ(Scalar(L"SELECT ID FROM AlarmLog WHERE ID IN (5, 6)"), L"6");

  EXPECT_TRUE(alarms_->DeleteAlarmLogs({}));
  EXPECT_TRUE(alarms_->DeleteAllAlarmLogs());
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AlarmLog"), 0);
}

TEST_F(AlarmLogTest, DeleteOfChosenAlarmsRollsBackAsOne) {
  // Refuses alarm 3 alone, so the other chosen alarms must survive too for the count to stay at 6.
  Exec(L"CREATE TRIGGER keep_three BEFORE DELETE ON AlarmLog WHEN OLD.ID = 3 BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_FALSE(alarms_->DeleteAlarmLogs({1, 2, 3, 4}));
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AlarmLog"), 6);
  // SQLite refuses a BEGIN inside an open transaction, so this would throw if the failed delete
  // had left one behind.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"ROLLBACK");
}

TEST_F(AlarmLogTest, EqualTimesPageWithoutRepeatsOrGaps) {
  // 25 alarms of one second, inserted in another order than their IDs.
  // Without the time index the rows are sorted, and a sort keeps rows of
  // equal times in whatever order it met them.
  Exec(L"DROP INDEX IDX_AlarmLog_AlarmTime");
  // Since 3 and 26 share no factor, i * 3 % 26 takes each value from 1 to 25 once: i = 1 gives ID
  // 103 and i = 9 gives 101.
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
       L"INSERT INTO AlarmLog (ID, DeviceMAC, AlarmTime, AlarmCode) SELECT 100 + i * 3 % 26, 'AA0000000001', "
       L"'2024-04-01 09:00:00', 8 FROM n");
  std::vector<int> expected;
  for (int id = 125; id >= 101; --id) expected.push_back(id);
  // Equal times must be ordered by descending ID, or rows could repeat or go missing between pages
  // of 10.
  const auto pages = PagedIds(10, [&](int offset, int size) {
    return alarms_->GetAlarmLogList(offset, size, L"2024-04-01 09:00:00", L"2024-04-01 09:00:00", 0, L"");
  });
  EXPECT_EQ(pages, expected);
}

}  // namespace
