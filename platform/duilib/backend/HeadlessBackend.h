#pragma once
// The headless backend: windows exist only as toolkit state, nothing is
// drawn, and a test drives everything that would come from a user or a
// clock. It is the backend in use until another is set.
//
// Text metrics: a character is (font size / 2) pixels wide, at least 1, and
// an East Asian wide character font size pixels; a line is font size pixels
// high, a text as many lines high as it has line breaks plus one and as wide
// as its widest line. So "Hello" in a 12-pixel font measures 30 x 12.
//
// Screen: 1920 x 1080, work area (the full-screen client area) 1920 x 1040
// at the top left, until SetScreen.
//
// Clock and timers: a virtual clock that starts at 0 and moves only with
// AdvanceClock. A timer's first tick is due one period after it was set (a
// period below 10 ms counts as 10 ms); AdvanceClock fires every tick due up
// to the new time in time order, each by posting WM_TIMER to its window and
// then running the calling thread's queue (windows of other threads handle
// theirs on their own loops). FireTimer ticks one timer now.
//
// Modal loops: every ShowModal takes the next answer queued with
// AnswerNextModal (first in, first out) and runs it inside its loop, on the
// modal thread, once the window is shown; it usually clicks a button that
// closes the window. Without an answer the loop just waits for messages
// (a Close from another thread ends it). A loop that receives nothing for
// the modal time limit (20 s, SetModalTimeout) gives up: the window is
// destroyed, ShowModal returns (UINT)-1 and ModalTimeouts() counts it.
//
// File dialogs: answered from the queue of AnswerNextFileDialog (a path, or
// cancel for an empty answer); with none queued, cancelled.
//
// Images: nothing is drawn, so nothing is cached; DropImage only records the
// path (GetDroppedImages).
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/duilib/backend/UIBackend.h"

namespace orvo::ui {

class HeadlessBackend : public IUIBackend {
 public:
  static HeadlessBackend& Instance();

  void WindowCreated(HWND hWnd) override;
  void WindowDestroyed(HWND hWnd) override;
  void WindowChanged(HWND hWnd) override;
  void Invalidate(HWND hWnd) override;
  void RunLoop(const std::function<bool()>& done) override;
  void Wake(std::thread::id thread) override;
  void ModalLoopStarting(HWND hWnd) override;
  void SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs) override;
  void KillTimer(HWND hWnd, UINT_PTR id) override;
  uint64_t NowMs() override;
  SIZE MeasureText(const TFontInfo& font, const std::wstring& text) override;
  RECT GetScreenRect() override;
  RECT GetWorkArea() override;
  bool ChooseFile(const FileDialogRequest& request, std::wstring* path) override;
  void DropImage(const std::wstring& path) override;

  // --- driven by tests ---
  void AnswerNextModal(std::function<void(HWND)> answer);
  size_t PendingModalAnswers() const;
  void SetModalTimeout(uint32_t ms);
  int ModalTimeouts() const;

  void AdvanceClock(uint64_t ms);
  // Posts WM_TIMER for this timer now and runs the calling thread's queue;
  // false when the window has no such timer.
  bool FireTimer(HWND hWnd, UINT_PTR id);
  bool HasTimer(HWND hWnd, UINT_PTR id) const;
  UINT GetTimerElapse(HWND hWnd, UINT_PTR id) const;

  void AnswerNextFileDialog(const std::wstring& path);
  std::vector<FileDialogRequest> GetFileDialogRequests() const;

  // The image files dropped so far (DropImage), oldest first.
  std::vector<std::wstring> GetDroppedImages() const;

  void SetScreen(RECT screen, RECT workArea);
  uint64_t GetInvalidateCount() const { return invalidations_.load(); }

  // Forgets scripted answers, timers, requests and the clock (between tests).
  void Reset();

 private:
  struct Timer {
    UINT elapse = 0;
    uint64_t due = 0;
  };
  using TimerKey = std::pair<uintptr_t, UINT_PTR>;

  mutable std::mutex m_;
  std::deque<std::function<void(HWND)>> modalAnswers_;
  std::deque<std::wstring> fileAnswers_;
  std::vector<FileDialogRequest> fileRequests_;
  std::vector<std::wstring> droppedImages_;
  std::map<TimerKey, Timer> timers_;
  uint64_t now_ = 0;
  uint32_t modalTimeoutMs_ = 20000;
  int modalTimeouts_ = 0;
  RECT screen_{0, 0, 1920, 1080};
  RECT work_{0, 0, 1920, 1040};
  std::atomic<uint64_t> invalidations_{0};
};

}  // namespace orvo::ui
