#include "gui/shell/framework/PopupWnd.h"

bool CPopupWnd::RunPopup(int shadowSize, COLORREF shadowColor) {
  if (!Create(m_hParent, L"", WS_POPUP | WS_VISIBLE, 0)) return false;
  CenterWindow();
  MoveWindow(GetHWND(), m_rcPopup.left, m_rcPopup.top, m_rcPopup.right - m_rcPopup.left,
             m_rcPopup.bottom - m_rcPopup.top, TRUE);
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(shadowSize);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(shadowColor);
  ShowModal();
  return true;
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
