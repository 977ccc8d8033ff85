// The exports of the stored logs and of the personnel register: CSV files
// byte for byte, the alarm and person workbooks read back (with the
// workbook reader, and with an independent one), the photo
// archive unpacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "data/export/AccessLogExport.h"
#include "data/export/AlarmLogExport.h"
#include "data/export/PersonnelExport.h"
#include "data/export/VerificationModes.h"
#include "platform/duilib/TranslateManager.h"
#include "platform/excel/ExcelBook.h"
#include "platform/zip/ZipArchive.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace fs = std::filesystem;
using orvo::excel::ExcelVariant;
using orvo::text::Utf8ToWide;
using orvo::text::WideToUtf8;

namespace {

// The UTF-8 byte order mark. The CSV files are expected to start with it even when the log has no
// rows.
const std::string kBom = "\xEF\xBB\xBF";

class ExportTest : public StoreTestDatabase {
 protected:
  // The loaded translations are static state that outlives a test. Without the clearing, the
  // German titles of one test would turn up in the headers of the next.
  void TearDown() override {
    CTranslateManager::Clear();
    StoreTestDatabase::TearDown();
  }

  // The name may contain a folder, which is not created here. The tests rely on that: a path under
  // "missing/" is a target that cannot be written.
  CString PathOf(const char* name) const { return CString(Utf8ToWide((folder_ / name).string())); }
  // Binary mode keeps the \r\n of the rows as they are on disk. A file that does not exist reads
  // as "", so a comparison with expected content still fails.
  std::string ReadFile(const char* name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A failed load is recorded as a test failure but does not stop the test, because a function
  // that returns a value cannot use ASSERT_TRUE.
  orvo::excel::ExcelBook ReadBook(const char* name) const {
    orvo::excel::ExcelBook book;
    EXPECT_TRUE(orvo::excel::LoadBook(Utf8ToWide((folder_ / name).string()), &book));
    return book;
  }
  // Rows and columns count from 1. A cell that was not written reads as "", just like an empty
  // text, so checks that nothing was written call Value and compare with nullptr.
  static std::wstring Cell(const orvo::excel::ExcelBook& book, int row, int column) {
    const ExcelVariant* v = book.sheets.at(0)->Value(row, column);
    return v ? v->text : L"";
  }
  // Takes lines of the form English=translation. It has to run before the export, whose titles are
  // looked up in the loaded table.
  void UseLanguage(const std::string& pairs) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the next line loads it.
    std::ofstream(folder_ / "lang.txt") << pairs;
    ASSERT_TRUE(CTranslateManager::LoadLanguageFile(Utf8ToWide((folder_ / "lang.txt").string()).c_str()));
  }
  // The first sheet of a workbook as CSV text, read by an independent
  // reader (openpyxl, installed by scripts/setup); "" when it failed, with
  // the failure added to the test.
  std::string IndependentCsv(const char* name) {
    const fs::path out = folder_ / (std::string(name) + ".csv");
    // ORVO_WORKBOOK_CSV is a string literal joined to its neighbours by the compiler. The single
    // quotes keep a path with spaces in one piece, and 2>&1 puts the reader's error messages into
    // the same file as its output.
    const std::string command = "/usr/bin/python3 '" ORVO_WORKBOOK_CSV "' '" + (folder_ / name).string() + "' > '" +
                                out.string() + "' 2>&1";
    std::ifstream in;
    const int rc = std::system(command.c_str());
    // Opened after the command has returned, so that the finished output is read.
    in.open(out, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The text is read before this check because on failure it holds the reader's error output,
    // which goes into the test message.
    if (rc != 0) {
      ADD_FAILURE() << "the workbook reader (python3-openpyxl, installed by scripts/setup) failed:\n" << text;
      return "";
    }
    return text;
  }
};

// ---- CSV exports

TEST_F(ExportTest, DailyAccessLogCsvByteForByte) {
  // The comma in the place name is why the expected device value stands in quotes. The plain Lobby
  // of the temperature test comes out without them.
  Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Gate, North')");
  Exec(L"INSERT INTO Department (ID, Name) VALUES (5, 'R&D')");
  // The rows cover different cases. The first has relays and quotes in the name. The next two have
  // the codes 32 and 64, which both read Server. The last has an unknown device, a department that
  // does not exist and codes without a name.
  Exec(L"INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, VerificationMode, "
       L"CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) VALUES "
       L"('AA0000000001', 0, 'Ann \"Jo\"', 'P1', 5, 2, '2024-01-02 08:00:00', 1, '13', '2'),"
       L"('AA0000000001', 1, 'Bob', 'P2', 5, 32, '2024-01-02 09:00:00', 0, '', ''),"
       L"('AA0000000001', 0, 'Cy', 'P3', 5, 64, '2024-01-02 10:00:00', 2, '1', ''),"
       L"('BB0000000009', 0, '=HYPERLINK(\"x\")', '-1+2', 9, 3, '2024-01-02 11:00:00', 7, '', '')");
  ASSERT_EQ(CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportDailyAccessLog, PathOf("daily.csv")), 0);
  // Relay flag '13' becomes A,C and security flag '2' becomes SB, while empty flags give "-". For
  // the two Server rows the stored names Bob and Cy give way to Administrator, with dashes for ID
  // and department. Texts starting with = or - get a leading apostrophe, so that a spreadsheet
  // shows them as text and does not evaluate them.
  EXPECT_EQ(ReadFile("daily.csv"),
            kBom +
                "\"Time\",\"Device\",\"Status\",\"Door ID\",\"Mode\",\"Name\",\"Personnel ID\",\"Department\","
                "\"Verification Mode\""
                "\r\n2024-01-02 08:00:00,\"Gate, North\",Open Door Succeed,\"A,C,SB\",Entry,\"Ann \"\"Jo\"\"\",\"P1\","
                "\"R&D\",Card"
                "\r\n2024-01-02 09:00:00,\"Gate, North\",Open Door Failed,\"-\",Normal,\"Administrator\",\"-\",\"-\","
                "Server"
                "\r\n2024-01-02 10:00:00,\"Gate, North\",Open Door Succeed,\"A\",Exit,\"Administrator\",\"-\",\"-\","
                "Server"
                "\r\n2024-01-02 11:00:00,,Open Door Succeed,\"-\",,\"'=HYPERLINK(\"\"x\"\")\",\"'-1+2\",\"\",");
}

TEST_F(ExportTest, TemperatureLogCsvByteForByteAndTranslatedTitles) {
  // Status and Temperature have no entry here and fall back to the English title. If status texts
  // were translated, the first row would read Normal instead of Normal Temperature.
  UseLanguage("Time=Zeit\nDevice=Ger\xC3\xA4t\nNormal Temperature=Normal\n");
  Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Lobby')");
  // Status 3 has no text, so its field stays empty while the row is still written. The reading
  // -0.5 goes out without the apostrophe that the daily log puts before a personnel ID starting
  // with a minus sign.
  Exec(L"INSERT INTO TemperatureRecord (DeviceMAC, Status, Temperature, CreateTime) VALUES "
       L"('AA0000000001', 0, '36.5', '2024-01-02 08:00:00'), ('AA0000000001', 1, '38.2', '2024-01-02 08:01:00'),"
       L"('AA0000000001', 2, '-0.5', '2024-01-02 08:02:00'), ('AA0000000001', 3, '36.9', '2024-01-02 08:03:00')");
  ASSERT_EQ(CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportTemperatureLog, PathOf("t.csv")), 0);
  // The status texts stay English in every language.
  EXPECT_EQ(ReadFile("t.csv"), kBom +
                                   "\"Zeit\",\"Ger\xC3\xA4t\",\"Status\",\"Temperature\""
                                   "\r\n2024-01-02 08:00:00,Lobby,Normal Temperature,36.5"
                                   "\r\n2024-01-02 08:01:00,Lobby,Abnormal Temperature,38.2"
                                   "\r\n2024-01-02 08:02:00,Lobby,Low Temperature,-0.5"
                                   "\r\n2024-01-02 08:03:00,Lobby,,36.9");
}

