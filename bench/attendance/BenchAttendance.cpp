// The attendance reports on a site of 1,000 persons with a year of plan rows
// on day, night and flexible periods and about a million punches
// (AttendanceSite.h): the monthly report of every person for March, the
// daily page (all statuses, 20 rows, with its count) and daily pages
// filtered by status; and the monthly report as the store's own per-row
// reads evaluate it, which must give the same seven fields on every line.
// Goals: the monthly report of 1,000 persons under 2 s, a daily page under
// 1 s (first run each), bulk and per-row lines identical.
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
#include "bench/common/Goal.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvo::bench::Goal;
using orvo::bench::Text;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `work` `runs` times; prints the first and the best time and returns
// the first.
double Time(const char* what, int runs, const std::function<std::string()>& work) {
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
  return first;
}

// Hours of a sum of seconds as the monthly report writes them.
CString Hours(int64_t seconds) {
  CString text;
  text.Format(L"%.1f", static_cast<double>(static_cast<float>(seconds) / 3600.0f));
  return text;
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
    int64_t attendance = 0, work = 0, overtime = 0, leave = 0, absent = 0;
    int late = 0, early = 0;
    for (orvo::attendance::PlanRow& plan : orvo::attendance::ReadPlanRows(query)) {
      stats->EvaluateDailyStatistics(plan.row, *plan.timetable, plan.scheduleType, CString());
      attendance += HHMMToSeconds(plan.row.Attendance);
      work += HHMMToSeconds(plan.row.Work);
      overtime += HHMMToSeconds(plan.row.Overtime);
      leave += HHMMToSeconds(plan.row.AskForLeave);
      absent += HHMMToSeconds(plan.row.Absent);
      if (HHMMToSeconds(plan.row.Late) > 0) ++late;
      if (HHMMToSeconds(plan.row.LeaveEarly) > 0) ++early;
    }
    MonthlyStatisticsInfo sums = line;
    sums.Attendance = Hours(attendance);
    sums.WorkTime = Hours(work);
    sums.OverTime = Hours(overtime);
    sums.AskForLeave = Hours(leave);
    sums.Absent = Hours(absent);
    sums.Late = late;
    sums.LeaveEarly = early;
    out[line.PerID.str()] = sums;
  }
  return out;
}

bool SameLine(const MonthlyStatisticsInfo& a, const MonthlyStatisticsInfo& b) {
  return a.Attendance == b.Attendance && a.WorkTime == b.WorkTime && a.OverTime == b.OverTime &&
         a.AskForLeave == b.AskForLeave && a.Absent == b.Absent && a.Late == b.Late && a.LeaveEarly == b.LeaveEarly;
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
    const double monthMs = Time("monthly report, every person, March 2024", 3, [&] {
      month = stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0, CString());
      return std::to_string(month.size()) + " lines";
    });
    Goal(Text("monthly report, %d persons x 31 days", persons), Text("%.0f ms", monthMs), "< 2000 ms", monthMs < 2000);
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
    const struct {
      const char* what;
      int status;
      int offset;
      int runs;
    } pages[] = {
        {"daily page, March, all statuses, 20 rows + count", -1, 0, 5},
        {"daily page, March, all statuses, last page + count", -1, 31 * persons - 20, 5},
        {"daily page, March, Absent, 20 rows (counts all)", kDailyAbsent, 0, 3},
        {"daily page, March, Late, page 50", kDailyLate, 980, 3},
    };
    for (const auto& page : pages) {
      const double ms = Time(page.what, page.runs, dailyPage(page.status, page.offset));
      Goal(page.what, Text("%.0f ms", ms), "< 1000 ms", ms < 1000);
    }
    Time("daily page, March, search 'E01', 20 rows + count", 5, [&] {
      std::vector<DailyStatisticsInfo> rows;
      int total = 0;
      stats->GetDailyStatisticsList(&rows, &total, L"2024-03-01", L"2024-03-31", -1, L"E01", 20, 0, 0, CString());
      return std::to_string(rows.size()) + " rows of " +
             std::to_string(stats->GetDailyStatisticsCount(L"2024-03-01", L"2024-03-31", -1, L"E01", CString()));
    });

    // The same report through the store's own per-row reads, and whether
    // both agree on all seven fields of every line.
    std::map<std::wstring, MonthlyStatisticsInfo> perRow;
    Time("monthly report through the per-row reads (reference)", 1, [&] {
      perRow = MonthlyPerRow(month);
      return std::to_string(perRow.size()) + " lines";
    });
    int differ = 0;
    for (const MonthlyStatisticsInfo& line : month) {
      const MonthlyStatisticsInfo& own = perRow[line.PerID.str()];
      if (!SameLine(own, line)) {
        if (++differ <= 5) {
          std::printf("differs for %s: bulk %s %s %s %s %s %d %d, per row %s %s %s %s %s %d %d\n",
                      line.PerID.ToUtf8().c_str(), line.Attendance.ToUtf8().c_str(), line.WorkTime.ToUtf8().c_str(),
                      line.OverTime.ToUtf8().c_str(), line.AskForLeave.ToUtf8().c_str(), line.Absent.ToUtf8().c_str(),
                      line.Late, line.LeaveEarly, own.Attendance.ToUtf8().c_str(), own.WorkTime.ToUtf8().c_str(),
                      own.OverTime.ToUtf8().c_str(), own.AskForLeave.ToUtf8().c_str(), own.Absent.ToUtf8().c_str(),
                      own.Late, own.LeaveEarly);
        }
      }
    }
    Goal("monthly lines of the bulk and the per-row reads, seven fields",
         Text("%d of %zu differ", differ, month.size()), "none differs", differ == 0 && !month.empty());
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "bench_attendance: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  CloseThreadDB();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
