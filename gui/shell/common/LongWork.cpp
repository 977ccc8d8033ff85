#include "gui/shell/common/LongWork.h"

#include <exception>

#include "gui/shell/common/Workers.h"

void RunLongWork(HWND parent, const CString& message, const std::function<void()>& work) {
  std::exception_ptr failure;
  if (!RunBehindWaitDialog(parent, message, work, &failure)) {
    // No worker (the program is ending): the work runs here.
    work();
    return;
  }
  if (failure) std::rethrow_exception(failure);
}
