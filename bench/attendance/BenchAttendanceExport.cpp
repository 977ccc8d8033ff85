// The report exports on the attendance benchmark's site (1,000 persons, a
// year of plan rows, about a million punches): the daily report of the
// whole year with every column (366,000 rows; goal: the process grows by
// less than 200 MB), the daily report of March, the monthly report of
// March and the re-check report of the year. For each: the time, the peak
// growth of the process's resident memory over the export, the rows and
// the file's size. The workbooks are read back at the end (row counts).
//
// Usage: bench_attendance_export [persons]   (default 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/attendance/AttendanceSite.h"
#include "bench/common/Goal.h"
#include "data/attendance/AttendanceStatistics.h"
#include "platform/excel/ExcelBook.h"
#include "platform/zip/ZipArchive.h"

namespace {

using Clock = std::chrono::steady_clock;

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(key));
  }
  return -1;
}

std::vector<AttendanceExportField> Columns(int count) {
  std::vector<AttendanceExportField> fields;
  for (int id = 1; id <= count; ++id) fields.push_back({id, CString(L"Column ") + std::to_wstring(id).c_str()});
  return fields;
}

// Runs one export; prints its time, memory growth and file. False when the
// export failed or the memory grew by `limitMb` or more (0: no limit).
bool Run(const char* what, const std::string& path, long limitMb,
         int (CAttendanceStatisticsManager::*member)(const AttendanceExportParam*), const AttendanceExportParam& job) {
  const long before = StatusKb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) from the current size
  const auto start = Clock::now();
  const int result = (CAttendanceStatisticsManager::GetInstance()->*member)(&job);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long grewMb = (StatusKb("VmHWM:") - before) / 1024;
  std::error_code ec;
  const double fileMb = static_cast<double>(std::filesystem::file_size(path, ec)) / (1024.0 * 1024.0);
  std::printf("%-44s %7.1f s, memory +%4ld MB, file %6.1f MB  %s\n", what, seconds, grewMb, fileMb,
              result == 0 ? "ok" : "FAILED");
  if (limitMb == 0) return result == 0;
  return orvo::bench::Goal(std::string(what) + ", memory growth", orvo::bench::Text("%ld MB", grewMb),
                           orvo::bench::Text("< %ld MB", limitMb), result == 0 && grewMb < limitMb);
}

}  // namespace

int main(int argc, char** argv) {
  const int persons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string folder = bench_attendance::MakeSiteFolder(ORVO_BENCH_DB_TEMPLATE);
  if (folder.empty()) return 1;
  int status = 0;
  try {
    bench_attendance::FillAndReport(persons);
    const std::wstring wideFolder = orvo::text::Utf8ToWide(folder);

    AttendanceExportParam year;
    year.Status = -1;
    year.RangeStart = L"2024-01-01";
    year.RangeEnd = L"2024-12-31";
    year.Fields = Columns(19);
    year.FilePath = (wideFolder + L"/daily-year.xlsx").c_str();
    if (!Run("daily report, 2024, 19 columns", folder + "/daily-year.xlsx", 200,
             &CAttendanceStatisticsManager::ExportDailyStatistics, year)) {
      status = 1;
    }
    AttendanceExportParam march = year;
    march.RangeStart = L"2024-03-01";
    march.RangeEnd = L"2024-03-31";
    march.FilePath = (wideFolder + L"/daily-march.xlsx").c_str();
    if (!Run("daily report, March, 19 columns", folder + "/daily-march.xlsx", 0,
             &CAttendanceStatisticsManager::ExportDailyStatistics, march)) {
      status = 1;
    }
    AttendanceExportParam absent = year;
    absent.Status = kDailyAbsent;
    absent.FilePath = (wideFolder + L"/daily-absent.xlsx").c_str();
    if (!Run("daily report, 2024, absent days only", folder + "/daily-absent.xlsx", 200,
             &CAttendanceStatisticsManager::ExportDailyStatistics, absent)) {
      status = 1;
    }
    AttendanceExportParam monthly;
    monthly.RangeStart = L"2024-03";
    monthly.Fields = Columns(11);
    monthly.FilePath = (wideFolder + L"/monthly.xlsx").c_str();
    if (!Run("monthly report, March, 11 columns", folder + "/monthly.xlsx", 0,
             &CAttendanceStatisticsManager::ExportMonthlyStatistics, monthly)) {
      status = 1;
    }
    AttendanceExportParam rechecks;
    rechecks.RangeStart = L"2024-01-01 00:00:00";
    rechecks.RangeEnd = L"2024-12-31 23:59:59";
    rechecks.FilePath = (wideFolder + L"/recheck.xlsx").c_str();
    if (!Run("re-check report, 2024", folder + "/recheck.xlsx", 0, &CAttendanceStatisticsManager::ExportReCheckList,
             rechecks)) {
      status = 1;
    }

    // The year's workbook holds every row (read back outside the measure).
    // Its sheet is far larger than the workbook reader takes whole, so its
    // rows are counted in the sheet's text; March's workbook is read whole.
    orvo::zip::CZipReader zip;
    std::string sheetXml;
    if (zip.Open(wideFolder + L"/daily-year.xlsx") &&
        zip.ReadEntry("xl/worksheets/sheet1.xml", &sheetXml, size_t{4} << 30)) {
      long rows = 0;
      for (size_t at = sheetXml.find("<row "); at != std::string::npos; at = sheetXml.find("<row ", at + 5)) ++rows;
      const long expected = bench_attendance::Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily WHERE "
                                                     L"ScheduleType = 0") + 1;
      std::printf("daily workbook of the year: %ld rows with the headings (%ld expected), sheet %.0f MB unpacked\n",
                  rows, expected, static_cast<double>(sheetXml.size()) / (1024.0 * 1024.0));
      if (rows != expected) status = 1;
    } else {
      std::printf("daily workbook of the year cannot be read back\n");
      status = 1;
    }
    sheetXml = std::string();
    orvo::excel::ExcelBook book;
    std::wstring error;
    if (orvo::excel::LoadBook(wideFolder + L"/daily-march.xlsx", &book, &error)) {
      int rows = 0;
      for (const auto& [key, cell] : book.sheets.at(0)->cells) rows = std::max(rows, key.first);
      const int expected = bench_attendance::Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily WHERE "
                                                    L"ScheduleType = 0 AND AttendanceDate BETWEEN '2024-03-01' "
                                                    L"AND '2024-03-31'") + 1;
      std::printf("daily workbook of March read back: %d rows with the headings (%d expected)\n", rows, expected);
      if (rows != expected) status = 1;
    } else {
      std::printf("daily workbook of March cannot be read back: %ls\n", error.c_str());
      status = 1;
    }
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "bench_attendance_export: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  CloseThreadDB();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
