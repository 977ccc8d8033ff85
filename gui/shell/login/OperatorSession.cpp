/*
 * Keeps one process-wide operator name behind a mutex, so setter and getter may run on different
 * threads.
 */
#include "gui/shell/login/OperatorSession.h"

#include <mutex>

namespace {
std::mutex g_lock;
CString g_name;
}  // namespace

void SetSessionOperatorName(const CString& name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_name = name;
}

CString GetSessionOperatorName() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_name;
}
