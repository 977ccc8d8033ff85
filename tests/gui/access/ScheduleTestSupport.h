#pragma once
// What the tests of the schedules and holidays pages share: the access
// module hosted as the main window hosts it (AccessTestSupport.h), the page
// of a tab brought to the front, and rows of the schedule, holiday and
// authority tables written straight into the test's database.
#include <string>
#include <utility>
#include <vector>

#include "gui/access/AccessHolidayView.h"
#include "gui/access/AccessScheduleView.h"
#include "gui/access/ScheduleDlg.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {

inline void Sql(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }
// The first column of the first row ("" without a row or for null).
inline std::wstring SqlValue(const std::wstring& sql) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
  if (q.IsEof()) return std::wstring();
  const wchar_t* value = q.GetFieldValue(0);
  return value ? std::wstring(value) : std::wstring();
}
inline int LastId() { return static_cast<int>(GetThreadDB()->LastInsertRowId()); }

// A Schedule row; its ID.
inline int AddSchedule(const std::wstring& name, int type, const std::wstring& weekly = L"",
                       const std::wstring& timeStart = L"08:00:00", const std::wstring& timeEnd = L"18:00:00",
                       const std::wstring& dateStart = L"", const std::wstring& dateEnd = L"") {
  Sql(L"INSERT INTO Schedule (Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) VALUES ('" + name + L"', " +
      std::to_wstring(type) + L", '" + dateStart + L"', '" + dateEnd + L"', '" + weekly + L"', '" + timeStart +
      L"', '" + timeEnd + L"')");
  return LastId();
}
// An authority group with one device and, when given (above 0), one person,
// schedule and holiday; its ID.
inline int AddGroup(const std::wstring& name, int deviceId, int userId, int scheduleId, int holidayId = 0) {
  Sql(L"INSERT INTO Authority (Name) VALUES ('" + name + L"')");
  const std::wstring group = std::to_wstring(LastId());
  if (deviceId > 0) {
    Sql(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES (" +
        std::to_wstring(deviceId) + L", " + group + L", '1', '0')");
  }
  if (userId > 0) {
    Sql(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(userId) + L", " + group + L")");
  }
  if (scheduleId > 0) {
    Sql(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (" + std::to_wstring(scheduleId) + L", " +
        group + L")");
  }
  if (holidayId > 0) {
    Sql(L"INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (" + group + L", " +
        std::to_wstring(holidayId) + L")");
  }
  return std::stoi(group);
}
inline int AddPerson(const std::wstring& personnelId) {
  Sql(L"INSERT INTO User (PersonnelID, Name, MetaTime) VALUES ('" + personnelId + L"', 'Person " + personnelId +
      L"', 0)");
  return LastId();
}
// An AccessHoliday row with date ranges ("YYYY-MM-DD" pairs); its ID.
inline int AddHoliday(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& ranges,
                      bool repeat = false) {
  Sql(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('" + name + L"', " + (repeat ? L"1" : L"0") + L")");
  const int id = LastId();
  for (const auto& [begin, end] : ranges) {
    Sql(L"INSERT INTO AccessHolidayDate (AccessHolidayID, BeginDate, EndDate) VALUES (" + std::to_wstring(id) + L", '" +
        begin + L"', '" + end + L"')");
  }
  return id;
}
// The stored ranges of a holiday, "begin..end" joined by ";", in order.
inline std::wstring HolidayRanges(int id) {
  return SqlValue(L"SELECT group_concat(BeginDate || '..' || EndDate, ';') FROM (SELECT BeginDate, EndDate FROM "
                  L"AccessHolidayDate WHERE AccessHolidayID = " +
                  std::to_wstring(id) + L" ORDER BY BeginDate)");
}
inline std::wstring DeviceFlag(int id) { return SqlValue(L"SELECT Flag FROM Devices WHERE ID = " + std::to_wstring(id)); }
inline std::wstring Column(const std::wstring& column, int scheduleId) {
  return SqlValue(L"SELECT " + column + L" FROM Schedule WHERE ID = " + std::to_wstring(scheduleId));
}
inline int CurrentYear() { return COleDateTime::GetCurrentTime().GetYear(); }
inline SYSTEMTIME Time(int hour, int minute, int second) {
  SYSTEMTIME st{};
  COleDateTime(2024, 1, 1, hour, minute, second).GetAsSystemTime(st);
  return st;
}
inline SYSTEMTIME Date(int year, int month, int day) {
  SYSTEMTIME st{};
  COleDateTime(year, month, day, 0, 0, 0).GetAsSystemTime(st);
  return st;
}

class ScheduleTest : public AccessTest {
 protected:
  // The host window with the page of a tab shown (its controls are usable
  // by the driver only while shown).
  void OpenTab(int tab) {
    Open();
    CTabLayoutUI* tabs = Access()->GetTabLayout();
    ASSERT_NE(tabs, nullptr);
    tabs->SelectItem(tab);
    Ui().Layout();
  }
  CAccessScheduleView* Schedules() { return Access()->GetSchedulePage(); }
  CAccessHolidayView* Holidays() { return Access()->GetHolidayPage(); }
};

}  // namespace access_test
