// Saving a shift schedule with its plan rows: a weekly shift for a whole
// year (2024, 366 days) for 1,000 persons, i.e. 366,000 daily plan rows and
// 12,000 monthly rows in one transaction; then the same save again as a
// replacement (every old row deleted and written anew), and the deletion of
// all those schedules. Goal: the first save under 5 s.
//
// Usage: bench_schedule_save [persons]   (default 1000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "attendance/ScheduleWriter.h"
#include "bench/common/Goal.h"
#include "core/db/ThreadDB.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvo::attendance::ScheduleSave;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

int Scalar(const std::wstring& sql) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.c_str());
  return query.IsEof() ? 0 : std::stoi(query.GetFieldValue(0));
}

// Runs `work` and prints its time and the plan rows then stored; false when
// the work failed. `ms` (when given) receives the time.
template <class Work>
bool Time(const char* what, Work work, double* ms = nullptr) {
  const auto start = Clock::now();
  const bool ok = work();
  const double took = Millis(Clock::now() - start);
  std::printf("%-52s %9.1f ms  (%s; %d daily, %d monthly rows)\n", what, took, ok ? "kept" : "FAILED",
              Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily"),
              Scalar(L"SELECT count(*) FROM AttendanceStatisicsMonthly"));
  if (ms) *ms = took;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int persons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-schedule-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  std::filesystem::create_directories(std::filesystem::path(folder) / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, std::filesystem::path(folder) / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide(folder + "/ORVO"));

  int status = 0;
  try {
    Exec(L"BEGIN");
    for (int i = 1; i <= 10; ++i)
      Exec(L"INSERT INTO Department (ID, Name) VALUES (" + std::to_wstring(i) + L", 'Department " +
           std::to_wstring(i) + L"')");
    Exec(L"WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < " + std::to_wstring(persons) +
         L") INSERT INTO User (PersonnelID, Name, DepartmentID) SELECT printf('E%04d', i), 'Person ' || i, "
         L"i % 10 + 1 FROM p");
    Exec(L"COMMIT");

    ScheduleSave save;
    save.shiftId = 1;  // the shipped weekly shift
    save.type = kSchedulePersonnel;
    save.start = L"2024-01-01";
    save.end = L"2024-12-31";
    for (int i = 1; i <= persons; ++i) {
      CString id;
      id.Format(L"E%04d", i);
      save.persons.push_back(id);
    }
    const std::string title = "new yearly weekly schedule, " + std::to_string(persons) + " persons";
    double firstMs = 0;
    const bool saved = Time(
        title.c_str(), [&] { return orvo::attendance::SaveShiftSchedules(save); }, &firstMs);
    if (!saved) status = 1;
    orvo::bench::Goal(title, orvo::bench::Text("%.0f ms", firstMs), "< 5000 ms", saved && firstMs < 5000);
    if (!Time("the same save as a replacement", [&] { return orvo::attendance::SaveShiftSchedules(save); }))
      status = 1;
    std::vector<ShiftScheduleInfo> all;
    for (const ShiftScheduleListInfo& s : CShiftSchedule::GetInstance()->GetShiftScheduleList(0, 0, L""))
      all.push_back(s);
    if (!Time("deleting every schedule", [&] { return orvo::attendance::DeleteShiftSchedules(all); })) status = 1;
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "bench_schedule_save: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  CloseThreadDB();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
