// gui_personnel_import_render OUTDIR
// Draws the import/export pop-up, the import dialog (a photo archive
// chosen), the import's result window (nine rows with reasons, 200 of
// them, and a photo import's), the mobile-access issue dialog (a company with persons, three
// ticked) and the e-mail list to PNG files in OUTDIR, in a temporary
// program folder made from the built one.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "gui/shell/common/PersonTree.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/personnel/ImportDlg.h"
#include "gui/shell/personnel/MobileAccessDlg.h"
#include "gui/shell/personnel/PersonnelImport.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

// Set once in main before the first window is shown; Save builds each picture's path from it.
std::wstring g_outDir;
// A picture that fails is counted and the run goes on, so one bad window does not cost the others;
// main turns a count above zero into exit code 1.
int g_failures = 0;

// Pending events are processed first, so the picture shows what a prepare step has just changed. A
// null window counts as a failure and never reaches SaveScreenshot.
void Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_personnel_import_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

// The next window of the class this thread shows: prepare runs on it, then
// it is drawn and closed.
void SnapshotNext(LPCTSTR className, const std::wstring& file, std::function<void()> prepare = {}) {
  // The task runs after this function has returned, so it holds its own copies of the class name,
  // file name and prepare. Call this before ShowModal or ShowPopup: the window has to be up when
  // the task looks for it.
  const std::wstring cls = className;
  orvo::ui::PostTask(std::this_thread::get_id(), [cls, file, prepare] {
    // With no title given, any window of the class matches, so the windows are shown one after
    // another and never two of a class together.
    const HWND h = FindWindowW(cls.c_str(), nullptr);
    // This runs even if no window was found, so a prepare step has to check each control it looks
    // up.
    if (prepare) prepare();
    Save(h, file);
    // Posted rather than sent: the close is handled after this task has ended, and the modal call
    // can then return to main.
    if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
  });
}

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

void FillCompany() {
  // The IDs matter later: the persons are spread over departments 2 to 4, and the issue dialog's
  // step looks for 3.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 1), (3, 'Engineering', 1, 1), (4, 'Warehouse operations', 1, 1)");
  const wchar_t* names[] = {L"Olivia Berg",   L"Liam Novak",    L"Emma Okafor", L"Noah Lindqvist",
                            L"Ava Moreau",    L"Lucas Kowalski", L"Mia Tanaka", L"Elias Fischer",
                            L"Sofia Haddad", L"Jonas Silva"};
  // Empty addresses and one without a domain are there on purpose, for the e-mail list at the end
  // of main.
  const wchar_t* mails[] = {L"olivia.berg@northwind.example", L"", L"emma.okafor@northwind.example", L"noah@",
                            L"", L"lucas.k@northwind.example", L"", L"", L"sofia@northwind.example", L""};
  for (int i = 0; i < 10; ++i) {
    wchar_t sql[512];
    // The department is 2 + i % 3, so i = 1, 4 and 7 put persons 2, 5 and 8 into department 3: the
    // three that end up ticked. The values go into the SQL unescaped, so a name must not contain a
    // single quote.
    std::swprintf(sql, 512,
                  L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, Email) VALUES (%d, 'E%05d', '%ls', %d, "
                  L"'%ls')",
                  i + 1, 10231 + i * 7, names[i], 2 + i % 3, mails[i]);
    Exec(sql);
  }
  // Persons 1 and 4 are both in department 2, so none of the three ticked persons has a mobile
  // access row yet.
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (1, '204811', 'K1', 1), (4, '733102', 'K4', 0)");
}

class CRenderImportDlg : public CImportDlg {
 public:
  using CImportDlg::CImportDlg;
  // Opens the base class's paint manager to the prepare steps, which find their controls through
  // it.
  CPaintManagerUI* Manager() { return &m_pm; }
};

// The reasons of a workbook import with `rows` problem rows, as the import
// gives them.
std::vector<CString> ProblemLines(int rows) {
  static const wchar_t* const kReasons[] = {
      L"The department was not found.",
      L"The department name matches more than one department.",
      L"The Card Number belongs to another person; it was not imported.",
      L"The name is longer than 63 characters.",
      L"The Authentication Code is not six digits; the person has no mobile access now.",
      L"The name is empty.",
      L"Web Relay is empty or not a whole number from 0 to 50.",
      L"The Personnel ID appeared earlier in the file.",
      L"Email is too long; it was not imported.",
      L"The Private Key is not 2 to 8 digits; it was not imported."};
  std::vector<CString> lines;
  for (int i = 0; i < rows; ++i) {
    CString line;
    // Row numbers go up in fours from 3, so 200 rows end at 3 + 199 * 4 = 799. The reasons start
    // again after ten: i = 10 gives row 43 with the first one.
    line.Format(L"Row %d: %s", 3 + i * 4, kReasons[static_cast<size_t>(i) % std::size(kReasons)]);
    lines.push_back(line);
  }
  return lines;
}

class CRenderResultDlg : public CImportResultDlg {
 public:
  using CImportResultDlg::CImportResultDlg;
  CPaintManagerUI* Manager() { return &m_pm; }
};

