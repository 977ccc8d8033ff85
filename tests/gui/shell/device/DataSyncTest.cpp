// Fetching a device's own data file from the device page and copying it to
// other devices: headless over a database in a temporary program folder,
// with a loopback server standing in for the background program and the
// link's upload and download notices given from another thread, as the link
// client gives them.
#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "gui/shell/device/SyncDataDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "tests/gui/shell/device/DeviceTestSupport.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;

// Drives the device page and its dialogs through their controls, then checks the messages shown,
// the Devices rows, the files on disk and the requests that reach the loopback server. A modal
// window runs nested inside the click or ShowModal that opens it, so a test queues its answers
// first, in the order the windows appear, and makes the opening call last. Notices sent during a
// wait come from a second thread, joined before the script goes on, while waiting time passes on a
// virtual clock that the script advances. The first fixture owns a device page and the fetch
// timing; the second reads the lists of the sync dialogs.
constexpr wchar_t kMac[] = L"AABBCCDDEE01";
constexpr wchar_t kIp[] = L"127.0.0.5";

// Builds one link notice. The start and the end of a transfer are two notices with the same id,
// active first and inactive after it; fields not set here stay zero from the value initialisation.
TftpTransferInfo Transfer(int id, bool active, const wchar_t* peer, const std::wstring& name) {
  TftpTransferInfo info{};
  info.TransferID = id;
  info.Active = active ? 1 : 0;
  SetRecordText(info.PeerIP, peer);
  SetRecordText(info.FileName, name);
  return info;
}

// Hands notices to an observer from another thread, one after the other.
template <class Observer>
void NoticeFromLinkThread(Observer* observer, int (Observer::*method)(const TftpTransferInfo*),
                          const std::vector<TftpTransferInfo>& notices) {
  // The references captured here stay valid because the thread is joined before the function
  // returns.
  std::thread link([&] {
    for (const TftpTransferInfo& info : notices) (observer->*method)(&info);
  });
  // After the join every notice has been delivered, so the caller may check what the observer
  // recorded directly. Work the observer has posted to the window's thread still needs a pump or a
  // clock tick.
  link.join();
}

