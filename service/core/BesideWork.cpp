#include "service/core/BesideWork.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

CBesideWork::CBesideWork(int threads, std::function<void()> ready) : ready_(std::move(ready)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadProc(); });
}

CBesideWork::~CBesideWork() { Stop(); }

void CBesideWork::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void CBesideWork::Post(const std::wstring& key, Job job) {
  if (threads_.empty()) {
    // No thread of its own: the job and its finish run here and now.
    if (Finish finish = job()) finish();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    ++pending_[key];
    ++pendingAll_;
    std::deque<Job>& jobs = queued_[key];
    jobs.push_back(std::move(job));
    // A key takes its turn once its earlier job is over.
    if (jobs.size() == 1 && running_.count(key) == 0) turns_.push_back(key);
  }
  work_.notify_one();
}

void CBesideWork::ThreadProc() {
  // Below the worker, the connections and the events in the processor's
  // favour: what runs here (and the threads it starts, which inherit this)
  // takes what they leave.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    std::wstring key = std::move(turns_.front());
    turns_.pop_front();
    auto queued = queued_.find(key);
    Job job = std::move(queued->second.front());
    queued->second.pop_front();
    running_[key] = true;
    lock.unlock();
    Finish finish = job();
    lock.lock();
    running_.erase(key);
    queued = queued_.find(key);
    if (queued->second.empty()) {
      queued_.erase(queued);
    } else {
      turns_.push_back(key);
      work_.notify_one();
    }
    finished_.emplace_back(std::move(key), std::move(finish));
    lock.unlock();
    if (ready_) ready_();
    lock.lock();
  }
}

bool CBesideWork::RunFinished(std::chrono::steady_clock::duration budget) {
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    std::pair<std::wstring, Finish> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_.empty()) return false;
      if (!first && std::chrono::steady_clock::now() - start >= budget) return true;
      next = std::move(finished_.front());
      finished_.pop_front();
    }
    if (next.second) next.second();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(next.first);
    if (found != pending_.end() && --found->second == 0) pending_.erase(found);
    if (pendingAll_ > 0) --pendingAll_;
  }
}

size_t CBesideWork::Pending(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pending_.find(key);
  return found != pending_.end() ? found->second : 0;
}

size_t CBesideWork::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pendingAll_;
}
