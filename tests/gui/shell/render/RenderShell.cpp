// gui_shell_render OUTDIR
// Draws the desktop program's own windows as the operator sees them to PNG
// files in OUTDIR: the first-run panel, the login (plain and with its
// error), the main window at 1280 x 800 with its pages, the network dialog,
// the settings menu, the lock screen, the four pages of the system settings
// dialog (the mail page also with its error tip) and the backup dialog. The windows run over a new
// database in a temporary program folder (the program's skin copied in).
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/LoginDlg.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/main/NetWorkDlg.h"
#include "gui/shell/main/NetworkChoice.h"
#include "gui/shell/setting/LockDlg.h"
#include "gui/shell/setting/BackUpDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "gui/shell/setting/SystemSettingDlg.h"
#include "gui/shell/setting/SystemSmtpView.h"
#include "data/settings/SystemSetting.h"
#include "platform/duilib/qt/QtBackend.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/TestNetworkAdapters.h"

namespace {

using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

bool Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (h && QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "gui_shell_render: cannot draw %ls\n", file.c_str());
  ++g_failures;
  return false;
}

// Queues a snapshot of the window the next modal loop of this thread shows
// (after `prepare` ran on it), then ends that window.
void SnapshotNextModal(const std::wstring& file, std::function<HWND()> find,
                       std::function<void(CPaintManagerUI*)> prepare = nullptr) {
  orvo::ui::PostTask(std::this_thread::get_id(), [file, find, prepare] {
    const HWND h = find();
    auto* wnd = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
    if (prepare && wnd) prepare(wnd->GetPaintManager());
    Save(h, file);
    if (h) DestroyWindow(h);
  });
}

void SetEditText(CPaintManagerUI* pm, const wchar_t* name, const wchar_t* text) {
  if (CControlUI* c = pm->FindControl(name)) c->SetText(text);
}

void RenderLogin(const std::wstring& file, std::function<void(CPaintManagerUI*)> prepare) {
  CLoginDlg login;
  login.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_THICKFRAME, 0);
  login.CenterWindow();
  SnapshotNextModal(file, [] { return FindWindowW(kLoginDlgClassName, nullptr); }, prepare);
  login.ShowModal();
}

// Chooses a page of the system settings dialog as the operator does, and
// lays it out.
void ChoosePage(CPaintManagerUI* pm, const wchar_t* button) {
  if (CControlUI* c = pm->FindControl(button)) c->Activate();
  QtBackend::Instance().ProcessPending(50);
}

void RenderSystemSetting(HWND main, const std::wstring& file, std::function<void(CPaintManagerUI*)> prepare) {
  CSystemSettingDlg dlg(main);
  SnapshotNextModal(file, [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); }, prepare);
  dlg.ShowModal();
}

void AddAccount(const wchar_t* name, const wchar_t* password) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, 'English')");
  st.BindText(1, GetTextMD5String(name));
  st.BindText(2, HashPassword(password));
  st.ExecuteDML();
}

