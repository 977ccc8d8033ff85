// The realtime page end to end: the real ORVOServices from a temporary
// program folder, simulated devices on 127.0.0.2 and up, and the access
// module in a headless window of the test process, linked to the service.
// Only what the operator, the devices and the database see is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessDoorLogView.h"
#include "gui/access/AccessTemperatureView.h"
#include "gui/access/LogAlarmView.h"
#include "platform/mfc/OleDateTime.h"
#include "tests/gui/access/AccessTestSupport.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace access_test {
namespace {

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;

// Message ids on the device's side of the wire: the first four are awaited from the service, the
// last three are sent by a simulated device.
constexpr int kRemoteControl = 0x0A;
constexpr int kKeepOpen = 0x90;
constexpr int kCloseDoor = 0x91;
constexpr int kLockDown = 0x93;
constexpr int kDoorCommandAck = 0x165;
constexpr int kEmergencyAck = 0x18D;
constexpr int kInputStatus = 0x19A;

// A message can repeat the key "Item", so equal_range gathers all its values. The tests index the
// result by position: [2] is the trace tag of a door command.
std::vector<std::string> Items(const SimMessage& m) {
  std::vector<std::string> items;
  for (auto [it, end] = m.params.equal_range("Item"); it != end; ++it) items.push_back(it->second);
  return items;
}

// Keeps overwriting the match, so the last one in Received() wins. Without a match it returns an
// empty SimMessage, which is why callers first wait for the same id.
SimMessage Last(SimDevice& device, int id) {
  SimMessage found;
  for (const auto& m : device.Received()) {
    if (m.id == id) found = m;
  }
  return found;
}

// Fixture that runs service, link, devices and window together. A test first calls Online or
// Register for its devices, then Open, then acts on the page; the service and the link are already
// up by then.
class AccessEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to happen before a window is made, because the host window takes its layout from this
    // skin folder.
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_ACCESS_TEST_DATA}) {
      gui_test::CopyLayouts(source, folder_.Root() / "skin");
    }
    // Makes the test process use the same folder as the service, so both work on one database. The
    // thread's connection is closed after the switch so that none from an earlier test is carried
    // over.
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_.Root() / "ORVO").string()));
    CloseThreadDB();
    Headless().Reset();
    // Modal answers in this file themselves wait up to 5000 ms for each device, and the door mode
    // test waits for two in one answer, so the limit has to lie well above 10000.
    Headless().SetModalTimeout(20000);

    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
    // The link is started only after this line, when the service has reported that it is up.
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();
    link_.SetTargetPort(tcpPort_);
    link_.SetRetryIntervalMs(100);
    link_.Start();
    ASSERT_TRUE(linktest::WaitUntil([&] { return link_.IsConnected(); }));
  }
  // The window goes first because it holds a raw pointer to link_; devices disconnect before their
  // service ends. The modal counters are read before Reset, and the program path is cleared only
  // once the database is closed.
  void TearDown() override {
    host_.reset();
    link_.Stop();
    devices_.clear();
    service_.reset();
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u) << "a window the test expected was not shown";
    Headless().Reset();
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }

  // A registered device (Devices row named `name`, its relay rows) on the
  // n-th simulated address, connected and online. Its ID.
  int Online(int n, const std::string& name, const std::vector<std::string>& relays) {
    // The row has to exist before the device connects, since the wait below looks for State 1 in
    // exactly this row.
    const int id = Register(n, name, relays);
    SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(n);
    config.mac = orvo::sim::SimMac(n);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    auto device = std::make_unique<SimDevice>(config);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // method returns the ID.
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(device->WaitForType("RequestStatus", 5000));
    // The device having its status request is not enough: the page takes the online state from the
    // database, so the row must say 1 before a test opens the window.
    EXPECT_TRUE(WaitForSql("SELECT State FROM Devices WHERE ID=" + std::to_string(id), "1")) << service_->Output();
    // Device(i) counts in the order of the Online calls, not by n: a device made with n = 5 as the
    // first one would be Device(0).
    devices_.push_back(std::move(device));
    return id;
  }
  // Adds the rows only and connects nothing, so used alone it leaves an offline device (State 0).
  int Register(int n, const std::string& name, const std::vector<std::string>& relays) {
    SimDeviceConfig config;
    config.mac = orvo::sim::SimMac(n);
    // A throwaway SimDevice derives the key from the MAC, so the row matches what the connecting
    // device will use.
    const std::string key = SimDevice(config).Key();
    folder_.Exec("INSERT INTO Devices (Mac, State, LocationName, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key +
                 "', 0, '" + name + "', '', '', '');");
    const std::string id = folder_.Query("SELECT ID FROM Devices WHERE Mac='" + key + "'");
    for (const auto& type : relays) {
      // "RelayType" has 9 characters, so substr(9) leaves the letters: "RelayTypeSA" is stored
      // with the name "SA". A shorter type would throw.
      folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + ", '" + type +
                   "', '" + type.substr(9) + "');");
    }
    return std::stoi(id);
  }
  // Polls until the query's result equals the text, as the service writes from its own process at
  // its own pace.
  bool WaitForSql(const std::string& sql, const std::string& value, int timeoutMs = 5000) {
    return linktest::WaitUntil([&] { return folder_.Query(sql) == value; }, timeoutMs);
  }
  SimDevice& Device(size_t i) { return *devices_.at(i); }

  // Builds the window and fires the layout timer by hand, so the grid is filled when this returns.
  // Devices registered later are not in it until the page reloads.
  void Open() {
    host_ = std::make_unique<CAccessHostWnd>(&link_, 1400, 900);
    UIDriver(host_->Manager()).Layout();
    orvo::ui::testing::FireTimer(host_->GetHWND(), kRealtimeLayoutTimerId);
  }
  UIDriver Ui() { return UIDriver(host_->Manager()); }
  CAccessRealtimeView* Page() { return host_->Access()->GetRealtimePage(); }
  // Activate runs the click at once, and any modal loop it starts runs inside this call. Answers
  // must therefore be queued with AnswerNextModal or AnswerMessageBox beforehand.
  void ClickTile(int id, LPCTSTR name) {
    CAccessDoorContainerUI* tile = Page()->FindDoorTile(id);
    ASSERT_NE(tile, nullptr);
    tile->FindSubControl(name)->Activate();
  }

  ProgramFolder folder_;
  // Devices and link share this TCP port of the service; multicast gets a UDP port of its own.
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
  CIPCControl link_;
  // Declared after link_, so even without TearDown the window would be destroyed before the link
  // it points to.
  std::unique_ptr<CAccessHostWnd> host_;
};

