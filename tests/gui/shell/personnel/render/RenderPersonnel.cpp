// gui_personnel_render OUTDIR
// Draws the personnel page of a small company (a department tree three
// levels deep, a full page of persons, one department chosen) and both
// department dialogs to PNG files in OUTDIR. It works in a temporary program
// folder made from the built one, so the program's own database is not
// touched.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/shell/personnel/AddNodeDlg.h"
#include "gui/shell/personnel/AdjustDepartmentDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/gui/shell/personnel/PersonnelHostWnd.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

void Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_personnel_render: cannot draw %ls\n", file.c_str());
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

void FillCompany() {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 0), (3, 'Field sales', 2, 1), (4, 'Key accounts', 2, 1), (5, 'Engineering', 1, 0), "
       L"(6, 'Hardware', 5, 1), (7, 'Software', 5, 0), (8, 'Quality assurance', 7, 1), (9, 'Finance', 1, 1), "
       L"(10, 'Human resources', 1, 1), (11, 'Warehouse operations', 1, 1)");
  const wchar_t* first[] = {L"Olivia", L"Liam", L"Emma", L"Noah", L"Ava", L"Lucas", L"Mia", L"Elias", L"Sofia",
                            L"Jonas", L"Hannah", L"Mateo", L"Lea", L"Felix", L"Clara", L"Oskar", L"Ida", L"Henrik"};
  const wchar_t* last[] = {L"Berg", L"Novak", L"Okafor", L"Lindqvist", L"Moreau", L"Kowalski", L"Tanaka",
                           L"Fischer", L"Haddad", L"Silva", L"Jensen", L"Rossi"};
  const int departments[] = {3, 4, 6, 8, 9, 10, 11, 3, 6, 8, 4, 11, 1, 7, 2};
  const int verification[] = {0x3, 0x1, 0x7, 0x13, 0x2, 0x5, 0x1F, 0x3, 0x11, 0x6};
  Exec(L"BEGIN");
  for (int i = 0; i < 42; ++i) {
    wchar_t sql[512];
    std::swprintf(sql, 512,
                  L"INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, [Desc]) VALUES ('E%05d', "
                  L"'%ls %ls', %d, %d, '2024-%02d-%02d %02d:%02d:00')",
                  10231 + i * 7, first[i % 18], last[(i * 5) % 12], departments[i % 15], verification[i % 10],
                  1 + i % 12, 1 + (i * 3) % 28, 8 + i % 9, (i * 13) % 60);
    Exec(sql);
  }
  Exec(L"COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_personnel_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // A program folder of our own: the built skin and a fresh database.
  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
  std::string pattern = (fs::temp_directory_path() / "orvo-personnel-render-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::copy(built / "skin", dir / "skin", fs::copy_options::recursive);
  fs::copy_file(fs::path(ORVO_PERSONNEL_TEST_DATA) / "PersonnelHostWnd.xml", dir / "skin" / "PersonnelHostWnd.xml");
  fs::create_directories(dir / "DB");
  fs::copy_file(ORVO_RENDER_DB_TEMPLATE, dir / "DB" / "ORVO.db");
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));
  FillCompany();

  QApplication app(argc, argv);
  QtBackend::Install();
  {
    CPersonnelHostWnd wnd;
    const HWND h = wnd.CreateDuiWindow(nullptr, L"Personnel", WS_POPUP | WS_VISIBLE);
    wnd.CenterWindow();
    wnd.View()->Refresh();
    Save(h, L"PersonnelManagement.png");
    // Engineering chosen: its persons and its node's buttons.
    auto* tree = static_cast<CTreeViewUI*>(wnd.GetPaintManager()->FindControl(L"personnel_tree"));
    for (int i = 0; tree && i < tree->GetCount(); ++i) {
      CControlUI* node = tree->GetItemAt(i);
      if (node->GetTag() == 5) static_cast<CTreeNodeUI*>(node->GetInterface(L"TreeNode"))->Select(true, true);
    }
    Save(h, L"PersonnelManagement-department.png");

    SnapshotNextDialog(L"AddNodeDlg.png");
    CAddNodeDlg rename(1, h);
    rename.SetDepartmentID(8);
    rename.SetAddFlag(0);
    rename.ShowModal();

    PersonnelNode third{3, 6, L"E10245", L"Emma Tanaka", nullptr};
    PersonnelNode second{2, 4, L"E10238", L"Liam Kowalski", &third};
    PersonnelNode firstNode{1, 3, L"E10231", L"Olivia Berg", &second};
    SnapshotNextDialog(L"AdjustDepartmentDlg.png");
    CAdjustDepartmentDlg move(h);
    move.SetPersons(&firstNode);
    move.ShowModal();
  }
  ReleaseThreadDBForTesting();
  orvo::process::SetExecutablePathForTesting(L"");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return g_failures == 0 ? 0 : 1;
}
