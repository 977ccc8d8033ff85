#include "gui/shell/common/GuiThread.h"

CGuiThreadPoster::CGuiThreadPoster() : state_(std::make_shared<State>()) {}

CGuiThreadPoster::~CGuiThreadPoster() { Stop(); }

void CGuiThreadPoster::Bind(HWND window) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->window = window;
  state_->thread = orvo::ui::GetWindowThread(window);
  state_->stopped = false;
}

bool CGuiThreadPoster::Post(std::function<void()> task) const {
  // Only the poster's own lock here: the link client calls this under its
  // observer lock, which a window's thread may wait for while it unregisters.
  std::thread::id thread;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->stopped || !state_->window) return false;
    thread = state_->thread;
  }
  if (thread == std::thread::id()) return false;
  std::weak_ptr<State> weak = state_;
  orvo::ui::PostTask(thread, [weak, task = std::move(task)] {
    // Runs on the window's thread, where Stop runs too: the checks and the
    // task cannot interleave with the window's end.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    HWND window = nullptr;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->stopped) return;
      window = state->window;
    }
    if (IsWindow(window)) task();
  });
  return true;
}

void CGuiThreadPoster::Stop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->stopped = true;
  state_->window = nullptr;
}

bool CGuiThreadPoster::IsBound() const {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->stopped) return false;
    window = state_->window;
  }
  return window && IsWindow(window);
}

bool IsShownOnline(int state, CIPCControl* link) {
  return state == 1 && (link ? link : CIPCControl::GetInstance())->IsConnected();
}

CLinkNoticeObserver::CLinkNoticeObserver(CIPCControl* link) : link_(link ? link : CIPCControl::GetInstance()) {}

CLinkNoticeObserver::~CLinkNoticeObserver() { Detach(); }

void CLinkNoticeObserver::Attach(HWND window) {
  poster_.Bind(window);
  if (!attached_) attached_ = link_->AddNotify(this);
}

void CLinkNoticeObserver::Detach() {
  // RemoveNotify waits for a delivery in progress (it takes the observer
  // lock), so nothing of this object runs on the link's thread afterwards.
  if (attached_) link_->RemoveNotify(this);
  attached_ = false;
  poster_.Stop();
}
