#pragma once
// Re-entrant critical section and its scoped lock, used for every scoped
// critical region of both programs.
#include <mutex>

class CCriticalLock {
 public:
  CCriticalLock() = default;
  CCriticalLock(const CCriticalLock&) = delete;
  CCriticalLock& operator=(const CCriticalLock&) = delete;

  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCriticalLock* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCriticalLock* lock_;
};
