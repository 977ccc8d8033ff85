// The report exports, read back with the workbook reader: headings, the
// chosen columns, values, formats (text cells, grey headings, a frame on
// every cell) and the failures that must leave the target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "tests/attendance/AttendanceWorld.h"

namespace {

using orvo::excel::BorderLine;
using orvo::excel::ExcelBook;
using orvo::excel::ExcelSheet;

constexpr const wchar_t* kFirstDay = L"2024-03-04";  // a Monday
constexpr const wchar_t* kLastDay = L"2024-03-08";

// Fixture for the export tests. SetUp fills the attendance database with two people and one
// working week, DailyJob describes an export of that week to path_, and a test runs it through
// CAttendanceStatisticsManager. ReadBack then loads the written file, so Rows and
// ExpectTableFormats judge what a reader sees, not what the exporter held in memory. Expected
// values in the tests follow from the punches stored here; changing a punch time changes them.
class ExportsTest : public AttendanceWorld {
 protected:
  void SetUp() override {
    // Must come first: the lines below already use the base class's database, and path_ is built
    // from its folder.
    AttendanceWorld::SetUp();
    // One transaction around the inserts spares SQLite a separate commit for each of them.
    Exec(L"BEGIN");
    AddDevice(L"AA", 1);
    const int sales = AddDepartment(L"Sales");
    AddPerson(L"00123", L"Alice", sales);
    AddPerson(L"P002", L"Bob", sales);
    const int day = AddTimeTable(Period(L"Day", L"09:00", L"18:00"));
    const int office = AddShift(L"Office", 1, 1);
    for (int weekday = 1; weekday <= 5; ++weekday) AddCycleDay(office, weekday, day);
    for (const wchar_t* person : {L"00123", L"P002"}) {
      AddWeekPlan(person, kFirstDay, 5, office);
      AddMonthlyRow(person, L"2024-03");
    }
    // Alice comes late on three days and in time on the others; Bob is away
    // on Tuesday.
    for (CString date = kFirstDay; date <= CString(kLastDay); date = GetNextDay(date)) {
      // Late on the 5th, 6th and 7th. A 09:20 punch against the 09:00 start is 20 minutes, so the
      // week adds up to 1:00 late; the 4th and 8th start ten minutes early.
      const bool late = date != L"2024-03-04" && date != L"2024-03-08";
      AddPunch(L"00123", (date + (late ? L" 09:20:00" : L" 08:50:00")).str());
      AddPunch(L"00123", (date + L" 18:00:00").str());
      // Placed after Alice's punches, so only Bob's are skipped. Without any punch his 5 March row
      // must read Absent with 00:00 hours.
      if (date == L"2024-03-05") continue;
      AddPunch(L"P002", (date + L" 08:55:00").str());
      AddPunch(L"P002", (date + L" 18:05:00").str());
    }
    Exec(L"COMMIT");
    path_ = (folder_ / "report.xlsx").string();
  }

  // With the default status of -1 no row is filtered out; the tests that keep it get both people's
  // five days.
  AttendanceExportParam DailyJob(std::vector<AttendanceExportField> fields, int status = -1) const {
    AttendanceExportParam job;
    job.Status = status;
    job.FilePath = orvo::text::Utf8ToWide(path_).c_str();
    job.RangeStart = kFirstDay;
    job.RangeEnd = kLastDay;
    job.Fields = std::move(fields);
    // The keys are bits of a row's status. A late day has 2 and 4 set (6) and is written as
    // "Absent;Late"; 0 has its own text.
    job.StatusTexts = {{0, L"Normal"}, {1, L"Ask For Leave"}, {2, L"Absent"}, {4, L"Late"}, {8, L"Leave Early"}};
    return job;
  }

  ExcelSheet ReadBack() const {
    ExcelBook book;
    std::wstring error;
    EXPECT_TRUE(orvo::excel::LoadBook(orvo::text::Utf8ToWide(path_), &book, &error)) << orvo::text::WideToUtf8(error);
    // EXPECT_TRUE does not end the function, so a failed load gets here too. The empty sheet
    // avoids front() on an empty list and lets the caller's own checks fail.
    if (book.sheets.empty()) return ExcelSheet();
    // Returned as a copy, because the book is local and ends with this call.
    return *book.sheets.front();
  }

  // Every row of the sheet as texts, up to the last row and column used.
  static std::vector<std::vector<std::wstring>> Rows(const ExcelSheet& sheet) {
    int rows = 0, columns = 0;
    for (const auto& [key, cell] : sheet.cells) {
      rows = std::max(rows, key.first);
      columns = std::max(columns, key.second);
    }
    // Cells missing from the sheet stay empty strings, and a sheet without cells gives no rows at
    // all. Callers therefore assert the row count before indexing.
    std::vector<std::vector<std::wstring>> texts(rows, std::vector<std::wstring>(columns));
    // Sheet keys are (row, column) counted from 1, the vectors count from 0: cell (2, 3) lands in
    // texts[1][2].
    for (const auto& [key, cell] : sheet.cells) texts[key.first - 1][key.second - 1] = cell.value.ToText();
    return texts;
  }

