#pragma once
// What leaves the process because of one handling of the worker: frames to
// devices, notices and answers to the desktop program. While a handling runs
// (a device's frame, a desktop request, the finish of work done beside the
// worker) its sends are held here, and they go out, in their order, only
// once the handling's writes are committed; a handling that met a busy
// database is rolled back and run again later, and what it would have sent
// is dropped with it. So nothing is sent twice because the database was
// busy, and nothing is answered as stored before it is.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class COutbox {
 public:
  using Send = std::function<void()>;

  COutbox() = default;
  COutbox(const COutbox&) = delete;
  COutbox& operator=(const COutbox&) = delete;

  // The outbox of the handling the calling thread runs; null outside one.
  static COutbox* Current();
  // Holds a send until Release. It runs later within the input scope it was
  // held in (its source's address and device), so that its lines pass its
  // source's gate as they would have at once.
  void Hold(Send send);
  // Sends what is held, in order, on the calling thread (which must not be
  // running the handling any more: Scope ended).
  void Release();
  // Forgets what is held: nothing of it is sent.
  void Drop() { held_.clear(); }
  bool Empty() const { return held_.empty(); }

  // Makes an outbox the calling thread's current one while it lives.
  class Scope {
   public:
    explicit Scope(COutbox* outbox);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    COutbox* previous_;
  };

 private:
  struct Held {
    Send send;
    std::optional<std::wstring> address;  // the input scope it was held in
    std::wstring device;
  };
  std::vector<Held> held_;
};
