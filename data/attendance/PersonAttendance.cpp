#include "data/attendance/PersonAttendance.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

namespace {

// The tables that hold rows of a person, keyed by PerID.
constexpr const wchar_t* kPersonTables[] = {L"ReCheck", L"Leave", L"ShiftSchedule", L"AttendanceStatisicsDaily",
                                            L"AttendanceStatisicsMonthly"};

// Deletes the rows of every table whose PerID matches `condition`, a
// condition on PerID whose placeholders `bind` fills.
template <class Bind>
int DeleteAttendanceWhere(const wchar_t* condition, Bind bind) {
  const bool kept = orvo::store::RunInSavepoint([&] {
    for (const wchar_t* table : kPersonTables) {
      CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"DELETE FROM %s WHERE %s", table, condition));
      bind(st);
      st.ExecuteDML();
    }
  });
  return kept ? 0 : -1;
}

}  // namespace

int DeletePersonAttendance(const CString& personnelId) {
  if (personnelId.IsEmpty()) return 0;
  return DeleteAttendanceWhere(L"PerID = ?", [&](CppSQLite3Statement& st) { st.BindText(1, personnelId); });
}

int DeleteDepartmentAttendance(int departmentId) {
  return DeleteAttendanceWhere(L"PerID IN (SELECT PersonnelID FROM User WHERE DepartmentID = ? AND PersonnelID <> '')",
                               [&](CppSQLite3Statement& st) { st.BindInt(1, departmentId); });
}
