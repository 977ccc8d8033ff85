// Searches of the door log give exactly the rows of the plain statement
// that matches the text against every record's user name, personnel ID,
// device location and department name: counts, pages and unpaged lists, on
// a table large enough for both forms of a searched page, with texts whose
// matching depends on letter case, on characters that are wildcards in a
// pattern, on missing values and on values changed or deleted after they
// were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/db/DbUtil.h"
#include "data/record/AccessRecord.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

constexpr int kRows = 6000;

class RecordSearchTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Lobby'), "
         L"(2, 'AA0000000002', 'Gate 50%'), (3, 'AA0000000001', 'Side door')");
    Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Sales'), (2, 'R_D'), (3, 'Émile''s team')");
    // Mostly common rows ("Person n", every department, two known devices
    // and one unknown), two at a time; among them the rare texts of the
    // searches below, and 80 distinct "Crowd" names (more values than a
    // term looks a record up by).
    Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(kRows) +
         L") INSERT INTO AccessRecord (ID, DeviceMAC, Status, UserName, PersonnelID, DepartmentID, CreateTime) "
         L"SELECT i, printf('AA%010d', i % 3), i % 3, "
         L"CASE i % 600 WHEN 1 THEN 'Anna' WHEN 2 THEN 'ANNA' WHEN 3 THEN 'anna' WHEN 4 THEN 'Émile' "
         L"WHEN 5 THEN 'émile' WHEN 6 THEN '50% off' WHEN 7 THEN '50_ off' WHEN 8 THEN '50x off' "
         L"WHEN 9 THEN NULL WHEN 10 THEN '' ELSE CASE WHEN i % 7 = 0 THEN 'Crowd ' || (i % 80) "
         L"ELSE 'Person ' || (i % 97) END END, "
         L"CASE i % 600 WHEN 11 THEN NULL WHEN 12 THEN 'ANNA-ID' ELSE 'P' || i END, "
         L"i % 4, datetime('2024-01-01 00:00:00', '+' || (i / 2) || ' minutes') FROM n");
    // Written after the rows: a name and a personnel ID changed, rows gone.
    Exec(L"UPDATE AccessRecord SET UserName = 'Renamed' WHERE ID = 1200");
    Exec(L"UPDATE AccessRecord SET PersonnelID = 'Changed 7' WHERE ID = 1300");
    Exec(L"DELETE FROM AccessRecord WHERE UserName = '50x off'");
  }

  // The IDs the plain statement gives, newest first.
  static std::vector<int> Reference(const wchar_t* search, int status, const wchar_t* begin, const wchar_t* end) {
    std::wstring sql =
        L"SELECT ID FROM AccessRecord Acr WHERE (Acr.UserName LIKE ?1 ESCAPE '\\' OR Acr.PersonnelID LIKE ?1 "
        L"ESCAPE '\\' OR EXISTS (SELECT 1 FROM Devices Dev WHERE Dev.Mac = Acr.DeviceMAC AND Dev.LocationName LIKE "
        L"?1 ESCAPE '\\') OR EXISTS (SELECT 1 FROM Department Dep WHERE Dep.ID = Acr.DepartmentID AND Dep.Name LIKE "
        L"?1 ESCAPE '\\'))";
    if (status != -1) sql += L" AND Acr.Status = " + std::to_wstring(status);
    const bool window = *begin && *end;
    if (window) sql += L" AND Acr.CreateTime BETWEEN ?2 AND ?3";
    sql += L" ORDER BY Acr.CreateTime DESC, Acr.ID DESC";
    CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql.c_str());
    statement.BindText(1, LikePattern(search));
    if (window) {
      statement.BindText(2, begin);
      statement.BindText(3, end);
    }
    std::vector<int> ids;
    for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      ids.push_back(RowInt(query, 0));
    }
    return ids;
  }

  CAccessRecordManager* records_ = CAccessRecordManager::GetInstance();
};

