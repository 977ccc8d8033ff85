/*
 * Checks how a database is raised from its stored version to the NewVersion of SystemSetting.ini
 * by the numbered scripts in DB/sql. Small scripts that log their own number show which ran, in
 * what order and what a failure undoes; the shipped scripts are then run on a version 1 database
 * filled with rows, and the result is compared with a database made new. The work goes through the
 * connection of GetThreadDB, so a TempProgramFolder has to exist before the first query. Success
 * shows in three places: the answer 0, the database's version, and LastVersion in the ini file.
 */
#include "core/db/SchemaUpgrade.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/db/DbUtil.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

using orvo::testing::TempProgramFolder;

// Meant for queries that give one number. Most callers use count(*), which gives a row even when
// nothing matches, so 0 there means no match.
int QueryInt(const wchar_t* sql) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  return QueryFirstInt(q);
}

// The fallback is a text no version can have, so a missing key is told apart from a LastVersion of
// "0".
std::wstring Setting(const TempProgramFolder& folder, const wchar_t* key, const wchar_t* fallback = L"<none>") {
  return orvo::profile::ReadString(folder.IniPath().wstring(), L"DB_VERSION", key, fallback);
}

// A numbered script that records its own number in UpgradeLog.
std::string MarkerScript(int n) {
  // The blank lines keep the marker apart from a statement appended to it, as the failing script 5
  // does.
  return "INSERT INTO UpgradeLog (N) VALUES (" + std::to_string(n) + ");\n\n\n";
}

// Ordered by rowid, the numbers come back in the order the scripts ran, not sorted by value. N is
// not unique, so a script run twice shows up twice.
std::vector<int> ScriptsRun() {
  std::vector<int> out;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT N FROM UpgradeLog ORDER BY rowid");
  for (; !q.IsEof(); q.NextRow()) out.push_back(RowInt(q, 0));
  return out;
}

// Gives a test a temporary database whose upgrade scripts are only those it writes itself, so the
// numbers in UpgradeLog tell the whole story of an upgrade.
class UpgradeTest : public ::testing::Test {
 protected:
  // A database at `version` with one account row, scripts with the given
  // numbers and "NewVersion" = newVersion (none when empty).
  void Prepare(int version, const std::vector<int>& scripts, const std::string& newVersion) {
    // A plain CREATE TABLE fails if the table is there already, so a test that calls Prepare again
    // has to drop UpgradeLog first.
    GetThreadDB()->ExecuteDML(L"CREATE TABLE UpgradeLog (N INTEGER);");
    GetThreadDB()->ExecuteDML(L"INSERT INTO Account (User, Passwd) VALUES ('u', 'p');");
    CSchemaUpgrade::SetDatabaseVersion(version);
    for (int n : scripts) folder_.WriteFile("DB/sql/" + std::to_string(n) + ".sql", MarkerScript(n));
    std::string ini = "[DB_VERSION]\n";
    // With an empty newVersion the key is left out altogether, which is not the same as a key with
    // an empty value.
    if (!newVersion.empty()) ini += "NewVersion=" + newVersion + "\n";
    // LastVersion starts at 0 so that a test can tell whether the upgrade wrote it.
    ini += "LastVersion=0\n";
    folder_.WriteFile("config/SystemSetting.ini", ini);
  }
  TempProgramFolder folder_;
};

TEST_F(UpgradeTest, RunsOnlyTheScriptsAboveTheVersionUpToNewVersionInNumericOrder) {
  // Script 3 is not above version 3, and 6 and 10 are beyond NewVersion 5, which leaves 4 and 5.
  Prepare(3, {3, 4, 5, 6, 10}, "5");
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ((std::vector<int>{4, 5}), ScriptsRun());
  EXPECT_EQ(5, CSchemaUpgrade::GetDatabaseVersion());
  // The version also reaches the account row that Prepare inserted.
  EXPECT_EQ(5, QueryInt(L"SELECT DBVersion FROM Account"));
  EXPECT_EQ(L"5", Setting(folder_, L"LastVersion"));

  // A second start finds nothing to do.
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  // Had script 4 or 5 run again, its number would be in the log a second time.
  EXPECT_EQ((std::vector<int>{4, 5}), ScriptsRun());
}

TEST_F(UpgradeTest, NumericOrderBeatsNameOrder) {
  // Sorted as names, "10.sql" would come before "2.sql" and "9.sql".
  Prepare(1, {2, 10, 9}, "10");
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ((std::vector<int>{2, 9, 10}), ScriptsRun());
  EXPECT_EQ(10, CSchemaUpgrade::GetDatabaseVersion());
}

