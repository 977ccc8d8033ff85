#include "core/db/SQLiteHelper.h"

#include <gtest/gtest.h>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/LogCapture.h"

namespace {

using orvo::testing::TempProgramFolder;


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

  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQL(L"INSERT INTO S VALUES ('a')"));
  ASSERT_EQ(2u, log.Lines().size());
  EXPECT_EQ(0u, log.Lines()[1].rfind(L"Get error:SQLITE_CONSTRAINT[19]: ", 0)) << log.Lines()[1];
}

TEST_F(HelperTest, ExecuteSQLLogsAtMost300Characters) {
  for (int length : {299, 300, 301}) {
    LogCapture log;
    const std::wstring prefix = L"SELECT '";
    const std::wstring sql = prefix + std::wstring(length - prefix.size() - 1, L'x') + L"'";
    ASSERT_EQ(0, CSQLiteHelper::ExecuteSQL(sql));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(L"CSQLiteHelper::ExecuteSQL:" + sql.substr(0, 300), log.Lines()[0]) << length;
  }
}

TEST(SplitSqlScript, BlockFormat) {
  struct Case {
    const wchar_t* text;
    std::vector<CString> blocks;
    const wchar_t* rest;
  };
  const Case cases[] = {
      // Each statement followed by two empty lines: every statement runs.
      {L"A;\n\n\nB;\n\n\n", {L"A;", L"B;"}, L""},
      // One empty line only: later blocks lose their first character and the
      // text after the last empty line is left over.
      {L"AA;\n\nBB;\n\nCC;", {L"AA;", L"B;"}, L"C;"},
      // A script that begins with an empty line runs nothing.
      {L"\n\nA;\n\n\n", {}, L"\n\nA;\n\n\n"},
      {L"A;", {}, L"A;"},
  };
  for (const Case& c : cases) {
    CString rest;
    EXPECT_EQ(c.blocks, SplitSqlScript(c.text, &rest)) << CString(c.text).ToUtf8();
    EXPECT_EQ(CString(c.rest), rest);
  }
}

TEST_F(HelperTest, ExecuteSQLFileRunsEveryBlockAndGoesOnAfterAFailure) {
  folder_.WriteFile("a.sql",
                    "INSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('1');\n\n\n"
                    "INSERT INTO S VALUES ('2');\n\n\n");
  EXPECT_EQ(0, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "a.sql").string())));
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"2"}), Values());

  folder_.WriteFile("empty.sql", "");
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "empty.sql").string())));
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLFile(CString::FromUtf8((folder_.Root() / "missing.sql").string())));
}

TEST_F(HelperTest, StrictScriptStopsAtTheFirstFailureAndRunsTheLastStatement) {
  EXPECT_EQ(2, CSQLiteHelper::ExecuteSQLScriptStrict(L"INSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('2');"));
  EXPECT_EQ(-1, CSQLiteHelper::ExecuteSQLScriptStrict(
                    L"INSERT INTO S VALUES ('3');\n\n\nINSERT INTO S VALUES ('1');\n\n\nINSERT INTO S VALUES ('4');\n\n\n"));
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"3"}), Values());
  EXPECT_EQ(1, CSQLiteHelper::ExecuteSQLScriptStrict(L"\xFEFFINSERT INTO S VALUES ('5');\n\n\n  \n"));
}

}  // namespace