TEST_F(ExportTest, RecordExportsReadTheWholeTableInTableOrderAcrossChunks) {
  // More rows than one chunk of the reader, newest time first in the
  // table, so table order and time order differ.
  constexpr int kRows = 9000;
  Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Lobby')");
  // Row i gets the time 9000 - i: row 1 ends in 08999 and row 9000 in 00000. An export sorted by
  // time would therefore come out in reverse.
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_wstring(kRows) +
       L") INSERT INTO TemperatureRecord (ID, DeviceMAC, Status, Temperature, CreateTime) "
       L"SELECT i, 'AA0000000001', i % 4, i || '.5', printf('2024-01-01 %05d', " + std::to_wstring(kRows) +
       L" - i) FROM n");
  // Indexed by i % 4, the same expression that fills Status in the SQL above, so row 1 is Abnormal
  // Temperature and row 3 has an empty status.
  const char* const status[] = {"Normal Temperature", "Abnormal Temperature", "Low Temperature", ""};
  std::string expected = kBom + "\"Time\",\"Device\",\"Status\",\"Temperature\"";
  for (int i = 1; i <= kRows; ++i) {
    // The longest line has 52 characters, as in row 8997 with its 20-letter status, so nothing is
    // cut off at 96.
    char line[96];
    std::snprintf(line, sizeof line, "\r\n2024-01-01 %05d,Lobby,%s,%d.5", kRows - i, status[i % 4], i);
    expected += line;
  }
  ASSERT_EQ(CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportTemperatureLog, PathOf("t.csv")), 0);
  // Comparing the whole file catches a row that is lost, repeated or moved where one chunk ends
  // and the next begins.
  EXPECT_EQ(ReadFile("t.csv"), expected);
}