TEST_F(UpgradeTest, FailingScriptStopsTheUpgradeAtTheLastVersionReached) {
  Prepare(3, {4, 6}, "6");
  // The first statement of script 5 succeeds and the second names a table that does not exist, so
  // the script fails halfway.
  folder_.WriteFile("DB/sql/5.sql", MarkerScript(5) + "INSERT INTO NoSuchTable VALUES (1);\n\n\n");
  EXPECT_EQ(-1, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ((std::vector<int>{4}), ScriptsRun());  // script 5's first statement was rolled back
  // Script 4 was complete before 5 began, so its work and its version stay.
  EXPECT_EQ(4, CSchemaUpgrade::GetDatabaseVersion());
  EXPECT_EQ(L"0", Setting(folder_, L"LastVersion"));  // the background program keeps waiting

  // Once the script is mended the next start goes on from version 4.
  folder_.WriteFile("DB/sql/5.sql", MarkerScript(5));
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  // A single 5 in the log confirms that the failed attempt left no row behind.
  EXPECT_EQ((std::vector<int>{4, 5, 6}), ScriptsRun());
  EXPECT_EQ(L"6", Setting(folder_, L"LastVersion"));
}

TEST_F(UpgradeTest, EveryStatementOfAScriptRunsInItsOneTransaction) {
  // Prepare writes no scripts here, since both are written below: 4 succeeds in spite of its
  // awkward layout and 5 fails at its end.
  Prepare(3, {}, "5");
  // CR LF line ends, comments, several statements on a line, a literal that
  // holds a ";" and a blank line, and a last statement without ";".
  folder_.WriteFile("DB/sql/4.sql",
                    "-- Version 4; the log table's first use\r\nCREATE TABLE T4 (V TEXT);\r\n"
                    "INSERT INTO T4 VALUES ('a;\r\n\r\nb'); INSERT INTO UpgradeLog (N) VALUES (4);\r\n\r\n"
                    "/* a comment; over\r\n\r\ntwo lines */\r\nINSERT INTO T4 VALUES ('c')\r\n");
  // Its last statement fails: the two before it go back with it.
  folder_.WriteFile("DB/sql/5.sql",
                    "INSERT INTO UpgradeLog (N) VALUES (5);\r\nCREATE TABLE T5 (V TEXT);\r\n"
                    "INSERT INTO NoSuchTable VALUES (1);\r\n");
  // The answer is -1 for the upgrade as a whole, even though script 4 was carried out and counts.
  EXPECT_EQ(-1, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ((std::vector<int>{4}), ScriptsRun());
  EXPECT_EQ(4, CSchemaUpgrade::GetDatabaseVersion());
  // Both rows of T4 are joined into one value, so a single comparison covers the literal with the
  // ";" and the last statement without one.
  CppSQLite3Query rows = GetThreadDB()->ExecuteQuery(L"SELECT group_concat(V, '|') FROM T4");
  EXPECT_STREQ(L"a;\n\nb|c", rows.GetFieldValue(0));  // read as text: CR LF is a line end
  rows.Finalize();
  // SQLite's CREATE TABLE is part of the transaction like an insert, so the rollback removes T5
  // too.
  EXPECT_EQ(0, QueryInt(L"SELECT count(*) FROM sqlite_master WHERE name = 'T5'"));
  EXPECT_EQ(L"0", Setting(folder_, L"LastVersion"));
}

TEST_F(UpgradeTest, MissingOrInvalidNewVersionIsAFailure) {
  // "" leaves the key out, "abc" has no number, and "5x" shows that a number at the start is not
  // enough: read as 5, it would let script 1 run.
  for (const char* value : {"", "abc", "5x"}) {
    Prepare(0, {1}, value);
    EXPECT_EQ(-1, CSchemaUpgrade::UpgradeDatabase()) << value;
    EXPECT_TRUE(ScriptsRun().empty());
    EXPECT_EQ(0, CSchemaUpgrade::GetDatabaseVersion());
    EXPECT_EQ(L"0", Setting(folder_, L"LastVersion"));
    // The next pass calls Prepare again, which creates this table anew.
    GetThreadDB()->ExecuteDML(L"DROP TABLE UpgradeLog;");
  }
}

TEST_F(UpgradeTest, NewerDatabaseIsLeftAsItIs) {
  // The database is at 7 and NewVersion is 5. Script 8 is above the database's version but also
  // above NewVersion, so it must not run.
  Prepare(7, {8}, "5");
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_TRUE(ScriptsRun().empty());
  EXPECT_EQ(7, CSchemaUpgrade::GetDatabaseVersion());
  // LastVersion gets NewVersion, 5, and not the database's own 7.
  EXPECT_EQ(L"5", Setting(folder_, L"LastVersion"));
}

TEST_F(UpgradeTest, VersionWithoutScriptsIsStillRecorded) {
  // Versions 3 and 4 have no script here; the upgrade still succeeds and moves the version from 2
  // to 4.
  Prepare(2, {}, "4");
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ(4, CSchemaUpgrade::GetDatabaseVersion());
}

TEST(ScriptNumbers, OnlyExactNumberedNamesCount) {
  TempProgramFolder folder;
  // "07.sql" is refused for its leading zero and "4.fix.sql" for the text between number and
  // ending. The files are written out of order, so the expected 1, 4, 12 also shows that the list
  // is sorted.
  for (const char* name : {"4.sql", "4.fix.sql", "07.sql", "12.sql", "3.txt", "x.sql", "1.sql"})
    folder.WriteFile(std::string("DB/sql/") + name, "SELECT 1;\n\n\n");
  EXPECT_EQ((std::vector<int>{1, 4, 12}), CSchemaUpgrade::ListSqlScriptNumbers(CSchemaUpgrade::ScriptFolder()));
}

TEST(ShippedDatabase, CarriesItsVersionWithoutAnAccountRow) {
  // The argument is the version the new database is given. No account row exists yet, so the
  // version cannot come from one.
  TempProgramFolder folder(3);
  folder.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=3\nLastVersion=0\n");
  // This script could only fail, so an upgrade that answers 0 did not run it.
  folder.WriteFile("DB/sql/2.sql", "INSERT INTO NoSuchTable VALUES (1);\n\n\n");
  EXPECT_EQ(0, QueryInt(L"SELECT count(*) FROM Account"));
  EXPECT_EQ(3, CSchemaUpgrade::GetDatabaseVersion());
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());  // the old script 2 is not run again
  EXPECT_EQ(L"3", Setting(folder, L"LastVersion"));

  // An account row added later with the column's default 0 does not lower
  // the version.
  GetThreadDB()->ExecuteDML(L"INSERT INTO Account (User, Passwd) VALUES ('u', 'p');");
  EXPECT_EQ(3, CSchemaUpgrade::GetDatabaseVersion());
}

TEST(ShippedDatabase, HasEveryTableWithItsColumnOrder) {
  TempProgramFolder folder;
  const wchar_t* tables[] = {L"Account", L"Department", L"SystemSetting", L"Schedule", L"AccessRecheck",
                             L"AlarmLog", L"Devices", L"DeviceRelay", L"DeviceInputStatus",
                             L"DeviceAntiPassbackSetting", L"User", L"MobileAccess", L"MobileAccessSendList",
                             L"Authority", L"UserAuthority", L"DepartmentAuthority", L"AuthoritySchedule",
                             L"AuthorityHoliday", L"DeviceAuthority", L"AccessHoliday", L"AccessHolidayDate",
                             L"AccessRecord", L"TemperatureRecord", L"KeySendList"};
  // The name is bound as a parameter, and the count is 1 only for a table of exactly that name; an
  // index or trigger does not match.
  for (const wchar_t* table : tables) {
    CppSQLite3Statement stmt =
        GetThreadDB()->CompileStatement(L"SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    stmt.BindText(1, table);
    CppSQLite3StatementQuery q = stmt.ExecuteQuery();
    EXPECT_EQ(1, RowInt(q, 0)) << CString(table).ToUtf8();
  }
  const wchar_t* deviceColumns[] = {L"ID", L"DeviceType", L"State", L"IP", L"Mac", L"NodeappVersion",
                                    L"LocationName", L"Firmware", L"LastConnection", L"ACMetaMD5", L"ACInfoMD5",
                                    L"Port", L"DataType", L"Model", L"AttendanceFlag", L"AttendanceLocation",
                                    L"Flag", L"ScheduleMD5", L"ConfigMD5"};
  // cid is a column's position in the table, so the loop compares the order as well as the names.
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT name FROM pragma_table_info('Devices') ORDER BY cid");
  for (const wchar_t* column : deviceColumns) {
    ASSERT_FALSE(q.IsEof());
    EXPECT_STREQ(column, q.GetFieldValue(0));
    q.NextRow();
  }
  // Nothing may follow the last expected column; an added one would otherwise go unnoticed.
  EXPECT_TRUE(q.IsEof());
  // For User only the number of columns is checked, not their names or order.
  EXPECT_EQ(24, QueryInt(L"SELECT count(*) FROM pragma_table_info('User')"));
}

// The built-in schedule as the daily dialog writes it.
constexpr wchar_t kBuiltInSchedule[] =
    L"SELECT count(*) FROM Schedule WHERE ID = 1 AND Name = 'All day, every day' AND Type = 2 AND DateStart = '' "
    L"AND DateEnd = '' AND Weekly = '' AND TimeStart = '00:00:00' AND TimeEnd = '23:59:59'";

TEST(ShippedDatabase, HoldsTheBuiltInScheduleAndGivesTheFirstOperatorScheduleId2) {
  TempProgramFolder folder;
  // The built-in row holds ID 1, which is why the next insert without an ID gets 2.
  EXPECT_EQ(1, QueryInt(kBuiltInSchedule));
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM Schedule"));
  GetThreadDB()->ExecuteDML(L"INSERT INTO Schedule (Name, Type) VALUES ('Office', 1);");
  EXPECT_EQ(2, QueryInt(L"SELECT max(ID) FROM Schedule"));
}

TEST(ColumnCheck, AddsTheColumnsEarlyDatabasesLack) {
  TempProgramFolder folder;
  auto db = GetThreadDB();
  // The table is made again without DBVersion, with a row in it, so that the upgrade has to add
  // the column to a table in use.
  db->ExecuteDML(L"DROP TABLE Account;");
  db->ExecuteDML(L"CREATE TABLE Account (ID INTEGER PRIMARY KEY, User TEXT, Passwd TEXT);");
  db->ExecuteDML(L"INSERT INTO Account (User, Passwd) VALUES ('u', 'p');");
  db->ExecuteDML(L"DROP TABLE Devices;");
  // ModelName starts with "Model": only a column of exactly that name counts.
  db->ExecuteDML(L"CREATE TABLE Devices (ID INTEGER PRIMARY KEY, Mac TEXT, ModelName TEXT);");
  // Sets the version stored in the database file back to 0, so that NewVersion 1 leaves something
  // to do.
  db->ExecuteDML(L"PRAGMA user_version=0;");
  folder.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=1\n");

  // IsColumnExist answers 1 for a column found, 0 for one that is not there and -1 when the table
  // name is empty.
  EXPECT_EQ(0, CSchemaUpgrade::IsColumnExist(L"Account", L"DBVersion"));
  EXPECT_EQ(0, CSchemaUpgrade::IsColumnExist(L"Devices", L"Model"));
  EXPECT_EQ(-1, CSchemaUpgrade::IsColumnExist(L"", L"Model"));
  // No script is written for version 1, so the columns checked below come from the upgrade code
  // itself.
  EXPECT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  for (const wchar_t* column : {L"DataType", L"Model"}) EXPECT_EQ(1, CSchemaUpgrade::IsColumnExist(L"Devices", column));
  EXPECT_EQ(1, CSchemaUpgrade::IsColumnExist(L"Account", L"DBVersion"));
  EXPECT_EQ(1, CSchemaUpgrade::GetDatabaseVersion());
  // The row that was there before the column now carries the new version.
  EXPECT_EQ(1, QueryInt(L"SELECT DBVersion FROM Account"));
}

// Makes the folder's database one of version 1 and gives the folder the
// shipped upgrade scripts.
void VersionOneWithShippedScripts(const TempProgramFolder& folder) {
  namespace fs = std::filesystem;
  CString error;
  // A failed ASSERT leaves only this function, not the test that called it, so callers check
  // HasFatalFailure before they go on.
  ASSERT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(folder.DbPath().string()),
                                     {CString::FromUtf8(ORVO_SOURCE_DIR "/tests/core/db/schema-v1.sql")}, 1, &error),
            0)
      << error.ToUtf8();
  for (const auto& script : fs::directory_iterator(fs::path(ORVO_SOURCE_DIR) / "resources" / "DB" / "sql")) {
    if (script.path().extension() == ".sql") {
      fs::copy_file(script.path(), folder.Root() / "DB" / "sql" / script.path().filename());
    }
  }
}

