/*
 * Runs a function as a SQLite transaction on the calling thread's connection, or as a savepoint
 * when one is already open, and decides from exceptions, failure counters and SQLite's own state
 * whether to keep it. Each run that begins pushes a frame on a thread-local stack; AfterCommit and
 * AfterRollback, called from the work, add their hooks to the top frame. The frame is popped
 * before the outcome is acted on, and its hooks then run or, when a savepoint inside another run
 * is released, pass to the enclosing frame.
 */
#include "core/db/Transaction.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "platform/text/Unicode.h"

namespace orvo::db {

namespace {

// The hooks of one RunTransaction of the thread, the innermost last.
struct Frame {
  std::vector<std::function<void()>> commit;
  std::vector<std::function<void(bool)>> rollback;
};
thread_local std::vector<Frame> t_frames;

// sqlite3_get_autocommit returns 0 while a transaction is open, including one that other code
// began on this connection.
bool Open(const std::shared_ptr<CppSQLite3DB>& db) {
  return db && db->IsOpen() && sqlite3_get_autocommit(db->Handle()) == 0;
}

// Runs a statement whose own failure changes nothing of the outcome (the
// transaction is being given up).
void Quietly(CppSQLite3DB& db, const std::wstring& sql) {
  try {
    db.ExecuteDML(sql.c_str());
  } catch (const CppSQLite3Exception&) {
  }
}

}  // namespace

bool InTransaction() { return !t_frames.empty(); }

void AfterCommit(std::function<void()> hook) {
  if (t_frames.empty()) {
    hook();
    return;
  }
  t_frames.back().commit.push_back(std::move(hook));
}

void AfterRollback(std::function<void(bool busy)> hook) {
  if (!t_frames.empty()) t_frames.back().rollback.push_back(std::move(hook));
}

TxOutcome RunTransaction(const std::function<void()>& work, TxOptions options, std::wstring* error) {
  const uint64_t failures = FailuresOnThisThread();
  const uint64_t lockFailures = LockFailuresOnThisThread();
  const auto note = [&](const std::wstring& text) {
    if (error != nullptr) *error = text;
  };
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    note(e.errorMessage());
    return IsBusyError(e) ? TxOutcome::kBusy : TxOutcome::kFailed;
  }
  if (!db || !db->IsOpen()) {
    note(L"the database is not open");
    return TxOutcome::kFailed;
  }
  // Inside an open transaction (this thread's, or one a store began): a
  // savepoint of it.
  const bool nested = Open(db);
  if (!nested && !t_frames.empty()) {
    // The outer transaction was ended by a failure: nothing may run outside it.
    note(L"the transaction was ended by a failure");
    return TxOutcome::kFailed;
  }
  // The depth keeps nested names apart: directly inside one outer run the stack holds one frame,
  // so the savepoint is orvo_tx1.
  const std::wstring savepoint = L"orvo_tx" + std::to_wstring(t_frames.size());
  try {
    db->ExecuteDML(nested ? (L"SAVEPOINT " + savepoint).c_str()
                          : options.begin == TxBegin::kImmediate ? L"BEGIN IMMEDIATE" : L"BEGIN");
  } catch (const CppSQLite3Exception& e) {
    note(e.errorMessage());
    return IsBusyError(e) ? TxOutcome::kBusy : TxOutcome::kFailed;
  }
  // Pushed only once the begin has succeeded, so the early returns above leave the stack as it
  // was.
  t_frames.emplace_back();
  bool threw = false;
  try {
    work();
  } catch (const CppSQLite3Exception& e) {
    threw = true;
    note(e.errorMessage());
  } catch (const std::exception& e) {
    threw = true;
    note(orvo::text::Utf8ToWide(e.what()));
  } catch (...) {
    threw = true;
    note(L"an unknown exception");
  }
  Frame frame = std::move(t_frames.back());
  t_frames.pop_back();
  const bool metLock = LockFailuresOnThisThread() != lockFailures;
  // Both differences count from the start of this run, inner runs included. With 3 new failures of
  // which 1 was a lock, 3 > 1 tells that some other statement failed; with 2 of 2 it does not.
  const bool otherFailure = FailuresOnThisThread() - failures > LockFailuresOnThisThread() - lockFailures;
  TxOutcome outcome = TxOutcome::kCommitted;
  // A lock outranks other failures, even when the work caught it, because a busy transaction may
  // be run again.
  if (metLock) {
    if (!threw) note(L"another connection held a lock");
    outcome = TxOutcome::kBusy;
  } else if (threw || (options.anyFailureFails && otherFailure)) {
    if (!threw) note(L"a statement of it failed");
    outcome = TxOutcome::kFailed;
  } else if (!Open(db)) {
    // SQLite itself ended the transaction (a full disk, an I/O error).
    note(L"the transaction was ended by a failure");
    outcome = TxOutcome::kFailed;
  } else {
    try {
      // A COMMIT refused by a lock leaves the transaction open, so the rollback below still has
      // something to end.
      db->ExecuteDML(nested ? (L"RELEASE " + savepoint).c_str() : L"COMMIT");
    } catch (const CppSQLite3Exception& e) {
      note(e.errorMessage());
      outcome = IsBusyError(e) ? TxOutcome::kBusy : TxOutcome::kFailed;
    }
  }
  if (outcome == TxOutcome::kCommitted) {
    if (nested && !t_frames.empty()) {
      // Kept only once the outer transaction is.
      Frame& outer = t_frames.back();
      for (auto& hook : frame.commit) outer.commit.push_back(std::move(hook));
      for (auto& hook : frame.rollback) outer.rollback.push_back(std::move(hook));
    } else {
      for (const auto& hook : frame.commit) hook();
    }
    return outcome;
  }
  // Skipped when SQLite has already ended the transaction.
  if (Open(db)) {
    if (nested) {
      // ROLLBACK TO undoes the writes but leaves the savepoint on SQLite's stack; RELEASE takes it
      // off.
      Quietly(*db, L"ROLLBACK TO " + savepoint);
      Quietly(*db, L"RELEASE " + savepoint);
    } else {
      Quietly(*db, L"ROLLBACK");
    }
  }
  const bool busy = outcome == TxOutcome::kBusy;
  for (const auto& hook : frame.rollback) hook(busy);
  return outcome;
}

TxOutcome RunTransactionWith(const TransactionRunner& runner, const std::function<void()>& work, TxOptions options,
                             std::wstring* error) {
  return runner ? runner(work, options, error) : RunTransaction(work, options, error);
}

}  // namespace orvo::db
