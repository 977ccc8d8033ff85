#pragma once
// The one way into the worker's database work: every handling of the worker
// (a device's frame, a datagram, a desktop request, a new connection, a
// tick's job, the finish of work done beside the worker, a run of events, an
// import's slice, the devices' states written back) runs here as one
// transaction (orvo::db::RunTransaction) whose effects are held (COutbox)
// until it is committed. The outcome is seen here, at one place, whatever
// the handlers caught:
//   committed  the held effects go out, in order;
//   busy       another connection's lock kept it back: nothing of it stays
//              or goes out, the write gate closes (CWriteGate), and the
//              caller keeps the handling to run again once the gate opens;
//   failed     any other failure (a full disk): nothing of it stays or goes
//              out (logged); a device is then answered nothing and asks
//              again, an upload stays where it is.
//
// On another thread than the worker's (tests that handle messages
// themselves) and inside a handling, the work just runs (committed).
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/db/Transaction.h"

class CWriteGate;

class CWorkRunner {
 public:
  using Outcome = orvo::db::TxOutcome;

  explicit CWorkRunner(CWriteGate* gate) : gate_(gate) {}

  // The thread that runs the handlings (the worker).
  void SetWorkerThread(std::thread::id id) { worker_.store(id, std::memory_order_release); }
  bool OnWorker() const { return std::this_thread::get_id() == worker_.load(std::memory_order_acquire); }

  // Runs work as one handling. what names it in the line of a failure;
  // error, when given, receives the failure's text.
  Outcome Run(const std::function<void()>& work, orvo::db::TxOptions options = {}, const wchar_t* what = nullptr,
              std::wstring* error = nullptr);
  // The runner for a store that runs transactions of its own (the runs of
  // events, the record imports' slices and undo): on the worker each of its
  // outermost transactions is one handling (what names it); elsewhere, or
  // inside a handling, it is an ordinary transaction (a savepoint inside
  // one).
  orvo::db::TransactionRunner Transactions(const wchar_t* what);

  // True while the calling thread runs a handling's work.
  static bool InHandling();

 private:
  CWriteGate* gate_;
  std::atomic<std::thread::id> worker_{};
};
