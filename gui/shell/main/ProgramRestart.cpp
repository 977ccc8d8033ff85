/*
 * Hands the program over to a new copy of itself and takes the hand-over back when the start
 * fails. The arguments for the new copy must be set before RestartDesktopProgram runs. They and
 * the hooks are shared state under one mutex, which is held only while they are copied or
 * replaced, never while a hook runs.
 */
#include "gui/shell/main/ProgramRestart.h"

#include <mutex>

#include "core/log/Logger.h"
#include "gui/shell/app/DesktopApp.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "platform/win/Process.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_arguments;
RestartHooks g_hooks;

// Works on a copy and fills each empty hook separately, so a test may replace the start alone and
// g_hooks stays as it was set.
RestartHooks Hooks() {
  std::lock_guard<std::mutex> guard(g_lock);
  RestartHooks hooks = g_hooks;
  if (!hooks.start) {
    hooks.start = [](const std::vector<std::string>& argv, std::string* error) {
      return orvo::process::StartDetached(argv, {}, true, error);
    };
  }
  if (!hooks.exit) hooks.exit = [](int code) { EndDesktopProgram(code); };
  return hooks;
}

}  // namespace

void SetRestartArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_arguments = std::move(arguments);
}

void SetRestartHooksForTesting(RestartHooks hooks) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_hooks = std::move(hooks);
}

bool RestartDesktopProgram(HWND mainWnd, HWND owner, const wchar_t* where) {
  const RestartHooks hooks = Hooks();
  RemovePropW(mainWnd, kMainWindowProp);
  if (!SetPropW(mainWnd, kRestartPropertyTemp, reinterpret_cast<HANDLE>(1))) {
    GetLogger()->Info(L"%s:SetProp Failed!", where);
  }
  // Let go before the start: the new copy could otherwise find the lock still held by this one.
  ReleaseInstanceSemaphore();

  std::vector<std::string> argv{CString(orvo::process::ExecutablePath()).ToUtf8()};
  {
    std::lock_guard<std::mutex> guard(g_lock);
    argv.insert(argv.end(), g_arguments.begin(), g_arguments.end());
  }
  std::string error;
  if (hooks.start(argv, &error)) {
    GetLogger()->Info(L"%s:Success!", where);
    hooks.exit(1);
    // Reached only when the exit hook returns, as a test's may.
    return true;
  }
  GetLogger()->Info(L"%s:CreateFail!", where);
  GetLogger()->Error(L"%s:%S", where, error.c_str());
  // This copy goes on: it is the program again.
  RemovePropW(mainWnd, kRestartPropertyTemp);
  SetPropW(mainWnd, kMainWindowProp, reinterpret_cast<HANDLE>(1));
  CheckSingleInstance();
  ShowMessageBox(owner, L"Confirmation", kRestartFailedText, MB_OK);
  return false;
}
