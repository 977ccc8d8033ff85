/*
 * Plays the window system from memory, with timers, clock, screen and scripted answers kept in
 * members guarded by m_. Code that runs handlers, such as RunLoop and AdvanceClock, first releases
 * m_, because a handler may call SetTimer or NowMs and the mutex is not recursive. Time moves only
 * through AdvanceClock, which turns due timers into posted messages, whereas the limit in RunLoop
 * is a real wait.
 */
#include "platform/duilib/backend/HeadlessBackend.h"

#include <algorithm>

#include "platform/log/Log.h"
#include "platform/duilib/UIManager.h"

namespace orvo::ui {

namespace {
// A function-local static is initialised on first use, so the pointer is ready even for a call
// made during static initialisation.
std::atomic<IUIBackend*>& CurrentBackend() {
  static std::atomic<IUIBackend*> backend{nullptr};
  return backend;
}

// Both ends of each range count: U+4E2D lies in 0x2E80 to 0xA4CF and is wide. Everything above
// U+FFE6 measures as narrow.
bool IsWide(wchar_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}
}  // namespace

IUIBackend* GetBackend() {
  IUIBackend* b = CurrentBackend().load();
  return b ? b : &HeadlessBackend::Instance();
}

// Only the pointer is stored, so the caller keeps the backend alive while it is in use. Null
// brings the headless backend back.
void SetBackend(IUIBackend* backend) { CurrentBackend() = backend; }

HeadlessBackend& HeadlessBackend::Instance() {
  static HeadlessBackend backend;
  return backend;
}

void HeadlessBackend::WindowCreated(HWND) {}

// Drops the window's timers whatever their id, so AdvanceClock posts no ticks to a window that is
// gone.
void HeadlessBackend::WindowDestroyed(HWND hWnd) {
  std::lock_guard<std::mutex> g(m_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == reinterpret_cast<uintptr_t>(hWnd)) it = timers_.erase(it);
    else ++it;
  }
}

void HeadlessBackend::WindowChanged(HWND) {}

void HeadlessBackend::Invalidate(HWND) { ++invalidations_; }

void HeadlessBackend::RunLoop(const std::function<bool()>& done) {
  while (!done()) {
    if (DispatchPostedMessages() > 0) continue;
    // Asked again just before waiting: another thread may have ended the loop meanwhile, and the
    // wait could then run to its full limit.
    if (done()) break;
    uint32_t timeout;
    {
      std::lock_guard<std::mutex> g(m_);
      timeout = modalTimeoutMs_;
    }
    // The limit covers one silent stretch, not the whole loop; each dispatched message starts it
    // afresh.
    if (!WaitForPostedMessage(timeout)) {
      {
        std::lock_guard<std::mutex> g(m_);
        ++modalTimeouts_;
      }
      GetProcessLog()->Warn(L"%s:no message for %u ms, the loop gives up", LOG_FUNC, timeout);
      return;
    }
  }
}

// Nothing to do, since RunLoop waits on the message queue itself.
void HeadlessBackend::Wake(std::thread::id) {}

// A dialog opened from within an answer takes the next entry, so nested dialogs are scripted in
// the order they open.
void HeadlessBackend::ModalLoopStarting(HWND hWnd) {
  std::function<void(HWND)> answer;
  {
    std::lock_guard<std::mutex> g(m_);
    if (modalAnswers_.empty()) return;
    answer = std::move(modalAnswers_.front());
    modalAnswers_.pop_front();
  }
  PostTask(std::this_thread::get_id(), [answer, hWnd] { answer(hWnd); });
}

// Setting an existing id overwrites its entry and restarts the period. At time 100 a period of 250
// is due at 350, and one of 3 is raised to 10 and due at 110.
void HeadlessBackend::SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs) {
  std::lock_guard<std::mutex> g(m_);
  const UINT elapse = std::max<UINT>(elapseMs, 10);
  timers_[TimerKey(reinterpret_cast<uintptr_t>(hWnd), id)] = Timer{elapse, now_ + elapse};
}

void HeadlessBackend::KillTimer(HWND hWnd, UINT_PTR id) {
  std::lock_guard<std::mutex> g(m_);
  timers_.erase(TimerKey(reinterpret_cast<uintptr_t>(hWnd), id));
}

uint64_t HeadlessBackend::NowMs() {
  std::lock_guard<std::mutex> g(m_);
  return now_;
}

