// The device windows against the real background program: ORVOServices runs
// from a temporary program folder, three simulated devices connect to it on
// loopback addresses, and the desktop side (scan dialog, device page,
// pending-changes dialog) works headless on the same folder over the link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/ipc/IPCControl.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "data/device/DeviceManager.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/device/ScanDeviceDlg.h"
#include "gui/shell/device/SyncDataDlg.h"
#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/gui/shell/device/DeviceTestSupport.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace {

namespace fs = std::filesystem;
using common_test::AnswerMessageBox;
using common_test::MessageSeen;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::ui::testing::AdvanceClock;
using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::PumpMessages;
using orvo::ui::testing::UIDriver;

constexpr int kWaitMs = orvo::test::ServiceWaitMs(20000);

class DeviceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database as shipped (the program folder's own may have been used).
    fs::copy_file(ORVO_TEST_DB_TEMPLATE, folder_.Root() / "DB" / "ORVO.db", fs::copy_options::overwrite_existing);
    fs::create_directories(folder_.Root() / "skin");
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_COMMON_TEST_DATA}) {
      for (const auto& entry : fs::directory_iterator(source)) {
        if (entry.path().extension() == ".xml") fs::copy_file(entry.path(), folder_.Root() / "skin" / entry.path().filename());
      }
    }
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVO").wstring());
    CloseThreadDB();
    Headless().Reset();
    Headless().SetModalTimeout(kWaitMs * 2);

    service_ = std::make_unique<orvo::test::ServiceProcess>(folder_, tcpPort_, multicastPort_);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", kWaitMs)) << service_->Output();
    CIPCControl* link = CIPCControl::GetInstance();
    link->SetTargetPort(tcpPort_);
    link->SetRetryIntervalMs(100);
    link->Start();
    ASSERT_TRUE(linktest::WaitUntil([&] { return link->IsConnected(); }, kWaitMs)) << service_->Output();

    for (int n = 0; n < 3; ++n) {
      SimDeviceConfig config;
      config.bindIp = orvo::sim::SimAddress(n);
      config.mac = orvo::sim::SimMac(n);
      config.servicePort = tcpPort_;
      config.multicastPort = multicastPort_;
      config.tftpPort = folder_.TftpPort();
      devices_.push_back(std::make_unique<SimDevice>(config));
      ASSERT_EQ(devices_.back()->Connect(), 0) << devices_.back()->LastError();
    }
  }
  void TearDown() override {
    CIPCControl::GetInstance()->Stop();
    devices_.clear();
    if (service_) service_->Terminate();
    EXPECT_EQ(Headless().ModalTimeouts(), 0);
    Headless().Reset();
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  std::wstring Key(int n) const { return orvo::text::Utf8ToWide(devices_[n]->Key()); }
  static int CountRows(const wchar_t* sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
    return QueryFirstInt(q);
  }
  // The three devices are registered and report again: they go online.
  std::vector<int> RegisterAll() {
    auto db = GetThreadDB();
    std::vector<int> ids;
    for (int n = 0; n < 3; ++n) {
      CppSQLite3Statement stmt = db->CompileStatement(
          L"INSERT INTO Devices (State, IP, Mac, LocationName, Firmware, Model, DataType, Flag) VALUES (0, ?, ?, ?, '', '', 0, 0)");
      stmt.BindText(1, orvo::text::Utf8ToWide(orvo::sim::SimAddress(n)).c_str());
      stmt.BindText(2, Key(n).c_str());
      stmt.BindText(3, (L"Door " + std::to_wstring(n)).c_str());
      stmt.ExecuteDML();
      ids.push_back(static_cast<int>(db->LastInsertRowId()));
      EXPECT_EQ(devices_[n]->SendReportStatus(), 0);
    }
    EXPECT_TRUE(linktest::WaitUntil([] { return CountRows(L"SELECT COUNT(*) FROM Devices WHERE State = 1") == 3; },
                                    kWaitMs))
        << service_->Output();
    return ids;
  }
  // A person authorised on the devices is added; the devices are marked.
  static void AuthoriseNewPerson(const std::vector<int>& deviceIds) {
    auto db = GetThreadDB();
    db->ExecuteDML(L"INSERT INTO User (PersonnelID, Name, CardNumber, MetaTime) VALUES ('P001', 'Alice', '1001', 0)");
    const int alice = static_cast<int>(db->LastInsertRowId());
    db->ExecuteDML(L"INSERT INTO Authority (Name) VALUES ('Staff')");
    const std::wstring group = std::to_wstring(db->LastInsertRowId());
    db->ExecuteDML((L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(alice) + L", " + group + L")").c_str());
    std::wstring links;
    for (int id : deviceIds) {
      links += (links.empty() ? L"" : L", ") + std::wstring(L"(") + std::to_wstring(id) + L", " + group + L", '1', '0')";
    }
    db->ExecuteDML((L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES " + links).c_str());
    db->ExecuteDML(L"INSERT INTO Schedule (Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) "
                   L"VALUES ('Work', 1, '2024-01-01', '2099-12-31', '1111111', '00:00', '23:59')");
    db->ExecuteDML((L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (" + std::to_wstring(db->LastInsertRowId()) +
                    L", " + group + L")").c_str());
    CPersonnelManager::GetInstance()->UpdateMetaTimeByVector({alice});
    CDeviceManager::GetInstance()->SetDeviceFlagByAuthority(std::stoi(group));
  }
  // Waits until device n has fetched an ACMeta file that names the person
  // AuthoriseNewPerson added. (A device may have fetched files of its own
  // accord when it came online; the pushed ones name her.)
  bool FetchedThePerson(int n, orvo::sim::SimFile* meta) {
    return linktest::WaitUntil(
        [&] {
          const auto files = devices_[n]->Fetched();
          const auto it = files.find("ACMetaUrl");
          if (it == files.end() || it->second.plain.find("P001") == std::string::npos) return false;
          *meta = it->second;
          return true;
        },
        kWaitMs);
  }
  // The online marks of the device page's rows.
  static std::vector<bool> PageMarks(device_test::CDeviceHostWnd& host) {
    std::vector<bool> marks;
    for (CDeviceItem* row : RowsOf<CDeviceItem>(static_cast<CListUI*>(host.view->FindSubControl(kListDevice)))) {
      marks.push_back(row->IsOnline());
    }
    return marks;
  }
  static std::vector<CScanDeviceItem*> ScanRows(UIDriver& ui) {
    return RowsOf<CScanDeviceItem>(ui.FindAs<CListUI>(kListDevice, L"List"));
  }

  orvo::test::ProgramFolder folder_;
  int tcpPort_ = orvo::test::FreePort(SOCK_STREAM);
  int multicastPort_ = orvo::test::FreePort(SOCK_DGRAM);
  std::unique_ptr<orvo::test::ServiceProcess> service_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
};

TEST_F(DeviceEndToEnd, ScannedDevicesAreAddedGoOnlineAndReceiveThePushedChanges) {
  // 1. The scan lists the three unregistered devices; two are added.
  CScanDeviceDlg scan(nullptr);
  std::set<std::wstring> listed;
  AnswerNextModal([&](UIDriver& ui) {
    // The devices register with the background program while the dialog
    // opens; ask again until all three are there.
    const bool all = linktest::WaitUntil(
        [&] {
          PumpMessages();
          if (ScanRows(ui).size() == 3) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          PumpMessages();
          if (ScanRows(ui).size() != 3) ui.Click(kBtnRefresh);
          return false;
        },
        kWaitMs);
    EXPECT_TRUE(all) << service_->Output();
    for (CScanDeviceItem* row : ScanRows(ui)) {
      listed.insert(row->GetMac().str());
      if (row->GetMac() == Key(0).c_str() || row->GetMac() == Key(1).c_str()) row->SetCheck(true);
    }
    ui.Click(all ? kBtnAdd : kClosebtn);
  });
  AnswerMessageBox(nullptr, L"btn_yes");
  MessageSeen added;
  AnswerMessageBox(&added);
  ASSERT_EQ(scan.ShowModal(), 1);
  EXPECT_EQ(listed, (std::set<std::wstring>{Key(0), Key(1), Key(2)}));
  EXPECT_EQ(added.text, CTranslateManager::GetText(kAddSelectedSucceededText));
  const std::vector<DeviceInfo> registered = CDeviceManager::GetInstance()->GetDeviceList(0, 0, L"", L"");
  ASSERT_EQ(registered.size(), 2u);

  // 2. Asked to report, both go online; the page shows it on its timer.
  device_test::CDeviceHostWnd host;
  host.view->Refresh();
  auto* list = static_cast<CListUI*>(host.view->FindSubControl(kListDevice));
  const auto bothOnline = [&] {
    const std::vector<CDeviceItem*> rows = RowsOf<CDeviceItem>(list);
    return rows.size() == 2 && rows[0]->IsOnline() && rows[1]->IsOnline();
  };
  EXPECT_TRUE(linktest::WaitUntil(
      [&] {
        AdvanceClock(kDeviceRefreshPeriodMs);
        if (bothOnline()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      kWaitMs))
      << service_->Output();

  // 3. A person authorised on both devices changes: they are marked.
  AuthoriseNewPerson({registered[0].ID, registered[1].ID});
  ASSERT_EQ(CDeviceManager::GetInstance()->GetDeviceCountByFlag(1), 2);

  // 4. The push sends them their changes; each fetches its files.
  CSynchronizeDlg push(nullptr);
  MessageSeen pushed;
  AnswerNextModal([](UIDriver& ui) {
    auto* rows = ui.FindAs<CListUI>(kSyncList, L"List");
    EXPECT_EQ(rows ? rows->GetCount() : 0, 2);
    ui.Click(kBtnOk);
  });
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&pushed);
  EXPECT_EQ(push.ShowModal(), 2);
  EXPECT_EQ(pushed.text, FillCounts(kPushSummaryText, 2, 0));
  EXPECT_EQ(CDeviceManager::GetInstance()->GetDeviceCountByFlag(1), 0);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    orvo::sim::SimFile meta;
    ASSERT_TRUE(FetchedThePerson(n, &meta)) << devices_[n]->LastTftpError() << service_->Output();
    EXPECT_TRUE(meta.md5Matches);
  }
  // The device left out was never registered, so it got nothing.
  EXPECT_TRUE(devices_[2]->Fetched().empty());
}

// The background program ends while the three devices are online and
// marked (in order, or killed) and starts again; two of them come back, the
// third stays away. The push counts the absent one as not sent and keeps
// its mark.
TEST_F(DeviceEndToEnd, APushAfterARestartCountsAnAbsentDeviceAsNotSentAndKeepsItsMark) {
  const std::vector<int> ids = RegisterAll();
  ASSERT_FALSE(HasFailure());
  struct Case {
    const char* what;
    bool orderly;
  };
  for (const Case& c : {Case{"stopped in order", true}, Case{"killed", false}}) {
    SCOPED_TRACE(c.what);
    GetThreadDB()->ExecuteDML(L"UPDATE Devices SET Flag=1");
    if (c.orderly) {
      ASSERT_EQ(service_->Terminate(), 0) << service_->Output();
    } else {
      service_->Kill();
    }
    ASSERT_TRUE(linktest::WaitUntil([] { return !CIPCControl::GetInstance()->IsConnected(); }, kWaitMs));
    service_ = std::make_unique<orvo::test::ServiceProcess>(folder_, tcpPort_, multicastPort_);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", kWaitMs)) << service_->Output();
    ASSERT_TRUE(linktest::WaitUntil([] { return CIPCControl::GetInstance()->IsConnected(); }, kWaitMs));
    for (int n = 0; n < 2; ++n) {
      devices_[n]->Disconnect();
      ASSERT_EQ(devices_[n]->Connect(), 0) << devices_[n]->LastError();
    }
    const std::wstring back = L"SELECT COUNT(*) FROM Devices WHERE State = 1 AND ID IN (" + std::to_wstring(ids[0]) +
                              L", " + std::to_wstring(ids[1]) + L")";
    ASSERT_TRUE(linktest::WaitUntil([&] { return CountRows(back.c_str()) == 2; }, kWaitMs)) << service_->Output();

    CSynchronizeDlg push(nullptr);
    MessageSeen pushed;
    AnswerNextModal([](UIDriver& ui) {
      auto* rows = ui.FindAs<CListUI>(kSyncList, L"List");
      EXPECT_EQ(rows ? rows->GetCount() : 0, 3);
      ui.Click(kBtnOk);
    });
    AnswerMessageBox(nullptr, L"btn_yes");
    AnswerMessageBox(&pushed);
    EXPECT_EQ(push.ShowModal(), 2);
    EXPECT_EQ(pushed.text, FillCounts(kPushSummaryText, 2, 1));
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(CountRows((L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(ids[n])).c_str()), n == 2 ? 1 : 0)
          << n;
    }

    // The third comes back for the next case.
    devices_[2]->Disconnect();
    ASSERT_EQ(devices_[2]->Connect(), 0) << devices_[2]->LastError();
    ASSERT_TRUE(linktest::WaitUntil(
        [] { return CountRows(L"SELECT COUNT(*) FROM Devices WHERE State = 1") == 3; }, kWaitMs))
        << service_->Output();
  }
}

// The background program keeps running while the marked devices leave, or
// come back: the pending-changes dialog shows it as the device page does,
// on the page's refresh, and the push goes by what the rows show.
TEST_F(DeviceEndToEnd, ThePendingChangesDialogFollowsTheDevicesAndPushesByWhatItShows) {
  RegisterAll();
  ASSERT_FALSE(HasFailure());
  device_test::CDeviceHostWnd host;
  host.view->Refresh();
  struct Case {
    const char* what;
    bool openedOnline;
  };
  for (const Case& c : {Case{"opened online, the devices leave", true},
                        Case{"opened offline, they come back", false}}) {
    SCOPED_TRACE(c.what);
    GetThreadDB()->ExecuteDML(L"UPDATE Devices SET Flag=1");
    using Marks = std::vector<bool>;
    Marks opened, followed, page;
    MessageSeen pushed;
    CSynchronizeDlg push(nullptr);
    AnswerNextModal([&](UIDriver& ui) {
      const auto marks = [&] {
        Marks shown;
        for (CSynchronizeListItem* row : RowsOf<CSynchronizeListItem>(ui.FindAs<CListUI>(kSyncList, L"List"))) {
          shown.push_back(row->IsOnline());
        }
        return shown;
      };
      opened = marks();
      for (int n = 0; n < 3; ++n) {
        if (c.openedOnline) {
          devices_[n]->Disconnect();
        } else {
          EXPECT_EQ(devices_[n]->Connect(), 0) << devices_[n]->LastError();
        }
      }
      const std::wstring now = L"SELECT COUNT(*) FROM Devices WHERE State=" + std::to_wstring(c.openedOnline ? 0 : 1);
      EXPECT_TRUE(linktest::WaitUntil([&] { return CountRows(now.c_str()) == 3; }, kWaitMs)) << service_->Output();
      AdvanceClock(kDeviceRefreshPeriodMs);
      followed = marks();
      page = PageMarks(host);
      ui.Click(kBtnOk);
    });
    AnswerMessageBox(nullptr, L"btn_yes");
    AnswerMessageBox(&pushed);
    EXPECT_EQ(push.ShowModal(), 2);
    EXPECT_EQ(opened, Marks(3, c.openedOnline));
    EXPECT_EQ(followed, Marks(3, !c.openedOnline));
    EXPECT_EQ(page, followed);
    EXPECT_EQ(pushed.text, c.openedOnline ? FillCounts(kPushSummaryText, 0, 3) : FillCounts(kPushSummaryText, 3, 0));
    EXPECT_EQ(CountRows(L"SELECT COUNT(*) FROM Devices WHERE Flag=1"), c.openedOnline ? 3 : 0);
  }
}

// "Push to selected" while the devices are offline: each is asked for and
// loses its mark, the summary says they get the changes when they connect,
// and so they do.
TEST_F(DeviceEndToEnd, PushToSelectedOfflineDevicesSaysTheyGetTheChangesWhenTheyConnect) {
  const std::vector<int> ids = RegisterAll();
  ASSERT_FALSE(HasFailure());
  AuthoriseNewPerson(ids);
  ASSERT_EQ(CDeviceManager::GetInstance()->GetDeviceCountByFlag(1), 3);
  for (int n = 0; n < 3; ++n) devices_[n]->Disconnect();
  const auto allOffline = [] { return CountRows(L"SELECT COUNT(*) FROM Devices WHERE State=0") == 3; };
  ASSERT_TRUE(linktest::WaitUntil(allOffline, kWaitMs)) << service_->Output();

  device_test::CDeviceHostWnd host;
  host.view->Refresh();
  ASSERT_EQ(PageMarks(host), std::vector<bool>(3, false));
  UIDriver ui = host.Driver();
  ASSERT_TRUE(ui.SetChecked(kCheckboxHeaderitem, true));
  MessageSeen pushed;
  AnswerMessageBox(&pushed);
  ASSERT_TRUE(ui.Click(kBtnUpdate));
  EXPECT_EQ(pushed.text, FillCounts(kPushOfflineText, 3));
  EXPECT_EQ(CDeviceManager::GetInstance()->GetDeviceCountByFlag(1), 0);

  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(devices_[n]->Connect(), 0) << devices_[n]->LastError();
    orvo::sim::SimFile meta;
    EXPECT_TRUE(FetchedThePerson(n, &meta)) << devices_[n]->LastTftpError() << service_->Output();
    EXPECT_TRUE(meta.md5Matches);
  }
}

// The path part of a tftp:// address ("tftp://<ip>/<path>").
std::string TftpPath(const std::string& url) {
  const size_t host = url.find("//");
  const size_t slash = host == std::string::npos ? std::string::npos : url.find('/', host + 2);
  return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

// A download that starts and is never taken further: a read request from
// the device's address whose data is never acknowledged.
class StalledDownload {
 public:
  StalledDownload(const std::string& fromIp, int port, const std::string& name) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromIp.c_str(), &self.sin_addr);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    std::string request("\0\1", 2);
    request += name;
    request += std::string("\0octet\0", 7);
    ::sendto(socket_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
  }
  ~StalledDownload() { ::close(socket_); }

 private:
  int socket_ = -1;
};

TEST_F(DeviceEndToEnd, DataFetchedFromOneDeviceIsCopiedToTheOthers) {
  const std::vector<int> ids = RegisterAll();
  ASSERT_FALSE(HasFailure());

  device_test::CDeviceHostWnd host;
  host.view->Refresh();
  const auto rows = [&] { return RowsOf<CDeviceItem>(static_cast<CListUI*>(host.view->FindSubControl(kListDevice))); };
  ASSERT_EQ(rows().size(), 3u);
  ASSERT_TRUE(rows()[0]->IsOnline());

  // 1. Fetch: device 0 is asked for its personnel data and uploads it.
  const std::string data = "<Personnel><User ID=\"P001\"/></Personnel>";
  const fs::path scratch = folder_.Root() / "scratch";
  std::ofstream(scratch, std::ios::binary) << data;
  const std::string md5 = GetFileMD5String(CString::FromUtf8(scratch.string())).ToUtf8();
  std::string fileName;
  MessageSeen fetched;
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerNextModal([&](UIDriver& wait) {
    orvo::sim::SimMessage request;
    const bool asked = devices_[0]->WaitFor(
        [&](const orvo::sim::SimMessage& m) {
          if (m.type != "RequestPersonelData") return false;
          request = m;
          return true;
        },
        kWaitMs);
    EXPECT_TRUE(asked) << service_->Output();
    fileName = "PersonelData_" + md5 + "_20260101.dat";
    EXPECT_EQ(devices_[0]->TftpPut(TftpPath(request.Param("Url")) + "/" + fileName, data), 0)
        << devices_[0]->LastTftpError() << service_->Output();
    for (int i = 0; i < 400 && IsWindow(wait.GetHWND()); ++i) {
      AdvanceClock(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  AnswerMessageBox(&fetched);
  rows()[0]->FindRowControl(kBtnOperationLine)->Activate();
  EXPECT_EQ(fetched.text, CTranslateManager::GetText(kGetDataSucceededText)) << service_->Output();
  EXPECT_EQ(host.view->GetUploadState(), kUploadReceived);
  EXPECT_EQ(CDeviceManager::GetInstance()->GetDeviceInfoByID(ids[0]).at(0).DataType, 1);
  EXPECT_TRUE(fs::exists(folder_.Root() / "Upload" / devices_[0]->Key() / fileName));

  // 2. Copy to devices 1 and 2: both download the handed-over file, not
  // another file of the source's upload folder (an access snapshot).
  std::ofstream(folder_.Root() / "Upload" / devices_[0]->Key() / "AccessRecord_20260101.txt") << "snapshot";
  const auto records = [](CUpdatingDlg* dlg) {
    std::vector<int> states;
    for (const SyncDataRecord& r : dlg->GetRecords()) states.push_back(r.State);
    return states;
  };
  std::vector<std::wstring> statuses;
  std::vector<int> listed;
  AnswerNextModal([&](UIDriver& sync) {
    for (CSyncDataListItem* row : RowsOf<CSyncDataListItem>(sync.FindAs<CListUI>(kSyncList, L"List"))) {
      listed.push_back(row->GetID());
    }
    sync.Click(kCheckboxHeaderitem);
    AnswerNextModal([&](UIDriver& updating) {
      for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        orvo::sim::SimMessage handOver;
        ASSERT_TRUE(devices_[n]->WaitFor(
            [&](const orvo::sim::SimMessage& m) {
              if (m.type != "SyncPersonelData") return false;
              handOver = m;
              return true;
            },
            kWaitMs))
            << service_->Output();
        EXPECT_EQ(TftpPath(handOver.Param("Url")), "DownLoad/Sync/" + devices_[0]->Key() + "/" + fileName);
        std::string copy;
        EXPECT_EQ(devices_[n]->TftpGet(TftpPath(handOver.Param("Url")), &copy), 0) << devices_[n]->LastTftpError();
        EXPECT_EQ(copy, data);
      }
      // Both notices of both downloads reach the dialog; the tick after them
      // ends the wait (well before its thirty-first). The ticks are spread
      // over the wait a loaded or instrumented build needs.
      for (int tick = 0; tick < 25 && updating.GetText(kBtnOk) != kConfirmText; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs / 25));
        PumpMessages();
        AdvanceClock(kUpdatingPeriodMs);
      }
      for (CUpdatingListItem* row : RowsOf<CUpdatingListItem>(updating.FindAs<CListUI>(kUpdatingList, L"List"))) {
        statuses.push_back(row->GetStatus().str());
      }
      updating.Click(kBtnOk);
    });
    sync.Click(kBtnOk);
    sync.Click(kClosebtn);
  });
  rows()[0]->FindRowControl(kBtnDataType)->Activate();
  EXPECT_EQ(listed, (std::vector<int>{ids[1], ids[2]}));
  EXPECT_EQ(statuses, (std::vector<std::wstring>{L"Succeed", L"Succeed"}));

  // 3. A device that starts the download and never finishes it fails, also
  // once the background program has given the download up.
  {
    CUpdatingDlg dlg(nullptr);
    dlg.SetDataType(1);
    dlg.SetDeviceMac(Key(0).c_str());
    SyncDataRecord target;
    target.ID = ids[1];
    std::wcscpy(target.IP, orvo::text::Utf8ToWide(orvo::sim::SimAddress(1)).c_str());
    std::wcscpy(target.Mac, Key(1).c_str());
    dlg.SetRecords({target});
    std::unique_ptr<StalledDownload> stalled;
    std::wstring status;
    AnswerNextModal([&](UIDriver& updating) {
      ASSERT_TRUE(linktest::WaitUntil(
          [&] {
            return devices_[1]->Count([](const orvo::sim::SimMessage& m) { return m.type == "SyncPersonelData"; }) == 2;
          },
          kWaitMs));
      orvo::sim::SimMessage handOver;
      for (const orvo::sim::SimMessage& m : devices_[1]->Received()) {
        if (m.type == "SyncPersonelData") handOver = m;
      }
      stalled = std::make_unique<StalledDownload>(orvo::sim::SimAddress(1), folder_.TftpPort(),
                                                  TftpPath(handOver.Param("Url")));
      EXPECT_TRUE(linktest::WaitUntil(
          [&] {
            PumpMessages();
            return records(&dlg) == std::vector<int>{kSyncDownloading};
          },
          kWaitMs));
      // The background program gives the download up; a broken-off
      // download is not reported as ended.
      EXPECT_TRUE(service_->WaitForLine("send failed", 3 * kWaitMs)) << service_->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      PumpMessages();
      EXPECT_EQ(records(&dlg), std::vector<int>{kSyncDownloading});
      AdvanceClock(31 * kUpdatingPeriodMs);
      status = RowsOf<CUpdatingListItem>(updating.FindAs<CListUI>(kUpdatingList, L"List")).at(0)->GetStatus().str();
      updating.Click(kBtnOk);
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(status, L"Failed");
  }

  // 4. With the background program gone every device fails at once.
  service_->Terminate();
  ASSERT_TRUE(linktest::WaitUntil([] { return !CIPCControl::GetInstance()->IsConnected(); }, kWaitMs));
  {
    CUpdatingDlg dlg(nullptr);
    dlg.SetDataType(1);
    dlg.SetDeviceMac(Key(0).c_str());
    SyncDataRecord target;
    std::wcscpy(target.Mac, Key(2).c_str());
    dlg.SetRecords({target});
    MessageSeen down;
    AnswerMessageBox(&down);
    std::wstring status;
    AnswerNextModal([&](UIDriver& updating) {
      status = RowsOf<CUpdatingListItem>(updating.FindAs<CListUI>(kUpdatingList, L"List")).at(0)->GetStatus().str();
      updating.Click(kBtnOk);
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(down.text, CTranslateManager::GetText(kSyncServerDownText));
    EXPECT_EQ(status, L"Failed");
  }
}

}  // namespace
