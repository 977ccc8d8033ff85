/*
 * Threads that log and the thread that shows the lines share one mutex, held just for the
 * bookkeeping and released before the wake or the window is called. wakePending_ limits the wakes:
 * the first append after a drain sets it, later ones stay silent until Drain clears it.
 */
#include "service/app/LogWindowQueue.h"

#include <utility>

void CLogWindowQueue::Attach(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(m_);
  wake_ = std::move(wake);
  wakePending_ = false;
}

void CLogWindowQueue::Detach() {
  std::lock_guard<std::mutex> lock(m_);
  wake_ = nullptr;
  lines_.clear();
  pendingChars_ = 0;
  dropped_ = 0;
  wakePending_ = false;
}

bool CLogWindowQueue::IsAlive() {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<bool>(wake_);
}

void CLogWindowQueue::AppendAtEnd(const std::wstring& line) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!wake_) return;
    lines_.push_back(line);
    pendingChars_ += line.size();
    // The newest line stays even when it alone exceeds the bound: with a bound of 10, a waiting 6
    // and a new 12, the 6 goes.
    while (pendingChars_ > maxPendingChars_ && lines_.size() > 1) {
      pendingChars_ -= lines_.front().size();
      lines_.pop_front();
      ++dropped_;
    }
    if (!wakePending_) {
      wakePending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
}

void CLogWindowQueue::Drain(ILogWindow* window) {
  std::deque<std::wstring> lines;
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(m_);
    lines.swap(lines_);
    pendingChars_ = 0;
    dropped = std::exchange(dropped_, 0);
    // Cleared under the same lock as the swap, so a line appended right afterwards posts a new
    // wake.
    wakePending_ = false;
  }
  if (!window) return;
  if (dropped > 0) {
    window->ClearText();
    CLogDelegate::AppendLine(window, std::wstring(L"\r\n") + CLogDelegate::GetLevelTag(kLogWarn) + L"CLogWindowQueue::Drain: " +
                                         std::to_wstring(dropped) + L" log lines were not shown here (see the log file).");
  }
  for (const std::wstring& line : lines) CLogDelegate::AppendLine(window, line);
}

size_t CLogWindowQueue::PendingLines() {
  std::lock_guard<std::mutex> lock(m_);
  return lines_.size();
}
