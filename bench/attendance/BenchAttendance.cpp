// The attendance reports on a site of 1,000 persons with a year of plan rows
// (a Monday-to-Friday shift of the shipped period 09:00-18:00) and about a
// million punches: the monthly report of every person for March, the daily
// page (all statuses, 20 rows, with its count) and a daily page filtered by
// status; and, for comparison, the monthly report as the store's own per-row
// reads evaluate it.
//
// Usage: bench_attendance [persons]   (default 1000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "attendance/PlanRows.h"
#include "bench/attendance/AttendanceSite.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `work` `runs` times; prints the first and the best time.
void Time(const char* what, int runs, const std::function<std::string()>& work) {
  std::vector<double> times;
  std::string result;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    result = work();
    times.push_back(Millis(Clock::now() - start));
  }
  const double first = times.front();
  std::sort(times.begin(), times.end());
  std::printf("%-58s %9.1f ms first, %9.1f ms best of %d  (%s)\n", what, first, times.front(), runs, result.c_str());
}

// The monthly line of each person as the store's own reads give it: each
// person's rows read alone, each row evaluated with its own queries.
std::map<std::wstring, MonthlyStatisticsInfo> MonthlyPerRow(const std::vector<MonthlyStatisticsInfo>& lines) {
  std::map<std::wstring, MonthlyStatisticsInfo> out;
  CAttendanceStatistics* stats = CAttendanceStatistics::GetInstance();
  for (const MonthlyStatisticsInfo& line : lines) {
    const std::vector<CString> person{line.PerID};
    orvo::attendance::PlanRowQuery query;
    query.from = line.AttendanceMonth + L"-01";
    query.to = line.AttendanceMonth + L"-31";
    query.persons = &person;
    int64_t attendance = 0, work = 0, absent = 0;
    int late = 0;
    for (orvo::attendance::PlanRow& plan : orvo::attendance::ReadPlanRows(query)) {
      stats->EvaluateDailyStatistics(plan.row, *plan.timetable, plan.scheduleType, CString());
      attendance += HHMMToSeconds(plan.row.Attendance);
      work += HHMMToSeconds(plan.row.Work);
      absent += HHMMToSeconds(plan.row.Absent);
      if (HHMMToSeconds(plan.row.Late) > 0) ++late;
    }
    MonthlyStatisticsInfo sums = line;
    sums.Attendance.Format(L"%.1f", static_cast<double>(static_cast<float>(attendance) / 3600.0f));
    sums.WorkTime.Format(L"%.1f", static_cast<double>(static_cast<float>(work) / 3600.0f));
    sums.Absent.Format(L"%.1f", static_cast<double>(static_cast<float>(absent) / 3600.0f));
    sums.Late = late;
    out[line.PerID.str()] = sums;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int persons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string folder = bench_attendance::MakeSiteFolder(ORVO_BENCH_DB_TEMPLATE);
  if (folder.empty()) return 1;

  int status = 0;
  try {
    bench_attendance::FillAndReport(persons);

    CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
    std::vector<MonthlyStatisticsInfo> month;
    Time("monthly report, every person, March 2024", 3, [&] {
      month = stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0, CString());
      return std::to_string(month.size()) + " lines";
    });
    Time("monthly page, 20 persons, with its count", 3, [&] {
      const size_t lines = stats->GetMonthlyStatisticsList(L"2024-03", L"", 20, persons / 2, CString()).size();
      return std::to_string(lines) + " lines of " + std::to_string(stats->GetMonthlyStatisticsCount(L"2024-03", L""));
    });

    const auto dailyPage = [&](int status, int offset) {
      return [&, status, offset] {
        std::vector<DailyStatisticsInfo> rows;
        int total = 0;
        stats->GetDailyStatisticsList(&rows, &total, L"2024-03-01", L"2024-03-31", status, L"", 20, offset, 0,
                                      CString());
        if (status == -1) total = stats->GetDailyStatisticsCount(L"2024-03-01", L"2024-03-31", -1, L"", CString());
        return std::to_string(rows.size()) + " rows of " + std::to_string(total);
      };
    };
    Time("daily page, March, all statuses, 20 rows + count", 5, dailyPage(-1, 0));
    Time("daily page, March, all statuses, last page + count", 5, dailyPage(-1, 31 * persons - 20));
    Time("daily page, March, Absent, 20 rows (counts all)", 3, dailyPage(2, 0));
    Time("daily page, March, Late, page 50", 3, dailyPage(4, 980));
    Time("daily page, March, search 'E01', 20 rows + count", 5, [&] {
      std::vector<DailyStatisticsInfo> rows;
      int total = 0;
      stats->GetDailyStatisticsList(&rows, &total, L"2024-03-01", L"2024-03-31", -1, L"E01", 20, 0, 0, CString());
      return std::to_string(rows.size()) + " rows of " +
             std::to_string(stats->GetDailyStatisticsCount(L"2024-03-01", L"2024-03-31", -1, L"E01", CString()));
    });

    // The same report through the store's own per-row reads, and whether
    // both agree.
    std::map<std::wstring, MonthlyStatisticsInfo> perRow;
    Time("monthly report through the per-row reads (reference)", 1, [&] {
      perRow = MonthlyPerRow(month);
      return std::to_string(perRow.size()) + " lines";
    });
    int differ = 0;
    for (const MonthlyStatisticsInfo& line : month) {
      const MonthlyStatisticsInfo& own = perRow[line.PerID.str()];
      if (own.Attendance != line.Attendance || own.WorkTime != line.WorkTime || own.Absent != line.Absent ||
          own.Late != line.Late) {
        ++differ;
      }
    }
    std::printf("bulk and per-row monthly lines: %s\n",
                differ == 0 ? "identical" : (std::to_string(differ) + " differ").c_str());
    if (differ != 0) status = 1;
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "bench_attendance: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  ReleaseThreadDBForTesting();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
