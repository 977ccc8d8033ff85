// gui_access_antipassback_render OUTDIR
// Draws the anti-passback rules of the access module as the operator sees
// them to PNG files in OUTDIR: the anti-passback page (in the main window's
// page area at its first size, two rows ticked), the dialog for new rules
// (the devices without rules) and the dialog of one device's rules with
// three Wiegand readers and with all four. The windows run over a temporary program folder
// (the program's skin and database copied in).
#include <QApplication>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessAntiPassbackView.h"
#include "gui/access/AccessView.h"
#include "gui/access/AntipassbackDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "platform/duilib/qt/QtBackend.h"
#include "tests/gui/access/AccessHostWnd.h"
#include "tests/gui/access/render/RenderSupport.h"

namespace {

using orvo::ui::qt::QtBackend;

using access_render::ChooseNode;
using access_render::Save;
using access_render::SnapshotNextModal;
using access_render::g_failures;

using access_render::Exec;

int AddDevice(const std::wstring& name, int n, const std::wstring& model) {
  wchar_t mac[32];
  std::swprintf(mac, 32, L"5C:F2:86:1A:%02X:%02X", 0x30 + n, 0x11 * n % 256);
  Exec(L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (1, '10.12.4." + std::to_wstring(20 + n) +
       L"', '" + mac + L"', '" + name + L"', '" + model + L"')");
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

void AddRule(int device, const wchar_t* sensor, int mode) {
  Exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (" + std::to_wstring(device) +
       L", '" + sensor + L"', " + std::to_wstring(mode) + L")");
}

void RenderPage() {
  access_test::CAccessHostWnd host(nullptr, 1280, 716, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  ChooseNode(host, L"treenode_access_anti_passback");
  CAccessAntiPassbackView* page = host.Access() ? host.Access()->GetAntiPassbackPage() : nullptr;
  if (!page || page->Rows().size() < 4) {
    ++g_failures;
    return;
  }
  page->Rows()[1]->SetChecked(true);
  page->Rows()[3]->SetChecked(true);
  Save(host.GetHWND(), L"AccessAntiPassback.png");
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  if (const int failed = access_render::PrepareRender(argc, argv, "gui_access_antipassback_render", &root)) {
    return failed;
  }
  QApplication app(argc, argv);
  QtBackend::Install();

  const int lobby = AddDevice(L"Main entrance turnstile 1", 1, L"ABC-100");
  const int lobby2 = AddDevice(L"Main entrance turnstile 2", 2, L"ABC-100");
  const int garage = AddDevice(L"Car park barrier (level -1, ramp north)", 3, L"ABC-300");
  const int lab = AddDevice(L"Laboratory airlock", 4, L"ABC-200");
  const int store = AddDevice(L"Warehouse gate", 5, L"ABC-300");
  AddDevice(L"Server room", 6, L"ABC-200");
  AddDevice(L"Roof access", 7, L"ABC-100");
  AddDevice(L"Canteen side door", 8, L"ABC-100");
  AddDevice(L"Delivery yard gate (east building)", 9, L"ABC-300");
  AddDevice(L"Reception", 10, L"ABC-200");
  AddDevice(L"Bicycle shed", 11, L"ABC-100");
  AddDevice(L"Archive", 12, L"ABC-200");
  AddRule(lobby, L"Internal", 1);
  AddRule(lobby, L"WiegandA", 2);
  AddRule(lobby2, L"Internal", 1);
  AddRule(lobby2, L"WiegandA", 2);
  AddRule(garage, L"WiegandA", 1);
  AddRule(garage, L"WiegandB", 2);
  AddRule(garage, L"WiegandC", 1);
  AddRule(garage, L"WiegandD", 2);
  AddRule(lab, L"Internal", 2);
  AddRule(lab, L"WiegandB", 2);
  AddRule(store, L"Internal", 1);

  RenderPage();
  {
    CAddAntipassbackDlg dlg(nullptr);
    SnapshotNextModal(L"AddAntipassbackDlg.png", 2);
    dlg.ShowModal();
  }
  {
    AntiPassbackListInfo line;
    line.DeviceID = garage;
    line.LocationName = L"Car park barrier (level -1, ramp north)";
    line.MAC = L"5C:F2:86:1A:33:33";
    Exec(L"DELETE FROM DeviceAntiPassbackSetting WHERE DeviceID = " + std::to_wstring(garage) +
         L" AND SensorType = 'WiegandD'");
    AddRule(garage, L"Internal", 1);
    CEditAntipassbackDlg dlg(line, nullptr);
    SnapshotNextModal(L"EditAntipassbackDlg.png", 2);
    dlg.ShowModal();
  }
  {
    // All four Wiegand readers: no add line, the tallest window.
    AntiPassbackListInfo line;
    line.DeviceID = lab;
    line.LocationName = L"Laboratory airlock";
    line.MAC = L"5C:F2:86:1A:34:44";
    for (const wchar_t* sensor : {L"WiegandA", L"WiegandC", L"WiegandD"}) AddRule(lab, sensor, 1);
    CEditAntipassbackDlg dlg(line, nullptr);
    SnapshotNextModal(L"EditAntipassbackDlg-four.png", 2);
    dlg.ShowModal();
  }
  return access_render::FinishRender(root);
}