// The shape of a database: every table with its columns (name, type,
// default, key), every index with its columns and every trigger with its
// text, one line each.
std::set<std::wstring> SchemaOf(const wchar_t* schema) {
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(
      (L"SELECT m.type || ' ' || m.name || ' on ' || m.tbl_name || ': ' || CASE m.type "
       L"WHEN 'table' THEN (SELECT group_concat(c.name || ' ' || c.type || ' ' || ifnull(c.dflt_value, '-') || ' ' || "
       L"c.pk, ', ') FROM pragma_table_info(m.name, ?1) c) "
       L"WHEN 'trigger' THEN m.sql "
       L"ELSE (SELECT group_concat(i.name, ', ') FROM pragma_index_info(m.name, ?1) i) END "
       L"FROM " + std::wstring(schema) + L".sqlite_master m WHERE m.name NOT LIKE 'sqlite_%'").c_str());
  stmt.BindText(1, schema);
  std::set<std::wstring> lines;
  // A set makes the comparison independent of the order in which tables and indexes were created.
  for (CppSQLite3StatementQuery q = stmt.ExecuteQuery(); !q.IsEof(); q.NextRow()) lines.insert(q.GetFieldValue(0));
  return lines;
}

TEST(ShippedUpgrade, VersionOneDatabaseReachesTheBaselineOfThisReleaseAndKeepsItsRows) {
  namespace fs = std::filesystem;
  const fs::path resources = fs::path(ORVO_SOURCE_DIR) / "resources";
  // NewVersion is read from the shipped ini file, so the test follows a release that raises it
  // without being edited.
  const std::wstring newVersion =
      orvo::profile::ReadString((resources / "config" / "SystemSetting.ini").wstring(), L"DB_VERSION", L"NewVersion");
  ASSERT_FALSE(newVersion.empty());

  // The folder starts without a database because the next call makes one from the version 1
  // schema.
  TempProgramFolder folder(1, /*createDatabase=*/false);
  VersionOneWithShippedScripts(folder);
  ASSERT_FALSE(HasFatalFailure());
  folder.WriteFile("config/SystemSetting.ini",
                   "[DB_VERSION]\nNewVersion=" + CString(newVersion).ToUtf8() + "\nLastVersion=1\n");
  auto db = GetThreadDB();
  // These rows are inserted before the upgrade, while the tables still have their version 1 form,
  // so that the scripts have data to carry over.
  db->ExecuteDML(L"INSERT INTO Account (User, Passwd) VALUES ('admin', 'x');");
  db->ExecuteDML(L"INSERT INTO AccessRecord (DeviceMAC, Status, PersonnelID, CreateTime) VALUES "
                 L"('AA0000000001', 0, 'P1', '2024-01-01 08:00:00'), ('AA0000000001', 1, 'P2', '2024-01-01 09:00:00');");
  db->ExecuteDML(L"INSERT INTO TemperatureRecord (DeviceMAC, Status, Temperature) VALUES ('AA0000000001', 1, '38.0');");
  ASSERT_EQ(1, CSchemaUpgrade::GetDatabaseVersion());

  ASSERT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ(WStringToInt(newVersion), CSchemaUpgrade::GetDatabaseVersion());
  EXPECT_EQ(newVersion, Setting(folder, L"LastVersion"));  // what the background program waits for
  EXPECT_EQ(2, QueryInt(L"SELECT count(*) FROM AccessRecord"));
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM TemperatureRecord WHERE Temperature = '38.0'"));
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM Account WHERE User = 'admin'"));
  // The searched values of the records the database held before.
  EXPECT_EQ(2, QueryInt(L"SELECT count(*) FROM AccessRecordText WHERE Kind = 1 AND Value IN ('P1', 'P2')"));
  // The count is 1 for an index of that name and 0 without it; which columns it covers is left to
  // the schema comparison below.
  for (const wchar_t* index : {L"IDX_AccessRecord_Status_CreateTime", L"IDX_AccessRecord_PersonnelID_CreateTime",
                               L"IDX_TemperatureRecord_Status_CreateTime"}) {
    CppSQLite3Statement stmt =
        db->CompileStatement(L"SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?");
    stmt.BindText(1, index);
    CppSQLite3StatementQuery q = stmt.ExecuteQuery();
    EXPECT_EQ(1, RowInt(q, 0)) << CString(index).ToUtf8();
  }

  // Upgraded, the database has the shape of one made new by this release.
  const fs::path fresh = folder.Root() / "fresh.db";
  CString error;
  ASSERT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(fresh.string()), orvo::testing::BaselineSchemaFiles(),
                                     WStringToInt(newVersion), &error),
            0)
      << error.ToUtf8();
  // Attached to the same connection, the new database can be described by the same query as main.
  db->ExecuteDML((L"ATTACH DATABASE '" + fresh.wstring() + L"' AS fresh").c_str());
  EXPECT_EQ(SchemaOf(L"main"), SchemaOf(L"fresh"));
  // The query in SchemaOf has ended by now, so nothing still reads from the attached database.
  db->ExecuteDML(L"DETACH DATABASE fresh");
}

