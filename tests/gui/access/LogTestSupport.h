#pragma once
// What the record logs' tests share: rows put straight into the tables
// (devices, departments, persons, access and temperature records, alarms,
// re-checks), the access module opened on one of its pages, the rows a page
// shows and the answers to the windows an action opens.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/access/AccessDoorLogView.h"
#include "gui/access/AccessDoorRecheckLogView.h"
#include "gui/access/AccessTemperatureView.h"
#include "gui/access/LogAlarmView.h"
#include "platform/mfc/OleDateTime.h"
#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {

// "YYYY-MM-DD" of today, and of the day `days` from today.
inline std::wstring Day(int days = 0) {
  COleDateTime day = COleDateTime::GetCurrentTime() + COleDateTimeSpan(days, 0, 0, 0);
  return day.Format(L"%Y-%m-%d").GetString();
}
// A time of today ("HH:MM:SS").
inline std::wstring Today(const std::wstring& time) { return Day() + L" " + time; }
// SQL text literal.
inline std::wstring Q(const std::wstring& text) {
  std::wstring quoted = L"'";
  for (wchar_t c : text) {
    if (c == L'\'') quoted += L'\'';
    quoted += c;
  }
  return quoted + L"'";
}

// One access record as the background program stores it.
struct AccessRow {
  AccessRow(std::wstring mac, int status, std::wstring user, std::wstring personnelId, int department,
            int verification, std::wstring snapshot, std::wstring time, int accessMode = 0, std::wstring relay = L"",
            std::wstring securityRelay = L"")
      : mac(std::move(mac)),
        status(status),
        user(std::move(user)),
        personnelId(std::move(personnelId)),
        department(department),
        verification(verification),
        snapshot(std::move(snapshot)),
        time(std::move(time)),
        accessMode(accessMode),
        relay(std::move(relay)),
        securityRelay(std::move(securityRelay)) {}
  std::wstring mac;
  int status;
  std::wstring user;
  std::wstring personnelId;
  int department;
  int verification;
  std::wstring snapshot;
  std::wstring time;  // today 08:00:00 when empty
  int accessMode;
  std::wstring relay;
  std::wstring securityRelay;
};

// What an action's wait dialog, file chooser and message boxes are answered.
class LogTest : public AccessTest {
 protected:
  void TearDown() override {
    orvo::ui::testing::Headless().Reset();
    AccessTest::TearDown();
  }

  static int LastId(const std::wstring& table) { return std::stoi(Query(L"SELECT max(ID) FROM " + table)); }
  // The MAC of a device row.
  static std::wstring MacOf(int device) { return Query(L"SELECT Mac FROM Devices WHERE ID=" + std::to_wstring(device)); }

  static int AddDepartment(const std::wstring& name) {
    Exec(L"INSERT INTO Department (Name, ParmentID) VALUES (" + Q(name) + L", 0)");
    return LastId(L"Department");
  }
  static int AddPerson(const std::wstring& personnelId, const std::wstring& name, int department) {
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES (" + Q(personnelId) + L", " + Q(name) + L", " +
         std::to_wstring(department) + L")");
    return LastId(L"User");
  }
  static int AddAccess(const AccessRow& r) {
    Exec(L"INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, VerificationMode, "
         L"Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) VALUES (" +
         Q(r.mac) + L", " + std::to_wstring(r.status) + L", " + Q(r.user) + L", " + Q(r.personnelId) + L", " +
         std::to_wstring(r.department) + L", " + std::to_wstring(r.verification) + L", " + Q(r.snapshot) + L", " +
         Q(r.time.empty() ? Today(L"08:00:00") : r.time) + L", " + std::to_wstring(r.accessMode) + L", " +
         Q(r.relay) + L", " + Q(r.securityRelay) + L")");
    return LastId(L"AccessRecord");
  }
  static int AddTemperature(const std::wstring& mac, int status, const std::wstring& temperature,
                            const std::wstring& time, const std::wstring& snapshot = L"") {
    Exec(L"INSERT INTO TemperatureRecord (DeviceMAC, Status, Temperature, Snapshot, CreateTime) VALUES (" + Q(mac) +
         L", " + std::to_wstring(status) + L", " + Q(temperature) + L", " + Q(snapshot) + L", " + Q(time) + L")");
    return LastId(L"TemperatureRecord");
  }
  static int AddAlarm(const std::wstring& mac, int code, const std::wstring& time) {
    Exec(L"INSERT INTO AlarmLog (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES ('Alarm', 1, " + Q(mac) +
         L", " + Q(time) + L", " + std::to_wstring(code) + L")");
    return LastId(L"AlarmLog");
  }
  static int AddRecheck(int mode, const std::wstring& personnelId, const std::wstring& name,
                        const std::wstring& recheckTime) {
    Exec(L"INSERT INTO AccessRecheck (AccessMode, PersonnelID, PersonnelName, RecheckTime) VALUES (" +
         std::to_wstring(mode) + L", " + Q(personnelId) + L", " + Q(name) + L", " + Q(recheckTime) + L")");
    return LastId(L"AccessRecheck");
  }

  // Opens the module and shows the page of that tab (which loads it).
  void OpenOn(int tab) {
    Open();
    ShowTab(tab);
  }
  void ShowTab(int tab) {
    CTreeNodeUI node;
    node.AddCustomAttribute(kAttrTabIndex, std::to_wstring(tab).c_str());
    Access()->SelectPage(&node);
  }
  CAccessDoorLogView* DoorLog() { return Access()->GetDoorLogPage(); }
  CAccessDoorDailyLogView* Daily() { return DoorLog()->GetDailyView(); }
  CAccessDoorRecheckLogView* Recheck() { return DoorLog()->GetRecheckView(); }
  CAccessTemperatureView* Temperature() { return Access()->GetTemperaturePage(); }
  CLogAlarmView* Alarms() { return Access()->GetAlarmPage(); }

  // The IDs of the rows a page shows, in order.
  static std::vector<int> Ids(CRecordLogPage* page) {
    std::vector<int> ids;
    for (CRecordRowItem* row : page->Rows()) ids.push_back(row->GetId());
    return ids;
  }
  // The text of a label of every row.
  static std::vector<std::wstring> Column(CRecordLogPage* page, LPCTSTR label) {
    std::vector<std::wstring> texts;
    for (CRecordRowItem* row : page->Rows()) texts.push_back(row->GetLabel(label).GetString());
    return texts;
  }
  // The row of a record.
  template <class Row>
  static Row* RowOf(CRecordLogPage* page, int id) {
    for (CRecordRowItem* row : page->Rows()) {
      if (row->GetId() == id) return dynamic_cast<Row*>(row);
    }
    return nullptr;
  }
  // Ticks a row's box as the operator does (the page is told).
  static void Tick(CRecordRowItem* row, bool state) { row->SetCheck(state); }

  // The wait dialog the next modal loop shows: left to close itself.
  static void LetWaitDialogRun() { AnswerNextModal([](UIDriver&) {}); }
  // A question answered with Yes / No.
  static void AnswerYes(Seen* seen = nullptr) { AnswerMessageBox(seen, L"btn_yes"); }
  static void AnswerNo(Seen* seen = nullptr) { AnswerMessageBox(seen, L"btn_no"); }
  // The file chooser answers this path (empty: cancelled).
  static void ChooseFile(const std::filesystem::path& path) {
    orvo::ui::testing::Headless().AnswerNextFileDialog(path.wstring());
  }

  // A file of the test's folder; its text.
  std::filesystem::path FileOf(const std::string& name) { return folder_.Root() / name; }
  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace access_test
