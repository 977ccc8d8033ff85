#pragma once
// The one way out of the worker for what leaves the process because of a
// handling: frames to devices, notices and answers to the desktop program,
// closes of connections, files offered to or removed for devices. While the
// worker runs a handling (CWorkRunner) every such effect is held and goes
// out, in the order it was asked for, only once the handling's writes are
// committed; a handling that is not committed (another program's lock, a
// full disk) leaves nothing that tells of its writes. So nothing is sent
// twice because the database was busy, and nothing is answered as stored
// before it is.
//
// What a person at a door waits for (an emergency's keep-open commands)
// goes out at once, whatever becomes of the handling's writes (AtOnce).
#include <functional>

class COutbox {
 public:
  using Effect = std::function<void()>;

  // True when an effect asked for now is held (a handling runs on this
  // thread and no AtOnce scope is open).
  static bool Holds();
  // Runs the effect once the handling's writes are committed (at once when
  // Holds() is false). It runs later within the input scope it was asked in
  // (its source's address and device), so that its lines pass its source's
  // gate as they would have at once.
  static void Emit(Effect effect);
  // Emits send: at once when nothing is held (its result returned), else
  // held, and heldResult returned: what becomes of a held send is known only
  // when it goes out, so whatever tells of it (a line that it succeeded or
  // failed, a receipt tick) belongs in send itself (CDeviceControl's Sent),
  // never after this call.
  template <typename Send>
  static auto SendOrHold(Send&& send, decltype(send()) heldResult) -> decltype(send()) {
    if (!Holds()) return send();
    Emit(std::forward<Send>(send));
    return heldResult;
  }

  // While an object lives, the effects the calling thread asks for go out
  // at once.
  class AtOnce {
   public:
    AtOnce();
    ~AtOnce();
    AtOnce(const AtOnce&) = delete;
    AtOnce& operator=(const AtOnce&) = delete;

   private:
    bool previous_;
  };
};
