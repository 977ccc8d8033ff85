#include "gui/shell/personnel/PersonnelImport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/ScratchFolder.h"
#include "core/util/StringUtil.h"
#include "data/account/Account.h"
#include "data/account/StoreHelpers.h"
#include "data/authority/Authority.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/face/FaceDetectionControl.h"
#include "gui/shell/personnel/AddPersonDlg.h"
#include "gui/shell/personnel/NameCheck.h"
#include "platform/excel/Excel.h"
#include "platform/text/Unicode.h"
#include "platform/zip/ZipArchive.h"

namespace fs = std::filesystem;
using orvo::text::Utf8ToWide;
using orvo::text::WideToUtf8;

const wchar_t* const kPersonnelWorkbookHeaders[15] = {
    L"Personnel ID", L"Name",        L"Department",          L"Gender",    L"Email",
    L"Mobile Phone", L"Certificate Type", L"Certificate Number", L"Hire Date", L"Birthday",
    L"Private Key",  L"Card Number", L"Authentication Code", L"Web Relay", L"Floor"};

namespace {

enum Column {
  kColPersonnelID = 0, kColName, kColDepartment, kColGender, kColEmail, kColMobilePhone, kColCertificateType,
  kColCertificateNumber, kColHireDate, kColBirthday, kColPrivateKey, kColCardNumber, kColAuthCode, kColWebRelay,
  kColFloor, kColumnCount
};

constexpr int kMinColumns = 13;
constexpr int kVerificationCard = 2;
constexpr int kVerificationKey = 4;
constexpr int kVerificationFace = 1;
// The lines of reasons a summary shows; the log has every one.
constexpr size_t kSummaryNoticeLines = 20;
constexpr size_t kSummaryRowNumbers = 30;

// Longest text each column's field keeps (its size - 1).
constexpr size_t kFieldLimits[kColumnCount] = {63, 63, 63, 0, 127, 63, 0, 63, 63, 63, 63, 127, 0, 0, 0};

int GenderValue(const CString& text) {
  if (text == L"Male") return 1;
  if (text == L"Female") return 2;
  return 0;
}

int CertificateValue(const CString& text) {
  static const wchar_t* const kTypes[] = {L"Passport", L"Driving License", L"ID Card", L"Other"};
  for (int i = 0; i < 4; ++i)
    if (text == kTypes[i]) return i + 1;
  return 0;
}

// A whole number within [low, high], or -1.
int WholeNumberIn(const CString& text, int low, int high) {
  const std::wstring& s = text.str();
  if (s.empty() || s.size() > 9) return -1;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return -1;
  const int value = std::stoi(s);
  return value >= low && value <= high ? value : -1;
}

CString CellText(const ExcelVariant& cell, int column) {
  switch (cell.kind) {
    case ExcelVariant::Kind::Empty:
      return CString();
    case ExcelVariant::Kind::Number:
      if (column == kColHireDate || column == kColBirthday) return ExcelSerialToDateText(cell.number);
      return CString(cell.text.c_str());
    default:
      return CString(cell.text.c_str());
  }
}

template <size_t N>
void Put(wchar_t (&field)[N], const CString& text) {
  SafeWcscpy(field, N, text.GetString());
}

bool HeldByAnother(const std::map<std::wstring, std::wstring>& owners, const CString& value, const CString& pid) {
  const auto owner = owners.find(value.str());
  return owner != owners.end() && owner->second != pid.str();
}

// What a row carries, as read.
struct RowValues {
  CString text[kColumnCount];
  bool present[kColumnCount] = {};
};

// The fields of the person the workbook carries, compared with a stored
// person: equal means the row changes nothing.
bool SameWorkbookFields(const PersonnelInfo& a, const PersonnelInfo& b) {
  auto same = [](const wchar_t* x, const wchar_t* y) { return std::wcscmp(x, y) == 0; };
  return same(a.Name, b.Name) && a.DepartmentID == b.DepartmentID && a.Gender == b.Gender &&
         same(a.Email, b.Email) && same(a.MobilePhone, b.MobilePhone) && a.CertificateType == b.CertificateType &&
         same(a.CertificateNumber, b.CertificateNumber) && same(a.HireDate, b.HireDate) &&
         same(a.Birthday, b.Birthday) && same(a.PriviteKey, b.PriviteKey) && same(a.CardNumber, b.CardNumber) &&
         a.WebRelay == b.WebRelay && a.Floor == b.Floor && a.Verification == b.Verification &&
         a.MobileAccess.Pin == b.MobileAccess.Pin;
}

class CWorkbookImport {
 public:
  PersonnelImportResult Run(const CString& path);