  // Row 1 grey and every cell of the table framed, every cell text.
  static void ExpectTableFormats(const ExcelSheet& sheet, int rows, int columns) {
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
        const orvo::excel::CellStyle style = sheet.EffectiveStyle(r, c);
        EXPECT_EQ(style.numberFormat.value_or(L""), L"@");
        EXPECT_EQ(style.top, BorderLine::Thin);
        EXPECT_EQ(style.bottom, BorderLine::Thin);
        EXPECT_EQ(style.left, BorderLine::Thin);
        EXPECT_EQ(style.right, BorderLine::Thin);
        if (r == 1) {
          // value_or(0) turns a missing fill into a mismatch instead of an access to an empty
          // optional.
          EXPECT_EQ(style.fillRgb.value_or(0), 0xD9D9D9u);
        } else {
          EXPECT_FALSE(style.fillRgb.has_value());
        }
      }
    }
    // Nothing outside the table is framed; the rest of the sheet is text too.
    EXPECT_FALSE(sheet.EffectiveStyle(rows + 1, 1).HasBorder());
    EXPECT_FALSE(sheet.EffectiveStyle(1, columns + 1).HasBorder());
    EXPECT_EQ(sheet.EffectiveStyle(rows + 5, columns + 5).numberFormat.value_or(L""), L"@");
  }

  std::string path_;
};

TEST_F(ExportsTest, DailyExportWritesTheChosenColumnsInOrder) {
  // The IDs are out of numeric order on purpose of the check: columns must follow the list, and
  // headings must be the titles given. ID 99 matches no data, so it keeps its heading over empty
  // cells.
  const AttendanceExportParam job = DailyJob(
      {{2, L"Name"}, {4, L"Status"}, {1, L"Personnel ID"}, {6, L"Attendance Date"}, {11, L"Check In Time"},
       {13, L"Attendance(Hour)"}, {17, L"Late(Hour)"}, {99, L"Nothing"}});
  ASSERT_EQ(CAttendanceStatisticsManager::GetInstance()->ExportDailyStatistics(&job), 0);
  const ExcelSheet sheet = ReadBack();
  const auto rows = Rows(sheet);
  ASSERT_EQ(rows.size(), 11u);  // headings + 2 persons x 5 days
  EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"Name", L"Status", L"Personnel ID", L"Attendance Date",
                                                L"Check In Time", L"Attendance(Hour)", L"Late(Hour)", L"Nothing"}));
  // The report's order: by person, then date; the ID keeps its zeros.
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"Alice", L"Normal", L"00123", L"2024-03-04", L"2024-03-04 08:50:00",
                                                L"09:10", L"00:00", L""}));
  EXPECT_EQ(rows[2][1], L"Absent;Late");
  EXPECT_EQ(rows[2][6], L"00:20");
  // Index 0 holds the headings, 1 to 5 Alice's days and 6 Bob's 4 March, which makes 7 his 5
  // March.
  EXPECT_EQ(rows[7],
            (std::vector<std::wstring>{L"Bob", L"Absent", L"P002", L"2024-03-05", L"", L"00:00", L"00:00", L""}));
  ExpectTableFormats(sheet, 11, 8);
  // Column 5 holds date-times of 19 characters; the longest text in column 2, "Absent;Late", has
  // 11.
  EXPECT_GT(sheet.columnWidths.at(5), sheet.columnWidths.at(2)) << "columns fit their texts";
}

TEST_F(ExportsTest, DailyExportKeepsTheStatusFilterAndTheStatusNames) {
  // The filter tests a bit, not equality: Alice's late days have status 6 and match 4, while Bob's
  // absent day (2) does not. That leaves three rows and the headings.
  AttendanceExportParam job = DailyJob({{2, L"Name"}, {4, L"Status"}}, 4);
  job.StatusTexts[4] = L"Spät";  // the page's language
  ASSERT_EQ(CAttendanceStatisticsManager::GetInstance()->ExportDailyStatistics(&job), 0);
  const auto rows = Rows(ReadBack());
  ASSERT_EQ(rows.size(), 4u);
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r], (std::vector<std::wstring>{L"Alice", L"Absent;Spät"}));
  }
}

TEST_F(ExportsTest, AnExportWithoutRowsWritesTheHeadingsOnly) {
  AttendanceExportParam job = DailyJob({{2, L"Name"}, {4, L"Status"}});
  // Matches neither person. An empty result still counts as success and produces a file.
  job.Search = L"nobody";
  ASSERT_EQ(CAttendanceStatisticsManager::GetInstance()->ExportDailyStatistics(&job), 0);
  const ExcelSheet sheet = ReadBack();
  EXPECT_EQ(Rows(sheet), (std::vector<std::vector<std::wstring>>{{L"Name", L"Status"}}));
  ExpectTableFormats(sheet, 1, 2);
}

