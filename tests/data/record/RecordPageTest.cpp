// Pages of the record tables on a table large enough for both forms of a
// searched page: every page, read from either end, is the matching slice of
// the whole list, and its total is the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/record/AccessRecord.h"
#include "core/db/DbUtil.h"
#include "data/record/RecordPage.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

using orvo::store::PagePlan;
using orvo::store::PlanPage;

TEST(PlanPage, ReadsFromTheNearerEnd) {
  struct Case {
    int total, offset, count;
    PagePlan plan;
  };
  const Case cases[] = {
      {100, 0, 10, {false, 0, 10}},    // first page
      {100, 40, 10, {false, 40, 10}},  // the newer half
      {100, 45, 10, {false, 45, 10}},  // as far from both ends
      {100, 50, 10, {true, 40, 10}},   // the older half
      {100, 90, 10, {true, 0, 10}},    // last page
      {100, 95, 10, {true, 0, 5}},     // short last page
      {100, 100, 10, {false, 0, 0}},   // past the end
      {100, 250, 10, {false, 0, 0}},
      {0, 0, 10, {false, 0, 0}},       // nothing at all
      {100, -7, 10, {false, 0, 10}},   // an offset below 0 counts as 0
      {100, 30, -1, {true, 0, 70}},    // a count below 0: every row from the offset
      {100, 0, 500, {false, 0, 100}},  // a page larger than the list
  };
  for (const Case& c : cases) {
    const PagePlan plan = PlanPage(c.total, c.offset, c.count);
    EXPECT_EQ(plan.ascending, c.plan.ascending) << c.total << " " << c.offset << " " << c.count;
    EXPECT_EQ(plan.offset, c.plan.offset) << c.total << " " << c.offset << " " << c.count;
    EXPECT_EQ(plan.count, c.plan.count) << c.total << " " << c.offset << " " << c.count;
  }
}

constexpr int kRows = 5000;

class RecordPageTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Lobby'), "
         L"(2, 'AA0000000002', 'Lab')");
    Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Sales'), (2, 'Stores')");
    // Three rows share each time (a page boundary falls inside such runs),
    // every 500th row has no time, statuses 0, 1 and 2 mix. "Rare" is the
    // name of 1 row in 250 (a sparse search); the department "Sales" holds
    // 1 row in 4 (a dense one); one device in three is unknown.
    Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(kRows) +
         L") INSERT INTO AccessRecord (ID, DeviceMAC, Status, UserName, PersonnelID, DepartmentID, CreateTime) "
         L"SELECT i, printf('AA%010d', i % 3), CASE WHEN i % 11 = 0 THEN 2 WHEN i % 3 = 0 THEN 1 ELSE 0 END, "
         L"CASE WHEN i % 250 = 0 THEN 'Rare ' || i ELSE 'Person ' || (i % 97) END, 'P' || i, "
         L"CASE WHEN i % 4 = 0 THEN 1 ELSE 2 END, "
         L"CASE WHEN i % 500 = 0 THEN NULL ELSE datetime('2024-01-01 00:00:00', '+' || (i / 3) || ' minutes') END "
         L"FROM n");
    Exec(L"INSERT INTO TemperatureRecord (ID, DeviceMAC, Status, Temperature, CreateTime) "
         L"SELECT ID, DeviceMAC, Status % 2, '36.6', CreateTime FROM AccessRecord");
  }

  // Every matching ID newest first, from the unpaged list (which asks for
  // no order) sorted here: CreateTime descending (no time last), then ID.
  template <class Record>
  static std::vector<int> Reference(std::vector<Record> rows) {
    std::sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
      const int order = std::wstring(a.CreateTime).compare(b.CreateTime);
      return order != 0 ? order > 0 : a.ID > b.ID;
    });
    return Ids(rows);
  }

  CAccessRecordManager* records_ = CAccessRecordManager::GetInstance();
};

struct Filter {
  const wchar_t* search;
  int status;
  const wchar_t* begin;
  const wchar_t* end;
};

const Filter kFilters[] = {
    {L"", -1, L"", L""},
    {L"", 1, L"", L""},
    {L"", 0, L"2024-01-01 05:00:00", L"2024-01-02 12:00:00"},
    {L"Rare", -1, L"", L""},                                        // few matches, the whole table
    {L"rare", 0, L"2024-01-01 03:00:00", L"2024-01-03 00:00:00"},   // few matches in a window
    {L"Sales", -1, L"", L""},                                       // many matches (a department)
    {L"sales", 1, L"2024-01-01 01:00:00", L"2024-01-02 20:00:00"},  // many matches in a window
    {L"Lab", 2, L"", L""},                                          // a device name
    {L"P4999", -1, L"", L""},                                       // a personnel ID
    {L"nobody", -1, L"", L""},                                      // no match
};

