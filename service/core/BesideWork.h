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
//
// A job may answer a request that came on a device's connection (Tag): when
// that connection is gone, Drop takes its jobs out (those not started at
// once, with what they keep; a running one's finish once it is done), and a
// request identical to one of the same connection that waits for its turn
// is not queued again: the waiting job answers both.
#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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

  // The connection whose request a job answers: the socket, IP and port its
  // frame came with. No IP: the job answers no connection (the desktop
  // program's requests, the timer's work), and nothing drops it.
  struct Connection {
    int socket = -1;
    std::wstring ip;
    int port = 0;
    bool Empty() const { return ip.empty(); }
    auto operator<=>(const Connection&) const = default;
  };
  // What a job is posted with.
  struct Tag {
    Connection connection;
    // What the request asks for, when a job's result answers any request
    // that asks the same: a later one of the same key and connection that
    // finds it waiting (not started) is not queued. Empty: never merged.
    std::wstring same;
    // Kept until the job's finish has run or the job is dropped (the place
    // of the frame that asked for it); a merged request's joins the
    // waiting job's.
    std::shared_ptr<void> hold;
  };

  // threads: how many jobs run at once (0: each job runs on the caller at
  // Post, and its finish at once after it, as a test wants). ready: called
  // (on a job's thread) when a finish waits for the worker.
  CBesideWork(int threads, std::function<void()> ready);
  ~CBesideWork();  // Stop
  CBesideWork(const CBesideWork&) = delete;
  CBesideWork& operator=(const CBesideWork&) = delete;

  // Queues the job after the key's earlier ones. False when a job of the
  // same key, connection and non-empty tag.same waits for its turn: that
  // one answers this request too, job is dropped at once and tag.hold is
  // kept with the waiting job.
  bool Post(const std::wstring& key, Job job, Tag tag);
  // A job that answers no connection.
  bool Post(const std::wstring& key, Job job);
  // Drops the jobs of the connections gone(key, connection) says are gone
  // (asked once for each key and connection with jobs, outside the lock;
  // jobs of no connection are never asked about): jobs not started and
  // finishes not run are dropped at once with what they keep, a running
  // job runs on and its finish is dropped once it is done. The number of
  // jobs dropped, the running ones included.
  size_t Drop(const std::function<bool(const std::wstring& key, const Connection& connection)>& gone);
  // Runs a finish; false when it cannot be run now (the database is busy):
  // it is run again later, first.
  using RunOne = std::function<bool(const Finish& finish)>;
  // Runs the finishes of the jobs done so far, in the order the jobs ended
  // (the worker's), for about budget at most (one at least), each through
  // run when given; stops at a finish that run keeps (*kept is set). True
  // when more wait to be run (the kept one included).
  bool RunFinished(std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::max(),
                   const RunOne& run = {}, bool* kept = nullptr);
  // The key's jobs queued or running, their finishes not run yet.
  size_t Pending(const std::wstring& key);
  // All jobs queued or running, their finishes not run yet.
  size_t Pending();
  // Ends the threads once their running jobs are done; jobs not started
  // and finishes not run are dropped. A running job's reads of a file end
  // at once, as stopped (the threads' reads stop, CReadStopScope), so that
  // no job keeps the stop waiting for a long read.
  void Stop();

 private:
  // A job and what comes with it, from its Post until its finish has run
  // or it is dropped.
  struct Entry {
    std::wstring key;
    Job job;
    Finish finish;
    Connection connection;
    std::wstring same;
    std::vector<std::shared_ptr<void>> holds;
    bool dropped = false;  // running: its finish is dropped once it is done
  };
  void ThreadProc();
  // One job of the key less (queued, running or finishing). Under the lock.
  void Ended(const std::wstring& key);
  // The threads' scheduling priority, below the rest of the program's.
  static constexpr int kNiceness = 10;

  const std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable work_;
  // The queued jobs by key, and the keys with queued jobs that none of the
  // threads runs now, in turn.
  std::unordered_map<std::wstring, std::deque<std::unique_ptr<Entry>>> queued_;
  std::deque<std::wstring> turns_;
  std::unordered_map<std::wstring, size_t> pending_;  // queued, running or finishing, by key
  std::unordered_map<std::wstring, Entry*> running_;   // the job a thread runs, by key
  std::deque<std::unique_ptr<Entry>> finished_;
  size_t pendingAll_ = 0;
  bool stopping_ = false;
  // The threads' read stop, set as Stop begins.
  std::atomic<bool> readStop_{false};
  std::vector<std::thread> threads_;
};
