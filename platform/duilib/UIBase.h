#pragma once
// Basic types and constants of the window toolkit: window handles, rectangles,
// the window messages, styles and codes that window code is written with, and
// the Win32-shaped window functions (properties, placement, timers, messages)
// over the toolkit's own windows.
//
// A window handle (HWND) is an id, never a pointer into memory: a handle of a
// window that was destroyed is simply not found, so any thread may post to or
// close a window that may already be gone.
#include <cstdint>

#include "platform/mfc/DuiString.h"
#include "platform/win/Types.h"

struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
struct TFontInfo;
using HFONT = TFontInfo*;
using HANDLE = void*;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using COLORREF = DWORD;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const RECT& a, const RECT& b) { return !(a == b); }
inline bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

BOOL PtInRect(const RECT* rc, POINT pt);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL IsRectEmpty(const RECT* rc);

#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xffff))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(l))) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))

// Window messages (the Win32 values).
enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_SHOWWINDOW = 0x0018,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ACTIVATEAPP = 0x001C,
  WM_SETCURSOR = 0x0020,
  WM_SETICON = 0x0080,
  WM_NCACTIVATE = 0x0086,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_MOUSEWHEEL = 0x020A,
  WM_USER = 0x0400,
};

enum : UINT { SC_SIZE = 0xF000, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };

// Window styles.
enum : DWORD {
  WS_OVERLAPPED = 0x00000000,
  WS_POPUP = 0x80000000,
  WS_CHILD = 0x40000000,
  WS_MINIMIZE = 0x20000000,
  WS_VISIBLE = 0x10000000,
  WS_DISABLED = 0x08000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_MAXIMIZE = 0x01000000,
  WS_CAPTION = 0x00C00000,
  WS_SYSMENU = 0x00080000,
  WS_THICKFRAME = 0x00040000,
  WS_MINIMIZEBOX = 0x00020000,
  WS_MAXIMIZEBOX = 0x00010000,
  WS_OVERLAPPEDWINDOW = 0x00CF0000,
  WS_EX_TOOLWINDOW = 0x00000080,
  CS_DBLCLKS = 0x0008,
};

enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_MAXIMIZE = 3, SW_MINIMIZE = 6, SW_RESTORE = 9 };
enum : UINT {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOZORDER = 0x0004,
  SWP_NOREDRAW = 0x0008,
  SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
};
enum : UINT { GW_OWNER = 4 };
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17 };
enum : int { CW_USEDEFAULT = static_cast<int>(0x80000000) };
enum : UINT { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
enum : WPARAM { VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_LEFT = 0x25, VK_RIGHT = 0x27, VK_DELETE = 0x2E };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };

// Win32-shaped functions over the toolkit's windows. They are safe from any
// thread; PostMessage queues the message for the window's thread, and
// SendMessage runs it at once on that thread (waiting for the answer when
// called from another thread).
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL enable);
BOOL ShowWindow(HWND hWnd, int cmd);
BOOL DestroyWindow(HWND hWnd);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
BOOL BringWindowToTop(HWND hWnd);
HWND GetWindow(HWND hWnd, UINT cmd);
BOOL GetWindowRect(HWND hWnd, RECT* rc);
BOOL GetClientRect(HWND hWnd, RECT* rc);
BOOL SetWindowPos(HWND hWnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL repaint);
BOOL ClientToScreen(HWND hWnd, POINT* pt);
BOOL ScreenToClient(HWND hWnd, POINT* pt);
int GetWindowTextW(HWND hWnd, LPWSTR text, int maxCount);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR text);
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
BOOL IsIconic(HWND hWnd);
// Brings the window to the front and gives it the input (the backend
// raises and activates it); the toolkit remembers it as the foreground.
BOOL SetForegroundWindow(HWND hWnd);
HWND GetForegroundWindow();
BOOL SetPropW(HWND hWnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hWnd, LPCWSTR name);
HANDLE RemovePropW(HWND hWnd, LPCWSTR name);
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageW(hWnd, msg, wParam, lParam); }
inline LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageW(hWnd, msg, wParam, lParam); }
void PostQuitMessage(int exitCode);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hWnd, UINT_PTR id);
int GetSystemMetrics(int index);

// Text measurement on a window's paint DC (CPaintManagerUI::GetPaintDC).
HFONT SelectObject(HDC dc, HFONT font);
int SetBkMode(HDC dc, int mode);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
