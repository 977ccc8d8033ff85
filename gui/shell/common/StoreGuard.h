#pragma once
// The guard every window handler puts around its store calls: a database
// error (CppSQLite3Exception, or any std::exception on the way) never ends
// the desktop program. It is logged as "Class::Method: <code> <message>",
// the operator sees one message box ("Database error. Please try again.",
// caption "Confirmation") over the window, and the handler stops where the
// error came; the window stays open and usable.
//
//   void CMyPage::OnDelete(TNotifyUI&) {
//     RunGuarded(m_pManager->GetPaintWindow(), LOG_FUNC, [&] {
//       if (CAlarmLogManager::GetInstance()->DeleteAllAlarmLogs()) FillList();
//     });
//   }
//
// Compute first and change controls last inside the guarded work, so a
// failed read leaves the window as it was.
#include <functional>

#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kCaptionConfirmation[] = L"Confirmation";
inline constexpr wchar_t kDatabaseErrorText[] = L"Database error. Please try again.";

// Runs work; true when it ran to its end, false after a database error
// (logged under `where`, shown over owner, which may be null).
bool RunGuarded(HWND owner, const wchar_t* where, const std::function<void()>& work);

// The same without the message box, for work the operator did not start
// (timers, link notices) or whose caller tells the failure in its own
// words: the error is only logged.
bool RunLogged(const wchar_t* where, const std::function<void()>& work);

// The same for work that answers a value: the value, or `failed` after a
// database error.
template <class T>
T RunGuardedValue(HWND owner, const wchar_t* where, const std::function<T()>& work, T failed) {
  T result = failed;
  return RunGuarded(owner, where, [&] { result = work(); }) ? result : failed;
}