 private:
  ImportStatus OpenSheet(const CString& path);
  std::vector<ExcelRowValues> ReadRows(int from, size_t maxRows);
  void LoadStored();
  void ImportRow(int row, const RowValues& values);
  void Notice(int row, const CString& text) {
    if (result_.noticeCount++ >= kImportNoticesKept) {
      // Said once, so that the log tells where its row lines end.
      if (result_.noticeCount == kImportNoticesKept + 1)
        GetLogger()->Warn(L"%s:more than %llu rows have notices; only the first %llu are logged.",
                          L"CWorkbookImport::ImportRow", static_cast<unsigned long long>(kImportNoticesKept),
                          static_cast<unsigned long long>(kImportNoticesKept));
      return;
    }
    GetLogger()->Warn(L"%s:row %d: %s", L"CWorkbookImport::ImportRow", row, text.GetString());
    result_.notices.push_back({row, text});
  }
  void Skip(int row, const CString& text) {
    Notice(row, text);
    result_.skippedRows.push_back(row);
  }
  void Flush();

  PersonnelImportResult result_;
  CExcelApplication app_;
  CExcelWorksheet sheet_;
  CExcelRange used_;
  int columns_ = 0;
  std::map<std::wstring, PersonnelInfo> stored_;     // by Personnel ID
  std::map<std::wstring, std::wstring> cardOwner_;   // card number -> Personnel ID
  std::map<std::wstring, std::wstring> keyOwner_;    // private key -> Personnel ID
  std::map<std::wstring, std::wstring> pinOwner_;    // PIN -> Personnel ID
  std::set<std::wstring> seen_;                      // Personnel IDs of earlier rows
  // The departments of each name (by DepartmentNameKey), in table order.
  std::map<std::wstring, std::vector<int>> departments_;
  std::list<PersonnelInfo> updates_;  // rows read since the last Flush
  std::list<PersonnelInfo> inserts_;
  std::set<int> groups_;              // of the persons updated
};

ImportStatus CWorkbookImport::OpenSheet(const CString& path) {
  if (!app_.CreateDispatch(L"Excel.Application")) return ImportStatus::kFailed;
  // A file the reader refuses (not a zip of well-formed parts, a part too
  // large or nested too deep, more cells or data than a workbook may
  // have) opens no workbook.
  CExcelWorkbook book = app_.GetWorkbooks().Add(MakeVariantFromCString(path));
  if (book.IsNull()) return ImportStatus::kNotWorkbook;
  sheet_ = book.GetWorksheets().GetItem(MakeVariantInt(1));
  if (sheet_.IsNull()) return ImportStatus::kNotWorkbook;
  used_ = sheet_.GetUsedRange();
  return ImportStatus::kDone;
}

// The used range's rows that hold a value, from the sheet's row `from` on,
// at most maxRows of them. The sheet is read a block of rows at a time,
// and only the rows it has: its used range may span far more rows than it
// has cells (a cell in its last row).
std::vector<ExcelRowValues> CWorkbookImport::ReadRows(int from, size_t maxRows) {
  return used_.GetUsedRows(from, maxRows);
}

void CWorkbookImport::LoadStored() {
  for (const auto& [id, name] : CAccountManager::GetInstance()->GetDepartmentNames())
    departments_[DepartmentNameKey(name)].push_back(id);
  for (PersonnelInfo& person : CPersonnelManager::GetInstance()->GetPersonnelWithMobileAccess(L"")) {
    const std::wstring pid = person.PersonnelID;
    if (person.CardNumber[0]) cardOwner_.emplace(person.CardNumber, pid);
    if (person.PriviteKey[0]) keyOwner_.emplace(person.PriviteKey, pid);
    if (!person.MobileAccess.Pin.IsEmpty()) pinOwner_.emplace(person.MobileAccess.Pin.str(), pid);
    // Personnel IDs are the matching key; of persons stored twice under one
    // ID (older data) the first one is matched.
    stored_.emplace(pid, std::move(person));
  }
}

void CWorkbookImport::ImportRow(int row, const RowValues& v) {
  const CString& pid = v.text[kColPersonnelID];
  if (!IsValidPersonnelID(pid)) {
    Skip(row, L"The Personnel ID is empty or not valid (letters and digits, at most 63).");
    return;
  }
  if (!seen_.insert(pid.str()).second) {
    Skip(row, L"The Personnel ID appeared earlier in the file.");
    return;
  }
  // The name as the person dialog takes it; a formula without a result
  // stored in the file reads as empty.
  if (!IsValidPersonName(v.text[kColName])) {
    Skip(row, IsBlankName(v.text[kColName]) ? L"The name is empty." : L"The name is longer than 63 characters.");
    return;
  }
  int webRelay = 0;
  int floor = 0;
  if (v.present[kColWebRelay] && (webRelay = WholeNumberIn(v.text[kColWebRelay], 0, 50)) < 0) {
    Skip(row, L"Web Relay is empty or not a whole number from 0 to 50.");
    return;
  }
  if (v.present[kColFloor] && (floor = WholeNumberIn(v.text[kColFloor], 0, 128)) < 0) {
    Skip(row, L"Floor is empty or not a whole number from 0 to 128.");
    return;
  }
  const auto department = departments_.find(DepartmentNameKey(v.text[kColDepartment]));
  if (v.text[kColDepartment].IsEmpty() || department == departments_.end()) {
    Skip(row, L"The department was not found.");
    return;
  }

  const auto known = stored_.find(pid.str());
  const bool update = known != stored_.end() && known->second.ID > 0;
  // A name that several departments bear (under different parents, or
  // older data with two under one parent) finds none of them: the person
  // stays in the one of them they are in, and any other row is refused
  // rather than put into a department chosen by chance.
  const std::vector<int>& named = department->second;
  int departmentId = named.front();
  if (named.size() > 1) {
    if (!update || std::find(named.begin(), named.end(), known->second.DepartmentID) == named.end()) {
      Skip(row, L"The department name matches more than one department.");
      return;
    }
    departmentId = known->second.DepartmentID;
  }
  // An update starts from the stored person, so what the workbook does not
  // carry (photo, fingerprint, type, notes) stays as it is.
  PersonnelInfo person = update ? known->second : PersonnelInfo();
  Put(person.PersonnelID, pid);
  Put(person.Name, v.text[kColName]);
  person.DepartmentID = departmentId;
  Put(person.DepartmentName, v.text[kColDepartment]);
  person.Gender = GenderValue(v.text[kColGender]);
  Put(person.Email, v.text[kColEmail]);
  Put(person.MobilePhone, v.text[kColMobilePhone]);
  person.CertificateType = CertificateValue(v.text[kColCertificateType]);
  Put(person.CertificateNumber, v.text[kColCertificateNumber]);
  Put(person.HireDate, v.text[kColHireDate]);
  Put(person.Birthday, v.text[kColBirthday]);
  person.WebRelay = webRelay;
  person.Floor = floor;

  // A key or card that is refused is not imported: the person keeps the
  // one they have (none for a new person).
  const CString key = v.text[kColPrivateKey];
  if (!key.IsEmpty() && !IsValidPrivateKeyText(key)) {
    Notice(row, L"The Private Key is not 2 to 8 digits; it was not imported.");
  } else if (!key.IsEmpty() && HeldByAnother(keyOwner_, key, pid)) {
    Notice(row, L"The Private Key belongs to another person; it was not imported.");
  } else {
    Put(person.PriviteKey, key);
  }
  const CString card = v.text[kColCardNumber];
  if (!card.IsEmpty() && HeldByAnother(cardOwner_, card, pid)) {
    Notice(row, L"The Card Number belongs to another person; it was not imported.");
  } else {
    Put(person.CardNumber, card);
  }

  // The credential: the stored one stays as it is when the PIN is the same;
  // a new or changed PIN gets a new key; no valid PIN removes it.
  const MobileAccessInfo storedCredential = update ? known->second.MobileAccess : MobileAccessInfo();
  const CString code = v.text[kColAuthCode];
  MobileAccessInfo credential;
  if (CPersonnelManager::GetInstance()->IsNumber(code)) {
    if (HeldByAnother(pinOwner_, code, pid)) {
      Notice(row, L"The Authentication Code is held by another person; it was not imported.");
      credential = storedCredential;  // the person keeps what they have
    } else if (storedCredential.Pin == code) {
      credential = storedCredential;
    } else {
      credential.Pin = code;
      credential.Key = CPersonnelManager::GetInstance()->GenerateMobileAccessKey(pid, code);
      credential.Status = 0;
      credential.NotifyStatus = 0;
    }
  } else if (!code.IsEmpty()) {
    Notice(row, L"The Authentication Code is not six digits; the person has no mobile access now.");
  }
  if (update) credential.UserID = known->second.ID;
  person.MobileAccess = credential;

  const int kept = update ? known->second.Verification & ~(kVerificationKey | kVerificationCard |
                                                            kVerificationMobileAccess)
                          : 0;
  person.Verification = kept | (person.PriviteKey[0] ? kVerificationKey : 0) |
                        (person.CardNumber[0] ? kVerificationCard : 0) |
                        (person.MobileAccess.Pin.IsEmpty() ? 0 : kVerificationMobileAccess);

  if (person.CardNumber[0]) cardOwner_[person.CardNumber] = pid.str();
  if (person.PriviteKey[0]) keyOwner_[person.PriviteKey] = pid.str();
  if (!person.MobileAccess.Pin.IsEmpty()) pinOwner_[person.MobileAccess.Pin.str()] = pid.str();

  if (!update)
    inserts_.push_back(person);
  else if (SameWorkbookFields(person, known->second))
    ++result_.unchanged;
  else
    updates_.push_back(person);
}

// Writes the rows gathered since the last call. It runs inside the
// import's transaction, which keeps every block or none, so the persons of
// a file are never held all at once.
void CWorkbookImport::Flush() {
  CPersonnelManager* personnel = CPersonnelManager::GetInstance();
  std::vector<CString> failed;
  personnel->UpdatePersonnelList(updates_, &failed);
  const size_t failedUpdates = failed.size();
  personnel->InsertPersonnelList(inserts_, &failed);
  // The devices of every changed person's groups learn the change at the
  // next push (marked at the end). New persons belong to no group yet.
  const std::set<std::wstring> failedIds(failed.begin(), failed.end());
  for (const PersonnelInfo& person : updates_) {
    if (failedIds.count(person.PersonnelID)) continue;
    for (int group : CAuthorityManager::GetInstance()->GetAuthorityIDsOfUser(person.ID)) groups_.insert(group);
  }
  for (const CString& pid : failed)
    GetLogger()->Error(L"%s:the person %s could not be written.", LOG_FUNC, pid.GetString());
  result_.failed += static_cast<int>(failed.size());
  result_.updated += static_cast<int>(updates_.size() - failedUpdates);
  result_.inserted += static_cast<int>(inserts_.size() - (failed.size() - failedUpdates));
  updates_.clear();
  inserts_.clear();
}

PersonnelImportResult CWorkbookImport::Run(const CString& path) {
  GetLogger()->Info(L"Import %s", path.GetString());
  const ImportStatus read = OpenSheet(path);
  if (read != ImportStatus::kDone) {
    GetLogger()->Error(read == ImportStatus::kNotWorkbook ? L"%s:%s is not a valid workbook." : L"%s:cannot read %s",
                       LOG_FUNC, path.GetString());
    result_.status = read;
    return result_;
  }
  const int firstRow = used_.FirstRow();
  const int lastRow = used_.LastRow();
  columns_ = used_.LastColumn() - used_.FirstColumn() + 1;
  bool headerOk = columns_ >= kMinColumns && columns_ <= kColumnCount;
  // The used range starts at its first value, so its first row has one.
  const std::vector<ExcelRowValues> headerRow = headerOk ? ReadRows(firstRow, 1) : std::vector<ExcelRowValues>();
  headerOk = headerOk && headerRow.size() == 1 && headerRow[0].row == firstRow;
  for (int c = 0; headerOk && c < columns_; ++c) {
    const ExcelVariant& cell = headerRow[0].values[static_cast<size_t>(c)];
    const bool emptyCodeHeader = c == kColAuthCode && cell.IsEmpty();
    headerOk = emptyCodeHeader || (cell.kind == ExcelVariant::Kind::Text && cell.text == kPersonnelWorkbookHeaders[c]);
  }
  if (!headerOk) {
    GetLogger()->Error(L"%s:%s is not a person workbook (%d columns).", LOG_FUNC, path.GetString(), columns_);
    result_.status = ImportStatus::kBadFile;
    return result_;
  }

  constexpr size_t kRowsPerRead = 4096;
  try {
    LoadStored();
    orvo::store::CSavepoint transaction;
    for (int from = firstRow + 1; from <= lastRow;) {
      const std::vector<ExcelRowValues> rows = ReadRows(from, kRowsPerRead);
      if (rows.empty()) break;
      for (const ExcelRowValues& values : rows) {
        const int sheetRow = values.row;
        RowValues row;
        bool any = false;
        for (int c = 0; c < columns_ && c < static_cast<int>(values.values.size()); ++c) {
          row.present[c] = true;
          CString text = CellText(values.values[static_cast<size_t>(c)], c);
          if (!text.IsEmpty()) any = true;
          // A Personnel ID or a name that does not fit refuses the row (in
          // ImportRow); another field is left out.
          if (kFieldLimits[c] && static_cast<size_t>(text.GetLength()) > kFieldLimits[c] && c != kColPersonnelID &&
              c != kColName) {
            Notice(sheetRow, CString(kPersonnelWorkbookHeaders[c]) + L" is too long; it was not imported.");
            text.Empty();
          }
          row.text[c] = text;
        }
        for (int c = columns_; c < kColumnCount; ++c) row.present[c] = false;
        if (!any) continue;  // an empty line of the sheet
        ImportRow(sheetRow, row);
      }
      from = rows.back().row + 1;
      Flush();
    }
    for (int group : groups_) CDeviceManager::GetInstance()->SetDeviceFlagByAuthority(group);
    transaction.Release();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:database error %d %s; nothing was imported.", LOG_FUNC, e.errorCode(), e.errorMessage());
    PersonnelImportResult failed;
    failed.status = ImportStatus::kFailed;
    return failed;
  }
  result_.status = ImportStatus::kDone;
  if (result_.noticeCount > result_.notices.size())
    GetLogger()->Warn(L"%s:%llu more notices of rows are not listed.", LOG_FUNC,
                      static_cast<unsigned long long>(result_.noticeCount - result_.notices.size()));
  GetLogger()->Info(L"%s:%s", LOG_FUNC, FormatImportSummary(result_).GetString());
  return result_;
}

CString RowList(const std::vector<int>& rows) {
  CString text;
  for (size_t i = 0; i < rows.size() && i < kSummaryRowNumbers; ++i) text.AppendFormat(i ? L", %d" : L"%d", rows[i]);
  if (rows.size() > kSummaryRowNumbers) text += L", ...";
  return text;
}

}  // namespace

