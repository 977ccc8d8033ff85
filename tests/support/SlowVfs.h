#pragma once
// A slow disk inside a test's own process: while an object of this class
// lives, SQLite's default file system is one over the one before it whose
// writes to database files (not their logs) wait a set time a page, as a
// disk that seeks for every page it writes. Only connections opened while
// it lives use it; they are closed before it ends. (A program the test
// starts gets the slow disk from SlowDisk.h instead.)
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace orvo::test {

class SlowDatabaseWrites {
 public:
  SlowDatabaseWrites() {
    base_ = sqlite3_vfs_find(nullptr);
    Instance() = this;
    vfs_.iVersion = base_->iVersion < 3 ? base_->iVersion : 3;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.mxPathname = base_->mxPathname;
    vfs_.zName = "orvo-slow-database-writes";
    vfs_.xOpen = Open;
    vfs_.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return Base()->xDelete(Base(), name, sync); };
    vfs_.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
      return Base()->xAccess(Base(), name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
      return Base()->xFullPathname(Base(), name, size, out);
    };
    vfs_.xDlOpen = [](sqlite3_vfs*, const char* name) { return Base()->xDlOpen(Base(), name); };
    vfs_.xDlError = [](sqlite3_vfs*, int size, char* out) { Base()->xDlError(Base(), size, out); };
    vfs_.xDlSym = [](sqlite3_vfs*, void* library, const char* name) { return Base()->xDlSym(Base(), library, name); };
    vfs_.xDlClose = [](sqlite3_vfs*, void* library) { Base()->xDlClose(Base(), library); };
    vfs_.xRandomness = [](sqlite3_vfs*, int size, char* out) { return Base()->xRandomness(Base(), size, out); };
    vfs_.xSleep = [](sqlite3_vfs*, int us) { return Base()->xSleep(Base(), us); };
    vfs_.xCurrentTime = [](sqlite3_vfs*, double* out) { return Base()->xCurrentTime(Base(), out); };
    vfs_.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return Base()->xGetLastError(Base(), size, out); };
    if (vfs_.iVersion >= 2) {
      vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return Base()->xCurrentTimeInt64(Base(), out); };
    }
    if (vfs_.iVersion >= 3) {
      vfs_.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
        return Base()->xSetSystemCall(Base(), name, call);
      };
      vfs_.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return Base()->xGetSystemCall(Base(), name); };
      vfs_.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return Base()->xNextSystemCall(Base(), name); };
    }
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SlowDatabaseWrites() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
    Instance() = nullptr;
  }
  SlowDatabaseWrites(const SlowDatabaseWrites&) = delete;
  SlowDatabaseWrites& operator=(const SlowDatabaseWrites&) = delete;

  // Each write of a database file waits this long a page of 4 KiB from now
  // on (0: none).
  void SetPageDelay(std::chrono::microseconds delay) { delay_ = delay.count(); }
  // The pages written to database files so far.
  long PagesWritten() const { return pages_.load(); }
  // Called on the syncing thread as a database file (true) or its log
  // (false) is about to be synced; set before the connections that sync
  // are opened.
  void OnSync(std::function<void(bool database)> look) { onSync_ = std::move(look); }

 private:
  static constexpr int kPage = 4096;
  // An open file: the one below follows this header in the same memory.
  struct File {
    sqlite3_file base;
    bool database;
    sqlite3_file* Below() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static SlowDatabaseWrites*& Instance() {
    static SlowDatabaseWrites* instance = nullptr;
    return instance;
  }
  static sqlite3_vfs* Base() { return Instance()->base_; }
  static sqlite3_file* Below(sqlite3_file* file) { return reinterpret_cast<File*>(file)->Below(); }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* slow = reinterpret_cast<File*>(file);
    slow->base.pMethods = nullptr;
    slow->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = Base()->xOpen(Base(), name, slow->Below(), flags, outFlags);
    if (rc != SQLITE_OK || slow->Below()->pMethods == nullptr) return rc;
    static const sqlite3_io_methods methods = MakeMethods();
    slow->base.pMethods = &methods;
    return rc;
  }

  static sqlite3_io_methods MakeMethods() {
    sqlite3_io_methods m{};
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* f) {
      sqlite3_file* below = Below(f);
      const int rc = below->pMethods->xClose(below);
      f->pMethods = nullptr;
      return rc;
    };
    m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 at) {
      return Below(f)->pMethods->xRead(Below(f), data, amount, at);
    };
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 at) {
      if (reinterpret_cast<File*>(f)->database && amount >= kPage) {
        const long pages = (amount + kPage - 1) / kPage;
        Instance()->pages_ += pages;
        const long delay = Instance()->delay_.load();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay * pages));
      }
      return Below(f)->pMethods->xWrite(Below(f), data, amount, at);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return Below(f)->pMethods->xTruncate(Below(f), size); };
    m.xSync = [](sqlite3_file* f, int flags) {
      if (Instance()->onSync_) Instance()->onSync_(reinterpret_cast<File*>(f)->database);
      return Below(f)->pMethods->xSync(Below(f), flags);
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return Below(f)->pMethods->xFileSize(Below(f), size); };
    m.xLock = [](sqlite3_file* f, int lock) { return Below(f)->pMethods->xLock(Below(f), lock); };
    m.xUnlock = [](sqlite3_file* f, int lock) { return Below(f)->pMethods->xUnlock(Below(f), lock); };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Below(f)->pMethods->xCheckReservedLock(Below(f), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Below(f)->pMethods->xFileControl(Below(f), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) { return Below(f)->pMethods->xSectorSize(Below(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Below(f)->pMethods->xDeviceCharacteristics(Below(f));
    };
    m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return Below(f)->pMethods->xShmMap(Below(f), region, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return Below(f)->pMethods->xShmLock(Below(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { Below(f)->pMethods->xShmBarrier(Below(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) { return Below(f)->pMethods->xShmUnmap(Below(f), deleteFlag); };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int amount, void** out) {
      return Below(f)->pMethods->xFetch(Below(f), at, amount, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* page) {
      return Below(f)->pMethods->xUnfetch(Below(f), at, page);
    };
    return m;
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<long> delay_{0};
  std::atomic<long> pages_{0};
  std::function<void(bool)> onSync_;
};

}  // namespace orvo::test
