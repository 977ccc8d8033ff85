#pragma once
// What waits for the write gate: one place, one form.
//
// A handling that meets another program's lock leaves nothing behind
// (CWorkRunner: its writes rolled back, its effects dropped) and waits here
// until the gate opens. Whatever waits is kept in one of two shapes, in the
// order it began to wait:
//   a frame     its node, with the queue it came from (its home): the
//               desktop program's link and the urgent frames (the first
//               queue), a trusted device's connection (events a run could
//               not store among them), another source's address;
//   a work      work that waits as a whole and resumes (the finishes of
//               work done beside the worker, the devices' states to write
//               back, the record imports' slices): one entry however often
//               it met the lock.
// While a source's frame waits, that source's later frames that write meet
// the same closed gate and wait behind it; what writes nothing goes on. When
// the worker finds the database free again it calls Release: every kept
// frame goes back to its home as its source's next frame, each source's in
// its order and the sources that waited ahead of the others, and every kept
// work resumes. Nothing else in the worker keeps work for the database.
//
// The worker's alone (not thread-safe).
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "core/controller/CtrlMsg.h"

class CGateWaits {
 public:
  // A queue kept frames go back to.
  class IHome {
   public:
    virtual ~IHome() = default;
    // Puts the nodes back as their sources' next ones, in the order given,
    // those sources ahead of the others.
    virtual void PutBack(const std::vector<CtrlMsg*>& nodes) = 0;
  };

  // Work that waits as a whole: Waits() while it is kept; resume runs when
  // it is released.
  class Work {
   public:
    explicit Work(std::function<void()> resume = {}) : resume_(std::move(resume)) {}
    bool Waits() const { return waits_; }

   private:
    friend class CGateWaits;
    std::function<void()> resume_;
    bool waits_ = false;
  };

  ~CGateWaits();
  // Keeps a frame taken from home whose handling met the lock.
  void Keep(IHome* home, CtrlMsg* node);
  // Keeps work that met the lock (once: kept work stays where it is).
  void Keep(Work* work);
  // Nothing waits.
  bool Empty() const { return entries_.empty(); }
  // The frames kept.
  size_t Frames() const { return frames_; }
  // The gate opened: every kept frame goes back home, every kept work
  // resumes, in the order they began to wait.
  void Release();
  // The stop: every kept frame is handed to done with its home (done frees
  // it), kept work is forgotten.
  void Drop(const std::function<void(IHome*, CtrlMsg*)>& done);

 private:
  struct Entry {
    IHome* home = nullptr;
    CtrlMsg* node = nullptr;
    Work* work = nullptr;
  };
  std::vector<Entry> entries_;
  size_t frames_ = 0;
};
