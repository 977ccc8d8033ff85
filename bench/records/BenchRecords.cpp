// The door-log page over a site's years of events: one million access
// records from 1,000 devices, 50 departments and 20,000 persons. Each figure
// is a page of rows together with the count the page shows (one call, as
// the page makes it): at the start, a little way in and at the very end,
// with a status filter, with search texts that match a person, a personnel
// ID, a device, a department, many rows or none; then the CSV export of
// the whole table and how much the process's memory grows while it runs.
//
// Goals: last page with its count < 100 ms, also with a status filter;
// a searched page with its count < 300 ms; export memory growth < 64 MB.
//
// Usage: bench_records [rows] [page size]   (defaults 1000000 and 20)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/Memory.h"
#include "core/db/ThreadDB.h"
#include "data/export/AccessLogExport.h"
#include "data/record/AccessRecord.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fill uses these counts both to create the devices and departments and as the divisors that
// spread the records, so each record refers to a device and a department that exist. Persons
// appear only as a name and an ID inside the records.
constexpr int kDevices = 1000;
constexpr int kDepartments = 50;
constexpr int kPersons = 20000;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each recursive query counts i from 1 up to its limit and inserts one row for each i. The first
// row comes before the limit is tested, so a count of 0 still gives one record. All three inserts
// share one transaction and so one commit.
void Fill(int rows) {
  auto db = GetThreadDB();
  db->ExecuteDML(L"BEGIN");
  // Device 517 becomes AA0000000517, "Door 517", with flag 1. The access records build their
  // DeviceMAC in the same format, so the two columns match as text.
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(kDevices) +
                  L") INSERT INTO Devices (ID, Mac, LocationName, AttendanceFlag) "
                  L"SELECT i, printf('AA%010d', i), 'Door ' || i, i % 2 FROM n")
                     .c_str());
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(kDepartments) +
                  L") INSERT INTO Department (ID, Name) SELECT i, 'Department ' || i FROM n")
                     .c_str());
  // An event every 30 s from 2020 on, two at a time (equal times), spread
  // over devices and persons; a person keeps a department; one in seven is
  // refused.
  db->ExecuteDML(
      (L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(rows) +
       L") INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, VerificationMode, "
       L"Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
       L"SELECT printf('AA%010d', i % " + std::to_wstring(kDevices) + L" + 1), (i % 7 = 0), "
       L"'Person ' || (i % " + std::to_wstring(kPersons) + L"), printf('P%06d', i % " + std::to_wstring(kPersons) +
       L"), (i % " + std::to_wstring(kPersons) + L") % " + std::to_wstring(kDepartments) + L" + 1, 1 << (i % 7), "
       L"printf('AA%010d/%d.jpg', i % " + std::to_wstring(kDevices) + L" + 1, i), "
       L"datetime('2020-01-01 00:00:00', '+' || (i / 2 * 60) || ' seconds'), i % 3, '1', '' FROM n")
          .c_str());
  // As an example, record 12345 falls on device 12345 % 1000 + 1 = 346, person 12345 and
  // department 12345 % 50 + 1 = 46. 12345 % 7 is 4, so its status is 0 and its mode 1 << 4 = 16.
  // The integer division 12345 / 2 = 6172 puts it 6172 minutes after the start, at 2020-01-05
  // 06:52, the same time as record 12344.
  db->ExecuteDML(L"COMMIT");
}

// The first read and the median of five.
struct Timing {
  double first = 0;
  double median = 0;
  size_t rows = 0;
  int total = 0;
};

// The callback gets the Timing being filled, so that it can leave its row count and total there.
// Each of the five runs overwrites them, and those of the last run stay.
template <class Read>
Timing Time(Read read) {
  Timing timing;
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    read(&timing);
    times.push_back(Millis(Clock::now() - start));
  }
  // Taken before the sort, which loses the order of the runs.
  timing.first = times.front();
  std::sort(times.begin(), times.end());
  // Index 2 is the middle of five sorted values; it has to follow the number of runs.
  timing.median = times[2];
  return timing;
}