TEST(VerificationModeNames, AreAConstantTableLookedUpByTheExactValue) {
  // The codes look like bits but are not combined: 3 would be Face and Card together, yet it has
  // no name. Unknown values, zero and negative ones give an empty text.
  const std::pair<int, const wchar_t*> cases[] = {{1, L"Face"},    {2, L"Card"},    {4, L"Code"}, {8, L"FP"},
                                                  {16, L"BLE"},    {32, L"Server"}, {64, L"Server"},
                                                  {3, L""},        {0, L""},        {128, L""},   {-1, L""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(GetVerificationModeName(code), name) << code;
}

TEST_F(ExportTest, RecheckLogCsvNewestFirstAndEmptyLogs) {
  // An empty log still gives a file with the titles and no line break after them, since the break
  // belongs to the start of each row.
  ASSERT_EQ(CAccessRecheckManager::GetInstance()->ExportAccessRecheckLog(PathOf("empty.csv"), L"", L"", L""), 0);
  EXPECT_EQ(ReadFile("empty.csv"), kBom + "\"Mode\",\"Personnel ID\",\"Name\",\"Time\"");
  ASSERT_EQ(CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportDailyAccessLog, PathOf("emptydaily.csv")),
            0);
  EXPECT_EQ(ReadFile("emptydaily.csv"), kBom +
                                           "\"Time\",\"Device\",\"Status\",\"Door ID\",\"Mode\",\"Name\","
                                           "\"Personnel ID\",\"Department\",\"Verification Mode\"");

  // The second row is later in both of its times and must come out first. The Time column shows
  // RecheckTime, not CreateTime, and the access mode 7 has no name, so its field is empty.
  Exec(L"INSERT INTO AccessRecheck (AccessMode, PersonnelID, PersonnelName, RecheckTime, CreateTime) VALUES "
       L"(1, 'P1', 'Ann', '2024-01-02 08:00:00', '2024-01-03 00:00:01'),"
       L"(7, 'P2', '" + std::wstring(1500, L'n') + L"', '2024-01-02 09:00:00', '2024-01-03 00:00:02')");
  ASSERT_EQ(CAccessRecheckManager::GetInstance()->ExportAccessRecheckLog(PathOf("r.csv"), L"", L"", L""), 0);
  // A long row is written whole.
  EXPECT_EQ(ReadFile("r.csv"), kBom +
                                   "\"Mode\",\"Personnel ID\",\"Name\",\"Time\""
                                   "\r\n,\"P2\",\"" + std::string(1500, 'n') + "\",2024-01-02 09:00:00"
                                   "\r\nEntry,\"P1\",\"Ann\",2024-01-02 08:00:00");
}

TEST_F(ExportTest, CsvExportThatCannotWriteReportsFailureAndKeepsTheOldFile) {
  // The folder does not exist. Both exports must answer -1 and must not create it.
  EXPECT_EQ(
      CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportDailyAccessLog, PathOf("missing/daily.csv")), -1);
  EXPECT_EQ(CAccessRecheckManager::GetInstance()->ExportAccessRecheckLog(PathOf("missing/r.csv"), L"", L"", L""), -1);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));

  // Kind 5 writes nothing.
  EXPECT_EQ(CAccessRecordManager::GetInstance()->ExportAccessRecords(5, PathOf("five.csv")), 0);
  EXPECT_FALSE(fs::exists(folder_ / "five.csv"));

  // A database error while reading leaves the old file as it was and no
  // temporary file behind.
  std::ofstream(folder_ / "old.csv") << "old";
  Exec(L"DROP TABLE TemperatureRecord");
  // A failed read reaches the caller as an exception, whereas a target that cannot be written
  // gives -1. Callers of this export have to handle both.
  EXPECT_THROW(CAccessRecordManager::GetInstance()->ExportAccessRecords(kExportTemperatureLog, PathOf("old.csv")),
               CppSQLite3Exception);
  EXPECT_EQ(ReadFile("old.csv"), "old");
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// ---- alarm workbook

