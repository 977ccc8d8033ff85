#include "data/export/PersonnelExport.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/ScratchFolder.h"
#include "platform/excel/SheetStream.h"
#include "platform/text/Unicode.h"
#include "platform/zip/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
using orvo::text::Utf8ToWide;
using orvo::text::WideToUtf8;

constexpr int kColumnCount = 15;

const wchar_t* const kHeaders[kColumnCount] = {
    L"Personnel ID", L"Name",        L"Department",  L"Gender",         L"Email",
    L"Mobile Phone", L"Certificate Type", L"Certificate Number", L"Hire Date", L"Birthday",
    L"Private Key",  L"Card Number", L"Authentication Code", L"Web Relay", L"Floor"};

// The columns formatted as text; Gender (4) and Certificate Type (7) keep
// the default format.
const int kTextColumns[] = {1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};

struct HeaderNote {
  const wchar_t* cell;
  const wchar_t* text;
};
const HeaderNote kHeaderNotes[] = {
    {L"A1", L"Required field with 23 characters maximum (a\uFF5Ez,A\uFF5EZ,0\uFF5E9)."},
    {L"B1", L"Required field with 63 characters maximum."},
    {L"C1", L"Required field with 127 characters maximum."},
    {L"D1", L"Fill in as follows:\nMale\nFemale"},
    {L"G1", L"Fill in as follows:\nPassport\nDriving License\nID Card\nOther"},
    {L"I1", L"Date format:Y/M/D"},
    {L"J1", L"Date format:Y/M/D"},
    {L"N1", L"Required field with 0~50"},
    {L"O1", L"Required field with 0~128"},
};

const wchar_t* GenderText(int gender) {
  switch (gender) {
    case 1: return L"Male";
    case 2: return L"Female";
    default: return L"";
  }
}

const wchar_t* CertificateText(int type) {
  switch (type) {
    case 1: return L"Passport";
    case 2: return L"Driving License";
    case 3: return L"ID Card";
    case 4: return L"Other";
    default: return L"";
  }
}

// The register is read in pages of this many persons, in the order of their
// IDs, so that neither the persons nor the workbook are ever held whole.
constexpr int kPageSize = 1000;

// One page: the persons after the given ID with what the workbook shows of
// them, in the column order of the headers (the department's name null when
// the department is gone, the PIN null without a credential), each after
// its ID.
CString PageQuery(long long afterId) {
  CString sql;
  sql.Format(L"SELECT User.ID, User.PersonnelID, User.Name, Dep.Name, User.Gender, User.Email, User.MobilePhone, "
             L"User.CertificateType, User.CertificateNumber, User.HireDate, User.Birthday, User.PriviteKey, "
             L"User.CardNumber, BLE.Pin, User.WebRelay, User.Floor FROM User LEFT JOIN Department Dep ON "
             L"Dep.ID = User.DepartmentID LEFT JOIN MobileAccess BLE ON BLE.UserID = User.ID WHERE User.ID > %lld "
             L"ORDER BY User.ID LIMIT %d",
             afterId, kPageSize);
  return sql;
}

// Characters a text field of the person record holds (its terminator
// included): a longer stored text is read as an empty one.
#define ORVO_FIELD_SIZE(field) (sizeof(PersonnelBaseInfo::field) / sizeof(wchar_t))
const size_t kFieldSizes[kColumnCount] = {
    ORVO_FIELD_SIZE(PersonnelID), ORVO_FIELD_SIZE(Name),        ORVO_FIELD_SIZE(DepartmentName),
    0,                            ORVO_FIELD_SIZE(Email),       ORVO_FIELD_SIZE(MobilePhone),
    0,                            ORVO_FIELD_SIZE(CertificateNumber), ORVO_FIELD_SIZE(HireDate),
    ORVO_FIELD_SIZE(Birthday),    ORVO_FIELD_SIZE(PriviteKey),  ORVO_FIELD_SIZE(CardNumber),
    0,                            0,                            0};
#undef ORVO_FIELD_SIZE

// Reads the page after `afterId` into rows (whose texts keep their memory
// from page to page); the ID of its last person goes to afterId. The number
// of persons read: 0 when the register holds no further one.
size_t ReadPage(long long& afterId, std::vector<std::vector<std::wstring>>& rows) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(PageQuery(afterId));
  size_t count = 0;
  for (; !q.IsEof(); q.NextRow(), ++count) {
    if (rows.size() <= count) rows.emplace_back(kColumnCount);
    std::vector<std::wstring>& row = rows[count];
    const wchar_t* id = q.GetFieldValue(0);
    if (id) afterId = std::wcstoll(id, nullptr, 10);
    for (int c = 0; c < kColumnCount; ++c) {
      const wchar_t* value = q.GetFieldValue(c + 1);
      std::wstring& cell = row[static_cast<size_t>(c)];
      switch (c + 1) {
        case 4:  // Gender
          cell = GenderText(WideToIntOrZero(value));
          break;
        case 7:  // Certificate Type
          cell = CertificateText(WideToIntOrZero(value));
          break;
        case 13:  // the PIN, as stored
          cell.assign(value ? value : L"");
          break;
        case 14:  // Web Relay and Floor, as unsigned numbers
        case 15:
          cell = std::to_wstring(static_cast<unsigned>(WideToIntOrZero(value)));
          break;
        default: {
          const size_t length = value ? std::wcslen(value) : 0;
          if (length < kFieldSizes[c]) {
            cell.assign(value ? value : L"", length);
          } else {
            cell.clear();
          }
        }
      }
    }
  }
  return count;
}

