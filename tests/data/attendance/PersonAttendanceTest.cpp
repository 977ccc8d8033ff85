/*
 * Checks the functions that clear attendance data when a person or department is deleted. SetUp
 * gives three persons one row in each of five tables, and the tests run a delete and count what is
 * left over all tables together. The last test checks that these deletes can be undone along with
 * a surrounding savepoint.
 */
#include <gtest/gtest.h>

#include "data/account/StoreHelpers.h"
#include "data/attendance/PersonAttendance.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// Rows sums over these tables and AddRows fills the same ones, so a person accounts for 5 rows and
// the whole setup for 15. A table added here needs an insert there, or the expected totals no
// longer hold.
const wchar_t* const kTables[] = {L"ReCheck", L"Leave", L"ShiftSchedule", L"AttendanceStatisicsDaily",
                                  L"AttendanceStatisicsMonthly"};

class PersonAttendanceTest : public AttendanceStoreTest {
 protected:
  void SetUp() override {
    AttendanceStoreTest::SetUp();
    sales_ = AddDepartment(L"Sales");
    const int lab = AddDepartment(L"Lab");
    AddPerson(L"O'Neil", L"Ann", sales_);
    AddPerson(L"S2", L"Sam", sales_);
    AddPerson(L"L1", L"Lou", lab);
    // AddRows pastes the ID into SQL text, so the apostrophe is doubled here, while AddPerson
    // above takes the plain ID.
    for (const wchar_t* person : {L"O''Neil", L"S2", L"L1"}) AddRows(person);
  }
  // One row of every attendance table for the (SQL-quoted) personnel ID.
  static void AddRows(const std::wstring& quoted) {
    const std::wstring p = L"'" + quoted + L"'";
    Exec(L"INSERT INTO ReCheck (PerID, CheckIn) VALUES (" + p + L", '2024-03-01 08:00')");
    Exec(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime) VALUES (" + p +
         L", 1, '2024-03-01 08:00', "
         L"'2024-03-01 12:00')");
    Exec(L"INSERT INTO ShiftSchedule (PerID, ShiftID, Type, ValidTimeStart, ValidTimeEnd) VALUES (" + p +
         L", 1, 0, '2024-03-01', '2024-03-31')");
    Exec(L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID) VALUES (" + p +
         L", 0, '2024-03-01', 1)");
    Exec(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES (" + p + L", '2024-03')");
  }
  static int Rows(const std::wstring& where) {
    int rows = 0;
    for (const wchar_t* table : kTables) rows += Count(table, where);
    return rows;
  }
  int sales_ = 0;
};

TEST_F(PersonAttendanceTest, DeletesEveryRowOfThePersonOnly) {
  EXPECT_EQ(DeletePersonAttendance(L"O'Neil"), 0);
  EXPECT_EQ(Rows(L"PerID = 'O''Neil'"), 0);
  // 15 rows less the 5 of O'Neil.
  EXPECT_EQ(Rows(L"1=1"), 10);
  EXPECT_EQ(DeletePersonAttendance(L"O'Neil"), 0);  // nothing left is no failure
  EXPECT_EQ(DeletePersonAttendance(L""), 0);
  EXPECT_EQ(Rows(L"1=1"), 10);
}

TEST_F(PersonAttendanceTest, DeletesTheRowsOfTheDepartmentsPersons) {
  // Sales has two persons, so 10 of the 15 rows go and those of L1 in the other department stay.
  EXPECT_EQ(DeleteDepartmentAttendance(sales_), 0);
  EXPECT_EQ(Rows(L"1=1"), 5);
  EXPECT_EQ(Rows(L"PerID = 'L1'"), 5);
}

TEST_F(PersonAttendanceTest, GoesWithTheCallersTransaction) {
  // The caller's person delete fails after the hook ran: nothing is lost.
  const bool deleted = orvo::store::RunInSavepoint([] {
    if (DeletePersonAttendance(L"S2") != 0) throw 1;
    throw 2;
  });
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Rows(L"PerID = 'S2'"), 5);

  // A failure inside the hook leaves every row of the person.
  FailWhen(L"AttendanceStatisicsMonthly", L"DELETE", L"1");
  EXPECT_EQ(DeletePersonAttendance(L"S2"), -1);
  EXPECT_EQ(Rows(L"PerID = 'S2'"), 5);
}

}  // namespace