// Ticks the virtual clock until the modal window has closed.
void TickUntilClosed(UIDriver& ui) {
  // The handle is taken once, up front, because the loop goes on asking about it after the window
  // may have been destroyed.
  const HWND window = ui.GetHWND();
  // The bound keeps a dialog that stays open from hanging the run: after 2000 rounds, at least 10
  // seconds of real sleep, the loop gives up.
  for (int i = 0; i < 2000 && IsWindow(window); ++i) {
    AdvanceClock(1000);
    // The tick itself may close the window, hence the second check. The short real sleep gives
    // other threads, such as the link's, time to run between virtual ticks.
    if (IsWindow(window)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Fixture for fetches. A test adds its device with AddDevice, calls Open, puts a file in the
// upload folder and runs Fetch. The device has to exist before Open, since Open is what loads the
// list that Row reads.
class DataFetchTest : public DeviceWindowTest {
 protected:
  void SetUp() override {
    DeviceWindowTest::SetUp();
    // The timing is static, shared by all pages of the process, so it is set before a page is
    // opened and put back in TearDown. A test that needs other bounds sets them again before its
    // own Open.
    CDeviceManagementView::SetDataFetchTimingForTesting({20, 250, 5000});
  }
  void TearDown() override {
    // The page goes first, while the database and the program folder of the base fixture are still
    // there.
    host_.reset();
    CDeviceManagementView::SetDataFetchTimingForTesting({});
    DeviceWindowTest::TearDown();
  }
  void Open() {
    host_ = std::make_unique<CDeviceHostWnd>();
    // A failed assertion leaves this function alone, not the calling test.
    ASSERT_NE(host_->view, nullptr);
    host_->view->Refresh();
  }
  // Looks the row up anew at each call, so no pointer is kept across a refresh of the list. It
  // gives null for an empty list; callers use the result unchecked and so rely on a device added
  // before Open.
  CDeviceItem* Row() {
    auto rows = RowsOf<CDeviceItem>(static_cast<CListUI*>(host_->view->FindSubControl(kListDevice)));
    return rows.empty() ? nullptr : rows.front();
  }
  fs::path Folder() const { return fs::path(GetUploadFolder(kMac).ToUtf8()); }
  // Writes a file into the device's upload folder; with named, under the
  // data-file name carrying its MD5 ("PersonelData_<md5>_1.dat").
  std::wstring PutFile(const std::string& content, const std::wstring& prefix = L"PersonelData", bool rightMd5 = true) {
    fs::create_directories(Folder());
    // The file name contains the MD5 of the content, so the content is written under a scratch
    // name, hashed, and then renamed.
    const fs::path scratch = Folder() / ".scratch";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the next line hashes it.
    std::ofstream(scratch, std::ios::binary) << content;
    CString md5 = GetFileMD5String(CString::FromUtf8(scratch.string()));
    // The name stays well formed but carries the MD5 of another text, so the checksum comparison
    // is what has to reject the file.
    if (!rightMd5) md5 = GetTextMD5String(L"something else");
    const std::wstring name = prefix + L"_" + md5.str() + L"_1.dat";
    fs::rename(scratch, Folder() / name);
    return name;
  }
  // The path as a notice gives it, relative and with forward slashes, for example
  // Upload/AABBCCDDEE01/PersonelData_<md5>_1.dat.
  std::wstring UploadPath(const std::wstring& name) const { return L"Upload/" + std::wstring(kMac) + L"/" + name; }
  int DataType() { return Count(L"SELECT DataType FROM Devices WHERE Mac = 'AABBCCDDEE01'"); }

  // Clicks the row's fetch button, answers Yes, runs script while the wait
  // dialog is open, then ticks until it closes; the closing message.
  std::wstring Fetch(const std::function<void()>& script) {
    MessageSeen question, result;
    bool waited = false;
    // The three answers are queued in the order the windows open: the question, the wait dialog,
    // the closing message. All must be in place before the click, which returns after the last of
    // them has closed.
    AnswerMessageBox(&question, L"btn_yes");
    AnswerNextModal([&](UIDriver& wait) {
      // Stays false if the wait dialog does not open or shows another text, so the check after the
      // click covers both.
      waited = wait.GetText(kLabelMsg) == kGetDataWaitText;
      script();
      TickUntilClosed(wait);
    });
    AnswerMessageBox(&result);
    Row()->FindRowControl(kBtnOperationLine)->Activate();
    EXPECT_EQ(question.text, kGetDataQuestion);
    EXPECT_TRUE(waited);
    return result.text.str();
  }

  // Null until Open. Tests that loop over cases reset it themselves, so that the page is gone
  // before the link is stopped.
  std::unique_ptr<CDeviceHostWnd> host_;
};

// Runs the same fetch for two models. ABC-100 is asked with 0x110007 and ends with type 1 and a
// PersonelData file; Q47 is asked with 0x110008 and ends with type 2 and a FingerPrint file.
TEST_F(DataFetchTest, AFetchAsksForTheKindOfTheModelAndKeepsTheCheckedFile) {
  struct Case {
    const wchar_t* model;
    uint32_t request;
    const wchar_t* prefix;
    int dataType;
    const wchar_t* button;
  };
  for (const Case& c : {Case{L"ABC-100", 0x110007, L"PersonelData", 1, L"Personnel Data"},
                        Case{L"Q47", 0x110008, L"FingerPrint", 2, L"Finger Print"}}) {
    SCOPED_TRACE(c.model);
    // Both cases use the same MAC and thus the same folder, so the row and the files of the
    // previous case are removed first. Removing a folder that does not exist yet is no error.
    GetThreadDB()->ExecuteDML(L"DELETE FROM Devices");
    fs::remove_all(Folder());
    StartLink();
    AddDevice(1, kIp, kMac, L"Front", L"12.30.1.1", c.model);
    Open();
    // What the folder held before: an older fetch goes, a file of the same
    // name as the one received stays.
    const std::wstring older = PutFile("older", c.prefix);
    // Same prefix but other content, hence another MD5 and another name than the older file: the
    // two lie side by side until the fetch ends.
    const std::wstring name = PutFile("the device's data", c.prefix);
    const std::wstring text = Fetch([&] {
      NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify,
                           {Transfer(7, true, kIp, UploadPath(name)), Transfer(7, false, kIp, UploadPath(name))});
    });
    EXPECT_EQ(text, kGetDataSucceededText);
    EXPECT_EQ(host_->view->GetUploadState(), kUploadReceived);
    EXPECT_EQ(DataType(), c.dataType);
    EXPECT_TRUE(fs::exists(Folder() / name));
    EXPECT_FALSE(fs::exists(Folder() / older));
    EXPECT_EQ(Row()->FindRowControl(kBtnDataType)->GetText(), c.button);
    const std::vector<Request> requests = Requests();
    // Has to hold before the first request is read below; exactly one request also shows that the
    // fetch did not ask twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, c.request);
    EXPECT_EQ(requests[0].Text(), "AABBCCDDEE01");
    // The page is destroyed before the link is stopped, and the next case starts both afresh.
    host_.reset();
    CIPCControl::GetInstance()->Stop();
  }
}

TEST_F(DataFetchTest, NoticesOfOtherDevicesOrOtherFilesAreIgnored) {
  StartLink();
  AddDevice(1, kIp, kMac, L"Front");
  Open();
  const std::wstring name = PutFile("data");
  const std::wstring text = Fetch([&] {
    NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify,
                         {Transfer(1, true, L"127.0.0.9", UploadPath(name)),           // another device
                          Transfer(2, true, L"127.0.0.50", UploadPath(name)),          // an IP that starts alike
                          Transfer(3, true, kIp, L"Upload/AABBCCDDEE02/" + name),      // another folder
                          Transfer(4, true, kIp, L"Upload/AABBCCDDEE01/../x_y_z"),     // out of the folder
                          Transfer(5, true, kIp, L"Upload/AABBCCDDEE01/sub/" + name),  // below it
                          Transfer(6, true, kIp, UploadPath(name)),
                          Transfer(9, false, kIp, UploadPath(name)),                   // another transfer's end
                          Transfer(1, false, L"127.0.0.9", UploadPath(name))});
    // Still started: the ends with ids 9 and 1 belong to other transfers, although the one with id
    // 9 names the right device and file.
    EXPECT_EQ(host_->view->GetUploadState(), kUploadStarted);
    // The end with id 6 completes the fetch even though it spells the folder in lower case and
    // with backslashes, unlike the start.
    NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify,
                         {Transfer(6, false, kIp, L"upload\\aabbccddee01\\" + name)});
  });
  EXPECT_EQ(text, kGetDataSucceededText);
  EXPECT_EQ(DataType(), 1);
}

