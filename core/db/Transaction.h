#pragma once
// One way to run a transaction on the calling thread's connection, and to
// learn what became of it: committed, kept back by another connection's lock
// (busy: nothing of it stays, it may be run again; IsLockFailureCode tells
// such a failure, SQLITE_PROTOCOL included), or failed for another
// reason (a full disk, an I/O error: nothing of it stays either). Whether the
// work met a lock or failed is seen here, at one place, whether or not the
// code that ran caught the failure: the wrapper counts every failed statement
// of the thread (FailuresOnThisThread, LockFailuresOnThisThread).
//
// What the work leaves to be done once its writes are kept (a message that
// tells they are stored, a file removed, memory that follows the rows) is
// registered with AfterCommit and runs only after the outermost transaction
// committed; AfterRollback registers what undoes memory when it did not.
// Called inside another RunTransaction of the thread, the work runs in a
// savepoint of it: its hooks join the outer transaction's when the savepoint
// is released, and its rollback hooks run at once when it is rolled back.
#include <functional>
#include <string>

namespace orvo::db {

enum class TxBegin {
  kDeferred,   // the write lock is taken by the first write (a work that only reads takes none)
  kImmediate,  // the write lock is taken at once (a work known to write)
};

enum class TxOutcome {
  kCommitted,
  kBusy,    // another connection's lock: nothing kept
  kFailed,  // any other failure: nothing kept
};

struct TxOptions {
  TxBegin begin = TxBegin::kDeferred;
  // A statement that failed for another reason than a lock fails the
  // transaction, whether or not the work caught it. Off for work that keeps
  // its own account of statements that failed alone (a failed insert among
  // many, undone by itself) and of a transaction SQLite ended on a failure.
  bool anyFailureFails = true;
};

// Runs work as one transaction (a savepoint inside an open one). error, when
// given, receives the failure's text for kBusy and kFailed.
TxOutcome RunTransaction(const std::function<void()>& work, TxOptions options = {}, std::wstring* error = nullptr);

// How a store that runs transactions of its own runs them: RunTransaction,
// or what its caller makes of it (the background program's worker runs
// each as one of its handlings). An empty one is RunTransaction.
using TransactionRunner =
    std::function<TxOutcome(const std::function<void()>& work, TxOptions options, std::wstring* error)>;
// Runs work with runner, or RunTransaction when runner is empty.
TxOutcome RunTransactionWith(const TransactionRunner& runner, const std::function<void()>& work,
                             TxOptions options = {}, std::wstring* error = nullptr);

// True while the calling thread runs the work of a RunTransaction.
bool InTransaction();

// Runs hook once the outermost transaction of the thread has committed; at
// once when no transaction is open.
void AfterCommit(std::function<void()> hook);
// Runs hook (with whether a lock kept it back) when the transaction it was
// registered in is rolled back; never when none is open.
void AfterRollback(std::function<void(bool busy)> hook);

}  // namespace orvo::db
