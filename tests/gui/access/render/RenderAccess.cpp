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
#include "tests/gui/access/render/RenderSupport.h"

namespace {

using orvo::ui::qt::QtBackend;

using access_render::Save;
using access_render::SnapshotNextModal;
using access_render::g_failures;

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
  std::filesystem::path root;
  if (const int failed = access_render::PrepareRender(argc, argv, "gui_access_render", &root)) return failed;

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

  return access_render::FinishRender(root);
}
