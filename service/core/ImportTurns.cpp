// The core object's room of the record file imports: their turns, their
// slices, their answers and their receipts, and the take-out of what an
// earlier run left.
#include "service/core/Control.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "service/core/ControlInternal.h"
#include "service/device/DeviceControl.h"
#include "service/net/InputLog.h"
#include "service/records/RecordImport.h"

using svc::control::Contain;

bool CControl::RecoverImports(std::chrono::steady_clock::duration limit) {
  if (importsRecovered_) return true;
  if (!recoveryLoaded_) {
    try {
      const std::vector<std::shared_ptr<CRecordFileImport>> found = CRecordFileImport::Unfinished();
      recovering_.assign(found.begin(), found.end());
      recoveryLoaded_ = true;
    } catch (const CppSQLite3Exception& e) {
      // Busy: tried again. Anything else will not mend itself: logged once,
      // and new imports go on.
      if (IsBusyError(e)) return false;
      GetLogger()->Error(L"%s: the imports an earlier run left could not be read: %s", LOG_FUNC, e.errorMessage());
      importsRecovered_ = true;
      return true;
    }
  }
  // One step at a time: the worker looks around between them. A step that
  // met the lock waits for the gate with the imports' slices.
  if (!recovering_.empty()) {
    bool more = true;
    bool busy = false;
    Contain(kServiceMsgTcpFrame, [&] { more = recovering_.front()->Step(limit, NotingBusy(&busy)); });
    if (busy && runner_.OnWorker()) waits_.Keep(&importsWait_);
    importStepFailed_ = more && recovering_.front()->StepFailed();
    if (!more) recovering_.pop_front();
    if (!recovering_.empty()) return false;
  }
  CRecordFileImport::PutBackLeftovers();
  importsRecovered_ = true;
  return true;
}

orvo::db::TransactionRunner CControl::ImportTransactions() { return runner_.Transactions(L"an import's slice"); }

orvo::db::TransactionRunner CControl::NotingBusy(bool* busy) {
  return [this, busy, run = ImportTransactions()](const std::function<void()>& work, orvo::db::TxOptions options,
                                                 std::wstring* error) {
    const orvo::db::TxOutcome outcome = run(work, options, error);
    if (outcome == orvo::db::TxOutcome::kBusy) *busy = true;
    return outcome;
  };
}

bool CControl::ImportWaits() const {
  if (!importsRecovered_) return true;
  for (const ActiveImport& active : activeImports_) {
    if (active.checked) return true;
  }
  return CanBeginImport();
}

bool CControl::CanBeginImport() const {
  if (activeImports_.size() >= kActiveImports) return false;
  for (const std::wstring& device : importTurns_) {
    if (!ImportActiveFor(device)) return true;
  }
  return false;
}

bool CControl::ImportActiveFor(const std::wstring& device) const {
  return std::any_of(activeImports_.begin(), activeImports_.end(),
                     [&](const ActiveImport& active) { return active.pending.reply.key.str() == device; });
}

void CControl::BeginImports() {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  // The devices take turns: the next device whose import may begin (none of
  // its own is under way: a device's files are imported in the order it
  // named them) begins, and goes to the back of the turns when more of its
  // files wait.
  for (size_t looked = 0; activeImports_.size() < kActiveImports && looked < importTurns_.size();) {
    const std::wstring device = importTurns_.front();
    importTurns_.pop_front();
    if (ImportActiveFor(device)) {
      importTurns_.push_back(device);
      ++looked;
      continue;
    }
    looked = 0;
    const auto waiting = imports_.find(device);
    PendingImport next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty()) {
      imports_.erase(waiting);
    } else {
      importTurns_.push_back(device);
    }
    // Asked on a connection that is gone (closed, replaced): nobody would
    // get the answer, and the device names its file again on its new
    // connection. The file stays untouched. (One whose peer only ended its
    // sending is answered, as its other frames are.)
    if (!devices->MayAnswer(next.socket, next.reply.ip.GetString(), next.reply.port, next.reply.key.GetString())) {
      continue;
    }
    activeImports_.push_back({std::move(next), false});
    const ActiveImport& active = activeImports_.back();
    const std::shared_ptr<CRecordFileImport> import = active.pending.import;
    // Checked beside the worker: its presence, MD5 text and one read of the
    // whole file.
    RunBeside(active.pending.reply.key, active.pending.reply.ip,
              [this, import](const FrameHold&) -> CBesideWork::Finish {
                const int status = import->Check();
                return [this, import, status] {
                  const auto found = FindActiveImport(import);
                  if (found == activeImports_.end()) return;
                  if (status == kUploadImported) {
                    found->checked = true;
                  } else {
                    EndImport(found, status);
                  }
                };
              });
  }
}