TEST_F(ExportsTest, MonthlyExportCountsLateDays) {
  AttendanceExportParam job;
  job.FilePath = orvo::text::Utf8ToWide(path_).c_str();
  // The monthly export takes a month, not a day, and RangeEnd stays unset.
  job.RangeStart = L"2024-03";
  job.Search = L"Alice";
  const wchar_t* titles[] = {L"Personnel ID", L"Name", L"Department Name", L"Attendance Month", L"Attendance(Hour)",
                             L"Work(Hour)", L"Overtime(Hour)", L"Ask For Leave(Hour)", L"Late (days)",
                             L"Leave Early (days)", L"Absent(Hour)"};
  for (int id = 1; id <= 11; ++id) job.Fields.push_back({id, titles[id - 1]});
  ASSERT_EQ(CAttendanceStatisticsManager::GetInstance()->ExportMonthlyStatistics(&job), 0);
  const ExcelSheet sheet = ReadBack();
  const auto rows = Rows(sheet);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][8], L"Late (days)");
  // 2 x 9:10 + 3 x 8:40 = 44:20 present, 45:00 of work less 1:00 late.
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"00123", L"Alice", L"Sales", L"2024-03", L"44.3", L"44.0", L"0.3",
                                                L"0.0", L"3", L"0", L"1.0"}));
  ExpectTableFormats(sheet, 2, 11);
}

TEST_F(ExportsTest, ReCheckExportWritesTypeAndTime) {
  AddReCheck(L"00123", L"2024-03-05 08:55", L"", L"2024-03-05 10:00:00");
  AddReCheck(L"P002", L"", L"2024-03-05 18:10", L"2024-03-05 11:00:00");
  // Its last argument lies within the range below, yet the entry must not appear: the range
  // applies to the check-in or check-out time.
  AddReCheck(L"P002", L"", L"", L"2024-03-05 12:00:00");
  AttendanceExportParam job;
  job.FilePath = orvo::text::Utf8ToWide(path_).c_str();
  job.RangeStart = L"2024-03-05 00:00:00";
  job.RangeEnd = L"2024-03-05 23:59:59";
  ASSERT_EQ(CAttendanceStatisticsManager::GetInstance()->ExportReCheckList(&job), 0);
  const ExcelSheet sheet = ReadBack();
  const auto rows = Rows(sheet);
  ASSERT_EQ(rows.size(), 3u);  // the entry without times lies in no range
  // The job names no fields; this export has fixed columns.
  EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"Personnel ID", L"Name", L"Department Name", L"Type", L"Time"}));
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"P002", L"Bob", L"Sales", L"ReCheck Out", L"2024-03-05 18:10"}));
  EXPECT_EQ(rows[2], (std::vector<std::wstring>{L"00123", L"Alice", L"Sales", L"ReCheck In", L"2024-03-05 08:55"}));
  ExpectTableFormats(sheet, 3, 5);

  // An entry with neither time writes empty type and time cells.
  ReCheckInfo empty;
  // Called directly, since the range keeps such an entry out of the sheet above.
  EXPECT_EQ(ReCheckKindOf(empty).type, CString());
  EXPECT_EQ(ReCheckKindOf(empty).time, CString());
}

TEST_F(ExportsTest, FailuresLeaveTheTargetAsItWas) {
  CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
  EXPECT_EQ(stats->ExportDailyStatistics(nullptr), -1);
  EXPECT_EQ(stats->ExportMonthlyStatistics(nullptr), -1);
  EXPECT_EQ(stats->ExportReCheckList(nullptr), -1);

  // A folder that does not exist (or cannot be written).
  AttendanceExportParam job = DailyJob({{2, L"Name"}});
  job.FilePath = orvo::text::Utf8ToWide((folder_ / "missing" / "report.xlsx").string()).c_str();
  EXPECT_EQ(stats->ExportDailyStatistics(&job), -1);
  // The export must not create the missing folder either.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));

  // A database error passes to the caller; the file there stays untouched
  // and no temporary file is left beside it.
  std::ofstream(path_) << "old";
  // Removes the table the daily export reads, so its query throws.
  Exec(L"DROP TABLE AttendanceStatisicsDaily");
  // Rebuilt so that FilePath points to path_ again, where the old file lies.
  job = DailyJob({{2, L"Name"}});
  EXPECT_THROW(stats->ExportDailyStatistics(&job), CppSQLite3Exception);
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) files.push_back(entry.path().filename());
  // Directory iteration has no specified order. Sorting by bytes puts the upper-case "DB" first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"DB", "config", "log", "report.xlsx"})) << "no temporary file is left";
}

}  // namespace
