// gui_person_dialog_render OUTDIR
// Draws the person dialog to PNG files in OUTDIR: adding a person (empty
// form, the site's authority groups) and editing one (every field filled,
// a face photo, two of the groups checked). It works in a temporary program
// folder made from the built one, so the program's own database is not
// touched.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/shell/personnel/AddPersonDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

void Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_person_dialog_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

// The next dialog this thread shows is drawn and closed.
void SnapshotNextDialog(const std::wstring& file) {
  orvo::ui::PostTask(std::this_thread::get_id(), [file] {
    const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
    Save(h, file);
    if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
  });
}

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

void FillSite() {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 0), (3, 'Field sales', 2, 1), (4, 'Engineering', 1, 1), (5, 'Warehouse operations', 1, 1)");
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Main entrance'), (2, 'Office floors 1-3'), "
       L"(3, 'Server room'), (4, 'Warehouse gates'), (5, 'Car park barrier'), (6, 'Roof access')");
  Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, Gender, Email, MobilePhone, CertificateType, "
       L"CertificateNumber, HireDate, Birthday, PriviteKey, CardNumber, Avatar, Verification, WebRelay, Floor) VALUES "
       L"(7, 'E10231', 'Olivia Berg', 3, 2, 'olivia.berg@northwind.example', '+46 70 123 45 67', 3, 'SE-8821-447', "
       L"'2019-04-01', '1991-09-17', '4711', '0004823617', 'astronaut.png', 23, 2, 4)");
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (7, '582941', 'K', 1)");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (7, 1), (7, 2)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_person_dialog_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();

  // A program folder of our own: the built skin, a fresh database and a
  // stored face photo.
  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
  std::string pattern = (fs::temp_directory_path() / "orvo-person-render-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  // The dialog is clamped to the screen: draw it on a 1920 x 1080 screen,
  // where it has its own size (the offscreen screen is 800 x 600 otherwise).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::ofstream(dir / "screen.json") << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                                          R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + (dir / "screen.json").string()).c_str());
  }
  fs::copy(built / "skin", dir / "skin", fs::copy_options::recursive);
  fs::create_directories(dir / "DB");
  fs::copy_file(ORVO_RENDER_DB_TEMPLATE, dir / "DB" / "ORVO.db");
  fs::create_directories(dir / "DownLoad" / "Avatar");
  fs::copy_file(ORVO_RENDER_PHOTO, dir / "DownLoad" / "Avatar" / "astronaut.png");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));
  FillSite();

  QApplication app(argc, argv);
  QtBackend::Install();
  {
    SnapshotNextDialog(L"AddPersonDlg-add.png");
    CAddPersonDlg add(0, nullptr);
    add.SetDepartmentID(3);
    add.ShowModal();

    SnapshotNextDialog(L"AddPersonDlg-edit.png");
    CAddPersonDlg edit(1, nullptr);
    edit.SetPersonID(7);
    edit.ShowModal();
  }
  ReleaseThreadDBForTesting();
  orvo::process::SetExecutablePathForTesting(L"");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return g_failures == 0 ? 0 : 1;
}