// A computer with a wired adapter of two addresses and a wireless one.
void UseTwoAdapters() {
  using gui_test::Adapter;
  gui_test::UseNetworkAdapters({Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"enp3s0", {L"192.168.10.24", L"10.20.0.5"}),
                                Adapter(L"wlp2s0", {L"192.168.43.117"})});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_shell_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(std::filesystem::absolute(argv[1]).string()).GetString();
  const std::filesystem::path programDir = std::filesystem::path(argv[0]).parent_path();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  orvo::testing::TempProgramFolder folder;
  std::filesystem::copy(programDir / "skin", folder.Root() / "skin", std::filesystem::copy_options::recursive);
  UseTwoAdapters();

  QApplication app(argc, argv);
  QtBackend::Install();

  // No account yet: the first-run panel.
  RenderLogin(L"FirstRun.png", [](CPaintManagerUI* pm) {
    SetEditText(pm, kEditNewUsername, L"administrator");
    SetEditText(pm, kEditNewPassword, L"correct-horse");
  });
  AddAccount(L"administrator", L"correct-horse");
  RenderLogin(L"Login.png", [](CPaintManagerUI* pm) {
    SetEditText(pm, kEditUsername, L"administrator");
    SetEditText(pm, kEditPassword, L"correct-horse");
    if (CControlUI* c = pm->FindControl(kBtnClearusername)) c->SetVisible(true);
    if (CControlUI* c = pm->FindControl(kBtnClearpassword)) c->SetVisible(true);
  });
  RenderLogin(L"Login-error.png", [](CPaintManagerUI* pm) {
    SetEditText(pm, kEditUsername, L"administrator");
    SetEditText(pm, kEditPassword, L"wrong");
    if (CControlUI* c = pm->FindControl(kBtnClearusername)) c->SetVisible(true);
    if (CControlUI* c = pm->FindControl(kBtnClearpassword)) c->SetVisible(true);
    if (CControlUI* c = pm->FindControl(kLabLoginError)) c->SetVisible(true);
    if (CControlUI* c = pm->FindControl(kBtnLoginError)) c->SetVisible(true);
  });

  // The network dialog, as the main window opens it while no address is
  // stored.
  {
    CNetWorkDlg dlg(nullptr);
    SnapshotNextModal(L"NetWorkDlg.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); });
    dlg.ShowModal();
  }
  // The same on a computer with only the loopback: it says why the lists
  // are empty.
  gui_test::UseNetworkAdapters(gui_test::LoopbackOnly());
  {
    CNetWorkDlg dlg(nullptr);
    SnapshotNextModal(L"NetWorkDlg-no-adapter.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); });
    dlg.ShowModal();
  }
  UseTwoAdapters();
  WriteNetworkChoice(L"enp3s0", L"192.168.10.24");

  // The main window with a device that has unsent changes.
  GetThreadDB()->ExecuteDML(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'A4B1C2D3E4F5', 1)");
  SetSessionOperatorName(L"administrator");
  {
    CMainWnd wnd;
    wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
    wnd.ResizeClient(1280, 800);
    wnd.CenterWindow();
    SendMessageW(wnd.GetHWND(), WM_TIMER, kTimerPendingChanges, 0);
    Save(wnd.GetHWND(), L"MainWnd.png");
    auto* pm = wnd.GetPaintManager();
    if (auto* tab = static_cast<CTabLayoutUI*>(pm->FindControl(kTabView)->GetInterface(L"TabLayout"))) {
      tab->SelectItem(kPageAccess, false);
    }
    if (auto* option = static_cast<COptionUI*>(pm->FindControl(kBtnAccessControl)->GetInterface(L"Option"))) {
      option->Selected(true, false);
    }
    Save(wnd.GetHWND(), L"MainWnd-access.png");

    // The personnel page of a small company.
    GetThreadDB()->ExecuteDML(
        L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
        L"(2, 'Sales', 1, 1), (3, 'Engineering', 1, 0), (4, 'Software', 3, 1), (5, 'Finance', 1, 1)");
    GetThreadDB()->ExecuteDML(
        L"INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, [Desc]) VALUES "
        L"('E10231', 'Olivia Berg', 2, 3, '2024-01-25 08:48:00'), ('E10238', 'Liam Kowalski', 4, 19, "
        L"'2024-02-28 09:01:00'), ('E10245', 'Emma Tanaka', 4, 1, '2024-03-03 10:14:00'), ('E10252', 'Noah "
        L"Lindqvist', 5, 6, '2024-04-06 11:27:00'), ('E10259', 'Ava Haddad', 3, 7, '2024-05-09 12:40:00')");
    pm->FindControl(kBtnPersonnelManagement)->Activate();
    Save(wnd.GetHWND(), L"MainWnd-personnel.png");

    // The settings menu and the lock screen over the main window.
    CSettingDlg menu(wnd.GetHWND());
    menu.SetPopupRect(CMainWnd::SettingMenuRect(RECT{1000, 12, 1104, 44}));
    SnapshotNextModal(L"SettingDlg.png", [] { return FindWindowW(kSettingDlgClassName, nullptr); });
    menu.ShowPopup();

    CLockDlg lock(wnd.GetHWND());
    SnapshotNextModal(L"LockDlg.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); },
                      [](CPaintManagerUI* pm) { SetEditText(pm, kEditPassword, L"secret"); });
    lock.ShowModal();

    // The system settings dialog, page by page.
    std::filesystem::create_directories(folder.Root() / "Language");
    for (const char* name : {"English.txt", "Deutsch.txt", "Nederlands.txt"}) folder.WriteFile(std::string("Language/") + name, "");
    SmtpInfo smtp;
    smtp.NickName = L"Front desk";
    smtp.UserName = L"doors@example.org";
    smtp.Password = L"mail secret";
    smtp.Server = L"smtp.example.org";
    smtp.Port = 587;
    CSystemSettingManager::GetInstance()->SetSmtpInfo(smtp);
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-language.png", nullptr);
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-network.png",
                        [](CPaintManagerUI* pm) { ChoosePage(pm, kSystemBtnNetwork); });
    gui_test::UseNetworkAdapters(gui_test::LoopbackOnly());
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-network-no-adapter.png",
                        [](CPaintManagerUI* pm) { ChoosePage(pm, kSystemBtnNetwork); });
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-password.png", [](CPaintManagerUI* pm) {
      ChoosePage(pm, kSystemBtnPassword);
      SetEditText(pm, L"edt_old", L"correct-horse");
      SetEditText(pm, L"edt_new", L"battery-staple");
    });
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-smtp.png",
                        [](CPaintManagerUI* pm) { ChoosePage(pm, kSystemBtnSmtp); });
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-smtp-error.png", [](CPaintManagerUI* pm) {
      ChoosePage(pm, kSystemBtnSmtp);
      SetEditText(pm, kEdtPort, L"70000");
      if (CControlUI* ok = pm->FindControl(L"btn_ok")) ok->Activate();
    });
    RenderSystemSetting(wnd.GetHWND(), L"SystemSettingDlg-smtp-email-error.png", [](CPaintManagerUI* pm) {
      ChoosePage(pm, kSystemBtnSmtp);
      SetEditText(pm, kEdtUsername, L"doors.example.org");
      if (CControlUI* ok = pm->FindControl(L"btn_ok")) ok->Activate();
    });

    // The backup dialog with a destination chosen.
    CBackUpDlg backup(wnd.GetHWND());
    SnapshotNextModal(L"BackUpDlg.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); },
                      [](CPaintManagerUI* pm) { SetEditText(pm, kEdtFile, L"ORVO-2024-05-01.db"); });
    backup.ShowModal();
    // What a restore from another computer says afterwards.
    SnapshotNextModal(L"RestoreDone.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); });
    ShowMessageBox(wnd.GetHWND(), L"Confirmation",
                   L"Database replaced. Restart to avoid system errors.\nPlease enter the mail password again.",
                   MB_OKCANCEL);
    DestroyWindow(wnd.GetHWND());
  }
  SetNetworkAdaptersForTesting(nullptr);
  return g_failures == 0 ? 0 : 1;
}
