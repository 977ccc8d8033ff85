/*
 * Runs work as one database transaction and acts on its outcome: a busy one closes the write gate,
 * a failed one is logged. A thread-local count shows whether the calling thread is already inside
 * such a run; both entry points consult it, so that only the outermost call on the worker becomes
 * a handling.
 */
#include "service/core/Runner.h"

#include "core/log/Logger.h"
#include "service/core/WriteGate.h"

namespace {

thread_local int t_handlings = 0;

}  // namespace

bool CWorkRunner::InHandling() { return t_handlings > 0; }

CWorkRunner::Outcome CWorkRunner::Run(const std::function<void()>& work, orvo::db::TxOptions options,
                                      const wchar_t* what, std::wstring* errorOut) {
  if (t_handlings > 0 || !OnWorker()) {
    work();
    return Outcome::kCommitted;
  }
  // A caller may pass no errorOut, yet the log line below reads the text, so a local string takes
  // its place.
  std::wstring local;
  std::wstring& error = errorOut != nullptr ? *errorOut : local;
  ++t_handlings;
  const Outcome outcome = orvo::db::RunTransaction(work, options, &error);
  --t_handlings;
  if (outcome == Outcome::kBusy) {
    if (gate_ != nullptr) gate_->MetBusy();
  } else if (outcome == Outcome::kFailed) {
    GetLogger()->Error(L"%s: %s failed: %s; nothing of it is kept or told.", LOG_FUNC,
                       what != nullptr ? what : L"a handling", error.c_str());
  }
  return outcome;
}

orvo::db::TransactionRunner CWorkRunner::Transactions(const wchar_t* what) {
  // Only the pointers are captured: the runner object and the text of what must outlive the
  // returned function.
  return [this, what](const std::function<void()>& work, orvo::db::TxOptions options, std::wstring* error) {
    // Not through Run here: it would call work bare, without the transaction the caller asked for.
    if (t_handlings > 0 || !OnWorker()) return orvo::db::RunTransaction(work, options, error);
    return Run(work, options, what, error);
  };
}
