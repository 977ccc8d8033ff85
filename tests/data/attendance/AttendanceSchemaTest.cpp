// The attendance tables of the shipped database, and the upgrade of a
// database made before they existed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db/SQLiteHelper.h"
#include "core/db/SchemaUpgrade.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// The upgrade test puts these names into SQL and also compares them with tbl_name, so they have to
// match the schema letter for letter.
const wchar_t* const kAttendanceTables[] = {L"TimeTable",
                                            L"Shift",
                                            L"CycleTable",
                                            L"ShiftSchedule",
                                            L"Holiday",
                                            L"LeaveType",
                                            L"Leave",
                                            L"ReCheck",
                                            L"AttendanceStatisicsDaily",
                                            L"AttendanceStatisicsMonthly"};

// Turns a result into one comparable text: each field is followed by a bar and each row by a line
// break, so a query without rows gives an empty text. Row order is whatever the SQL asks for.
std::wstring Rows(const std::wstring& sql) {
  std::wstring out;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
  for (; !q.IsEof(); q.NextRow()) {
    for (int i = 0; i < q.numFields(); ++i) out += RowText(q, i).str() + L"|";
    out += L"\n";
  }
  return out;
}

// Reads in binary mode so that line ends stay as they are in the file. A file that can't be opened
// gives an empty string rather than an error, so a caller that depends on the content has to check
// for that.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using AttendanceSchemaTest = AttendanceStoreTest;

TEST_F(AttendanceSchemaTest, ShippedDatabaseHoldsTheSeedRows) {
  // The text covers all 17 columns, including the empty ones. The three empty fields after 18:00,
  // for example, are WorkPerDay, ValidCheckTime and Reserved, so a changed default in any column
  // shows up here.
  EXPECT_EQ(Rows(L"SELECT * FROM TimeTable"), L"1|Normal|0|09:00|18:00||||0|||0|0|07:00|20:00|0|0|\n");
  EXPECT_EQ(Rows(L"SELECT ID, Name, CycleType, CycleTimes FROM Shift"), L"1|Normal|1|1|\n");
  // Shift 1 is a cycle of one week, in which index 1 is Monday. The five entries therefore cover
  // Monday to Friday, and 6 and 7 have no time table.
  EXPECT_EQ(Rows(L"SELECT INDEXID, ShiftID, TimeTableID FROM CycleTable ORDER BY INDEXID"),
            L"1|1|1|\n2|1|1|\n3|1|1|\n4|1|1|\n5|1|1|\n");
  EXPECT_EQ(Rows(L"SELECT ID, Name, Preset FROM LeaveType ORDER BY ID"),
            L"1|Sick Leave|1|\n2|Annual Leave|1|\n3|Personal Leave|1|\n");
  for (const wchar_t* table :
       {L"ShiftSchedule", L"Holiday", L"Leave", L"ReCheck", L"AttendanceStatisicsDaily", L"AttendanceStatisicsMonthly"})
    EXPECT_EQ(Count(table), 0) << CString(table).ToUtf8();
}

