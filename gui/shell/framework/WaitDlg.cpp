/*
 * Shows a message and a count of seconds while work goes on, on the caller's thread or on one of
 * its own. InitWindow finds the labels, registers the window and starts the timer; each tick
 * either raises the count or closes the dialog once the state says finished. m_lock guards the
 * message, the state and the label pointers, which the worker and the dialog thread share. The
 * list of open windows has its own mutex, as it serves all dialogs.
 */
#include "gui/shell/framework/WaitDlg.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr UINT kWaitDlgTimerId = 1;
constexpr UINT kWaitDlgExTimerId = 333;
constexpr UINT kSecondMs = 1000;

// The wait dialog windows open now.
std::mutex g_openMutex;
// InitWindow adds a window and OnFinalMessage removes it, so the last entry is the one opened most
// recently.
std::vector<HWND> g_openWindows;

}  // namespace

CWaitDlg::CWaitDlg(HWND parent) : CWaitDlg(parent, kWaitDlgTimerId, false) {}

CWaitDlg::CWaitDlg(HWND parent, UINT_PTR timerId, bool passTimerOn)
    : COrvoBaseDlg(kWaitDlgTitle, parent), m_nTimerId(timerId), m_bPassTimerOn(passTimerOn) {}

CWaitDlg::~CWaitDlg() { EndAndJoin(); }

// The lock is released before the join, because the dialog thread takes it too and could otherwise
// never end. A thread cannot join itself, hence the id check. A second call, from the base
// destructor, finds nothing left to join.
void CWaitDlg::EndAndJoin() {
  {
    CAutoLock lock(&m_lock);
    m_nState = kWaitFinished;
    m_bEnding = true;
  }
  Close(IDOK);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CWaitDlg::SetMessage(const CString& message) {
  CAutoLock lock(&m_lock);
  m_sMessage = message;
  if (m_pMessageLabel) m_pMessageLabel->SetText(m_sMessage);
}

void CWaitDlg::SetState(int state) {
  CAutoLock lock(&m_lock);
  m_nState = state;
}

void CWaitDlg::ShowOnThread() {
  CAutoLock lock(&m_lock);
  // A thread stays joinable after its function returns, so a later call does nothing even when the
  // dialog has already closed.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { ShowModal(); });
}

int CWaitDlg::ShowModal() {
  // An unowned mask: it leaves the parent enabled and may live on another
  // thread than the parent.
  CMaskPanelWnd mask(GetParentWnd());
  mask.CreateDuiWindow(nullptr, kMaskPanelTitle, WS_POPUP | WS_DISABLED, WS_EX_TOOLWINDOW);
  CMaskPanelWnd::CoverWindow(mask.GetHWND(), GetParentWnd());
  const HWND owner = IsWindow(mask.GetHWND()) ? mask.GetHWND() : GetParentWnd();
  CreateDuiWindow(owner, GetWindowName(), WS_POPUP | WS_VISIBLE, 0);
  {
    // The owner may have ended the dialog before its window existed.
    CAutoLock lock(&m_lock);
    if (m_bEnding) Close(IDOK);
  }
  CenterWindow();
  return static_cast<int>(CWindowWnd::ShowModal());
}

void CWaitDlg::InitWindow() {
  {
    CAutoLock lock(&m_lock);
    m_pMessageLabel = static_cast<CLabelUI*>(m_pm.FindControl(kLabelMsg));
    m_pSecondLabel = static_cast<CLabelUI*>(m_pm.FindControl(kLabelSecond));
    if (m_pMessageLabel) m_pMessageLabel->SetText(m_sMessage);
    if (m_pSecondLabel) {
      // The tag holds the count and the text only shows it: the first tick turns 1 into 2.
      m_pSecondLabel->SetTag(1);
      m_pSecondLabel->SetText(L"1");
    }
  }
  {
    std::lock_guard<std::mutex> g(g_openMutex);
    g_openWindows.push_back(GetHWND());
  }
  SetTimer(GetHWND(), m_nTimerId, kSecondMs, nullptr);
}

void CWaitDlg::OnFinalMessage(HWND hWnd) {
  {
    // The labels go with the window, so the pointers are cleared under the lock; a later
    // SetMessage then just stores the text.
    CAutoLock lock(&m_lock);
    m_pMessageLabel = nullptr;
    m_pSecondLabel = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(g_openMutex);
    g_openWindows.erase(std::remove(g_openWindows.begin(), g_openWindows.end(), hWnd), g_openWindows.end());
  }
  COrvoBaseDlg::OnFinalMessage(hWnd);
}

HWND CWaitDlg::GetOpenWaitWindow() {
  std::lock_guard<std::mutex> g(g_openMutex);
  return g_openWindows.empty() ? nullptr : g_openWindows.back();
}

LRESULT CWaitDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    if (!m_bPassTimerOn) return 0;
  }
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

void CWaitDlg::OnTimer(UINT_PTR id) {
  if (id != m_nTimerId) return;
  CAutoLock lock(&m_lock);
  // The state is looked at only on a tick, so closing can lag the end of the work by about a
  // second.
  if (m_nState == kWaitFinished || m_nState == kWaitFinishedToo) {
    Close(IDCANCEL);
    return;
  }
  if (m_pSecondLabel) {
    const UINT_PTR seconds = m_pSecondLabel->GetTag() + 1;
    m_pSecondLabel->SetTag(seconds);
    CString text;
    text.Format(L"%d", static_cast<int>(seconds));
    m_pSecondLabel->SetText(text);
  }
}

CWaitDlgEx::CWaitDlgEx(HWND parent) : CWaitDlg(parent, kWaitDlgExTimerId, true) {}

// Joining here, while the object is still a CWaitDlgEx, keeps the dialog thread's virtual calls
// reaching this class's overrides.
CWaitDlgEx::~CWaitDlgEx() { EndAndJoin(); }