CString ExcelSerialToDateText(double serial) {
  if (!(serial >= 1) || serial >= 2958466) return CString();
  const int day = static_cast<int>(std::floor(serial));
  if (day == 60) return L"1900-02-29";
  // Day 0 of the 1900 system is 1899-12-31 before its 1900-02-29 and
  // 1899-12-30 after it.
  using namespace std::chrono;
  const sys_days base = day < 60 ? sys_days(year(1899) / December / 31) : sys_days(year(1899) / December / 30);
  const year_month_day date(base + days(day));
  CString text;
  text.Format(L"%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
              static_cast<unsigned>(date.day()));
  return text;
}

bool IsValidPrivateKeyText(const CString& key) {
  if (key.GetLength() < 2 || key.GetLength() > 8) return false;
  for (int i = 0; i < key.GetLength(); ++i)
    if (key[i] < L'0' || key[i] > L'9') return false;
  return true;
}

PersonnelImportResult ImportPersonnelWorkbook(const CString& path) {
  CWorkbookImport import;
  return import.Run(path);
}

CString FormatImportCounts(const PersonnelImportResult& r, bool withRows) {
  CString text;
  text.Format(L"Inserted %d, updated %d", r.inserted, r.updated);
  if (r.unchanged) text.AppendFormat(L", unchanged %d", r.unchanged);
  text.AppendFormat(L", skipped %d", static_cast<int>(r.skippedRows.size()));
  if (withRows && !r.skippedRows.empty()) text.AppendFormat(L" (rows %s)", RowList(r.skippedRows).GetString());
  text.AppendFormat(L", failed %d.", r.failed);
  return text;
}

