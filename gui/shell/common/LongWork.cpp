#include "gui/shell/common/LongWork.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/WaitDlg.h"

namespace {

// A wait dialog the worker closes as soon as the work is done (rather than
// at the dialog's next one-second tick).
class CWorkWaitDlg : public CWaitDlg {
 public:
  using CWaitDlg::CWaitDlg;
  ~CWorkWaitDlg() override { EndAndJoin(); }
  void Finish() { EndAndJoin(); }
};

}  // namespace

void RunLongWork(HWND parent, const CString& message, const std::function<void()>& work) {
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr failure;
  };
  auto done = std::make_shared<Done>();
  CWorkWaitDlg wait(parent);
  wait.SetMessage(message);
  CWorkWaitDlg* dlg = &wait;
  const bool started = CWorkerRegistry::Instance().Start([done, dlg, &work] {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // The dialog exists until the caller has seen `done`.
    dlg->Finish();
    std::lock_guard<std::mutex> guard(done->lock);
    done->failure = failure;
    done->done = true;
    done->changed.notify_all();
  });
  if (!started) {
    // No worker (the program is ending): the work runs here.
    work();
    return;
  }
  wait.ShowModal();
  std::unique_lock<std::mutex> lock(done->lock);
  done->changed.wait(lock, [&] { return done->done; });
  if (done->failure) std::rethrow_exception(done->failure);
}
