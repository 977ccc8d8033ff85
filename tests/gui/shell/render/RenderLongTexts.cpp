// gui_shell_long_text_render OUTDIR
// Draws the main window at 1280 x 800 in a language whose words are about
// 40 % longer than the English ones (tests/support/LongLanguage.h): each
// module's page, each page of the access and attendance modules, the
// settings menu and the personnel import pop-up, to PNG files in OUTDIR,
// for people to see that no button, tab or label is cut. The windows run
// over a new database in a temporary program folder.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/LongLanguage.h"

namespace {

using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

bool Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  // What is still cut, for the reader of the log.
  auto* window = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
  if (window) {
    for (CControlUI* c : orvo::testing::CutTextControls(window->GetPaintManager()->GetRoot()))
      std::printf("%ls: cut: %ls\n", file.c_str(), orvo::testing::DescribeText(c).c_str());
  }
  if (h && QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "gui_shell_long_text_render: cannot draw %ls\n", file.c_str());
  ++g_failures;
  return false;
}

// Queues a snapshot of the window the next modal loop of this thread
// shows, then ends that window.
void SnapshotNextModal(const std::wstring& file, std::function<HWND()> find) {
  orvo::ui::PostTask(std::this_thread::get_id(), [file, find] {
    const HWND h = find();
    Save(h, file);
    if (h) DestroyWindow(h);
  });
}

// Shows each page of a module through its navigation tree, as the operator
// does, and draws the window.
void RenderModulePages(CMainWnd& wnd, const wchar_t* treeName, const std::wstring& prefix) {
  orvo::ui::testing::UIDriver ui(wnd.GetPaintManager());
  auto* tree = ui.FindAs<CTreeViewUI>(treeName, L"TreeView");
  if (!tree) {
    std::fprintf(stderr, "gui_shell_long_text_render: no %ls\n", treeName);
    ++g_failures;
    return;
  }
  for (int i = 0; i < tree->GetCount(); ++i) {
    CControlUI* node = tree->GetItemAt(i);
    const CDuiString tab = node->GetCustomAttribute(L"tab_index");
    if (tab.IsEmpty()) continue;
    ui.ClickItem(treeName, i);
    Save(wnd.GetHWND(), prefix + tab.str() + L".png");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_shell_long_text_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(std::filesystem::absolute(argv[1]).string()).GetString();
  const std::filesystem::path programDir = std::filesystem::path(argv[0]).parent_path();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  orvo::testing::TempProgramFolder folder;
  std::filesystem::copy(programDir / "skin", folder.Root() / "skin", std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(folder.Root() / "Language");
  folder.WriteFile("Language/Long.txt", orvo::testing::LongLanguageFile(folder.Root() / "skin"));
  if (!CTranslateManager::LoadLanguageFile((folder.Root() / "Language" / "Long.txt").wstring().c_str())) return 1;

  QApplication app(argc, argv);
  QtBackend::Install();

  CppSQLite3Statement account = GetThreadDB()->CompileStatement(
      L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, 'Long')");
  account.BindText(1, GetTextMD5String(L"administrator"));
  account.BindText(2, HashPassword(L"correct-horse"));
  account.ExecuteDML();
  SetSessionOperatorName(L"administrator");
  GetThreadDB()->ExecuteDML(
      L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
      L"(2, 'Sales', 1, 1), (3, 'Engineering', 1, 1)");
  GetThreadDB()->ExecuteDML(
      L"INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, [Desc]) VALUES "
      L"('E10231', 'Olivia Berg', 2, 3, '2024-01-25 08:48:00'), ('E10238', 'Liam Kowalski', 3, 19, "
      L"'2024-02-28 09:01:00')");

  CMainWnd wnd;
  wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
  wnd.ResizeClient(1280, 800);
  wnd.CenterWindow();
  CPaintManagerUI* pm = wnd.GetPaintManager();
  Save(wnd.GetHWND(), L"Long-devices.png");
  pm->FindControl(kBtnPersonnelManagement)->Activate();
  Save(wnd.GetHWND(), L"Long-personnel.png");

  // The import pop-up under its button, and the settings menu.
  {
    CFileOperationDlg popup(1, wnd.GetHWND());
    RECT button = pm->FindControl(L"personnel_btn_import")->GetPos();
    POINT corner{button.left, button.bottom};
    ClientToScreen(wnd.GetHWND(), &corner);
    popup.SetPopupRect(RECT{corner.x, corner.y + 1, corner.x + 180, corner.y + 82});
    SnapshotNextModal(L"Long-import-popup.png", [] { return FindWindowW(kFileOperationDlgClassName, nullptr); });
    popup.ShowPopup();
  }
  {
    CSettingDlg menu(wnd.GetHWND());
    menu.SetPopupRect(CMainWnd::SettingMenuRect(RECT{1000, 12, 1104, 44}));
    SnapshotNextModal(L"Long-settings-menu.png", [] { return FindWindowW(kSettingDlgClassName, nullptr); });
    menu.ShowPopup();
  }

  pm->FindControl(kBtnAccessControl)->Activate();
  RenderModulePages(wnd, L"tree_access", L"Long-access-");
  pm->FindControl(kBtnAttendance)->Activate();
  RenderModulePages(wnd, L"tree_attendance", L"Long-attendance-");
  DestroyWindow(wnd.GetHWND());
  return g_failures == 0 ? 0 : 1;
}
