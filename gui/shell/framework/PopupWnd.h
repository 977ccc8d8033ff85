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
  // The edge of the rectangle the pop-up keeps when its entries need more
  // room: the one it shares with the button that opened it.
  enum class Anchor { kLeft, kRight };

  // Creates the pop-up owned by the parent, places it, gives it a shadow of
  // that size and colour (darkness 100, no offset) and runs it until it
  // closes; false when it could not be created. An entry whose text (in the
  // language shown) is longer than the entry widens the pop-up from the
  // anchor edge on, as far as the screen goes; a pop-up that would leave
  // the screen at either side is moved back onto it.
  bool RunPopup(int shadowSize, COLORREF shadowColor, Anchor anchor = Anchor::kLeft);

  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  HWND m_hParent = nullptr;
  // How much wider the pop-up must be for its longest entry's text.
  int TextOverflow();

  RECT m_rcPopup{};
  CWndShadow m_shadow;
};