// (offset, count) of the pages read; -1 stands for the total.
const std::pair<int, int> kPages[] = {{0, 7},  {7, 7},   {700, 7},   {-1, 7}, {-2, 7},
                                      {-3, 7}, {-10, 7}, {-20, 20},  {-5, 2}, {-7, -1}};

TEST_F(RecordPageTest, EveryPageIsItsSliceOfTheWholeListFromEitherEnd) {
  for (const Filter& f : kFilters) {
    const std::vector<int> all = Reference(records_->GetAccessRecordList(0, 0, f.search, f.status, f.begin, f.end));
    const int size = static_cast<int>(all.size());
    SCOPED_TRACE(CString(f.search).ToUtf8() + " status " + std::to_string(f.status) + " " +
                 CString(f.begin).ToUtf8() + ": " + std::to_string(size) + " rows");
    EXPECT_EQ(records_->GetAccessRecordCount(f.search, f.status, f.begin, f.end), size);

    for (auto [at, count] : kPages) {
      // Negative positions count back from the end: -1 is one past the
      // last row, -10 nine rows before it.
      const int offset = at < 0 ? size + 1 + at : at;
      const int from = std::clamp(offset, 0, size);
      const int to = count < 0 ? size : std::min(size, from + count);
      const std::vector<int> slice(all.begin() + from, all.begin() + to);
      SCOPED_TRACE("offset " + std::to_string(offset) + " count " + std::to_string(count));

      int total = -1;
      EXPECT_EQ(Ids(records_->GetAccessRecordPage(offset, count, f.search, f.status, f.begin, f.end, &total)), slice);
      EXPECT_EQ(total, size);
      EXPECT_EQ(Ids(records_->GetAccessRecordList(offset, count, f.search, f.status, f.begin, f.end)), slice);
    }
  }
}

TEST_F(RecordPageTest, TemperaturePagesFromEitherEnd) {
  const Filter filters[] = {{L"", -1, L"", L""}, {L"", 1, L"2024-01-01 05:00:00", L"2024-01-03 00:00:00"},
                            {L"lab", -1, L"", L""}, {L"Lobby", 0, L"", L""},
                            {L"nowhere", -1, L"", L""}};  // no device has the name: nothing is read
  for (const Filter& f : filters) {
    const std::vector<int> all =
        Reference(records_->GetTemperatureRecordList(0, 0, f.search, f.status, f.begin, f.end));
    const int size = static_cast<int>(all.size());
    SCOPED_TRACE(CString(f.search).ToUtf8() + " status " + std::to_string(f.status));
    for (int at : {0, 9, size / 2, size - 9, size - 4}) {
      const int offset = std::max(at, 0);
      const std::vector<int> slice(all.begin() + std::min(offset, size), all.begin() + std::min(size, offset + 9));
      int total = -1;
      EXPECT_EQ(Ids(records_->GetTemperatureRecordPage(offset, 9, f.search, f.status, f.begin, f.end, &total)),
                slice);
      EXPECT_EQ(total, size);
      EXPECT_EQ(records_->GetTemperatureRecordCount(f.search, f.status, f.begin, f.end), size);
    }
  }
}

TEST_F(RecordPageTest, BothSearchFormsGiveTheSameRows) {
  // "Rare" matches too few of the newest rows for the time index and is
  // read in one pass; the same rows made common ("Sales" for every row of
  // the department) go through the index. Both forms must agree with the
  // whole list.
  const orvo::store::RecordTable table{L"AccessRecord", L"Acr", L"select Acr.* From AccessRecord Acr",
                                       {{L"Acr.UserName like ?" ORVO_LIKE_ESCAPE, nullptr}}};
  const orvo::store::CRecordPager pager(table);
  for (const wchar_t* search : {L"Rare", L"Person 1"}) {
    const orvo::store::RecordFilter filter{search, -1, L"", L""};
    const std::vector<int> all = Reference(records_->GetAccessRecordList(0, 0, search, -1, L"", L""));
    for (int offset : {0, 13, static_cast<int>(all.size()) - 5}) {
      int total = -1;
      const std::vector<int> ids = pager.PageIds(filter, offset, 5, &total);
      EXPECT_EQ(ids, std::vector<int>(all.begin() + offset, all.begin() + std::min<size_t>(all.size(), offset + 5)))
          << CString(search).ToUtf8() << " " << offset;
      EXPECT_EQ(total, static_cast<int>(all.size()));
    }
  }
}

