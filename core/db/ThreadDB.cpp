#include "core/db/ThreadDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {

// One thread's connection as the program's list of them sees it.
struct Slot {
  std::shared_ptr<CppSQLite3DB> db = std::make_shared<CppSQLite3DB>();
  // Raised while the owning thread is inside GetThreadDB: a hold leaves the
  // connection alone then.
  std::atomic<int> entering{0};
  // Closed by a hold: the owner opens it again on its next call.
  std::atomic<bool> closed{false};
  // An open was tried (read and written by the owning thread only).
  bool opened = false;
};

struct Registry {
  std::mutex lock;
  std::condition_variable released;
  std::atomic<bool> holding{false};
  std::thread::id holder;
  std::vector<Slot*> slots;
};

// Never destroyed: threads may end after the program's statics.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// The calling thread's slot, listed while the thread lives.
class ThreadSlot {
 public:
  ThreadSlot() = default;
  ~ThreadSlot() { Drop(); }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  Slot* Get() {
    if (!slot_) {
      auto slot = std::make_unique<Slot>();
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      registry.slots.push_back(slot.get());
      slot_ = std::move(slot);
    }
    return slot_.get();
  }
  // Unlists and releases the connection (it closes once no statement of it
  // is left).
  void Drop() {
    if (!slot_) return;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      std::erase(registry.slots, slot_.get());
    }
    slot_.reset();
  }

 private:
  std::unique_ptr<Slot> slot_;
};

thread_local ThreadSlot t_slot;
thread_local std::shared_ptr<CppSQLite3DB> t_override;

// In use by its thread: inside a transaction, or with a statement open.
bool IsBusy(const CppSQLite3DB& db) {
  sqlite3* handle = db.Handle();
  return handle && (sqlite3_get_autocommit(handle) == 0 || sqlite3_next_stmt(handle, nullptr) != nullptr);
}

class Entering {
 public:
  explicit Entering(Slot* slot) : slot_(slot) { slot_->entering.fetch_add(1); }
  ~Entering() { slot_->entering.fetch_sub(1); }
  Entering(const Entering&) = delete;
  Entering& operator=(const Entering&) = delete;

 private:
  Slot* slot_;
};

// The way through the list's lock: the first open, an open after a hold,
// and any call while a hold is on.
std::shared_ptr<CppSQLite3DB> OpenThreadDB(Slot* slot) {
  Registry& registry = TheRegistry();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(registry.lock);
  registry.released.wait(guard, [&] {
    return !registry.holding.load() || registry.holder == self || IsBusy(*slot->db);
  });
  Entering entering(slot);
  // Marked before the open: a failed open is not tried again on this thread.
  const bool open = !slot->opened || slot->closed.load();
  slot->opened = true;
  slot->closed.store(false);
  guard.unlock();
  if (open) {
    slot->db->Open(GetThreadDBPath().GetString());
    try {
      slot->db->ExecuteDML(L"PRAGMA journal_mode=WAL;");
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Warn(L"%s:WAL journal not available: %s", L"GetThreadDB", e.errorMessage());
    }
  }
  return slot->db;
}

}  // namespace

CString GetThreadDBPath() { return GetExeRelativePath(L"DB/ORVO.db"); }

std::shared_ptr<CppSQLite3DB> GetThreadDB() {
  if (t_override) return t_override;
  Slot* slot = t_slot.Get();
  {
    // Raised before the hold is looked at: a hold that starts meanwhile
    // sees the connection being handed out and leaves it.
    Entering entering(slot);
    if (slot->opened && !TheRegistry().holding.load() && !slot->closed.load()) return slot->db;
  }
  return OpenThreadDB(slot);
}

void CloseThreadDB() { t_slot.Drop(); }

bool CConnectionHold::Begin(std::chrono::milliseconds limit, CString* why) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.holding.load()) {
      if (why) *why = L"another restore holds the connections";
      return false;
    }
    registry.holder = std::this_thread::get_id();
    registry.holding.store(true);
  }
  holding_ = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int busy = 0;
    {
      std::lock_guard<std::mutex> guard(registry.lock);
      for (Slot* slot : registry.slots) {
        // Being handed out, held by a caller, or running a statement or a
        // transaction of its thread: left alone until idle.
        if (slot->entering.load() != 0) {
          ++busy;
          continue;
        }
        CppSQLite3DB& db = *slot->db;
        if (!db.IsOpen()) continue;
        if (slot->db.use_count() > 1 || IsBusy(db)) {
          ++busy;
          continue;
        }
        db.Close();
        slot->closed.store(true);
      }
    }
    if (busy == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      End();
      if (why) why->Format(L"%d connection(s) stayed in use", busy);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CConnectionHold::End() {
  if (!holding_) return;
  holding_ = false;
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.holding.store(false);
    registry.holder = std::thread::id();
  }
  registry.released.notify_all();
}

bool IsConnectionHoldOnForTesting() { return TheRegistry().holding.load(); }

CScopedThreadDatabase::CScopedThreadDatabase(std::shared_ptr<CppSQLite3DB> db)
    : previous_(std::exchange(t_override, std::move(db))) {}

CScopedThreadDatabase::~CScopedThreadDatabase() { t_override = std::move(previous_); }
