#include "data/export/PersonnelExport.h"

#include <stdlib.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <map>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "platform/excel/Excel.h"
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

CString Unsigned(int value) {
  CString text;
  text.Format(L"%u", static_cast<unsigned>(value));
  return text;
}

void WritePerson(CExcelRange& cells, int row, const PersonnelInfo& p) {
  wchar_t gender[64] = {};
  wchar_t certificate[64] = {};
  SafeWcscpy(gender, 64, GenderText(p.Gender));
  SafeWcscpy(certificate, 64, CertificateText(p.CertificateType));
  const ExcelVariant r = MakeVariantInt(row);
  auto put = [&](int column, const wchar_t* value) { cells.SetItem(r, MakeVariantInt(column), MakeVariantText(value)); };
  put(1, p.PersonnelID);
  put(2, p.Name);
  put(4, gender);
  put(7, certificate);
  put(3, p.DepartmentName);
  put(5, p.Email);
  put(6, p.MobilePhone);
  put(8, p.CertificateNumber);
  put(9, p.HireDate);
  put(10, p.Birthday);
  put(11, p.PriviteKey);
  put(12, p.CardNumber);
  put(13, p.MobileAccess.Pin.GetString());
  put(14, Unsigned(p.WebRelay).GetString());
  put(15, Unsigned(p.Floor).GetString());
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

// A fresh private folder for the photo copies (mode 0700), removed again
// when the export ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvo-photos-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int CPersonnel::ExportPersonnelToExcel(CString path) {
  std::list<PersonnelInfo> persons;
  try {
    persons = CPersonnelManager::GetInstance()->GetPersonnelWithMobileAccess(L"");
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:cannot read the persons: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }

  CExcelApplication app;
  if (!app.CreateDispatch(L"Excel.Application")) {
    GetLogger()->Error(L"CreateDispatch failed.");
    return -1;
  }
  CExcelWorkbooks books = app.GetWorkbooks();
  CExcelWorkbook book = books.Add(MakeVariantText(L""));
  CExcelWorksheets sheets = book.GetWorksheets();
  CExcelWorksheet sheet = sheets.GetItem(MakeVariantInt(1));
  CExcelRange cells = sheet.GetCells();

  for (int c = 0; c < kColumnCount; ++c) {
    cells.SetItem(MakeVariantInt(1), MakeVariantInt(c + 1), MakeVariantText(kHeaders[c]));
  }
  CExcelRange columns = cells.GetColumns();
  for (int c : kTextColumns) columns.GetItem(MakeVariantInt(c)).SetNumberFormat(MakeVariantText(L"@"));
  for (const HeaderNote& note : kHeaderNotes) {
    cells.GetRange(MakeVariantText(note.cell), MakeVariantText(note.cell)).AddComment(MakeVariantText(note.text));
  }

  int row = 2;
  for (const PersonnelInfo& person : persons) WritePerson(cells, row++, person);

  const bool saved = book.SaveAs(MakeVariantFromCString(path));
  if (!saved) GetLogger()->Error(L"%s:cannot save %s", LOG_FUNC, path.GetString());
  books.Close();
  app.Quit();
  return saved ? 0 : -1;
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
  ScratchFolder scratch;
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