TEST_F(ExportTest, AlarmWorkbookReadsBack) {
  UseLanguage("Index=Nr.\nEmergency Alarm=Notfall\n");
  // The IDs 40, 7 and 3 are neither in order nor consecutive, which shows that the first column
  // numbers the rows 1, 2, 3 in list order and does not print the ID.
  std::list<AlarmLogInfo> alarms(3);
  auto it = alarms.begin();
  it->ID = 40, it->AlarmCode = 9, it->AlarmTime = L"2024-01-02 08:00:00", it->LocationName = L"Lobby";
  ++it;
  // Code 9999 has no name: its Type cell is empty, but the row is kept.
  it->ID = 7, it->AlarmCode = 9999, it->AlarmTime = L"2024-01-02 09:00:00", it->LocationName = L"=Gate";
  ++it;
  it->ID = 3, it->AlarmCode = 9, it->AlarmTime = L"2024-01-02 10:00:00", it->LocationName = L"Back";
  // The name stays English although a translation is loaded, while the workbook below shows
  // Notfall. The translation is thus applied during the export and not by GetAlarmName.
  const CString expectedName = CAlarmLogManager::GetInstance()->GetAlarmName(9);
  ASSERT_EQ(expectedName, L"Emergency Alarm");

  CString path = PathOf("alarms.xlsx");
  path.Replace(L'/', L'\\');  // "\" separators land at the same place
  ASSERT_TRUE(CAlarmLogManager::GetInstance()->ExportAlarmLog(&alarms, path));

  const auto book = ReadBook("alarms.xlsx");
  const auto& sheet = *book.sheets.at(0);
  // =Gate is expected unchanged, without the apostrophe of the CSV files, because the cell is
  // stored as text.
  const std::wstring expected[4][4] = {{L"Nr.", L"Time", L"Device", L"Type"},
                                       {L"1", L"2024-01-02 08:00:00", L"Lobby", L"Notfall"},
                                       {L"2", L"2024-01-02 09:00:00", L"=Gate", L""},
                                       {L"3", L"2024-01-02 10:00:00", L"Back", L"Notfall"}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(book, r + 1, c + 1), expected[r][c]) << r << "," << c;
  }
  // The text format @ applies to the filled cell (3, 3) and also to (100, 20), far outside the
  // data, so values typed in later are treated as text too.
  EXPECT_EQ(sheet.EffectiveStyle(3, 3).numberFormat, L"@");
  EXPECT_EQ(sheet.EffectiveStyle(100, 20).numberFormat, L"@");
  // The titles and three alarms end at row 4, so nothing may stand in row 5.
  EXPECT_EQ(sheet.Value(5, 1), nullptr);
}

