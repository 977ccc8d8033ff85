// gui_shell_long_text_render OUTDIR [--english]
// Draws the main window at 1280 x 800 in a language whose words are about
// 40 % longer than the English ones (tests/support/LongLanguage.h): each
// module's page, each page and inner tab of the access and attendance
// modules (a row in every list), the settings menu, the personnel import
// pop-up, the system settings dialog's pages (the network page also on a
// computer with no adapter besides the loopback, and the network dialog
// there) and every dialog layout of the skin folder (each of its tabs), to
// PNG files in OUTDIR ("Long-*.png"),
// for people to see that no button, tab or label is cut. It prints what is
// still cut and which list header stands apart from its rows. With
// --english the same windows in English ("English-*.png"), to compare the
// look. The windows run over a new database in a temporary program folder.
#include <QApplication>
#include <cstdio>
#include <cstring>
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
#include "gui/shell/main/NetWorkDlg.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "gui/shell/setting/SystemSettingDlg.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/TestNetworkAdapters.h"
#include "tests/gui/shell/main/LongTextWindows.h"
#include "tests/support/LongLanguage.h"

namespace {

using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
std::wstring g_prefix = L"Long-";
int g_failures = 0;

// A page or tab name as part of a file name.
std::wstring FilePart(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L' ' || c == L'/') c = L'-';
  }
  return text;
}

// Tells what is cut and which columns stand apart in the window.
void Report(CControlUI* root, const std::wstring& file) {
  for (CControlUI* c : orvo::testing::CutTextControls(root)) {
    auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
    const RECT pad = label->GetTextPadding();
    std::printf("%ls: cut: %ls (needs %d, has %d)\n", file.c_str(), orvo::testing::DescribeText(c).c_str(),
                static_cast<int>(c->GetManager()->GetTextExtent(c->GetDisplayText(), label->GetFont()).cx + pad.left + pad.right),
                c->GetWidth());
  }
  for (const std::wstring& column : orvo::testing::MisalignedColumns(root))
    std::printf("%ls: misaligned: %ls\n", file.c_str(), column.c_str());
}

bool Save(HWND h, const std::wstring& name) {
  const std::wstring file = g_prefix + name;
  QtBackend::Instance().ProcessPending(100);
  if (auto* window = dynamic_cast<WindowImplBase*>(GetWindowObject(h))) Report(window->GetPaintManager()->GetRoot(), file);
  if (h && QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "gui_shell_long_text_render: cannot draw %ls\n", file.c_str());
  ++g_failures;
  return false;
}

// Queues a snapshot of the window the next modal loop of this thread
// shows (after prepare ran on it), then ends that window.
void SnapshotNextModal(const std::wstring& name, std::function<HWND()> find,
                       std::function<void(CPaintManagerUI*)> prepare = nullptr) {
  orvo::ui::PostTask(std::this_thread::get_id(), [name, find, prepare] {
    const HWND h = find();
    auto* window = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
    if (prepare && window) prepare(window->GetPaintManager());
    Save(h, name);
    if (h) DestroyWindow(h);
  });
}

