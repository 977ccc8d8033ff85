#pragma once
// The base of the small pop-up menus under a button (the settings menu,
// the personnel page's import/export pop-up): placed at a screen
// rectangle, drawn with a window shadow and run modally; it closes with 2
// as soon as it loses the keyboard focus or the application loses the
// input, so a click anywhere else dismisses it, and on Escape. Enter does
// nothing by itself.
#include "gui/shell/framework/OrvoBaseDlg.h"

class CPopupWnd : public WindowImplBase {
 public:
  // parent: the window the pop-up belongs to.
  explicit CPopupWnd(HWND parent) : m_hParent(parent) {}

  // The screen rectangle the pop-up takes.
  void SetPopupRect(const RECT& rc) { m_rcPopup = rc; }
  HWND GetParentWnd() const { return m_hParent; }

 protected:
  // Creates the pop-up owned by the parent, places it, gives it a shadow of
  // that size and colour (darkness 100, no offset) and runs it until it
  // closes; false when it could not be created.
  bool RunPopup(int shadowSize, COLORREF shadowColor);

  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  HWND m_hParent = nullptr;
  RECT m_rcPopup{};
  CWndShadow m_shadow;
};
