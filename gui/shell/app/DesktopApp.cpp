#include "gui/shell/app/DesktopApp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/controller/Controler.h"
#include "core/db/CppSQLite3.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "crashdump/CrashKeeper.h"
#include "data/account/Account.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/LoginDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/main/ProgramRestart.h"
#include "gui/shell/setting/RestoreRun.h"
#include "platform/win/SingleInstance.h"
#include "platform/win/StopSignals.h"

namespace {

orvo::process::CInstanceLock& InstanceLock() {
  static orvo::process::CInstanceLock* lock = new orvo::process::CInstanceLock();
  return *lock;
}

// 64-bit FNV-1a: a short stable name for a folder path.
std::string FolderHash(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// The window a copy is found by: the class it is made of and the property
// it carries while it is the program's login or main window.
bool IsProgramWindow(HWND hWnd, LPCTSTR prop) { return hWnd && GetPropW(hWnd, prop) != nullptr; }

// The window of the program that the operator last worked in on top of
// `owner`: the focused window when `owner` owns it, directly or through
// other windows.
HWND LastActivePopup(HWND owner) {
  HWND focus = GetFocus();
  for (HWND w = focus; w; w = GetWindow(w, GW_OWNER)) {
    if (w == owner) return focus;
  }
  return owner;
}

void ReportStartFailure(const std::wstring& reason, bool interactive) {
  const std::string text = CString(reason).ToUtf8();
  std::fprintf(stderr, "ORVO: %s\n", text.c_str());
  std::fflush(stderr);
  GetLogger()->Error(L"%s:%s", LOG_FUNC, reason.c_str());
  if (interactive) ShowMessageBox(nullptr, L"Error", reason.c_str(), MB_OK);
}

CString LoadOperatorLanguage() {
  CString language;
  try {
    language = CAccountManager::GetInstance()->GetLanguage();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:Cannot read the language: %s", LOG_FUNC, e.errorMessage());
  }
  // A name that names no file still goes to the toolkit, which then keeps
  // the English texts.
  CTranslateManager::LoadLanguageFile(GetLanguageFolder(language + L".txt").GetString());
  return language;
}

}  // namespace

std::string SingleInstanceName() { return "ORVO." + FolderHash(GetExeFolder().ToUtf8()); }

bool BringProgramWindowForward() {
  HWND target = FindWindowW(kMainWndClassName, nullptr);
  if (!IsProgramWindow(target, kMainWindowProp)) {
    target = FindWindowW(kLoginDlgClassName, nullptr);
    if (!IsProgramWindow(target, kLoginWindowProp)) return false;
  }
  if (IsIconic(target)) PostMessageW(target, WM_SYSCOMMAND, SC_RESTORE, 0);
  SetForegroundWindow(target);
  HWND popup = LastActivePopup(target);
  if (popup != target) SetForegroundWindow(popup);
  return true;
}

int CheckSingleInstance() {
  const std::thread::id gui = std::this_thread::get_id();
  const orvo::process::InstanceState state = InstanceLock().Acquire(SingleInstanceName(), [gui] {
    GetLogger()->Info(L"CheckSingleInstance:Another copy of the program asked for this window.");
    orvo::ui::PostTask(gui, [] { BringProgramWindowForward(); });
  });
  if (state == orvo::process::InstanceState::kOther) return 0;
  if (state == orvo::process::InstanceState::kError) {
    GetLogger()->Warn(L"%s:The single-instance lock could not be checked.", LOG_FUNC);
  }
  return 1;
}

void ReleaseInstanceSemaphore() { InstanceLock().Release(); }

namespace {

std::atomic<bool> g_stopSignalled{false};

// What ends every run: workers, link, controller, lock.
void StopProgramThreads() {
  // A running export first finishes its file.
  CWorkerRegistry::Instance().JoinAll();
  CIPCControl::GetInstance()->Stop();
  CControler::GetInstance()->Stop();
  ReleaseInstanceSemaphore();
}

}  // namespace

// The last line of a run; where: "Class::Method" of the caller.
static void LogStopped(const wchar_t* where) { GetLogger()->Info(L"%s:ORVO stopped.", where); }

void EndDesktopProgram(int code) {
  StopProgramThreads();
  FlushLog();
  std::fflush(nullptr);
  std::_Exit(code);
}

// On the signal thread. (Outside the unnamed namespace: its name starts the
// log line.)
static void OnStopSignal(std::thread::id gui, int signal) {
  GetLogger()->Info(L"%s:%S: the program ends.", LOG_FUNC, orvo::process::StopSignalName(signal));
  // Queued first: a run that misses the mark below reaches the task.
  orvo::ui::PostTask(gui, [signal] { EndDesktopProgramOnStop(signal); });
  g_stopSignalled = true;
}

void HandleStopSignals() {
  const std::thread::id gui = std::this_thread::get_id();
  orvo::process::WaitForStopSignal([gui](int signal) { OnStopSignal(gui, signal); });
}

void EndDesktopProgramOnStop(int) {
  // Whatever the GUI thread was doing (a dialog's loop, the main window's)
  // is not resumed: its windows go, the newest first (a window's own
  // dialogs go with it), and the process ends here.
  int closed = 0;
  for (HWND window : orvo::ui::GetThreadWindows(std::this_thread::get_id())) closed += DestroyWindow(window) ? 1 : 0;
  GetLogger()->Info(L"%s:%d window(s) closed.", LOG_FUNC, closed);
  StopProgramThreads();
  LogStopped(LOG_FUNC);
  FlushLog();
  std::fflush(nullptr);
  std::_Exit(0);
}

int RunDesktopProgram(const DesktopStartOptions& options) {
  if (!CheckSingleInstance()) return 0;

  CExceptionFilterGuard crashGuard;
  CWndShadow::Initialize(nullptr);

  CIPCControl* link = CIPCControl::GetInstance();
  if (options.linkPort > 0) {
    link->SetTargetPort(options.linkPort);
    SetRestartArguments({"--link-port", std::to_string(options.linkPort)});
  }
  CControler* controller = CControler::GetInstance();
  if (controller->Init() != 0) {
    ReportStartFailure(controller->GetInitError(), options.interactive);
    ReleaseInstanceSemaphore();
    return 1;
  }

  if (g_stopSignalled) {
    // Stopped while starting: no window is shown.
    StopProgramThreads();
    LogStopped(LOG_FUNC);
    return 0;
  }

  // A restore that ended midway (the program killed) is finished before
  // anything else: what it stopped runs again.
  FinishInterruptedRestore();

  LoadOperatorLanguage();
  if (CAccountManager::GetInstance()->EnsureRootDepartment(CTranslateManager::GetText(L"Company")) < 0) {
    GetLogger()->Error(L"%s:The root department could not be made.", LOG_FUNC);
  }

  {
    CLoginDlg login;
    login.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_THICKFRAME, 0);
    login.CenterWindow();
    GetLogger()->Info(L"%s:The login window waits for the operator.", LOG_FUNC);
    if (login.ShowModal() == IDOK) {
      CMainWnd mainWnd;
      mainWnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
      mainWnd.CenterWindow();
      ::ShowWindow(mainWnd.GetHWND(), SW_MAXIMIZE);
      CPaintManagerUI::MessageLoop();
    }
  }

  // The windows are gone: end the threads before the process does.
  StopProgramThreads();
  LogStopped(LOG_FUNC);
  return 0;
}