CString FormatImportSummary(const PersonnelImportResult& r) {
  CString text = FormatImportCounts(r);
  for (size_t i = 0; i < r.notices.size() && i < kSummaryNoticeLines; ++i)
    text.AppendFormat(L"\nRow %d: %s", r.notices[i].row, r.notices[i].text.GetString());
  if (r.noticeCount > kSummaryNoticeLines)
    text.AppendFormat(L"\n... and %llu more (see the log).",
                      static_cast<unsigned long long>(r.noticeCount - kSummaryNoticeLines));
  return text;
}

std::vector<CString> ImportNoticeLines(const PersonnelImportResult& r) {
  std::vector<CString> lines;
  lines.reserve(r.notices.size());
  for (const ImportNotice& notice : r.notices) {
    CString line;
    line.Format(L"Row %d: %s", notice.row, notice.text.GetString());
    lines.push_back(line);
  }
  return lines;
}

bool IsPhotoFileName(const CString& fileName) {
  std::wstring lower = fileName.str();
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  for (const wchar_t* ext : {L".jpg", L".jpeg", L".png"}) {
    const size_t at = lower.find(ext);
    if (at != std::wstring::npos && at + std::wcslen(ext) == lower.size()) return true;
  }
  return false;
}

CString PhotoPersonnelID(const CString& fileName) {
  std::wstring title = fileName.str();
  const size_t dot = title.rfind(L'.');
  if (dot != std::wstring::npos) title.erase(dot);
  const size_t plus = title.find(L'+', 1);
  if (plus != std::wstring::npos) title.erase(plus);
  return CString(title.c_str());
}