// Every dialog layout as the file lays it out, each of its tabs.
void RenderDialogLayouts(const std::filesystem::path& skin) {
  for (const std::filesystem::path& layout : orvo::testing::DialogLayouts(skin)) {
    orvo::ui::qt::LayoutWindow window(layout.wstring());
    const HWND h = window.CreateDuiWindow(nullptr, L"", 0, 0);
    if (!h) {
      std::fprintf(stderr, "gui_shell_long_text_render: cannot build %s\n", layout.c_str());
      ++g_failures;
      continue;
    }
    window.CenterWindow();
    window.ShowWindow(true, false);
    orvo::testing::ForEachTab(
        window.GetPaintManager()->GetRoot(), [] { QtBackend::Instance().ProcessPending(20); },
        [&](const std::wstring& tab) {
          Save(h, L"dialog-" + layout.stem().wstring() + (tab.empty() ? L"" : L"-" + FilePart(tab)) + L".png");
        });
    DestroyWindow(h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "--english") != 0)) {
    std::fprintf(stderr, "usage: gui_shell_long_text_render OUTDIR [--english]\n");
    return 2;
  }
  const bool english = argc > 2;
  if (english) g_prefix = L"English-";
  g_outDir = CString::FromUtf8(std::filesystem::absolute(argv[1]).string()).GetString();
  const std::filesystem::path programDir = std::filesystem::path(argv[0]).parent_path();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  orvo::testing::TempProgramFolder folder;
  const std::filesystem::path skin = folder.Root() / "skin";
  std::filesystem::copy(programDir / "skin", skin, std::filesystem::copy_options::recursive);
  if (!english) {
    std::filesystem::create_directories(folder.Root() / "Language");
    folder.WriteFile("Language/Long.txt",
                     orvo::testing::LongLanguageFile(skin, orvo::testing::ProgramSourceDirs(ORVO_SOURCE_ROOT)));
    if (!CTranslateManager::LoadLanguageFile((folder.Root() / "Language" / "Long.txt").wstring().c_str())) return 1;
  }

  QApplication app(argc, argv);
  QtBackend::Install();

  CppSQLite3Statement account = GetThreadDB()->CompileStatement(
      L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, ?)");
  account.BindText(1, GetTextMD5String(L"administrator"));
  account.BindText(2, HashPassword(L"correct-horse"));
  account.BindText(3, english ? L"English" : L"Long");
  account.ExecuteDML();
  SetSessionOperatorName(L"administrator");
  orvo::testing::FillLongTextRows();

  // Not this computer's adapters: the main window stores the one it sees.
  gui_test::UseNetworkAdapters(gui_test::OneNetworkAdapter());
  CMainWnd wnd;
  wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
  wnd.ResizeClient(1280, 800);
  wnd.CenterWindow();
  CPaintManagerUI* pm = wnd.GetPaintManager();
  orvo::testing::ForEachMainPage(
      wnd, [] { QtBackend::Instance().ProcessPending(20); },
      [&](const std::wstring& page) { Save(wnd.GetHWND(), L"page-" + FilePart(page) + L".png"); });

  // The import pop-up under its button, and the settings menu.
  pm->FindControl(kBtnPersonnelManagement)->Activate();
  {
    CFileOperationDlg popup(1, wnd.GetHWND());
    RECT button = pm->FindControl(L"personnel_btn_import")->GetPos();
    POINT corner{button.left, button.bottom};
    ClientToScreen(wnd.GetHWND(), &corner);
    popup.SetPopupRect(RECT{corner.x, corner.y + 1, corner.x + 180, corner.y + 82});
    SnapshotNextModal(L"import-popup.png", [] { return FindWindowW(kFileOperationDlgClassName, nullptr); });
    popup.ShowPopup();
  }
  {
    CSettingDlg menu(wnd.GetHWND());
    menu.SetPopupRect(CMainWnd::SettingMenuRect(RECT{1000, 12, 1104, 44}));
    SnapshotNextModal(L"settings-menu.png", [] { return FindWindowW(kSettingDlgClassName, nullptr); });
    menu.ShowPopup();
  }
  // The system settings dialog, page by page; then the network page and
  // the network dialog with nothing to choose, where they say why.
  const auto findDialog = [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); };
  const auto settingsPage = [&](const wchar_t* page, const std::wstring& file) {
    CSystemSettingDlg dlg(wnd.GetHWND());
    SnapshotNextModal(file, findDialog, [page](CPaintManagerUI* dialog) {
      if (CControlUI* c = dialog->FindControl(page)) c->Activate();
      QtBackend::Instance().ProcessPending(50);
    });
    dlg.ShowModal();
  };
  for (const wchar_t* page : {kSystemBtnLanguage, kSystemBtnNetwork, kSystemBtnPassword, kSystemBtnSmtp})
    settingsPage(page, L"settings-" + FilePart(page) + L".png");
  gui_test::UseNetworkAdapters(gui_test::LoopbackOnly());
  settingsPage(kSystemBtnNetwork, L"settings-" + FilePart(kSystemBtnNetwork) + L"-no-adapter.png");
  {
    CNetWorkDlg dlg(nullptr);
    SnapshotNextModal(L"network-dialog-no-adapter.png", findDialog);
    dlg.ShowModal();
  }
  RenderDialogLayouts(skin);
  DestroyWindow(wnd.GetHWND());
  return g_failures == 0 ? 0 : 1;
}
