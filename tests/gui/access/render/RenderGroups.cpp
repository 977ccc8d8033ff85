// gui_access_group_render OUTDIR
// Draws the authority groups of the access module as the operator sees
// them to PNG files in OUTDIR: the groups page (in the main window's page
// area at its first size) and the group dialog of a stored group with both
// pickers filled (devices with their relays, the department and person tree
// with the chosen persons), and a new group with a department ticked. The
// windows run over a temporary program folder (the program's skin and
// database copied in).
#include <QApplication>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessAuthorityGroupView.h"
#include "gui/access/AccessView.h"
#include "gui/access/AuthorityGroupDlg.h"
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
// Gives the ID of the latest insert as text, ready to be joined into SQL. Call it right after the
// insert it is meant for, as the next insert replaces the value.
std::wstring LastId() { return std::to_wstring(GetThreadDB()->LastInsertRowId()); }

// Returns the row ID the database gave, as text, so the result holds even if the table already had
// devices. Each device is stored with State 1. Names and relay names are joined into the SQL
// unescaped and must hold no single quote.
std::wstring AddDevice(const std::wstring& name, const std::wstring& ip, const std::wstring& model,
                       const std::vector<std::pair<std::wstring, std::wstring>>& relays) {
  static int n = 0;
  ++n;
  wchar_t mac[32];
  // The counter keeps the addresses apart: the first device gets 0x2A40 + 7, written as
  // 0C1105002A47, and the second 0C1105002A4E.
  std::swprintf(mac, 32, L"0C1105%06X", 0x2A40 + n * 7);
  Exec(L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (1, '" + ip + L"', '" + mac + L"', '" + name +
       L"', '" + model + L"')");
  // Read before the relays are stored, because their inserts would change the latest row ID and
  // the relays would then point to the wrong device.
  const std::wstring id = LastId();
  for (const auto& [type, relayName] : relays) {
    Exec(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + L", '" + type + L"', '" +
         relayName + L"')");
  }
  return id;
}

// Stores the group first and then its links to schedules, devices and persons, all by row IDs
// given as text, so those rows must be stored beforehand. An empty list adds no links of that
// kind.
std::wstring AddGroup(const std::wstring& name, const std::vector<std::wstring>& schedules,
                      const std::vector<std::pair<std::wstring, std::wstring>>& devices,
                      const std::vector<std::wstring>& persons) {
  Exec(L"INSERT INTO Authority (Name) VALUES ('" + name + L"')");
  // Kept before the link rows are inserted, for each of them needs the group's ID and moves the
  // latest row ID on.
  const std::wstring id = LastId();
  for (const std::wstring& s : schedules) {
    Exec(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (" + s + L", " + id + L")");
  }
  // The second value of each pair goes unchanged into DeviceRelayFlag, while the security relay
  // flag is '1' for each device.
  for (const auto& [device, relays] : devices) {
    Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES (" +
         device + L", " + id + L", '" + relays + L"', '1')");
  }
  for (const std::wstring& p : persons) {
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + p + L", " + id + L")");
  }
  return id;
}

void RenderGroupPage() {
  access_test::CAccessHostWnd host(nullptr, 1280, 716, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  // The page is chosen in the navigation before its rows are counted, as the check below relies on
  // the groups being listed.
  ChooseNode(host, kTreenodeAccessAuthorityGroup);
  CAccessAuthorityGroupView* page = host.Access() ? host.Access()->GetAuthorityGroupPage() : nullptr;
  // Main stores four groups, so fewer than three rows means the list was not filled as expected.
  // That counts as a failure and no picture is saved.
  if (!page || page->Rows().size() < 3) {
    ++g_failures;
    return;
  }
  page->Rows()[1]->SetChecked(true);
  Save(host.GetHWND(), L"AccessAuthorityGroups.png");
}

}  // namespace

int main(int argc, char** argv) {
  // The dialog is wider than the default offscreen screen: a desktop's.
  const std::string screen = "/tmp/orvo-group-render-screen-" + std::to_string(::getpid()) + ".json";
  // A platform set by the caller wins; then neither the file nor the variable is written.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is complete
    // and closed before Qt reads it. The two raw strings join into one JSON text.
    std::ofstream(screen) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                             R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    // Has to be set before the QApplication is made, because Qt picks its platform plugin and
    // reads the plugin's options there.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str());
  }
  std::filesystem::path root;
  if (const int failed = access_render::PrepareRender(argc, argv, "gui_access_group_render", &root)) return failed;

  QApplication app(argc, argv);
  QtBackend::Install();

  const std::vector<std::pair<std::wstring, std::wstring>> allRelays = {
      {L"RelayTypeA", L"Main lock"},          {L"RelayTypeB", L"Side gate"},
      {L"RelayTypeSA", L"Security Relay A"}, {L"RelayTypeSB", L"Security Relay B"}};
  const std::vector<std::pair<std::wstring, std::wstring>> oneRelay = {{L"RelayTypeA", L"Relay A"}};
  const std::vector<std::pair<std::wstring, std::wstring>> fourRelays = {{L"RelayTypeA", L"Door 1"},
                                                                         {L"RelayTypeB", L"Door 2"},
                                                                         {L"RelayTypeC", L"Door 3"},
                                                                         {L"RelayTypeD", L"Door 4"}};
  // The IDs of these four devices are kept for the groups below; the three that follow belong to
  // no group and appear in the picker as devices not chosen.
  const std::wstring lobby = AddDevice(L"Main entrance lobby", L"192.168.10.21", L"ABC-100", allRelays);
  const std::wstring garage = AddDevice(L"Garage ramp", L"192.168.10.22", L"ABC-100", oneRelay);
  const std::wstring lab = AddDevice(L"Laboratory wing, level 2", L"192.168.10.23", L"ABC-400", fourRelays);
  const std::wstring store = AddDevice(L"Warehouse", L"192.168.10.24", L"ABC-100", oneRelay);
  AddDevice(L"Staff canteen", L"192.168.10.25", L"ABC-210", {{L"RelayTypeA", L"Relay A"}, {L"RelayTypeB", L"Relay B"}});
  AddDevice(L"Server room", L"192.168.10.26", L"ABC-400", allRelays);
  AddDevice(L"Roof access", L"192.168.10.27", L"ABC-100", oneRelay);

  std::vector<std::wstring> schedules;
  // The four schedules differ in name alone. Their IDs are kept in this order, so schedules[1] is
  // the weekend guards and schedules[3] the night watch.
  for (const wchar_t* name : {L"Office hours", L"Weekend guards", L"Cleaners (early shift)", L"Night watch"}) {
    Exec(std::wstring(L"INSERT INTO Schedule (Name, Type, Weekly, TimeStart, TimeEnd) VALUES ('") + name +
         L"', 1, '12345', '08:00:00', '18:00:00')");
    schedules.push_back(LastId());
  }
  Exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Public holidays', 1)");
  // Read before the second holiday is inserted, since the link to the staff group needs the ID of
  // the first.
  const std::wstring holiday = LastId();
  Exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Company outing', 0)");

  // The IDs are fixed here so that the persons below and the search for department 910 can name
  // them. Sales and Research & Development lie under Head office, while Facility services stands
  // beside it with parent 0.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (910, 'Head office', 0, 0), "
       L"(911, 'Sales', 910, 1), (912, 'Research & Development', 910, 1), (913, 'Facility services', 0, 1)");
  // The third value is the department ID. One person belongs directly to Head office (910), so the
  // tree shows a department that has both persons and sub-departments.
  const wchar_t* people[][3] = {
      {L"E1001", L"Anna Keller", L"911"},     {L"E1002", L"Bruno Weiss", L"911"},  {L"E1003", L"Clara Neumann", L"912"},
      {L"E1004", L"David Fischer", L"912"},   {L"E1005", L"Eva Schmidt", L"912"},  {L"E1006", L"Felix Wagner", L"913"},
      {L"E1007", L"Greta Hoffmann", L"913"},  {L"E1008", L"Hugo Becker", L"910"},
  };
  std::vector<std::wstring> persons;
  for (const auto& p : people) {
    Exec(std::wstring(L"INSERT INTO User (PersonnelID, Name, DepartmentID, MetaTime) VALUES ('") + p[0] + L"', '" +
         p[1] + L"', " + p[2] + L", 0)");
    // Keeps the order of people: persons[0] is E1001 and persons[7] is E1008.
    persons.push_back(LastId());
  }
  // These six are everyone in Head office and its two sub-departments; persons[5] and persons[6],
  // from Facility services, are left out. The ID is kept for the holiday link and for the dialog
  // of the stored group.
  const std::wstring staff = AddGroup(L"Office staff", {schedules[0]}, {{lobby, L"3"}, {lab, L"15"}},
                                      {persons[0], persons[1], persons[2], persons[3], persons[4], persons[7]});
  AddGroup(L"Weekend security", {schedules[1], schedules[3]}, {{lobby, L"1"}, {garage, L"1"}, {store, L"1"}},
           {persons[5], persons[6]});
  AddGroup(L"Cleaning crew", {schedules[2]}, {{garage, L"1"}}, {persons[6]});
  // A group with a schedule but no devices or persons, so the page also shows an empty one.
  AddGroup(L"Visitors", {schedules[0]}, {}, {});
  Exec(L"INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (" + staff + L", " + holiday + L")");

  // Called after all the groups and links are stored, so that the page finds them when it is
  // opened.
  RenderGroupPage();
  {
    CAuthorityGroupDlg dialog(std::stoi(staff), nullptr);
    SnapshotNextModal(L"AuthorityGroupDlg.png", 2);
    dialog.ShowModal();
  }
  {
    // A new group with the department Head office ticked: its own person
    // and those of its sub-departments are chosen with it.
    CAuthorityGroupDlg dialog(0, nullptr);
    // The tick is a task that runs inside ShowModal. Activating the check box works as a click
    // does, so the six persons of departments 910, 911 and 912 are chosen and the two of 913 are
    // not. Without a node for 910, the dialog is drawn with nothing ticked.
    orvo::ui::PostTask(std::this_thread::get_id(), [&dialog] {
      if (CTreeNodeData* head = dialog.PersonTree().FindDepartmentNode(910)) head->GetCheckBox()->Activate();
    });
    SnapshotNextModal(L"AuthorityGroupDlg-new.png", 2);
    dialog.ShowModal();
  }
  // Done after the last window has closed. If the caller set the platform and no file was written,
  // remove finds nothing and does not throw.
  std::filesystem::remove(screen);
  return access_render::FinishRender(root);
}