// The device begins with type 1 and ends with 0: once a received file fails the check, the earlier
// type no longer stands, and the file is removed.
TEST_F(DataFetchTest, AFileThatDoesNotMatchItsNameIsDeletedAndTheDataTypeCleared) {
  StartLink();
  AddDevice(1, kIp, kMac, L"Front", L"12.30.1.1", L"ABC-100", 1);
  Open();
  const std::wstring name = PutFile("data", L"PersonelData", false);
  const std::wstring text = Fetch([&] {
    NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify,
                         {Transfer(3, true, kIp, UploadPath(name)), Transfer(3, false, kIp, UploadPath(name))});
  });
  EXPECT_EQ(text, kGetDataFailedText);
  EXPECT_EQ(host_->view->GetUploadState(), kUploadFailed);
  EXPECT_EQ(DataType(), 0);
  EXPECT_FALSE(fs::exists(Folder() / name));
}

TEST_F(DataFetchTest, AnUpperCaseMd5InTheNameMatches) {
  StartLink();
  AddDevice(1, kIp, kMac, L"Front");
  Open();
  std::wstring name = PutFile("data");
  std::wstring upper = name;
  // This raises the whole name, so the extension becomes .DAT as well; the next line restores the
  // 12 characters of the prefix.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
  upper.replace(0, 12, L"PersonelData");  // the prefix as devices spell it
  fs::rename(Folder() / name, Folder() / upper);
  const std::wstring text = Fetch([&] {
    NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify,
                         {Transfer(3, true, kIp, UploadPath(upper)), Transfer(3, false, kIp, UploadPath(upper))});
  });
  EXPECT_EQ(text, kGetDataSucceededText);
  EXPECT_TRUE(fs::exists(Folder() / upper));
}

