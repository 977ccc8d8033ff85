#pragma once
// WindowImplBase: a window whose content is a layout file. On WM_CREATE it
// builds GetSkinFolder()/GetSkinFile() (asking CreateControl for unknown
// elements), sizes the window from the layout and calls InitWindow. Every
// notification of the window reaches Notify, which dispatches it through the
// class's message map; WindowImplBase's own map sends "click" to OnClick.
//
// Message handling (HandleMessage): WM_CREATE, WM_CLOSE, WM_DESTROY,
// WM_SETFOCUS, WM_KILLFOCUS, WM_MOUSEMOVE and WM_SIZE go to their handlers;
// a message they leave unhandled goes to HandleCustomMessage, then to the
// paint manager (message filters, control timers, input), then to the
// default handling of CWindowWnd. Enter and Escape key presses are offered
// to ResponseDefaultKeyEvent first; a key it handles goes no further, except
// Enter in an edit that has the focus, which the edit still gets.
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIWindow.h"

class WindowImplBase : public CWindowWnd, public CNotifyPump, public INotifyUI, public IMessageFilterUI, public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  // Default clicks: "closebtn" closes (IDOK), "minbtn", "maxbtn" and
  // "restorebtn" minimise, maximise and restore.
  virtual void OnClick(TNotifyUI& msg);

  CPaintManagerUI* GetPaintManager() { return &m_pm; }

 protected:
  virtual CDuiString GetSkinFolder() = 0;
  virtual CDuiString GetSkinFile() = 0;
  LPCTSTR GetWindowClassName() const override = 0;
  virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

 public:
  UINT GetClassStyle() const override;
  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LONG GetStyle();
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 protected:
  CPaintManagerUI m_pm;
  DUI_DECLARE_MESSAGE_MAP()
};

// A drop shadow around a pop-up window. The settings are kept for a backend
// that draws shadows; the headless backend draws none.
class CWndShadow {
 public:
  static bool Initialize(HANDLE instance);
  void Create(HWND parent);
  bool SetSize(int size);
  bool SetPosition(int x, int y);
  bool SetDarkness(unsigned int darkness);
  bool SetSharpness(unsigned int sharpness);
  bool SetColor(COLORREF color);

  HWND GetParent() const { return m_hParent; }
  int GetSize() const { return m_nSize; }
  POINT GetPosition() const { return m_ptPos; }
  unsigned int GetDarkness() const { return m_nDarkness; }
  unsigned int GetSharpness() const { return m_nSharpness; }
  COLORREF GetColor() const { return m_color; }

 private:
  HWND m_hParent = nullptr;
  int m_nSize = 0;
  POINT m_ptPos{};
  unsigned int m_nDarkness = 150;
  unsigned int m_nSharpness = 5;
  COLORREF m_color = 0;
};
