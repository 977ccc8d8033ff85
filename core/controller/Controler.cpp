/*
 * Brings the program up in a fixed order, then carries messages from posting threads to one worker
 * over a singly linked list. Init returns at the first database step that fails, before the
 * threads are started. PostMsg appends a node under queueLock_ and sets queueEvent_; ProcessQueue
 * takes nodes off the head, passes them to DispatchMsg and frees them. Stop raises stopping_
 * before it sets the two events, so a thread they wake finds the flag already up.
 */
#include "core/controller/Controler.h"

#include <cstring>
#include <filesystem>
#include <new>

#include "core/ipc/DeviceSyncManager.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

#ifdef ORVO_HAVE_CORE_DB
#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#endif

CControler* CControler::GetInstance() {
  static CControler* instance = new CControler();
  return instance;
}

CControler::CControler() : dbSteps_(DefaultDatabaseSteps()) {}

CControler::~CControler() {
  Stop();
  // Stop has joined both threads by now, so the list is walked without the lock.
  while (head_) {
    CtrlMsg* node = head_;
    head_ = node->next;
    delete[] node->data;
    delete node;
  }
}

CControler::DatabaseSteps CControler::DefaultDatabaseSteps() {
  DatabaseSteps steps;
  // The path is not used by this default step; Init also puts it in its log and error texts.
  steps.open = [](const CString&, std::wstring* error) -> int {
#ifdef ORVO_HAVE_CORE_DB
    try {
      GetThreadDB();  // opens the main thread's connection at this first call
      return 0;
    } catch (const CppSQLite3Exception& e) {
      if (error) *error = e.errorMessage();
      return -1;
    }
#else
    if (error) *error = L"no database layer in this build";
    return -1;
#endif
  };
  steps.upgrade = []() -> int {
#ifdef ORVO_HAVE_CORE_DB
    return CSchemaUpgrade::UpgradeDatabase() == 0 ? 0 : -1;
#else
    return -1;
#endif
  };
  return steps;
}

int CControler::Init() {
  CCommControl::GetInstance()->Open();

  // The face engine's model folder is there to be filled from the first
  // start on (no model ships; the engine is started on it when a photo is
  // enrolled).
  std::error_code folderError;
  // With an error_code the call reports a file system failure instead of throwing it, and Init
  // goes on without the folder.
  std::filesystem::create_directories(GetFaceModelFolder().ToUtf8(), folderError);
  if (folderError) {
    GetLogger()->Warn(L"%s:The face model folder %s could not be made: %S", LOG_FUNC, GetFaceModelFolder().GetString(),
                      folderError.message().c_str());
  }

  const CString path = GetExePath(L"DB/ORVO.db");
  GetLogger()->Info(L"%s:Open database files:%s", LOG_FUNC, path.GetString());
  std::wstring error;
  initError_.clear();
  if (dbSteps_.open(path, &error) != 0) {
    // Start-up decides what to do; nothing below has been started.
    GetLogger()->Info(L"%s:Open database failed:%s", LOG_FUNC, error.c_str());
    initError_ = L"The database " + path.str() + L" could not be opened: " + error;
    return -1;
  }
  if (dbSteps_.upgrade() != 0) {
    GetLogger()->Error(L"%s:Upgrade database failed.", LOG_FUNC);
    initError_ = L"The database " + path.str() + L" could not be upgraded to this version of the program.";
    return -1;
  }

  CIPCControl::GetInstance()->Start();
  CDeviceSyncManager::GetInstance();
  StartThreads();
  GetLogger()->Info(L"Init successs.");
  return 0;
}

void CControler::StartThreads() {
  // A second call does nothing: assigning to a std::thread that is still joinable would end the
  // process through std::terminate.
  if (tick_.joinable() || worker_.joinable()) return;
  tick_ = std::thread(&CControler::TickThread, this);
  worker_ = std::thread(&CControler::WorkerThread, this);
}

void CControler::Stop() {
  stopping_ = true;
  stopEvent_.Set();
  // Wakes a worker blocked on an empty queue. A pass already begun still handles what is queued
  // before the thread ends.
  queueEvent_.Set();
  if (tick_.joinable()) tick_.join();
  if (worker_.joinable()) worker_.join();
}

void CControler::TickThread() {
  while (!stopping_) {
    PostMsg(kCtrlMsgTimer, 0, 0, nullptr, 0);
    // The first tick is posted at once. Stop sets stopEvent_, which cuts this wait short so that
    // the join is not held up.
    if (stopEvent_.Wait(kControlerTickMs)) break;
  }
}

void CControler::WorkerThread() {
  while (!stopping_) ProcessQueue();
}

int CControler::PostMsg(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length) {
  CAutoLock lock(&queueLock_);
  CtrlMsg* node = new (std::nothrow) CtrlMsg{};
  if (!node) return -1;
  node->message = message;
  node->param1 = param1;
  node->param2 = param2;
  // A null pointer or a length of 0 or less queues the message without data. The node does not
  // keep the length, so a handler gets the pointer alone.
  if (data && length > 0) {
    node->data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (!node->data) {
      delete node;
      return -1;
    }
    std::memcpy(node->data, data, static_cast<size_t>(length));
  }
  CtrlMsg** tail = &head_;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  queueEvent_.Set();
  return 0;
}

int CControler::ProcessQueue() {
  queueEvent_.Wait();
  queueLock_.Lock();
  while (head_) {
    // The node leaves the list before the lock is released, so a PostMsg from a handler cannot
    // reach it; it is freed after the observer has seen it.
    CtrlMsg* node = head_;
    head_ = node->next;
    node->next = nullptr;
    // Handlers run with the lock released, so they may post further messages.
    queueLock_.Unlock();
    const int result = DispatchMsg(node->message, node->param1, node->param2, node->data);
    if (dispatchObserver_) dispatchObserver_(*node, result);
    queueLock_.Lock();
    delete[] node->data;
    delete node;
  }
  // Reset only under the lock with the queue found empty: a message posted
  // after this sets the event again.
  queueEvent_.Reset();
  queueLock_.Unlock();
  return 0;
}

int CControler::DispatchMsg(uint32_t message, uint32_t param1, uint32_t /*param2*/, void* data) {
  // The high half alone picks the handler: 0x20007 masks to 0x20000 and goes to OnSocketMsg, while
  // 0x50000 matches no case and gives -1.
  switch (message & kCtrlMsgClassMask) {
    case kCtrlMsgTimer: return OnTimerMsg(param1);
    case kCtrlMsgSocket:
    case kCtrlMsgSocketAlt: return OnSocketMsg(data);
    case kCtrlMsgControl: return OnCtrlMsg();
    default: return -1;
  }
}

int CControler::OnTimerMsg(uint32_t /*param1*/) { return 0; }

int CControler::OnSocketMsg(void* /*data*/) {
  GetLogger()->Debug(L"Enter %s", LOG_FUNC);
  return 0;
}

int CControler::OnCtrlMsg() {
  GetLogger()->Debug(L"Enter %s", LOG_FUNC);
  return 0;
}

CString CControler::GetExePath(const wchar_t* relativePath) {
  return GetExeRelativePath(CString(relativePath ? relativePath : L""));
}