// The marks of stored events of three devices: 3 of AA0000000001, 3 of
// AA0000000003 and kOtherMarks of AA0000000002 between them.
constexpr int kOtherMarks = 2000;
// This device is the one deleted in the checks below, while kDeviceC is given another MAC.
constexpr char kDeviceA[] = "AA0000000001";
constexpr char kDeviceC[] = "AA0000000003";

// The marks of A and C are mixed with each other and lie on both sides of the 2000 of the second
// device. A search without the index therefore has to step through the second device's marks,
// which makes a full scan easy to see in the count.
void AddDevicesWithMarks() {
  auto db = GetThreadDB();
  db->ExecuteDML(L"INSERT INTO Devices (Mac) VALUES ('AA0000000001'), ('AA0000000002'), ('AA0000000003');");
  db->ExecuteDML(
      L"INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) VALUES "
      L"('AA0000000001', 1, 100, 7), ('AA0000000003', 1, 100, 7), ('AA0000000001', 2, 101, 7);");
  // The recursive query counts i from 1 to kOtherMarks, which gives Seq 1 to 2000 and Time 101 to
  // 2100 in one statement.
  db->ExecuteDML(
      (L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(kOtherMarks) +
       L") INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) SELECT 'AA0000000002', i, 100 + i, 7 FROM n;")
          .c_str());
  db->ExecuteDML(
      L"INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) VALUES "
      L"('AA0000000003', 2, 101, 7), ('AA0000000001', 3, 102, 7), ('AA0000000003', 3, 102, 7);");
}

