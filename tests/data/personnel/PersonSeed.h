/*
 * Builds person records in memory and holds queries that count link rows without a parent. A test
 * fills in further fields before passing a record to the store, and after a delete expects 0 from
 * each query.
 */
#pragma once
// Test data shared by the person, mobile-access, account and authority
// store tests.
#include <string>

#include "core/util/StringUtil.h"
#include "data/personnel/Personnel.h"

namespace orvo::testing {

// Stores nothing and sets no ID; the store assigns one on insert. Fields not named here start
// empty. The department is not checked, so tests can pass an unknown one on purpose to get a
// person without a department.
inline PersonnelBaseInfo MakePerson(const std::wstring& personnelId, const std::wstring& name, int departmentId) {
  PersonnelBaseInfo p{};
  SafeWcscpy(p.PersonnelID, 64, personnelId.c_str());
  SafeWcscpy(p.Name, 64, name.c_str());
  p.DepartmentID = departmentId;
  return p;
}

// Rows of the link tables that point at no existing row of their parent.
inline const wchar_t* const kOrphanQueries[] = {
    L"SELECT count(*) FROM UserAuthority WHERE UserID NOT IN (SELECT ID FROM User)",
    L"SELECT count(*) FROM UserAuthority WHERE AuthorityID NOT IN (SELECT ID FROM Authority)",
    L"SELECT count(*) FROM DepartmentAuthority WHERE DepartmentID NOT IN (SELECT ID FROM Department)",
    L"SELECT count(*) FROM DepartmentAuthority WHERE AuthorityID NOT IN (SELECT ID FROM Authority)",
    L"SELECT count(*) FROM AuthoritySchedule WHERE AuthorityID NOT IN (SELECT ID FROM Authority)",
    L"SELECT count(*) FROM AuthorityHoliday WHERE AuthorityID NOT IN (SELECT ID FROM Authority)",
    L"SELECT count(*) FROM DeviceAuthority WHERE AuthorityID NOT IN (SELECT ID FROM Authority)",
    L"SELECT count(*) FROM MobileAccess WHERE UserID NOT IN (SELECT ID FROM User)",
    L"SELECT count(*) FROM MobileAccessSendList WHERE MobileAccessID NOT IN (SELECT ID FROM MobileAccess)",
    L"SELECT count(*) FROM User WHERE DepartmentID NOT IN (SELECT ID FROM Department)",
};

}  // namespace orvo::testing
