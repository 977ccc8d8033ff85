// The person workbook import and the photo-archive import over a fresh
// database: a re-import of an export changes nothing, matching beyond the
// first 55,000 persons, the rows and fields that are refused (with their
// row numbers), names checked as the person dialog checks them (formula
// cells by their stored result), short files, crafted files the reader
// refuses or reads by what they hold, and date serials; photo archives of
// the three formats with hostile entries, and archives of many refused
// entries; the import dialog and its result window around them.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/util/Md5.h"
#include "data/export/PersonnelExport.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/personnel/ImportDlg.h"
#include "gui/shell/personnel/PersonnelImport.h"
#include "platform/excel/ExcelBook.h"
#include "platform/zip/ZipArchive.h"
#include "tests/gui/shell/personnel/PersonDialogTestSupport.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/CraftedWorkbook.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PumpUntil.h"

namespace person_dialog_test {
namespace {

namespace fs = std::filesystem;
using orvo::excel::ExcelVariant;
using orvo::excel::NumberVariant;
using orvo::excel::TextVariant;

using Row = std::vector<ExcelVariant>;

ExcelVariant T(const wchar_t* text) { return TextVariant(text); }
// A variant with no value stands for a cell that is not there: Workbook writes no cell for it. The
// thirteen-column test uses it to blank a header.
ExcelVariant Empty() { return ExcelVariant(); }

// Takes the first headers of the workbook in their order, so columns must not exceed the length of
// kPersonnelWorkbookHeaders. Tests ask for 12 or 13 to cut the sheet short, or change single cells
// of the result.
Row Header(int columns = 15) {
  Row row;
  for (int c = 0; c < columns; ++c) row.push_back(T(kPersonnelWorkbookHeaders[c]));
  return row;
}

// A row of the fifteen columns (fewer when cut).
Row Person(const wchar_t* pid, const wchar_t* name, const wchar_t* department, const wchar_t* key = L"",
           const wchar_t* card = L"", const wchar_t* code = L"", const wchar_t* relay = L"0",
           const wchar_t* floor = L"0") {
  // Tests reach into this row by position, so the order matters: 0 is the Personnel ID, 1 the
  // name, 2 the department, 8 the hire date, 9 the birthday, 10 the key, 11 the card, 12 the PIN,
  // 13 Web Relay and 14 the floor. Resizing to 13 therefore keeps the PIN and drops the last two.
  return {T(pid), T(name), T(department), T(L"Male"), T(L""), T(L""), T(L"Passport"), T(L""), T(L"2020-01-01"),
          T(L"1990-05-06"), T(key), T(card), T(code), T(relay), T(floor)};
}

// The snapshot of a table, row by row, for before/after comparisons.
std::vector<std::wstring> Rows(const std::wstring& sql) {
  // Rows come back in the order the query gives them, so a query that may return several rows
  // needs an ORDER BY before two snapshots can be compared.
  std::vector<std::wstring> rows;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str()); !q.IsEof(); q.NextRow()) {
    std::wstring row;
    for (int c = 0; c < q.numFields(); ++c) {
      const wchar_t* v = q.GetFieldValue(c);
      // Each field ends with a bar, the last one too, so a row reads like "A1|Renamed|5|". A NULL
      // is written as a word of its own because it would otherwise look the same as an empty text,
      // and a change from one to the other would go unseen.
      row += (v ? v : L"<null>") + std::wstring(L"|");
    }
    rows.push_back(row);
  }
  return rows;
}

// The numbers are sheet rows counted from 1 with the header as row 1, so the element at index 1 of
// a test's row list is row 2 here. Their order is that of the notices.
std::vector<int> NoticeRows(const PersonnelImportResult& r) {
  std::vector<int> rows;
  for (const ImportNotice& n : r.notices) rows.push_back(n.row);
  return rows;
}

// Adds workbook files to the dialog fixture's database: departments Company 1, Sales 2 and Lab 3,
// and groups 1 to 4 with devices 11 to 14. AddPerson puts a person into Sales, so a row naming Lab
// is a move.
class PersonnelImportTest : public PersonDialogTest {
 protected:
  // Writes the rows as a real workbook into the test's folder and returns its path. A failed save
  // is recorded as a test failure but does not stop the test, which then goes on with a path that
  // may hold no file.
  CString Workbook(const std::string& name, const std::vector<Row>& rows) {
    orvo::excel::ExcelBook book;
    auto sheet = std::make_shared<orvo::excel::ExcelSheet>();
    sheet->name = L"Sheet1";
    // Cells are keyed from 1 while the vectors count from 0: rows[0][0] becomes cell 1,1. That
    // shift is what makes the row numbers in notices equal to the index in the test's list plus
    // one.
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        if (!rows[r][c].IsEmpty()) sheet->cells[{static_cast<int>(r) + 1, static_cast<int>(c) + 1}].value = rows[r][c];
    book.sheets.push_back(sheet);
    const fs::path path = dir_ / name;
    EXPECT_TRUE(orvo::excel::SaveBook(book, path.string()));
    return CString::FromUtf8(path.string());
  }
  // A person with a paired credential, a photo, a fingerprint and a group.
  void AddEnrolledPerson() {
    // A1 holds a value in each field an import might wrongly clear, with Verification 31, which is
    // the five lowest bits together. Other tests here show two of them: 1 comes with a photo and
    // 16 with a PIN.
    AddPerson(1, L"A1", L", Email, PriviteKey, CardNumber, Avatar, AvatarMD5, FPUrl, FPMD5, Type, Verification, "
                        L"WebRelay, Floor, Gender, CertificateType",
              L", 'a1@example.com', '4711', 'C-1', 'a1.png', 'MD5A', 'fp/a1', 'MD5F', 3, 31, 5, 12, 1, 1");
    // A paired credential with a recognisable key, ID and time. A PIN the import takes as new gets
    // a 64-character key and Status 0, so any rewrite of this row shows at once.
    Exec(L"INSERT INTO MobileAccess (ID, UserID, Pin, Key, Status, NotifyStatus, CreateTime) VALUES "
         L"(7, 1, '123456', 'PAIREDKEY', 1, 1, '2024-01-02 03:04:05')");
    // Group 2 opens device 12, so a change to A1 must flag that device and no other. B2 is given
    // no group and must flag none.
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 2)");
    AddPerson(2, L"B2", L", Gender, CertificateType", L", 2, 1");
    // A stream opened in a folder that does not exist writes nothing and reports nothing, so a
    // test that looks for this file has to create DownLoad/Avatar before calling the helper.
    std::ofstream(Avatar(L"a1.png").string()) << "photo";
  }
};