void PrintPage(const char* what, int offset, const Timing& t) {
  std::printf("%-44s offset %7d: %2zu rows of %7d, first %7.1f ms, median of 5 %7.1f ms\n", what, offset, t.rows,
              t.total, t.first, t.median);
}

// A page with its count, as the door-log page asks for it; its median.
double PageWithCount(const char* what, int offset, int pageSize, const wchar_t* search, int status,
                     const wchar_t* begin, const wchar_t* end) {
  CAccessRecordManager* records = CAccessRecordManager::GetInstance();
  const Timing timing = Time([&](Timing* t) {
    // The same call returns the rows and fills the total, so the measured time covers both.
    t->rows = records->GetAccessRecordPage(offset, pageSize, search, status, begin, end, &t->total).size();
  });
  PrintPage(what, offset, timing);
  return timing.median;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int pageSize = argc > 2 ? std::atoi(argv[2]) : 20;

  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-records-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, root / "DB" / "ORVO.db");
  // Set before Fill makes the first GetThreadDB call, since the database copy lies in DB beside
  // this path.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((root / "ORVO").string()));

  // Becomes 1 on a database exception or a failed export, and then takes precedence over the
  // result of the goals.
  int status = 0;
  try {
    const auto fillStart = Clock::now();
    Fill(rows);
    std::printf("filled %d access records (%d devices, %d departments, %d persons) in %.0f ms\n", rows, kDevices,
                kDepartments, kPersons, Millis(Clock::now() - fillStart));

    const int total = CAccessRecordManager::GetInstance()->GetAccessRecordCount(L"", -1, L"", L"");
    // The "last page" starts 1000 rows before the end, at offset 999,000 for a million records, so
    // it is still a full page for page sizes up to 1000. Tables with fewer rows fall back to
    // offset 0.
    const int last = std::max(0, total - 1000);
    const wchar_t* from = L"2000-01-01 00:00:00";
    const wchar_t* to = L"2099-12-31 23:59:59";

    using orvo::bench::Goal;
    using orvo::bench::Text;
    std::printf("-- unsearched (goal: the last page < 100 ms with the count)\n");
    double lastPage = 0;
    // last has to stay at the end of the list: each pass overwrites lastPage, and the goal judges
    // what the final one leaves. With a million records the offsets are 0, 10,000, 500,000 and
    // 999,000.
    for (int offset : {0, std::min(10000, last), total / 2, last}) {
      lastPage = PageWithCount("page", offset, pageSize, L"", -1, L"", L"");
    }
    // The window leaves no record out, so compared with the figure before it this shows what the
    // time condition itself costs. It is printed only and has no goal.
    PageWithCount("page, time window over every row", last, pageSize, L"", -1, from, to);
    // Two records share each minute, so one day holds 2 * 1440 = 2880 of them. 1 June is day 152
    // counted from 0, so the window is filled only when there are more than about 440,000 records.
    PageWithCount("page, time window of one day", 0, pageSize, L"", -1, L"2020-06-01 00:00:00",
                  L"2020-06-01 23:59:59");

    std::printf("-- status filter (goal: the last page < 100 ms with the count)\n");
    // Indexed by the status itself, so the filters in the loop can only be 0 and 1.
    double lastFiltered[2] = {};
    for (int filter : {1, 0}) {
      // The deep offset is derived from the filtered count, since one over the whole table would
      // lie past the end. Of a million records 142,857 have status 1, which gives offset 141,857.
      const int matching = CAccessRecordManager::GetInstance()->GetAccessRecordCount(L"", filter, L"", L"");
      const std::string what = "status " + std::to_string(filter);
      PageWithCount(what.c_str(), 0, pageSize, L"", filter, L"", L"");
      lastFiltered[filter] = PageWithCount(what.c_str(), std::max(0, matching - 1000), pageSize, L"", filter, L"", L"");
      PageWithCount((what + ", time window over every row").c_str(), std::max(0, matching - 1000), pageSize, L"",
                    filter, from, to);
    }

    std::printf("-- searched (goal: every searched page < 300 ms with the count)\n");
    double slowestSearch = 0;
    const struct {
      const char* what;
      const wchar_t* text;
    } searches[] = {
        {"search a person's name \"Person 12345\"", L"Person 12345"},
        {"search a personnel ID \"P004321\"", L"P004321"},
        {"search a device \"Door 517\"", L"Door 517"},
        {"search a department \"Department 7\"", L"Department 7"},
        {"search many rows \"Person 1\"", L"Person 1"},
        {"search without a match \"nobody\"", L"nobody"},
    };
    // The goal is set for the slowest searched page, so every search goes into one maximum,
    // including the two combined with a window or a status further down.
    for (const auto& s : searches) {
      const int matching = CAccessRecordManager::GetInstance()->GetAccessRecordCount(s.text, -1, L"", L"");
      slowestSearch = std::max(slowestSearch, PageWithCount(s.what, 0, pageSize, s.text, -1, L"", L""));
      // When all matches fit on one page, a read at the end would only repeat the one at offset 0.
      if (matching > pageSize) {
        slowestSearch = std::max(slowestSearch, PageWithCount(s.what, std::max(0, matching - pageSize), pageSize,
                                                              s.text, -1, L"", L""));
      }
    }
    slowestSearch = std::max(slowestSearch, PageWithCount("search \"Person 12345\", window over every row", 0,
                                                          pageSize, L"Person 12345", -1, from, to));
    slowestSearch = std::max(slowestSearch, PageWithCount("search \"Person 12345\", status 0", 0, pageSize,
                                                          L"Person 12345", 0, L"", L""));

    std::printf("-- CSV export of every row (goal: memory growth < 64 MB)\n");
    // The level before the export is read first and the peak restarted after it, so that memory
    // used by the earlier reads does not count as growth.
    const long before = orvo::bench::ResidentKb();
    orvo::bench::RestartPeak();
    const auto exportStart = Clock::now();
    const int result = CAccessRecordManager::GetInstance()->ExportAccessRecords(
        kExportDailyAccessLog, CString(orvo::text::Utf8ToWide((root / "daily.csv").string())));
    const double exportMs = Millis(Clock::now() - exportStart);
    const long peak = orvo::bench::PeakKb();
    std::printf("export %s: %ju bytes in %.0f ms; resident %ld MB before, peak %ld MB, growth %.1f MB\n",
                result == 0 ? "written" : "FAILED",
                static_cast<uintmax_t>(std::filesystem::file_size(root / "daily.csv")), exportMs, before / 1024,
                peak / 1024, (peak - before) / 1024.0);
    // The run goes on after a failed export, so the goals are still reported, but the program ends
    // with 1.
    if (result != 0) status = 1;

    const std::string rowsText = Text("%d records", rows);
    Goal("door log last page with its count, " + rowsText, Text("%.1f ms", lastPage), "< 100 ms", lastPage < 100);
    for (int filter : {1, 0}) {
      Goal(Text("door log last page with its count, status %d, ", filter) + rowsText,
           Text("%.1f ms", lastFiltered[filter]), "< 100 ms", lastFiltered[filter] < 100);
    }
    Goal("door log slowest searched page with its count, " + rowsText, Text("%.1f ms", slowestSearch), "< 300 ms",
         slowestSearch < 300);
    const double growthMb = (peak - before) / 1024.0;
    // A failed export may hardly use memory, so the result has to be 0 as well for the goal to be
    // met.
    Goal("door log CSV export memory growth, " + rowsText, Text("%.1f MB", growthMb), "< 64 MB",
         result == 0 && growthMb < 64);
  } catch (const CppSQLite3Exception& e) {
    // A database error skips whatever measurements and goals remain, but the clean-up below still
    // runs.
    std::fprintf(stderr, "bench_records: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  // The connection is closed before the folder with its database file is removed.
  CloseThreadDB();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