TEST_F(ExportTest, AlarmWorkbookThroughAnIndependentReader) {
  std::list<AlarmLogInfo> alarms(2);
  alarms.front().AlarmCode = 9, alarms.front().AlarmTime = L"2024-01-02 08:00:00", alarms.front().LocationName = L"Lobby";
  alarms.back().AlarmCode = 1, alarms.back().AlarmTime = L"2024-01-02 09:00:00", alarms.back().LocationName = L"=Gate";
  ASSERT_TRUE(CAlarmLogManager::GetInstance()->ExportAlarmLog(&alarms, PathOf("alarms.xlsx")));
  const std::string csv = IndependentCsv("alarms.xlsx");
  // Searching backwards from position 0 can only match at the start, so this checks that the
  // output begins with these two lines.
  EXPECT_EQ(csv.rfind("Index,Time,Device,Type\n1,2024-01-02 08:00:00,Lobby,Emergency Alarm\n", 0), 0u) << csv;
  // The search stops after the comma, so the type text of alarm code 1 is left open.
  EXPECT_NE(csv.find("2,2024-01-02 09:00:00,=Gate,"), std::string::npos) << csv;
}

TEST_F(ExportTest, AlarmWorkbookEmptyNullAndUnwritable) {
  std::list<AlarmLogInfo> none;
  // An empty list is a valid export with a title row and nothing below it. A null list, further
  // down, is refused and leaves no file.
  ASSERT_TRUE(CAlarmLogManager::GetInstance()->ExportAlarmLog(&none, PathOf("empty.xlsx")));
  const auto book = ReadBook("empty.xlsx");
  EXPECT_EQ(Cell(book, 1, 4), L"Type");
  EXPECT_EQ(book.sheets.at(0)->Value(2, 1), nullptr);

  EXPECT_FALSE(CAlarmLogManager::GetInstance()->ExportAlarmLog(nullptr, PathOf("null.xlsx")));
  EXPECT_FALSE(CAlarmLogManager::GetInstance()->ExportAlarmLog(&none, PathOf("missing/a.xlsx")));
  EXPECT_FALSE(fs::exists(folder_ / "null.xlsx"));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

// ---- person workbook and photo archive

class PersonnelExportTest : public ExportTest {
 protected:
  // The texts are pasted into the SQL as they are, so they must not contain a single quote. The
  // department does not have to exist. An empty pin adds no MobileAccess row, which makes a person
  // without a credential.
  void AddPerson(const std::wstring& personnelId, const std::wstring& name, int department, int gender,
                 int certificate, int webRelay, const std::wstring& avatar, const std::wstring& pin = L"") {
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID, Gender, Email, MobilePhone, HireDate, Birthday, "
         L"CertificateType, CertificateNumber, CardNumber, PriviteKey, Avatar, WebRelay, Floor) VALUES ('" +
         personnelId + L"', '" + name + L"', " + std::to_wstring(department) + L", " + std::to_wstring(gender) +
         L", 'a@b.c', '0123', '2020/1/2', '1990/3/4', " + std::to_wstring(certificate) + L", 'C-1', '00042', '1234', '" +
         avatar + L"', " + std::to_wstring(webRelay) + L", 3)");
    if (!pin.empty()) {
      // last_insert_rowid() is the ID of the person just added, so no other insert may come
      // between the two statements.
      Exec(L"INSERT INTO MobileAccess (UserID, Pin, [Key], Status) VALUES (last_insert_rowid(), '" + pin +
           L"', 'k', 0)");
    }
  }
  // Puts a file where the export looks up the Avatar name of a person. Calling it again is fine,
  // since an existing folder is not an error.
  void PutPhoto(const std::string& name, const std::string& data) {
    fs::create_directories(folder_ / "DownLoad/Avatar");
    std::ofstream(folder_ / "DownLoad/Avatar" / name, std::ios::binary) << data;
  }
};

