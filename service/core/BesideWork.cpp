#include "service/core/BesideWork.h"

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

size_t CBesideWork::RunFinished() {
  std::deque<std::pair<std::wstring, Finish>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.swap(finished_);
  }
  for (auto& [key, finish] : finished) {
    if (finish) finish();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(key);
    if (found != pending_.end() && --found->second == 0) pending_.erase(found);
    if (pendingAll_ > 0) --pendingAll_;
  }
  return finished.size();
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