// No notice arrives, so the state stays at waiting instead of going to failed, and the type 2 from
// an earlier fetch survives. Compare the next test, where a transfer did begin.
TEST_F(DataFetchTest, AnUploadThatNeverStartsFailsAndLeavesTheDataType) {
  CDeviceManagementView::SetDataFetchTimingForTesting({10, 3, 50});
  StartLink();
  AddDevice(1, kIp, kMac, L"Front", L"12.30.1.1", L"ABC-100", 2);
  Open();
  const std::wstring text = Fetch([] {});
  EXPECT_EQ(text, kGetDataFailedText);
  EXPECT_EQ(host_->view->GetUploadState(), kUploadWaiting);
  EXPECT_EQ(DataType(), 2);
  // The upload folder was made (with its parents) for the device.
  EXPECT_TRUE(fs::is_directory(Folder()));
}

// Once an upload has started, a failure costs the device its type: 1 becomes 0 here, while a fetch
// that never started leaves it alone.
TEST_F(DataFetchTest, AnUploadThatStartsButNeverEndsFailsAfterTheBound) {
  CDeviceManagementView::SetDataFetchTimingForTesting({10, 300, 100});
  StartLink();
  AddDevice(1, kIp, kMac, L"Front", L"12.30.1.1", L"ABC-100", 1);
  Open();
  const std::wstring name = PutFile("data");
  const std::wstring text = Fetch([&] {
    NoticeFromLinkThread(host_->view, &CDeviceManagementView::OnFileUploadNotify, {Transfer(3, true, kIp, UploadPath(name))});
  });
  EXPECT_EQ(text, kGetDataFailedText);
  EXPECT_EQ(DataType(), 0);
  // A late end changes nothing any more.
  const TftpTransferInfo end = Transfer(3, false, kIp, UploadPath(name));
  // Called on this thread with the id and path of the transfer that timed out. It would have
  // completed the fetch earlier; now the state has to stay at failed.
  host_->view->OnFileUploadNotify(&end);
  EXPECT_EQ(host_->view->GetUploadState(), kUploadFailed);
}

// The rows come in the order the devices were added, so rows[0] is the offline one and rows[1] the
// online one. Fetch is not used, because it expects a wait dialog and none opens in these cases.
TEST_F(DataFetchTest, WithoutTheLinkOrWithAnOfflineDeviceNothingIsAsked) {
  AddDevice(0, L"127.0.0.6", L"AABBCCDDEE02", L"Back");
  AddDevice(1, kIp, kMac, L"Front");
  StartLink();
  Open();
  auto rows = RowsOf<CDeviceItem>(static_cast<CListUI*>(host_->view->FindSubControl(kListDevice)));
  ASSERT_EQ(rows.size(), 2u);
  MessageSeen offline, down, offlineNow;
  AnswerMessageBox(&offline);
  rows[0]->FindRowControl(kBtnOperationLine)->Activate();
  EXPECT_EQ(offline.text, kDeviceNotOnlineText);
  // The background program ends while the page still shows the device
  // online: the request cannot go out.
  server_->CloseListener();
  server_->CloseClient();
  // The client notices the loss on its own time. Clicking earlier could find the link still marked
  // as connected.
  ASSERT_TRUE(linktest::WaitUntil([] { return !CIPCControl::GetInstance()->IsConnected(); }));
  // The question still comes first, since the page believes the device to be online; the failure
  // shows after Yes.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&down);
  rows[1]->FindRowControl(kBtnOperationLine)->Activate();
  EXPECT_EQ(down.text, kGetDataServerDownText);
  // From then on the page shows it offline.
  PumpMessages();
  AnswerMessageBox(&offlineNow);
  rows[1]->FindRowControl(kBtnOperationLine)->Activate();
  EXPECT_EQ(offlineNow.text, kDeviceNotOnlineText);
  // Nothing is left in the queue, so every window the test prepared for did open.
  EXPECT_EQ(orvo::ui::testing::Headless().PendingModalAnswers(), 0u);
}

