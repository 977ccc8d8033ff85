/*
 * Places a pop-up at its rectangle, widens it for long texts and runs it until it is dismissed.
 * RunPopup needs the window first, because TextOverflow measures the controls that creation
 * builds. Escape, loss of the focus and loss of the application's activation each close it with
 * IDCANCEL, which ends the modal loop inside RunPopup.
 */
#include "gui/shell/framework/PopupWnd.h"

#include <algorithm>

bool CPopupWnd::RunPopup(int shadowSize, COLORREF shadowColor, Anchor anchor) {
  if (!Create(m_hParent, L"", WS_POPUP | WS_VISIBLE, 0)) return false;
  CenterWindow();
  RECT rc = m_rcPopup;
  MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN);
  // For example, a rectangle from 1800 to 1900 that needs 60 more on a 1920 screen grows to 1960
  // with the left anchor, then shifts by -40 to 1760..1920.
  if (const int more = TextOverflow(); more > 0) {
    // Wider from the anchor edge on, never wider than the screen.
    const LONG width = std::min<LONG>(rc.right - rc.left + more, std::max<LONG>(screenWidth, rc.right - rc.left));
    if (anchor == Anchor::kRight) rc.left = rc.right - width;
    else rc.right = rc.left + width;
  }
  // Moved back onto the screen where it leaves it, whether its button sits
  // near the screen's edge or its entries need the room.
  const LONG shift = rc.right > screenWidth ? screenWidth - rc.right : (rc.left < 0 ? -rc.left : 0);
  rc.left += shift;
  rc.right += shift;
  if (rc.left != m_rcPopup.left || rc.right != m_rcPopup.right)
    MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(shadowSize);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(shadowColor);
  ShowModal();
  return true;
}

// The callback returns null for each control, so the search never stops early and visits the
// visible ones. Starting at 0 means that only texts wider than their control count: 120 needed in
// 90 gives 30.
int CPopupWnd::TextOverflow() {
  m_pm.UpdateLayout();
  int more = 0;
  if (CControlUI* root = m_pm.GetRoot()) {
    root->FindControl(
        [](CControlUI* c, LPVOID data) -> CControlUI* {
          int& widest = *static_cast<int*>(data);
          widest = std::max(widest, c->GetTextWidthNeed() - c->GetWidth());
          return nullptr;
        },
        &more, UIFIND_VISIBLE);
  }
  return more;
}

LRESULT CPopupWnd::ResponseDefaultKeyEvent(WPARAM wParam) { return OrvoPopupResponseDefaultKeyEvent(*this, wParam); }

LRESULT CPopupWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  const LRESULT result = WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
  Close(IDCANCEL);
  return result;
}

LRESULT CPopupWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  // Another program took the input.
  if (uMsg == WM_ACTIVATEAPP && !wParam) Close(IDCANCEL);
  return 0;
}
