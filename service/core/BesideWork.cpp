#include "service/core/BesideWork.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/util/RegularFile.h"

CBesideWork::CBesideWork(int threads, std::function<void()> ready) : ready_(std::move(ready)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadProc(); });
}

CBesideWork::~CBesideWork() { Stop(); }

void CBesideWork::Stop() {
  // A job reading a file ends its read now (it may be as large as an
  // upload may be, or slow to read), and then returns.
  readStop_ = true;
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

bool CBesideWork::Post(const std::wstring& key, Job job) { return Post(key, std::move(job), Tag()); }

bool CBesideWork::Post(const std::wstring& key, Job job, Tag tag) {
  if (threads_.empty()) {
    // No thread of its own: the job and its finish run here and now.
    if (Finish finish = job()) finish();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return true;
    std::deque<std::unique_ptr<Entry>>& jobs = queued_[key];
    if (!tag.same.empty()) {
      // The same request of the same connection waits for its turn: its
      // result, made once it starts, answers this one too. (One that has
      // started may have read what this request was sent after.)
      for (const std::unique_ptr<Entry>& waiting : jobs) {
        if (waiting->same != tag.same || waiting->connection != tag.connection) continue;
        if (tag.hold) waiting->holds.push_back(std::move(tag.hold));
        return false;
      }
    }
    auto entry = std::make_unique<Entry>();
    entry->key = key;
    entry->job = std::move(job);
    entry->connection = std::move(tag.connection);
    entry->same = std::move(tag.same);
    if (tag.hold) entry->holds.push_back(std::move(tag.hold));
    ++pending_[key];
    ++pendingAll_;
    jobs.push_back(std::move(entry));
    // A key takes its turn once its earlier job is over.
    if (jobs.size() == 1 && running_.count(key) == 0) turns_.push_back(key);
  }
  work_.notify_one();
  return true;
}

size_t CBesideWork::Drop(const std::function<bool(const std::wstring& key, const Connection& connection)>& gone) {
  using Owner = std::pair<std::wstring, Connection>;
  std::set<Owner> owners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, jobs] : queued_) {
      for (const std::unique_ptr<Entry>& entry : jobs) {
        if (!entry->connection.Empty()) owners.emplace(key, entry->connection);
      }
    }
    for (const auto& [key, entry] : running_) {
      if (!entry->dropped && !entry->connection.Empty()) owners.emplace(key, entry->connection);
    }
    for (const std::unique_ptr<Entry>& entry : finished_) {
      if (!entry->dropped && !entry->connection.Empty()) owners.emplace(entry->key, entry->connection);
    }
  }
  // Asked outside the lock: the answer may take the connections' lock.
  std::set<Owner> goneOwners;
  for (const Owner& owner : owners) {
    if (gone(owner.first, owner.second)) goneOwners.insert(owner);
  }
  if (goneOwners.empty()) return 0;
  const auto isGone = [&goneOwners](const Entry& entry) {
    return !entry.connection.Empty() && goneOwners.count(Owner(entry.key, entry.connection)) > 0;
  };
  std::vector<std::unique_ptr<Entry>> dropped;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto queued = queued_.begin(); queued != queued_.end();) {
      std::deque<std::unique_ptr<Entry>>& jobs = queued->second;
      for (auto job = jobs.begin(); job != jobs.end();) {
        if (!isGone(**job)) {
          ++job;
          continue;
        }
        Ended(queued->first);
        ++count;
        dropped.push_back(std::move(*job));
        job = jobs.erase(job);
      }
      if (!jobs.empty()) {
        ++queued;
        continue;
      }
      // No job of the key left to take a turn.
      turns_.erase(std::remove(turns_.begin(), turns_.end(), queued->first), turns_.end());
      queued = queued_.erase(queued);
    }
    // A running job goes on (it cannot be stopped halfway); what it gives
    // back is dropped once it is done.
    for (auto& [key, entry] : running_) {
      if (!entry->dropped && isGone(*entry)) {
        entry->dropped = true;
        ++count;
      }
    }
    for (auto entry = finished_.begin(); entry != finished_.end();) {
      const bool wasDropped = (*entry)->dropped;
      if (!wasDropped && !isGone(**entry)) {
        ++entry;
        continue;
      }
      if (!wasDropped) ++count;
      Ended((*entry)->key);
      dropped.push_back(std::move(*entry));
      entry = finished_.erase(entry);
    }
  }
  // What they kept (the frames' places among them) goes now, outside the
  // lock.
  dropped.clear();
  return count;
}

void CBesideWork::ThreadProc() {
  // Below the worker, the connections and the events in the processor's
  // favour: what runs here (and the threads it starts, which inherit this)
  // takes what they leave.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
  const CReadStopScope reads(readStop_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) return;
    std::wstring key = std::move(turns_.front());
    turns_.pop_front();
    auto queued = queued_.find(key);
    std::unique_ptr<Entry> entry = std::move(queued->second.front());
    queued->second.pop_front();
    running_[key] = entry.get();
    Job job = std::move(entry->job);
    lock.unlock();
    Finish finish = job();
    job = nullptr;  // what only the job needed goes now
    lock.lock();
    running_.erase(key);
    // Its queued jobs may all have been dropped meanwhile.
    queued = queued_.find(key);
    if (queued != queued_.end() && queued->second.empty()) {
      queued_.erase(queued);
    } else if (queued != queued_.end()) {
      turns_.push_back(key);
      work_.notify_one();
    }
    // Also when it was dropped: what it keeps goes on the worker, as that
    // of every other job.
    entry->finish = std::move(finish);
    finished_.push_back(std::move(entry));
    lock.unlock();
    if (ready_) ready_();
    lock.lock();
  }
}

bool CBesideWork::RunFinished(std::chrono::steady_clock::duration budget, const RunOne& run, bool* kept) {
  if (kept != nullptr) *kept = false;
  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    std::unique_ptr<Entry> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_.empty()) return false;
      if (!first && std::chrono::steady_clock::now() - start >= budget) return true;
      next = std::move(finished_.front());
      finished_.pop_front();
    }
    if (!next->dropped && next->finish) {
      if (!run) {
        next->finish();
      } else if (!run(next->finish)) {
        // Run again later, before those that ended after it.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_front(std::move(next));
        if (kept != nullptr) *kept = true;
        return true;
      }
    }
    const std::wstring key = std::move(next->key);
    next.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    Ended(key);
  }
}

void CBesideWork::Ended(const std::wstring& key) {
  const auto found = pending_.find(key);
  if (found != pending_.end() && --found->second == 0) pending_.erase(found);
  if (pendingAll_ > 0) --pendingAll_;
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
