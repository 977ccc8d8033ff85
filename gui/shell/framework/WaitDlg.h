#pragma once
// Wait dialogs: a small window with a message and a running count of
// seconds that closes itself when its owner says the work is done.
//
// Two ways of use:
// - on the calling thread: SetMessage, start the worker (which ends with
//   SetState(kWaitFinished)), then ShowModal; the next tick after the worker
//   finished closes the dialog with 2;
// - on a thread of its own: create it on the heap, SetMessage, ShowOnThread,
//   do the work, delete it; the destructor closes the window and waits for
//   the dialog thread to end before the object goes.
//
// The window shows over an unowned mask of its own (so the parent, which may
// belong to another thread, stays as it is). Whether a wait dialog is open
// anywhere in the program is answered by GetOpenWaitWindow.
#include <thread>

#include "core/util/Lock.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kWaitDlgTitle[] = L"WaitDlg";
inline constexpr wchar_t kLabelSecond[] = L"label_second";

enum : int { kWaitRunning = 0, kWaitFinished = 2, kWaitFinishedToo = 3 };

class CWaitDlg : public COrvoBaseDlg {
 public:
  // parent: the caller's window; the dialog is centred over it.
  explicit CWaitDlg(HWND parent);
  ~CWaitDlg() override;

  // Shown at once when the window already exists.
  void SetMessage(const CString& message);
  void SetState(int state);
  // Runs ShowModal on a thread of its own, once.
  void ShowOnThread();
  // The wait form: mask, window, modal loop; answers the close code.
  int ShowModal() override;

  // A wait dialog window that is open now, in any thread (null for none).
  static HWND GetOpenWaitWindow();

 protected:
  // The timer id of the seconds count and whether WM_TIMER also goes on to
  // the toolkit (CWaitDlgEx) or is consumed here (CWaitDlg).
  CWaitDlg(HWND parent, UINT_PTR timerId, bool passTimerOn);

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  CDuiString GetSkinFile() override { return L"WaitDlg.xml"; }
  void OnFinalMessage(HWND hWnd) override;

  // Marks the work finished, closes the window and waits for the dialog
  // thread. Every destructor of the family calls it first, so the thread
  // never runs on a half-destroyed object.
  void EndAndJoin();

 private:
  void OnTimer(UINT_PTR id);

  CString m_sMessage;
  CLabelUI* m_pMessageLabel = nullptr;
  CLabelUI* m_pSecondLabel = nullptr;
  CCriticalLock m_lock;
  int m_nState = kWaitRunning;
  std::thread m_thread;
  bool m_bEnding = false;
  const UINT_PTR m_nTimerId;
  const bool m_bPassTimerOn;
};

// The same dialog with its own layout and timer id 333; WM_TIMER is also
// passed on to the toolkit.
class CWaitDlgEx : public CWaitDlg {
 public:
  explicit CWaitDlgEx(HWND parent);
  ~CWaitDlgEx() override;

 protected:
  CDuiString GetSkinFile() override { return L"WaitDlgEx.xml"; }
};
