/*
 * Two ways to move work off the calling thread. The pool shares one job: threads and callers draw
 * piece numbers from the job's atomic counter until none is left, and Wait sleeps until the count
 * of finished pieces reaches the total. The serial queue has one thread, and a single condition
 * variable serves its posters, its drainers and that thread.
 */
#include "service/core/WorkPool.h"

#include <algorithm>

CWorkPool::CWorkPool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadProc(); });
}

CWorkPool::~CWorkPool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the mutex, so that a thread between testing its wait condition and falling asleep
    // cannot miss the notification.
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int CWorkPool::DefaultThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  // Leaves one processor to the caller: 8 processors give 3 threads, 2 give 1.
  // hardware_concurrency may return 0 for unknown, which gives none.
  return processors <= 1 ? 0 : static_cast<int>(std::min(3u, processors - 1));
}

void CWorkPool::Start(size_t count, std::function<void(size_t)> piece) {
  // Each job has its own counters. A thread still holding the previous job finds that one used up
  // and cannot take a piece of the new one by mistake.
  auto job = std::make_shared<Job>();
  job->piece = std::move(piece);
  job->count = count;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    job_ = std::move(job);
    ++generation_;
    started_.store(false, std::memory_order_release);
  }
  work_.notify_all();
}

bool CWorkPool::RunPiece(Job& job) {
  // Each index goes to one thread only. The counter runs past count once the pieces are gone,
  // which merely makes later calls return false.
  const size_t index = job.next.fetch_add(1);
  if (index >= job.count) return false;
  try {
    job.piece(index);
  } catch (...) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the first exception is kept. The piece still counts as done below, or Wait would never
    // return.
    if (!job.error) job.error = std::current_exception();
  }
  if (job.done.fetch_add(1) + 1 == job.count) {
    // Wait tests done under this mutex; taking it here keeps the notification from falling between
    // that test and its sleep.
    std::lock_guard<std::mutex> guard(mutex_);
    done_.notify_all();
  }
  return true;
}

bool CWorkPool::RunOne() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    job = job_;
  }
  return job != nullptr && RunPiece(*job);
}

void CWorkPool::Wait() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    job = job_;
  }
  if (job == nullptr) return;
  while (RunPiece(*job)) {
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return job->done.load() >= job->count; });
  // Dropped only if it is still the current job, then the error is rethrown to the waiting caller.
  if (job_ == job) job_.reset();
  if (job->error) std::rethrow_exception(job->error);
}

bool CWorkPool::Finished() {
  std::lock_guard<std::mutex> guard(mutex_);
  return job_ == nullptr || job_->done.load() >= job_->count;
}

void CWorkPool::ForEach(size_t count, std::function<void(size_t)> piece) {
  Start(count, std::move(piece));
  Wait();
}

void CWorkPool::ThreadProc() {
  unsigned long seen = 0;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A finished job may stay in job_ until Wait; comparing the generation keeps this thread
      // from waking for it again and again.
      work_.wait(lock, [&] { return stopping_ || (generation_ != seen && job_ != nullptr); });
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    started_.store(true, std::memory_order_release);
    while (RunPiece(*job)) {
    }
  }
}

CSerialQueue::CSerialQueue(size_t limit) : limit_(std::max<size_t>(1, limit)) {
  thread_ = std::thread([this] { ThreadProc(); });
}

CSerialQueue::~CSerialQueue() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CSerialQueue::Post(std::function<void()> task) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.size() < limit_; });
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void CSerialQueue::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty deque is not enough: the last task has left it while it still runs, which running_
  // shows.
  changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

void CSerialQueue::ThreadProc() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    // The task runs without the lock, so others can post meanwhile.
    lock.unlock();
    changed_.notify_all();  // room for a waiting Post
    task();
    lock.lock();
    running_ = false;
    changed_.notify_all();  // a Drain may be done
  }
}
