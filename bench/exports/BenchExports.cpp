// The daily access log of 100,000 records written as CSV, and the register
// of 10,000 persons (with mobile-access PINs) written as a workbook.
//
// Usage: bench_exports [records] [persons]   (defaults 100000 and 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "data/export/AccessLogExport.h"
#include "data/export/PersonnelExport.h"
#include "data/export/VerificationModes.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

void Fill(int records, int persons) {
  auto db = GetThreadDB();
  db->ExecuteDML(L"BEGIN");
  for (int i = 1; i <= 20; ++i) {
    db->ExecuteDML((L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (" + std::to_wstring(i) +
                    L", printf('AA00000000%02d', " + std::to_wstring(i) + L"), 'Door " + std::to_wstring(i) + L"')")
                       .c_str());
  }
  for (int i = 1; i <= 10; ++i) {
    db->ExecuteDML((L"INSERT INTO Department (ID, Name) VALUES (" + std::to_wstring(i) + L", 'Department " +
                    std::to_wstring(i) + L"')")
                       .c_str());
  }
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(records) +
                  L") INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, "
                  L"VerificationMode, Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
                  L"SELECT printf('AA00000000%02d', i % 20 + 1), (i % 7 = 0), 'Person ' || (i % 5000), "
                  L"'P' || (i % 5000), i % 10 + 1, (1 << (i % 7)), 'snap' || i || '.jpg', "
                  L"datetime('2020-01-01 00:00:00', '+' || (i * 30) || ' seconds'), i % 3, '13', '1' FROM n")
                     .c_str());
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(persons) +
                  L") INSERT INTO User (PersonnelID, Name, DepartmentID, Gender, Email, MobilePhone, HireDate, "
                  L"Birthday, CertificateType, CertificateNumber, CardNumber, PriviteKey, WebRelay, Floor) "
                  L"SELECT 'P' || i, 'Person ' || i, i % 10 + 1, i % 3, 'p' || i || '@example.com', '0123' || i, "
                  L"'2020-01-02', '1990-03-04', i % 5, 'C' || i, printf('%08d', i), 'K' || i, i % 51, i % 129 FROM n")
                     .c_str());
  db->ExecuteDML(L"INSERT INTO MobileAccess (UserID, Pin, [Key], Status) SELECT ID, printf('%06d', ID), 'k', 0 "
                 L"FROM User WHERE ID % 2 = 0");
  db->ExecuteDML(L"COMMIT");
}

void Report(const char* what, int rows, Clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  std::printf("%-40s %8d rows %9.1f ms %12.0f rows/s\n", what, rows, seconds * 1000, rows / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int persons = argc > 2 ? std::atoi(argv[2]) : 10000;

  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-exports-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, root / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((root / "ORVO").string()));
  Fill(records, persons);

  int rc = 0;
  auto start = Clock::now();
  if (CAccessRecordManager::GetInstance()->ExportAccessRecords(
          kExportDailyAccessLog, CString(orvo::text::Utf8ToWide((root / "daily.csv").string()))) != 0) {
    rc = 1;
  }
  Report("access records to CSV", records, Clock::now() - start);

  start = Clock::now();
  if (CPersonnelManager::GetInstance()->ExportPersonnelToExcel(
          CString(orvo::text::Utf8ToWide((root / "persons.xlsx").string()))) != 0) {
    rc = 1;
  }
  Report("persons to workbook", persons, Clock::now() - start);

  std::printf("CSV %ju bytes, workbook %ju bytes\n", static_cast<uintmax_t>(std::filesystem::file_size(root / "daily.csv")),
              static_cast<uintmax_t>(std::filesystem::file_size(root / "persons.xlsx")));
  ReleaseThreadDBForTesting();
  std::filesystem::remove_all(root);
  return rc;
}