// Two modal loops follow one click: the wait for the device, then the message box. Their answers
// are queued in that order.
TEST_F(AccessEndToEnd, OpeningADoorReachesTheDeviceAndItsAnswerIsShown) {
  const int id = Online(0, "Front door", {"RelayTypeA"});
  Open();
  ASSERT_TRUE(Page()->FindDoorTile(id)->IsOnline());
  SimMessage command;
  // Runs inside the wait window's loop, while ClickTile has not returned yet; that is why the
  // locals captured by reference are still alive.
  AnswerNextModal([&](UIDriver&) {
    ASSERT_TRUE(Device(0).WaitFor([](const SimMessage& m) { return m.id == kRemoteControl; }, 5000))
        << service_->Output();
    command = Last(Device(0), kRemoteControl);
    ASSERT_EQ(Items(command).size(), 3u);
    // The acknowledgement repeats the command's type and trace tag, which tie the answer to this
    // very command.
    Device(0).SendMessage(kDoorCommandAck, "QZCSAck",
                          {{"MsgID", "10"}, {"Type", command.type}, {"TraceID", Items(command)[2]}, {"Result", "0"},
                           {"Info", "1"}});
  });
  Seen seen;
  AnswerMessageBox(&seen);
  ClickTile(id, kBtnItemOpen);
  EXPECT_EQ(command.type, "OpenDoor");
  EXPECT_EQ(Items(command)[0], "orvo");
  EXPECT_EQ(Items(command)[2].size(), 2u + 29u) << "the trace tag carries the 29-digit event name";
  EXPECT_EQ(seen.text, L"Open Door Succeeded.");
}

