#pragma once
// The site the attendance benchmarks run on: 1,000 persons (by default) with
// a year of plan rows on Monday-to-Friday shifts of four kinds of period (a
// day 09:00-18:00 for half of them; a night 22:00-06:00 with a break in the
// night for a quarter; a flexible timed day 09:00-18:00 floating an hour
// either way with a lunch break, and a flexible free day of eight hours, an
// eighth each), a temporary Saturday for every 40th person, about a million
// punches, leaves, re-checks and fifteen holidays in 2024.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace bench_attendance {

inline void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

inline int Scalar(const std::wstring& sql) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.c_str());
  return query.IsEof() ? 0 : std::stoi(query.GetFieldValue(0));
}

// Persons P = 1..n as E0001.., days N = 0..365 of 2024 (a leap year).
inline std::wstring Persons(int persons) {
  return L"WITH RECURSIVE p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < " + std::to_wstring(persons) +
         L"), d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 365) ";
}
inline constexpr const wchar_t* kDay = L"date('2024-01-01', '+' || n || ' days')";
// The shift of person i: 1 (shipped) the day, 3 the night, 4 the flexible
// timed day, 5 the flexible free day.
inline constexpr const wchar_t* kShiftOfPerson =
    L"CASE WHEN i % 4 = 2 THEN 3 WHEN i % 8 = 3 THEN 4 WHEN i % 8 = 7 THEN 5 ELSE 1 END";
// Minutes by which person i's times on day n lie after those of the day
// period: the night's 13 hours; an hour either way on flexible days.
inline constexpr const wchar_t* kOffsetOfPerson =
    L"(CASE WHEN i % 4 = 2 THEN 780 WHEN i % 4 = 3 THEN (i * 13 + n * 7) % 120 - 60 ELSE 0 END)";
// "%Y-%m-%d %H:%M" of `minutes` after the start of day n.
inline std::wstring MinuteOfDay(const std::wstring& minutes) {
  return std::wstring(L"strftime('%Y-%m-%d %H:%M', ") + kDay + L", '+' || (" + minutes + L") || ' minutes')";
}