// ------------------------------------------------------------ sync dialogs

class SyncDialogsTest : public DeviceWindowTest {
 protected:
  // The IDs in the order of the list, so comparing them checks the order as well as the content.
  static std::vector<int> ListedIds(UIDriver& ui) {
    std::vector<int> ids;
    for (CSyncDataListItem* row : RowsOf<CSyncDataListItem>(ui.FindAs<CListUI>(kSyncList, L"List"))) {
      ids.push_back(row->GetID());
    }
    return ids;
  }
  // MAC and status of each row from top to bottom. The order matters to callers, because the
  // dialog moves rows as their status changes.
  static std::vector<std::pair<std::wstring, std::wstring>> Statuses(UIDriver& ui) {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (CUpdatingListItem* row : RowsOf<CUpdatingListItem>(ui.FindAs<CListUI>(kUpdatingList, L"List"))) {
      rows.emplace_back(row->GetMac().str(), row->GetStatus().str());
    }
    return rows;
  }
  // A target as the list dialog would hand it over. The texts are copied without a length check
  // and must fit the record's fields.
  static SyncDataRecord Record(int id, const wchar_t* ip, const wchar_t* mac) {
    SyncDataRecord record;
    record.ID = id;
    std::wcscpy(record.IP, ip);
    std::wcscpy(record.Mac, mac);
    std::wcscpy(record.Name, L"Door");
    return record;
  }
};

