#pragma once
// Worker threads of the desktop program (exports, imports): started through
// one registry, so the program joins every running worker before it exits
// and no export is cut off half-written.
//
//   StartExportWorker(GetHWND(), [path] { return CAlarmLogManager::GetInstance()->ExportAlarmLog(path, rows); },
//                     L"Export failed.");
//   ...
//   CWorkerRegistry::Instance().JoinAll();   // at the end of the program
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kExportCompletedText[] = L"Export completed.";

class CWorkerRegistry {
 public:
  static CWorkerRegistry& Instance();

  CWorkerRegistry() = default;
  // JoinAll().
  ~CWorkerRegistry();
  CWorkerRegistry(const CWorkerRegistry&) = delete;
  CWorkerRegistry& operator=(const CWorkerRegistry&) = delete;

  // Runs work on a new thread; false when no thread could be started (the
  // caller reports it) or the registry is joining for the end.
  bool Start(std::function<void()> work);
  // Waits for every worker started so far, and for those they start; later
  // Start calls are refused.
  void JoinAll();
  // Workers that have not finished yet.
  int Running() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;
  };
  // Joins the workers that finished (under the lock).
  void ReapFinished();

  mutable std::mutex lock_;
  std::vector<Worker> workers_;
  bool closing_ = false;
};

// Runs an export on a registered worker. work answers whether the file was
// written; a database error or any other exception inside counts as a
// failure. The result goes back to the owner window's thread and shows
// there, in the message box under "Confirmation": "Export completed." or
// failureText. Nothing is shown when the window is gone by then. false when
// the worker could not be started (failureText is shown at once).
bool StartExportWorker(HWND owner, std::function<bool()> work, const CString& failureText);

// Runs long work (a backup, a restore, an export, a clear) on a registered
// worker while a wait dialog showing message is modal over owner on the
// calling (the owner's) thread, and returns once the work has ended: the
// window keeps painting meanwhile, and the caller tells the result. The
// dialog closes as soon as the work ends. A database error or any other
// exception inside is logged and ends the work. false when no worker could
// be started (nothing ran).
bool RunWithWaitDialog(HWND owner, const CString& message, std::function<void()> work);

// The core of RunWithWaitDialog and RunLongWork: the same run, handing the
// work's exception (if any) to the caller in *failure. false when no worker
// could be started (nothing ran).
bool RunBehindWaitDialog(HWND owner, const CString& message, const std::function<void()>& work,
                         std::exception_ptr* failure);