TEST_F(RecordSearchTest, EverySearchFormGivesThePlainStatementsRowsCountsAndOrder) {
  const struct {
    const wchar_t* search;
    int status;
    const wchar_t* begin;
    const wchar_t* end;
  } cases[] = {
      {L"anna", -1, L"", L""},    // letter case of ASCII letters does not count (and a personnel ID)
      {L"ANNA", 1, L"", L""},
      {L"émile", -1, L"", L""},   // of other letters it does (and a department)
      {L"Émile", 0, L"2024-01-01 10:00:00", L"2024-01-02 20:00:00"},
      {L"50%", -1, L"", L""},     // wildcards are plain characters (and a device)
      {L"50_", -1, L"", L""},
      {L"_", 2, L"", L""},
      {L"50x", -1, L"", L""},     // only deleted rows held it
      {L"Renamed", -1, L"", L""}, // changed after it was written
      {L"Changed", -1, L"", L""},
      {L"Crowd", -1, L"", L""},   // many values
      {L"Crowd 1", 1, L"2024-01-01 05:00:00", L"2024-01-03 00:00:00"},
      {L"Person 9", -1, L"", L""},  // many rows
      {L"Person 96", 0, L"", L""},
      {L"lobby", -1, L"", L""},   // a device, its MAC shared by two rows of Devices
      {L"door", 2, L"", L""},
      {L"sales", -1, L"2024-01-02 00:00:00", L"2024-01-02 23:59:59"},
      {L"r_d", -1, L"", L""},
      {L"P59", -1, L"", L""},
      {L"e", -1, L"", L""},       // in nearly every row, through every term
      {L"nobody", -1, L"", L""},
  };
  for (const auto& c : cases) {
    const std::vector<int> all = Reference(c.search, c.status, c.begin, c.end);
    const int size = static_cast<int>(all.size());
    SCOPED_TRACE(CString(c.search).ToUtf8() + " status " + std::to_string(c.status) + " " +
                 CString(c.begin).ToUtf8() + ": " + std::to_string(size) + " rows");
    EXPECT_EQ(records_->GetAccessRecordCount(c.search, c.status, c.begin, c.end), size);

    std::vector<int> unpaged = Ids(records_->GetAccessRecordList(0, 0, c.search, c.status, c.begin, c.end));
    std::sort(unpaged.begin(), unpaged.end());
    std::vector<int> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(unpaged, sorted);

    for (int offset : {0, 7, size / 2, size - 7, size - 3}) {
      const int from = std::clamp(offset, 0, size);
      const std::vector<int> slice(all.begin() + from, all.begin() + std::min(size, from + 7));
      int total = -1;
      EXPECT_EQ(Ids(records_->GetAccessRecordPage(std::max(offset, 0), 7, c.search, c.status, c.begin, c.end,
                                                  &total)),
                slice)
          << "offset " << offset;
      EXPECT_EQ(total, size) << "offset " << offset;
    }
  }
}

TEST_F(RecordSearchTest, ValuesOfClearedRecordsGoWithThem) {
  ASSERT_GT(ScalarInt(L"SELECT count(*) FROM AccessRecordText"), 0);
  EXPECT_EQ(records_->DeleteAllAccessRecords(), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM AccessRecordText"), 0);
  EXPECT_EQ(records_->GetAccessRecordCount(L"anna", -1, L"", L""), 0);

  // Records written afterwards are found again.
  Exec(L"INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, CreateTime) VALUES "
       L"('AA0000000009', 0, 'Anna', 'P1', '2024-03-01 08:00:00'), "
       L"('AA0000000009', 1, 'Bo', 'anna-7', '2024-03-01 09:00:00')");
  int total = -1;
  const std::vector<AccessRecordInfo> rows = records_->GetAccessRecordPage(0, 10, L"ANNA", -1, L"", L"", &total);
  EXPECT_EQ(total, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0].UserName, L"Bo");
  EXPECT_STREQ(rows[1].UserName, L"Anna");
}

}  // namespace
