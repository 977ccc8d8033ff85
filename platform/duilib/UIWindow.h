#pragma once
// CWindowWnd: a toolkit window. Its state (title, rectangle, owner, style,
// properties, timers) lives in the toolkit; a backend shows it. Messages go
// through HandleMessage on the window's thread; Close may be called from any
// thread and ends the window's modal loop with the given code.
#include <atomic>
#include <string>

#include "platform/duilib/UIBase.h"

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const;
  operator HWND() const;  // NOLINT(google-explicit-constructor)

  // Creates the window on the calling thread (sends WM_CREATE); shown when
  // the style has WS_VISIBLE. Null when WM_CREATE refused.
  HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
              int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
  HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT& rc);
  HWND CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style = 0, DWORD exStyle = 0);

  void ShowWindow(bool show = true, bool takeFocus = true);
  // Runs the window modally on the calling thread: the owner is disabled
  // meanwhile (and enabled again when it was enabled before); answers the
  // code given to Close, or (UINT)-1 when the loop ended without a Close.
  UINT ShowModal();
  // Asks the window to close with this code (queued; safe from any thread;
  // nothing happens when the window does not exist).
  void Close(UINT ret = IDOK);
  // Centres over the owner, or over the work area without one.
  void CenterWindow();
  // Sets the client size (-1 keeps a side).
  void ResizeClient(int cx = -1, int cy = -1);
  // The icon the window shows (frame, task bar, window switcher): one of
  // the program's icon resources (orvo::ui::IconResourceFile). A window
  // that sets none shows the program's icon.
  void SetIcon(UINT resourceId);

  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

  virtual LPCTSTR GetWindowClassName() const = 0;
  virtual LPCTSTR GetSuperClassName() const;
  virtual UINT GetClassStyle() const;
  // The default handling: WM_CLOSE destroys the window with wParam as the
  // close code; WM_SYSCOMMAND minimises, maximises or restores.
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // After the window was destroyed.
  virtual void OnFinalMessage(HWND hWnd);

 protected:
  // For destructors: destroys the window at once on its own thread; from
  // another thread, unhooks this object from the window first and leaves the
  // destruction to the window's thread.
  void DestroyOnDelete();

  std::atomic<HWND> m_hWnd{nullptr};

 private:
  friend BOOL DestroyWindow(HWND);
  std::atomic<UINT> m_nCloseCode{static_cast<UINT>(-1)};
};

namespace orvo::ui {

// The program's icon resources: images in the program folder, as a Windows
// program keeps its icons in its resources. Resource 102 is the program's
// own icon, "res/ORVO.png"; every window shows it unless it set another.
inline constexpr UINT kProgramIconResource = 102;
// The image file of an icon resource; empty for a number without one.
std::wstring IconResourceFile(UINT resourceId);
// The icon resource the window set with SetIcon; kProgramIconResource when
// it set none, 0 when there is no such window.
UINT GetWindowIconResource(HWND hWnd);

}  // namespace orvo::ui

// Runs a message through the window's HandleMessage on the calling thread.
LRESULT DispatchWindowMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
CWindowWnd* GetWindowObject(HWND hWnd);
