/*
 * Tests devices that double as attendance points, which the store keeps as a flag and a name in
 * the Devices row itself. Three devices are added first, SetPoint turns some into points by MAC,
 * and lists, counts and clears are then checked. Clearing several points works device by device
 * without a common transaction, so a failure part way leaves the earlier ones cleared.
 */
#include "tests/data/device/DeviceFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class AttendancePointTest : public orvo::testing::DeviceStoreTest {
 protected:
  void SetUp() override {
    a_ = AddDevice({1, L"10.0.0.1", L"AABBCCDDEE01", L"Front", L"", L"M", 0});
    b_ = AddDevice({1, L"10.0.0.2", L"AABBCCDDEE02", L"Back", L"", L"M", 0});
    c_ = AddDevice({1, L"10.0.0.3", L"AABBCCDDEE03", L"Gate", L"", L"M", 0});
  }
  // The device is found by its MAC, not by ID. The struct starts zeroed, so just these three
  // fields carry data, and both texts must fit their arrays because wcscpy does not check the
  // length.
  int SetPoint(const wchar_t* mac, const wchar_t* name, bool update = false) {
    DeviceInfo info{};
    wcscpy(info.Mac, mac);
    wcscpy(info.AttendanceLocation, name);
    info.AttendanceFlag = 1;
    return update ? Devices()->UpdateAttendancePoint(&info) : Devices()->SetAttendancePoint(&info);
  }
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(AttendancePointTest, ListCountAndNames) {
  ASSERT_EQ(0, SetPoint(L"AABBCCDDEE01", L"Clock A"));
  ASSERT_EQ(0, SetPoint(L"AABBCCDDEE03", L"Clock C"));

  const auto points = Devices()->GetAttendancePointList(1, 0, 0, L"");
  // Newest device first, so c_ comes before a_; offset 1 with count 1 then leaves a_.
  EXPECT_EQ((std::vector<int>{c_, a_}), Ids(points));
  EXPECT_STREQ(L"Clock C", points[0].AttendanceLocation);
  EXPECT_STREQ(L"Gate", points[0].LocationName);
  EXPECT_STREQ(L"AABBCCDDEE03", points[0].Mac);
  EXPECT_EQ(0, points[0].AttendanceFlag);  // not read by this list
  EXPECT_EQ((std::vector<int>{a_}), Ids(Devices()->GetAttendancePointList(1, 1, 1, L"")));

  EXPECT_EQ(2, Devices()->GetAttendancePointCount(1, L""));
  // The search covers the point's own name and also the device's location name, as the "Front"
  // case shows.
  EXPECT_EQ(1, Devices()->GetAttendancePointCount(1, L"Clock A"));
  EXPECT_EQ(1, Devices()->GetAttendancePointCount(1, L"Front"));
  EXPECT_EQ(0, Devices()->GetAttendancePointCount(1, L"EE01"));  // the MAC is not searched

  EXPECT_EQ(1, Devices()->GetAttendanceLocationCount(L"Clock A"));
  // The store lets two devices share one point name.
  ASSERT_EQ(0, SetPoint(L"AABBCCDDEE02", L"Clock A"));
  EXPECT_EQ(1, Devices()->GetAttendanceLocationCount(L"Clock A"));  // used twice: still 1
  EXPECT_EQ(0, Devices()->GetAttendanceLocationCount(L"Clock Z"));
}

TEST_F(AttendancePointTest, SelectionsOfDevices) {
  SetPoint(L"AABBCCDDEE02", L"Clock B");
  // Selector 2 returns every device and 0 those that are not points. For 1 the answer is empty,
  // even though b_ is a point at that moment. The order is by rising ID, the reverse of the point
  // list.
  const auto all = Devices()->GetAttendanceDevices(2);
  EXPECT_EQ((std::vector<int>{a_, b_, c_}), Ids(all));
  EXPECT_EQ(1, all[1].AttendanceFlag);
  EXPECT_STREQ(L"Clock B", all[1].AttendanceLocation);
  EXPECT_EQ((std::vector<int>{a_, c_}), Ids(Devices()->GetAttendanceDevices(0)));
  EXPECT_TRUE(Devices()->GetAttendanceDevices(1).empty());
}

TEST_F(AttendancePointTest, WritesAndTheirFailureValues) {
  // The two calls treat null differently: setting answers 0, updating answers -1. An unknown MAC
  // is -1 for both.
  EXPECT_EQ(0, Devices()->SetAttendancePoint(nullptr));
  EXPECT_EQ(-1, Devices()->UpdateAttendancePoint(nullptr));
  EXPECT_EQ(-1, SetPoint(L"000000000000", L"X"));
  EXPECT_EQ(-1, SetPoint(L"000000000000", L"X", /*update=*/true));
  EXPECT_EQ(0, SetPoint(L"AABBCCDDEE01", L"Renamed", /*update=*/true));

  // An empty MAC counts as nothing to do and gives 0, while a MAC that no device has gives -1.
  EXPECT_EQ(0, Devices()->SetAttendanceFlagByMac(L"", 1));
  EXPECT_EQ(-1, Devices()->SetAttendanceFlagByMac(L"000000000000", 1));
  EXPECT_EQ(0, Devices()->SetAttendanceFlagByMac(L"AABBCCDDEE02", 1));

  EXPECT_EQ(0, Devices()->ClearAttendancePoint(999));
  // a_ has a flag and a name, b_ only the flag; the count below shows that clearing resets both
  // fields.
  EXPECT_EQ(0, Devices()->ClearAttendancePointByVector({a_, b_}));
  EXPECT_EQ(0, Count(L"SELECT count(*) FROM Devices WHERE AttendanceFlag <> 0 OR AttendanceLocation <> ''"));
}

TEST_F(AttendancePointTest, AClearTheDatabaseRefusesAnswersMinusOneAndIsLogged) {
  // The MAC doubles as the point's name, so the three names differ.
  for (const wchar_t* mac : {L"AABBCCDDEE01", L"AABBCCDDEE02", L"AABBCCDDEE03"}) ASSERT_EQ(0, SetPoint(mac, mac));
  Exec(CString(L"CREATE TRIGGER refuse BEFORE UPDATE ON Devices WHEN OLD.ID = ") + std::to_wstring(b_).c_str() +
       L" BEGIN SELECT RAISE(ABORT, 'refused'); END");
  LogCapture log;
  EXPECT_EQ(-1, Devices()->ClearAttendancePoint(b_));
  ASSERT_FALSE(log.Lines().empty());
  // rfind with start 0 can match only at the beginning of the line, so 0 means the last line
  // starts with this method's name.
  EXPECT_EQ(0u, log.Lines().back().rfind(L"CDevice::ClearAttendancePoint:", 0)) << CString(log.Lines().back()).ToUtf8();

  // The list stops at the failing device: the one before it is cleared, the
  // one after it is not.
  EXPECT_EQ(-1, Devices()->ClearAttendancePointByVector({a_, b_, c_}));
  EXPECT_EQ(1, Count(L"SELECT count(*) FROM Devices WHERE AttendanceFlag = 0"));
  EXPECT_EQ(0, Count(CString(L"SELECT AttendanceFlag FROM Devices WHERE ID = ") + std::to_wstring(a_).c_str()));
}

}  // namespace
