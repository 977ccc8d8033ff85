/*
 * Writes access, temperature and recheck records to CSV files. Each export opens a CCsvFile,
 * writes the header, lets the record class visit its rows with a lambda that builds one line per
 * record, and finishes with Commit, whose result decides between 0 and -1. Cells are matched to
 * titles by position only, so a column has to be added to both in the same place.
 */
#include "data/export/AccessLogExport.h"

#include <string>

#include "data/export/CsvText.h"
#include "data/export/ExportText.h"
#include "data/export/VerificationModes.h"

using orvo::csv::CCsvFile;
using orvo::csv::CCsvLine;
using orvo::csv::Quote;

namespace {

CCsvLine HeaderLine(std::initializer_list<const wchar_t*> titles) {
  CCsvLine line;
  for (const wchar_t* title : titles) line.Text(TranslateExportText(title), Quote::Always);
  return line;
}

CString TemperatureStatusText(int status) {
  switch (status) {
    case 0: return L"Normal Temperature";
    case 1: return L"Abnormal Temperature";
    case 2: return L"Low Temperature";
    default: return CString();
  }
}

// The nine titles fix the cell order below. The three repeated words are translated once, before
// the visit, and reused for every row.
void WriteDailyLog(CCsvFile& file) {
  file.Header(HeaderLine({L"Time", L"Device", L"Status", L"Door ID", L"Mode", L"Name", L"Personnel ID",
                          L"Department", L"Verification Mode"}));
  const CString succeeded = TranslateExportText(L"Open Door Succeed");
  const CString failed = TranslateExportText(L"Open Door Failed");
  const CString administrator = TranslateExportText(L"Administrator");
  CAccessRecordManager* records = CAccessRecordManager::GetInstance();
  CAccessRecord::GetInstance()->VisitAllAccessRecords([&](const AccessRecordInfo& r) {
    CString door = records->GetRelayText(r.RelayFlag, r.SecurityRelayFlag);
    if (door.IsEmpty()) door = L"-";
    // This tests for equality, not for bits: 32 and 64 match, but 96 does not. A match replaces
    // name, personnel ID and department with three fixed cells, so the row keeps its nine columns.
    const bool fromServer = r.VerificationMode == 32 || r.VerificationMode == 64;
    CCsvLine line;
    line.Data(r.CreateTime);
    line.Data(r.LocationName);
    line.Text(r.Status == 0 ? succeeded : failed);
    line.Text(door, Quote::Always);
    line.Text(TranslateExportText(CAccessRecheckManager::GetInstance()->GetAccessModeText(r.AccessMode)));
    if (fromServer) {
      line.Text(administrator, Quote::Always);
      line.Text(L"-", Quote::Always);
      line.Text(L"-", Quote::Always);
    } else {
      line.Data(r.UserName, Quote::Always);
      line.Data(r.PersonnelID, Quote::Always);
      line.Data(r.DepartmentName, Quote::Always);
    }
    line.Text(TranslateExportText(GetVerificationModeName(r.VerificationMode)));
    file.Row(line);
  });
}

void WriteTemperatureLog(CCsvFile& file) {
  file.Header(HeaderLine({L"Time", L"Device", L"Status", L"Temperature"}));
  CAccessRecord::GetInstance()->VisitAllTemperatureRecords([&](const TemperatureRecordInfo& r) {
    CCsvLine line;
    line.Data(r.CreateTime);
    line.Data(r.LocationName);
    line.Text(TemperatureStatusText(r.Status));
    line.Data(r.Temperature);
    file.Row(line);
  });
}

}  // namespace

// Gives untranslated text, which the exporters pass through TranslateExportText. A mode outside 0
// to 2, such as 3, gives an empty string.
CString CAccessRecheckManager::GetAccessModeText(int accessMode) {
  switch (accessMode) {
    case 0: return L"Normal";
    case 1: return L"Entry";
    case 2: return L"Exit";
    default: return CString();
  }
}

int CAccessRecheckManager::ExportAccessRecheckLog(CString path, CString start, CString end, CString search) {
  CCsvFile file(path);
  if (!file.Open()) return -1;
  file.Header(HeaderLine({L"Mode", L"Personnel ID", L"Name", L"Time"}));
  CAccessRecheckLog::GetInstance()->VisitAccessRecheckList(start, end, search, [&](const AccessRecheckInfo& r) {
    CCsvLine line;
    line.Text(TranslateExportText(GetAccessModeText(r.AccessMode)));
    line.Data(r.PersonnelID, Quote::Always);
    line.Data(r.PersonnelName, Quote::Always);
    line.Data(r.RecheckTime);
    file.Row(line);
  });
  // An exception thrown during the visit skips this call, so Commit runs only after every row has
  // been handed over.
  return file.Commit() ? 0 : -1;
}

int CAccessRecord::ExportAccessRecords(int kind, CString path) {
  // Any other kind leaves before a file is opened and returns 0, the same value as a finished
  // export. The else branch below can therefore only mean the temperature log.
  if (kind != kExportDailyAccessLog && kind != kExportTemperatureLog) return 0;
  CCsvFile file(path);
  if (!file.Open()) return -1;
  if (kind == kExportDailyAccessLog) {
    WriteDailyLog(file);
  } else {
    WriteTemperatureLog(file);
  }
  return file.Commit() ? 0 : -1;
}

int CAccessRecordManager::ExportAccessRecords(int kind, CString path) {
  return CAccessRecord::GetInstance()->ExportAccessRecords(kind, path);
}
