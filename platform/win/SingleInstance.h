#pragma once
// One running copy of a program: a named lock held for as long as the
// process (or the holder object) wants it, through which a later copy asks
// the holder to come forward.
//
// The lock is a listening Unix socket in the abstract namespace, named after
// the program and the user: the kernel frees the name when the holder ends,
// so nothing stale is left after a crash. A later copy that finds the name
// taken connects and sends "raise"; the holder's listener thread answers
// "ok" and calls the holder's callback (on that thread). Both sides check
// that the peer runs as the same user: a socket of another user is not this
// program's copy and is neither obeyed nor trusted.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace orvo::process {

enum class InstanceState {
  kOnly,   // this object holds the lock now
  kOther,  // another copy holds it; it was asked to come forward
  kError,  // the lock could not be checked (no socket, or the name is held by another user)
};

class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // Takes the lock `name` (up to 100 bytes) for the calling user.
  // onRaise is called on the listener thread for every later copy's
  // request while the lock is held. With kOther, the holder answered within
  // answerTimeoutMs.
  InstanceState Acquire(const std::string& name, std::function<void()> onRaise, int answerTimeoutMs = 2000);
  // Closes the socket (a later copy then starts normally) and ends the
  // listener. Harmless when not held.
  void Release();
  bool IsHeld() const { return listenFd_ >= 0; }

  // The abstract socket name of a lock name for the calling user.
  static std::string SocketName(const std::string& name);

 private:
  void Listen();

  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends the listener
  std::thread listener_;
  std::function<void()> onRaise_;
};

}  // namespace orvo::process
