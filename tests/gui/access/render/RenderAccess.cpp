// gui_access_render OUTDIR
// Draws the access module as the operator sees it to PNG files in OUTDIR:
// the realtime monitor with online, offline and open doors (the link to a
// stand-in background program up; in the main window's page area at its
// first size and maximised), the relay chooser,
// the wait of a door command, the result of a command on several doors, the
// result of a door mode and the refusal while a door mode is on; the record
// logs (door access, re-check, temperature, alarms) with a day of records,
// the re-check entry and the person picker. The windows run over a
// temporary program folder (the program's skin and database copied in).
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessDoorLogView.h"
#include "gui/access/AccessDoorRecheckDlg.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/access/AccessView.h"
#include "gui/access/PersonSelectDlg.h"
#include "gui/access/DoorCommandWaitDlg.h"
#include "gui/access/OpenCloseDoorDlg.h"
#include "gui/access/OpendoorDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/Process.h"
#include "tests/gui/access/AccessHostWnd.h"
#include "tests/support/LinkStandIn.h"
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
  // The name goes into the SQL text as it is, so it must hold no single quote and the whole
  // statement must fit the 512 characters of the buffer.
  std::swprintf(sql, 512,
                L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (%d, '192.168.10.%d', "
                L"'02000000%04X', '%ls', 'ABC-100')",
                state, 20 + n, n, name);
  GetThreadDB()->ExecuteDML(sql);
  const int id = n;
  for (const std::wstring& type : relays) {
    // Cuts the nine characters of "RelayType": "RelayTypeA" leaves "A" and becomes "Relay A",
    // while "RelayTypeSA" leaves "SA", whose length of two selects "Security Relay A". A type
    // shorter than nine characters would make substr throw.
    const std::wstring letter = type.substr(9);
    const std::wstring relayName = letter.size() == 2 ? L"Security Relay " + letter.substr(1) : L"Relay " + letter;
    std::swprintf(sql, 512, L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (%d, '%ls', '%ls')", id,
                  type.c_str(), relayName.c_str());
    GetThreadDB()->ExecuteDML(sql);
  }
  // A null or empty input leaves the device without a DeviceInputStatus row, as for the Server
  // room; an offline device can still have one, as the Garage does.
  if (input && *input) {
    std::swprintf(sql, 512, L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (%d, '%ls')", id, input);
    GetThreadDB()->ExecuteDML(sql);
  }
  return id;
}

// Needs at least six results, as they are read without a size check: the first four fill
// RelayResult and the next two SecurityRelayResult. {1, 1, 1, 1, 1, 0} thus sets all four relays
// and the first security relay to 1 and the second to 0.
RemoteControlAck Ack(int id, std::vector<int> results) {
  RemoteControlAck ack{};
  ack.DeviceID = id;
  for (int i = 0; i < 4; ++i) ack.RelayResult[i] = results[i];
  for (int i = 0; i < 2; ++i) ack.SecurityRelayResult[i] = results[4 + i];
  return ack;
}

// Each call builds its own host window, so the two sizes share no window state, just the devices
// in the database. The devices must be stored before the call.
void RenderMonitor(int width, int height, const std::wstring& file) {
  access_test::CAccessHostWnd host(nullptr, width, height, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  // A missing page is counted in g_failures instead of ending the program, so main still draws the
  // other pictures.
  CAccessRealtimeView* page = host.Access() ? host.Access()->GetRealtimePage() : nullptr;
  if (!page) {
    ++g_failures;
    return;
  }
  // Calling the timer's handler directly runs the layout step now, before the tiles are looked up
  // and the picture is taken, without waiting for the timer to fire.
  page->OnTimer(kRealtimeLayoutTimerId);
  if (CAccessDoorContainerUI* tile = page->FindDoorTile(2)) tile->SetCheck(true);
  if (CAccessDoorContainerUI* tile = page->FindDoorTile(5)) tile->SetCheck(true);
  Save(host.GetHWND(), file);
}

void Sql(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

// Takes the date from the clock and the time from the caller, so TodayAt(8, 15, 0) ends in
// "08:15:00". The records belong to the day of the run, and the dates in the pictures change with
// it.
std::wstring TodayAt(int hour, int minute, int second) {
  wchar_t text[32];
  const COleDateTime now = COleDateTime::GetCurrentTime();
  std::swprintf(text, 32, L"%04d-%02d-%02d %02d:%02d:%02d", now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute,
                second);
  return text;
}

// A working day of records: persons in departments, access records of the
// devices AddDevice made, manual re-checks, temperature readings, alarms.
void AddLogRecords() {
  Sql(L"INSERT INTO Department (Name, ParmentID) VALUES ('Sales', 1), ('Engineering', 1), ('Facilities', 1)");
  const struct {
    const wchar_t* id;
    const wchar_t* name;
    int department;
  } people[] = {{L"E1001", L"Alice Martin", 2},      {L"E1002", L"Bruno Keller", 3},
                {L"E1003", L"Chiara Rossi", 3},      {L"E1004", L"Dmitri Volkov", 4},
                {L"E1005", L"Emma Johansson", 2},    {L"E1006", L"Farah Haddad", 3},
                {L"E1007", L"Gustavo Pereira Lima", 4}, {L"E1008", L"Hannah Schmidt", 2}};
  for (const auto& p : people) {
    // The department number is a position, not an ID: it counts the named departments in ID order
    // from 1. For 2 the OFFSET is 1, which skips one named department and takes the second.
    Sql(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('" + std::wstring(p.id) + L"', '" + p.name +
        L"', (SELECT ID FROM Department WHERE Name != '' ORDER BY ID LIMIT 1 OFFSET " +
        std::to_wstring(p.department - 1) + L"))");
  }
  const int modes[] = {1, 2, 4, 1, 8, 16, 32, 1, 2, 1, 4, 1, 64, 2, 1, 1};
  // The bound 16 must match the length of modes. The persons repeat after eight records and the
  // devices after seven, so record 8 pairs the first person again with device 2, and device 8 gets
  // no access record.
  for (int i = 0; i < 16; ++i) {
    const auto& p = people[i % 8];
    const int device = 1 + i % 7;
    // Records 3, 8 and 13 are the refused ones and get Status 1.
    const bool refused = i % 5 == 3;
    // Selecting from Devices copies the Mac of the stored device; with an unknown ID the SELECT
    // yields no row and nothing is inserted. The times rise with i: record 7 falls at 09:49:31,
    // record 8 at 09:56:44 and record 9 at 10:03:57, where the minutes wrap just as the hour steps
    // on. Every third record, from record 0, gets a snapshot path and the others an empty one.
    Sql(L"INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, VerificationMode, "
        L"Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) SELECT Mac, " +
        std::to_wstring(refused ? 1 : 0) + L", '" + p.name + L"', '" + p.id +
        L"', (SELECT DepartmentID FROM User WHERE PersonnelID='" + p.id + L"'), " + std::to_wstring(modes[i]) +
        L", CASE WHEN " + std::to_wstring(i % 3) + L" = 0 THEN Mac || '/snap" + std::to_wstring(i) +
        L".jpg' ELSE '' END, '" + TodayAt(7 + i / 3, (i * 7) % 60, (i * 13) % 60) + L"', " + std::to_wstring(i % 3) +
        L", '" + (i % 4 == 1 ? L"12" : L"1") + L"', '" + (i % 6 == 2 ? L"1" : L"") +
        L"' FROM Devices WHERE ID=" + std::to_wstring(device));
  }
  for (int i = 0; i < 6; ++i) {
    // Steps of three through eight persons give the indexes 0, 3, 6, 1, 4 and 7, so the six
    // re-checks belong to six different persons.
    const auto& p = people[(i * 3) % 8];
    Sql(L"INSERT INTO AccessRecheck (AccessMode, PersonnelID, PersonnelName, RecheckTime) VALUES (" +
        std::to_wstring(i % 3) + L", '" + p.id + L"', '" + p.name + L"', '" + TodayAt(8 + i, 15, 0) + L"')");
  }
  // Goes with statuses by index, and the loop below reads eight of each: 38.2 and 39.0 carry
  // status 1, 35.1 carries status 2 and the rest 0. A change to one array needs the same change in
  // the other.
  const wchar_t* temperatures[] = {L"36.4", L"36.9", L"38.2", L"35.1", L"36.6", L"37.1", L"36.8", L"39.0"};
  const int statuses[] = {0, 0, 1, 2, 0, 0, 0, 1};
  for (int i = 0; i < 8; ++i) {
    Sql(L"INSERT INTO TemperatureRecord (DeviceMAC, Status, Temperature, Snapshot, CreateTime) SELECT Mac, " +
        std::to_wstring(statuses[i]) + L", '" + temperatures[i] + L"', Mac || '/temp" + std::to_wstring(i) +
        L".jpg', '" + TodayAt(7 + i, 40, 12) + L"' FROM Devices WHERE ID=" + std::to_wstring(1 + i % 4));
  }
  const int codes[] = {8, 9, 10, 11, 10, 8};
  for (int i = 0; i < 6; ++i) {
    // The device IDs run 1, 3, 5, 7, 2, 4, so no device has two alarms, and the times go from
    // 06:05:30 to 16:05:30 in steps of two hours.
    Sql(L"INSERT INTO AlarmLog (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) SELECT 'Alarm', " +
        std::to_wstring(i + 1) + L", Mac, '" + TodayAt(6 + i * 2, 5, 30) + L"', " + std::to_wstring(codes[i]) +
        L" FROM Devices WHERE ID=" + std::to_wstring(1 + (i * 2) % 7));
  }
}

// The access module on a page (tab), drawn in the main window's page area.
void RenderLogPage(int tab, bool recheckTab, const std::wstring& file) {
  access_test::CAccessHostWnd host(nullptr, 1280, 716, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  // The page's row of the navigation tree, chosen as the operator does.
  auto* tree = static_cast<CTreeViewUI*>(host.Manager()->FindControl(kTreeAccess)->GetInterface(L"TreeView"));
  for (int i = 0; i < tree->GetCount(); ++i) {
    // The row's attribute is text, so the tab number is turned into text to compare.
    if (tree->GetItemAt(i)->GetCustomAttribute(kAttrTabIndex) == std::to_wstring(tab).c_str()) tree->SelectItem(i, true);
  }
  if (recheckTab) {
    // The re-check records are reached from the door log: main passes kTabDoorLog for both
    // pictures, and this button press after the row's selection makes the difference.
    if (CControlUI* button = host.Manager()->FindControl(kAccessDoorLogBtnRecheck)) button->Activate();
  }
  if (tab == kTabDoorLog && !recheckTab) {
    // Two rows ticked, as an operator about to delete them.
    std::vector<CRecordRowItem*> rows = host.Access()->GetDoorLogPage()->GetDailyView()->Rows();
    // Row index 3 is used below, so at least four rows are needed; with fewer, the page is drawn
    // with no row ticked.
    if (rows.size() > 3) {
      rows[1]->SetCheck(true);
      rows[3]->SetCheck(true);
    }
  }
  Save(host.GetHWND(), file);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  // A non-zero result ends the program with that exit code before any window is made.
  if (const int failed = access_render::PrepareRender(argc, argv, "gui_access_render", &root)) return failed;

  QApplication app(argc, argv);
  QtBackend::Install();
  // The background program runs: the doors show their marks.
  const orvo::test::CLinkStandIn link;
  // A link that is down gives just this warning: g_failures is not raised and the pictures are
  // still drawn.
  if (!link.IsUp()) std::fprintf(stderr, "gui_access_render: the link did not come up; every door shows offline\n");

  // The order of these calls fixes the IDs 1 to 8 that the code below uses as literals. A device
  // put in between would shift the later ones, such as the Warehouse, which is device 6.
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
    // The snapshot is arranged before ShowModal, because ShowModal does not return until the
    // dialog has closed.
    SnapshotNextModal(L"OpenCloseDoorDlg.png");
    dlg.ShowModal();
  }
  {
    COpenCloseDoorDlg dlg(nullptr, 1);
    // Device 6 has all four relays and both security relays, the fullest case for the chooser.
    dlg.SetDeviceId(6);
    SnapshotNextModal(L"OpenCloseDoorDlg-six.png");
    dlg.ShowModal();
  }
  {
    CDoorCommandWaitDlg wait(nullptr, nullptr);
    wait.SetMessage(kTextUnlocking);
    // The task is queued first and runs inside ShowModal's message loop. It must save the picture
    // before EndWait closes the dialog. The window is found by class name alone, so no other
    // dialog of that class may be open at this moment.
    orvo::ui::PostTask(std::this_thread::get_id(), [&wait] {
      Save(FindWindowW(kOrvoBaseDlgClassName, nullptr), L"DoorCommandWait.png");
      wait.EndWait();
    });
    wait.ShowModal();
  }
  {
    COpendoorDlg dlg(nullptr, kResultOpenDoors);
    // The lists mix the cases: device 1 answers with 1 for each relay and device 2 with 0, devices
    // 4 and 7 are in the first list without an answer, and device 3, stored with State 0, stands
    // just in the second.
    dlg.SetResults({Ack(1, {1, 1, 1, 1, 1, 1}), Ack(2, {0, 0, 0, 0, 0, 0})}, {L"1", L"2", L"4", L"7"},
                   {L"1", L"2", L"3", L"4", L"7"}, 0);
    SnapshotNextModal(L"OpendoorDlg-doors.png");
    dlg.ShowModal();
  }
  {
    COpendoorDlg dlg(nullptr, kResultLockDown);
    // The first list holds the five devices stored with State 1, the second all eight. Devices 4
    // and 7 again have no answer, and the answers need not follow the order of the lists.
    dlg.SetResults({Ack(1, {1, 0, 0, 0, 0, 0}), Ack(6, {1, 1, 1, 1, 1, 0}), Ack(2, {1, 0, 0, 0, 0, 0})},
                   {L"1", L"2", L"4", L"6", L"7"}, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}, 1);
    SnapshotNextModal(L"OpendoorDlg-modes.png");
    dlg.ShowModal();
  }
  {
    SnapshotNextModal(L"ModeRefusal.png");
    ShowMessageBox(nullptr, L"Confirmation", kTextModeRefusal, MB_OK);
  }

  // Must follow the AddDevice calls, since the access, temperature and alarm records take their
  // Mac from the stored devices.
  AddLogRecords();
  RenderLogPage(kTabDoorLog, false, L"AccessDoorLog.png");
  RenderLogPage(kTabDoorLog, true, L"AccessRecheckLog.png");
  RenderLogPage(kTabTemperatureLog, false, L"AccessTemperatureLog.png");
  RenderLogPage(kTabAlarmLog, false, L"AccessAlarmLog.png");
  {
    CAccessDoorRecheckDlg dlg(nullptr);
    // The fields are filled by a task that runs once ShowModal handles messages, and it is posted
    // before the snapshot is arranged. The person is one of those AddLogRecords stored.
    orvo::ui::PostTask(std::this_thread::get_id(), [&dlg] {
      dlg.SetPersonnelId(L"E1004");
      dlg.SetPersonnelName(L"Dmitri Volkov");
      if (auto* entry = static_cast<COptionUI*>(dlg.GetPaintManager()->FindControl(kBtnModeEntry))) entry->Selected(true);
    });
    SnapshotNextModal(L"AccessDoorRecheckDlg.png");
    dlg.ShowModal();
  }
  {
    CPersonSelectDlg dlg(nullptr);
    orvo::ui::PostTask(std::this_thread::get_id(), [] {
      const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
      auto* wnd = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
      // If the window is not a WindowImplBase or has no such list, nothing is selected and the
      // picture is still taken. Index 1 is the second row.
      if (auto* list = wnd ? static_cast<CListUI*>(wnd->GetPaintManager()->FindControl(kListPerson)) : nullptr) {
        list->SelectItem(1, false, true);
      }
    });
    SnapshotNextModal(L"PersonSelectDlg.png");
    dlg.ShowModal();
  }

  return access_render::FinishRender(root);
}
