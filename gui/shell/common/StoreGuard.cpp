#include "gui/shell/common/StoreGuard.h"

#include <atomic>
#include <exception>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/text/Unicode.h"

namespace {

// Database error boxes open now (on any thread).
std::atomic<int> g_errorBoxes{0};
// Pauses of the periodic reads alive now.
std::atomic<int> g_readPauses{0};

// Runs work; false with the reason in *error after an exception.
bool RunCatching(const std::function<void()>& work, CString* error) {
  try {
    work();
    return true;
  } catch (const CppSQLite3Exception& e) {
    error->Format(L"%d %s", e.errorCode(), e.errorMessage());
  } catch (const std::exception& e) {
    error->Format(L"-1 %s", orvo::text::Utf8ToWide(e.what()).c_str());
  }
  return false;
}

}  // namespace

bool ShowDatabaseErrorBox(HWND owner) {
  if (g_errorBoxes.fetch_add(1) > 0) {
    g_errorBoxes.fetch_sub(1);
    return false;
  }
  ShowMessageBox(owner, kCaptionConfirmation, kDatabaseErrorText, MB_OK);
  g_errorBoxes.fetch_sub(1);
  return true;
}

bool RunGuarded(HWND owner, const wchar_t* where, const std::function<void()>& work) {
  if (RunLogged(where, work)) return true;
  ShowDatabaseErrorBox(owner);
  return false;
}

bool RunLogged(const wchar_t* where, const std::function<void()>& work) {
  CString error;
  if (RunCatching(work, &error)) return true;
  GetLogger()->Error(L"%s: %s", where ? where : L"", error.GetString());
  return false;
}

CPeriodicReadsPause::CPeriodicReadsPause() { g_readPauses.fetch_add(1); }

CPeriodicReadsPause::~CPeriodicReadsPause() { g_readPauses.fetch_sub(1); }

bool ArePeriodicReadsPaused() { return g_readPauses.load() > 0; }

bool CPeriodicRefresh::Run(HWND owner, const wchar_t* where, const std::function<void()>& work) {
  if (ArePeriodicReadsPaused()) return false;
  const wchar_t* name = where ? where : L"";
  CString error;
  if (RunCatching(work, &error)) {
    if (m_bFailing) GetLogger()->Info(L"%s: the database answers again.", name);
    m_bFailing = false;
    return true;
  }
  if (m_bFailing) return false;
  // Marked before the box: the ticks that come while it is open stay quiet.
  m_bFailing = true;
  GetLogger()->Error(L"%s: %s", name, error.GetString());
  ShowDatabaseErrorBox(owner);
  return false;
}