TEST_F(AccessEndToEnd, ADeviceThatNeverAnswersEndsInNoAnswerWhileTheWindowRuns) {
  const int id = Online(0, "Front door", {"RelayTypeA"});
  Open();
  // The probe timer belongs to the host window, which counts its ticks and does not pass them to
  // the access module.
  SetTimer(host_->GetHWND(), kProbeTimerId, 1000, nullptr);
  int ticks = -1;
  bool waitingAfterNine = false;
  // The device receives the close but sends no acknowledgement, so only the passing of time can
  // end the wait.
  AnswerNextModal([&](UIDriver& wait) {
    // A close goes to the device as an emergency close.
    EXPECT_TRUE(Device(0).WaitFor([](const SimMessage& m) { return m.id == kCloseDoor; }, 5000));
    const int before = host_->ProbeTicks();
    // The clock is advanced instead of slept through: 9000 ms at one tick per 1000 ms gives the 9
    // ticks checked below, with the wait window still open.
    orvo::ui::testing::AdvanceClock(9000);
    ticks = host_->ProbeTicks() - before;
    waitingAfterNine = IsWindow(wait.GetHWND()) != FALSE;
    // Brings the total to 10000 ms, the point where the wait gives up and the message box follows.
    orvo::ui::testing::AdvanceClock(1000);
  });
  Seen seen;
  AnswerMessageBox(&seen);
  ClickTile(id, kBtnItemClose);
  EXPECT_EQ(ticks, 9) << "the window's timer kept firing during the wait";
  EXPECT_TRUE(waitingAfterNine);
  EXPECT_EQ(seen.text, L"No answer from the device.");
}

TEST_F(AccessEndToEnd, DoorModesReachEveryOnlineDevice) {
  const int front = Online(0, "Front door", {"RelayTypeA", "RelayTypeSA"});
  const int side = Online(1, "Side door", {"RelayTypeB"});
  Register(5, "Back door", {"RelayTypeA"});  // offline
  Open();

  // Always-open: each online device gets it and answers per relay.
  auto answerAll = [&](int messageId, const char* nameParam) {
    // The id and name are captured by value because the answer runs later, after answerAll has
    // returned.
    AnswerNextModal([this, messageId, nameParam](UIDriver&) {
      for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(Device(i).WaitFor([&](const SimMessage& m) { return m.id == messageId; }, 5000))
            << service_->Output();
        const SimMessage m = Last(Device(i), messageId);
        // Keep-open carries its id as MsgUUID and lock-down as SeqID, so the value is echoed under
        // both names. Each digit stands for one relay: "1000" means A done, and "10" SA done; the
        // side door's "0000" reports its relay B as not done.
        Device(i).SendMessage(kEmergencyAck, "EmergencyAck",
                              {{"MsgUUID", m.Param(nameParam)}, {"SeqID", m.Param(nameParam)},
                               {"Relay", i == 0 ? "1000" : "0000"}, {"SecurityRelay", "10"}});
      }
    });
  };
  struct RowSeen {
    CDuiString title, tips;
  } rows;
  auto readResults = [&rows] {
    AnswerNextModal([&rows](UIDriver& dlg) {
      rows.title = dlg.GetText(L"label_title");
      rows.tips = dlg.GetText(L"Opendoor_tips");
      dlg.Click(L"btn_ok");
    });
  };
  // Both answers are queued before the click: the first serves the wait for the devices, the
  // second the result dialog.
  answerAll(kKeepOpen, "MsgUUID");
  readResults();
  ASSERT_TRUE(Ui().Click(kAlwaysBtnCheck));
  EXPECT_EQ(Last(Device(0), kKeepOpen).Param("MsgUUID").size(), 10u);
  EXPECT_EQ(rows.title, L"Unlock All");
  // Front: A done, SA done; Side: B not done; Back: offline.
  EXPECT_EQ(rows.tips, L"Action Complete.2 of 4 failed.");
  // The button's state is kept in SystemSetting, so it is checked there as well as on the page.
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='AlwaysOpen'"), "1");

  // Lock-down ends always-open.
  answerAll(kLockDown, "SeqID");
  readResults();
  ASSERT_TRUE(Ui().Click(kLockdownBtnCheck));
  EXPECT_EQ(rows.title, L"Lock All");
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='LockDown'"), "1");
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='AlwaysOpen'"), "0");
  EXPECT_FALSE(Ui().IsChecked(kAlwaysBtnCheck));

  // Lock-down off: every online device is reset; nothing is shown.
  ASSERT_TRUE(Ui().Click(kLockdownBtnCheck));
  // No answers are queued for this click, as no window is expected. The test thus has to wait for
  // each device's message itself.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(Device(i).WaitFor([](const SimMessage& m) { return m.id == kCloseDoor; }, 5000)) << service_->Output();
    EXPECT_EQ(Last(Device(i), kCloseDoor).type, "RequestEmergencyCloseDoor");
  }
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='LockDown'"), "0");
  EXPECT_EQ(service_->CountLines("not connected"), 0) << "the offline device is not addressed";
  (void)front;
  (void)side;
}