// True when path, with its links resolved, lies inside folder.
bool IsInsideFolder(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) break;
    if (p == real.end() || *r != *p) return false;
  }
  return p != real.end();
}

}  // namespace

int CPersonnel::ExportPersonnelToExcel(CString path) {
  // The workbook holds private keys and PINs: only the owner may read it.
  orvo::excel::CSheetStream sheet;
  std::wstring error;
  if (!sheet.Open(WideToUtf8(path.str()), {}, &error, true)) {
    GetLogger()->Error(L"%s:cannot save %s: %s", LOG_FUNC, path.GetString(), error.c_str());
    return -1;
  }
  orvo::excel::CellStyle text;
  text.numberFormat = L"@";
  for (int c : kTextColumns) sheet.SetColumnStyle(c, text);
  sheet.AddRow(std::vector<std::wstring>(std::begin(kHeaders), std::end(kHeaders)), {});
  for (const HeaderNote& note : kHeaderNotes) {
    int row = 0, column = 0;
    if (orvo::excel::ParseCellName(note.cell, &row, &column)) sheet.AddNote(row, column, note.text);
  }

  long long afterId = std::numeric_limits<long long>::min();
  std::vector<std::vector<std::wstring>> rows;
  try {
    for (size_t count; (count = ReadPage(afterId, rows)) > 0;) {
      for (size_t r = 0; r < count; ++r) sheet.AddRow(rows[r], {});
    }
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:cannot read the persons: %s", LOG_FUNC, e.errorMessage());
    return -1;  // the unfinished workbook is dropped, the target stays as it was
  }
  if (!sheet.Commit(&error)) {
    GetLogger()->Error(L"%s:cannot save %s: %s", LOG_FUNC, path.GetString(), error.c_str());
    return -1;
  }
  return 0;
}

int CPersonnelManager::ExportPersonnelToExcel(CString path) {
  return CPersonnel::GetInstance()->ExportPersonnelToExcel(path);
}

CString CPersonnelManager::GetAppFolder() { return ::GetAppFolder(); }

CString CPersonnelManager::GetAvatarFolder() { return ::GetAvatarFolder(); }

CString GetPhotoEntryName(const CString& personnelID, const CString& name) {
  CString entry;
  entry.Format(L"%s+%s.jpg", personnelID.GetString(), name.GetString());
  for (wchar_t& ch : entry.str()) {
    if (ch < 0x20 || ch == 0x7F || std::wcschr(L"/\\:*?\"<>|", ch)) ch = L'_';
  }
  return entry;
}

int CPersonnelManager::ExportPersonnelPhotos(CString path, std::vector<CString>* skipped) {
  std::vector<PersonnelBaseInfo> persons;
  try {
    persons = CPersonnel::GetInstance()->GetAllPersonnelByID();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:cannot read the persons: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
  // The photo copies go to a private folder that goes with the export.
  CScratchFolder scratch(fs::temp_directory_path(), "orvo-photos-");
  if (!scratch.ok()) {
    GetLogger()->Error(L"%s:cannot create a temporary folder", LOG_FUNC);
    return -1;
  }

  const fs::path avatars(WideToUtf8(GetAvatarFolder().str()));
  for (const PersonnelBaseInfo& person : persons) {
    if (person.Avatar[0] == L'\0') continue;
    // An absolute Avatar text replaces the folder in the join, and so is
    // refused like a "../" one.
    const fs::path source = avatars / fs::path(WideToUtf8(person.Avatar));
    if (!IsInsideFolder(avatars, source)) {
      GetLogger()->Warn(L"%s:photo outside the avatar folder skipped: %s", LOG_FUNC, person.Avatar);
      if (skipped) skipped->push_back(person.Avatar);
      continue;
    }
    if (!IsFileExist(CString(Utf8ToWide(source.string())))) continue;
    const fs::path copy =
        scratch.path() / WideToUtf8(GetPhotoEntryName(person.PersonnelID, person.Name).str());
    std::error_code ec;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);  // a failed copy leaves the person out
  }

  std::vector<orvo::zip::ZipPackEntry> entries;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(scratch.path(), ec)) {
    if (file.is_regular_file(ec) && file.path().extension() == ".jpg") {
      entries.push_back({Utf8ToWide(file.path().filename().string()), Utf8ToWide(file.path().string())});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const orvo::zip::ZipPackEntry& a, const orvo::zip::ZipPackEntry& b) { return a.name < b.name; });
  std::wstring error;
  if (!orvo::zip::PackFiles(path.str(), entries, &error)) {
    GetLogger()->Error(L"%s:cannot write %s: %s", LOG_FUNC, path.GetString(), error.c_str());
    return -1;
  }
  return 0;
}
