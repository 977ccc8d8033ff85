/*
 * Runs SQL text through CSQLiteHelper against a table whose column is UNIQUE, so that repeating a
 * value is an easy way to make a statement fail. ExecuteSQL takes one statement and logs it,
 * ExecuteSQLFile goes on past a failed statement, and ExecuteSQLScriptStrict stops at the first
 * failure and otherwise answers the number of statements run. The tests compare the answers with
 * the rows left in the table, read back in the order they were inserted.
 */
#include "core/db/SQLiteHelper.h"

#include <gtest/gtest.h>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/LogCapture.h"

namespace {

using orvo::testing::TempProgramFolder;


// folder_ is constructed before SetUp runs, so table S is made in the temporary folder's database.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override { GetThreadDB()->ExecuteDML(L"CREATE TABLE S (V TEXT UNIQUE);"); }
  std::vector<std::wstring> Values() {
    std::vector<std::wstring> out;
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT V FROM S ORDER BY rowid");
    for (; !q.IsEof(); q.NextRow()) out.push_back(RowText(q, 0).str());
    return out;
  }
  TempProgramFolder folder_;
};

TEST_F(HelperTest, ExecuteSQLLogsWhatRanAndWhatFailed) {
  LogCapture log;
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQL(L""));
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(0, CSQLiteHelper::ExecuteSQL(L"INSERT INTO S VALUES ('a')"));
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ(L"CSQLiteHelper::ExecuteSQL:INSERT INTO S VALUES ('a')", log.Lines()[0]);

  // The repeated value breaks the UNIQUE rule. The failure adds one line, the error, and not the
  // "CSQLiteHelper::ExecuteSQL:" line that a success gets.
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQL(L"INSERT INTO S VALUES ('a')"));
  ASSERT_EQ(2u, log.Lines().size());
  EXPECT_EQ(0u, log.Lines()[1].rfind(L"Get error:SQLITE_CONSTRAINT[19]: ", 0)) << log.Lines()[1];
}

TEST_F(HelperTest, ExecuteSQLLogsAtMost300Characters) {
  for (int length : {299, 300, 301}) {
    LogCapture log;
    const std::wstring prefix = L"SELECT '";
    // The prefix has 8 characters and the closing quote 1, so length 301 takes 292 x's. Its log
    // line then lacks the closing quote, while 299 and 300 are logged whole.
    const std::wstring sql = prefix + std::wstring(length - prefix.size() - 1, L'x') + L"'";
    ASSERT_EQ(0, CSQLiteHelper::ExecuteSQL(sql));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(L"CSQLiteHelper::ExecuteSQL:" + sql.substr(0, 300), log.Lines()[0]) << length;
  }
}

TEST_F(HelperTest, ScriptsRunEveryStatementWhereverItsLinesEnd) {
  struct Case {
    const char* name;
    const wchar_t* script;
    int statements;
    std::vector<std::wstring> values;
  };
  const Case cases[] = {
      {"several statements in one block",
       L"INSERT INTO S VALUES ('1'); INSERT INTO S VALUES ('2');\nINSERT INTO S VALUES ('3');", 3, {L"1", L"2", L"3"}},
      {"CR LF ends, comments, blank lines",
       L"-- first; not a statement\r\nINSERT INTO S VALUES ('1');\r\n\r\n/* two;\r\n\r\nlines */\r\n"
       L"INSERT INTO S VALUES ('2');\r\n\r\n\r\n",
       2, {L"1", L"2"}},
      {"one blank line between statements",
       L"INSERT INTO S VALUES ('11');\n\nINSERT INTO S VALUES ('22');\n\nINSERT INTO S VALUES ('33');", 3,
       {L"11", L"22", L"33"}},
      {"a literal holding a semicolon and a blank line",
       L"INSERT INTO S VALUES ('a;\n\nb');\n\n\nINSERT INTO S VALUES ('c')", 2, {L"a;\n\nb", L"c"}},
      {"a script that begins with blank lines", L"\n\n\nINSERT INTO S VALUES ('1');\n", 1, {L"1"}},
      {"empty statements and comments only", L";\n-- nothing\n;;/* still nothing */\n", 0, {}},
  };
  // The table is emptied first because several cases insert '1' again, which UNIQUE would refuse.
  for (const Case& c : cases) {
    GetThreadDB()->ExecuteDML(L"DELETE FROM S");
    EXPECT_EQ(c.statements, CSQLiteHelper::ExecuteSQLScriptStrict(c.script)) << c.name;
    EXPECT_EQ(c.values, Values()) << c.name;
  }
}

TEST_F(HelperTest, ExecuteSQLFileRunsEveryBlockAndGoesOnAfterAFailure) {
  folder_.WriteFile("a.sql",
                    "INSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('1');\n\n\n"
                    "INSERT INTO S VALUES ('2');\n\n\n");
  // The answer is 0 although the second '1' fails; only the rows show what was skipped.
  EXPECT_EQ(0, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "a.sql").string())));
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"2"}), Values());

  // A statement that does not compile ends at its own ";" (not at one inside
  // its quotes); the statements after it still run.
  GetThreadDB()->ExecuteDML(L"DELETE FROM S");
  folder_.WriteFile("b.sql", "INSERT INTO S VALUES ('3');\r\nNOT SQL 'x;y';\r\nINSERT INTO S VALUES ('4');\r\n");
  EXPECT_EQ(0, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "b.sql").string())));
  EXPECT_EQ((std::vector<std::wstring>{L"3", L"4"}), Values());

  // A file without content and a file that does not exist both answer -1.
  folder_.WriteFile("empty.sql", "");
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "empty.sql").string())));
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "missing.sql").string())));
}

TEST_F(HelperTest, StrictScriptStopsAtTheFirstFailureAndRunsTheLastStatement) {
  EXPECT_EQ(2, CSQLiteHelper::ExecuteSQLScriptStrict(L"INSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('2');"));
  // '3' stays although the script fails at '1': the strict run does not take back what ran before
  // the failure, and '4' is not reached.
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLScriptStrict(
                    L"INSERT INTO S VALUES ('3');\n\n\nINSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('4');\n\n\n"));
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"3"}), Values());
  // The byte order mark is no part of the first statement, and the blank rest is not counted as a
  // second one.
  EXPECT_EQ(1, CSQLiteHelper::ExecuteSQLScriptStrict(L"\xFEFFINSERT INTO S VALUES ('5');\n\n\n  \n"));
}

}  // namespace