TEST_F(AccessEndToEnd, AnInputChangeOnADeviceRepaintsItsTile) {
  const int id = Online(0, "Front door", {"RelayTypeA"});
  Open();
  ASSERT_FALSE(Page()->FindDoorTile(id)->FindSubControl(kOptInput1)->IsOwnVisible());
  // One digit per input from the left: "0101" means inputs 1 and 3 off, 2 and 4 on.
  Device(0).SendMessage(kInputStatus, "ReportInputStatus", {{"Input", "0101"}});
  // Messages must be pumped here, since the notice is handed to the window's thread. The tile is
  // looked up afresh each round so that no pointer outlives a reload of the grid.
  ASSERT_TRUE(PumpUntil([&] {
    CAccessDoorContainerUI* tile = Page()->FindDoorTile(id);
    return tile && tile->FindSubControl(kOptInput2)->GetBkImage() == L"AccessRealtimeInputOn.png";
  })) << service_->Output();
  CAccessDoorContainerUI* tile = Page()->FindDoorTile(id);
  // Input 1 is off yet now visible: the icon was hidden only while no status was known.
  EXPECT_TRUE(tile->FindSubControl(kOptInput1)->IsOwnVisible());
  EXPECT_EQ(tile->FindSubControl(kOptInput1)->GetBkImage(), L"AccessRealtimeInputOFF.png");
  EXPECT_EQ(tile->FindSubControl(kOptInput4)->GetBkImage(), L"AccessRealtimeInputOn.png");
}

