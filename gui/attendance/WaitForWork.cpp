/*
 * Folds the wait dialog's own outcome and the work's answer into one bool.
 */
#include "gui/attendance/WaitForWork.h"

#include "gui/shell/common/Workers.h"

bool WaitForWork(HWND owner, LPCTSTR message, std::function<bool()> work) {
  bool result = false;
  if (!RunWithWaitDialog(owner, message, [&] { result = work(); })) return false;
  return result;
}