// Export and import have to agree on how each field is written: a value that came back in another
// form, such as a date or an empty card, would count as an update and flag devices for nothing.
TEST_F(PersonnelImportTest, ReimportingAnExportChangesNothing) {
  fs::create_directories(dir_ / "DownLoad" / "Avatar");
  AddEnrolledPerson();
  const fs::path exported = dir_ / "Person.xlsx";
  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(CString::FromUtf8(exported.string())), 0);
  struct stat st{};
  // st_mode also carries the file type; the mask 0777 leaves the permission bits, and 0600 is read
  // and write for the owner alone.
  ASSERT_EQ(::stat(exported.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the workbook holds keys and PINs";

  // Taken after the export, so that a difference can only come from the import. Selecting every
  // column also covers the fields the import is not meant to touch, such as the photo's name and
  // its MD5.
  const auto users = Rows(L"SELECT * FROM User ORDER BY ID");
  const auto credentials = Rows(L"SELECT * FROM MobileAccess ORDER BY ID");
  const PersonnelImportResult r = ImportPersonnelWorkbook(CString::FromUtf8(exported.string()));
  EXPECT_EQ(r.status, ImportStatus::kDone);
  EXPECT_EQ(r.inserted, 0);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.unchanged, 2);
  EXPECT_TRUE(r.notices.empty()) << FormatImportSummary(r).ToUtf8();
  EXPECT_EQ(Rows(L"SELECT * FROM User ORDER BY ID"), users);
  EXPECT_EQ(Rows(L"SELECT * FROM MobileAccess ORDER BY ID"), credentials);
  // An unchanged person must not set the flag that marks devices for an update, or importing an
  // export would send the whole staff out again.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices WHERE Flag=1"), 0);
  EXPECT_TRUE(fs::exists(Avatar(L"a1.png")));
  // The unchanged count stands in the text only when there is one: the dialog test below, with
  // none, expects "Inserted 1, updated 0, skipped 0, failed 0."
  EXPECT_EQ(FormatImportSummary(r), L"Inserted 0, updated 0, unchanged 2, skipped 0, failed 0.");
}

// The two rows take the two paths of a credential. A1 brings the PIN already stored, so its
// credential stays; B2 brings a first PIN, so one is created. Both rows also carry other dates
// than AddPerson stored, so both count as updated whatever happens to the PIN.
TEST_F(PersonnelImportTest, AnUpdateKeepsPhotoFingerprintAndAnUnchangedCredential) {
  AddEnrolledPerson();
  Row a1 = Person(L"A1", L"Renamed", L"Lab", L"4711", L"C-1", L"123456", L"5", L"12");
  Row b2 = Person(L"B2", L"Person B2", L"Sales", L"", L"", L"654321");
  const PersonnelImportResult r = ImportPersonnelWorkbook(Workbook("u.xlsx", {Header(), a1, b2}));
  EXPECT_EQ(r.updated, 2);
  // The row holds no photo or fingerprint, and Type is not in it either; an update that wrote the
  // whole person from the row would blank them. Only the name and the department, now Lab with ID
  // 3, may differ from what was stored.
  EXPECT_EQ(Rows(L"SELECT Name, DepartmentID, Avatar, AvatarMD5, FPUrl, FPMD5, Type, Verification FROM User "
                 L"WHERE ID=1"),
            std::vector<std::wstring>{L"Renamed|3|a1.png|MD5A|fp/a1|MD5F|3|31|"});
  // ID 7 and the old creation time show that the row was left alone, not deleted and inserted
  // again with the same PIN, which would cut the person's paired phone off.
  EXPECT_EQ(Rows(L"SELECT ID, Pin, Key, Status, NotifyStatus, CreateTime FROM MobileAccess WHERE UserID=1"),
            std::vector<std::wstring>{L"7|123456|PAIREDKEY|1|1|2024-01-02 03:04:05|"});
  // A new PIN gets a new key and starts unpaired; bit 16 comes with it.
  EXPECT_EQ(Rows(L"SELECT Pin, length(Key), Status, NotifyStatus FROM MobileAccess WHERE UserID=2"),
            std::vector<std::wstring>{L"654321|64|0|0|"});
  // B2 had no other means of verification, so the PIN's bit stands alone. For A1, whose 31 already
  // holds 16, the value did not change.
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=2"), 16);
  // The devices of A1's group learn the change; B2 has no group.
  EXPECT_EQ(Scalar(L"SELECT group_concat(ID) FROM Devices WHERE Flag=1"), L"12");
}

// A department name that several departments bear (two under one parent
// in older data, or under different parents) finds none of them by
// chance: a person already in one of them stays there, any other row is
// refused with its reason and its person keeps their department.
TEST_F(PersonnelImportTest, ADepartmentNameOfSeveralDepartmentsMovesNobody) {
  // Both kinds of double name: the two Alphas share the parent Company, while one East lies under
  // Sales and the other under Lab.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (4, 'Alpha', 1, 1), (5, 'Alpha', 1, 1), "
       L"(6, 'East', 2, 1), (7, 'East', 3, 1)");
  // Sales and Lab have a child now and are no longer leaves. The row for N2 further down still
  // lands in Lab, so a department need not be a leaf to be found by its name.
  Exec(L"UPDATE Department SET LeafNode=0 WHERE ID IN (2, 3)");
  AddPerson(1, L"A1");
  AddPerson(2, L"A2");
  AddPerson(3, L"E1");
  AddPerson(4, L"S1");
  // A1 and E1 sit in the second department of their name. A lookup that took the first match would
  // move A1 from 5 to 4 and E1 from 7 to 6, and the re-import below would report two updates
  // instead of none.
  Exec(L"UPDATE User SET DepartmentID = CASE ID WHEN 1 THEN 5 WHEN 2 THEN 4 WHEN 3 THEN 7 ELSE 2 END");
  const auto users = Rows(L"SELECT * FROM User ORDER BY ID");

  const fs::path exported = dir_ / "Person.xlsx";
  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(CString::FromUtf8(exported.string())), 0);
  const PersonnelImportResult again = ImportPersonnelWorkbook(CString::FromUtf8(exported.string()));
  EXPECT_EQ(FormatImportSummary(again), L"Inserted 0, updated 0, unchanged 4, skipped 0, failed 0.");
  EXPECT_EQ(Rows(L"SELECT * FROM User ORDER BY ID"), users);

  const std::vector<Row> rows = {
      Header(),
      Person(L"A1", L"Renamed", L"Alpha"),  // row 2: stays in the second Alpha
      Person(L"S1", L"Moved", L"Alpha"),    // row 3: refused, stays in Sales
      Person(L"N1", L"New", L"East"),       // row 4: refused, not added
      Person(L"N2", L"New", L"Lab"),        // row 5: one Lab, added there
  };
  // What decides is where the person is now. A1 is in an Alpha already, so the name is enough and
  // the rename goes through; S1 is in Sales and N1 is nowhere, so for them the name picks no
  // department.
  const PersonnelImportResult r = ImportPersonnelWorkbook(Workbook("alpha.xlsx", rows));
  EXPECT_EQ(r.skippedRows, (std::vector<int>{3, 4}));
  ASSERT_EQ(r.notices.size(), 2u);
  for (const ImportNotice& notice : r.notices)
    EXPECT_EQ(notice.text, L"The department name matches more than one department.") << notice.row;
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.inserted, 1);
  // A2 and E1 are not in the file and keep their data: an import does not remove or alter persons
  // it does not mention. S1 keeps the old name as well, because a refused row writes none of its
  // fields.
  EXPECT_EQ(Rows(L"SELECT PersonnelID, Name, DepartmentID FROM User ORDER BY ID"),
            (std::vector<std::wstring>{L"A1|Renamed|5|", L"A2|Person A2|4|", L"E1|Person E1|7|",
                                       L"S1|Person S1|2|", L"N2|New|3|"}));
}

