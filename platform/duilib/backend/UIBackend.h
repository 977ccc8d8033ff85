#pragma once
// The backend interface: everything the window toolkit needs from a real
// window system. The toolkit keeps all state (windows, control trees,
// layout, message queues); a backend only shows it and feeds it input.
//
// Threads. Every toolkit window belongs to the thread that created it, and
// messages for it are queued per thread. A backend's event loop on that
// thread must call orvo::ui::DispatchPostedMessages() whenever Wake() was
// called for the thread. Invalidate() may come from any thread (controls are
// changed from worker threads); the backend then lays out
// (CPaintManagerUI::UpdateLayout) and draws on the window's own thread.
//
// Input. A backend sends the window the Win32 messages a user causes, with
// SendMessage on the window's thread: WM_MOUSEMOVE, WM_LBUTTONDOWN,
// WM_LBUTTONUP, WM_LBUTTONDBLCLK (lParam MAKELPARAM(x, y) in client
// coordinates), WM_KEYDOWN (wParam the virtual key), WM_CHAR (wParam the
// character), WM_SETFOCUS / WM_KILLFOCUS (through SetFocus), WM_CLOSE (the
// user closes the window), WM_SIZE. Native editors may instead call
// CEditUI::InputText, CComboUI::SelectItem(i, false, true),
// CDateTimeUI::InputTime and CCalendarUI::ToggleDay directly.
//
// Drawing. The backend walks CPaintManagerUI::GetRoot() and draws each
// visible control at GetPos() from its state (text, colours, images, fonts
// through CPaintManagerUI::GetFontInfo); GetChangeCount() tells whether
// anything changed since the last frame.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/UIBase.h"

struct TFontInfo;

namespace orvo::ui {

// One open or save file dialog (CFileDialogBase, platform/duilib/FileDialog.h,
// adds the default extension and asks before a file is replaced).
struct FileDialogRequest {
  bool save = false;
  HWND owner = nullptr;
  std::wstring title;
  std::wstring filter;      // "Excel (*.xlsx)|*.xlsx||"
  std::wstring defaultExt;  // without the dot
  std::wstring fileName;    // proposed file name
  std::wstring initialDir;
};

class IUIBackend {
 public:
  virtual ~IUIBackend() = default;

  // A toolkit window now exists (before WM_CREATE is handled), or is gone.
  // Its title, class, style, owner, rectangle, visibility and enabled state
  // are read with the Win32-shaped functions (GetWindowRect, IsWindowVisible,
  // GetWindowTextW, GetWindow(GW_OWNER), ...).
  virtual void WindowCreated(HWND hWnd) = 0;
  virtual void WindowDestroyed(HWND hWnd) = 0;
  // The window's rectangle, title, visibility, enabled state or z-order
  // changed.
  virtual void WindowChanged(HWND hWnd) = 0;
  // The window's control tree changed; may be called from any thread.
  virtual void Invalidate(HWND hWnd) = 0;

  // Runs the calling thread's event loop until done() answers true (checked
  // after every dispatch). Used for modal loops and the program's main loop.
  virtual void RunLoop(const std::function<bool()>& done) = 0;
  // Messages were queued for that thread; may be called from any thread.
  virtual void Wake(std::thread::id thread) = 0;
  // A modal loop for this window is about to run on the calling thread.
  virtual void ModalLoopStarting(HWND hWnd) { (void)hWnd; }
  // Raise the window above the others and give it the input
  // (SetForegroundWindow); may be called from any thread.
  virtual void ActivateWindow(HWND hWnd) { (void)hWnd; }

  // A window timer: post WM_TIMER (wParam id) to the window every elapse
  // milliseconds until KillTimer; setting an existing id restarts it.
  virtual void SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs) = 0;
  virtual void KillTimer(HWND hWnd, UINT_PTR id) = 0;
  // Milliseconds of a monotonic clock (timestamps of notifications).
  virtual uint64_t NowMs() = 0;

  virtual SIZE MeasureText(const TFontInfo& font, const std::wstring& text) = 0;
  virtual RECT GetScreenRect() = 0;
  // The screen less task bars: the full-screen client area.
  virtual RECT GetWorkArea() = 0;
  // Shows a file dialog; true with the chosen full path, false when cancelled.
  virtual bool ChooseFile(const FileDialogRequest& request, std::wstring* path) = 0;
  // Forgets what the backend keeps of an image file (its full path), so the
  // next drawing reads the file again; may be called from any thread.
  virtual void DropImage(const std::wstring& path) { (void)path; }
};

// The backend in use; the headless backend until another is set. Set it
// before the first window is created.
IUIBackend* GetBackend();
void SetBackend(IUIBackend* backend);

// Runs every message queued for the calling thread; answers how many ran.
int DispatchPostedMessages();
// Waits until a message is queued for the calling thread or the time is up;
// true when one is queued.
bool WaitForPostedMessage(uint32_t timeoutMs);
// Queues a task to run on that thread's loop.
void PostTask(std::thread::id thread, std::function<void()> task);
// The thread a window belongs to (a default id when it does not exist).
std::thread::id GetWindowThread(HWND hWnd);
// The windows of that thread that are not being destroyed, the newest
// first.
std::vector<HWND> GetThreadWindows(std::thread::id thread);

}  // namespace orvo::ui