class CRenderIssueDlg : public CIssueMobileAccessDlg {
 public:
  using CIssueMobileAccessDlg::CIssueMobileAccessDlg;
  CPaintManagerUI* Manager() { return &m_pm; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_personnel_import_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();

  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer, and dir can be
  // taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "orvo-import-render-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  // The issue dialog is wider than the default offscreen screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Qt reads it.
    std::ofstream(dir / "screen.json") << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                                          R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    // Has to be set before QApplication is constructed, which is when Qt picks its platform. A
    // value set by the caller is kept.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + (dir / "screen.json").string()).c_str());
  }
  fs::copy(built / "skin", dir / "skin", fs::copy_options::recursive);
  fs::create_directories(dir / "DB");
  fs::copy_file(ORVO_RENDER_DB_TEMPLATE, dir / "DB" / "ORVO.db");
  // Only the path counts; no file named ORVO is created there. It is set before FillCompany makes
  // the first GetThreadDB call.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));
  FillCompany();

  QApplication app(argc, argv);
  QtBackend::Install();
  {
    for (int mode : {0, 1}) {
      SnapshotNext(kFileOperationDlgClassName, mode == 0 ? L"FileOperationDlg-export.png" : L"FileOperationDlg-import.png");
      CFileOperationDlg popup(mode, nullptr);
      popup.SetPopupRect(RECT{400, 300, 580, 381});
      popup.ShowPopup();
    }

    CRenderImportDlg import(kImportPhotos, nullptr);
    // Capturing import by reference works because the task runs inside ShowModal, while the dialog
    // still exists. The archive name is only typed in; no such file is made.
    SnapshotNext(kOrvoBaseDlgClassName, L"ImportDlg.png", [&] {
      if (CControlUI* edit = import.Manager()->FindControl(kImportEditFileName)) edit->SetText(L"Photo_2026-12-13.zip");
    });
    import.ShowModal();

    // Nine rows with reasons, and 200 (the top of the text and its end).
    const struct {
      int rows;
      bool end;
      const wchar_t* file;
    } kResults[] = {{9, false, L"ImportResultDlg.png"},
                    {200, false, L"ImportResultDlg-200.png"},
                    {200, true, L"ImportResultDlg-200-end.png"}};
    for (const auto& r : kResults) {
      CString summary;
      // 9 rows give 1191 inserted and 6 skipped; 200 rows give 1000 and 133, the division rounding
      // down.
      summary.Format(L"Inserted %d, updated 12, skipped %d, failed 0.", 1200 - r.rows, r.rows * 2 / 3);
      CRenderResultDlg result(nullptr, L"Import Personnel", summary, ProblemLines(r.rows), static_cast<size_t>(r.rows));
      SnapshotNext(kOrvoBaseDlgClassName, r.file, [&] {
        auto* text = static_cast<CRichEditUI*>(result.Manager()->FindControl(kEdtReasons));
        if (text && r.end) text->EndDown();
      });
      result.ShowModal();
    }

    {
      // A photo archive with photos set aside, refused entries and a
      // damaged end.
      PhotoImportResult photos;
      // Filled in by hand, so the notice lines and counts are drawn without running an import.
      photos.imported = 184;
      photos.failedNames = {L"A0017.jpg", L"A0103.jpg"};
      photos.invalid = 7;
      photos.invalidFolder = L"/opt/orvo/Temp/Invalid/20261214-153012";
      photos.refusedCount = 12;
      photos.error = L"truncated";
      const std::vector<CString> lines = PhotoNoticeLines(photos);
      CRenderResultDlg result(nullptr, L"Import Face", FormatPhotoCounts(photos), lines, lines.size());
      SnapshotNext(kOrvoBaseDlgClassName, L"ImportResultDlg-photos.png", [] {});
      result.ShowModal();
    }

    CRenderIssueDlg issue(nullptr);
    SnapshotNext(kOrvoBaseDlgClassName, L"IssueMobileAuthIDDlg.png", [&] {
      // The department Engineering ticked: its persons are chosen with it.
      auto* tree = static_cast<CTreeViewExUI*>(issue.Manager()->FindControl(kTreeAlternative));
      for (int i = 0; tree && i < tree->GetRootCount(); ++i) {
        CTreeNodeData* company = tree->GetRootNode(i);
        for (int j = 0; j < company->GetChildCount(); ++j) {
          // The kind is checked along with the ID, because a person with ID 3 exists too.
          const PersonTreeItem* item = GetPersonTreeItem(company->GetChild(j));
          if (item && item->Kind == kTreeNodeDepartment && item->ID == 3) company->GetChild(j)->GetCheckBox()->Activate();
        }
      }
    });
    issue.ShowModal();

    std::list<PersonnelInfo> persons;
    // Persons 2, 5 and 7 have no address and person 4 has the incomplete one.
    for (int id : {2, 4, 5, 7}) {
      PersonnelInfo p;
      CPersonnelManager::GetInstance()->GetPersonnelByID(id, &p);
      persons.push_back(p);
    }
    CPersonnelEmailDlg email(nullptr);
    email.SetPersonList(persons);
    SnapshotNext(kOrvoBaseDlgClassName, L"PersonnelEmailDlg.png");
    email.ShowModal();
  }
  // The dialogs are gone by now, and the database is closed before its folder is deleted.
  CloseThreadDB();
  orvo::process::SetExecutablePathForTesting(L"");
  std::error_code ec;
  // With an error code given, a failed removal does not throw, and it leaves the exit code as it
  // is.
  fs::remove_all(dir, ec);
  return g_failures == 0 ? 0 : 1;
}