TEST_F(PersonnelImportTest, APersonBeyondTheFirst55000IsUpdatedNotDuplicated) {
  // The recursive query counts from 1 to 55000 inside SQLite, which is far quicker than that many
  // single inserts. The fillers fill the first 55,000 places, so Late1 with ID 60000 comes after
  // them.
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 55000) "
       L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID) SELECT i, 'P' || i, 'Filler', 2 FROM n");
  AddPerson(60000, L"Late1");
  const PersonnelImportResult r =
      ImportPersonnelWorkbook(Workbook("late.xlsx", {Header(), Person(L"Late1", L"Now updated", L"Sales")}));
  EXPECT_EQ(r.inserted, 0);
  EXPECT_EQ(r.updated, 1);
  // An import that matched against only the first 55,000 persons would take Late1 for new and
  // leave two rows with the same Personnel ID.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='Late1'"), 1);
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=60000"), L"Now updated");
}

// There are two degrees of refusal. A bad ID, department, floor or Web Relay, or an ID seen
// before, skips the row; a card, PIN or key that is taken or not valid is only left out and the
// person is still stored. Of the 12 data rows, 5 are skipped, 6 inserted and 1 updated.
TEST_F(PersonnelImportTest, RefusedRowsAndFieldsAreReportedWithTheirRowNumbers) {
  AddPerson(1, L"A1", L", PriviteKey, CardNumber", L", '4711', 'C-1'");
  // The PIN is kept in MobileAccess while key and card are in User, so the checks for values
  // already taken have to look at both tables as well as at the rows read earlier from the file.
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (1, '111111', 'K', 1)");
  AddPerson(2, L"B2", L", CardNumber", L", 'C-2'");
  const std::vector<Row> rows = {
      Header(),
      Person(L"N1", L"New one", L"Sales", L"", L"C-9", L"222222"),   // row 2: imported
      Person(L"N1", L"Twice", L"Sales"),                             // row 3: ID seen before
      Person(L"A-1", L"Bad id", L"Sales"),                           // row 4: ID not valid
      Person(L"N2", L"Card", L"Sales", L"", L"C-1"),                 // row 5: A1's card
      Person(L"N3", L"Pin", L"Sales", L"", L"", L"111111"),          // row 6: A1's PIN
      Person(L"N4", L"Pin2", L"Sales", L"", L"", L"222222"),         // row 7: N1's PIN (this file)
      Person(L"N5", L"Key", L"Sales", L"1"),                         // row 8: key of one digit
      Person(L"N6", L"Key2", L"Sales", L"4711"),                     // row 9: A1's key
      Person(L"N7", L"Dept", L"Nowhere"),                            // row 10: unknown department
      Person(L"N8", L"Floor", L"Sales", L"", L"", L"", L"0", L"129"),// row 11: floor out of range
      Person(L"N9", L"Relay", L"Sales", L"", L"", L"", L""),         // row 12: empty Web Relay
      Person(L"B2", L"Own card", L"Lab", L"", L"C-2"),              // row 13: B2 keeps own card
  };
  const PersonnelImportResult r = ImportPersonnelWorkbook(Workbook("bad.xlsx", rows));
  EXPECT_EQ(r.status, ImportStatus::kDone);
  // Rows 5 to 9 are missing here but appear among the notices below: they lost one field and were
  // imported. Row 2 and row 13 appear in neither list.
  EXPECT_EQ(r.skippedRows, (std::vector<int>{3, 4, 10, 11, 12}));
  EXPECT_EQ(NoticeRows(r), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(r.inserted, 6);  // N1 to N6, some without the fields refused
  EXPECT_EQ(r.updated, 1);
  EXPECT_EQ(r.failed, 0);
  const std::wstring summary = FormatImportSummary(r).str();
  // The counts are the first line and the reasons follow it. When there are no reasons there is no
  // line break, and substr then returns the whole text.
  EXPECT_EQ(summary.substr(0, summary.find(L'\n')),
            L"Inserted 6, updated 1, skipped 5 (rows 3, 4, 10, 11, 12), failed 0.");
  EXPECT_NE(summary.find(L"Row 5: The Card Number belongs to another person"), std::wstring::npos);

  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='N1'"), 1);
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE PersonnelID='N1'"), L"New one");
  // Joining the two columns also proves that the refused card is stored as empty text: in SQL a
  // NULL joined with anything is NULL, and Scalar would return an empty string instead of "/0".
  // The 0 shows that a refused field sets no verification bit.
  EXPECT_EQ(Scalar(L"SELECT CardNumber || '/' || Verification FROM User WHERE PersonnelID='N2'"), L"/0");
  EXPECT_EQ(Scalar(L"SELECT PriviteKey || '/' || Verification FROM User WHERE PersonnelID='N6'"), L"/0");
  EXPECT_EQ(Scalar(L"SELECT PriviteKey FROM User WHERE PersonnelID='N5'"), L"");
  // N3 asked for this PIN and N4 for the next one, so a count of 2 would mean that two persons
  // share a credential. The second case can only be caught by checking against rows of the same
  // file.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess WHERE Pin='111111'"), 1) << "A1's PIN is A1's alone";
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess WHERE Pin='222222'"), 1) << "N1's PIN is N1's alone";
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID IN ('A-1', 'N7', 'N8', 'N9')"), 0);
  // B2's own card in B2's row is no conflict; the check has to leave out the person being updated,
  // or no file with cards could be imported a second time.
  EXPECT_EQ(Scalar(L"SELECT CardNumber || '/' || DepartmentID FROM User WHERE PersonnelID='B2'"), L"C-2/3");
}

// The log takes the first 10,000 rows' reasons and says where they end;
// the rest are counted.
TEST_F(PersonnelImportTest, BeyondTheLoggedReasonsTheLogSaysTheRestAreCounted) {
  std::vector<Row> rows = {Header()};
  // Two rows over the limit, not one: a closing line written for each extra row would then be
  // found twice, and the count of exactly 1 at the end would fail.
  const int bad = static_cast<int>(kImportNoticesKept) + 2;
  for (int i = 0; i < bad; ++i)
    rows.push_back(Person(CString::FromUtf8("B" + std::to_string(i)).GetString(), L"Lost", L"Nowhere"));
  const CString book = Workbook("many-reasons.xlsx", rows);
  // Started after the workbook is written, so that what it holds comes from the import.
  LogCapture log;
  const PersonnelImportResult r = ImportPersonnelWorkbook(book);
  // The list is cut at the limit while noticeCount goes on counting, so the total must be taken
  // from noticeCount and not from the size of the list.
  EXPECT_EQ(r.notices.size(), kImportNoticesKept);
  EXPECT_EQ(r.noticeCount, static_cast<size_t>(bad));
  const auto lines = log.Lines();
  const auto logged = std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
    return line.find(L"ImportRow:row ") != std::wstring::npos &&
           line.find(L": The department was not found.") != std::wstring::npos;
  });
  EXPECT_EQ(static_cast<size_t>(logged), kImportNoticesKept);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::wstring& line) {
                            // The number is written out in this text, so it has to be changed
                            // together with kImportNoticesKept.
                            return line.find(L"more than 10000 rows have notices; only the first 10000 are logged.") !=
                                   std::wstring::npos;
                          }),
            1);
}

