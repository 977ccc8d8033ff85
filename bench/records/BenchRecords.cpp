// Page reads of the door-log list at the start, a little way in and at the
// very end of a table of one million access records, as the door-log page
// asks for them (newest first, one page of rows at a time).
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

#include "core/db/ThreadDB.h"
#include "data/record/AccessRecord.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Fill(int rows) {
  auto db = GetThreadDB();
  db->ExecuteDML(L"BEGIN");
  for (int i = 1; i <= 20; ++i) {
    db->ExecuteDML((L"INSERT INTO Devices (ID, Mac, LocationName, AttendanceFlag) VALUES (" + std::to_wstring(i) +
                    L", 'AA00000000" + (i < 10 ? L"0" : L"") + std::to_wstring(i) + L"', 'Door " + std::to_wstring(i) +
                    L"', 1)").c_str());
  }
  for (int i = 1; i <= 10; ++i) {
    db->ExecuteDML((L"INSERT INTO Department (ID, Name) VALUES (" + std::to_wstring(i) + L", 'Department " +
                    std::to_wstring(i) + L"')").c_str());
  }
  // One event every 30 s from 2020 on, spread over devices, departments,
  // people and statuses.
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(rows) +
                  L") INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, "
                  L"VerificationMode, Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
                  L"SELECT printf('AA00000000%02d', i % 20 + 1), (i % 7 = 0), 'Person ' || (i % 5000), "
                  L"'P' || (i % 5000), i % 10 + 1, 2, 'snap' || i || '.jpg', "
                  L"datetime('2020-01-01 00:00:00', '+' || (i * 30) || ' seconds'), i % 3, '1', '' FROM n")
                     .c_str());
  db->ExecuteDML(L"COMMIT");
  db->ExecuteDML(L"ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int pageSize = argc > 2 ? std::atoi(argv[2]) : 20;

  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-records-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  std::filesystem::create_directories(std::filesystem::path(folder) / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, std::filesystem::path(folder) / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide(folder + "/ORVO"));

  int status = 0;
  try {
    const auto fillStart = Clock::now();
    Fill(rows);
    std::printf("filled %d access records in %.0f ms\n", rows, Millis(Clock::now() - fillStart));

    CAccessRecordManager* records = CAccessRecordManager::GetInstance();
    const auto countStart = Clock::now();
    const int total = records->GetAccessRecordCount(L"", -1, L"", L"");
    std::printf("count: %d rows in %.2f ms\n", total, Millis(Clock::now() - countStart));

    const int maxOffset = std::max(0, rows - 1000);
    for (int offset : {0, std::min(10000, maxOffset), maxOffset}) {
      std::vector<double> times;
      size_t got = 0;
      for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        got = records->GetAccessRecordList(offset, pageSize, L"", -1, L"", L"").size();
        times.push_back(Millis(Clock::now() - start));
      }
      const double first = times.front();
      std::sort(times.begin(), times.end());
      std::printf("page at offset %7d: %zu rows, first read %.2f ms, median of 5 %.2f ms\n", offset, got, first,
                  times[2]);
    }
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "bench_records: %s\n", orvo::text::WideToUtf8(e.errorMessage()).c_str());
    status = 1;
  }
  ReleaseThreadDBForTesting();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