TEST_F(AttendanceSchemaTest, WholeRowReadersFindTheirColumnsInOrder) {
  // The order counts as well as the names: a column added in the middle of a table fails this test
  // even though every old column is still there.
  const struct {
    const wchar_t* table;
    const wchar_t* columns;
  } cases[] = {
      {L"TimeTable",
       L"ID|Name|Type|StartWorkTime|EndWorkTime|WorkPerDay|ValidCheckTime|Reserved|AutoDeductBreakTime|BreakTimeStart|"
       L"BreakTimeEnd|AllowLateMinutes|AllowEarlyLeaveMinutes|ValidCheckTimeStart|ValidCheckTimeEnd|"
       L"AllowPreFlexibleMinutes|AllowAfterFlexibleMinutes|"},
      {L"Shift", L"ID|Name|CycleType|CycleTimes|Reserved|"},
      {L"CycleTable", L"ID|INDEXID|ShiftID|TimeTableID|"},
      {L"ShiftSchedule", L"ID|ShiftID|PerID|Type|ValidTimeStart|ValidTimeEnd|Reserved|"},
      {L"Holiday", L"ID|Name|PeriodBegin|PeriodEnd|Repeatability|Reserved|"},
      {L"LeaveType", L"ID|Name|Preset|"},
      {L"Leave", L"ID|PerID|Type|StartTime|EndTime|Remarks|Reserved|"},
      {L"ReCheck", L"ID|PerID|CheckIn|CheckOut|CreateTime|"},
  };
  for (const auto& c : cases) {
    std::wstring names;
    // The cid column is the position of a column in its table, so sorting by it gives the order a
    // SELECT * returns. An unknown table yields no rows, and the comparison then fails on an empty
    // text.
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
        (std::wstring(L"SELECT name FROM pragma_table_info('") + c.table + L"') ORDER BY cid").c_str());
    for (; !q.IsEof(); q.NextRow()) names += RowText(q, 0).str() + L"|";
    EXPECT_EQ(names, c.columns);
  }
}

