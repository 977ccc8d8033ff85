#include "gui/attendance/WaitForWork.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "core/log/Logger.h"
#include "gui/shell/framework/WaitDlg.h"

bool WaitForWork(HWND owner, LPCTSTR message, std::function<bool()> work) {
  CWaitDlg wait(owner);
  wait.SetMessage(message);
  std::atomic<bool> result{false};
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        result = work();
      } catch (...) {
        GetLogger()->Error(L"%s: the work failed.", LOG_FUNC);
      }
      wait.SetState(kWaitFinished);
    });
  } catch (const std::system_error&) {
    return false;
  }
  wait.ShowModal();
  worker.join();
  return result;
}
