// gui_device_render OUTDIR
// Draws the device page (16 rows in mixed states, the link to a stand-in
// background program up), the device dialog with one and with six relays,
// the scan dialog with rows, the pending-changes dialog (as opened and after
// its devices came and went) and the summaries of a push from the page to
// PNG files in OUTDIR (offscreen, on Qt). The windows read a copy
// of the built program folder's skin and a copy of the shipped database
// filled with sample devices, in a temporary folder.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "gui/shell/device/DeviceDlg.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/device/ScanDeviceDlg.h"
#include "gui/shell/device/SyncDataDlg.h"
#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "platform/win/Process.h"
#include "tests/support/LinkStandIn.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

// Has to be set before the first call of Save, which puts it in front of the file name.
std::wstring g_outDir;
// Counts the pictures that could not be drawn. The run goes on after a failure, so the others are
// still made, and main turns the count into its exit status.
int g_failures = 0;

// Pending events are processed first, so that the picture shows the window after its queued
// changes and repaints. A null window counts as a failed picture.
void Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(150);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_device_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

// Runs `draw` once the next modal dialog is up, then closes it.
void WhenShown(std::function<void(HWND)> draw) {
  // The task is posted to this same thread before the dialog opens, and the dialog's own message
  // loop then runs it. What `draw` captures by reference must therefore live until ShowModal
  // returns.
  orvo::ui::PostTask(std::this_thread::get_id(), [draw = std::move(draw)] {
    // The window is found by its class alone, so one such dialog may be open at a time.
    const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
    draw(h);
    // Posted, not sent: the dialog closes after this task has returned instead of in the middle of
    // it.
    if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
  });
}

// A bare window to carry the device page, which is a control and cannot be shown alone. `view` is
// null until the window has been created and its skin has asked for the control by name.
class CHostWnd : public WindowImplBase {
 public:
  CControlUI* CreateControl(LPCTSTR name) override {
    if (CDuiString(name) == L"DeviceManagementView") return view = new CDeviceManagementView(&m_pm);
    return nullptr;
  }
  CDeviceManagementView* view = nullptr;

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"RenderDeviceHost.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"RenderDeviceHost"; }
};

// The progress dialog as it is while the background program answers: the
// last device's hand-over could not be sent, the others went out.
class CRenderUpdatingDlg : public CUpdatingDlg {
 public:
  using CUpdatingDlg::CUpdatingDlg;

 protected:
  // Takes the place of the real start, so nothing is sent, and true lets the dialog carry on as if
  // it had been. The records have to be set before, since back() needs at least one.
  bool StartSync() override {
    m_records.back().State = kSyncFailed;
    return true;
  }
};

SyncDataRecord RenderRecord(int id, const wchar_t* ip, const wchar_t* mac, const wchar_t* name) {
  SyncDataRecord record;
  record.ID = id;
  std::wcscpy(record.IP, ip);
  std::wcscpy(record.Mac, mac);
  std::wcscpy(record.Name, name);
  return record;
}

void Exec(const wchar_t* sql) { GetThreadDB()->ExecuteDML(sql); }

