// gui_access_render OUTDIR
// Draws the access module as the operator sees it to PNG files in OUTDIR:
// the realtime monitor with online, offline and open doors (in the main
// window's page area at its first size and maximised), the relay chooser,
// the wait of a door command, the result of a command on several doors, the
// result of a door mode and the refusal while a door mode is on. The windows
// run over a temporary program folder (the program's skin and database
// copied in).
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/access/AccessView.h"
#include "gui/access/DoorCommandWaitDlg.h"
#include "gui/access/OpenCloseDoorDlg.h"
#include "gui/access/OpendoorDlg.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/Process.h"
#include "tests/gui/access/AccessHostWnd.h"

namespace {

using orvo::ui::qt::QtBackend;
namespace fs = std::filesystem;

std::wstring g_outDir;
int g_failures = 0;

bool Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (h && QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "gui_access_render: cannot draw %ls\n", file.c_str());
  ++g_failures;
  return false;
}

// Queues a snapshot of the dialog the next modal loop of this thread shows,
// then closes it.
void SnapshotNextModal(const std::wstring& file) {
  orvo::ui::PostTask(std::this_thread::get_id(), [file] {
    const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
    Save(h, file);
    if (h) PostMessageW(h, WM_CLOSE, 0, 0);
  });
}

int AddDevice(const wchar_t* name, int state, const wchar_t* input, std::vector<std::wstring> relays) {
  static int n = 0;
  ++n;
  wchar_t sql[512];
  std::swprintf(sql, 512,
                L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (%d, '192.168.10.%d', "
                L"'02000000%04X', '%ls', 'ABC-100')",
                state, 20 + n, n, name);
  GetThreadDB()->ExecuteDML(sql);
  const int id = n;
  for (const std::wstring& type : relays) {
    const std::wstring letter = type.substr(9);
    const std::wstring relayName = letter.size() == 2 ? L"Security Relay " + letter.substr(1) : L"Relay " + letter;
    std::swprintf(sql, 512, L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (%d, '%ls', '%ls')", id,
                  type.c_str(), relayName.c_str());
    GetThreadDB()->ExecuteDML(sql);
  }
  if (input && *input) {
    std::swprintf(sql, 512, L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (%d, '%ls')", id, input);
    GetThreadDB()->ExecuteDML(sql);
  }
  return id;
}

RemoteControlAck Ack(int id, std::vector<int> results) {
  RemoteControlAck ack{};
  ack.DeviceID = id;
  for (int i = 0; i < 4; ++i) ack.RelayResult[i] = results[i];
  for (int i = 0; i < 2; ++i) ack.SecurityRelayResult[i] = results[4 + i];
  return ack;
}

void RenderMonitor(int width, int height, const std::wstring& file) {
  access_test::CAccessHostWnd host(nullptr, width, height, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  CAccessRealtimeView* page = host.Access() ? host.Access()->GetRealtimePage() : nullptr;
  if (!page) {
    ++g_failures;
    return;
  }
  page->OnTimer(kRealtimeLayoutTimerId);
  if (CAccessDoorContainerUI* tile = page->FindDoorTile(2)) tile->SetCheck(true);
  if (CAccessDoorContainerUI* tile = page->FindDoorTile(5)) tile->SetCheck(true);
  Save(host.GetHWND(), file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_access_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(fs::absolute(argv[1]).string()).GetString();
  const fs::path programDir = fs::absolute(fs::path(argv[0])).parent_path();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // A program folder of its own: the program's skin and a fresh database.
  std::string pattern = (fs::temp_directory_path() / "orvo-access-render-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  fs::copy(programDir / "skin", root / "skin", fs::copy_options::recursive);
  fs::create_directories(root / "DB");
  fs::copy_file(fs::path(ORVO_RENDER_DB_TEMPLATE), root / "DB" / "ORVO.db");
  fs::copy_file(fs::path(ORVO_RENDER_DATA) / "RenderAccessHost.xml", root / "skin" / "RenderAccessHost.xml");
  orvo::process::SetExecutablePathForTesting(CString::FromUtf8((root / "ORVO").string()).GetString());

  QApplication app(argc, argv);
  QtBackend::Install();

  AddDevice(L"Main entrance", 1, L"0101", {L"RelayTypeA", L"RelayTypeB"});
  AddDevice(L"Loading dock", 1, L"1111", {L"RelayTypeA"});
  AddDevice(L"Server room", 0, L"", {L"RelayTypeA", L"RelayTypeSA"});
  AddDevice(L"East wing staff entrance, level 2", 1, L"0011", {L"RelayTypeA"});
  AddDevice(L"Garage", 0, L"10", {L"RelayTypeA"});
  AddDevice(L"Warehouse", 1, L"0000", {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC", L"RelayTypeD",
                                        L"RelayTypeSA", L"RelayTypeSB"});
  AddDevice(L"Reception", 1, L"1", {L"RelayTypeA"});
  AddDevice(L"Roof access", 0, L"0", {L"RelayTypeA"});
  GetThreadDB()->ExecuteDML(L"REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1')");

  RenderMonitor(1280, 716, L"AccessRealtime.png");
  RenderMonitor(1920, 1000, L"AccessRealtime-maximised.png");

  {
    COpenCloseDoorDlg dlg(nullptr, 0);
    dlg.SetDeviceId(1);
    SnapshotNextModal(L"OpenCloseDoorDlg.png");
    dlg.ShowModal();
  }
  {
    COpenCloseDoorDlg dlg(nullptr, 1);
    dlg.SetDeviceId(6);
    SnapshotNextModal(L"OpenCloseDoorDlg-six.png");
    dlg.ShowModal();
  }
  {
    CDoorCommandWaitDlg wait(nullptr, nullptr);
    wait.SetMessage(kTextUnlocking);
    orvo::ui::PostTask(std::this_thread::get_id(), [&wait] {
      Save(FindWindowW(kOrvoBaseDlgClassName, nullptr), L"DoorCommandWait.png");
      wait.EndWait();
    });
    wait.ShowModal();
  }
  {
    COpendoorDlg dlg(nullptr, kResultOpenDoors);
    dlg.SetResults({Ack(1, {1, 1, 1, 1, 1, 1}), Ack(2, {0, 0, 0, 0, 0, 0})}, {L"1", L"2", L"4", L"7"},
                   {L"1", L"2", L"3", L"4", L"7"}, 0);
    SnapshotNextModal(L"OpendoorDlg-doors.png");
    dlg.ShowModal();
  }
  {
    COpendoorDlg dlg(nullptr, kResultLockDown);
    dlg.SetResults({Ack(1, {1, 0, 0, 0, 0, 0}), Ack(6, {1, 1, 1, 1, 1, 0}), Ack(2, {1, 0, 0, 0, 0, 0})},
                   {L"1", L"2", L"4", L"6", L"7"}, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}, 1);
    SnapshotNextModal(L"OpendoorDlg-modes.png");
    dlg.ShowModal();
  }
  {
    SnapshotNextModal(L"ModeRefusal.png");
    ShowMessageBox(nullptr, L"Confirmation", kTextModeRefusal, MB_OK);
  }

  ReleaseThreadDBForTesting();
  std::error_code ec;
  fs::remove_all(root, ec);
  return g_failures == 0 ? 0 : 1;
}
