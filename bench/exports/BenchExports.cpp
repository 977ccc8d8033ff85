// The daily access log of 100,000 records written as CSV, and the person
// register of 100,000 persons (half of them with mobile-access PINs) written
// as a workbook, as the personnel page's export writes it.
//
// Goals: the register goes out at >= 40,000 rows/s, and the process grows
// by < 64 MB while it does (its peak resident size against the size before).
//
// Usage: bench_exports [records] [persons]   (defaults 100000 and 100000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/Goal.h"
#include "bench/common/Memory.h"
#include "core/db/ThreadDB.h"
#include "data/export/AccessLogExport.h"
#include "data/export/PersonnelExport.h"
#include "data/export/VerificationModes.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalRowsPerSecond = 40000;
constexpr double kGoalGrowthMb = 64;

// Fills the copied database in one transaction. The access records and persons are each generated
// by one statement whose recursive counter runs from 1 to the wanted number. The columns are
// arithmetic on that counter, so the same arguments give the same rows on each run.
void Fill(int records, int persons) {
  auto db = GetThreadDB();
  // Without the surrounding transaction each insert would commit by itself.
  db->ExecuteDML(L"BEGIN");
  // The 20 Macs, AA0000000001 to AA0000000020, are the ones that i % 20 + 1 yields below, so each
  // access record finds its device.
  for (int i = 1; i <= 20; ++i) {
    db->ExecuteDML((L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (" + std::to_wstring(i) +
                    L", printf('AA00000000%02d', " + std::to_wstring(i) + L"), 'Door " + std::to_wstring(i) + L"')")
                       .c_str());
  }
  // Departments 1 to 10 match i % 10 + 1 in both large inserts; 99 is left out on purpose, for the
  // persons whose department is gone.
  for (int i = 1; i <= 10; ++i) {
    db->ExecuteDML((L"INSERT INTO Department (ID, Name) VALUES (" + std::to_wstring(i) + L", 'Department " +
                    std::to_wstring(i) + L"')")
                       .c_str());
  }
  // Record 7, for example, gets device AA0000000008, Status 1, Person 7, department 8,
  // VerificationMode 1 << 0 = 1 and the time 00:03:30 (7 * 30 s). At 30 s apart, 100,000 records
  // span almost 35 days.
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(records) +
                  L") INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, "
                  L"VerificationMode, Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) "
                  L"SELECT printf('AA00000000%02d', i % 20 + 1), (i % 7 = 0), 'Person ' || (i % 5000), "
                  L"'P' || (i % 5000), i % 10 + 1, (1 << (i % 7)), 'snap' || i || '.jpg', "
                  L"datetime('2020-01-01 00:00:00', '+' || (i * 30) || ' seconds'), i % 3, '13', '1' FROM n")
                     .c_str());
  // Texts of a real register; one person in 50 in a department that is gone.
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(persons) +
                  L") INSERT INTO User (PersonnelID, Name, DepartmentID, Gender, Email, MobilePhone, HireDate, "
                  L"Birthday, CertificateType, CertificateNumber, CardNumber, PriviteKey, WebRelay, Floor) "
                  L"SELECT printf('E%06d', i), 'Person ' || i, CASE WHEN i % 50 = 0 THEN 99 ELSE i % 10 + 1 END, "
                  L"i % 3, 'person' || i || '@example.com', printf('+44 7700 %06d', i), '2020-01-02', "
                  L"'1990-03-04', i % 5, printf('C%08d', i), printf('%010d', i * 7), printf('%06d', i), i % 51, "
                  L"i % 129 FROM n")
                     .c_str());
  // Selects from User, so it has to follow the insert of the persons. Even IDs get a PIN made of
  // the ID padded to six digits: ID 42 gives 000042.
  db->ExecuteDML(L"INSERT INTO MobileAccess (UserID, Pin, [Key], Status) SELECT ID, printf('%06d', ID), 'k', 0 "
                 L"FROM User WHERE ID % 2 = 0");
  db->ExecuteDML(L"COMMIT");
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(const char* what, int rows, double seconds) {
  std::printf("%-40s %8d rows %9.1f ms %12.0f rows/s\n", what, rows, seconds * 1000, rows / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int persons = argc > 2 ? std::atoi(argv[2]) : 100000;

  // mkdtemp replaces the XXXXXX in place, so the string must be writable, and root is built from
  // it only afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-exports-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "DB");
  std::filesystem::copy_file(ORVO_BENCH_DB_TEMPLATE, root / "DB" / "ORVO.db");
  // Has to precede Fill, which makes the first GetThreadDB call: the path set here names a program
  // inside root, beside the DB folder just filled.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((root / "ORVO").string()));
  Fill(records, persons);
  // A settled database, and the connection the program had long before.
  GetThreadDB()->ExecuteDML(L"PRAGMA wal_checkpoint(TRUNCATE)");

  // Remembers a failed export, so that the second one still runs and the failure reaches the exit
  // code.
  int rc = 0;
  auto start = Clock::now();
  if (CAccessRecordManager::GetInstance()->ExportAccessRecords(
          kExportDailyAccessLog, CString(orvo::text::Utf8ToWide((root / "daily.csv").string()))) != 0) {
    std::printf("access records to CSV: FAILED\n");
    rc = 1;
  }
  Report("access records to CSV", records, Seconds(Clock::now() - start));

  // Read after the CSV export and just before the peak is restarted, so that memory the CSV export
  // used is not charged to the workbook.
  const long before = orvo::bench::ResidentKb();
  orvo::bench::RestartPeak();
  start = Clock::now();
  // A status, not a row count: 0 means the workbook was written.
  const int written = CPersonnelManager::GetInstance()->ExportPersonnelToExcel(
      CString(orvo::text::Utf8ToWide((root / "persons.xlsx").string())));
  const double seconds = Seconds(Clock::now() - start);
  const double growthMb = (orvo::bench::PeakKb() - before) / 1024.0;
  Report("persons to workbook", persons, seconds);
  if (written != 0) {
    std::printf("persons to workbook: FAILED\n");
    rc = 1;
  } else {
    std::printf("CSV %ju bytes, workbook %ju bytes; resident %ld MB before the workbook\n",
                static_cast<uintmax_t>(std::filesystem::file_size(root / "daily.csv")),
                static_cast<uintmax_t>(std::filesystem::file_size(root / "persons.xlsx")), before / 1024);
  }
  using orvo::bench::Goal;
  using orvo::bench::Text;
  // A failed export counts as rate 0. 100,000 persons in 2 s give 50,000 rows/s, which meets the
  // goal.
  const double rate = written == 0 ? persons / seconds : 0;
  Goal(Text("person workbook of %d persons, speed", persons), Text("%.0f rows/s", rate),
       Text(">= %.0f rows/s", kGoalRowsPerSecond), written == 0 && rate >= kGoalRowsPerSecond);
  // Checks the status too, since an export that stopped early could show little growth and pass.
  Goal(Text("person workbook of %d persons, memory growth", persons), Text("%.1f MB", growthMb),
       Text("< %.0f MB", kGoalGrowthMb), written == 0 && growthMb < kGoalGrowthMb);

  // The connection is closed before its database files are deleted with the folder.
  CloseThreadDB();
  std::filesystem::remove_all(root);
  return rc != 0 ? rc : orvo::bench::GoalExitCode();
}
