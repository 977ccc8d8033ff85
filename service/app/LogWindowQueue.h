#pragma once
// The log window's intake: any thread's echoed lines wait here until the
// window's thread takes them, so a logging thread never waits for the
// window. The first line that finds the queue empty calls the wake-up (the
// window posts itself a message); the window's thread then applies every
// waiting line in order, with the log window's length rule.
//
// The queue is bounded: past maxPendingChars characters the oldest waiting
// lines are dropped (a window that cannot keep up would soon clear them
// anyway). The window is then cleared and says first how many lines it
// never showed; the bound leaves room for that note beside the lines kept,
// so the length rule does not clear it away.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/log/Logger.h"

class CLogWindowQueue : public ILogWindow {
 public:
  static constexpr size_t kDefaultMaxPendingChars = kLogWindowMaxText - 512;

  explicit CLogWindowQueue(size_t maxPendingChars = kDefaultMaxPendingChars) : maxPendingChars_(maxPendingChars) {}

  // Lines are taken from now on; wake is called from the logging thread
  // (without the queue's lock held) whenever lines start to wait.
  void Attach(std::function<void()> wake);
  // No more lines are taken; waiting ones are dropped.
  void Detach();

  bool IsAlive() override;
  // The length rule is applied when the lines reach the window.
  int GetTextLength() override { return 0; }
  void ClearText() override {}
  void AppendAtEnd(const std::wstring& line) override;

  // On the window's thread: every waiting line, in order, into the window
  // (when lines were dropped since the last time: into the cleared window,
  // after a note of how many).
  void Drain(ILogWindow* window);

  size_t PendingLines();

 private:
  std::mutex m_;
  std::function<void()> wake_;
  std::deque<std::wstring> lines_;
  size_t pendingChars_ = 0;
  size_t dropped_ = 0;
  bool wakePending_ = false;
  size_t maxPendingChars_;
};
