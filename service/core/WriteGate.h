#pragma once
// How the worker's database connection meets a lock that another connection
// holds (the desktop program clearing a large log, a backup tool, the
// checkpoint of the database's log): a statement waits for the lock at most
// kBusyWait, then fails as busy, and for kBusyPause after that every
// statement that meets a lock fails at once. Meanwhile the worker serves
// what needs no write (the desktop program's requests, new connections,
// ticks) and then tries again; what could not be written waits: a device
// frame whose handling met the lock keeps its place and is handled again,
// the events of a run stay unacknowledged, an import's slice is stored
// later, and the writes of work without a frame wait in order
// (CDeferredWrites).
//
// Another thread may ask the worker to start no write for a while (Pause):
// the checkpoint of the log takes the write lock between two of the worker's
// transactions instead of waiting for a moment when none is open.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class CppSQLite3DB;
struct sqlite3;

class CWriteGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A statement waits this long for another connection's lock at most.
  static constexpr auto kBusyWait = std::chrono::milliseconds(15);
  // After a statement gave up, writes are tried again this much later.
  static constexpr auto kBusyPause = std::chrono::milliseconds(35);

  // Installs the bounded wait on the connection; nothing when it is there
  // already (called again whenever the worker may have opened its
  // connection anew).
  void Attach(CppSQLite3DB& db);
  // True while the worker is to start no write: a statement met a lock less
  // than kBusyPause ago, or another thread paused the writes.
  bool Closed() const;
  // When the worker may try to write again (now when it is not closed).
  Clock::time_point OpenAt() const;
  // How many statements gave up so far (a handling that met a busy
  // database is told by a change of it).
  uint64_t BusyMet() const { return met_.load(std::memory_order_relaxed); }
  // Another thread: the worker starts no write for at most `limit`, until
  // Resume.
  void Pause(Clock::duration limit);
  void Resume();

 private:
  static int Wait(void* gate, int tries);
  static int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
  static Clock::time_point At(int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

  sqlite3* attached_ = nullptr;
  Clock::time_point waitStart_{};  // the worker's: when the present statement met the lock
  std::atomic<int64_t> busyUntil_{0};
  std::atomic<int64_t> pausedUntil_{0};
  std::atomic<uint64_t> met_{0};
};

// The worker's writes that no frame keeps a place for (a connection's end
// marks its device offline, a user file's MD5 text is recorded): one that
// meets a busy database waits, with every later one behind it, and they are
// tried again in order when the worker may write.
class CDeferredWrites {
 public:
  // Writes to the database; throws CppSQLite3Exception when that fails.
  using Write = std::function<void()>;

  explicit CDeferredWrites(const CWriteGate* gate) : gate_(gate) {}
  // Runs the write now unless others wait or the gate is closed; when it
  // meets a busy database it waits. Any other failure is logged with `what`
  // and the write is dropped. A write that waits keeps the input scope it
  // was asked in (its source's address and device): its lines, tried again
  // later, pass the input gate as its source's.
  void Run(const wchar_t* what, Write write);
  // Tries the waiting writes in order and stops at one that meets a busy
  // database. True when none waits any more.
  bool Retry();
  bool Empty() const { return waiting_.empty(); }
  size_t Waiting() const { return waiting_.size(); }
  // How many times a write met a busy database and was kept waiting (the
  // handling that asked for it met no busy database it did not mend).
  uint64_t Absorbed() const { return absorbed_; }

 private:
  struct Pending {
    std::wstring what;
    Write write;
    bool scoped = false;  // asked within an input scope
    std::wstring address;
    std::wstring device;
  };
  // Runs one write: false when it met a busy database.
  static bool TryOne(const std::wstring& what, const Write& write);

  const CWriteGate* gate_;
  std::deque<Pending> waiting_;
  uint64_t absorbed_ = 0;
};