TEST_F(PersonnelExportTest, PersonWorkbookReadsBackWithNotesAndFormats) {
  Exec(L"INSERT INTO Department (ID, Name) VALUES (5, 'Sales')");
  // The numbers are department 5, gender 1, certificate type 3 and web relay 2, which come back as
  // Sales, Male, ID Card and 2.
  AddPerson(L"P1", L"Ann", 5, 1, 3, 2, L"", L"123456");
  AddPerson(L"P2", L"Bob", 77, 0, 5, -1, L"");  // department gone, no credential

  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("persons.xlsx")), 0);
  const auto book = ReadBook("persons.xlsx");
  const auto& sheet = *book.sheets.at(0);
  const std::vector<std::wstring> headers = {
      L"Personnel ID", L"Name",        L"Department",          L"Gender",    L"Email",
      L"Mobile Phone", L"Certificate Type", L"Certificate Number", L"Hire Date", L"Birthday",
      L"Private Key",  L"Card Number", L"Authentication Code", L"Web Relay", L"Floor"};
  const std::vector<std::wstring> ann = {L"P1",   L"Ann",      L"Sales",    L"Male",  L"a@b.c",
                                         L"0123", L"ID Card",  L"C-1",      L"2020/1/2", L"1990/3/4",
                                         L"1234", L"00042",    L"123456",   L"2",     L"3"};
  // Bob's department, gender 0 and certificate type 5 have no text and leave their cells empty.
  // The web relay -1 comes out as an unsigned 32-bit number, 4294967295.
  const std::vector<std::wstring> bob = {L"P2",   L"Bob", L"",    L"",      L"a@b.c", L"0123", L"",          L"C-1",
                                         L"2020/1/2", L"1990/3/4", L"1234", L"00042", L"",  L"4294967295", L"3"};
  for (int c = 1; c <= 15; ++c) {
    EXPECT_EQ(Cell(book, 1, c), headers[c - 1]);
    EXPECT_EQ(Cell(book, 2, c), ann[c - 1]) << c;
    EXPECT_EQ(Cell(book, 3, c), bob[c - 1]) << c;
    // Every value is text (a card number keeps its leading zeros).
    if (const ExcelVariant* v = sheet.Value(2, c)) {
      EXPECT_EQ(v->kind, ExcelVariant::Kind::Text) << c;
    }
    // Gender and Certificate Type have no number format, and the other columns have the text
    // format. Row 9 lies below the data, so the format has to hold for the column and not just for
    // the written cells.
    const bool general = c == 4 || c == 7;
    EXPECT_EQ(sheet.EffectiveStyle(9, c).numberFormat.has_value(), !general) << c;
    if (!general) {
      EXPECT_EQ(*sheet.EffectiveStyle(9, c).numberFormat, L"@");
    }
  }
  // Nine of the fifteen titles carry a note, found by row and column counted from 1. The tilde in
  // the first note is the full-width U+FF5E, while the one in the Floor note is the plain ASCII
  // character.
  EXPECT_EQ(sheet.notes.size(), 9u);
  EXPECT_EQ(sheet.notes.at({1, 1}), L"Required field with 23 characters maximum (a\uFF5Ez,A\uFF5EZ,0\uFF5E9).");
  EXPECT_EQ(sheet.notes.at({1, 7}), L"Fill in as follows:\nPassport\nDriving License\nID Card\nOther");
  EXPECT_EQ(sheet.notes.at({1, 15}), L"Required field with 0~128");
}

TEST_F(PersonnelExportTest, PersonWorkbookThroughAnIndependentReader) {
  AddPerson(L"P2", L"Bob", 77, 0, 5, -1, L"");
  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("persons.xlsx")), 0);
  const std::string csv = IndependentCsv("persons.xlsx");
  // The adjoining commas are Bob's empty cells. The zeros at the front of 0123 and 00042 must
  // survive in this reader as well.
  EXPECT_NE(csv.find("P2,Bob,,,a@b.c,0123,,C-1,2020/1/2,1990/3/4,1234,00042,,4294967295,3"), std::string::npos) << csv;
}

