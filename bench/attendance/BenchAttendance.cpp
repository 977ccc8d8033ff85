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
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

int Scalar(const std::wstring& sql) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.c_str());
  return query.IsEof() ? 0 : std::stoi(query.GetFieldValue(0));
}

// Persons P = 1..n as E0001.., days N = 0..365 of 2024 (a leap year).
std::wstring Persons(int persons) {
  return L"WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < " + std::to_wstring(persons) +
         L"), d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 365) ";
}
constexpr const wchar_t* kDay = L"date('2024-01-01', '+' || n || ' days')";

void Fill(int persons) {
  Exec(L"BEGIN");
  for (int i = 1; i <= 10; ++i) {
    Exec(L"INSERT INTO Department (ID, Name) VALUES (" + std::to_wstring(i) + L", 'Department " + std::to_wstring(i) +
         L"')");
  }
  // Four attendance points and two doors that are none.
  Exec(
      L"INSERT INTO Devices (Mac, LocationName, AttendanceFlag) VALUES ('AP01', 'Gate 1', 1), ('AP02', 'Gate 2', 1), "
      L"('AP03', 'Gate 3', 1), ('AP04', 'Gate 4', 1), ('DR01', 'Store', 0), ('DR02', 'Lab', 0)");
  Exec(Persons(persons) +
       L"INSERT INTO User (PersonnelID, Name, DepartmentID) SELECT printf('E%04d', i), 'Person ' || i, i % 10 + 1 "
       L"FROM p");
  // Shift 1 (shipped): period 1 from Monday to Friday of a one-week cycle.
  Exec(Persons(persons) +
       L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
       L"SELECT printf('E%04d', i), 0, " +
       kDay + L", 1, (CAST(strftime('%w', " + kDay + L") AS INTEGER) + 6) % 7 + 1 FROM p, d");
  // Every 40th person works a Saturday of each month on a temporary day.
  Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (2, 'Saturday duty', 0, 1)");
  Exec(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (1, 2, 1)");
  Exec(Persons(persons) +
       L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
       L"SELECT printf('E%04d', i), 1, " +
       kDay + L", 2, 1 FROM p, d WHERE i % 40 = 0 AND strftime('%w', " + kDay + L") = '6' AND strftime('%d', " + kDay +
       L") <= '07'");
  Exec(L"WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < " + std::to_wstring(persons) +
       L"), m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12) INSERT INTO AttendanceStatisicsMonthly "
       L"(PerID, AttendanceMonth) SELECT printf('E%04d', i), printf('2024-%02d', k) FROM p, m");
  // Four punches on each working day (arrival 08:40-09:09, lunch, leaving
  // 17:45-18:24), none on one day in 23, a few at doors that are no
  // attendance points.
  Exec(Persons(persons) +
       L", k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 3), t(i, n, j, m) AS (SELECT i, n, j, CASE j "
       L"WHEN 0 THEN 520 + (i * 7 + n * 3) % 30 WHEN 1 THEN 720 + (i + n) % 10 WHEN 2 THEN 770 + (i * 3 + n) % 15 "
       L"ELSE 1065 + (i * 11 + n * 5) % 40 END FROM p, d, k WHERE strftime('%w', " +
       kDay +
       L") NOT IN ('0', '6') AND (i + n) % 23 != 0) INSERT INTO AccessRecord (DeviceMAC, Status, UserName, "
       L"PersonnelID, DepartmentID, VerificationMode, Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
       L"SELECT CASE WHEN (i + n + j) % 97 = 0 THEN 'DR01' ELSE printf('AP%02d', (i + j) % 4 + 1) END, 0, 'Person ' "
       L"|| i, printf('E%04d', i), i % 10 + 1, 2, '', " +
       kDay + L" || printf(' %02d:%02d:%02d', m / 60, m % 60, (i * 13 + n * 7 + j) % 60), 0, '1', '' FROM t");
  // Two whole-day leaves a person, a half day for every fifth; re-checks.
  Exec(Persons(persons) +
       L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) SELECT printf('E%04d', i), 1 + n % 3, " + kDay +
       L" || ' 09:00', " + kDay + L" || ' 18:00', '' FROM p, d WHERE n = (i * 37) % 366 OR n = (i * 101 + 50) % 366");
  Exec(Persons(persons) +
       L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) SELECT printf('E%04d', i), 3, " + kDay +
       L" || ' 14:00', " + kDay + L" || ' 18:00', '' FROM p, d WHERE i % 5 = 0 AND n = (i * 53) % 366");
  Exec(Persons(persons) + L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) SELECT printf('E%04d', i), " +
       kDay + L" || ' 08:55', '', " + kDay + L" || ' 20:00:00' FROM p, d WHERE i % 10 < 9 AND n = (i * 17) % 366");
  Exec(Persons(persons) +
       L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) SELECT printf('E%04d', i), '', " + kDay +
       L" || ' 18:10', " + kDay + L" || ' 20:00:00' FROM p, d WHERE i % 10 < 9 AND n = (i * 29) % 366");
  const wchar_t* holidays[][3] = {
      {L"2024-01-01", L"2024-01-01", L"1"}, {L"2024-01-15", L"2024-01-15", L"0"}, {L"2024-02-19", L"2024-02-19", L"0"},
      {L"2024-03-29", L"2024-04-01", L"0"}, {L"2024-05-01", L"2024-05-01", L"1"}, {L"2024-05-09", L"2024-05-10", L"0"},
      {L"2024-05-20", L"2024-05-20", L"0"}, {L"2024-05-27", L"2024-05-27", L"0"}, {L"2024-07-04", L"2024-07-04", L"1"},
      {L"2024-08-15", L"2024-08-15", L"0"}, {L"2024-09-02", L"2024-09-02", L"0"}, {L"2024-10-03", L"2024-10-03", L"1"},
      {L"2024-11-11", L"2024-11-11", L"0"}, {L"2024-11-28", L"2024-11-29", L"0"}, {L"2024-12-24", L"2024-12-26", L"1"},
  };
  for (const auto& h : holidays) {
    Exec(std::wstring(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES ('Holiday', '") +
         h[0] + L"', '" + h[1] + L"', " + h[2] + L")");
  }
  Exec(L"COMMIT");
  Exec(L"ANALYZE");
}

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
      stats->EvaluateDailyStatistics(plan.row, *plan.timetable, plan.scheduleType);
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
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-attendance-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  std::filesystem::create_directories(std::filesystem::path(folder) / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, std::filesystem::path(folder) / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide(folder + "/ORVO"));

  int status = 0;
  try {
    const auto fillStart = Clock::now();
    Fill(persons);
    std::printf("filled in %.0f ms: %d persons, %d plan rows, %d monthly rows, %d punches, %d leaves, %d re-checks\n",
                Millis(Clock::now() - fillStart), persons, Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily"),
                Scalar(L"SELECT count(*) FROM AttendanceStatisicsMonthly"),
                Scalar(L"SELECT count(*) FROM AccessRecord"), Scalar(L"SELECT count(*) FROM Leave"),
                Scalar(L"SELECT count(*) FROM ReCheck"));

    CAttendanceStatisticsManager* stats = CAttendanceStatisticsManager::GetInstance();
    std::vector<MonthlyStatisticsInfo> month;
    Time("monthly report, every person, March 2024", 3, [&] {
      month = stats->GetMonthlyStatisticsList(L"2024-03", L"", 0, 0);
      return std::to_string(month.size()) + " lines";
    });
    Time("monthly page, 20 persons, with its count", 3, [&] {
      const size_t lines = stats->GetMonthlyStatisticsList(L"2024-03", L"", 20, persons / 2).size();
      return std::to_string(lines) + " lines of " + std::to_string(stats->GetMonthlyStatisticsCount(L"2024-03", L""));
    });

    const auto dailyPage = [&](int status, int offset) {
      return [&, status, offset] {
        std::vector<DailyStatisticsInfo> rows;
        int total = 0;
        stats->GetDailyStatisticsList(&rows, &total, L"2024-03-01", L"2024-03-31", status, L"", 20, offset, 0);
        if (status == -1) total = stats->GetDailyStatisticsCount(L"2024-03-01", L"2024-03-31", -1, L"");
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
      stats->GetDailyStatisticsList(&rows, &total, L"2024-03-01", L"2024-03-31", -1, L"E01", 20, 0, 0);
      return std::to_string(rows.size()) + " rows of " +
             std::to_string(stats->GetDailyStatisticsCount(L"2024-03-01", L"2024-03-31", -1, L"E01"));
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