namespace {

// "8 MiB" for whole MiB, else "1234 bytes".
CString SizeText(uint64_t bytes) {
  CString text;
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0)
    text.Format(L"%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  else
    text.Format(L"%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

CString LimitText(const orvo::zip::ZipUnpackResult& unpacked, const PhotoArchiveLimits& limits) {
  CString text;
  switch (unpacked.limitExceeded) {
    case orvo::zip::UnpackLimit::kFileBytes:
      text.Format(L"The archive was not imported: the photo %s is larger than %s.", unpacked.limitEntry.c_str(),
                  SizeText(limits.photoBytes).GetString());
      break;
    case orvo::zip::UnpackLimit::kTotalBytes:
      text.Format(L"The archive was not imported: its photos are larger than %s together.",
                  SizeText(limits.totalBytes).GetString());
      break;
    case orvo::zip::UnpackLimit::kRefused:
      text.Format(L"The archive was not imported: more than %llu of its entries were refused for their name or kind.",
                  static_cast<unsigned long long>(limits.refusedEntries));
      break;
    default:
      text.Format(L"The archive was not imported: it holds more than %llu entries.",
                  static_cast<unsigned long long>(limits.entries));
      break;
  }
  return text;
}

}  // namespace

PhotoImportResult ImportPersonnelPhotos(const CString& archivePath, CFaceDetectionControl* face,
                                        const PhotoArchiveLimits& limits) {
  PhotoImportResult result;
  GetLogger()->Info(L"Import %s", archivePath.GetString());
  // The archive is unpacked into a private folder under Temp that goes
  // with the import; Temp itself is never emptied.
  CScratchFolder folder(fs::path(WideToUtf8(GetTempFolder().str())), "import-");
  if (!folder.ok()) {
    result.error = L"cannot create a private folder under Temp";
    GetLogger()->Error(L"%s:%s", LOG_FUNC, result.error.GetString());
    return result;
  }
  // Only the photos at the archive's top level are used, so nothing else
  // is unpacked; the bounds keep a crafted archive from filling the disk.
  orvo::zip::UnpackLimits unpackLimits;
  unpackLimits.take = [](const std::string& name) {
    return name.find('/') == std::string::npos && IsPhotoFileName(CString::FromUtf8(name));
  };
  unpackLimits.maxFileBytes = limits.photoBytes;
  unpackLimits.maxTotalBytes = limits.totalBytes;
  unpackLimits.maxEntries = limits.entries;
  unpackLimits.maxRefused = limits.refusedEntries;
  const orvo::zip::ZipUnpackResult unpacked =
      orvo::zip::UnpackAnyArchive(archivePath.str(), Utf8ToWide((folder.path() / "photos").string()), unpackLimits);
  // The first few refused names are logged and kept, the rest counted.
  for (const std::wstring& name : unpacked.refused) {
    GetLogger()->Warn(L"%s:archive entry refused: %s", LOG_FUNC, name.c_str());
    result.refused.push_back(name.c_str());
  }
  result.refusedCount = unpacked.refusedCount;
  if (unpacked.refusedCount > unpacked.refused.size())
    GetLogger()->Warn(L"%s:%llu archive entries refused in all.", LOG_FUNC,
                      static_cast<unsigned long long>(unpacked.refusedCount));
  if (unpacked.limitExceeded != orvo::zip::UnpackLimit::kNone) {
    result.status = ImportStatus::kBadFile;
    result.error = LimitText(unpacked, limits);
    GetLogger()->Error(L"%s:%s: %s", LOG_FUNC, archivePath.GetString(), result.error.GetString());
    return result;
  }
  if (!unpacked.ok) {
    result.error = unpacked.error.c_str();
    GetLogger()->Error(L"%s:%s", LOG_FUNC, result.error.GetString());
    if (unpacked.written.empty()) return result;
  }

  // The photos are taken in name order.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path() / "photos", ec))
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) names.insert(entry.path().filename().string());

  const CString crop = CString(Utf8ToWide((folder.path() / "FacePicture_Crop.png").string()).c_str());
  const CString avatars = GetAvatarFolder();
  fs::create_directories(fs::path(WideToUtf8(avatars.str())), ec);
  const CString stamp = GetTimeStampString();
  const fs::path invalid = fs::path(WideToUtf8(GetTempFolder().str())) / "Invalid" / WideToUtf8(stamp.str());
  int counter = 0;

  auto keepInvalid = [&](const fs::path& source, const CString& why) {
    GetLogger()->Warn(L"%s:%s: %s", LOG_FUNC, Utf8ToWide(source.filename().string()).c_str(), why.GetString());
    std::error_code e;
    fs::create_directories(invalid, e);
    fs::copy_file(source, invalid / source.filename(), fs::copy_options::overwrite_existing, e);
    result.invalidFolder = CString(Utf8ToWide(invalid.string()).c_str());
    ++result.invalid;
  };

  try {
    for (const std::string& utf8 : names) {
      const CString name(Utf8ToWide(utf8).c_str());
      if (!IsPhotoFileName(name)) continue;
      const fs::path source = folder.path() / "photos" / utf8;
      const int registered = face ? face->RegisterFacePhoto(CString(Utf8ToWide(source.string()).c_str()), crop) : -1;
      if (registered != 1) {
        keepInvalid(source, face ? face->GetRegisterResultText(registered) : CString(kFaceEngineUnavailableText));
        continue;
      }
      PersonnelBaseInfo person{};
      if (CPersonnelManager::GetInstance()->GetPersonnelByPersonnelID(PhotoPersonnelID(name), &person) != 0) {
        keepInvalid(source, L"no person has this Personnel ID");
        continue;
      }
      CString stem;
      stem.Format(L"%s-%d", stamp.GetString(), counter++);
      const CString newName = CopyFileAsNew(crop, avatars, stem, L".jpg");
      if (newName.IsEmpty()) {
        GetLogger()->Error(L"%s:cannot copy the face of %s into %s", LOG_FUNC, name.GetString(), avatars.GetString());
        result.failedNames.push_back(name);
        continue;
      }
      const CString newPath = avatars + L"/" + newName;
      const CString oldName = person.Avatar;
      person.Verification |= kVerificationFace;
      Put(person.Avatar, newName);
      Put(person.AvatarMD5, GetFileMD5String(newPath));
      // The photo and the marks of the person's devices go together.
      const bool stored = orvo::store::RunInSavepoint([&] {
        if (CPersonnelManager::GetInstance()->UpdatePersonnel(&person) != 0) throw 1;
        for (int group : CAuthorityManager::GetInstance()->GetAuthorityIDsOfUser(person.ID))
          CDeviceManager::GetInstance()->SetDeviceFlagByAuthority(group);
      });
      if (!stored) {
        fs::remove(fs::path(WideToUtf8(newPath.str())), ec);
        GetLogger()->Error(L"%s:the photo of %s could not be stored.", LOG_FUNC, person.PersonnelID);
        result.failedNames.push_back(name);
        continue;
      }
      ++result.imported;
      // The replaced photo goes once the new one is stored; only a bare name
      // inside the avatar folder is ever deleted.
      if (!oldName.IsEmpty() && oldName != newName) {
        if (IsBareFileName(oldName))
          fs::remove(fs::path(WideToUtf8((avatars + L"/" + oldName).str())), ec);
        else
          GetLogger()->Warn(L"%s:the stored photo name %s is not deleted.", LOG_FUNC, oldName.GetString());
      }
    }
  } catch (const CppSQLite3Exception& e) {
    // The photos stored so far stay; the rest is not looked at.
    GetLogger()->Error(L"%s:database error %d %s; the import stopped.", LOG_FUNC, e.errorCode(), e.errorMessage());
    result.storeError = true;
  }
  result.status = ImportStatus::kDone;
  GetLogger()->Info(L"%s:%s", LOG_FUNC, FormatPhotoSummary(result).GetString());
  return result;
}

CString FormatPhotoCounts(const PhotoImportResult& r) {
  CString text;
  text.Format(L"Imported %d photos, failed %d.", r.imported, static_cast<int>(r.failedNames.size()));
  return text;
}

std::vector<CString> PhotoNoticeLines(const PhotoImportResult& r) {
  std::vector<CString> lines;
  if (r.invalid) {
    CString line;
    line.Format(L"%d photos without an accepted face or a matching person are kept in %s.", r.invalid,
                r.invalidFolder.GetString());
    lines.push_back(line);
  }
  if (r.refusedCount) {
    CString line;
    line.Format(L"%llu archive entries were refused for their name or kind.",
                static_cast<unsigned long long>(r.refusedCount));
    lines.push_back(line);
  }
  if (!r.error.IsEmpty()) lines.push_back(L"The archive could not be read completely.");
  if (r.storeError) lines.push_back(L"The import stopped at a database error.");
  return lines;
}

CString FormatPhotoSummary(const PhotoImportResult& r) {
  CString text = FormatPhotoCounts(r);
  for (const CString& line : PhotoNoticeLines(r)) text += L"\n" + line;
  return text;
}