int MarksOf(const char* mac) {
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(L"SELECT count(*) FROM EventMarks WHERE DeviceMAC = ?");
  stmt.BindText(1, CString::FromUtf8(mac));
  CppSQLite3StatementQuery q = stmt.ExecuteQuery();
  return RowInt(q, 0);
}

// EXPLAIN QUERY PLAN of `sql`, its steps one a line.
std::string PlanOf(const std::string& sql) {
  sqlite3* db = GetThreadDB()->Handle();
  sqlite3_stmt* stmt = nullptr;
  // SQL that does not compile gives its error text in angle brackets. It holds no index step, so
  // the caller's check fails and prints the reason.
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("<") + sqlite3_errmsg(db) + ">";
  std::string plan;
  // Column 3 of EXPLAIN QUERY PLAN is the readable description of a step. The statement itself is
  // only planned, so a DELETE passed in removes nothing and its parameters need no values.
  while (sqlite3_step(stmt) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string("\n");
  sqlite3_finalize(stmt);
  return plan;
}

bool UsesMarksIndex(const std::string& plan) {
  // The bracket is left open in the searched text so that "(DeviceMAC=?)" and "(DeviceMAC=? AND
  // ID<?)" both match. SQLite writes COVERING when the index alone holds what the statement needs,
  // so both wordings count.
  return plan.find("USING INDEX IDX_EventMarks_DeviceMAC_ID (DeviceMAC=?") != std::string::npos ||
         plan.find("USING COVERING INDEX IDX_EventMarks_DeviceMAC_ID (DeviceMAC=?") != std::string::npos;
}

// The statement that trigger `name` runs on EventMarks, with the Devices
// row's old MAC as parameter 1 (EXPLAIN QUERY PLAN does not go into a
// trigger's statements).
std::string TriggerDeletion(const wchar_t* name) {
  CppSQLite3Statement stmt =
      GetThreadDB()->CompileStatement(L"SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
  stmt.BindText(1, name);
  CppSQLite3StatementQuery q = stmt.ExecuteQuery();
  // The texts in angle brackets stand in for the SQL, so a missing trigger shows up in the message
  // of the comparison that fails.
  if (q.IsEof()) return "<no trigger " + CString(name).ToUtf8() + ">";
  std::string sql = CString(q.GetFieldValue(0)).ToUtf8();
  // Only the part from DELETE up to its ";" is kept, without the trigger's header and END.
  const size_t start = sql.find("DELETE FROM EventMarks");
  const size_t end = sql.find(';', start);
  if (start == std::string::npos || end == std::string::npos) return "<no deletion in " + sql + ">";
  sql = sql.substr(start, end - start);
  // "OLD.Mac" is 7 characters long and has a meaning only inside a trigger, so "upper(OLD.Mac)"
  // becomes "upper(?1)". The replacement does not contain the searched text, so the loop ends.
  for (size_t at; (at = sql.find("OLD.Mac")) != std::string::npos;) sql.replace(at, 7, "?1");
  return sql;
}

// Runs `sql` with `mac` as parameter 1 and answers the rows it stepped
// through in full scans of tables, those of the triggers it fired included
// (-1 when it fails).
int FullScanSteps(const std::string& sql, const char* mac) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(GetThreadDB()->Handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
  sqlite3_bind_text(stmt, 1, mac, -1, SQLITE_TRANSIENT);
  // The statement really runs and its changes stay unless the caller rolls back. One step
  // completes a DELETE or UPDATE; a query that returns a row would give SQLITE_ROW and so be
  // answered with -1.
  const int rc = sqlite3_step(stmt);
  // The counter belongs to the statement and has to be read before sqlite3_finalize.
  const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? steps : -1;
}

// With the rows of AddDevicesWithMarks: the triggers and the background
// program's reads of one device's marks find them through
// IDX_EventMarks_DeviceMAC_ID, and a device deleted or given another MAC
// takes its marks with it without a look at the other devices' marks.
void ExpectADevicesMarksFoundThroughTheirIndex() {
  // Both triggers must hold the same deletion, and it compares DeviceMAC directly. A function
  // around the column itself would keep SQLite from using this index.
  for (const wchar_t* trigger : {L"EventMarks_DeviceDeleted", L"EventMarks_DeviceMacChanged"}) {
    const std::string deletion = TriggerDeletion(trigger);
    EXPECT_EQ("DELETE FROM EventMarks WHERE DeviceMAC = upper(?1)", deletion);
    EXPECT_TRUE(UsesMarksIndex(PlanOf(deletion))) << deletion << "\n" << PlanOf(deletion);
  }
  // Within one DeviceMAC the index is ordered by ID, so the newest marks are read from its end and
  // LIMIT can stop early. A "TEMP B-TREE" step would mean that the marks are collected and sorted
  // first.
  const std::string newest =
      "SELECT ID, Seq, Time, Digest FROM EventMarks WHERE DeviceMAC = ?1 ORDER BY ID DESC LIMIT ?2";
  EXPECT_TRUE(UsesMarksIndex(PlanOf(newest))) << PlanOf(newest);
  EXPECT_EQ(PlanOf(newest).find("TEMP B-TREE"), std::string::npos) << PlanOf(newest);  // in the index's order
  // Both conditions have to appear in the index step; with DeviceMAC alone, the device's newer
  // marks would be read as well.
  const std::string older = "DELETE FROM EventMarks WHERE DeviceMAC = ?1 AND ID < ?2";
  EXPECT_NE(PlanOf(older).find("IDX_EventMarks_DeviceMAC_ID (DeviceMAC=? AND ID<?)"), std::string::npos)
      << PlanOf(older);

  // From here on the rows are really changed, so this function can run only once after
  // AddDevicesWithMarks.
  ASSERT_EQ(3, MarksOf(kDeviceA));
  // 0 steps also means that the Devices row itself is found without a full scan of Devices.
  EXPECT_EQ(0, FullScanSteps("DELETE FROM Devices WHERE Mac = ?1", kDeviceA));
  EXPECT_EQ(0, MarksOf(kDeviceA));
  ASSERT_EQ(3, MarksOf(kDeviceC));
  // The marks of the old MAC are deleted and not passed on to the new one; the total at the end,
  // 2000, leaves no room for marks under the new MAC.
  EXPECT_EQ(0, FullScanSteps("UPDATE Devices SET Mac = 'AA0000000009' WHERE Mac = ?1", kDeviceC));
  EXPECT_EQ(0, MarksOf(kDeviceC));
  EXPECT_EQ(kOtherMarks, MarksOf("AA0000000002"));
  EXPECT_EQ(kOtherMarks, QueryInt(L"SELECT count(*) FROM EventMarks"));
}

// The database here is made new, without upgrade scripts. The test below makes the same checks on
// one that was upgraded.
TEST(ShippedDatabase, FindsADevicesMarksThroughTheirIndex) {
  TempProgramFolder folder;
  AddDevicesWithMarks();
  ExpectADevicesMarksFoundThroughTheirIndex();
}

TEST(ShippedUpgrade, VersionEightDatabaseGetsTheIndexOfADevicesMarksAndKeepsThem) {
  namespace fs = std::filesystem;
  const fs::path resources = fs::path(ORVO_SOURCE_DIR) / "resources";
  const std::wstring newVersion =
      orvo::profile::ReadString((resources / "config" / "SystemSetting.ini").wstring(), L"DB_VERSION", L"NewVersion");
  // The index is expected from a script after version 8, so the shipped NewVersion has to be at
  // least 9 for the second upgrade to have work.
  ASSERT_GE(WStringToInt(newVersion), 9);

  // A database of version 8, brought there by the shipped scripts.
  TempProgramFolder folder(1, /*createDatabase=*/false);
  VersionOneWithShippedScripts(folder);
  ASSERT_FALSE(HasFatalFailure());
  // The folder holds the later scripts too; NewVersion 8 is what stops the first upgrade there.
  folder.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=8\nLastVersion=1\n");
  auto db = GetThreadDB();
  db->ExecuteDML(L"INSERT INTO Account (User, Passwd) VALUES ('admin', 'x');");
  ASSERT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  ASSERT_EQ(8, CSchemaUpgrade::GetDatabaseVersion());
  // Without this check the test could pass although the index had been there before the second
  // upgrade.
  ASSERT_EQ(0, QueryInt(L"SELECT count(*) FROM sqlite_master WHERE name = 'IDX_EventMarks_DeviceMAC_ID'"));
  AddDevicesWithMarks();
  // There a device's deletion reads every device's marks.
  db->ExecuteDML(L"BEGIN;");
  // The second device alone has 2000 marks, so a full scan takes at least that many steps.
  EXPECT_GE(FullScanSteps("DELETE FROM Devices WHERE Mac = ?1", kDeviceA), kOtherMarks);
  EXPECT_EQ(0, MarksOf(kDeviceA));
  // The deletion was only a measurement. The rollback brings back the device and its 3 marks,
  // which the checks after the upgrade need.
  db->ExecuteDML(L"ROLLBACK;");
  ASSERT_EQ(3, MarksOf(kDeviceA));

  folder.WriteFile("config/SystemSetting.ini",
                   "[DB_VERSION]\nNewVersion=" + CString(newVersion).ToUtf8() + "\nLastVersion=8\n");
  ASSERT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  EXPECT_EQ(WStringToInt(newVersion), CSchemaUpgrade::GetDatabaseVersion());
  EXPECT_EQ(newVersion, Setting(folder, L"LastVersion"));
  CppSQLite3Query columns =
      db->ExecuteQuery(L"SELECT group_concat(name, ',') FROM pragma_index_info('IDX_EventMarks_DeviceMAC_ID')");
  // DeviceMAC has to come first: with ID in front, the index could not be searched by device.
  EXPECT_STREQ(L"DeviceMAC,ID", columns.GetFieldValue(0));
  columns.Finalize();
  // 2000 marks of the second device and 3 each of the other two make 2006, so the upgrade lost
  // none.
  EXPECT_EQ(kOtherMarks + 6, QueryInt(L"SELECT count(*) FROM EventMarks"));
  ExpectADevicesMarksFoundThroughTheirIndex();
}

// A database of version 1 holding the rows of `sql`, brought up to this
// release by the shipped scripts.
class ShippedScheduleUpgrade : public ::testing::Test {
 protected:
  void Upgrade(const wchar_t* sql) {
    namespace fs = std::filesystem;
    const fs::path resources = fs::path(ORVO_SOURCE_DIR) / "resources";
    VersionOneWithShippedScripts(folder_);
    ASSERT_FALSE(HasFatalFailure());
    // The shipped ini file replaces any the folder already has, so NewVersion is that of this
    // release.
    fs::copy_file(resources / "config" / "SystemSetting.ini", folder_.IniPath(), fs::copy_options::overwrite_existing);
    char* message = nullptr;
    // sqlite3_exec runs the several statements of one text in turn, which the rows of these tests
    // need.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(GetThreadDB()->Handle(), CString(sql).ToUtf8().c_str(), nullptr, nullptr, &message))
        << (message ? message : "");
    ASSERT_EQ(0, CSchemaUpgrade::UpgradeDatabase());
  }
  TempProgramFolder folder_{1, /*createDatabase=*/false};
};

TEST_F(ShippedScheduleUpgrade, AnOperatorsScheduleOneMovesToANewIdWithEveryReference) {
  // Schedule 1 "Office" is the operator's (group A, device 1, person 1);
  // schedule 2 belongs to group B; a deleted schedule 3 used the next ID.
  Upgrade(L"INSERT INTO Schedule (Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) VALUES "
          L"('Office', 1, '', '', '12345', '08:00:00', '18:00:00'), ('Night', 2, '', '', '', '22:00:00', '23:59:59'), "
          L"('Gone', 2, '', '', '', '01:00:00', '02:00:00');"
          L"DELETE FROM Schedule WHERE ID = 3;"
          L"INSERT INTO Authority (ID, Name) VALUES (1, 'A'), (2, 'B');"
          L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1), (2, 2);"
          L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AA0000000001', 0), (2, 'AA0000000002', 0);"
          L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
          L"VALUES (1, 1, '1', '0'), (2, 2, '1', '0');"
          L"INSERT INTO User (ID, Name, MetaTime) VALUES (1, 'u1', '5'), (2, 'u2', '5');"
          L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 1), (2, 2);");

  // ID 1 now holds the built-in schedule, where "Office" was before.
  EXPECT_EQ(1, QueryInt(kBuiltInSchedule));
  // "Office" gets 4 and not the free 3, because ID 3 had already been given to the deleted
  // schedule. Its other values move along unchanged.
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM Schedule WHERE ID = 4 AND Name = 'Office' AND Type = 1 "
                        L"AND Weekly = '12345' AND TimeStart = '08:00:00' AND TimeEnd = '18:00:00'"));
  // The three are the built-in schedule, "Night" and the moved "Office".
  EXPECT_EQ(3, QueryInt(L"SELECT count(*) FROM Schedule"));
  EXPECT_EQ(4, QueryInt(L"SELECT ScheduleID FROM AuthoritySchedule WHERE AuthorityID = 1"));
  // Group B uses schedule 2, which did not move, so its link stays as it was.
  EXPECT_EQ(2, QueryInt(L"SELECT ScheduleID FROM AuthoritySchedule WHERE AuthorityID = 2"));
  EXPECT_EQ(0, QueryInt(L"SELECT count(*) FROM AuthoritySchedule WHERE ScheduleID = 1"));
  // The devices and persons of the moved schedule's group learn it anew.
  EXPECT_EQ(1, QueryInt(L"SELECT Flag FROM Devices WHERE ID = 1"));
  // Device 2 belongs only to group B and is not flagged, so the upgrade does not mark devices it
  // has no news for.
  EXPECT_EQ(0, QueryInt(L"SELECT Flag FROM Devices WHERE ID = 2"));
  // The person of group A gets a later MetaTime than the 5 inserted above, while the person of
  // group B keeps 5.
  EXPECT_GT(QueryInt(L"SELECT MetaTime FROM User WHERE ID = 1"), 5);
  EXPECT_EQ(5, QueryInt(L"SELECT MetaTime FROM User WHERE ID = 2"));
  // No ID is given out twice.
  GetThreadDB()->ExecuteDML(L"DELETE FROM Schedule WHERE ID = 4;");
  GetThreadDB()->ExecuteDML(L"INSERT INTO Schedule (Name, Type) VALUES ('New', 2);");
  // With 4 deleted the highest ID left is 2, so counting on from the rows would give 3. The
  // expected 5 shows that IDs once used are remembered.
  EXPECT_EQ(5, QueryInt(L"SELECT max(ID) FROM Schedule"));
  // The scripts must not leave temporary tables or triggers behind on the connection.
  EXPECT_EQ(0, QueryInt(L"SELECT count(*) FROM sqlite_temp_master"));
}