TEST_F(PersonnelExportTest, NoPersonsGivesHeadersAndNotesOnly) {
  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("none.xlsx")), 0);
  const auto book = ReadBook("none.xlsx");
  EXPECT_EQ(Cell(book, 1, 15), L"Floor");
  EXPECT_EQ(book.sheets.at(0)->Value(2, 1), nullptr);
  EXPECT_EQ(book.sheets.at(0)->notes.size(), 9u);
  // This export reports a target that cannot be written as -1, where the alarm workbook returns
  // false.
  EXPECT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("missing/p.xlsx")), -1);
}

TEST_F(PersonnelExportTest, RegisterOfSeveralPagesGoesOutWholeInIdOrder) {
  // 2,600 persons over three pages of the read, with gaps in the IDs, every
  // third with a PIN, every tenth in a department that is gone.
  Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Staff')");
  // Of the 2,700 numbers, the 100 multiples of 27 are left out, which leaves 2,600 persons.
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2700) "
       L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, WebRelay, Floor) "
       L"SELECT i, printf('P%04d', i), 'Person ' || i, CASE WHEN i % 10 = 0 THEN 9 ELSE 1 END, i % 51, i % 129 "
       L"FROM n WHERE i % 27 != 0");
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, [Key], Status) SELECT ID, printf('%06d', ID), 'k', 0 FROM User "
       L"WHERE ID % 3 = 0");
  // A text as long as its field is read as empty, one character less whole.
  Exec(L"UPDATE User SET Name = printf('%.63c', 'n') WHERE ID = 1000");
  Exec(L"UPDATE User SET Name = printf('%.64c', 'n') WHERE ID = 1001");

  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("many.xlsx")), 0);
  // Exactly read and write for the owner and nothing for anyone else, because the workbook holds
  // private keys and PINs.
  EXPECT_EQ(fs::status(folder_ / "many.xlsx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto book = ReadBook("many.xlsx");
  const auto& sheet = *book.sheets.at(0);
  // Starts at the title row and moves on before each person, so ID 1 is expected in row 2.
  int row = 1;
  for (int id = 1; id <= 2700; ++id) {
    // A gap in the IDs does not use up a row: ID 26 is in row 27 and ID 28 in row 28.
    if (id % 27 == 0) continue;
    ++row;
    wchar_t personnelId[16];
    std::swprintf(personnelId, 16, L"P%04d", id);
    // Stops the test here, since one lost or extra person would shift the remaining rows and fail
    // them too.
    ASSERT_EQ(Cell(book, row, 1), personnelId) << row;
    EXPECT_EQ(Cell(book, row, 3), id % 10 == 0 ? L"" : L"Staff") << id;
    EXPECT_EQ(Cell(book, row, 13).empty(), id % 3 != 0) << id;
    EXPECT_EQ(Cell(book, row, 15), std::to_wstring(id % 129)) << id;
    if (id == 1000 || id == 1001) {
      EXPECT_EQ(Cell(book, row, 2), id == 1000 ? std::wstring(63, L'n') : L"");
    }
  }
  // The title row plus 2,600 persons.
  EXPECT_EQ(row, 2601);
  EXPECT_EQ(sheet.Value(row + 1, 1), nullptr);
  EXPECT_EQ(sheet.name, L"Sheet1");
}

TEST_F(PersonnelExportTest, AFailedReadLeavesTheTargetAsItWas) {
  AddPerson(L"P1", L"Ann", 5, 1, 3, 2, L"", L"123456");
  std::ofstream(folder_ / "persons.xlsx") << "old";
  // The User table stays readable. It is the lookup of the PINs that fails, and this export turns
  // that into -1 instead of passing on an exception.
  Exec(L"DROP TABLE MobileAccess");
  EXPECT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelToExcel(PathOf("persons.xlsx")), -1);
  EXPECT_EQ(ReadFile("persons.xlsx"), "old");
  std::vector<std::string> files;  // beside the program's own folders
  for (const auto& e : fs::directory_iterator(folder_)) {
    // A temporary file left beside the target would appear in this list and break the comparison
    // below.
    if (!e.is_directory()) files.push_back(e.path().filename().string());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"persons.xlsx"})) << "no file of the export is left";
}