// Missing columns and empty cells are different things: a sheet that ends after the PIN reads Web
// Relay and floor as 0, while an empty Web Relay in a sheet of fifteen columns refuses the row, as
// row 12 of the test above shows.
TEST_F(PersonnelImportTest, ThirteenColumnsReadWebRelayAndFloorAsZeroAndStillMarkTheCredential) {
  Row header = Header(13);
  header[12] = Empty();  // the 13th header may be empty
  Row row = Person(L"S1", L"Short", L"Sales", L"", L"", L"345678");
  // Cuts Web Relay and floor, at 13 and 14, and leaves the PIN at 12 as the last cell.
  row.resize(13);
  const PersonnelImportResult r = ImportPersonnelWorkbook(Workbook("short.xlsx", {header, row}));
  EXPECT_EQ(r.inserted, 1);
  // The last number comes from the PIN alone. It shows that the credential is still marked when
  // the PIN is the last column the sheet has, even under an empty header.
  EXPECT_EQ(Scalar(L"SELECT WebRelay || '/' || Floor || '/' || Verification FROM User WHERE PersonnelID='S1'"),
            L"0/0/16");
  EXPECT_EQ(Scalar(L"SELECT Pin FROM MobileAccess"), L"345678");
}

// A data row of a crafted sheet: the Personnel ID, the name's cell as
// given (the cell's XML from its attributes on, without the reference), the
// department Sales and Web Relay and Floor 0.
std::string CraftedRow(int row, const std::string& pid, const std::string& nameCell) {
  // The name's text is placed directly after the cell's reference and before its closing tag, so
  // it must begin with a space and an attribute or with the bracket that ends the opening tag. An
  // empty text leaves the cell out altogether, which is not the same as a cell with an empty
  // string. Columns D to M are not written. The Personnel ID goes in unescaped and must be plain
  // XML text.
  const std::string r = std::to_string(row);
  return "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + pid + "</t></is></c>" +
         (nameCell.empty() ? "" : "<c r=\"B" + r + "\"" + nameCell + "</c>") + "<c r=\"C" + r +
         "\" t=\"inlineStr\"><is><t>Sales</t></is></c><c r=\"N" + r + "\"><v>0</v></c><c r=\"O" + r +
         "\"><v>0</v></c></row>";
}

// Built as XML text and not through Workbook, because the cells of the crafted sheets, such as
// formulas with or without a result, are spelled out by hand.
std::string CraftedHeader() {
  std::vector<std::string> header;
  for (const wchar_t* h : kPersonnelWorkbookHeaders) header.push_back(CString(h).ToUtf8());
  return workbooktest::Row(1, header);
}

// The import refuses the names the person dialog refuses, whatever the
// cell holds, and says so for the row; a formula cell is read by the
// result the file holds for it.
TEST_F(PersonnelImportTest, NamesAreCheckedAsThePersonDialogChecksThem) {
  // In the formula rows the stored result decides and nothing is calculated: F3 is a number and
  // becomes the text 42, F2 points to entry 0 of the shared strings, and F4 has no result and so
  // no name. An error result as in F6 also counts as no name. S4 keeps its invisible characters,
  // since one visible letter is enough and nothing is trimmed.
  const struct {
    const char* pid;
    std::string nameCell;
    const wchar_t* stored;  // the name stored; null: the row is refused
    const wchar_t* reason;
  } kRows[] = {
      {"G1", " t=\"inlineStr\"><is><t>Good Name</t></is>", L"Good Name", nullptr},
      {"M63", " t=\"inlineStr\"><is><t>" + std::string(63, 'm') + "</t></is>", nullptr, nullptr},
      {"L80", " t=\"inlineStr\"><is><t>" + std::string(80, 'l') + "</t></is>", nullptr,
       L"The name is longer than 63 characters."},
      {"E1", "", nullptr, L"The name is empty."},
      {"B1", " t=\"inlineStr\"><is><t></t></is>", nullptr, L"The name is empty."},
      {"S1", " t=\"inlineStr\"><is><t xml:space=\"preserve\">   </t></is>", nullptr, L"The name is empty."},
      {"S2", " t=\"inlineStr\"><is><t>\u00A0\u00A0</t></is>", nullptr, L"The name is empty."},
      {"S3", " t=\"inlineStr\"><is><t>\u200B</t></is>", nullptr, L"The name is empty."},
      {"S4", " t=\"inlineStr\"><is><t>\u00A0Ada\u200B</t></is>", L"\u00A0Ada\u200B", nullptr},
      {"F1", " t=\"str\"><f>\"Cached\"&amp;\" Text\"</f><v>Cached Text</v>", L"Cached Text", nullptr},
      {"F2", " t=\"s\"><f>A1</f><v>0</v>", L"Shared Name", nullptr},
      {"F3", "><f>40+2</f><v>42</v>", L"42", nullptr},
      {"F4", "><f>CONCAT(A9,\"x\")</f>", nullptr, L"The name is empty."},
      {"F5", " t=\"str\"><f>A1</f><v></v>", nullptr, L"The name is empty."},
      {"F6", " t=\"e\"><f>1/0</f><v>#DIV/0!</v>", nullptr, L"The name is empty."},
  };
  std::string rows = CraftedHeader();
  // Row 1 is the header, so entry i of the table is sheet row i + 2; G1 is row 2 and L80 row 4.
  // The loop below uses the same shift to find the notices.
  for (size_t i = 0; i < std::size(kRows); ++i) rows += CraftedRow(static_cast<int>(i) + 2, kRows[i].pid, kRows[i].nameCell);
  const fs::path file = dir_ / "names.xlsx";
  // The shared strings are there for F2, whose cell holds an index into them and not a text.
  ASSERT_TRUE(workbooktest::WriteWorkbook(file.string(), workbooktest::Sheet(rows),
                                          {{"xl/sharedStrings.xml", "<sst><si><t>Shared Name</t></si></sst>"}}));
  const PersonnelImportResult r = ImportPersonnelWorkbook(CString::FromUtf8(file.string()));
  ASSERT_EQ(r.status, ImportStatus::kDone);
  std::vector<int> refusedRows;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const auto& row = kRows[i];
    const int sheetRow = static_cast<int>(i) + 2;
    SCOPED_TRACE(row.pid);
    const std::wstring pid = CString::FromUtf8(row.pid).str();
    // The reason alone decides. M63 has neither a name nor a reason: its 63 characters are just
    // within the limit, so the row must be accepted, and the stored name is not compared.
    const bool refused = row.reason != nullptr;
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='" + pid + L"'"), refused ? 0 : 1);
    if (row.stored) {
      EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE PersonnelID='" + pid + L"'"), row.stored);
    }
    if (!refused) continue;
    refusedRows.push_back(sheetRow);
    const auto notice = std::find_if(r.notices.begin(), r.notices.end(),
                                     [&](const ImportNotice& n) { return n.row == sheetRow; });
    // Stops the test here when the row has no notice, since the next line reads through the
    // iterator.
    ASSERT_NE(notice, r.notices.end());
    EXPECT_EQ(notice->text, row.reason);
  }
  // Collected in rising row order, so this also checks the order in which the import lists them.
  EXPECT_EQ(r.skippedRows, refusedRows);
  // Nine of the fifteen rows are refused, which leaves six: G1, M63, S4, F1, F2 and F3.
  EXPECT_EQ(r.inserted, static_cast<int>(std::size(kRows) - refusedRows.size()));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE Name = ''"), 0) << "no person without a name";
}