TEST_F(ShippedScheduleUpgrade, WithoutScheduleOneTheBuiltInRowIsAddedAndStaleLinksToOneGo) {
  Upgrade(L"INSERT INTO Authority (ID, Name) VALUES (1, 'A');"
          L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1);"
          L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AA0000000001', 0);"
          L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
          L"VALUES (1, 1, '1', '0');");
  // The version 1 database had no schedule at all, only a link to ID 1, so this row was added by
  // the upgrade.
  EXPECT_EQ(1, QueryInt(kBuiltInSchedule));
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM Schedule"));
  // A link left behind by a deleted schedule 1 would grant the group every
  // hour of every day.
  EXPECT_EQ(0, QueryInt(L"SELECT count(*) FROM AuthoritySchedule"));
  // Dropping the stale link changes no schedule the device had, so its Flag stays 0.
  EXPECT_EQ(0, QueryInt(L"SELECT Flag FROM Devices WHERE ID = 1"));
}

TEST_F(ShippedScheduleUpgrade, AScheduleOneInTheBuiltInFormStays) {
  Upgrade(L"INSERT INTO Schedule (Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) VALUES "
          L"('All day, every day', 2, '', '', '', '00:00:00', '23:59:59');"
          L"INSERT INTO Authority (ID, Name) VALUES (1, 'A');"
          L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1);");
  // The row already matches the built-in form in the columns compared, so it is neither moved to a
  // new ID nor added a second time.
  EXPECT_EQ(1, QueryInt(kBuiltInSchedule));
  EXPECT_EQ(1, QueryInt(L"SELECT count(*) FROM Schedule"));
  // The link to schedule 1 is kept here, unlike in the test before, because the schedule it names
  // existed before the upgrade.
  EXPECT_EQ(1, QueryInt(L"SELECT ScheduleID FROM AuthoritySchedule WHERE AuthorityID = 1"));
}

}  // namespace
