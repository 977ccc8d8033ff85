#pragma once
// The desktop program's start-up core. Init opens the local log socket and
// the main thread's database connection, upgrades the schema, starts the
// local-link client and then the controller's two threads: a tick thread
// that queues a tick every second and a worker thread that handles queued
// messages one at a time, in posting order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/controller/CtrlMsg.h"
#include "core/controller/ManualEvent.h"
#include "core/util/Lock.h"
#include "platform/mfc/CString.h"
#include "platform/win/Event.h"

constexpr uint32_t kControlerTickMs = 1000;

class CControler {
 public:
  // The program-wide controller (queue empty, event set, no threads yet).
  static CControler* GetInstance();

  CControler();
  // Ends the threads and frees what is still queued. The program-wide
  // controller is never destroyed.
  ~CControler();
  CControler(const CControler&) = delete;
  CControler& operator=(const CControler&) = delete;

  // 0 when everything started; -1 when the database could not be opened or
  // upgraded (logged; nothing after that step has been started).
  int Init();
  // Why the last Init failed (empty after a success).
  std::wstring GetInitError() const { return initError_; }

  // Queues a message (the data bytes are copied). 0, or -1 when no node
  // could be allocated.
  int PostMsg(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length);
  // One pass of the worker: waits for the queue event, handles everything
  // queued, resets the event. Returns 0.
  int ProcessQueue();
  // Calls the handler of the message's class: its result, or -1 for a
  // class that has none (the message is dropped).
  int DispatchMsg(uint32_t message, uint32_t param1, uint32_t param2, void* data);
  int OnTimerMsg(uint32_t param1);
  int OnSocketMsg(void* data);
  int OnCtrlMsg();

  // The program folder, "/", then the relative path.
  static CString GetExePath(const wchar_t* relativePath);

  // Starts the tick thread, then the worker thread (Init's last step).
  void StartThreads();
  // Ends both threads (the program's controller runs until the process ends).
  void Stop();

  // The database steps of Init. open returns 0, or -1 with the error text;
  // upgrade returns 0 or -1. By default they open the main thread's
  // connection and run the schema upgrade; tests put their own in.
  struct DatabaseSteps {
    std::function<int(const CString& path, std::wstring* error)> open;
    std::function<int()> upgrade;
  };
  void SetDatabaseStepsForTesting(DatabaseSteps steps) { dbSteps_ = std::move(steps); }

  // Called on the worker thread after each dispatch with the node and the
  // dispatch result. Set before the threads start.
  using DispatchObserver = std::function<void(const CtrlMsg& msg, int result)>;
  void SetDispatchObserverForTesting(DispatchObserver observer) { dispatchObserver_ = std::move(observer); }

 private:
  static DatabaseSteps DefaultDatabaseSteps();
  void TickThread();
  void WorkerThread();

  CCriticalLock queueLock_;
  CtrlMsg* head_ = nullptr;
  CManualEvent queueEvent_{true};
  std::thread worker_;
  std::thread tick_;

  std::atomic<bool> stopping_{false};
  orvo::Event stopEvent_{true};
  DatabaseSteps dbSteps_;
  std::wstring initError_;
  DispatchObserver dispatchObserver_;
};
