#pragma once
// Work that the worker hands to threads beside it: what can take longer than
// the worker may be kept from the desktop program's requests, the devices'
// events and new connections (a device's data files built, an uploaded file
// hashed and read). A job runs on one of the threads and gives back what
// the worker finishes it with (the database changes and the answers, which
// stay the worker's); the finish waits until the worker runs it
// (RunFinished), which it is told of by `ready`.
//
// The jobs of one key (a device) run one after another, in the order they
// were posted; keys take turns, so one device's many jobs never keep
// another's first one waiting behind all of them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CBesideWork {
 public:
  // What the worker runs once the job is done (may be empty).
  using Finish = std::function<void()>;
  // The job itself; it must not throw.
  using Job = std::function<Finish()>;

  // threads: how many jobs run at once (0: each job runs on the caller at
  // Post, and its finish at once after it, as a test wants). ready: called
  // (on a job's thread) when a finish waits for the worker.
  CBesideWork(int threads, std::function<void()> ready);
  ~CBesideWork();  // Stop
  CBesideWork(const CBesideWork&) = delete;
  CBesideWork& operator=(const CBesideWork&) = delete;

  void Post(const std::wstring& key, Job job);
  // Runs the finishes of the jobs done so far, in the order the jobs ended
  // (the worker's), for about budget at most (one at least); true when
  // more wait to be run.
  bool RunFinished(std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::max());
  // The key's jobs queued or running, their finishes not run yet.
  size_t Pending(const std::wstring& key);
  // All jobs queued or running, their finishes not run yet.
  size_t Pending();
  // Ends the threads once their running jobs are done; jobs not started
  // and finishes not run are dropped.
  void Stop();

 private:
  void ThreadProc();
  // The threads' scheduling priority, below the rest of the program's.
  static constexpr int kNiceness = 10;

  const std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable work_;
  // The queued jobs by key, and the keys with queued jobs that none of the
  // threads runs now, in turn.
  std::unordered_map<std::wstring, std::deque<Job>> queued_;
  std::deque<std::wstring> turns_;
  std::unordered_map<std::wstring, size_t> pending_;  // queued, running or finishing, by key
  std::unordered_map<std::wstring, bool> running_;     // keys a thread runs a job of
  std::deque<std::pair<std::wstring, Finish>> finished_;
  size_t pendingAll_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