// A target must be online, not be the source, take the kind, and hold either no data (type 0) or
// data of the same kind. For kind 1 from the first device that leaves plain, same and almost; the
// offline device, the one with type 2 and both Q47 devices drop out.
TEST_F(SyncDialogsTest, TheListHoldsOtherOnlineDevicesThatTakeTheSameKind) {
  const int source = AddDevice(1, L"10.0.0.1", L"AABBCCDDEE01", L"Source", L"1", L"ABC-100", 1);
  const int plain = AddDevice(1, L"10.0.0.2", L"AABBCCDDEE02", L"Plain", L"1", L"ABC-100", 0);
  const int same = AddDevice(1, L"10.0.0.3", L"AABBCCDDEE03", L"Same kind", L"1", L"ABC-200", 1);
  AddDevice(0, L"10.0.0.4", L"AABBCCDDEE04", L"Offline", L"1", L"ABC-100", 0);
  AddDevice(1, L"10.0.0.5", L"AABBCCDDEE05", L"Other kind", L"1", L"ABC-100", 2);
  const int q47 = AddDevice(1, L"10.0.0.6", L"AABBCCDDEE06", L"Finger", L"1", L"Q47", 0);
  const int q47Source = AddDevice(1, L"10.0.0.7", L"AABBCCDDEE07", L"Finger source", L"1", L"Q47", 2);
  // Only the exact model takes fingerprint data.
  const int almost = AddDevice(1, L"10.0.0.8", L"AABBCCDDEE08", L"Almost", L"1", L"Q47 ", 0);
  struct Case {
    int kind;
    int source;
    const wchar_t* search;
    std::vector<int> listed;
  };
  // The last case makes plain the source and then lists the first device, although the MAC set
  // below is that device's: the source is left out by its ID, not by its MAC.
  for (const Case& c : {Case{1, source, L"", {plain, same, almost}}, Case{2, q47Source, L"", {q47}},
                        Case{1, source, L"Same", {same}}, Case{1, plain, L"", {source, same, almost}}}) {
    // Kind and source in one number, so kind 1 with source ID 3 would read 103.
    SCOPED_TRACE(c.kind * 100 + c.source);
    CSyncDataDlg dlg(nullptr);
    dlg.SetDataType(c.kind);
    dlg.SetDeviceID(c.source);
    dlg.SetDeviceMac(L"AABBCCDDEE01");
    std::vector<int> listed;
    AnswerNextModal([&](UIDriver& ui) {
      // With an empty search text the list is read as the dialog opened it, without a click on
      // search.
      if (*c.search) {
        ui.TypeText(kEditSearch, c.search);
        ui.Click(kBtnSearch);
      }
      listed = ListedIds(ui);
      ui.Click(kBtnCancel);
    });
    // Cancel and the close button both return 2 from these dialogs; confirming returns 1.
    EXPECT_EQ(dlg.ShowModal(), 2);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(SyncDialogsTest, TicksFollowTheHeaderAndTheRows) {
  const int source = AddDevice(1, L"10.0.0.1", L"AABBCCDDEE01", L"Source", L"1", L"ABC-100", 1);
  for (int i = 2; i <= 4; ++i) {
    AddDevice(1, (L"10.0.0." + std::to_wstring(i)).c_str(), (L"AABBCCDDEE0" + std::to_wstring(i)).c_str(), L"D");
  }
  CSyncDataDlg dlg(nullptr);
  dlg.SetDataType(1);
  dlg.SetDeviceID(source);
  MessageSeen none;
  AnswerNextModal([&](UIDriver& ui) {
    // Reads the rows again at each use, because search and refresh change what the list holds.
    auto rows = [&] { return RowsOf<CSyncDataListItem>(ui.FindAs<CListUI>(kSyncList, L"List")); };
    // Queued from inside the running dialog, for the message that the next click brings up. The
    // dialog stays open after it, as the following steps need.
    AnswerMessageBox(&none);
    ui.Click(kBtnOk);  // nothing ticked
    ASSERT_EQ(rows().size(), 3u);
    ui.Click(kCheckboxHeaderitem);
    EXPECT_TRUE(ui.IsChecked(kCheckboxHeaderitem));
    for (auto* row : rows()) EXPECT_TRUE(row->GetCheck());
    rows()[1]->FindRowControl(kSyncdataCheckboxItem)->Activate();  // cleared: the header too
    EXPECT_FALSE(rows()[1]->GetCheck());
    EXPECT_FALSE(ui.IsChecked(kCheckboxHeaderitem));
    rows()[1]->FindRowControl(kSyncdataCheckboxItem)->Activate();  // the last one: the header again
    EXPECT_TRUE(ui.IsChecked(kCheckboxHeaderitem));
    // The header is ticked at this point, so this click clears it and every row with it.
    ui.Click(kCheckboxHeaderitem);
    for (auto* row : rows()) EXPECT_FALSE(row->GetCheck());
    // Refresh empties the search and clears the header.
    ui.TypeText(kEditSearch, L"nothing matches");
    ui.Click(kBtnSearch);
    EXPECT_TRUE(rows().empty());
    ui.Click(kBtnRefresh);
    EXPECT_EQ(ui.GetText(kEditSearch), L"");
    EXPECT_EQ(rows().size(), 3u);
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(none.text, kSelectSyncTargetText);
}

TEST_F(SyncDialogsTest, DownloadsOfTheHandedOverFileDecideEachDevicesStatus) {
  StartLink();
  // The fetched file of the source device, as the fetch left it.
  const fs::path upload(GetUploadFolder(L"AABBCCDDEE01").ToUtf8());
  fs::create_directories(upload);
  std::ofstream(upload / "x") << "data";
  const std::wstring name = L"PersonelData_" + GetFileMD5String(CString::FromUtf8((upload / "x").string())).str() + L"_1.dat";
  fs::rename(upload / "x", upload / name);
  // Notices count for a target when they name this path under the source's MAC, together with the
  // target's own IP.
  const std::wstring handedOver = L"DownLoad/Sync/AABBCCDDEE01/" + name;

  CUpdatingDlg dlg(nullptr);
  dlg.SetDataType(1);
  dlg.SetDeviceMac(L"AABBCCDDEE01");
  dlg.SetRecords({Record(2, L"10.0.0.2", L"AABBCCDDEE02"), Record(3, L"10.0.0.3", L"AABBCCDDEE03"),
                  Record(4, L"10.0.0.4", L"AABBCCDDEE04")});
  using Rows = std::vector<std::pair<std::wstring, std::wstring>>;
  Rows atStart, afterDownload, afterOthers, atEnd;
  CDuiString buttonDuring, buttonAtEnd;
  AnswerNextModal([&](UIDriver& ui) {
    atStart = Statuses(ui);
    buttonDuring = ui.GetText(kBtnOk);
    NoticeFromLinkThread(&dlg, &CUpdatingDlg::OnFileDownloadNotify,
                         {Transfer(1, true, L"10.0.0.3", handedOver), Transfer(1, false, L"10.0.0.3", handedOver),
                          // another file of the same device, a download that never ends
                          Transfer(2, true, L"10.0.0.4", L"DownLoad/ACMeta/AABBCCDDEE04/ACMeta-AES.json"),
                          Transfer(2, false, L"10.0.0.4", L"DownLoad/ACMeta/AABBCCDDEE04/ACMeta-AES.json"),
                          Transfer(3, true, L"10.0.0.2", handedOver)});
    // Handles what the notices posted from the other thread before the first tick redraws the
    // list.
    PumpMessages();
    AdvanceClock(kUpdatingPeriodMs);
    afterDownload = Statuses(ui);
    // With the tick above this makes 30, and the waiting rows must not have changed yet; the
    // single tick after it is the thirty-first.
    AdvanceClock(29 * kUpdatingPeriodMs);
    afterOthers = Statuses(ui);
    AdvanceClock(kUpdatingPeriodMs);
    atEnd = Statuses(ui);
    buttonAtEnd = ui.GetText(kBtnOk);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(atStart, (Rows{{L"AABBCCDDEE02", L"Waitting"}, {L"AABBCCDDEE03", L"Waitting"}, {L"AABBCCDDEE04", L"Waitting"}}));
  EXPECT_EQ(buttonDuring, L"Terminate");
  // The next tick lists the finished device first; a started download still waits.
  EXPECT_EQ(afterDownload, (Rows{{L"AABBCCDDEE03", L"Succeed"}, {L"AABBCCDDEE02", L"Waitting"}, {L"AABBCCDDEE04", L"Waitting"}}));
  EXPECT_EQ(afterOthers, afterDownload);
  // The thirty-first tick ends the wait: what has not finished failed.
  EXPECT_EQ(atEnd, (Rows{{L"AABBCCDDEE02", L"Failed"}, {L"AABBCCDDEE04", L"Failed"}, {L"AABBCCDDEE03", L"Succeed"}}));
  EXPECT_EQ(buttonAtEnd, kConfirmText);
  // One hand-over per device: source and target MAC.
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].id, 0x110009u);
    // The targets were set in the order 02, 03, 04, so the request at index 0 ends in 02 and the
    // one at index 2 in 04.
    EXPECT_EQ(requests[i].Text(), "AABBCCDDEE01_AABBCCDDEE0" + std::to_string(i + 2));
  }
  // A notice after the window has gone touches nothing.
  const TftpTransferInfo late = Transfer(9, false, L"10.0.0.2", handedOver);
  // The dialog object outlives its window, so a notice can still reach it. This one names a target
  // that has already failed, and its record must keep that state.
  dlg.OnFileDownloadNotify(&late);
  PumpMessages();
  EXPECT_EQ(dlg.GetRecords()[0].State, kSyncFailed);
}

// StartLink is not called, so there is no connection to send over. The message box is queued ahead
// of the script for the dialog, because it is answered first.
TEST_F(SyncDialogsTest, WithTheLinkDownEveryDeviceFailsAtOnce) {
  CUpdatingDlg dlg(nullptr);
  dlg.SetDataType(2);
  dlg.SetDeviceMac(L"AABBCCDDEE01");
  dlg.SetRecords({Record(2, L"10.0.0.2", L"AABBCCDDEE02"), Record(3, L"10.0.0.3", L"AABBCCDDEE03")});
  MessageSeen down;
  AnswerMessageBox(&down);
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  CDuiString button;
  // Starts as true, so the check at the end passes only if the script ran and found no timer. The
  // timer has to be asked about while the window still exists.
  bool timer = true;
  AnswerNextModal([&](UIDriver& ui) {
    rows = Statuses(ui);
    button = ui.GetText(kBtnOk);
    timer = orvo::ui::testing::Headless().HasTimer(ui.GetHWND(), kUpdatingTimer);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(down.text, kSyncServerDownText);
  EXPECT_EQ(rows, (std::vector<std::pair<std::wstring, std::wstring>>{{L"AABBCCDDEE02", L"Failed"}, {L"AABBCCDDEE03", L"Failed"}}));
  EXPECT_EQ(button, kConfirmText);
  EXPECT_FALSE(timer);
}

TEST_F(SyncDialogsTest, TheOperatorMayEndTheWaitOrCloseTheWindow) {
  StartLink();
  CUpdatingDlg dlg(nullptr);
  dlg.SetDataType(1);
  dlg.SetDeviceMac(L"AABBCCDDEE01");
  dlg.SetRecords({Record(2, L"10.0.0.2", L"AABBCCDDEE02")});
  MessageSeen question;
  std::wstring afterNo, afterYes;
  AnswerNextModal([&](UIDriver& ui) {
    // The answers are used in turn: No for the first click on the button, Yes for the second.
    AnswerMessageBox(nullptr, L"btn_no");
    AnswerMessageBox(&question, L"btn_yes");
    ui.Click(kBtnOk);  // No: the wait goes on
    afterNo = Statuses(ui).at(0).second;
    EXPECT_FALSE(dlg.IsFinished());
    ui.Click(kBtnOk);  // Yes: ended, the dialog stays
    afterYes = Statuses(ui).at(0).second;
    EXPECT_TRUE(dlg.IsFinished());
    EXPECT_EQ(ui.GetText(kBtnOk), kConfirmText);
    // Closing by the title button returns 2 even though the wait is over; the result depends on
    // how the dialog was left, not on its state.
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(question.text, kTerminateSyncQuestion);
  EXPECT_EQ(afterNo, L"Waitting");
  EXPECT_EQ(afterYes, L"Failed");
}

TEST_F(SyncDialogsTest, TheDataButtonOpensTheListAndItReloadsAfterTheHandOver) {
  StartLink();
  const int source = AddDevice(1, L"10.0.0.1", L"AABBCCDDEE01", L"Source", L"1", L"ABC-100", 1);
  const int target = AddDevice(1, L"10.0.0.2", L"AABBCCDDEE02", L"Target");
  CDeviceHostWnd host;
  host.view->Refresh();
  auto rows = RowsOf<CDeviceItem>(static_cast<CListUI*>(host.view->FindSubControl(kListDevice)));
  ASSERT_EQ(rows.size(), 2u);
  std::vector<int> before, after;
  int added = 0;
  AnswerNextModal([&](UIDriver& ui) {
    before = ListedIds(ui);
    RowsOf<CSyncDataListItem>(ui.FindAs<CListUI>(kSyncList, L"List")).at(0)->SetCheck(true);
    // Queued inside the list's script, for the dialog that the OK click opens. That click returns
    // once the inner dialog has closed, so the IDs read after it are those of the reloaded list.
    AnswerNextModal([&](UIDriver& updating) {
      EXPECT_EQ(Statuses(updating).size(), 1u);
      // Added while the inner dialog is open, so the new device can appear in the list only if the
      // list is loaded again afterwards.
      added = AddDevice(1, L"10.0.0.3", L"AABBCCDDEE03", L"New");
      updating.Click(kClosebtn);
    });
    ui.Click(kBtnOk);
    after = ListedIds(ui);
    ui.Click(kClosebtn);
  });
  // Opens the list dialog and, through its script, the inner one; both have closed when this
  // returns, and the captured results are complete.
  rows[0]->FindRowControl(kBtnDataType)->Activate();
  EXPECT_EQ(before, std::vector<int>{target});
  EXPECT_EQ(after, (std::vector<int>{target, added}));
  // A device without fetched data opens nothing.
  rows[1]->FindRowControl(kBtnDataType)->Activate();
  EXPECT_EQ(orvo::ui::testing::Headless().PendingModalAnswers(), 0u);
  (void)source;
}

}  // namespace
}  // namespace device_test