TEST_F(AccessEndToEnd, EventsTheDevicesReportShowOnTheRecordPages) {
  folder_.Exec("INSERT INTO Department (Name, ParmentID) VALUES ('Sales', 0);");
  // The PersonnelID matches the one in the face event below, which lets the log show Alice's name
  // and department.
  folder_.Exec("INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P001', 'Alice', "
               "(SELECT max(ID) FROM Department));");
  Online(0, "Front door", {"RelayTypeA"});
  Online(1, "Side door", {"RelayTypeA"});
  Open();

  // A face opening by Alice at the front door, a refused card at the side
  // door, a fever reading and a tamper alarm, all as the devices send them.
  const int now = static_cast<int>(time(nullptr));
  // Both openings carry the same second, so their order on the page depends on the record ID. The
  // front door's is sent first and is expected to get the lower one.
  ASSERT_EQ(Device(0).SendActivity(4, 0, "P001", "", now, 1), 0);
  ASSERT_EQ(Device(1).SendActivity(3, 1, "", "99999", now, 2), 0);
  // Goes to TemperatureRecord, not AccessRecord: three activities are sent, but only two access
  // records are expected.
  ASSERT_EQ(Device(1).SendActivity(104, 1, "", "38.4", now, 3), 0);
  const std::string alarmTime =
      CString(COleDateTime::GetCurrentTime().Format(L"%Y-%m-%d %H:%M:%S")).ToUtf8();
  ASSERT_EQ(Device(0).SendAlarm(7, 8, "Tamper", alarmTime), 0);
  // The pages read the database when they load, so all the rows must be stored before one is
  // shown.
  ASSERT_TRUE(WaitForSql("SELECT count(*) FROM AccessRecord", "2")) << service_->Output();
  ASSERT_TRUE(WaitForSql("SELECT count(*) FROM TemperatureRecord", "1")) << service_->Output();
  ASSERT_TRUE(WaitForSql("SELECT count(*) FROM AlarmLog", "1")) << service_->Output();

  // The pages show them once they load again.
  CAccessView* access = host_->Access();
  // A detached tree node with just the tab index is enough for SelectPage, which saves finding and
  // clicking the real tree row.
  auto show = [access](int tab) {
    CTreeNodeUI node;
    node.AddCustomAttribute(kAttrTabIndex, std::to_wstring(tab).c_str());
    access->SelectPage(&node);
  };
  show(kTabDoorLog);
  // These rows belong to the page, so they are used before it loads again.
  std::vector<CRecordRowItem*> rows = access->GetDoorLogPage()->GetDailyView()->Rows();
  ASSERT_EQ(rows.size(), 2u);
  auto label = [](CRecordRowItem* row, LPCTSTR name) { return std::wstring(row->GetLabel(name).GetString()); };
  // Newest first; both have the same second, so the later ID leads.
  EXPECT_EQ(label(rows[0], kDoorlogLabDevice), L"Side door");
  EXPECT_EQ(label(rows[0], kDoorlogLabStatus), L"Open Door Failed");
  EXPECT_EQ(label(rows[0], kDoorlogLabVerificationMode), L"Card");
  EXPECT_EQ(label(rows[1], kDoorlogLabDevice), L"Front door");
  EXPECT_EQ(label(rows[1], kDoorlogLabName), L"Alice");
  EXPECT_EQ(label(rows[1], kDoorlogLabPersonnelId), L"P001");
  EXPECT_EQ(label(rows[1], kDoorlogLabDepartment), L"Sales");
  EXPECT_EQ(label(rows[1], kDoorlogLabStatus), L"Open Door Succeed");
  EXPECT_EQ(label(rows[1], kDoorlogLabDoorId), L"A");

  show(kTabTemperatureLog);
  // Reuses the variable for the next page; the door log's rows are not touched after this.
  rows = access->GetTemperaturePage()->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(label(rows[0], kTempLabDevice), L"Side door");
  EXPECT_EQ(label(rows[0], kTempLabStatus), L"Abnormal Temperature");
  // The device sends the bare "38.4"; the degree sign and unit are added for display.
  EXPECT_EQ(label(rows[0], kTempLabTemperature), L"38.4\u00B0C");

  show(kTabAlarmLog);
  rows = access->GetAlarmPage()->Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(label(rows[0], kAlarmLabLocation), L"Front door");
  EXPECT_EQ(label(rows[0], kAlarmLabType), L"Tamper Alarm");
  // The alarm keeps the time text the device sent, unlike the activities, which carry seconds
  // since the epoch.
  EXPECT_EQ(label(rows[0], kAlarmLabAlarmTime), CString::FromUtf8(alarmTime).GetString());
}

}  // namespace
}  // namespace access_test
