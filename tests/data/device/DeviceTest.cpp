/*
 * Covers the device store's lists, counts, synchronisation marks, inserts, updates and deletes
 * over three seeded devices. These differ in state, data type and model, one having no model at
 * all, so that each filter picks a different subset. Some readers return a linked list that must
 * be freed, either with FreeDeviceList or by passing it to Ids, and others return a vector.
 * Several tests record how a missing row or a database error is answered, which varies from method
 * to method.
 */
#include "tests/data/device/DeviceFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using orvo::testing::DeviceRow;

class DeviceTest : public orvo::testing::DeviceStoreTest {
 protected:
  void SetUp() override {
    a_ = AddDevice({1, L"10.0.0.5", L"AABBCCDDEE01", L"Front", L"1.0", L"M1", 1});
    b_ = AddDevice({0, L"10.0.0.6", L"AABBCCDDEE02", L"Back", L"1.0", L"M2", 0});
    c_ = AddDevice({1, L"192.168.1.9", L"AABBCCDDEE03", L"Gate", L"2.10.0", nullptr, 3});
  }
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(DeviceTest, ExistDevicesPageQueryForms) {
  struct Case {
    const wchar_t* search;
    int state;
    const wchar_t* order;
    bool ascending;
    int offset, count;
    std::vector<int> expected;
  };
  // State 2 means any state, while 0 and 1 select that state. An empty order column sorts by ID
  // and a count of 0 means no limit. Sorted by LocationName the devices are Back, Front, Gate,
  // hence b_, a_, c_.
  const Case cases[] = {
      {L"", 2, L"", false, 0, 0, {c_, b_, a_}},
      {L"", 2, L"", true, 0, 0, {a_, b_, c_}},
      {L"", 1, L"", true, 0, 0, {a_, c_}},
      {L"", 0, L"", true, 0, 0, {b_}},
      {L"10.0", 1, L"", false, 0, 0, {c_, a_}},  // IP of a, firmware of c
      {L"10.0", 2, L"", true, 0, 0, {a_, b_, c_}},
      {L"Gate", 2, L"", true, 0, 0, {c_}},
      {L"", 2, L"LocationName", true, 0, 0, {b_, a_, c_}},
      {L"", 2, L"", true, 1, 1, {b_}},
      // A sort column that is not a column of Devices never reaches the SQL.
      {L"", 2, L"ID; DROP TABLE Devices", true, 0, 0, {a_, b_, c_}},
      // Search text is bound, never part of the SQL.
      {L"') OR 1=1 --", 2, L"", true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Ids(Devices()->GetExistDevices(c.offset, c.count, c.search, c.state, c.order, c.ascending)))
        << CString(c.search).ToUtf8() << " state " << c.state << " order " << CString(c.order).ToUtf8();
  }
  // The table still has its three rows, so the DROP TABLE text passed as a sort column was not
  // run.
  EXPECT_EQ(3, Count(L"SELECT count(*) FROM Devices"));
}

TEST_F(DeviceTest, ExistDevicesReadsSetAAndKeepsRowsWithoutModel) {
  // AttendanceLocation gets a real text so that the empty value read below can only mean that this
  // reader leaves the column out.
  Exec(L"UPDATE Devices SET NodeappVersion=7, LastConnection='2024-01-02 03:04:05', ACMetaMD5='m', "
       L"ACInfoMD5='i', AttendanceLocation='Hall' WHERE ID=" + CString(std::to_wstring(c_)));
  DeviceInfo* head = Devices()->GetExistDevices(0, 0, L"Gate", 2, L"", false);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(nullptr, head->Next);
  EXPECT_EQ(c_, head->ID);
  EXPECT_EQ(1, head->State);
  EXPECT_EQ(7, head->NodeappVersion);
  EXPECT_EQ(3, head->DataType);
  EXPECT_STREQ(L"192.168.1.9", head->IP);
  EXPECT_STREQ(L"2024-01-02 03:04:05", head->LastConnection);
  EXPECT_STREQ(L"i", head->ACInfoMD5);
  EXPECT_STREQ(L"", head->Model);
  EXPECT_STREQ(L"", head->AttendanceLocation);  // not in set A
  Devices()->FreeDeviceList(head);
}

// The pages read their rows every few seconds: a device without a model is
// logged once when it is first met so, and once more each time its state
// changes, by each reader.
TEST_F(DeviceTest, ADeviceWithoutAModelIsLoggedOnceEachTimeItsStateChanges) {
  // Row IDs of their own: what the readers met is remembered for the run.
  Exec(L"INSERT INTO Devices (ID, State, Mac, LocationName) VALUES (70001, 0, 'AABBCCDDEE71', 'By hand')");
  // Counts lines, not occurrences: each line adds 1 if it contains the text and 0 otherwise.
  const auto countLines = [](LogCapture& log, const wchar_t* part) {
    int n = 0;
    for (const std::wstring& line : log.Lines()) n += line.find(part) != std::wstring::npos;
    return n;
  };
  // Each reader runs three times, so a message written on every read would count 3 instead of 1.
  // The search text limits both to the one device added here.
  const auto readBoth = [&] {
    for (int i = 0; i < 3; ++i) {
      Devices()->FreeDeviceList(Devices()->GetExistDevices(0, 0, L"By hand", 2, L"", false));
      Devices()->GetDeviceList(0, 0, L"By hand", L"");
    }
  };
  const struct {
    const char* what;
    const wchar_t* model;  // null: none
    int missingLines;      // per reader
    int modelLines;        // per reader
  } steps[] = {
      {"first met without a model", nullptr, 1, 0},
      {"still without", nullptr, 0, 0},
      {"the model arrives", L"M7", 0, 1},
      {"still with it", L"M7", 0, 0},
      {"the model is gone again", L"", 1, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A null model leaves the row as it is; the first two steps differ only in that the readers
    // have already met the device.
    if (step.model) {
      Exec(CString(L"UPDATE Devices SET Model='") + step.model + L"' WHERE ID=70001");
    }
    // A new capture per step, started after the update, keeps lines of earlier steps out of the
    // counts.
    LogCapture log;
    readBoth();
    EXPECT_EQ(step.missingLines, countLines(log, L"CDevice::GetExistDevices: Invailed device.")) << CString(log.Text()).ToUtf8();
    EXPECT_EQ(step.missingLines, countLines(log, L"CDevice::GetDeviceList: Invailed device AABBCCDDEE71."));
    // Both readers write the same line when a model appears, so one line per reader makes two. The
    // two lines above differ by method name and are counted separately.
    EXPECT_EQ(2 * step.modelLines, countLines(log, L"device AABBCCDDEE71 has the model M7."));
  }
}

TEST_F(DeviceTest, DeviceListExcludesAModelButKeepsDevicesWithoutOne) {
  EXPECT_EQ((std::vector<int>{a_, b_, c_}), Ids(Devices()->GetDeviceList(0, 0, L"", L"")));
  // In SQL a comparison with NULL is not true, so a bare Model <> 'M1' would also drop c_, which
  // has no model. The list has to keep it.
  EXPECT_EQ((std::vector<int>{b_, c_}), Ids(Devices()->GetDeviceList(0, 0, L"", L"M1")));
  // The search covers the model too, and the exclusion applies on top of it.
  EXPECT_EQ((std::vector<int>{b_}), Ids(Devices()->GetDeviceList(0, 0, L"M2", L"M1")));
  EXPECT_EQ((std::vector<int>{b_}), Ids(Devices()->GetDeviceList(1, 1, L"", L"")));
  // The list's own count counts the same devices.
  EXPECT_EQ(3, Devices()->GetDeviceListCount(L"", L""));
  EXPECT_EQ(2, Devices()->GetDeviceListCount(L"", L"M1"));
  EXPECT_EQ(1, Devices()->GetDeviceListCount(L"M2", L"M1"));
}

TEST_F(DeviceTest, DataTypeQueryMatchesTheTypeOrZeroAndLeavesStateUnread) {
  // Type 3 takes c_ and also b_, whose type is 0; a_ has type 1 and is left out.
  const auto rows = Devices()->GetDevInfoByDataType(3, L"", 2, L"", true);
  EXPECT_EQ((std::vector<int>{b_, c_}), Ids(rows));
  // c_ is stored with state 1 yet reads 0 here, so callers cannot take the state from this result.
  // It still works as a filter: asking for state 1 below drops b_.
  for (const DeviceInfo& d : rows) EXPECT_EQ(0, d.State);
  EXPECT_EQ((std::vector<int>{c_}), Ids(Devices()->GetDevInfoByDataType(3, L"", 1, L"", true)));
  EXPECT_EQ((std::vector<int>{a_}), Ids(Devices()->GetDevInfoByDataType(1, L"Front", 1, L"", true)));
  EXPECT_EQ((std::vector<int>{b_}), Ids(Devices()->GetDevInfoByDataType(3, L"Back", 2, L"", true)));
}

TEST_F(DeviceTest, CountsAndIdLists) {
  struct Case {
    const wchar_t* search;
    int state;
    int expected;
  };
  // "10.0" finds three devices because c_ has it inside its firmware 2.10.0; with state 0 only b_
  // remains.
  for (const Case& c : {Case{L"", 2, 3}, Case{L"", 0, 1}, Case{L"10.0", 2, 3}, Case{L"10.0", 0, 1},
                        Case{L"192.168", 1, 1}, Case{L"nothing", 2, 0}}) {
    EXPECT_EQ(c.expected, Devices()->GetDeviceCount(c.search, c.state)) << CString(c.search).ToUtf8() << c.state;
  }
  EXPECT_EQ(3u, Devices()->GetDeviceIDList(2).size());
  const std::vector<CString> online = Devices()->GetDeviceIDList(1);
  // The IDs come back as text, not as numbers.
  EXPECT_EQ((std::vector<CString>{CString(std::to_wstring(a_)), CString(std::to_wstring(c_))}), online);
}

TEST_F(DeviceTest, SynchronisationMarks) {
  EXPECT_EQ(0, Devices()->SetDeviceFlag(a_, 1));
  EXPECT_EQ(0, Devices()->SetDeviceFlag(999, 1));  // no such device: not a failure
  EXPECT_EQ(0, Devices()->SetDeviceFlagByMac(L"AABBCCDDEE02", 1));
  // By MAC a missing device is a failure, although the same case by ID gives 0.
  EXPECT_EQ(-1, Devices()->SetDeviceFlagByMac(L"000000000000", 1));
  EXPECT_EQ(2, Devices()->GetDeviceCountByFlag(1));
  const auto flagged = Devices()->GetDevicesByFlag(1);
  EXPECT_EQ((std::vector<int>{a_, b_}), Ids(flagged));
  EXPECT_STREQ(L"M1", flagged[0].Model);

  Exec(L"UPDATE Devices SET Flag=0");
  // The chain runs from schedule 9 to authority 4 to device c_. Marking by schedule has to follow
  // both links, while marking by authority needs only the second. Schedule 8 is linked to nothing,
  // so it marks no device and still answers 0.
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID) VALUES (" + CString(std::to_wstring(c_)) + L", 4)");
  Exec(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (9, 4)");
  EXPECT_EQ(0, Devices()->SetDeviceFlagBySchedule(8));
  EXPECT_EQ(0, Devices()->GetDeviceCountByFlag(1));
  EXPECT_EQ(0, Devices()->SetDeviceFlagBySchedule(9));
  EXPECT_EQ((std::vector<int>{c_}), Ids(Devices()->GetDevicesByFlag(1)));
  // The marks are cleared so that the next result can come only from the call by authority.
  Exec(L"UPDATE Devices SET Flag=0");
  EXPECT_EQ(0, Devices()->SetDeviceFlagByAuthority(4));
  EXPECT_EQ((std::vector<int>{c_}), Ids(Devices()->GetDevicesByFlag(1)));
}

TEST_F(DeviceTest, InsertsReturnTheNewIds) {
  EXPECT_EQ(-1, Devices()->InsertDeviceList(nullptr));
  DeviceInfo node{};
  wcscpy(node.Mac, L"AABBCCDDEE09");
  wcscpy(node.LocationName, L"New");
  node.State = 1;
  const int id = Devices()->InsertDeviceList(&node);
  // The return value is the new row's ID, or -1 for null, so callers have to test for -1 before
  // using it.
  EXPECT_GT(id, c_);
  EXPECT_EQ(1, Devices()->GetDeviceInfoByID(id).at(0).State);

  std::vector<DeviceInfo> scanned(3);
  // The three entries share one MAC on purpose: the insert accepts duplicates.
  for (size_t i = 0; i < scanned.size(); ++i) scanned[i] = DeviceInfo{}, wcscpy(scanned[i].Mac, L"AABBCCDDEE10");
  std::vector<DeviceInfo> none;
  EXPECT_EQ(-1, Devices()->InsertDevices(none));
  EXPECT_EQ(0, Devices()->InsertDevices(scanned));
  // The new IDs are written back into the caller's vector, in order, while the return value is
  // only a status.
  EXPECT_EQ((std::vector<int>{id + 1, id + 2, id + 3}), Ids(scanned));
  EXPECT_EQ(1, Devices()->GetDeviceCountByMac(L"AABBCCDDEE10"));  // three rows: still 1
  // An empty MAC is never found, and the quoted text below is compared as a plain value.
  EXPECT_EQ(0, Devices()->GetDeviceCountByMac(L""));
  EXPECT_EQ(0, Devices()->GetDeviceCountByMac(L"' OR '1'='1"));
}

TEST_F(DeviceTest, UpdatesReportRowsThatWereNotThere) {
  // Null is accepted with 0, but an ID without a row gives -1.
  EXPECT_EQ(0, Devices()->UpdateDeviceLocation(nullptr));
  DeviceInfo info{};
  info.ID = b_;
  wcscpy(info.LocationName, L"Back door");
  wcscpy(info.Mac, L"AABBCCDDEE22");
  EXPECT_EQ(0, Devices()->UpdateDeviceLocation(&info));
  info.ID = 999;
  EXPECT_EQ(-1, Devices()->UpdateDeviceLocation(&info));
  DeviceInfo* head = Devices()->GetDeviceByID(b_);
  ASSERT_NE(nullptr, head);
  EXPECT_STREQ(L"Back door", head->LocationName);
  // The call writes the MAC along with the location name, so the struct must hold the right MAC
  // even if only the name is to change.
  EXPECT_STREQ(L"AABBCCDDEE22", head->Mac);
  Devices()->FreeDeviceList(head);
  // For a missing ID one reader returns null and the other an empty vector.
  EXPECT_EQ(nullptr, Devices()->GetDeviceByID(999));
  EXPECT_TRUE(Devices()->GetDeviceInfoByID(999).empty());

  // An empty MAC is a failure here, the same as an unknown one.
  EXPECT_EQ(-1, Devices()->SetDeviceDataType(2, L""));
  EXPECT_EQ(-1, Devices()->SetDeviceDataType(2, L"000000000000"));
  EXPECT_EQ(0, Devices()->SetDeviceDataType(2, L"AABBCCDDEE01"));
  EXPECT_EQ(2, Devices()->GetDeviceInfoByID(a_).at(0).DataType);
}

TEST_F(DeviceTest, TextsThatDoNotFitReadAsEmpty) {
  // 63 characters plus the terminator fit the LocationName array; 64 do not. A text that is too
  // long reads as empty rather than cut short, and the rest of the row, such as the ID, is still
  // read.
  const std::wstring fits(63, L'n');
  const std::wstring tooLong(64, L'n');
  AddDevice({1, L"1.2.3.4", L"AABBCCDDEE30", fits.c_str(), L"", L"M", 0});
  const int id = AddDevice({1, L"1.2.3.4", L"AABBCCDDEE31", tooLong.c_str(), L"", L"M", 0});
  const auto rows = Devices()->GetDeviceList(0, 0, L"1.2.3.4", L"");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(fits, rows[0].LocationName);
  EXPECT_EQ(id, rows[1].ID);
  EXPECT_STREQ(L"", rows[1].LocationName);
}

TEST_F(DeviceTest, DeleteDevicesRemovesEveryRowOfTheDevicesInOneTransaction) {
  for (int id : {a_, b_, c_}) {
    const CString d(std::to_wstring(id));
    Exec(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + d + L", 'RelayTypeA', 'Door')");
    Exec(L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (" + d + L", '10')");
    Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID) VALUES (" + d + L", 1)");
    Exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (" + d +
         L", 'Internal', 1)");
  }
  // Counts the device's rows in the four dependent tables plus its own row, so a device seeded
  // above gives 4+1 = 5.
  const auto rowsOf = [&](int id) {
    const CString d(std::to_wstring(id));
    int n = 0;
    for (const wchar_t* table : {L"DeviceRelay", L"DeviceInputStatus", L"DeviceAuthority",
                                 L"DeviceAntiPassbackSetting"}) {
      n += Count(CString(L"SELECT count(*) FROM ") + table + L" WHERE DeviceID=" + d);
    }
    return n + Count(L"SELECT count(*) FROM Devices WHERE ID=" + d);
  };

  EXPECT_EQ(0, Devices()->DeleteDevices({a_, b_}));
  EXPECT_EQ(0, rowsOf(a_));
  EXPECT_EQ(0, rowsOf(b_));
  EXPECT_EQ(5, rowsOf(c_));

  // A failure on any statement leaves every row in place.
  const int d = AddDevice({1, L"1.1.1.1", L"AABBCCDDEE40", L"D", L"", L"M", 0});
  Exec(L"CREATE TRIGGER KeepDevice BEFORE DELETE ON Devices WHEN old.ID = " + CString(std::to_wstring(c_)) +
       L" BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  // The trigger fires only when the Devices row of c_ is deleted. Its relay, input, authority and
  // anti-passback rows must all be present afterwards, whatever order the statements ran in.
  EXPECT_EQ(-1, Devices()->DeleteDevices({d, c_}));
  EXPECT_EQ(5, rowsOf(c_));
  EXPECT_EQ(1, rowsOf(d));
  // The connection is usable and outside any transaction afterwards.
  EXPECT_NO_THROW(DbBegin());
  EXPECT_TRUE(DbCommit());
}

TEST_F(DeviceTest, StoreExceptionsPassOrBecomeFailureValuesByKind) {
  // Without the table each statement on it fails, which shows how each method passes on an error.
  Exec(L"DROP TABLE Devices");
  EXPECT_EQ(nullptr, Devices()->GetExistDevices(0, 0, L"", 2, L"", false));  // caught
  // The two list calls swallow the error, so an empty answer from them can mean either no devices
  // or a failed query.
  EXPECT_TRUE(Devices()->GetDeviceList(0, 0, L"", L"").empty());
  EXPECT_EQ(-1, Devices()->SetDeviceFlag(1, 1));
  // These two let the exception out, so a caller has to be ready to catch it.
  EXPECT_THROW(Devices()->GetDeviceCount(L"", 2), CppSQLite3Exception);  // passed to the caller
  EXPECT_THROW(Devices()->GetDevicesByFlag(1), CppSQLite3Exception);
}

}  // namespace