TEST_F(AttendanceSchemaTest, OnePlanRowPerPersonDayAndTypeAndOneMonthlyRowPerPersonAndMonth) {
  Exec(
      L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID) VALUES ('p', 0, "
      L"'2024-03-01', 1)");
  Exec(
      L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID) VALUES ('p', 1, "
      L"'2024-03-01', 1)");
  // Only the ShiftID differs from the first row. The refusal shows that the shift is not part of
  // the key, so a person can't have two shifts planned for the same day and type.
  EXPECT_THROW(Exec(L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID) VALUES "
                    L"('p', 0, '2024-03-01', 2)"),
               CppSQLite3Exception);
  Exec(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES ('p', '2024-03')");
  EXPECT_THROW(Exec(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES ('p', '2024-03')"),
               CppSQLite3Exception);
}

TEST_F(AttendanceSchemaTest, UpgradeScriptRunAgainChangesNothing) {
  const std::string script = ReadFile(std::filesystem::path(ORVO_UPGRADE_SCRIPTS) / "3.sql");
  // A missing file reads as an empty string, and running an empty script would prove nothing about
  // repeating the upgrade.
  ASSERT_FALSE(script.empty());
  // The snapshot holds the SQL of every schema object as well as the seed rows. It would reveal a
  // table or index defined differently and also a seed row inserted a second time.
  const std::wstring before = Rows(L"SELECT type, name, sql FROM sqlite_master ORDER BY name") +
                              Rows(L"SELECT * FROM TimeTable") + Rows(L"SELECT * FROM Shift") +
                              Rows(L"SELECT * FROM CycleTable") + Rows(L"SELECT * FROM LeaveType");
  ASSERT_GT(CSQLiteHelper::ExecuteSQLScriptStrict(CString::FromUtf8(script)), 0);
  EXPECT_EQ(Rows(L"SELECT type, name, sql FROM sqlite_master ORDER BY name") + Rows(L"SELECT * FROM TimeTable") +
                Rows(L"SELECT * FROM Shift") + Rows(L"SELECT * FROM CycleTable") + Rows(L"SELECT * FROM LeaveType"),
            before);
}

// A database made before the attendance tables existed (the access-control
// schema alone, version 1) is brought to this release's version by the
// shipped scripts: it keeps its rows and gets the tables, indexes and seed
// rows of a new database.
TEST(AttendanceUpgrade, VersionOneDatabaseGetsTheAttendanceTablesAndKeepsItsRows) {
  orvo::testing::TempProgramFolder folder(1, false);
  std::vector<CString> accessSchema;
  for (const CString& file : orvo::testing::BaselineSchemaFiles()) {
    // The number 12 is the length of the text compared with, slash included, and has to change
    // along with it. The slash makes sure the whole file name matches and not just its end.
    if (file.Right(12) == L"/10_core.sql") accessSchema.push_back(file);
  }
  ASSERT_EQ(accessSchema.size(), 1u);
  CString error;
  ASSERT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(folder.DbPath().string()), accessSchema, 1, &error), 0)
      << error.ToUtf8();
  // The attendance script alone: the access-control schema of this tree
  // already holds whatever the scripts before it add.
  std::filesystem::copy_file(std::filesystem::path(ORVO_UPGRADE_SCRIPTS) / "3.sql",
                             folder.Root() / "DB" / "sql" / "3.sql");
  folder.WriteFile("config/SystemSetting.ini", ReadFile(ORVO_SETTINGS_INI) + "\n");
  auto db = GetThreadDB();
  db->ExecuteDML(L"INSERT INTO Account (User, Passwd, DBVersion) VALUES ('admin', 'x', 1)");
  db->ExecuteDML(L"INSERT INTO Department (Name) VALUES ('Sales')");
  db->ExecuteDML(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Ann', 1)");
  db->ExecuteDML(
      L"INSERT INTO AccessRecord (PersonnelID, DeviceMAC, CreateTime) VALUES ('P1', 'M', "
      L"'2024-03-01 09:00:00')");
  // Taken before the upgrade, so the comparison afterwards shows whether these three tables kept
  // their content.
  const std::wstring kept =
      Rows(L"SELECT * FROM User") + Rows(L"SELECT * FROM AccessRecord") + Rows(L"SELECT * FROM Department");

  ASSERT_EQ(CSchemaUpgrade::UpgradeDatabase(), 0);

  // The target is asked from the upgrade code instead of being written here as a number, so this
  // check still holds when the release version moves on.
  EXPECT_EQ(CSchemaUpgrade::GetDatabaseVersion(), CSchemaUpgrade::GetReleaseVersion());
  EXPECT_EQ(Rows(L"SELECT * FROM User") + Rows(L"SELECT * FROM AccessRecord") + Rows(L"SELECT * FROM Department"),
            kept);
  // Every attendance object and seed row, compared with the shipped
  // database.
  CppSQLite3Statement attach = db->CompileStatement(L"ATTACH DATABASE ? AS shipped");
  // The path is bound as a value, so a quote in a folder name can't break the statement.
  attach.BindText(1, CString::FromUtf8(ORVO_TEST_DB_TEMPLATE));
  attach.ExecuteDML();
  attach.Finalize();
  std::wstring tables;
  // Builds a quoted list such as 'TimeTable','Shift' for the IN clause, with no comma before the
  // first name.
  for (const wchar_t* table : kAttendanceTables) tables += std::wstring(tables.empty() ? L"'" : L",'") + table + L"'";
  // The %s is a plain marker that the lambda below replaces with a schema table name; no printf
  // formatting takes place. Filtering by tbl_name brings in the indexes of each table along with
  // the table itself.
  const std::wstring objects = L"SELECT type, name, sql FROM %s WHERE tbl_name IN (" + tables + L") ORDER BY name";
  const auto in = [&](const wchar_t* schema) {
    std::wstring sql = objects;
    sql.replace(sql.find(L"%s"), 2, schema);
    return Rows(sql);
  };
  // Guards the comparison that follows: two empty results would be equal too, so one known index
  // has to be present first.
  EXPECT_NE(in(L"sqlite_master").find(L"IDX_AttendanceStatisicsDaily_PerID_Date_Type"), std::wstring::npos);
  EXPECT_EQ(in(L"main.sqlite_master"), in(L"shipped.sqlite_master"));
  for (const wchar_t* table : kAttendanceTables) {
    const std::wstring t = table;
    // Both databases hold tables of the same names, so the prefix decides which one is read. An
    // unqualified name would resolve to main on both sides and compare the table with itself.
    EXPECT_EQ(Rows(L"SELECT * FROM main." + t), Rows(L"SELECT * FROM shipped." + t)) << CString(table).ToUtf8();
  }
}

}  // namespace
