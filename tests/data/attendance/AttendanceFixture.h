#pragma once
// Fixture of the attendance store tests: a fresh copy of the shipped
// database with helpers to add persons and to make a statement fail.
#include <string>
#include <vector>

#include "core/db/DbUtil.h"
#include "tests/data/record/StoreTestDatabase.h"

class AttendanceStoreTest : public StoreTestDatabase {
 protected:
  // A department and a person in it; the texts are bound.
  int AddDepartment(const std::wstring& name) {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"INSERT INTO Department (Name) VALUES (?)");
    st.BindText(1, name.c_str());
    st.ExecuteDML();
    return static_cast<int>(GetThreadDB()->LastInsertRowId());
  }

  void AddPerson(const std::wstring& personnelId, const std::wstring& name, int departmentId) {
    CppSQLite3Statement st =
        GetThreadDB()->CompileStatement(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES (?, ?, ?)");
    st.BindText(1, personnelId.c_str());
    st.BindText(2, name.c_str());
    st.BindInt(3, departmentId);
    st.ExecuteDML();
  }

  // Makes every `operation` (INSERT, UPDATE or DELETE) on the table fail
  // where `condition` (on NEW or OLD) holds.
  static void FailWhen(const std::wstring& table, const std::wstring& operation, const std::wstring& condition) {
    Exec(L"CREATE TRIGGER fail_" + table + L"_" + operation + L" BEFORE " + operation + L" ON " + table + L" WHEN " +
         condition + L" BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }

  static int Count(const std::wstring& table, const std::wstring& where = L"1=1") {
    return ScalarInt(L"SELECT count(*) FROM " + table + L" WHERE " + where);
  }
};