std::list<CControl::ActiveImport>::iterator CControl::FindActiveImport(
    const std::shared_ptr<CRecordFileImport>& import) {
  return std::find_if(activeImports_.begin(), activeImports_.end(),
                      [&](const ActiveImport& active) { return active.pending.import == import; });
}

size_t CControl::RunImportSlice() {
  // A step that failed for another reason than a busy database (a full
  // disk) is tried again after a while, twice as long after each further
  // failure: the worker serves meanwhile, and sleeps when nothing else
  // waits.
  const auto now = std::chrono::steady_clock::now();
  if (now < importRetryAt_ || importsWait_.Waits()) return 0;
  const auto backOff = [&] {
    if (!importStepFailed_) {
      importRetryAfter_ = kImportRetryFirst;
      return;
    }
    importRetryAt_ = std::chrono::steady_clock::now() + importRetryAfter_;
    importRetryAfter_ = std::min(2 * importRetryAfter_, kImportRetryLast);
  };
  // An earlier run's unfinished imports are taken out before any new one
  // begins (a device naming its file again finds it back in its place).
  if (!importsRecovered_) {
    if (ImportHeldBack()) return 0;
    lastSlowSlice_ = now;
    RecoverImports(kImportSlice);
    backOff();
    return importStepFailed_ ? 0 : 1;
  }
  // New imports are checked beside the worker whatever the pace.
  BeginImports();
  // The imports checked take turns, a slice each: a file of few records is
  // stored in its first turn, however large the files named before it.
  const auto next = std::find_if(activeImports_.begin(), activeImports_.end(),
                                 [](const ActiveImport& active) { return active.checked; });
  if (next == activeImports_.end()) return 0;
  // While the database's log is large (a reader kept it from being emptied
  // for a while) the imports store a slice a second at most together: they
  // write at the worker's full pace, and what is written while a reader
  // reads must be copied within the reader's next pause for the log to be
  // emptied; the devices' events go on as they come.
  if (ImportHeldBack()) return 0;
  lastSlowSlice_ = now;
  // Its turn is over: the next comes after the others'.
  activeImports_.splice(activeImports_.end(), activeImports_, next);
  // Its lines pass the input gate as its device's.
  const CInputScope scope(next->pending.reply.ip.GetString(), next->pending.reply.key.GetString());
  bool more = false;
  bool busy = false;
  Contain(kServiceMsgTcpFrame, [&] { more = next->pending.import->Step(kImportSlice, NotingBusy(&busy)); });
  // Its slice met the lock: the imports wait for the gate together.
  if (busy) waits_.Keep(&importsWait_);
  importStepFailed_ = more && next->pending.import->StepFailed();
  backOff();
  if (!more) EndImport(next, next->pending.import->Result());
  return importStepFailed_ ? 0 : 1;
}

bool CControl::ImportHeldBack() const {
  return checkpoint_.LogSize() > kImportsSlowAbove && std::chrono::steady_clock::now() - lastSlowSlice_ < kSlowSliceEvery;
}

void CControl::EndImport(std::list<ActiveImport>::iterator active, int status) {
  AckReply answer = active->pending.reply;
  answer.result.Format(L"%d", status);
  // Every other reply of the worker so far goes first.
  FinishAcks();
  const CInputScope scope(answer.ip.GetString(), answer.key.GetString());
  // The import's record stays as its receipt (a day, a device's newest
  // few): a device that never read the answer and names the same file again
  // is answered 0 and nothing is stored twice (ExpireReceipts).
  SendAcks({answer});
  activeImports_.erase(active);
}

void CControl::AbandonImports(std::chrono::steady_clock::time_point deadline) {
  // The imports share the stop's bound: once it has passed each still has
  // one try that does not wait (its file put back when it stored nothing),
  // and the rest is left to the next start.
  for (ActiveImport& active : activeImports_) {
    active.pending.import->Abandon(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  }
  activeImports_.clear();
  imports_.clear();
  importTurns_.clear();
}

void CControl::ExpireReceipts() {
  // Once a minute (tried again a minute later when the database is busy).
  const auto now = std::chrono::steady_clock::now();
  if (now < nextReceiptExpiry_) return;
  nextReceiptExpiry_ = now + kReceiptExpiryEvery;
  runner_.Run(
      [] {
        CRecordFileImport::ExpireReceipts(static_cast<int64_t>(std::time(nullptr)), kReceiptLifetime.count(),
                                          kReceiptsPerDevice);
      },
      {}, L"removing old import receipts");
}
