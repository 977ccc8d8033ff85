// gui_personnel_render OUTDIR
// Draws the personnel page of a small company (a department tree three
// levels deep, a full page of persons, one department chosen) and both
// department dialogs (the add dialog also with its message for a name the
// parent has already) to PNG files in OUTDIR. It works in a temporary program
// folder made from the built one, so the program's own database is not
// touched.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/db/ThreadDB.h"
#include "gui/shell/personnel/AddNodeDlg.h"
#include "gui/shell/personnel/AdjustDepartmentDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "tests/gui/shell/personnel/PersonnelHostWnd.h"
#include "tests/support/RenderSupport.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

void FillCompany() {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 0), (3, 'Field sales', 2, 1), (4, 'Key accounts', 2, 1), (5, 'Engineering', 1, 0), "
       L"(6, 'Hardware', 5, 1), (7, 'Software', 5, 0), (8, 'Quality assurance', 7, 1), (9, 'Finance', 1, 1), "
       L"(10, 'Human resources', 1, 1), (11, 'Warehouse operations', 1, 1), "
       L"(12, 'Regional distribution centre for the northern provinces', 5, 1)");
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
  // Names longer than their places: they end in "…" inside the tree's rows
  // and the list's cells.
  Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, [Desc]) VALUES ('E99001', "
       L"'Maximiliane Alexandra von Hohenberg-Lichtenstein', 12, 3, '2024-06-01 09:00:00')");
  Exec(L"COMMIT");
}

// The department dialog with its save at hand, for drawing its messages.
class CRenderNodeDlg : public CAddNodeDlg {
 public:
  using CAddNodeDlg::CAddNodeDlg;
  CPaintManagerUI* Manager() { return &m_pm; }
  void Save() { OnSave(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_personnel_render OUTDIR\n");
    return 2;
  }
  gui_test::RenderOutput out("gui_personnel_render", argv[1]);

  // A program folder of our own, with the host window's layout; the person
  // dialog is clamped to the screen, which is large enough for its own size.
  gui_test::RenderProgramFolder folder("orvo-personnel-render", ORVO_RENDER_DB_TEMPLATE);
  if (!folder.Ok()) return 1;
  fs::copy_file(fs::path(ORVO_PERSONNEL_TEST_DATA) / "PersonnelHostWnd.xml",
                folder.Path() / "skin" / "PersonnelHostWnd.xml");
  FillCompany();

  QApplication app(argc, argv);
  QtBackend::Install();
  {
    CPersonnelHostWnd wnd;
    const HWND h = wnd.CreateDuiWindow(nullptr, L"Personnel", WS_POPUP | WS_VISIBLE);
    wnd.CenterWindow();
    wnd.View()->Refresh();
    out.Save(h, L"PersonnelManagement.png");
    // Engineering chosen: its persons and its node's buttons.
    auto* tree = static_cast<CTreeViewUI*>(wnd.GetPaintManager()->FindControl(L"personnel_tree"));
    for (int i = 0; tree && i < tree->GetCount(); ++i) {
      CControlUI* node = tree->GetItemAt(i);
      if (node->GetTag() == 5) static_cast<CTreeNodeUI*>(node->GetInterface(L"TreeNode"))->Select(true, true);
    }
    out.Save(h, L"PersonnelManagement-department.png");
    // The department with the long name chosen: its name cut before its
    // buttons.
    for (int i = 0; tree && i < tree->GetCount(); ++i) {
      CControlUI* node = tree->GetItemAt(i);
      if (node->GetTag() == 12) static_cast<CTreeNodeUI*>(node->GetInterface(L"TreeNode"))->Select(true, true);
    }
    out.Save(h, L"PersonnelManagement-long-name.png");
    for (int i = 0; tree && i < tree->GetCount(); ++i) {
      CControlUI* node = tree->GetItemAt(i);
      if (node->GetTag() == 5) static_cast<CTreeNodeUI*>(node->GetInterface(L"TreeNode"))->Select(true, true);
    }

    // The first person of Engineering, opened from the row's edit button.
    if (auto* list = static_cast<CListUI*>(wnd.GetPaintManager()->FindControl(L"personnel_list_personnel"))) {
      CControlUI* row = list->GetCount() > 0 ? list->GetItemAt(0) : nullptr;
      if (CControlUI* edit = row ? wnd.GetPaintManager()->FindSubControlByName(row, L"personnel_lst_btn_operation_edit")
                                 : nullptr) {
        out.SnapshotNextDialog(L"PersonnelManagement-person.png");
        edit->Activate();
      }
    }

    out.SnapshotNextDialog(L"AddNodeDlg.png");
    CAddNodeDlg rename(1, h);
    rename.SetDepartmentID(8);
    rename.SetAddFlag(0);
    rename.ShowModal();

    // A name another department under the same parent has: the dialog with
    // the name typed, then its message.
    CRenderNodeDlg add(0, h);
    add.SetDepartmentID(5);
    orvo::ui::PostTask(std::this_thread::get_id(), [&] {
      if (CControlUI* edit = add.Manager()->FindControl(kEditName)) edit->SetText(L"Hardware");
      out.Save(add.GetHWND(), L"AddNodeDlg-taken-name.png");
      orvo::ui::PostTask(std::this_thread::get_id(), [&] {
        const HWND box = FindWindowW(kOrvoBaseDlgClassName, L"Confirmation");
        out.Save(box, L"AddNodeDlg-name-taken.png");
        if (box) PostMessageW(box, WM_CLOSE, IDCANCEL, 0);
      });
      add.Save();
      PostMessageW(add.GetHWND(), WM_CLOSE, IDCANCEL, 0);
    });
    add.ShowModal();

    PersonnelNode third{3, 6, L"E10245", L"Emma Tanaka", nullptr};
    PersonnelNode second{2, 4, L"E10238", L"Liam Kowalski", &third};
    PersonnelNode firstNode{1, 12, L"E10231", L"Olivia Berg", &second};
    out.SnapshotNextDialog(L"AdjustDepartmentDlg.png");
    CAdjustDepartmentDlg move(h);
    move.SetPersons(&firstNode);
    move.ShowModal();
  }
  return out.ExitCode();
}