inline void Fill(int persons) {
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
  // The periods besides the shipped day (1) and their Monday-to-Friday
  // shifts besides the shipped one (1).
  Exec(
      L"INSERT INTO TimeTable (ID, Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, "
      L"AutoDeductBreakTime, BreakTimeStart, BreakTimeEnd, AllowLateMinutes, AllowEarlyLeaveMinutes, "
      L"ValidCheckTimeStart, ValidCheckTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) VALUES "
      L"(2, 'Night', 0, '22:00', '06:00', '', '', 1, '02:00', '02:30', 5, 0, '21:00', '08:00', 0, 0), "
      L"(3, 'Flexible', 2, '09:00', '18:00', '', '', 1, '12:00', '13:00', 0, 0, '06:30', '21:00', 60, 60), "
      L"(4, 'Free', 1, '', '', '08:00', '05:00', 0, '', '', 0, 0, '', '', 0, 0)");
  Exec(
      L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (3, 'Nights', 1, 1), (4, 'Flexible days', 1, 1), "
      L"(5, 'Free days', 1, 1)");
  for (int shift = 3; shift <= 5; ++shift) {
    for (int weekday = 1; weekday <= 5; ++weekday) {
      Exec(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (" + std::to_wstring(weekday) + L", " +
           std::to_wstring(shift) + L", " + std::to_wstring(shift - 1) + L")");
    }
  }
  Exec(Persons(persons) +
       L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
       L"SELECT printf('E%04d', i), 0, " +
       kDay + L", " + kShiftOfPerson + L", (CAST(strftime('%w', " + kDay + L") AS INTEGER) + 6) % 7 + 1 FROM p, d");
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
  // Four punches on each working day (for a day: arrival 08:40-09:09,
  // lunch, leaving 17:45-18:24; the others as far after as their period
  // lies), none on one day in 23, a few at doors that are no attendance
  // points.
  Exec(Persons(persons) +
       L", k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 3), t(i, n, j, m) AS (SELECT i, n, j, CASE j "
       L"WHEN 0 THEN 520 + (i * 7 + n * 3) % 30 WHEN 1 THEN 720 + (i + n) % 10 WHEN 2 THEN 770 + (i * 3 + n) % 15 "
       L"ELSE 1065 + (i * 11 + n * 5) % 40 END + " +
       kOffsetOfPerson + L" FROM p, d, k WHERE strftime('%w', " + kDay +
       L") NOT IN ('0', '6') AND (i + n) % 23 != 0) INSERT INTO AccessRecord (DeviceMAC, Status, UserName, "
       L"PersonnelID, DepartmentID, VerificationMode, Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
       L"SELECT CASE WHEN (i + n + j) % 97 = 0 THEN 'DR01' ELSE printf('AP%02d', (i + j) % 4 + 1) END, 0, 'Person ' "
       L"|| i, printf('E%04d', i), i % 10 + 1, 2, '', datetime(" +
       kDay + L", '+' || (m * 60 + (i * 13 + n * 7 + j) % 60) || ' seconds'), 0, '1', '' FROM t");
  // Two whole-period leaves a person, half a period for every fifth;
  // re-checks.
  const std::wstring periodStart = std::wstring(L"(CASE WHEN i % 4 = 2 THEN 1320 ELSE 540 END)");
  Exec(Persons(persons) + L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) SELECT printf('E%04d', i), " +
       L"1 + n % 3, " + MinuteOfDay(periodStart) + L", " + MinuteOfDay(periodStart + L" + 540") +
       L", '' FROM p, d WHERE n = (i * 37) % 366 OR n = (i * 101 + 50) % 366");
  Exec(Persons(persons) + L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) SELECT printf('E%04d', i), " +
       L"3, " + MinuteOfDay(periodStart + L" + 300") + L", " + MinuteOfDay(periodStart + L" + 540") +
       L", '' FROM p, d WHERE i % 5 = 0 AND n = (i * 53) % 366");
  Exec(Persons(persons) + L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) SELECT printf('E%04d', i), " +
       MinuteOfDay(std::wstring(L"535 + ") + kOffsetOfPerson) + L", '', " + kDay +
       L" || ' 20:00:00' FROM p, d WHERE i % 10 < 9 AND n = (i * 17) % 366");
  Exec(Persons(persons) + L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) SELECT printf('E%04d', i), " +
       L"'', " + MinuteOfDay(std::wstring(L"1090 + ") + kOffsetOfPerson) + L", " + kDay +
       L" || ' 20:00:00' FROM p, d WHERE i % 10 < 9 AND n = (i * 29) % 366");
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

// A program folder in the temporary directory with a copy of the shipped
// database (`shippedDb`); the program folder points at it. Empty when it
// cannot be made.
inline std::string MakeSiteFolder(const char* shippedDb) {
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-attendance-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::string();
  std::filesystem::create_directories(std::filesystem::path(folder) / "DB");
  std::filesystem::copy_file(shippedDb, std::filesystem::path(folder) / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide(folder + "/ORVO"));
  return folder;
}

// Fills the site and says what it holds.
inline void FillAndReport(int persons) {
  const auto start = std::chrono::steady_clock::now();
  Fill(persons);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("filled in %.0f ms: %d persons, %d plan rows, %d monthly rows, %d punches, %d leaves, %d re-checks\n", ms,
              persons, Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily"),
              Scalar(L"SELECT count(*) FROM AttendanceStatisicsMonthly"), Scalar(L"SELECT count(*) FROM AccessRecord"),
              Scalar(L"SELECT count(*) FROM Leave"), Scalar(L"SELECT count(*) FROM ReCheck"));
}

}  // namespace bench_attendance
