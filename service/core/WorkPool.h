#pragma once
// A few threads that share the pieces of one job with the thread that hands
// it over: the worker parses and answers a run of device events with them
// while it alone stores the events.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CWorkPool {
 public:
  // threads: the pool's own threads (0: the caller runs every piece).
  explicit CWorkPool(int threads);
  ~CWorkPool();
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;

  // Starts a job: piece(i) for every i of [0, count), taken in increasing
  // order by the pool's threads and by callers of RunOne and Wait, and run
  // at the same time. One job at a time: Wait before the next Start.
  void Start(size_t count, std::function<void(size_t)> piece);
  // Runs the next piece nobody has taken on the calling thread; false when
  // every piece is taken.
  bool RunOne();
  // Runs the pieces nobody has taken, waits until every piece has run and
  // rethrows the first exception a piece threw.
  void Wait();
  // True when every piece of the job has run (or there is no job): Wait
  // then returns at once.
  bool Finished();
  // True once one of the pool's own threads has taken a piece of the job.
  bool Started() const { return started_.load(std::memory_order_acquire); }
  // Start and Wait.
  void ForEach(size_t count, std::function<void(size_t)> piece);

  // The number of threads the worker's pool gets on this machine: up to 3
  // beside the worker, none on a single processor.
  static int DefaultThreads();
  // The pool's own threads.
  int Threads() const { return static_cast<int>(threads_.size()); }

 private:
  struct Job {
    std::function<void(size_t)> piece;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::exception_ptr error;  // under the pool's mutex
  };
  void ThreadProc();
  // Runs one piece of the job; false when none was left to take.
  bool RunPiece(Job& job);

  std::mutex mutex_;
  std::condition_variable work_;  // a new job or the end
  std::condition_variable done_;  // a job's last piece ran
  std::shared_ptr<Job> job_;
  std::atomic<bool> started_{false};
  unsigned long generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A thread of its own that runs the tasks handed to it one after another,
// in the order they were posted: the worker hands it the answers of a run
// and goes on with the next one.
class CSerialQueue {
 public:
  // limit: the tasks that may wait; Post waits while that many do.
  explicit CSerialQueue(size_t limit);
  ~CSerialQueue();  // runs what was posted, then ends the thread
  CSerialQueue(const CSerialQueue&) = delete;
  CSerialQueue& operator=(const CSerialQueue&) = delete;

  // The task must not throw.
  void Post(std::function<void()> task);
  // Waits until every task posted so far has run.
  void Drain();

 private:
  void ThreadProc();

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a task posted or run, or the end
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;  // the thread is running a task it took
  bool stopping_ = false;
  std::thread thread_;
};