// Two answers are kept apart: kBadFile for a workbook that can be read but does not have the
// person columns, and kNotWorkbook for a file the reader gives up on. The dialog shows a different
// message for each.
TEST_F(PersonnelImportTest, FilesThatAreNoPersonWorkbookWriteNothing) {
  Row wrongHeader = Header();
  wrongHeader[1] = T(L"name");
  Row longHeader = Header();
  longHeader.push_back(T(L"Extra"));
  Row longRow = Person(L"X1", L"X", L"Sales");
  longRow.push_back(T(L"x"));
  const struct {
    const char* file;
    std::vector<Row> rows;
  } kCases[] = {{"twelve.xlsx", {Header(12), Person(L"X1", L"X", L"Sales")}},
                {"sixteen.xlsx", {longHeader, longRow}},
                {"mismatch.xlsx", {wrongHeader, Person(L"X1", L"X", L"Sales")}}};
  // Twelve columns are one too few, since thirteen are read by an earlier test, and sixteen are
  // one too many. In the third file the number is right but one header text is not.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ImportPersonnelWorkbook(Workbook(c.file, c.rows)).status, ImportStatus::kBadFile);
  }
  // Files the reader does not take at all: plain text, and a sheet of a
  // few kilobytes nested 200,000 levels deep (which would overflow the
  // parser's stack).
  std::ofstream((dir_ / "plain.xlsx").string()) << "not a workbook";
  ASSERT_TRUE(workbooktest::WriteWorkbook((dir_ / "deep.xlsx").string(),
                                          workbooktest::Sheet(workbooktest::Nested(200000))));
  // A sheet of some kilobytes declaring more cells than a workbook may
  // have, and one text longer than a cell holds.
  std::string manyCells = CraftedHeader() + "<row r=\"2\">";
  // The header's cells are counted too, so this many more already pass the bound. The cells have
  // neither a reference nor a value; declaring them is enough.
  for (size_t i = 0; i < orvo::excel::kMaxBookCells; ++i) manyCells += "<c/>";
  ASSERT_TRUE(workbooktest::WriteWorkbook((dir_ / "many-cells.xlsx").string(),
                                          workbooktest::Sheet(manyCells + "</row>")));
  ASSERT_TRUE(workbooktest::WriteWorkbook(
      (dir_ / "long-text.xlsx").string(),
      workbooktest::Sheet(CraftedHeader() +
                          CraftedRow(2, "T1", " t=\"inlineStr\"><is><t>" +
                                                  std::string(orvo::excel::kMaxCellText + 1, ' ') + "</t></is>"))));
  for (const char* file : {"plain.xlsx", "deep.xlsx", "many-cells.xlsx", "long-text.xlsx"}) {
    EXPECT_EQ(ImportPersonnelWorkbook(CString::FromUtf8((dir_ / file).string())).status, ImportStatus::kNotWorkbook)
        << file;
  }
  // Several of these files hold a good person row or at least a good header, so this shows that a
  // file is judged before any of it is written.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
}

