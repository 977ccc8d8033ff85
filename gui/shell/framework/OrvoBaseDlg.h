#pragma once
// The base of the desktop program's modal dialogs and the mask window that
// covers a dialog's owner while the dialog is open.
//
// A dialog object lives around one ShowModal call: the caller constructs it,
// shows it once, reads its result fields and destroys it. Its window exists
// only during ShowModal. Close codes: 1 confirmed or done, 2 cancelled
// (btn_cancel, closebtn), 6 and 7 the message box's Yes and No.
//
// Three ways of showing a dialog modally:
// - masked (ShowModal): a mask window covers and disables the parent; the
//   dialog is owned by the mask; afterwards the parent gets back the enabled
//   state it had and the keyboard focus;
// - clamped (ShowModalClamped): masked, and the dialog is never larger than
//   the screen's full-screen client area;
// - unmasked (ShowModalUnmasked): owned by the parent, no mask.
#include "platform/duilib/UIlib.h"

// Enter and Escape never close a window of the program by themselves.
// Windows that derive from WindowImplBase directly answer their
// ResponseDefaultKeyEvent with this, as COrvoBaseDlg does.
LRESULT OrvoResponseDefaultKeyEvent(WPARAM key);
// The same for the pop-ups that close with 2 when they lose the focus (the
// menus under a button, the selection drop-down): Escape dismisses them as
// a click elsewhere does.
LRESULT OrvoPopupResponseDefaultKeyEvent(CWindowWnd& popup, WPARAM key);
// A control as the kind its interface names ("Edit", "Button", "ComboEx",
// ...); null for a null control or one of another kind.
template <class T>
T* ControlAs(CControlUI* control, LPCTSTR kind) {
  return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
}
// A control of the window by name, as that kind.
template <class T>
T* FindControlAs(CPaintManagerUI& pm, LPCTSTR name, LPCTSTR kind) {
  return ControlAs<T>(pm.FindControl(name), kind);
}

// The folder of every layout, under the program folder.
inline constexpr wchar_t kOrvoSkinFolder[] = L"skin";

inline constexpr wchar_t kOrvoBaseDlgClassName[] = L"OrvoBaseDlg";
inline constexpr wchar_t kMaskPanelTitle[] = L"MaskPanel";
inline constexpr wchar_t kBtnCancel[] = L"btn_cancel";

class CMaskPanelWnd : public WindowImplBase {
 public:
  // owner: the window to cover (may be null).
  explicit CMaskPanelWnd(HWND owner);
  // Gives the owner back its enabled state and the focus, then hides and
  // destroys the mask window.
  ~CMaskPanelWnd() override;

  // true: creates the mask window once (owned by the owner, which it
  // disables) and lays it exactly over the owner; false: hides it. Nothing
  // happens with true when the owner is not a window.
  virtual void ShowMask(bool show);

  // Lays a window exactly over another one's rectangle and shows it; false
  // when either is not a window.
  static bool CoverWindow(HWND window, HWND target);

  HWND GetOwnerWnd() const { return m_hOwner; }

 protected:
  LPCTSTR GetWindowClassName() const override { return L"MaskPanel"; }
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"MaskPanel.xml"; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoResponseDefaultKeyEvent(wParam); }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  HWND m_hOwner = nullptr;
  BOOL m_bOwnerEnabled = TRUE;
};

class COrvoBaseDlg : public WindowImplBase {
 public:
  // windowName: the window title when shown (null: empty); parent: the
  // window the dialog is shown over (may be null).
  COrvoBaseDlg(LPCTSTR windowName, HWND parent);
  ~COrvoBaseDlg() override;

  LPCTSTR GetWindowClassName() const override { return kOrvoBaseDlgClassName; }
  // closebtn closes with 2; every other click goes to the toolkit.
  void OnClick(TNotifyUI& msg) override;

  // The masked form; answers the close code (-1 when the window could not
  // be created).
  virtual int ShowModal();

  // The shared cancel handler: closes with 2. Dialogs wire it as
  // DUI_ON_CLICK_CTRNAME(kBtnCancel, CTheirDlg::OnBtnCancelClicked).
  void OnBtnCancelClicked(TNotifyUI& msg);

  HWND GetParentWnd() const { return m_hParent; }
  const CDuiString& GetWindowName() const { return m_sWindowName; }

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoResponseDefaultKeyEvent(wParam); }

  // The other forms, for dialogs whose ShowModal override uses them.
  int ShowModalClamped();
  int ShowModalUnmasked();

 private:
  enum class Form { kMasked, kClamped, kUnmasked };
  int RunModal(Form form);

  CDuiString m_sWindowName;
  HWND m_hParent = nullptr;
};
