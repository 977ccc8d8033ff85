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
// (logged under `where`, shown over owner, which may be null). At most one
// database error box is open at a time: while one is, a further error is
// only logged.
bool RunGuarded(HWND owner, const wchar_t* where, const std::function<void()>& work);

// Shows the database error box over owner, unless one is open already
// (then nothing is shown and false is answered).
bool ShowDatabaseErrorBox(HWND owner);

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

// Periodic reads: the windows' refresh timers and anything else that reads
// the database on its own schedule. While the database is being replaced
// (a restore, until the program restarts or the operator declines) they are
// paused: a periodic reader asks ArePeriodicReadsPaused() and skips its
// read. A pause lives as long as its object; pauses may overlap, and any
// thread may ask.
class CPeriodicReadsPause {
 public:
  CPeriodicReadsPause();
  ~CPeriodicReadsPause();
  CPeriodicReadsPause(const CPeriodicReadsPause&) = delete;
  CPeriodicReadsPause& operator=(const CPeriodicReadsPause&) = delete;
};
bool ArePeriodicReadsPaused();

// The guard of one periodic refresh (a window's timer): the work does not
// run while periodic reads are paused. A database error is logged and
// shown in the database error box only at the first failure of a run of
// failures (and only when no such box is open already); the ticks after it
// try again quietly until the work succeeds, which is logged once too. So a
// refresh that keeps failing never opens a box per tick.
class CPeriodicRefresh {
 public:
  // true when the work ran to its end; false when it was paused or failed.
  bool Run(HWND owner, const wchar_t* where, const std::function<void()>& work);
  bool IsFailing() const { return m_bFailing; }

 private:
  bool m_bFailing = false;
};
