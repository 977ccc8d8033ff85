/*
 * Runs dialogs modally and, in the masked forms, blocks the parent meanwhile. RunModal is the
 * common path: it puts up the mask, creates the dialog owned by it, sizes and centres the window,
 * runs the loop and then drops the mask. CMaskPanelWnd disables its owner when its window is
 * created and restores it when the window or the object goes. The key handlers at the top decide
 * what Enter, Pause and Escape do.
 */
#include "gui/shell/framework/OrvoBaseDlg.h"

#include <algorithm>
#include <optional>

#include "gui/shell/framework/ControlNames.h"

LRESULT OrvoResponseDefaultKeyEvent(WPARAM key) {
  // 13 Enter, 19 Pause, 27 Escape: handled, and nothing else happens.
  return (key == 13 || key == 19 || key == 27) ? 1 : 0;
}

// Escape has to be tested first, because the shared handler would answer 1 for it without closing
// anything.
LRESULT OrvoPopupResponseDefaultKeyEvent(CWindowWnd& popup, WPARAM key) {
  if (key == VK_ESCAPE) {
    popup.Close(IDCANCEL);
    return 1;
  }
  return OrvoResponseDefaultKeyEvent(key);
}

// ---------------------------------------------------------------- CMaskPanelWnd

CMaskPanelWnd::CMaskPanelWnd(HWND owner) : m_hOwner(owner) {}

CMaskPanelWnd::~CMaskPanelWnd() {
  // The owner is enabled before it gets the focus, since a disabled window cannot take it, and
  // before the mask is hidden, so that Windows need not activate some other window instead.
  if (IsWindow(m_hOwner)) {
    EnableWindow(m_hOwner, m_bOwnerEnabled);
    SetFocus(m_hOwner);
  }
  ShowMask(false);
  // The mask window never outlives this object.
  DestroyOnDelete();
}

bool CMaskPanelWnd::CoverWindow(HWND window, HWND target) {
  RECT rc{};
  if (!IsWindow(window) || !GetWindowRect(target, &rc)) return false;
  return SetWindowPos(window, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_SHOWWINDOW) != FALSE;
}

void CMaskPanelWnd::ShowMask(bool show) {
  if (!show) {
    if (IsWindow(GetHWND())) ::ShowWindow(GetHWND(), SW_HIDE);
    return;
  }
  if (!IsWindow(m_hOwner)) return;
  if (!IsWindow(GetHWND())) CreateDuiWindow(m_hOwner, kMaskPanelTitle, WS_POPUP | WS_DISABLED, 0);
  CoverWindow(GetHWND(), m_hOwner);
}

LRESULT CMaskPanelWnd::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The mask covers whatever window actually owns it: none for the unowned
  // mask of a wait dialog, which therefore leaves its parent alone.
  m_hOwner = GetWindow(GetHWND(), GW_OWNER);
  if (IsWindow(m_hOwner)) {
    // The state is read before the owner is disabled, so an owner that was already disabled stays
    // so afterwards.
    m_bOwnerEnabled = IsWindowEnabled(m_hOwner);
    EnableWindow(m_hOwner, FALSE);
  }
  return WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
}

LRESULT CMaskPanelWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (IsWindow(m_hOwner)) EnableWindow(m_hOwner, m_bOwnerEnabled);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

// ----------------------------------------------------------------- COrvoBaseDlg

COrvoBaseDlg::COrvoBaseDlg(LPCTSTR windowName, HWND parent)
    : m_sWindowName(windowName ? windowName : L""), m_hParent(parent) {}

COrvoBaseDlg::~COrvoBaseDlg() = default;

void COrvoBaseDlg::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == kClosebtn) {
    Close(IDCANCEL);
    return;
  }
  WindowImplBase::OnClick(msg);
}

void COrvoBaseDlg::OnBtnCancelClicked(TNotifyUI&) { Close(IDCANCEL); }

int COrvoBaseDlg::ShowModal() { return RunModal(Form::kMasked); }
int COrvoBaseDlg::ShowModalClamped() { return RunModal(Form::kClamped); }
int COrvoBaseDlg::ShowModalUnmasked() { return RunModal(Form::kUnmasked); }

int COrvoBaseDlg::RunModal(Form form) {
  std::optional<CMaskPanelWnd> mask;
  if (form != Form::kUnmasked) {
    mask.emplace(m_hParent);
    mask->ShowMask(true);
  }
  // With a null parent ShowMask creates no window, and the dialog is then owned by the parent
  // handle as it is.
  const HWND owner = (mask && IsWindow(mask->GetHWND())) ? mask->GetHWND() : m_hParent;
  CreateDuiWindow(owner, m_sWindowName, WS_POPUP | WS_VISIBLE, 0);
  // A 1200 x 900 dialog where the full-screen client area is 1920 x 860 becomes 1200 x 860. This
  // comes before centring, which depends on the final size.
  if (form == Form::kClamped) {
    RECT rc{};
    if (GetWindowRect(GetHWND(), &rc)) {
      ResizeClient(std::min<int>(rc.right - rc.left, GetSystemMetrics(SM_CXFULLSCREEN)),
                   std::min<int>(rc.bottom - rc.top, GetSystemMetrics(SM_CYFULLSCREEN)));
    }
  }
  CenterWindow();
  const int result = static_cast<int>(CWindowWnd::ShowModal());
  mask.reset();
  return result;
}