// In a 12-pixel font a narrow and a wide character, a line break and one narrow character give 6 +
// 12 = 18 wide and 24 high. Empty text is 0 wide but one line high.
SIZE HeadlessBackend::MeasureText(const TFontInfo& font, const std::wstring& text) {
  const LONG size = font.iSize > 0 ? font.iSize : 12;
  const LONG narrow = std::max<LONG>(1, size / 2);
  LONG width = 0;
  LONG line = 0;
  LONG lines = 1;
  for (wchar_t c : text) {
    if (c == L'\n') {
      width = std::max(width, line);
      line = 0;
      ++lines;
      continue;
    }
    line += IsWide(c) ? size : narrow;
  }
  width = std::max(width, line);
  return SIZE{width, lines * size};
}

RECT HeadlessBackend::GetScreenRect() {
  std::lock_guard<std::mutex> g(m_);
  return screen_;
}

RECT HeadlessBackend::GetWorkArea() {
  std::lock_guard<std::mutex> g(m_);
  return work_;
}

bool HeadlessBackend::ChooseFile(const FileDialogRequest& request, std::wstring* path) {
  std::lock_guard<std::mutex> g(m_);
  // Recorded before the answer is looked up, so cancelled dialogs are listed too.
  fileRequests_.push_back(request);
  if (fileAnswers_.empty()) return false;
  std::wstring answer = fileAnswers_.front();
  fileAnswers_.pop_front();
  if (answer.empty()) return false;
  if (path) *path = answer;
  return true;
}

void HeadlessBackend::AnswerNextModal(std::function<void(HWND)> answer) {
  std::lock_guard<std::mutex> g(m_);
  modalAnswers_.push_back(std::move(answer));
}

size_t HeadlessBackend::PendingModalAnswers() const {
  std::lock_guard<std::mutex> g(m_);
  return modalAnswers_.size();
}

void HeadlessBackend::SetModalTimeout(uint32_t ms) {
  std::lock_guard<std::mutex> g(m_);
  modalTimeoutMs_ = ms;
}

int HeadlessBackend::ModalTimeouts() const {
  std::lock_guard<std::mutex> g(m_);
  return modalTimeouts_;
}

// From 0, advancing by 100 with periods of 30 and 50 ticks at 30, 50, 60, 90 and 100. Timers set
// by a handler join in if due by the target.
void HeadlessBackend::AdvanceClock(uint64_t ms) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> g(m_);
    target = now_ + ms;
  }
  for (;;) {
    TimerKey key;
    {
      std::lock_guard<std::mutex> g(m_);
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // The strict comparison gives equal due times to the first timer in key order.
        if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == timers_.end()) {
        now_ = target;
        return;
      }
      now_ = next->second.due;
      // Moved on before the message runs, so the handler may kill or restart the timer. Periods of
      // at least 10 ms also make the loop end.
      next->second.due += next->second.elapse;
      key = next->first;
    }
    PostMessageW(reinterpret_cast<HWND>(key.first), WM_TIMER, key.second, 0);
    DispatchPostedMessages();
  }
}

// An extra tick: neither the clock nor the timer's next due time changes.
bool HeadlessBackend::FireTimer(HWND hWnd, UINT_PTR id) {
  if (!HasTimer(hWnd, id)) return false;
  PostMessageW(hWnd, WM_TIMER, id, 0);
  DispatchPostedMessages();
  return true;
}

bool HeadlessBackend::HasTimer(HWND hWnd, UINT_PTR id) const {
  std::lock_guard<std::mutex> g(m_);
  return timers_.count(TimerKey(reinterpret_cast<uintptr_t>(hWnd), id)) > 0;
}

// Answers the stored period, at least 10, so 0 can only mean that there is no such timer.
UINT HeadlessBackend::GetTimerElapse(HWND hWnd, UINT_PTR id) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = timers_.find(TimerKey(reinterpret_cast<uintptr_t>(hWnd), id));
  return it == timers_.end() ? 0 : it->second.elapse;
}

void HeadlessBackend::AnswerNextFileDialog(const std::wstring& path) {
  std::lock_guard<std::mutex> g(m_);
  fileAnswers_.push_back(path);
}

std::vector<FileDialogRequest> HeadlessBackend::GetFileDialogRequests() const {
  std::lock_guard<std::mutex> g(m_);
  return fileRequests_;
}

void HeadlessBackend::SetScreen(RECT screen, RECT workArea) {
  std::lock_guard<std::mutex> g(m_);
  screen_ = screen;
  work_ = workArea;
}

void HeadlessBackend::Reset() {
  std::lock_guard<std::mutex> g(m_);
  modalAnswers_.clear();
  fileAnswers_.clear();
  fileRequests_.clear();
  timers_.clear();
  // Due times are absolute, so the clock can go back to 0 only together with clearing the timers.
  now_ = 0;
  modalTimeoutMs_ = 20000;
  modalTimeouts_ = 0;
  screen_ = RECT{0, 0, 1920, 1080};
  work_ = RECT{0, 0, 1920, 1040};
}

}  // namespace orvo::ui