TEST_F(PersonnelExportTest, PhotoArchiveOfThreePersons) {
  Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Staff')");
  // Different contents make it possible to tell which photo ended up under an entry name.
  PutPhoto("a.jpg", "photo-a");
  PutPhoto("b.jpg", "photo-b");
  PutPhoto("c.jpg", "photo-c");
  // This file exists and can be read, so it can stay out of the archive only because of where it
  // lies. From DownLoad/Avatar, the path ../../secret.jpg of P5 leads here, and P6 names it by its
  // full path.
  std::ofstream(folder_ / "secret.jpg") << "outside";
  AddPerson(L"P1", L"Ann", 1, 0, 0, 0, L"a.jpg");
  AddPerson(L"P2", L"Bo/b:x", 1, 0, 0, 0, L"b.jpg");
  AddPerson(L"P3", L"Cy", 1, 0, 0, 0, L"c.jpg");
  AddPerson(L"P4", L"Dee", 1, 0, 0, 0, L"missing.jpg");
  AddPerson(L"P5", L"Eve", 1, 0, 0, 0, L"../../secret.jpg");
  AddPerson(L"P6", L"Fay", 1, 0, 0, 0, Utf8ToWide((folder_ / "secret.jpg").string()));
  AddPerson(L"P7", L"Gil", 1, 0, 0, 0, L"");
  AddPerson(L"P3", L"Cy", 1, 0, 0, 0, L"a.jpg");  // same entry name: read last, wins

  // The export's scratch folder is made in the temporary folder: this
  // test's own, so no other run's export is counted.
  const fs::path temp = folder_ / "tmp";
  fs::create_directories(temp);
  const char* oldTemp = std::getenv("TMPDIR");
  // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
  // variable changes.
  const std::string keptTemp = oldTemp ? oldTemp : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  // The destructor also runs when an ASSERT leaves the test early, so later tests in this process
  // get their TMPDIR back. The flag had keeps an unset variable apart from an empty one.
  struct RestoreTemp {
    bool had;
    std::string value;
    ~RestoreTemp() { had ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restoreTemp{oldTemp != nullptr, keptTemp};
  auto scratchFolders = [&temp] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(temp)) {
      // True when the name starts with the prefix, which adds 1 to the count.
      n += e.path().filename().string().rfind("orvo-photos-", 0) == 0;
    }
    return n;
  };
  std::vector<CString> skipped;
  ASSERT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelPhotos(PathOf("photos.zip"), &skipped), 0);
  // P4 to P7 yield no photo, but just two avatars are reported. A missing file or an empty avatar
  // does not fail the export.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], L"../../secret.jpg");

  const auto result = orvo::zip::UnpackArchive(PathOf("photos.zip").str(), Utf8ToWide((folder_ / "out").string()));
  ASSERT_TRUE(result.ok);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_ / "out")) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"P1+Ann.jpg", "P2+Bo_b_x.jpg", "P3+Cy.jpg"}));
  std::ifstream in(folder_ / "out/P3+Cy.jpg");
  // Both persons named P3 and Cy map to one entry, and the photo of the second one replaces
  // photo-c.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "photo-a");
  EXPECT_FALSE(fs::exists(folder_ / "DownLoad/Avatar/Temp"));
  EXPECT_EQ(scratchFolders(), 0);  // the private scratch folder is gone

  EXPECT_EQ(CPersonnelManager::GetInstance()->ExportPersonnelPhotos(PathOf("missing/photos.zip")), -1);
}

TEST(PhotoEntryName, UnusableCharactersAreReplaced) {
  EXPECT_EQ(GetPhotoEntryName(L"P1", L"Ann Lee"), L"P1+Ann Lee.jpg");
  // Each unusable character becomes one underscore, the line break included, so the six after c
  // give six underscores. The dots stay, but without the slash they no longer lead to a parent
  // folder.
  EXPECT_EQ(GetPhotoEntryName(L"../P1", L"a\\b*c?\"<>|\n"), L".._P1+a_b_c______.jpg");
  // Letters outside ASCII are kept.
  EXPECT_EQ(GetPhotoEntryName(L"P1", L"\u738b"), L"P1+\u738b.jpg");
}

}  // namespace
