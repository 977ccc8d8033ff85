/*
 * Runs work on registered threads and brings the outcome back to the window's side. Start files a
 * thread with its done flag; ReapFinished or JoinAll joins it later. StartExportWorker posts its
 * message to the owner's thread, while RunBehindWaitDialog holds its caller until the worker has
 * let go of the caller's variables. One lock covers the worker list, the done flags and the
 * closing mark.
 */
#include "gui/shell/common/Workers.h"

#include <condition_variable>
#include <exception>
#include <system_error>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"

CWorkerRegistry& CWorkerRegistry::Instance() {
  static CWorkerRegistry registry;
  return registry;
}

CWorkerRegistry::~CWorkerRegistry() { JoinAll(); }

bool CWorkerRegistry::Start(std::function<void()> work) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closing_) return false;
  ReapFinished();
  auto done = std::make_shared<bool>(false);
  try {
    // The flag is set under the registry's lock, so ReapFinished never
    // joins a worker that is still running.
    std::thread thread([this, done, work = std::move(work)] {
      // An exception that leaves work would end the program, so both callers here catch inside the
      // work they pass.
      work();
      std::lock_guard<std::mutex> g(lock_);
      *done = true;
    });
    // The lock is still held, so even a worker that ends at once cannot set its flag before it is
    // listed.
    workers_.push_back(Worker{std::move(thread), done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CWorkerRegistry::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      // It has left its work and only returns now.
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CWorkerRegistry::JoinAll() {
  while (true) {
    std::vector<Worker> running;
    {
      std::lock_guard<std::mutex> guard(lock_);
      closing_ = true;
      // The threads are taken out and joined without the lock, because each worker needs it to set
      // its flag. With closing_ set in the same step nothing can be added, so the next pass finds
      // an empty list and returns.
      running.swap(workers_);
    }
    if (running.empty()) return;
    for (Worker& w : running) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
}

int CWorkerRegistry::Running() const {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const Worker& w : workers_) n += *w.done ? 0 : 1;
  return n;
}

bool StartExportWorker(HWND owner, std::function<bool()> work, const CString& failureText) {
  // Looked up before the start, as the window may be gone when the export ends.
  const std::thread::id windowThread = orvo::ui::GetWindowThread(owner);
  const bool started = CWorkerRegistry::Instance().Start([owner, windowThread, work = std::move(work), failureText] {
    bool ok = false;
    try {
      ok = work();
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: %d %s", LOG_FUNC, e.errorCode(), e.errorMessage());
    } catch (const std::exception& e) {
      GetLogger()->Error(L"%s: %S", LOG_FUNC, e.what());
    }
    // A default id stands for no thread: there is nowhere to post the result, and only the log
    // tells of a failure.
    if (windowThread == std::thread::id()) return;
    const CString text = ok ? CString(kExportCompletedText) : failureText;
    orvo::ui::PostTask(windowThread, [owner, text] {
      if (IsWindow(owner)) ShowMessageBox(owner, kCaptionConfirmation, text, MB_OK);
    });
  });
  if (!started) ShowMessageBox(owner, kCaptionConfirmation, failureText, MB_OK);
  return started;
}

namespace {

// A wait dialog its worker closes.
class CWorkerWaitDlg : public CWaitDlg {
 public:
  using CWaitDlg::CWaitDlg;
  // From the worker: the work is done, the window closes.
  void Finish() { EndAndJoin(); }
};

// Whether the worker has left everything that lives on the caller's stack.
struct WorkerDone {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

bool RunBehindWaitDialog(HWND owner, const CString& message, const std::function<void()>& work,
                         std::exception_ptr* failure) {
  CWorkerWaitDlg wait(owner);
  wait.SetMessage(message);
  // Shared with the worker, which still unlocks and notifies after the caller may have woken and
  // returned.
  auto done = std::make_shared<WorkerDone>();
  std::exception_ptr thrown;
  const bool started = CWorkerRegistry::Instance().Start([&wait, &work, &thrown, done] {
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    wait.Finish();
    // Nothing of the caller's stack is touched after this.
    std::lock_guard<std::mutex> guard(done->lock);
    done->done = true;
    done->changed.notify_all();
  });
  if (!started) return false;
  wait.ShowModal();
  std::unique_lock<std::mutex> guard(done->lock);
  // The end of the dialog is not enough: the worker holds references to wait, work and thrown.
  // This wait also makes its write to thrown visible here.
  done->changed.wait(guard, [&] { return done->done; });
  if (failure) *failure = thrown;
  return true;
}

bool RunWithWaitDialog(HWND owner, const CString& message, std::function<void()> work) {
  std::exception_ptr failure;
  if (!RunBehindWaitDialog(owner, message, work, &failure)) return false;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: %d %s", LOG_FUNC, e.errorCode(), e.errorMessage());
    } catch (const std::exception& e) {
      GetLogger()->Error(L"%s: %S", LOG_FUNC, e.what());
    } catch (...) {
      GetLogger()->Error(L"%s: the work failed.", LOG_FUNC);
    }
  }
  // True means that the work ran, even if it threw; a caller that needs the result must record it
  // inside work.
  return true;
}