TEST_F(PersonnelImportTest, AUsedRangeFarLargerThanItsCellsIsReadWithoutHoldingItWhole) {
  // A kilobyte of file whose used range spans every row of a sheet (its
  // values held whole took about 750 MB), or every column.
  std::vector<std::string> header;
  for (const wchar_t* h : kPersonnelWorkbookHeaders) header.push_back(CString(h).ToUtf8());
  auto person = [](int row, const char* pid) {
    return workbooktest::Row(row, {pid, "Far", "Sales", "Male", "", "", "Passport", "", "", "", "", "", "", "0", "0"});
  };
  const fs::path tall = dir_ / "tall.xlsx";
  // Three rows are filled: the header, row 3 and row 1048576, the last one a sheet can have. The
  // million empty rows between them must cost neither memory nor a notice.
  ASSERT_TRUE(workbooktest::WriteWorkbook(
      tall.string(), workbooktest::Sheet(workbooktest::Row(1, header) + person(3, "R3") + person(1048576, "R1048576"))));
  const fs::path wide = dir_ / "wide.xlsx";
  // XFD is the last column, number 16384. One cell there makes the sheet that wide, so it no
  // longer has the person columns and is refused for its shape.
  ASSERT_TRUE(workbooktest::WriteWorkbook(
      wide.string(), workbooktest::Sheet(workbooktest::Row(1, header) +
                                         "<row r=\"2\"><c r=\"XFD2\" t=\"inlineStr\"><is><t>x</t></is></c></row>")));

  const PersonnelImportResult r = ImportPersonnelWorkbook(CString::FromUtf8(tall.string()));
  EXPECT_EQ(r.status, ImportStatus::kDone);
  EXPECT_EQ(r.inserted, 2);
  // Rows without any cell are passed over; counting them as refused for an empty name or ID would
  // list more than a million rows.
  EXPECT_TRUE(r.skippedRows.empty());
  EXPECT_EQ(Scalar(L"SELECT group_concat(PersonnelID) FROM (SELECT PersonnelID FROM User ORDER BY ID)"), L"R3,R1048576");
  EXPECT_EQ(ImportPersonnelWorkbook(CString::FromUtf8(wide.string())).status, ImportStatus::kBadFile);

  // Some kilobytes formatting every column 100,000 times over (once per
  // column and range, minutes of work): the persons are read.
  std::string columns = "<cols>";
  for (int i = 0; i < 100000; ++i) columns += "<col min=\"1\" max=\"16384\" style=\"1\"/>";
  const fs::path formatted = dir_ / "formatted.xlsx";
  // The column style 1 is an index, so the file needs a style sheet with a second format, and the
  // relationships must name that part next to the sheet. Without them the columns would refer to a
  // format that does not exist.
  ASSERT_TRUE(workbooktest::WriteWorkbook(
      formatted.string(),
      "<worksheet>" + columns + "</cols><sheetData>" + workbooktest::Row(1, header) + person(2, "C2") +
          "</sheetData></worksheet>",
      {{"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>"},
       {"xl/styles.xml", "<styleSheet><cellXfs><xf/><xf numFmtId=\"49\"/></cellXfs></styleSheet>"}}));
  // The limit is 16 KiB. The repeated column elements pack so well that the size of the file says
  // nothing about the work it asks for.
  EXPECT_LT(fs::file_size(formatted), 16u << 10);
  const PersonnelImportResult f = ImportPersonnelWorkbook(CString::FromUtf8(formatted.string()));
  EXPECT_EQ(f.status, ImportStatus::kDone);
  EXPECT_EQ(f.inserted, 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='C2'"), 1);
}

TEST_F(PersonnelImportTest, ExcelDateSerialsUseThe1900System) {
  const struct {
    double serial;
    const wchar_t* text;
  } kCases[] = {{1, L"1900-01-01"}, {59, L"1900-02-28"}, {60, L"1900-02-29"}, {61, L"1900-03-01"},
                {43831, L"2020-01-01"}, {43831.75, L"2020-01-01"}, {0, L""}, {-3, L""}};
  for (const auto& c : kCases) EXPECT_EQ(ExcelSerialToDateText(c.serial), c.text) << c.serial;

  Row row = Person(L"D1", L"Dates", L"Sales");
  // Replaces the texts of hire date and birthday with numbers, as a date cell in a workbook holds
  // them, to take the conversion through a whole import.
  row[8] = NumberVariant(43831);
  row[9] = NumberVariant(61);
  ImportPersonnelWorkbook(Workbook("dates.xlsx", {Header(), row}));
  EXPECT_EQ(Scalar(L"SELECT HireDate || ' ' || Birthday FROM User WHERE PersonnelID='D1'"), L"2020-01-01 1900-03-01");
}

// ------------------------------------------------------------ photo archives

class PhotoImportTest : public PersonnelImportTest {
 protected:
  static std::string Png(const cv::Scalar& colour) {
    std::vector<uchar> bytes;
    cv::imencode(".png", cv::Mat(300, 300, CV_8UC3, colour), bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty list and no exception, so
    // "empty" and "not there" compare alike. Directory order is not fixed, hence the sort.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Of the seven entries, A001 and B002 are imported: the ID is the part before the plus sign, and
// the extension may be in capitals. C003 and Z999 count as invalid. The text file and the photo in
// the sub-folder are passed over without being counted, and the entry that climbs out of the
// folder is refused by name.
TEST_F(PhotoImportTest, ZipSevenZipAndRarArchivesImportTheRightPhotosAndRefuseHostileEntries) {
  using archivetest::Format;
  const struct {
    Format format;
    const char* file;
  } kCases[] = {{Format::kZip, "faces.zip"}, {Format::k7z, "faces.7z"}, {Format::kRar, "faces.rar"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // The three formats run over one database and one folder. Persons, device flags and Temp are
    // put back first, since IDs 1 to 3 are inserted again and the checks below expect the marks of
    // one import only.
    Exec(L"DELETE FROM User");
    Exec(L"UPDATE Devices SET Flag=0");
    std::error_code ec;
    fs::remove_all(dir_ / "Temp", ec);
    AddPerson(1, L"A001");
    AddPerson(2, L"B002", L", Avatar, Verification", L", 'old.jpg', 4");
    AddPerson(3, L"C003");
    // IGNORE because the link from an earlier format may still be there.
    Exec(L"INSERT OR IGNORE INTO UserAuthority (UserID, AuthorityID) VALUES (2, 3)");
    fs::create_directories(dir_ / "DownLoad" / "Avatar");
    std::ofstream(Avatar(L"old.jpg").string()) << "old photo";
    fs::create_directories(dir_ / "Temp");
    std::ofstream((dir_ / "Temp" / "keep.txt").string()) << "kept";  // another user of Temp

    const fs::path archive = dir_ / c.file;
    ASSERT_TRUE(archivetest::WriteArchive(archive.string(),
                                          {{"A001+Smith.jpg", Png(fake_engine::kGreen)},
                                           {"B002.PNG", Png(fake_engine::kCyan)},
                                           {"C003.jpg", Png(fake_engine::kRed)},    // two faces: refused
                                           {"Z999.jpg", Png(fake_engine::kGreen)},  // nobody
                                           {"notes.txt", "not a photo"},
                                           {"sub/C003.jpg", Png(fake_engine::kGreen)},
                                           {"../evil.jpg", Png(fake_engine::kGreen)}},
                                          c.format));
    const PhotoImportResult r = ImportPersonnelPhotos(CString::FromUtf8(archive.string()), face_.get());
    EXPECT_EQ(r.status, ImportStatus::kDone) << r.error.ToUtf8();
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.invalid, 2);
    EXPECT_EQ(r.refused, std::vector<CString>{L"../evil.jpg"});

    const std::wstring a = Scalar(L"SELECT Avatar FROM User WHERE ID=1");
    const std::wstring b = Scalar(L"SELECT Avatar FROM User WHERE ID=2");
    EXPECT_TRUE(fs::exists(Avatar(a))) << a;
    EXPECT_TRUE(fs::exists(Avatar(b))) << b;
    EXPECT_NE(a, b);
    EXPECT_FALSE(fs::exists(Avatar(L"old.jpg"))) << "the replaced photo goes";
    // The old value 4 stays and the photo adds 1. Writing 1 alone would take away the person's
    // other means of verification.
    EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=2"), 5);
    EXPECT_EQ(Scalar(L"SELECT AvatarMD5 FROM User WHERE ID=1"),
              GetFileMD5String(CString::FromUtf8(Avatar(a).string())).str());
    // The green photo in the sub-folder would have been accepted had it been tried, so the empty
    // field shows that a folder's name is not simply cut off.
    EXPECT_EQ(Scalar(L"SELECT Avatar FROM User WHERE ID=3"), L"") << "the photo in a sub-folder is not taken";
    // Device 13 belongs to group 3, which is B002's. A001 has no group, and C003 was not changed.
    EXPECT_EQ(Scalar(L"SELECT group_concat(ID) FROM Devices WHERE Flag=1"), L"13");

    ASSERT_FALSE(r.invalidFolder.IsEmpty());
    // The photos that could not be used are kept under their names in the archive, so that the
    // operator can see which ones to replace.
    EXPECT_EQ(Files(fs::path(r.invalidFolder.ToUtf8())), (std::vector<std::string>{"C003.jpg", "Z999.jpg"}));
    EXPECT_EQ(Files(dir_ / "Temp"), (std::vector<std::string>{"Invalid", "keep.txt"}))
        << "the private folder is gone, Temp's other files stay";
    // This is where the entry would land if it were unpacked from Temp itself. From a folder
    // inside Temp it would land in Temp, and the listing above would show it.
    EXPECT_FALSE(fs::exists(dir_ / "evil.jpg"));
    EXPECT_NE(FormatPhotoSummary(r).str().find(L"Imported 2 photos"), std::wstring::npos);
  }
}

TEST_F(PhotoImportTest, OnlyTopLevelPhotosAreUnpackedAndAnArchiveOverABoundIsRefusedWhole) {
  AddPerson(1, L"A001");
  AddPerson(2, L"B002");
  const std::string face = Png(fake_engine::kGreen);
  // The bounds are 10 bytes above one photo, three photos together and 6 entries, so each refused
  // archive breaks just one. The big photo is 11 bytes longer than the plain one; four photos pass
  // the total while each is small enough; and seven entries are too many even though six of them
  // are empty texts. The total counts photos, but the entry bound counts everything.
  const PhotoArchiveLimits small{face.size() + 10, 3 * face.size(), 6};
  const std::wstring refused = L"The archive was not imported: ";
  const struct {
    const char* file;
    std::vector<archivetest::Entry> entries;
    std::wstring message;  // empty: imported
  } kCases[] = {
      // Within the bounds: what is not a top-level photo is not unpacked,
      // whatever its size.
      {"within.zip",
       {{"A001.jpg", face}, {"B002.png", face}, {"big/B002.png", std::string(1 << 20, '\0')},
        {"notes.txt", std::string(1 << 20, 'x')}},
       L""},
      {"big-photo.zip",
       {{"A001.jpg", face}, {"B002.jpg", face + std::string(11, '\0')}},
       refused + L"the photo B002.jpg is larger than " + std::to_wstring(small.photoBytes) + L" bytes."},
      {"too-much.zip",
       {{"A001.jpg", face}, {"B002.jpg", face}, {"C003.jpg", face}, {"D004.jpg", face}},
       refused + L"its photos are larger than " + std::to_wstring(small.totalBytes) + L" bytes together."},
      {"too-many.zip",
       {{"n1.txt", ""}, {"n2.txt", ""}, {"n3.txt", ""}, {"n4.txt", ""}, {"n5.txt", ""}, {"n6.txt", ""},
        {"A001.jpg", face}},
       refused + L"it holds more than 6 entries."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // Clears what the first archive stored, so that the count of photos after a refused one can be
    // expected to be 0.
    Exec(L"UPDATE User SET Avatar = '', Verification = 0");
    const fs::path archive = dir_ / c.file;
    ASSERT_TRUE(archivetest::WriteArchive(archive.string(), c.entries, archivetest::Format::kZip));
    const PhotoImportResult r = ImportPersonnelPhotos(CString::FromUtf8(archive.string()), face_.get(), small);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, ImportStatus::kDone) << r.error.ToUtf8();
      EXPECT_EQ(r.imported, 2);
      EXPECT_EQ(r.invalid, 0);
    } else {
      EXPECT_EQ(r.status, ImportStatus::kBadFile);
      EXPECT_EQ(r.error.str(), c.message);
      EXPECT_EQ(r.imported, 0);
      // A001.jpg is within the bounds in each refused archive, but it is not stored either: an
      // archive is taken whole or not at all.
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE Avatar <> ''"), 0);
    }
    EXPECT_EQ(Files(dir_ / "Temp"), std::vector<std::string>{}) << "nothing is left unpacked";
  }

  // The program's own bound: a photo of more than 8 MiB unpacked (a few
  // kilobytes packed) refuses the archive, and the dialog says why.
  const fs::path large = dir_ / "large.zip";
  // Zeros after the end of the picture make it large without changing what it shows, and they pack
  // to almost nothing. The size that counts is the unpacked one.
  ASSERT_TRUE(archivetest::WriteArchive(large.string(), {{"A001.jpg", face + std::string(8 << 20, '\0')}},
                                        archivetest::Format::kZip));
  CTestWnd parent;
  CImportDlg dlg(kImportPhotos, parent.GetHWND());
  dlg.SetFaceDetection(face_.get());
  MessageSeen message;
  AnswerNextModal([&](UIDriver& ui) {
    // Answers are set up before the click that opens the window, because the click does not return
    // until that window has closed. OK opens two in turn, the wait dialog and then the message, so
    // they are queued in that order. Cancel is needed at the end since a refused archive leaves
    // the dialog open.
    Headless().AnswerNextFileDialog(large.wstring());
    ui.Click(kBtnSelectFile);
    AnswerWaitDialog();
    AnswerMessageBox(&message);
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(message.text, refused + L"the photo A001.jpg is larger than 8 MiB.");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE Avatar <> ''"), 0);
}

// An archive of many entries refused for their names (a tar.gz of
// absolute names of 4,000 characters) is refused whole with a message once
// more than 1,000 are refused; the log names the first few and counts them
// all. With fewer refused entries the photos are imported.
TEST_F(PhotoImportTest, AnArchiveOfManyRefusedEntriesIsRefusedAndOnlyAFewNamesAreLogged) {
  AddPerson(1, L"A001");
  const std::string face = Png(fake_engine::kGreen);
  const struct {
    const char* file;
    int refused;
    ImportStatus status;
  } kCases[] = {{"many.tar.gz", 1001, ImportStatus::kBadFile}, {"few.tar.gz", 5, ImportStatus::kDone}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<archivetest::Entry> entries = {{"A001.jpg", face}};
    // The leading slash makes the name absolute, which gets it refused; the number keeps names
    // apart. The last of the 1001 is a slash, 1000 and 3995 letters, 4000 characters in all.
    for (int i = 0; i < c.refused; ++i) entries.push_back({"/" + std::to_string(i) + std::string(3995, 'a'), ""});
    const fs::path archive = dir_ / c.file;
    ASSERT_TRUE(archivetest::WriteArchive(archive.string(), entries, archivetest::Format::kTarGz));
    // A new capture for each archive, so that the lines of the first are not counted for the
    // second.
    LogCapture log;
    const PhotoImportResult r = ImportPersonnelPhotos(CString::FromUtf8(archive.string()), face_.get());
    EXPECT_EQ(r.status, c.status) << r.error.ToUtf8();
    // refusedCount is the true number, while the list of names stops at kRefusedNamesKept. Keeping
    // or logging them all would mean some 4 MB of names for this small archive.
    EXPECT_EQ(r.refusedCount, static_cast<uint64_t>(c.refused));
    EXPECT_LE(r.refused.size(), orvo::zip::kRefusedNamesKept);
    const auto lines = log.Lines();
    const auto named = std::count_if(lines.begin(), lines.end(), [](const std::wstring& line) {
      return line.find(L"archive entry refused:") != std::wstring::npos;
    });
    EXPECT_EQ(static_cast<size_t>(named), std::min<size_t>(c.refused, orvo::zip::kRefusedNamesKept));
    if (c.status == ImportStatus::kBadFile) {
      // 1001 is the first number over the bound. The valid photo stands first in the archive and
      // is still not imported.
      EXPECT_EQ(r.error, L"The archive was not imported: more than 1000 of its entries were refused for their name "
                         L"or kind.");
      EXPECT_TRUE(log.Contains(L"1001 archive entries refused in all."));
      EXPECT_EQ(r.imported, 0);
    } else {
      EXPECT_EQ(r.imported, 1);
      EXPECT_NE(FormatPhotoSummary(r).str().find(L"5 archive entries were refused"), std::wstring::npos);
    }
  }
}

TEST_F(PhotoImportTest, AnUnreadableArchiveImportsNothing) {
  std::ofstream((dir_ / "broken.rar").string()) << "Rar! but nothing else";
  const PhotoImportResult r = ImportPersonnelPhotos(CString::FromUtf8((dir_ / "broken.rar").string()), face_.get());
  // An archive that cannot be read is kFailed, while one that can be read but breaks a bound is
  // kBadFile.
  EXPECT_EQ(r.status, ImportStatus::kFailed);
  EXPECT_EQ(r.imported, 0);
}

// ------------------------------------------------------------ the dialog

// Answers the wait dialog of an import: ticks until the worker is done.
void AnswerImportWait() { AnswerWaitDialog(); }

TEST_F(PersonnelImportTest, TheDialogAsksForAFileThenShowsTheSummaryAndCloses) {
  const CString book = Workbook("dlg.xlsx", {Header(), Person(L"W1", L"Walter", L"Sales")});
  // Both kinds of import use the same dialog: OK without a file shows a message and leaves the
  // dialog open, so Cancel has to end it. ShowModal answers 2 for Cancel and 1 for an import that
  // was done.
  for (int mode : {kImportPersonnel, kImportPhotos}) {
    CTestWnd parent;
    CImportDlg dlg(mode, parent.GetHWND());
    MessageSeen noFile;
    CDuiString title, type;
    AnswerNextModal([&](UIDriver& ui) {
      title = ui.GetText(kLabelTitle);
      type = ui.GetText(kLabFileType);
      AnswerMessageBox(&noFile);
      ui.Click(kBtnOk);
      ui.Click(kBtnCancel);
    });
    EXPECT_EQ(dlg.ShowModal(), 2);
    EXPECT_EQ(noFile.text, kSelectFileText);
    EXPECT_EQ(title, mode == kImportPersonnel ? L"Import Personnel" : L"Import Face");
    if (mode == kImportPhotos) {
      EXPECT_EQ(type, L".zip/.7z/.rar");
    }
  }

  CTestWnd parent;
  CImportDlg dlg(kImportPersonnel, parent.GetHWND());
  MessageSeen summary;
  CDuiString shownName;
  AnswerNextModal([&](UIDriver& ui) {
    // The file dialog's answer must be waiting before the button is clicked. The edit then shows
    // the file's name without its folder.
    Headless().AnswerNextFileDialog(book.str());
    ui.Click(kBtnSelectFile);
    shownName = ui.GetText(kImportEditFileName);
    AnswerImportWait();
    AnswerMessageBox(&summary);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(shownName, L"dlg.xlsx");
  EXPECT_EQ(summary.text, L"Inserted 1, updated 0, skipped 0, failed 0.");
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE PersonnelID='W1'"), L"Walter");

  // A file that is no person workbook keeps the dialog open.
  const CString wrong = Workbook("wrong.xlsx", {Header(12)});
  CImportDlg again(kImportPersonnel, parent.GetHWND());
  MessageSeen refused;
  AnswerNextModal([&](UIDriver& ui) {
    Headless().AnswerNextFileDialog(wrong.str());
    ui.Click(kBtnSelectFile);
    AnswerImportWait();
    AnswerMessageBox(&refused);
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  // A result of 2 proves that the dialog was still open after the message, for otherwise the click
  // on Cancel would have had nothing to close.
  EXPECT_EQ(again.ShowModal(), 2);
  EXPECT_EQ(refused.text, kCheckFileText);

  // Nor does a file that is no workbook at all, which the dialog says.
  const fs::path deep = dir_ / "deep.xlsx";
  ASSERT_TRUE(workbooktest::WriteWorkbook(deep.string(), workbooktest::Sheet(workbooktest::Nested(200000))));
  CImportDlg third(kImportPersonnel, parent.GetHWND());
  MessageSeen notWorkbook;
  AnswerNextModal([&](UIDriver& ui) {
    Headless().AnswerNextFileDialog(deep.wstring());
    ui.Click(kBtnSelectFile);
    AnswerImportWait();
    AnswerMessageBox(&notWorkbook);
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(third.ShowModal(), 2);
  EXPECT_EQ(notWorkbook.text, L"The file is not a valid workbook.");
}

// The result of an import with reasons to give is a window that lists
// them all in a scrolling text, up to 100 lines and then how many more the
// log has; the import dialog closes after it.
TEST_F(PersonnelImportTest, TheResultWindowListsTheReasonOfEveryRow) {
  // The good person is row 2, so the bad ones start at row 3, and nine of them end at row 11. With
  // 200 the window shows 100 reasons and one line for the other 100, which makes 101.
  const struct {
    int badRows;
    size_t lines;           // lines of reasons shown
    const wchar_t* last;    // the last line
  } kCases[] = {{9, 9, L"Row 11: The department was not found."},
                {200, 101, L"and 100 more, see the log."}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.badRows);
    // OK1 is in both files; without this the second import would find that person and report no
    // insert.
    Exec(L"DELETE FROM User");
    std::vector<Row> rows = {Header(), Person(L"OK1", L"Fine", L"Sales")};
    for (int i = 0; i < c.badRows; ++i)
      rows.push_back(Person(CString::FromUtf8("B" + std::to_string(i)).GetString(), L"Lost", L"Nowhere"));
    const CString book = Workbook("result-" + std::to_string(c.badRows) + ".xlsx", rows);
    CTestWnd parent;
    CImportDlg dlg(kImportPersonnel, parent.GetHWND());
    CDuiString title, summary, reasons;
    AnswerNextModal([&](UIDriver& ui) {
      Headless().AnswerNextFileDialog(book.str());
      ui.Click(kBtnSelectFile);
      AnswerImportWait();
      // Queued after the wait dialog's answer and before OK, since the result window is the second
      // to open during that click. It takes the place of the message box that an import without
      // reasons ends with.
      AnswerNextModal([&](UIDriver& result) {
        title = result.GetText(kLabelTitle);
        summary = result.GetText(kLabSummary);
        reasons = result.GetText(kEdtReasons);
        result.Click(kBtnOk);
      });
      ui.Click(kBtnOk);
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(title, L"Import Personnel");
    // The window's summary has no row numbers after the skipped count, as the reasons stand in
    // their own field.
    EXPECT_EQ(summary.str(), L"Inserted 1, updated 0, skipped " + std::to_wstring(c.badRows) + L", failed 0.");
    std::vector<std::wstring> lines;
    std::wstring text = reasons.str();
    // Splits at line breaks. When none is left, end becomes the length of the text and the next
    // start passes it, which ends the loop. A break at the very end would give one more, empty
    // line, so the counts also prove that there is none.
    for (size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = std::min(text.find(L'\n', start), text.size());
      lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines.front(), L"Row 3: The department was not found.");
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  }
}

TEST_F(PersonnelImportTest, ThePopUpExportsOnAWorkerAndSaysHowItEnded) {
  AddEnrolledPerson();
  const fs::path target = dir_ / "Person_out.xlsx";
  // The second path lies in a folder that does not exist, so the file cannot be created and the
  // worker has to report the failure.
  const struct {
    fs::path path;
    const wchar_t* shown;
  } kCases[] = {{target, kExportCompletedText}, {dir_ / "missing" / "folder" / "x.xlsx", kExportFailedText}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path.string());
    CTestWnd page;
    CFileOperationDlg popup(0, page.GetHWND());
    popup.SetPopupRect(RECT{10, 10, 190, 91});
    CDuiString first, second;
    AnswerNextModal([&](UIDriver& ui) {
      first = ui.GetText(kBtnFileOperation1);
      second = ui.GetText(kBtnFileOperation2);
      Headless().AnswerNextFileDialog(c.path.wstring());
      ui.Click(kBtnFileOperation1);
    });
    MessageSeen seen;
    // Set up before the pop-up is shown, because the export may end at any time after the click
    // inside it.
    AnswerMessageBox(&seen);
    popup.ShowPopup();
    // The message comes from the worker's end and not from the click, so messages must be pumped
    // until it appears; ShowPopup returns without waiting for it.
    ASSERT_TRUE(PumpUntil([&] { return seen.shown; }));
    EXPECT_EQ(seen.text, c.shown);
    EXPECT_EQ(first, L"Export Personnel");
    EXPECT_EQ(second, L"Export Personnel Photo");
  }
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto requests = Headless().GetFileDialogRequests();
  ASSERT_FALSE(requests.empty());
  // rfind with position 0 looks only at the start, so this tests the beginning of the suggested
  // file name, whatever follows it.
  EXPECT_EQ(requests.front().fileName.rfind(L"Person_", 0), 0u);

  // The import entry opens the import dialog once the pop-up is gone.
  CTestWnd page;
  // The first argument picks the pair of entries: 0 gave the two exports above, 1 gives the
  // imports.
  CFileOperationDlg popup(1, page.GetHWND());
  CDuiString entry, title;
  AnswerNextModal([&](UIDriver& ui) {
    entry = ui.GetText(kBtnFileOperation2);
    // The inner answer is queued while the pop-up is still open but is used by the import dialog
    // that opens next. Its title shows that the entry chose the photo import.
    AnswerNextModal([&](UIDriver& dlg) {
      title = dlg.GetText(kLabelTitle);
      dlg.Click(kBtnCancel);
    });
    ui.Click(kBtnFileOperation2);
  });
  popup.ShowPopup();
  EXPECT_EQ(entry, L"Import Personnel Photo");
  EXPECT_EQ(title, L"Import Face");
}

}  // namespace
}  // namespace person_dialog_test
