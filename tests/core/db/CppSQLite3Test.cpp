/*
 * Checks the SQLite wrapper against real database files in a throw-away program folder.
 * GetThreadDB gives each thread its own connection; the fixture creates table T through it, and
 * tests that need a rival open a second connection to the same file or start a thread. Failures
 * arrive as CppSQLite3Exception with a numeric code, which Thrown catches and hands back for
 * checking. The transaction helper reports failure through its return value instead.
 */
#include "core/db/CppSQLite3.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

using orvo::testing::TempProgramFolder;

// The folder is a member, so it exists before SetUp opens the first connection in it. The UNIQUE
// on Name is what the constraint tests run into.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = GetThreadDB();
    db->ExecuteDML(L"CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE, N INTEGER);");
  }
  int Count(const wchar_t* sql = L"SELECT count(*) FROM T") {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
    return QueryFirstInt(q);
  }
  TempProgramFolder folder_;
};

// Runs fn and returns the exception it throws.
template <typename Fn>
CppSQLite3Exception Thrown(Fn&& fn) {
  // Exceptions of other types pass through and fail the test. When nothing is thrown, the failure
  // is recorded and the returned code -1 matches none of the expected codes.
  try {
    fn();
  } catch (const CppSQLite3Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return CppSQLite3Exception(-1, L"");
}

TEST_F(DbTest, ConnectionExecuteDMLRunsOnlyTheFirstStatement) {
  // The connection's ExecuteDML gives 0 here although a row went in. The number of changed rows
  // comes from a compiled statement, as the tests below show.
  EXPECT_EQ(0, GetThreadDB()->ExecuteDML(L"INSERT INTO T (Name) VALUES ('a'); INSERT INTO T (Name) VALUES ('b');"));
  EXPECT_EQ(1, Count());
}

TEST_F(DbTest, ConstraintViolationCarriesItsOwnCodeAtBothLevels) {
  auto db = GetThreadDB();
  db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('a')");
  const CppSQLite3Exception direct = Thrown([&] { db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('a')"); });
  EXPECT_EQ(19, direct.errorCode());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves SQLite's own wording open.
  EXPECT_EQ(0, std::wstring(direct.errorMessage()).rfind(L"SQLITE_CONSTRAINT[19]: ", 0)) << direct.errorMessage();

  CppSQLite3Statement stmt = db->CompileStatement(L"INSERT INTO T (Name) VALUES (?)");
  stmt.BindText(1, L"a");
  EXPECT_EQ(19, Thrown([&] { stmt.ExecuteDML(); }).errorCode());
  // The statement was reset and can run again with another value.
  stmt.BindText(1, L"b");
  EXPECT_EQ(1, stmt.ExecuteDML());
}

TEST_F(DbTest, StatementCountsChangedRowsAndRunsRepeatedly) {
  auto db = GetThreadDB();
  CppSQLite3Statement insert = db->CompileStatement(L"INSERT INTO T (Name, N) VALUES (?, ?)");
  for (int i = 0; i < 3; ++i) {
    insert.BindText(1, CString(L"n") + CString(static_cast<wchar_t>(L'0' + i)));
    insert.BindInt(2, i);
    EXPECT_EQ(1, insert.ExecuteDML());
  }
  CppSQLite3Statement update = db->CompileStatement(L"UPDATE T SET N = 9 WHERE Name = ?");
  update.BindText(1, L"missing");
  // An update that matches no row is not an error; it just counts 0.
  EXPECT_EQ(0, update.ExecuteDML());
  update.BindText(1, L"n1");
  EXPECT_EQ(1, update.ExecuteDML());
  // The updates in between do not move this value: it is still the id of the third insert.
  EXPECT_EQ(3, db->LastInsertRowId());
}

TEST_F(DbTest, StatementThatYieldsARowIsNotAWrite) {
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(L"SELECT 1");
  const CppSQLite3Exception e = Thrown([&] { stmt.ExecuteDML(); });
  // The exception carries code 0, because SQLite itself reported no error. A caller therefore
  // cannot tell success from failure by the code alone; the throw is the signal.
  EXPECT_EQ(0, e.errorCode());
  EXPECT_EQ(0, std::wstring(e.errorMessage()).rfind(L"SQLITE_OK[0]: ", 0));
}

TEST_F(DbTest, FieldIndexOutsideTheColumnsThrows) {
  GetThreadDB()->ExecuteDML(L"INSERT INTO T (Name) VALUES ('a')");
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT ID, Name FROM T");
  // Two columns make 0 and 1 valid, so these are the nearest wrong values on either side. The last
  // check shows that the row can still be read afterwards.
  for (int field : {-1, 2}) {
    const CppSQLite3Exception e = Thrown([&] { q.GetFieldValue(field); });
    EXPECT_EQ(1000, e.errorCode());
    EXPECT_STREQ(L"CPPSQLITE_ERROR[1000]: Invalid field index requested", e.errorMessage());
  }
  EXPECT_STREQ(L"a", q.GetFieldValue(1));
}

TEST_F(DbTest, QueriesWalkRowsAndReadNullsAsNull) {
  auto db = GetThreadDB();
  CppSQLite3Query empty = db->ExecuteQuery(L"SELECT * FROM T");
  // A query stands on its first row as soon as it is executed, so the end can be tested before any
  // NextRow and the first row is read without one.
  EXPECT_TRUE(empty.IsEof());

  db->ExecuteDML(L"INSERT INTO T (Name, N) VALUES ('a', 1), (NULL, 2)");
  CppSQLite3Query q = db->ExecuteQuery(L"SELECT Name, N FROM T ORDER BY ID");
  ASSERT_FALSE(q.IsEof());
  EXPECT_STREQ(L"a", q.GetFieldValue(0));
  q.NextRow();
  // A NULL comes back as a null pointer, not as empty text, so callers have to check before they
  // use it. Numbers come back as text.
  EXPECT_EQ(nullptr, q.GetFieldValue(0));
  EXPECT_STREQ(L"2", q.GetFieldValue(1));
  q.NextRow();
  EXPECT_TRUE(q.IsEof());

  // Assigning a query over another releases the old statement first.
  q = db->ExecuteQuery(L"SELECT count(*) FROM T");
  EXPECT_STREQ(L"2", q.GetFieldValue(0));
  CppSQLite3Query none;
  EXPECT_TRUE(none.IsEof());
  // A query that was never executed counts as ended, but stepping it throws the wrapper's own code
  // 1000.
  EXPECT_EQ(1000, Thrown([&] { none.NextRow(); }).errorCode());
}

TEST_F(DbTest, TextsRoundTripThroughUtf8) {
  // The name has 17 characters: 3 + 1 + 2 + 1 + 1 + 1 + 8 with the spaces and both quotes. In
  // UTF-8 it takes 25 bytes, so length() would show a text stored in the wrong encoding. The
  // quotes need no doubling because the value is bound.
  const wchar_t* name = L"Zoë 東京 \U0001F600 'quoted'";
  CppSQLite3Statement insert = GetThreadDB()->CompileStatement(L"INSERT INTO T (Name) VALUES (?)");
  insert.BindText(1, name);
  insert.ExecuteDML();
  CppSQLite3Statement select = GetThreadDB()->CompileStatement(L"SELECT Name, length(Name) FROM T WHERE Name = ?");
  select.BindText(1, name);
  CppSQLite3StatementQuery q = select.ExecuteQuery();
  ASSERT_FALSE(q.IsEof());
  EXPECT_STREQ(name, q.GetFieldValue(0));
  EXPECT_STREQ(L"17", q.GetFieldValue(1));  // characters, not bytes
}

TEST_F(DbTest, ThreadConnectionsAreWalWithTheDefaultTimeout) {
  auto db = GetThreadDB();
  EXPECT_EQ(60000, db->BusyTimeout());
  CppSQLite3Query q = db->ExecuteQuery(L"PRAGMA journal_mode;");
  EXPECT_STREQ(L"wal", q.GetFieldValue(0));
}

TEST_F(DbTest, OneConnectionPerThread) {
  auto mine = GetThreadDB();
  EXPECT_EQ(mine, GetThreadDB());
  std::shared_ptr<CppSQLite3DB> first, second;
  std::weak_ptr<CppSQLite3DB> released;
  std::thread worker([&] {
    first = GetThreadDB();
    second = GetThreadDB();
    // The weak pointer watches the connection without keeping it alive. The two strong ones hold
    // it past the end of the thread for the comparisons; once they are reset, it can expire only
    // if the thread gave up its own reference.
    released = first;
    GetThreadDB()->ExecuteDML(L"INSERT INTO T (Name) VALUES ('from worker')");
  });
  worker.join();
  EXPECT_EQ(first, second);
  EXPECT_NE(mine, first);
  EXPECT_EQ(1, Count());
  first.reset();
  second.reset();
  EXPECT_TRUE(released.expired());  // the thread's end closed its connection
}

TEST_F(DbTest, BusyDatabaseIsAFailureForEveryKindOfWrite) {
  CppSQLite3DB other;
  other.Open(CString::FromUtf8(folder_.DbPath().string()));
  // IMMEDIATE takes the write lock at once, so every write on the other connection finds the
  // database busy until the rollback.
  other.ExecuteDML(L"BEGIN IMMEDIATE");
  other.ExecuteDML(L"INSERT INTO T (Name) VALUES ('held')");

  auto db = GetThreadDB();
  // With the default of 60000 ms each blocked write could wait a minute before failing with code
  // 5, SQLITE_BUSY.
  db->SetBusyTimeout(50);
  EXPECT_EQ(5, Thrown([&] { db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('x')"); }).errorCode());
  CppSQLite3Statement stmt = db->CompileStatement(L"INSERT INTO T (Name) VALUES (?)");
  stmt.BindText(1, L"y");
  EXPECT_EQ(5, Thrown([&] { stmt.ExecuteDML(); }).errorCode());
  EXPECT_FALSE(RunInTransaction([&] { db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('z')"); }));

  other.ExecuteDML(L"ROLLBACK");
  EXPECT_EQ(0, Count());
  EXPECT_TRUE(RunInTransaction([&] { db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('z')"); }));
  EXPECT_EQ(1, Count());
}

TEST_F(DbTest, BusyCommitRollsTheTransactionBack) {
  // Under a rollback journal a reader blocks the writer's COMMIT.
  auto db = GetThreadDB();
  // In WAL mode a reader does not block a commit, so the journal mode is changed first. Leaving
  // WAL needs the database to itself, so this has to happen before the reader opens it.
  db->ExecuteDML(L"PRAGMA journal_mode=DELETE;");
  db->SetBusyTimeout(50);
  CppSQLite3DB reader;
  reader.Open(CString::FromUtf8(folder_.DbPath().string()));
  reader.ExecuteDML(L"BEGIN");
  // A plain BEGIN takes no lock; this SELECT takes the shared lock that stands in the way of the
  // commit.
  CppSQLite3Query held = reader.ExecuteQuery(L"SELECT count(*) FROM T");

  // Shows where the transaction failed: the INSERT still goes through beside a reader, and only
  // the COMMIT needs the file alone.
  bool inserted = false;
  const bool ok = RunInTransaction([&] {
    db->ExecuteDML(L"INSERT INTO T (Name) VALUES ('w')");
    inserted = true;
  });
  EXPECT_TRUE(inserted);
  EXPECT_FALSE(ok);  // the COMMIT found the database busy
  held.Finalize();
  reader.ExecuteDML(L"COMMIT");
  // SQLite leaves the transaction open when COMMIT is busy. Without a rollback by the helper, this
  // count on the same connection would still see the new row.
  EXPECT_EQ(0, Count());
}

TEST_F(DbTest, TransactionRollsBackOnAnyException) {
  EXPECT_FALSE(RunInTransaction([] {
    GetThreadDB()->ExecuteDML(L"INSERT INTO T (Name) VALUES ('a')");
    // An int is neither the wrapper's exception nor a standard one, so the helper has to catch
    // everything to roll back.
    throw 1;
  }));
  EXPECT_EQ(0, Count());
  // The connection is not left inside a transaction.
  EXPECT_NO_THROW(DbBegin());
  EXPECT_TRUE(DbCommit());
}

TEST_F(DbTest, AConnectionRunsNoUnsafeCodeADatabaseFileBringsAndCannotEditTheSchemaByHand) {
  // A file written elsewhere: its view calls a function that reads the
  // library's internals (a plain connection, as another tool opens).
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(folder_.DbPath().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE VIEW Probe AS SELECT fts3_tokenizer('simple') AS p", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  // This connection has been open since SetUp, before the view was made; SQLite notices the
  // changed schema and reads it again.
  auto db = GetThreadDB();
  const CppSQLite3Exception unsafe = Thrown([&] { db->ExecuteQuery(L"SELECT p FROM Probe"); });
  EXPECT_NE(std::wstring(unsafe.errorMessage()).find(L"unsafe use of fts3_tokenizer()"), std::wstring::npos)
      << unsafe.errorMessage();
  // Calling it in a statement of the program's own is not the schema's doing.
  EXPECT_NO_THROW(db->ExecuteQuery(L"SELECT length(fts3_tokenizer('simple'))"));

  // The schema cannot be edited by hand and the file keeps its journal.
  db->ExecuteDML(L"PRAGMA writable_schema=ON");
  const CppSQLite3Exception edit =
      Thrown([&] { db->ExecuteDML(L"UPDATE sqlite_master SET sql = 'CREATE TABLE T (x)' WHERE name = 'T'"); });
  EXPECT_NE(std::wstring(edit.errorMessage()).find(L"may not be modified"), std::wstring::npos) << edit.errorMessage();
  db->ExecuteDML(L"PRAGMA journal_mode=OFF");
  CppSQLite3Query mode = db->ExecuteQuery(L"PRAGMA journal_mode");
  EXPECT_STREQ(L"wal", mode.GetFieldValue(0));
}

TEST(DbHelpers, PagingOrderAndLikeClauses) {
  // Two zeros mean no paging and give an empty clause. Otherwise the first number is the count of
  // rows to skip and the second the count to return.
  EXPECT_EQ(CString(), LimitClause(0, 0));
  EXPECT_EQ(CString(L" Limit 20,10"), LimitClause(20, 10));
  // A column name cannot be bound as a value, so it is compared with this list. An empty or
  // unlisted name falls back to ID and keeps the requested direction.
  const auto order = [](const wchar_t* column, bool asc) { return OrderClause(column, asc, {L"ID", L"Mac", L"IP"}); };
  EXPECT_EQ(CString(L" ID desc"), order(L"", false));
  EXPECT_EQ(CString(L" Mac"), order(L"Mac", true));
  EXPECT_EQ(CString(L" ID desc"), order(L"Mac; DROP TABLE Devices", false));
  EXPECT_EQ(CString(L" ID"), order(L"mac", true));  // names match exactly
  EXPECT_EQ(CString(L"%10.0%"), LikePattern(L"10.0"));
}

TEST(ThreadDBOpen, FailedOpenIsNotRetriedOnTheThread) {
  TempProgramFolder folder(1, /*createDatabase=*/false);
  const CppSQLite3Exception first = Thrown([] { GetThreadDB(); });
  EXPECT_EQ(14, first.errorCode());  // SQLITE_CANTOPEN: a missing file is not created
  // After the failed first open the thread gets a connection object that is not open, with no
  // second exception here. The error comes back as code 1000 as soon as a statement is run on it.
  auto db = GetThreadDB();
  EXPECT_FALSE(db->IsOpen());
  const CppSQLite3Exception later = Thrown([&] { db->ExecuteDML(L"SELECT 1"); });
  EXPECT_EQ(1000, later.errorCode());
  EXPECT_STREQ(L"CPPSQLITE_ERROR[1000]: Database not open", later.errorMessage());
  EXPECT_FALSE(std::filesystem::exists(folder.DbPath()));
}

TEST(ExceptionText, CodeNames) {
  EXPECT_STREQ(L"SQLITE_BUSY[5]: locked", CppSQLite3Exception(5, L"locked").errorMessage());
  // A null message becomes empty text after the code. A code without a known name, as in the next
  // check, keeps its number.
  EXPECT_STREQ(L"SQLITE_DONE[101]: ", CppSQLite3Exception(101, nullptr).errorMessage());
  EXPECT_STREQ(L"UNKNOWN_ERROR[77]: x", CppSQLite3Exception(77, L"x").errorMessage());
}

}  // namespace