TEST_F(RecordPageTest, AWindowAroundEveryRowStillLeavesOutRowsWithoutATime) {
  const std::wstring window = L"CreateTime BETWEEN '2000-01-01 00:00:00' AND '2099-12-31 23:59:59'";
  const struct {
    const wchar_t* search;
    int status;
    const wchar_t* begin;
    const wchar_t* end;
    std::wstring where;  // the same filter in plain SQL
  } cases[] = {
      {L"", -1, L"2000-01-01 00:00:00", L"2099-12-31 23:59:59", window},
      {L"Rare", -1, L"2000-01-01 00:00:00", L"2099-12-31 23:59:59", window + L" AND UserName LIKE '%Rare%'"},
      {L"", 1, L"2000-01-01 00:00:00", L"2099-12-31 23:59:59", window + L" AND Status = 1"},
      // The window's ends at the first and the last time: still every row.
      {L"", -1, L"2024-01-01 00:00:00", L"2024-01-02 03:46:00",
       L"CreateTime BETWEEN '2024-01-01 00:00:00' AND '2024-01-02 03:46:00'"},
      // One minute short at either end.
      {L"", -1, L"2024-01-01 00:01:00", L"2024-01-02 03:46:00",
       L"CreateTime BETWEEN '2024-01-01 00:01:00' AND '2024-01-02 03:46:00'"},
      {L"", -1, L"2024-01-01 00:00:00", L"2024-01-02 03:45:00",
       L"CreateTime BETWEEN '2024-01-01 00:00:00' AND '2024-01-02 03:45:00'"},
  };
  for (bool withoutTime : {true, false}) {
    if (!withoutTime) Exec(L"DELETE FROM AccessRecord WHERE CreateTime IS NULL");
    ASSERT_EQ(ScalarInt(L"SELECT max(CreateTime) = '2024-01-02 03:46:00' FROM AccessRecord"), 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(CString(c.where).ToUtf8() + (withoutTime ? " (some rows without a time)" : ""));
      const int expected = ScalarInt(L"SELECT count(*) FROM AccessRecord WHERE " + c.where);
      int total = -1;
      const std::vector<AccessRecordInfo> last =
          records_->GetAccessRecordPage(expected - 3, 5, c.search, c.status, c.begin, c.end, &total);
      EXPECT_EQ(total, expected);
      EXPECT_EQ(records_->GetAccessRecordCount(c.search, c.status, c.begin, c.end), expected);
      EXPECT_EQ(Ids(last), Ids(records_->GetAccessRecordList(std::max(expected - 3, 0), 5, c.search, c.status,
                                                             c.begin, c.end)));
      EXPECT_EQ(static_cast<int>(last.size()), std::min(expected, 3));
      for (const AccessRecordInfo& row : last) EXPECT_STRNE(row.CreateTime, L"");
    }
  }
}

TEST_F(RecordPageTest, EqualTimesPageWithoutRepeatsOrGaps) {
  Exec(L"DELETE FROM AccessRecord");
  Exec(L"DELETE FROM TemperatureRecord");
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
       L"INSERT INTO AccessRecord (ID, DeviceMAC, Status, CreateTime) SELECT i * 3 % 26, 'AA0000000001', 0, "
       L"'2024-02-02 10:00:00' FROM n");
  Exec(L"INSERT INTO TemperatureRecord (ID, DeviceMAC, Status, CreateTime) "
       L"SELECT ID, DeviceMAC, Status, CreateTime FROM AccessRecord");
  std::vector<int> expected;
  for (int id = 25; id >= 1; --id) expected.push_back(id);
  EXPECT_EQ(PagedIds(10, [&](int offset, int size) {
              return records_->GetAccessRecordList(offset, size, L"", -1, L"", L"");
            }),
            expected);
  EXPECT_EQ(PagedIds(10, [&](int offset, int size) {
              return records_->GetTemperatureRecordList(offset, size, L"", 0, L"", L"");
            }),
            expected);
}

TEST_F(RecordPageTest, ARecordIsListedOnceWhenTwoDevicesShareItsMac) {
  Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (3, 'AA0000000001', 'Lobby again')");
  const int lobby = ScalarInt(L"SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC = 'AA0000000001'");
  EXPECT_EQ(records_->GetAccessRecordCount(L"Lobby", -1, L"", L""), lobby);
  EXPECT_EQ(records_->GetAccessRecordList(0, 0, L"Lobby", -1, L"", L"").size(), static_cast<size_t>(lobby));
  const std::vector<AccessRecordInfo> page = records_->GetAccessRecordList(0, 3, L"", -1, L"", L"");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(Ids(page), (std::vector<int>{4999, 4998, 4997}));
  EXPECT_STREQ(page[0].LocationName, L"Lobby");  // the device registered first
  EXPECT_EQ(CAccessRecord::GetInstance()->GetAllAccessRecords().size(), static_cast<size_t>(kRows));
}

}  // namespace