void FillDatabase() {
  struct Row {
    int state;
    const wchar_t* ip;
    const wchar_t* name;
    const wchar_t* firmware;
    const wchar_t* model;
    int dataType;
  };
  const Row rows[] = {
      {1, L"192.168.10.21", L"Main entrance", L"12.30.1.1", L"ABC-100", 1},
      {1, L"192.168.10.22", L"Reception turnstile", L"12.30.1.1", L"ABC-100", 0},
      {0, L"192.168.10.23", L"Loading dock", L"12.28.4.0", L"ABC-100", 0},
      {1, L"192.168.10.24", L"Server room", L"15.02.0.7", L"Q47", 2},
      {1, L"192.168.10.25", L"Staff car park barrier", L"12.30.1.1", L"ABC-100", 0},
      {0, L"192.168.10.26", L"Warehouse north", L"12.30.1.1", L"ABC-100", 1},
      {1, L"192.168.10.27", L"Canteen", L"12.30.1.1", L"ABC-200", 0},
      {1, L"192.168.10.28", L"Laboratory airlock, east wing level 2", L"12.31.0.4", L"ABC-200", 0},
      {0, L"192.168.10.29", L"Garden gate", L"12.28.4.0", L"ABC-100", 0},
      {1, L"192.168.10.30", L"Finance office", L"15.02.0.7", L"Q47", 0},
      {1, L"192.168.10.31", L"Archive", L"12.30.1.1", L"ABC-100", 1},
      {1, L"192.168.10.32", L"Visitor lift", L"12.30.1.1", L"ABC-200", 0},
      {0, L"192.168.10.33", L"Roof access", L"12.30.1.1", L"ABC-100", 0},
      {1, L"192.168.10.34", L"Board room", L"12.31.0.4", L"ABC-200", 0},
      {1, L"192.168.10.35", L"Workshop", L"12.30.1.1", L"ABC-100", 0},
      {1, L"192.168.10.36", L"Cleaners' store", L"12.30.1.1", L"ABC-100", 0},
      {1, L"192.168.10.37", L"Side door", L"12.30.1.1", L"ABC-100", 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    // The values are bound, not written into the SQL, because a name such as "Cleaners' store"
    // holds an apostrophe that would end a quoted text.
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(
        L"INSERT INTO Devices (State, IP, Mac, LocationName, Firmware, Model, DataType, Flag) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    wchar_t mac[16];
    // The first row gets 00E04C6A1F20 and the second 00E04C6A1F21. The dialogs drawn further down
    // use these MACs, so the order of the rows matters.
    std::swprintf(mac, 16, L"00E04C6A%04X", 0x1F20 + n);
    stmt.BindInt(1, r.state);
    stmt.BindText(2, r.ip);
    stmt.BindText(3, mac);
    stmt.BindText(4, r.name);
    stmt.BindText(5, r.firmware);
    stmt.BindText(6, r.model);
    stmt.BindInt(7, r.dataType);
    // Marks n = 1, 2, 6, 11 and 16 as having pending changes. Of these only n = 2, the loading
    // dock, is offline, so the pending-changes dialog opens with four devices online and one
    // offline.
    stmt.BindInt(8, n % 5 == 1 || n == 2 ? 1 : 0);
    stmt.ExecuteDML();
    ++n;
  }
  const std::pair<const wchar_t*, const wchar_t*> relays[] = {
      {L"RelayTypeA", L"Front doors"}, {L"RelayTypeB", L"Relay B"},         {L"RelayTypeC", L"Relay C"},
      {L"RelayTypeD", L"Relay D"},     {L"RelayTypeSA", L"Alarm siren"}, {L"RelayTypeSB", L"Security Relay B"}};
  for (const auto& [type, name] : relays) {
    // The relays belong to device 1, the first row inserted. These names are written straight into
    // the SQL, so they must not contain an apostrophe.
    Exec((std::wstring(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (1, '") + type + L"', '" + name +
          L"')").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_device_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  // Qt reads this variable when the QApplication is made, so it has to be set before. A platform
  // chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // A program folder of its own: the built skin and a fresh database.
  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
  std::string pattern = (fs::temp_directory_path() / "orvo-device-render-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  fs::copy(built / "skin", folder / "skin", fs::copy_options::recursive);
  fs::create_directories(folder / "DB");
  fs::copy_file(ORVO_SHIPPED_DB, folder / "DB" / "ORVO.db");
  fs::copy_file(fs::path(ORVO_DEVICE_RENDER_DATA) / "RenderDeviceHost.xml", folder / "skin" / "RenderDeviceHost.xml");
  // From here on the program's folder is the temporary one. This has to come before FillDatabase
  // opens the database, and after the files have been copied in.
  orvo::process::SetExecutablePathForTesting((folder / "ORVO").wstring());
  FillDatabase();

  QApplication app(argc, argv);
  QtBackend::Install();
  // The background program runs: the devices show their marks.
  const orvo::test::CLinkStandIn link;
  // A missing link is reported but does not count as a failure: the pictures are still drawn, with
  // the devices offline.
  if (!link.IsUp()) std::fprintf(stderr, "gui_device_render: the link did not come up; every device shows offline\n");

  {
    CHostWnd host;
    const HWND h = host.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_VISIBLE, 0);
    SetWindowPos(h, nullptr, 0, 0, 1280, 780, SWP_NOZORDER);
    // Fills the list, which has to happen before rows can be ticked.
    host.view->Refresh();
    if (CListUI* list = static_cast<CListUI*>(host.view->FindSubControl(kListDevice))) {
      for (int i : {1, 3}) {
        // The cast gives null for a row that is absent or of another type, and such a row is
        // simply left unticked.
        if (auto* row = dynamic_cast<CDeviceItem*>(CListItemBase::FromLiveTag(list->GetItemAt(i)))) row->SetCheck(true);
      }
    }
    host.ShowWindow(true, false);
    Save(h, L"DeviceManagementView.png");
    DestroyWindow(h);
  }
  {
    CDeviceDlg dlg(0, nullptr);
    WhenShown([](HWND h) {
      auto* pm = static_cast<WindowImplBase*>(GetWindowObject(h))->GetPaintManager();
      if (auto* name = static_cast<CEditUI*>(pm->FindControl(kEditDeviceName))) name->SetText(L"Main entrance");
      if (auto* mac = static_cast<CEditUI*>(pm->FindControl(kEditMacAddr))) mac->SetText(L"00E04C6A1F20");
      Save(h, L"AddDeviceDlg-1.png");
    });
    dlg.ShowModal();
  }
  {
    CDeviceDlg dlg(1, nullptr);
    // Device 1 is the one FillDatabase gave six relays.
    dlg.SetDeviceID(1);
    WhenShown([](HWND h) { Save(h, L"AddDeviceDlg-6.png"); });
    dlg.ShowModal();
  }
  {
    CScanDeviceDlg dlg(nullptr);
    WhenShown([&dlg](HWND h) {
      std::vector<OnlineDeviceInfo> found(5);
      const wchar_t* firmware[] = {L"12.30.1.1", L"12.30.1.1", L"12.31.0.4", L"15.02.0.7", L"12.28.4.0"};
      for (int i = 0; i < 5; ++i) {
        OnlineDeviceInfo& info = found[i];
        info = OnlineDeviceInfo{};
        SetRecordText(info.IP, L"192.168.10." + std::to_wstring(60 + i));
        wchar_t mac[16];
        // These MACs start with 00E04C6B and the registered ones with 00E04C6A, so none of the
        // devices found is already in the database.
        std::swprintf(mac, 16, L"00E04C6B%04X", 0x2A10 + i);
        SetRecordText(info.MAC, mac);
        SetRecordText(info.SWVer, firmware[i]);
      }
      // As the link's thread hands a batch over.
      std::thread([&] { dlg.OnUnmatchDevicesNotify(5, found.data()); }).join();
      QtBackend::Instance().ProcessPending(100);
      auto* pm = static_cast<WindowImplBase*>(GetWindowObject(h))->GetPaintManager();
      if (auto* list = static_cast<CListUI*>(pm->FindControl(kListDevice))) {
        if (auto* row = dynamic_cast<CScanDeviceItem*>(CListItemBase::FromLiveTag(list->GetItemAt(1)))) row->SetCheck(true);
      }
      Save(h, L"ScanDeviceDlg.png");
    });
    dlg.ShowModal();
  }
  {
    CSynchronizeDlg dlg(nullptr);
    WhenShown([&dlg](HWND h) {
      Save(h, L"SynchronizeDlg.png");
      // The marked devices come and go; the next refresh shows it.
      GetThreadDB()->ExecuteDML(L"UPDATE Devices SET State=1-State WHERE Flag=1");
      // The timer message is handed over directly, so the refresh happens now and not after a real
      // period.
      dlg.HandleMessage(WM_TIMER, kDeviceRefreshTimer, 0);
      Save(h, L"SynchronizeDlg-refreshed.png");
    });
    dlg.ShowModal();
  }
  // The summaries of a push from the device page: some devices online and
  // some offline, and all offline.
  for (const auto& [counts, file] : {std::pair{DeviceSendCounts{.sent = 2, .deferred = 3}, L"PushSummary-mixed.png"},
                                     std::pair{DeviceSendCounts{.deferred = 3}, L"PushSummary-offline.png"}}) {
    // The file name is copied into the task under a name of its own, as the task runs later, from
    // inside the message box.
    WhenShown([file = std::wstring(file)](HWND h) { Save(h, file); });
    ShowMessageBox(nullptr, kCaptionConfirmation, PushSummary(counts), MB_OK);
  }
  {
    CSyncDataDlg dlg(nullptr);
    dlg.SetDataType(1);
    dlg.SetDeviceID(1);
    // The MAC belongs to the same device as the ID above, the first row of FillDatabase.
    dlg.SetDeviceMac(L"00E04C6A1F20");
    WhenShown([](HWND h) {
      auto* pm = static_cast<WindowImplBase*>(GetWindowObject(h))->GetPaintManager();
      if (auto* list = static_cast<CListUI*>(pm->FindControl(kSyncList))) {
        for (int i : {0, 2}) {
          if (auto* row = dynamic_cast<CSyncDataListItem*>(CListItemBase::FromLiveTag(list->GetItemAt(i)))) {
            row->SetCheck(true);
          }
        }
      }
      Save(h, L"SyncDataDlg.png");
    });
    dlg.ShowModal();
  }
  {
    CRenderUpdatingDlg dlg(nullptr);
    dlg.SetDataType(1);
    dlg.SetDeviceMac(L"00E04C6A1F20");
    // The IDs and MACs match the rows of FillDatabase: ID 5 is the fifth row, n = 4, and so ends
    // in 1F24.
    dlg.SetRecords({RenderRecord(2, L"192.168.10.22", L"00E04C6A1F21", L"Reception turnstile"),
                    RenderRecord(5, L"192.168.10.25", L"00E04C6A1F24", L"Staff car park barrier"),
                    RenderRecord(7, L"192.168.10.27", L"00E04C6A1F26", L"Canteen"),
                    RenderRecord(8, L"192.168.10.28", L"00E04C6A1F27", L"Laboratory airlock, east wing level 2")});
    WhenShown([&dlg](HWND h) {
      // As the link's thread reports the downloads: one finished, one started.
      const auto notice = [&dlg](const wchar_t* ip, bool active) {
        TftpTransferInfo info{};
        info.TransferID = 1;
        info.Active = active ? 1 : 0;
        SetRecordText(info.PeerIP, ip);
        SetRecordText(info.FileName, L"DownLoad/Sync/00E04C6A1F20/PersonelData_0_1.dat");
        std::thread([&] { dlg.OnFileDownloadNotify(&info); }).join();
      };
      // The four rows end up in four situations: the car park barrier has finished, the turnstile
      // has started, the canteen has not been heard of, and the last was marked as failed at the
      // start.
      notice(L"192.168.10.25", true);
      notice(L"192.168.10.25", false);
      notice(L"192.168.10.22", true);
      QtBackend::Instance().ProcessPending(100);
      dlg.HandleMessage(WM_TIMER, kUpdatingTimer, 0);
      Save(h, L"UpdatingDlg-wait.png");
      // The ticks are handed over one after another without waiting, so the second picture shows
      // the dialog after 32 of them, counting the one above.
      for (int tick = 0; tick < 31; ++tick) dlg.HandleMessage(WM_TIMER, kUpdatingTimer, 0);
      Save(h, L"UpdatingDlg-end.png");
    });
    dlg.ShowModal();
  }
  // The database is closed before its folder is removed.
  CloseThreadDB();
  orvo::process::SetExecutablePathForTesting(L"");
  std::error_code ec;
  // With an error code given, a folder that cannot be removed raises no exception and leaves the
  // exit status alone.
  fs::remove_all(folder, ec);
  // 0 means that all pictures were drawn and 1 that at least one was not; a missing argument ended
  // the program with 2 earlier.
  return g_failures == 0 ? 0 : 1;
}
