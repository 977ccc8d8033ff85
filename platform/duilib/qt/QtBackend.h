#pragma once
// The window toolkit on Qt 6 Widgets. Every toolkit window is a frameless
// top-level QWidget that draws the window's control tree (Painter.h) and
// turns mouse and keyboard input into the toolkit's Win32-shaped messages.
// Edits get a native Qt editor while they have the focus (caret, selection,
// clipboard, input methods, password echo); combos and date-time pickers
// open Qt pop-ups; the state always stays in the control tree.
//
// Threads. Qt is touched on the GUI thread only (the thread that called
// Install, which owns the QApplication). The toolkit's calls from other
// threads (a control changed by a worker, a window of another thread) are
// queued to the GUI thread and never wait for it. Input for a window of
// another thread is posted to that thread; a layout pass of such a window
// runs on its own thread.
//
// Activation. When the application loses the input to another program
// (or gets it back), every toolkit window is sent WM_ACTIVATEAPP with
// wParam FALSE (TRUE).
//
// Compositing. Windows have a translucent shadow around them and the mask
// over a window with an open dialog is a see-through veil only where the
// desktop composes windows (Wayland always; X11 while a compositing manager
// runs). Without one, see-through pixels would show black: windows are then
// drawn opaque without a shadow, and a veil shows the window it covers,
// darkened (or nothing, when it covers no window of the program). Each
// window is drawn as the desktop was when it was created.
//
// Use: create the QApplication, then QtBackend::Install() before the first
// window. QT_QPA_PLATFORM=offscreen works for tests and screenshots.
#include <QImage>
#include <QObject>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/duilib/backend/UIBackend.h"

class QRect;
class QWidget;
class QTimer;

namespace orvo::ui::qt {

class ToolkitWindow;

class QtBackend : public IUIBackend {
 public:
  static QtBackend& Instance();
  // Makes the Qt backend the toolkit's backend; call on the QApplication's
  // thread before the first window is created.
  static void Install();
  // True when Qt can show windows here: a platform is named
  // (QT_QPA_PLATFORM) or a display server is known (DISPLAY,
  // WAYLAND_DISPLAY). Ask before making the QApplication, which cannot start
  // without one.
  static bool HasDisplay();

  void WindowCreated(HWND hWnd) override;
  void WindowDestroyed(HWND hWnd) override;
  void WindowChanged(HWND hWnd) override;
  void Invalidate(HWND hWnd) override;
  void RunLoop(const std::function<bool()>& done) override;
  void Wake(std::thread::id thread) override;
  void ModalLoopStarting(HWND hWnd) override;
  void ActivateWindow(HWND hWnd) override;
  void SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs) override;
  void KillTimer(HWND hWnd, UINT_PTR id) override;
  uint64_t NowMs() override;
  SIZE MeasureText(const TFontInfo& font, const std::wstring& text) override;
  RECT GetScreenRect() override;
  RECT GetWorkArea() override;
  bool ChooseFile(const FileDialogRequest& request, std::wstring* path) override;
  void DropImage(const std::wstring& path) override;

  // --- GUI thread ---
  // The widget showing the window (null when it has none yet).
  QWidget* GetWidget(HWND hWnd) const;
  // The widget position of a client point of the window.
  QPoint ClientToWidget(HWND hWnd, POINT pt) const;
  // Lays the window out and draws it into an image (with its shadow
  // around it when shadow is true).
  QImage Render(HWND hWnd, bool shadow = true);
  bool SaveScreenshot(HWND hWnd, const std::wstring& path, bool shadow = true);
  // Runs the Qt and toolkit queues until nothing is left (or maxMs passed).
  void ProcessPending(int maxMs = 50);
  // How often the window was painted (live painting, not Render).
  int GetPaintCount(HWND hWnd) const;
  bool IsGuiThread() const;
  // Sends every window WM_ACTIVATEAPP (the application's input state
  // changed to `active`).
  void NotifyApplicationActive(bool active);
  // Whether the desktop composes windows now: true on Wayland and on the
  // offscreen platform; on X11 whether a compositing manager owns the
  // _NET_WM_CM_S<screen> selection; false on other platforms.
  bool IsCompositing() const;
  // Tests fix the answer (nullopt: ask the desktop again).
  void SetCompositingForTesting(std::optional<bool> compositing);

 private:
  QtBackend() = default;
  friend class ToolkitWindow;
  // Runs fn on the GUI thread: at once there, queued from other threads.
  void OnGui(std::function<void()> fn);
  void FlushDirty();
  ToolkitWindow* Find(HWND hWnd) const;
  // The shown window (not a veil, not `veil`) whose frame without its
  // shadow margin is exactly `frame`; null when there is none.
  ToolkitWindow* FindCovered(const QRect& frame, const ToolkitWindow* veil) const;
  void UpdateScreen();

  QObject* anchor_ = nullptr;  // lives on the GUI thread; queued calls go to it
  std::thread::id gui_;
  std::map<uintptr_t, ToolkitWindow*> windows_;  // GUI thread only
  std::map<std::pair<uintptr_t, UINT_PTR>, QTimer*> qtimers_;  // GUI thread only

  mutable std::mutex m_;
  std::set<uintptr_t> dirty_;
  bool flushPosted_ = false;
  std::map<std::pair<uintptr_t, UINT_PTR>, uint64_t> timerGen_;
  uint64_t nextGen_ = 1;
  RECT screen_{0, 0, 1920, 1080};
  RECT work_{0, 0, 1920, 1040};
  std::atomic<bool> wakePosted_{false};
  std::optional<bool> compositingForTesting_;  // GUI thread only
};

}  // namespace orvo::ui::qt
