#include "service/core/Control.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/tftp/TftpServer.h"
#include "platform/win/Profile.h"
#include "service/config/AntiPassback.h"
#include "service/core/Outbox.h"
#include "service/datafile/ACInfo.h"
#include "service/datafile/DataFile.h"
#include "service/device/DeviceControl.h"
#include "service/emergency/Emergency.h"
#include "service/keysend/KeySend.h"
#include "service/link/IPCControl.h"
#include "service/mail/MobileAccessControl.h"
#include "service/net/DeviceNode.h"
#include "service/net/InputLog.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "service/records/RecordImport.h"
#include "service/store/ServiceDevice.h"
#include "service/tftp/TftpOffers.h"
#include "service/tftp/TftpServerControl.h"
#include "service/timezone/TimeZoneControl.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr wchar_t kProtocal[] = L"2.0";
constexpr uint32_t kDatabaseWaitMs = 1000;
constexpr int kHeartBeatEvery = 5;   // the counter's value read before the tick
constexpr int kDiscoveryEvery = 30;
constexpr int kHeartBeatErrorLine = 1112;
// Device message ids whose acknowledgement is followed by a data upload.
constexpr int kAckPersonelDataRequest = 118;
constexpr int kAckFingerPrintRequest = 120;

// Set while the worker runs a handling (RunHandling), which is run again
// when it meets a busy database: that failure is no error to log.
thread_local bool t_inHandling = false;

// Runs a handler; a database error (or any other) inside it ends that
// message only, logged, and the worker goes on with the next one.
template <typename Handler>
void Contain(uint32_t message, Handler&& handler) {
  try {
    handler();
  } catch (const CppSQLite3Exception& e) {
    if (t_inHandling && IsBusyError(e)) return;
    GetLogger()->Error(L"%s: message 0x%X: %s", L"CControl::DispatchMsg", message, e.errorMessage());
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: message 0x%X: %S", L"CControl::DispatchMsg", message, e.what());
  }
}

// A RemoteControlAck for the desktop program.
RemoteControlAck MakeRemoteControlAck(int deviceId, const CString& eventName) {
  RemoteControlAck ack{};
  ack.DeviceID = deviceId;
  SetRecordText(ack.EventName, std::wstring_view(eventName.GetString()).substr(0, std::size(ack.EventName) - 1));
  return ack;
}

}  // namespace

// ---- Tick arithmetic ----

std::vector<uint32_t> CTickCounter::Step() {
  std::vector<uint32_t> ticks{kTickSecond};
  if (heartBeat_++ >= kHeartBeatEvery) {
    ticks.push_back(kTickHeartBeat);
    heartBeat_ = 0;
  }
  if (discovery_++ >= kDiscoveryEvery) {
    ticks.push_back(kTickDiscovery);
    discovery_ = 0;
  }
  return ticks;
}

// ---- Queue ----

void FreeCtrlMsg(CtrlMsg* node) {
  delete[] node->data;
  delete node;
}

CMsgQueue::~CMsgQueue() {
  while (head_ != nullptr) {
    CtrlMsg* next = head_->next;
    FreeCtrlMsg(head_);
    head_ = next;
  }
}

int CMsgQueue::Post(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length) {
  auto* node = new (std::nothrow) CtrlMsg{message, param1, param2, nullptr, nullptr};
  if (node == nullptr) return -1;
  if (data != nullptr && length > 0) {
    node->data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (node->data == nullptr) {
      delete node;
      return -1;
    }
    std::memcpy(node->data, data, static_cast<size_t>(length));
  }
  CAutoLock guard(&lock_);
  // Appended at the tail in constant time: a long queue must not hold the
  // lock (and so the worker and every other poster) while it is walked.
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  waiting_.store(true, std::memory_order_release);
  event_.Set();
  return 0;
}

CSourceQueue::~CSourceQueue() {
  for (auto& [source, nodes] : bySource_) {
    for (CtrlMsg* node : nodes) FreeCtrlMsg(node);
  }
}

int CSourceQueue::Post(uint32_t message, uint32_t param1, const DeviceMsgNode& frame) {
  auto* node = new (std::nothrow) CtrlMsg{message, param1, 0, nullptr, nullptr};
  if (node == nullptr) return -1;
  node->data = new (std::nothrow) uint8_t[sizeof(DeviceMsgNode)];
  if (node->data == nullptr) {
    delete node;
    return -1;
  }
  std::memcpy(node->data, &frame, sizeof(DeviceMsgNode));
  std::wstring source(frame.peerIP, ::wcsnlen(frame.peerIP, kPeerIpSize));
  if (byConnection_) source += L":" + std::to_wstring(frame.port);
  CAutoLock guard(&lock_);
  auto& nodes = bySource_[source];
  if (nodes.empty()) turns_.push_back(std::move(source));
  nodes.push_back(node);
  ++size_;
  return 0;
}

size_t CSourceQueue::Take(size_t count, std::vector<CtrlMsg*>* taken) {
  return TakeWhile(count, [](CtrlMsg*) { return true; }, taken);
}

size_t CSourceQueue::TakeWhile(size_t count, const std::function<bool(CtrlMsg*)>& joins,
                               std::vector<CtrlMsg*>* taken) {
  size_t n = 0;
  CAutoLock guard(&lock_);
  while (n < count && !turns_.empty()) {
    const auto found = bySource_.find(turns_.front());
    if (found == bySource_.end()) {
      turns_.pop_front();
      continue;
    }
    if (!joins(found->second.front())) break;
    turns_.pop_front();
    taken->push_back(found->second.front());
    found->second.pop_front();
    --size_;
    ++n;
    // The source's next node comes after every other source's.
    if (found->second.empty()) {
      bySource_.erase(found);
    } else {
      turns_.push_back(found->first);
    }
  }
  return n;
}

void CSourceQueue::PutBack(CtrlMsg* node) {
  const auto* frame = reinterpret_cast<const DeviceMsgNode*>(node->data);
  std::wstring source(frame->peerIP, ::wcsnlen(frame->peerIP, kPeerIpSize));
  if (byConnection_) source += L":" + std::to_wstring(frame->port);
  CAutoLock guard(&lock_);
  auto& nodes = bySource_[source];
  // Its source's turn comes first.
  if (nodes.empty()) {
    turns_.push_front(source);
  } else {
    const auto at = std::find(turns_.begin(), turns_.end(), source);
    if (at != turns_.end()) turns_.erase(at);
    turns_.push_front(source);
  }
  nodes.push_front(node);
  ++size_;
}

size_t CSourceQueue::Sources() {
  CAutoLock guard(&lock_);
  return turns_.size();
}

size_t CSourceQueue::Size() {
  CAutoLock guard(&lock_);
  return size_;
}

bool IsReportActivityMsg(CtrlMsg* msg) {
  if (msg == nullptr || (msg->message & kCtrlMsgClassMask) != kServiceMsgTcpFrame || msg->data == nullptr) {
    return false;
  }
  auto* node = reinterpret_cast<DeviceMsgNode*>(msg->data);
  node->peerIP[kPeerIpSize - 1] = 0;
  if (IsDesktopPeer(node->peerIP)) return false;
  if (node->frameLength < kFrameHeaderSize || node->frameLength > kMaxFrameSize) return false;
  return ReadFrameHeader(node->frame).MessageId() == MSG_FROM_DEVICE_REPORT_ACTIVITY;
}

CtrlMsg* CMsgQueue::TakeAll(uint32_t waitMs) {
  // Without waiting, the list alone is looked at (no wait on the event).
  if (waitMs != 0 && !event_.Wait(waitMs)) return nullptr;
  CAutoLock guard(&lock_);
  CtrlMsg* chain = head_;
  if (chain == nullptr) return nullptr;
  head_ = tail_ = nullptr;
  waiting_.store(false, std::memory_order_release);
  event_.Reset();
  return chain;
}

// ---- Core object ----

CControl* CControl::GetInstance() {
  static CControl* instance = new CControl();
  return instance;
}

int CControl::Init() {
  // Log lines are written by a thread of their own: the threads that serve
  // the devices only format them.
  StartLogWriter();
  CCommControl::GetInstance()->Open();
  // The database is opened only while it is ready, and given up again when
  // it stopped being so meanwhile: a restore in the desktop program marks it
  // not ready while it replaces the file, and no connection may be open
  // then.
  bool told = false;
  while (true) {
    while (!IsDatabaseReady()) {
      if (!told) {
        GetLogger()->Info(L"%s: waiting until the desktop program has upgraded the database.", LOG_FUNC);
        told = true;
      }
      if (stopEvent_.Wait(kDatabaseWaitMs)) return -1;
    }
    try {
      GetThreadDB();
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Debug(L"%s %s exitProcess", L"CControl::Init", e.errorMessage());
      return -1;
    }
    if (IsDatabaseReady()) break;
    CloseThreadDB();
  }
  // A device is online only while a connection of this run serves it: what
  // an earlier run left (killed, or a restored backup) is cleared, each
  // LastConnection kept, before the first connection is accepted or, while
  // another program holds the database, every second from then on until it
  // is done (the service serves meanwhile, and the devices it puts online
  // stay so). A stop request ends the wait for a busy one.
  ClearLeftOnline(kClearWaitAtStart);
  // What record imports an earlier run left unfinished (a kill, a power
  // cut) is taken out and their files put back, as an orderly stop leaves
  // them, before anything is served; while another program keeps the
  // database busy past the same wait, the worker goes on with it and begins
  // no new import before.
  try {
    auto db = GetThreadDB();
    sqlite3_busy_timeout(db->Handle(), 100);
    const auto until = std::chrono::steady_clock::now() + kClearWaitAtStart;
    while (!RecoverImports(std::chrono::seconds(1)) && !importStepFailed_ && !stopping_ &&
           std::chrono::steady_clock::now() < until) {
    }
    db->RestoreBusyWait();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
  }
  // Stopped while starting: no socket is opened.
  if (stopping_) return -1;
  requiredEncryptMode_ = ReadRequiredEncryptMode();
  if (requiredEncryptMode_ >= 2) {
    GetLogger()->Info(L"%s: registered devices must send encrypted messages (EncryptMode %d).", LOG_FUNC,
                      requiredEncryptMode_.load());
  }
  CUnmatchDeviceControl::GetInstance();
  devicesServed_ = true;
  if (CDeviceControl::GetInstance()->Start() != 0) return -1;
  // Files are read over TFTP only from the addresses of trusted device
  // connections.
  CTftpOffers::GetInstance()->SetTrustedMacs(
      [](const std::wstring& ip) { return CDeviceControl::GetInstance()->GetTrustedMacsAtIp(ip); });
  RemoveOfferedLeftovers();
  // Transfers of personnel and fingerprint files are reported to the
  // desktop program. A TFTP port that cannot be bound is logged by the
  // server; the service goes on without it (devices then cannot fetch their
  // files).
  CTftpServerControl::GetInstance()->SetNotifier([](uint32_t id, const TftpTransferInfo& info) {
    svc::CIPCControl::GetInstance()->SendMsg(id, 0, 0, &info, sizeof info);
  });
  CTftpServerControl::GetInstance()->Start();
  CTimeZoneControl::GetInstance()->Start();
  CKeyControl::GetInstance()->SetConfigBuilder([](int deviceId, std::string* text) {
    *text = CConfigManager::GetInstance()->BuildConfigText(deviceId).ToUtf8();
    return true;
  });
  // A device's data files are made beside the worker.
  CKeyControl::GetInstance()->SetBeside([this](const CString& mac, std::function<std::function<void()>()> job) {
    RunBeside(mac, CString(), [job = std::move(job)](const FrameHold&) { return job(); });
  });
  // The network check runs before the worker exists, so it never runs twice
  // at once.
  CDeviceControl::GetInstance()->CheckNetwork();
  ticker_ = std::thread([this] { TimerThreadProc(); });
  checkpoint_.Start(GetThreadDBPath().ToUtf8());
  worker_ = std::thread([this] { WorkThreadProc(); });
  GetLogger()->Info(L"Initializing succeeded.");
  return 0;
}

void CControl::RequestStop() {
  stopping_ = true;
  stopEvent_.Set();
  queue_.Wake();
}

void CControl::Stop() {
  RequestStop();
  if (ticker_.joinable()) ticker_.join();
  checkpoint_.Stop();
  if (worker_.joinable()) worker_.join();
  // Work beside the worker ends with what runs now; the rest is dropped (a
  // device asks again, an upload is imported when it names it again).
  beside_.Stop();
  // An import the stop cuts short keeps nothing: its rows are taken out and
  // its file put back, so that its device, not answered, names the file
  // again and it is stored whole then. (What a busy database leaves of it
  // is taken out at the next start.)
  if (importing_) importing_->import->Abandon();
  importing_.reset();
  imports_.clear();
  importTurns_.clear();
  CTimeZoneControl::GetInstance()->Stop();
  GetTftpServerInst()->Stop();
  CDeviceControl::GetInstance()->Stop();
  // What the devices' reports and ends left to write is written now, and
  // then the devices of the connections just closed go offline, as a
  // disconnect sets them: the start cleared every row, so every row online
  // now is one of this run's. A busy database is waited for briefly, so the
  // stop ends in time; what is left then is what the devices' next reports
  // write again (their rows, their pushes due) and what the next start
  // clears (every row offline).
  constexpr std::chrono::seconds kMarkWait{2};
  const auto deadline = std::chrono::steady_clock::now() + kMarkWait;
  WriteBackDevicesUntil(deadline);
  if (devicesServed_) {
    const auto left = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 deadline - std::chrono::steady_clock::now()));
    svc::CDevice::GetInstance()->SetAllOffline(GetLocalTimeText().GetString(), left);
  }
}

void CControl::WriteBackDevicesUntil(std::chrono::steady_clock::time_point deadline) {
  if (deviceWrites_.Empty()) return;
  try {
    auto db = GetThreadDB();
    while (!deviceWrites_.Empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      sqlite3_busy_timeout(db->Handle(), static_cast<int>(left));
      bool busy = false;
      bool failed = false;
      deviceWrites_.WriteBack(std::chrono::steady_clock::duration::max(), &busy, &failed);
      if (busy || failed) break;
    }
    db->RestoreBusyWait();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
  }
  if (!deviceWrites_.Empty()) {
    GetLogger()->Warn(L"%s: the states of %zu devices could not be written before the stop; their next reports "
                      L"write them again.",
                      LOG_FUNC, deviceWrites_.Size());
  }
}

void CControl::ClearLeftOnline(std::chrono::milliseconds busyWait) {
  std::wstring error;
  const int cleared = svc::CDevice::GetInstance()->SetOfflineExcept(
      [this](const CString& mac) { return servedSinceStart_.count(mac.GetString()) > 0; }, busyWait,
      [this] { return stopping_.load(); }, &error);
  if (cleared < 0) {
    if (!leftOnline_) {
      GetLogger()->Error(L"%s: the devices could not be marked offline: %s; tried again every second.", LOG_FUNC,
                         error.c_str());
    }
    leftOnline_ = true;
    return;
  }
  if (leftOnline_) {
    GetLogger()->Info(L"%s: the devices an earlier run left online are marked offline (%d).", LOG_FUNC, cleared);
  }
  leftOnline_ = false;
  servedSinceStart_.clear();
}

int CControl::ReadRequiredEncryptMode() {
  return orvo::profile::ReadInt(GetSystemSettingFile().str(), L"DEVICE_PROTOCOL", L"EncryptMode", 0);
}

bool CControl::IsDatabaseReady() {
  const std::wstring file = GetSystemSettingFile().str();
  const std::wstring newVersion = orvo::profile::ReadString(file, L"DB_VERSION", L"NewVersion", L"").substr(0, 31);
  const std::wstring lastVersion = orvo::profile::ReadString(file, L"DB_VERSION", L"LastVersion", L"").substr(0, 31);
  return SafeWtoi(newVersion.c_str()) == SafeWtoi(lastVersion.c_str());
}

void CControl::TimerThreadProc() {
  CTickCounter counter;
  while (!stopping_) {
    for (uint32_t tick : counter.Step()) PostMsg(kServiceMsgTimer, tick);
    if (stopEvent_.Wait(tickMs_)) break;
  }
}

namespace {

// A frame or datagram frees its place in the sockets' bounded intake (of
// its lane) once it is handled.
void FrameDone(uint32_t message, const uint8_t* data, bool priority) {
  const uint32_t kind = message & kCtrlMsgClassMask;
  if (kind == kServiceMsgTcpFrame || kind == kServiceMsgDatagram) {
    CDeviceControl::GetInstance()->OnFrameDone(reinterpret_cast<const DeviceMsgNode*>(data),
                                               kind == kServiceMsgTcpFrame, priority);
  }
}

}  // namespace

int CControl::ServeFirst() {
  lastLook_ = std::chrono::steady_clock::now();
  if (servingFirst_) return 0;
  servingFirst_ = true;
  int handled = 0;
  // The desktop program's requests that met a busy database, in their
  // order, once the worker may write again.
  while (!keptFirst_.empty() && !gate_.Closed()) {
    CtrlMsg* node = keptFirst_.front();
    keptFirst_.pop_front();
    if (!HandleTaken(node, true)) {
      keptFirst_.push_front(node);
      break;
    }
    ++handled;
  }
  for (CtrlMsg* node = queue_.TakeAll(0); node != nullptr;) {
    CtrlMsg* next = node->next;
    node->next = nullptr;
    if (HandleTaken(node, true)) {
      ++handled;
    } else {
      keptFirst_.push_back(node);
    }
    node = next;
  }
  servingFirst_ = false;
  lastLook_ = std::chrono::steady_clock::now();
  return handled;
}

bool CControl::WorkWaits() {
  return !round_.empty() || trusted_.Size() > 0 || sources_.Size() > 0 || ImportWaits() || !keptFirst_.empty() ||
         !deviceWrites_.Empty() || finishesWaitGate_;
}

void CControl::LookAround() {
  if (std::chrono::steady_clock::now() - lastLook_ >= kLookEvery) ServeFirst();
}

bool CControl::OthersWait() {
  // An import waits for a slice once it has been checked, or to be checked.
  return !queue_.Empty() || sources_.Size() > 0 || ImportWaits();
}

bool CControl::HandleTaken(CtrlMsg* node, bool priority) {
  // Any reply to this message follows the answers to the events before it.
  FinishAcks();
  // A device's frame: an import's answer it may have had is looked at first
  // (a file named again finds its record only while the device may not
  // have had the answer).
  if (!receipts_.empty() && (node->message & kCtrlMsgClassMask) == kServiceMsgTcpFrame && node->data != nullptr) {
    SettleReceipts(reinterpret_cast<const DeviceMsgNode*>(node->data));
  }
  if (stopping_) {
    FrameDone(node->message, node->data, priority);
  } else if (!DispatchTaken(node->message, node->param1, node->param2, node->data, priority)) {
    return false;
  }
  FreeCtrlMsg(node);
  return true;
}

bool CControl::DispatchTaken(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data,
                             bool priority) {
  // A device's frame whose handling goes on beside the worker keeps its
  // place in its connection (not in its lane) until that is done.
  const bool tcp = (message & kCtrlMsgClassMask) == kServiceMsgTcpFrame && data != nullptr;
  dispatching_ = tcp ? reinterpret_cast<const DeviceMsgNode*>(data) : nullptr;
  aside_ = false;
  // A frame (a device's or the desktop program's) is handled as one
  // handling: its writes in one transaction, what it sends only once they
  // are committed. One that met a busy database left nothing behind and is
  // handled again once the worker may write, in its connection's order.
  const bool done = Dispatch(message, param1, param2, data);
  dispatching_ = nullptr;
  // (A handling that went on beside the worker did so before any write.)
  const bool kept = !done && !aside_;
  if (aside_) {
    CDeviceControl::GetInstance()->OnTcpFrameAside(*reinterpret_cast<const DeviceMsgNode*>(data), priority);
  } else if (!kept) {
    FrameDone(message, data, priority);
  }
  aside_ = false;
  return !kept;
}

bool CControl::RunHandling(const std::function<void()>& handling) {
  if (t_inHandling || std::this_thread::get_id() != workerId_.load(std::memory_order_acquire)) {
    handling();
    return true;
  }
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception&) {
  }
  const auto inTransaction = [&] { return db && db->IsOpen() && sqlite3_get_autocommit(db->Handle()) == 0; };
  const auto rollBack = [&] {
    if (!inTransaction()) return;
    try {
      db->ExecuteDML(L"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
    }
  };
  // Deferred: a handling that writes nothing takes no lock.
  bool began = false;
  if (db && db->IsOpen()) {
    try {
      db->ExecuteDML(L"BEGIN");
      began = true;
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    }
  }
  COutbox outbox;
  const uint64_t lockFailures = LockFailuresOnThisThread();
  {
    const COutbox::Scope scope(&outbox);
    t_inHandling = true;
    try {
      handling();
    } catch (...) {
      // (Handlers contain their own failures; whatever passes ends this
      // handling, with what it wrote.)
    }
    t_inHandling = false;
  }
  bool busy = LockFailuresOnThisThread() != lockFailures;
  if (!busy && began && inTransaction()) {
    try {
      db->ExecuteDML(L"COMMIT");
    } catch (const CppSQLite3Exception& e) {
      busy = IsBusyError(e);
      if (!busy) GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
      rollBack();
    }
  }
  if (busy) {
    // Nothing of it stays: it is handled again once the gate opens.
    rollBack();
    outbox.Drop();
    gate_.MetBusy();
    return false;
  }
  outbox.Release();
  return true;
}

size_t CControl::HandleSourceTurn() {
  std::vector<CtrlMsg*> taken;
  sources_.Take(kSourceTurn, &taken);
  size_t handled = 0;
  // A frame whose handling met a busy database is its source's next again,
  // and so are the frames of that source taken after it; the other sources'
  // frames are handled meanwhile.
  std::vector<CtrlMsg*> kept;
  std::unordered_set<std::wstring> keptSources;
  const auto sourceOf = [](const CtrlMsg* node) {
    const auto* frame = reinterpret_cast<const DeviceMsgNode*>(node->data);
    return std::wstring(frame->peerIP, ::wcsnlen(frame->peerIP, kPeerIpSize));
  };
  for (CtrlMsg* node : taken) {
    if (!keptSources.empty() && keptSources.count(sourceOf(node)) > 0) {
      kept.push_back(node);
      continue;
    }
    LookAround();
    if (HandleTaken(node, false)) {
      ++handled;
      continue;
    }
    keptSources.insert(sourceOf(node));
    kept.push_back(node);
  }
  for (auto node = kept.rbegin(); node != kept.rend(); ++node) sources_.PutBack(*node);
  return handled;
}

size_t CControl::HandleTrustedRound() {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  if (round_.empty()) {
    std::vector<CtrlMsg*> taken;
    trusted_.Take(std::min(trusted_.Sources(), kTrustedRound), &taken);
    // A round holds one frame of each connection: its events are stored
    // first, together (a transaction, not one for each run between other
    // frames), then the others are handled; each connection's frames keep
    // their order.
    std::stable_partition(taken.begin(), taken.end(), IsReportActivityMsg);
    round_.assign(taken.begin(), taken.end());
  }
  const auto start = std::chrono::steady_clock::now();
  size_t handled = 0;  // the round's and those that joined its runs
  while (!round_.empty() && !stopping_) {
    // Long enough while others wait: the rest of the round comes next.
    if (handled > 0 && std::chrono::steady_clock::now() - start >= kRoundTime && OthersWait()) break;
    LookAround();
    // The database is busy: the round waits, each frame in its place.
    if (gate_.Closed()) break;
    if (!IsReportActivityMsg(round_.front())) {
      CtrlMsg* node = round_.front();
      round_.pop_front();
      if (!HandleTaken(node, true)) {
        round_.push_front(node);
        break;
      }
      ++handled;
      continue;
    }
    // Consecutive events are stored together (one transaction for a part
    // of the run). A run that ends the round goes on with the events queued
    // since, a connection in turn, while nothing else waits and for
    // kRoundTime at most.
    std::vector<CtrlMsg*> run;
    while (!round_.empty() && run.size() < kActivityBatchMax && IsReportActivityMsg(round_.front())) {
      run.push_back(round_.front());
      round_.pop_front();
    }
    const auto runStart = std::chrono::steady_clock::now();
    // The events that waited for a busy database (queued when it let go)
    // are taken in also when others wait: they are stored together in its
    // free moment, not one a round.
    const auto more = [&](size_t limit) -> size_t {
      if (!round_.empty() || std::chrono::steady_clock::now() - runStart >= kRoundTime) return 0;
      if (OthersWait()) {
        if (waitedForDatabase_ == 0) return 0;
        limit = std::min(limit, waitedForDatabase_);
      }
      const size_t taken = trusted_.TakeWhile(limit, IsReportActivityMsg, &run);
      waitedForDatabase_ -= std::min(waitedForDatabase_, taken);
      return taken;
    };
    size_t released = 0;
    const auto release = [&](size_t count) {
      for (const size_t end = std::min(run.size(), released + count); released < end; ++released) {
        FreeCtrlMsg(run[released]);
        run[released] = nullptr;
      }
    };
    size_t done = run.size();
    if (!stopping_) {
      // The lines of storing them pass the input gate (each event's as its
      // device's, StoreActivities), a failure's too.
      const CInputScope scope(L"(device events)", L"(device events)");
      Contain(kServiceMsgTcpFrame, [&] {
        done = OnReportActivities(run, std::function<size_t(size_t)>(more), std::function<void(size_t)>(release));
      });
    }
    // Events the database was too busy to store wait, not answered, in
    // their places at the round's front, each connection's in its order.
    const bool kept = done < run.size() && !stopping_;
    if (kept) {
      round_.insert(round_.begin(), run.begin() + static_cast<long>(done), run.end());
      run.resize(done);
    }
    // The frames the handler did not release.
    std::vector<const DeviceMsgNode*> rest;
    for (const CtrlMsg* node : run) {
      if (node != nullptr) rest.push_back(reinterpret_cast<const DeviceMsgNode*>(node->data));
    }
    devices->OnTcpFramesDone(rest, true);
    release(run.size());
    handled += done;
    if (kept) break;
  }
  return handled;
}

void CControl::WorkThreadProc() {
  // Every round: what the desktop program, the ticks, the new connections
  // and the work done beside the worker queued, all of it; then a round of
  // the trusted devices' frames, a connection in turn; then a turn of what
  // other sources sent, a source at a time. So a device's events wait
  // behind at most a turn of others' frames, however many others send, a
  // new device's report behind at most a round of the trusted devices'
  // frames however much they send, and no source waits behind another's
  // flood. Whatever it does, the worker serves the first queue at least
  // every kLookEvery (LookAround between the pieces of its work).
  // While another connection keeps the database's write lock, the worker
  // serves the first queue and the other sources' frames and looks for the
  // lock every kProbeEvery; once it is free, the devices' states that wait
  // are written back (a slice at a time, between the rounds) and the
  // finishes, frames, events and imports that wait are handled in their
  // places.
  lastLook_ = std::chrono::steady_clock::now();
  workerId_.store(std::this_thread::get_id(), std::memory_order_release);
  TuneWorkerDatabase();
  while (!stopping_) {
    AttachGate();
    int handled = ServeFirst();
    if (stopping_) break;
    bool writable = !gate_.Closed();
    if (!writable) {
      try {
        writable = gate_.Probe(*GetThreadDB());
      } catch (const CppSQLite3Exception&) {
      }
      // The trusted devices' frames queued meanwhile waited for it (a
      // moment's closing, the log's checkpoint taking the write lock, leaves
      // no backlog worth storing ahead of the others).
      if (writable && gate_.LastClosedFor() >= kBacklogAfter) waitedForDatabase_ = trusted_.Size() + round_.size();
    }
    // While the database is busy, a connection its peer ended is closed at
    // once: the answers to what it sent would not come soon, and its socket
    // would be held meanwhile (its frames are handled as a closed one's).
    if (closeEndedAtOnce_ == writable) {
      closeEndedAtOnce_ = !writable;
      CDeviceControl::GetInstance()->CloseEndedAtOnce(closeEndedAtOnce_);
    }
    if (writable) {
      handled += static_cast<int>(WriteBackDevices());
      if (finishesWaitGate_ && !gate_.Closed()) {
        finishesWaitGate_ = false;
        if (RunFinishes() && !workDoneAsked_.exchange(true)) PostMsg(kServiceMsgTimer, kTickWorkDone);
        ++handled;
      }
      handled += static_cast<int>(HandleTrustedRound());
      if (stopping_) break;
    }
    // The others' frames (above all new devices' status reports, which
    // write nothing themselves) are handled while the database is busy too:
    // the devices are trusted, and their events wait for the database in the
    // trusted devices' round.
    handled += static_cast<int>(HandleSourceTurn());
    if (stopping_) break;
    if (writable && !gate_.Closed()) handled += static_cast<int>(RunImportSlice());
    if (handled > 0) continue;
    if (!WorkWaits()) {
      queue_.WaitForWork(orvo::Event::kInfinite);
    } else {
      // Until the next look for the lock (or, should nothing be done while
      // work waits, a look's time): the first queue wakes it at once.
      queue_.WaitForWork(static_cast<uint32_t>(gate_.Closed() ? CWriteGate::kProbeEvery.count() : kLookEvery.count()));
    }
  }
  FinishAcks();
  for (CtrlMsg* node : round_) FreeCtrlMsg(node);
  round_.clear();
  for (CtrlMsg* node : keptFirst_) FreeCtrlMsg(node);
  keptFirst_.clear();
}

void CControl::TuneWorkerDatabase() {
  // The worker's commits never copy the log into the database file (a
  // checkpoint can take long): a thread of its own does
  // (CLogCheckpoint). Its page cache stays the default size, so a
  // flood of events grows the service by no more than that. A log that was
  // wholly copied is cut back to a few MiB when the worker starts writing
  // it from its start again.
  try {
    auto db = GetThreadDB();
    db->ExecuteQuery(L"PRAGMA wal_autocheckpoint=0");
    db->ExecuteQuery(L"PRAGMA journal_size_limit=4194304");
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
  }
  AttachGate();
}

void CControl::AttachGate() {
  // Called on every pass of the worker: a connection that cannot be opened
  // is told by the statements that need it (each through its source's
  // input gate), not here.
  try {
    gate_.Attach(*GetThreadDB());
  } catch (const CppSQLite3Exception&) {
  }
}

void CControl::DeviceReported(const ServiceDeviceInfo& row, bool keySendDue) {
  deviceWrites_.Reported(row, keySendDue);
  WriteBackOffWorker();
}

void CControl::DeviceEnded(const CString& mac, const CString& ip, int port) {
  deviceWrites_.Ended(mac.GetString(), ip.GetString(), port, GetLocalTimeText().GetString());
  WriteBackOffWorker();
}

void CControl::WriteBackOffWorker() {
  // The worker's own are written back between its rounds; the stop writes
  // what is left within its bound (WriteBackDevicesUntil).
  if (stopping_ || std::this_thread::get_id() == workerId_.load(std::memory_order_acquire)) return;
  deviceWrites_.WriteBack(std::chrono::steady_clock::duration::max(), nullptr);
}

size_t CControl::WriteBackDevices() {
  if (deviceWrites_.Empty() || std::chrono::steady_clock::now() < deviceWritesRetryAt_) return 0;
  LookAround();
  bool busy = false;
  bool failed = false;
  const size_t written = deviceWrites_.WriteBack(kWriteBackSlice, &busy, &failed);
  // Another failure (a full disk) is not tried again at once: the worker
  // goes on serving meanwhile.
  if (failed) deviceWritesRetryAt_ = std::chrono::steady_clock::now() + kWriteBackRetry;
  if (busy) gate_.MetBusy();
  return written;
}

bool CControl::RunFinishes() {
  // Also while the database is busy: a finish that writes nothing (an
  // answer that a file is missing) goes out; the first that meets the lock
  // waits with those after it until the gate opens.
  bool kept = false;
  const bool more = beside_.RunFinished(
      kFinishSlice, [this](const CBesideWork::Finish& finish) { return RunHandling(finish); }, &kept);
  if (kept) finishesWaitGate_ = true;
  return more;
}

int CControl::PostMsg(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length) {
  return queue_.Post(message, param1, param2, data, length);
}

int CControl::PostSourceMsg(uint32_t message, uint32_t param1, const DeviceMsgNode& frame) {
  if (sources_.Post(message, param1, frame) != 0) return -1;
  queue_.Wake();
  return 0;
}

int CControl::PostTrustedMsg(uint32_t param1, const DeviceMsgNode& frame) {
  if (trusted_.Post(kServiceMsgTcpFrame, param1, frame) != 0) return -1;
  queue_.Wake();
  return 0;
}

int CControl::HandleQueuedForTesting() {
  int handled = queue_.Drain([this](uint32_t message, uint32_t param1, uint32_t param2,
                                    const uint8_t* data) { DispatchMsg(message, param1, param2, data); },
                             0);
  std::vector<CtrlMsg*> taken;
  trusted_.Take(trusted_.Size(), &taken);
  sources_.Take(sources_.Size(), &taken);
  for (CtrlMsg* node : taken) {
    DispatchMsg(node->message, node->param1, node->param2, node->data);
    FreeCtrlMsg(node);
    ++handled;
  }
  return handled;
}

int CControl::DispatchMsg(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data) {
  Dispatch(message, param1, param2, data);
  return 0;
}

bool CControl::Dispatch(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data) {
  // Every line the handling of what a peer sent logs passes the input gate,
  // a failure's too: a device frame's as a registered device's when it came
  // on one's connection. The desktop program's link is no such peer.
  std::optional<CInputScope> scope;
  const uint32_t kind = message & kCtrlMsgClassMask;
  auto* node = reinterpret_cast<DeviceMsgNode*>(const_cast<uint8_t*>(data));
  if ((kind == kServiceMsgDatagram || kind == kServiceMsgTcpFrame) && node != nullptr) {
    node->peerIP[kPeerIpSize - 1] = 0;
    if (kind == kServiceMsgDatagram) {
      scope.emplace(node->peerIP);
    } else if (!IsDesktopPeer(node->peerIP)) {
      const CString device =
          CDeviceControl::GetInstance()->GetTrustedMacByAddress(node->peerIP, node->port, node->socket);
      scope.emplace(node->peerIP, device.GetString());
    }
  } else if (message == kServiceMsgNewConnection && data != nullptr) {
    DeviceAddress address{};
    std::memcpy(&address, data, sizeof address);
    address.IP[kPeerIpSize - 1] = 0;
    // Any host can connect again and again.
    if (!IsDesktopPeer(address.IP)) scope.emplace(address.IP);
  }
  // A frame (a device's or the desktop program's) is handled as one
  // handling (RunHandling): its writes in one transaction, what it sends only
  // once they are committed.
  const auto handle = [&] {
    Contain(message, [&] {
      switch (kind) {
        case kServiceMsgTimer:
          OnTimerMsg(param1);
          break;
        case kServiceMsgDatagram:
          if (node != nullptr) OnSocketMsg(node, DeviceFrameKind::kDatagram, param1 != 0);
          break;
        case kServiceMsgTcpFrame:
          if (node == nullptr) break;
          if (IsDesktopPeer(node->peerIP)) {
            OnDesktopMsg(node);
          } else {
            OnSocketMsg(node, DeviceFrameKind::kConnection, param1 != 0);
          }
          break;
        case kCtrlMsgControl:
          OnCtrlMsg(message, param1, param2, data);
          break;
        default:
          break;
      }
    });
  };
  if (kind == kServiceMsgTcpFrame && node != nullptr) return RunHandling(handle);
  handle();
  return true;
}

int CControl::OnTimerMsg(uint32_t param1) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  switch (param1) {
    case kTickSecond:
      if (leftOnline_) ClearLeftOnline(kClearWaitOnTick);
      SettleReceipts();
      ExpireReceipts();
      DropGoneBeside();
      devices->OnCheckTimer();
      svc::CIPCControl::GetInstance()->ExpirePendingAcks();
      CKeyControl::GetInstance()->OnTimer();
      CMobileAccessControl::GetInstance()->OnTimer();
      CTftpOffers::GetInstance()->Expire();
      CUnmatchDeviceControl::GetInstance()->Expire();
      LogHeldBackLines();
      break;
    case kTickHeartBeat:
      devices->OnHeartBeatTimer();
      break;
    case kTickDiscovery:
      SendRequestConnection(0);
      break;
    case kTickRemoveEnded:
      // Their work beside the worker first: what it held of them goes, and
      // they are removed with the others.
      DropGoneBeside();
      devices->OnConnectionsEnded();
      break;
    case kTickWorkDone:
      // A slice of them at a time: the rest when the worker next looks, or,
      // when one met a busy database, once the gate opens.
      workDoneAsked_ = false;
      if (RunFinishes() && !finishesWaitGate_ && !workDoneAsked_.exchange(true)) {
        PostMsg(kServiceMsgTimer, kTickWorkDone);
      }
      break;
    default:
      break;
  }
  return 0;
}

int CControl::OnCtrlMsg(uint32_t message, uint32_t param1, uint32_t /*param2*/, const uint8_t* data) {
  // A new connection's lines are written as decided where it was accepted.
  const bool logged = param1 != 0;
  if (logged) GetLogger()->Debug(L"Enter %s", L"CControl::OnCtrlMsg");
  if (message != kServiceMsgNewConnection) return 0;
  if (data == nullptr) return -1;
  DeviceAddress address{};
  std::memcpy(&address, data, sizeof address);
  address.IP[kPeerIpSize - 1] = 0;
  // The desktop program's link carries link messages only: a device
  // request on it would make its client lose its place in the stream.
  if (IsDesktopPeer(address.IP)) return 0;
  CDeviceControl* devices = CDeviceControl::GetInstance();
  // The connection has its time to report from now on.
  devices->OnStatusRequested(address.IP, address.port);
  // Both requests go out in one send.
  auto status = std::make_unique<DeviceMsgNode>();
  auto doors = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildRequestStatusMsg(status.get(), kProtocal, 1) != 0) return -1;
  if (CMsgControl::GetInstance()->BuildRequestDoorStatusMsg(doors.get(), kProtocal, 1) != 0) {
    devices->SendTcpMsg(address.IP, address.port, status->frame, status->frameLength, logged);
    return -1;
  }
  std::vector<uint8_t> frames(status->frame, status->frame + status->frameLength);
  frames.insert(frames.end(), doors->frame, doors->frame + doors->frameLength);
  return devices->SendTcpFrames(address.IP, address.port, frames.data(), {status->frameLength, doors->frameLength},
                                {logged, logged}) == 2
             ? 0
             : -1;
}

int CControl::OnDesktopMsg(DeviceMsgNode* node) {
  return svc::CIPCControl::GetInstance()->OnIPCMsg(node);
}

int CControl::SendRequestConnection(int force) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  wchar_t ip[16] = {0};
  ::GetLocalIP(ip, 16);
  devices->JoinMulticastGroup(ip);
  RequestConnectionInfo info{};
  SafeWcscpy(info.Protocal, std::size(info.Protocal), kProtocal);
  devices->GetLocalIP(info.IP, 16);
  info.Port = devices->GetTcpPort();
  info.Force = force;
  info.HeartBeatPeriod = kDeviceHeartBeatPeriod;
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildRequestConnectionMsg(node.get(), &info, 1) != 0) return -1;
  wchar_t group[16] = {0};
  devices->GetMulticastIP(group, 16);
  devices->SendUdpMsg(group, devices->GetMulticastPort(), node->frame, node->frameLength);
  return 0;
}

int CControl::OnNetworkChanged() {
  CDeviceControl::GetInstance()->RejoinMulticastGroup();
  return SendRequestConnection(1);
}

// ---- Device frames ----

bool CControl::ReadDeviceFrame(DeviceMsgNode* node, int* id, int* encryptMode, int* bodyLength, bool logged) {
  if (node == nullptr) return false;
  node->peerIP[kPeerIpSize - 1] = 0;
  if (node->frameLength < kFrameHeaderSize || node->frameLength > kMaxFrameSize) return false;
  const FrameHeader header = ReadFrameHeader(node->frame);
  *id = header.MessageId();
  *encryptMode = header.EncryptMode();
  // A datagram's header may claim more body than arrived: parse only what
  // is there.
  *bodyLength = std::min<int>(header.bodyLength, node->frameLength - kFrameHeaderSize);
  if (logged) GetLogger()->Debug(L"%s: (%s:%d)ID = 0x%X", L"CControl::OnSocketMsg", node->peerIP, node->port, *id);
  return true;
}

CString CControl::GetTrustedKey(const DeviceMsgNode* node, int id, bool logged) {
  // Handled only for the connection the frame came on, once its status
  // report named a registered device.
  const CString key = CDeviceControl::GetInstance()->GetTrustedMacByAddress(node->peerIP, node->port, node->socket);
  if (key.IsEmpty() && logged) WarnUntrusted(node, id);
  return key;
}

void CControl::WarnUntrusted(const DeviceMsgNode* node, int id) {
  GetLogger()->Warn(L"%s: (%s:%d) is not a registered device, message 0x%X dropped.", L"CControl::OnSocketMsg",
                    node->peerIP, node->port, id);
}

bool CControl::RefusePlain(const DeviceMsgNode* node, const CString& key, int id, int encryptMode, bool logged) {
  if (requiredEncryptMode_ < 2 || !IsPlainDeviceMsg(id, encryptMode)) return false;
  if (!logged) return true;
  GetLogger()->Warn(L"%s: plain message 0x%X of %s from (%s:%d) refused: encrypted messages are required.",
                    L"CControl::OnSocketMsg", id, key.GetString(), node->peerIP, node->port);
  return true;
}

int CControl::OnSocketMsg(DeviceMsgNode* node, DeviceFrameKind kind, bool logged) {
  int id = 0, encryptMode = 0, bodyLength = 0;
  if (kind == DeviceFrameKind::kDatagram) {
    if (!ReadDeviceFrame(node, &id, &encryptMode, &bodyLength, logged)) return -1;
    return OnDatagram(node, id, bodyLength, encryptMode, logged);
  }
  if (!ReadDeviceFrame(node, &id, &encryptMode, &bodyLength, logged)) return -1;
  switch (id) {
    case MSG_FROM_DEVICE_REPORT_STATUS:
      return OnReportStatus(node, node->frame + kFrameHeaderSize, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_BOOTUP:
      return OnBootup(node, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_HEARTBEAT:
      if (CDeviceControl::GetInstance()->OnHeartBeat(node) != 0) {
        if (logged) {
          GetLogger()->Error(L"%s:%d: HeartBeatMsg process error.", L"CControl::OnSocketMsg", kHeartBeatErrorLine);
        }
        return -1;
      }
      return 0;
    default:
      break;
  }
  if (id < MSG_FROM_DEVICE_ACK || id > MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2) return 0;
  const CString key = GetTrustedKey(node, id, logged);
  if (key.IsEmpty() || RefusePlain(node, key, id, encryptMode, logged)) return -1;
  switch (id) {
    case MSG_FROM_DEVICE_ACK:
      return OnAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_ALARM:
      return OnAlarm(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_QZCS_ACK:
      return OnRemoteControlAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_EMERGENCY_ACK:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_2:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_3:
      return OnEmergencyAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR:
      return OnAntiPassbackRequest(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS:
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2:
      return OnInputStatus(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REPORT_ACTIVITY:
      return OnReportActivity(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REQUEST_ACID:
      return OnRequestACID(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_SYNC_ACTIVITY:
      return OnSyncActivity(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS:
      return OnReportMobileAccess(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS:
      return OnSyncMobileAccess(node, key, bodyLength, logged);
    default:
      return 0;
  }
}

CString CControl::CheckDeviceModel(const DeviceStatusInfo* status) {
  if (status == nullptr) return CString();
  if (status->ModelName[0] == 0) return GetModelNameByFirmware(status->SWVer);
  if (GetFirmwarePrefixByModel(status->ModelName).IsEmpty()) return CString();
  return CString(status->ModelName);
}

CControl::ReportedDevice CControl::ReadReportedDevice(const DeviceStatusInfo& status) {
  ReportedDevice device;
  device.key = status.MAC;
  device.key.MakeUpper();
  device.key.Remove(L':');
  device.validKey = IsDeviceKey(device.key);
  device.model = CheckDeviceModel(&status);
  return device;
}

int CControl::OnReportStatus(DeviceMsgNode* node, const uint8_t* body, int bodyLength, int encryptMode,
                             bool logged) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  const bool ivForm =
      bodyLength >= kAesHeaderMagicSize && std::memcmp(body, kAesHeaderMagic, kAesHeaderMagicSize) == 0;
  auto status = std::make_unique<DeviceStatusInfo>();
  *status = DeviceStatusInfo{};
  // A report that cannot be read changes nothing: a trusted connection
  // stays trusted and its device stays online. Its body is written only
  // once it is known to be a registered device's (below): any host can
  // send reports of made-up devices.
  if (CMsgControl::GetInstance()->ParseReportStatusMsg(node->frame, status.get(), bodyLength, encryptMode, logged,
                                                       false) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportStatusMsg failed.", LOG_FUNC);
    return -1;
  }
  // A readable report identifies its connection, whatever it says; the
  // device's version decides how the connection is watched from now on.
  devices->OnStatusReported(node, status->NodeappVer);
  // A read report that names an unsupported model, a malformed or
  // unregistered MAC, or another MAC than the one the connection was trusted
  // with takes the trust away; the device it spoke for goes offline.
  const CString trustedKey = devices->GetTrustedMacByAddress(node->peerIP, node->port, node->socket);
  const auto dropTrust = [&] {
    if (trustedKey.IsEmpty()) return;
    devices->DropTrust(node->peerIP, node->port);
    DeviceEnded(trustedKey, node->peerIP, node->port);
  };
  const ReportedDevice reported = ReadReportedDevice(*status);
  const CString& key = reported.key;
  const CString& model = reported.model;
  if (model.IsEmpty()) {
    CString firmware = status->SWVer;
    const int dot = firmware.Find(L'.');
    const CString prefix = dot > 0 ? firmware.Left(dot) : firmware;
    if (logged) {
      GetLogger()->Error(L"%s: Invailed device, the model [%s] and firmware prefix [%s] is unsupported.", LOG_FUNC,
                         status->ModelName, prefix.GetString());
    }
    dropTrust();
    return -1;
  }
  if (!reported.validKey) {
    if (logged) {
      GetLogger()->Error(L"%s: MAC [%s] of (%s:%d) is not 12 hexadecimal digits.", LOG_FUNC, key.GetString(),
                         node->peerIP, node->port);
    }
    dropTrust();
    return -1;
  }
  // While a device's trusted connection is up, another address that claims
  // its MAC is not believed: its connection is closed. The trust moves only
  // once the old connection has ended.
  DeviceAddress holder{};
  if (devices->FindTrustHolderElsewhere(key.GetString(), node->peerIP, &holder) == 0) {
    dropTrust();
    RefuseClaim(node, key, holder);
    return -1;
  }
  ServiceDeviceInfo row{};
  const bool registered = devices->GetDeviceSetting(key, &row) == 0;
  // From here on its lines are the registered device's (no other address's
  // connection holds its MAC): rated per device, never left out for what
  // others send.
  if (CInputScope* scope = CInputScope::Current(); registered && scope != nullptr) {
    scope->SetDevice(key.GetString());
  }
  if (registered && requiredEncryptMode_ >= 2 && encryptMode < 2) {
    if (logged) {
      GetLogger()->Warn(L"%s: plain status report of %s from (%s:%d) refused: encrypted messages are required.",
                        LOG_FUNC, key.GetString(), node->peerIP, node->port);
    }
    return -1;
  }
  // Only a registered device is marked for the IV form (nothing is sent
  // encrypted to any other): reports of ever new MACs leave nothing behind,
  // and the mark of a device no longer registered goes with its next report.
  CMsgControl::GetInstance()->SetEncryptHeader(key, registered && ivForm ? 1 : 0);
  devices->UpdateDeviceNode(node->peerIP, node->port, key.GetString());

  if (!registered) {
    dropTrust();
    ListUnmatched(node, *status, key, CUnmatchDeviceControl::Source::kConnection);
    return -1;
  }
  if (logged) CMsgControl::GetInstance()->LogReportStatusBody(node->frame, bodyLength, encryptMode);
  if (!trustedKey.IsEmpty() && trustedKey != key) dropTrust();
  // One connection holds a MAC's trust: a newer one from the same address
  // takes it (the older one is closed), another address's is refused.
  const CStreamSocket::TrustClaim claim = devices->TrustDevice(node, key.GetString());
  if (claim.result == CStreamSocket::TrustClaim::Result::kHeldElsewhere) {
    dropTrust();
    RefuseClaim(node, key, claim.holder);
    return -1;
  }
  // The connection ended before its report was handled.
  if (claim.result != CStreamSocket::TrustClaim::Result::kTrusted) return -1;
  // Its report is told at least once a minute whatever else it sends (the
  // input gate knows the line).
  GetLogger()->Info(kStatusReportLine, LOG_FUNC, key.GetString(), node->peerIP, node->port);
  const CString uploadUrl = GetUploadUrl(devices->LocalIP());
  if (uploadUrl != status->UploadServer) {
    if (logged) GetLogger()->Info(L"%s: update settings to %s.", LOG_FUNC, key.GetString());
    if (devices->SetUploadServer(node->peerIP, node->port, uploadUrl.GetString()) != 0) {
      if (logged) GetLogger()->Warn(L"%s: update device node to (%s:%d)failed.", LOG_FUNC, node->peerIP, node->port);
      return -1;
    }
    return 0;
  }
  // Online from now on, whatever the clearing of an earlier run's rows does
  // later.
  if (leftOnline_) servedSinceStart_.insert(key.GetString());
  row.State = 1;
  row.Port = node->port;
  row.NodeappVersion = status->NodeappVer;
  SafeWcscpy(row.Firmware, std::size(row.Firmware), status->SWVer);
  SafeWcscpy(row.IP, std::size(row.IP), node->peerIP);
  SafeWcscpy(row.LastConnection, std::size(row.LastConnection), GetLocalTimeText().GetString());
  SafeWcscpy(row.Model, std::size(row.Model), model.GetString());
  // The device is served from now on whether or not its row can be written
  // at once: its row and its key send wait as the device's newest state
  // while another connection keeps the database busy, and its frames
  // (events included) wait for the database in their own places.
  const bool keySendDue = CString(status->ACMetaMD5) != row.ACMetaMD5 ||
                          CString(status->ScheduleMD5) != row.ScheduleMD5 || CString(status->ConfigMD5) != row.ConfigMD5;
  if (keySendDue && logged) GetLogger()->Info(L"Need update key to %s:%d", node->peerIP, node->port);
  DeviceReported(row, keySendDue);
  return 0;
}

void CControl::RefuseClaim(const DeviceMsgNode* node, const CString& key, const DeviceAddress& holder) {
  uint64_t heldBack = 0;
  if (claimLog_.Allow(node->peerIP, now_(), &heldBack)) {
    GetLogger()->Warn(L"%s: MAC %s is claimed by (%s:%d) while (%s:%d) is connected with it; the connection is "
                      L"closed.%s",
                      L"CControl::OnReportStatus", key.GetString(), node->peerIP, node->port, holder.IP, holder.port,
                      CLogRate::HeldBackText(heldBack, L"claims from that address in the last minute").c_str());
  }
  CDeviceControl::GetInstance()->CloseConnection(node->peerIP, node->port);
}

void CControl::ListUnmatched(const DeviceMsgNode* node, const DeviceStatusInfo& status, const CString& key,
                             CUnmatchDeviceControl::Source source) {
  constexpr wchar_t kFunc[] = L"CControl::OnReportStatus";
  uint64_t heldBack = 0;
  if (unmatchedLog_.Allow(key.str(), now_(), &heldBack)) {
    const std::wstring more = CLogRate::HeldBackText(heldBack, L"reports in the last minute");
    if (source == CUnmatchDeviceControl::Source::kConnection) {
      GetLogger()->Warn(L"%s: connected device not matched, MAC=%s%s", kFunc, key.GetString(), more.c_str());
    } else {
      GetLogger()->Warn(L"%s: device not matched, MAC=%s, reported by datagram from (%s:%d)%s", kFunc,
                        key.GetString(), node->peerIP, node->port, more.c_str());
    }
  }
  OnlineDeviceInfo online{};
  online.Port = node->port;
  SetRecordText(online.ReportTime, GetLocalTimeText().GetString());
  SetRecordText(online.IP, node->peerIP);
  SetRecordText(online.SM, status.SM);
  SetRecordText(online.GW, status.GW);
  SetRecordText(online.DNS1, status.DNS1);
  SetRecordText(online.DNS2, status.DNS2);
  SetRecordText(online.MAC, key.GetString());
  SetRecordText(online.SWVer, status.SWVer);
  CUnmatchDeviceControl::GetInstance()->UpdateDevice(online, source);
}

void CControl::LogHeldBackLines() {
  // The datagrams and frames left out are counted where they are received
  // ("RECV multicast", "RECV TCP").
  const CLogRate::Clock::time_point now = now_();
  for (const auto& [mac, count] : unmatchedLog_.TakeHeldBack(now)) {
    if (mac == CLogRate::kOverflowKey) {
      GetLogger()->Warn(L"%s: device not matched: %I64u more reports of other MACs in the last minute.",
                        L"CControl::OnReportStatus", count);
    } else {
      GetLogger()->Warn(L"%s: device not matched, MAC=%s: %I64u more reports in the last minute.",
                        L"CControl::OnReportStatus", mac.c_str(), count);
    }
  }
  for (const auto& [source, count] : claimLog_.TakeHeldBack(now)) {
    GetLogger()->Warn(L"%s: %I64u more claims of connected devices' MACs from %s refused in the last minute.",
                      L"CControl::OnReportStatus", count, source.c_str());
  }
  for (const auto& [source, count] : unansweredBootLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %I64u more boot announcements from %s not answered in the last minute.",
                      L"CControl::OnBootup", count, source.c_str());
  }
}

int CControl::OnDatagram(DeviceMsgNode* node, int id, int bodyLength, int encryptMode, bool logged) {
  switch (id) {
    case MSG_FROM_DEVICE_BOOTUP:
      return OnBootup(node, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REPORT_STATUS:
      return OnDatagramStatus(node, bodyLength, encryptMode, logged);
    default:
      // Whatever address it names, a datagram is no frame of a connection:
      // no event, alarm, answer or heartbeat of a device comes this way.
      if (logged && id >= MSG_FROM_DEVICE_ACK && id <= MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2) {
        GetLogger()->Warn(L"%s: message 0x%X by datagram from (%s:%d) dropped: devices send it on their connection.",
                          L"CControl::OnSocketMsg", id, node->peerIP, node->port);
      }
      return -1;
  }
}

int CControl::OnDatagramStatus(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged) {
  constexpr wchar_t kFunc[] = L"CControl::OnReportStatus";
  auto status = std::make_unique<DeviceStatusInfo>();
  *status = DeviceStatusInfo{};
  // The body is not written: a datagram never speaks for a registered
  // device, and any host can send reports of made-up ones.
  if (CMsgControl::GetInstance()->ParseReportStatusMsg(node->frame, status.get(), bodyLength, encryptMode, logged,
                                                       false) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportStatusMsg failed.", kFunc);
    return -1;
  }
  const ReportedDevice reported = ReadReportedDevice(*status);
  const CString& key = reported.key;
  if (reported.model.IsEmpty() || !reported.validKey) {
    if (logged) {
      GetLogger()->Warn(L"%s: status report by datagram from (%s:%d) dropped: model [%s], MAC [%s].", kFunc,
                        node->peerIP, node->port, status->ModelName, key.GetString());
    }
    return -1;
  }
  // A registered device is heard on its connection only: its trust, row,
  // port and message form are that connection's business.
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) == 0) {
    if (logged) {
      GetLogger()->Warn(L"%s: status report of registered device %s by datagram from (%s:%d) ignored.", kFunc,
                        key.GetString(), node->peerIP, node->port);
    }
    return -1;
  }
  ListUnmatched(node, *status, key, CUnmatchDeviceControl::Source::kDatagram);
  return -1;
}

int CControl::OnBootup(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged) {
  BootupInfo bootup{};
  if (CMsgControl::GetInstance()->ParseBootupMsg(node->frame, &bootup, bodyLength, encryptMode, logged) != 0) {
    return -1;
  }
  const CLogRate::Clock::time_point now = now_();
  if (!bootAnswers_.Allow(node->peerIP, now)) {
    uint64_t heldBack = 0;
    if (unansweredBootLog_.Allow(node->peerIP, now, &heldBack)) {
      GetLogger()->Info(L"%s: boot announcement from (%s:%d) not answered: its address was answered less than a "
                        L"second ago%s.",
                        LOG_FUNC, node->peerIP, node->port,
                        CLogRate::HeldBackText(heldBack, L"not answered in the last minute").c_str());
    }
    return -1;
  }
  CDeviceControl* devices = CDeviceControl::GetInstance();
  RequestConnectionInfo info{};
  SafeWcscpy(info.Protocal, std::size(info.Protocal), kProtocal);
  devices->GetLocalIP(info.IP, 16);
  info.Port = devices->GetTcpPort();
  info.Force = 0;
  info.HeartBeatPeriod = kDeviceHeartBeatPeriod;
  auto reply = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildRequestConnectionMsg(reply.get(), &info, encryptMode) != 0) return -1;
  // Answered only to the datagram's sender, never to an address the
  // announcement names.
  return devices->SendUdpMsg(node->peerIP, node->port, reply->frame, reply->frameLength, logged);
}

// ---- Messages of trusted connections ----

int CControl::OnAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  AckInfo ack{};
  if (CMsgControl::GetInstance()->ParseAckMsg(node->frame, &ack, key, bodyLength, encryptMode, logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAckMsg failed.", LOG_FUNC);
    return -1;
  }
  const std::wstring idText = std::wstring(ack.MsgID).substr(0, 15);
  DeviceAck reply{};
  reply.id = static_cast<int32_t>(std::wcstol(idText.c_str(), nullptr, 16));
  reply.state = (reply.id == kAckPersonelDataRequest || reply.id == kAckFingerPrintRequest) ? 2 : 1;
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_DEVICE_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnAlarm(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  AlarmInfo alarm{};
  if (CMsgControl::GetInstance()->ParseAlarmMsg(node->frame, &alarm, key, bodyLength, encryptMode, logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAlarmMsg failed.", LOG_FUNC);
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  ServiceAlarmRecord record;
  record.Type = alarm.Type;
  record.AlarmID = alarm.ID;
  record.DeviceMAC = key;
  record.AlarmTime = alarm.Time;
  record.AlarmCode = alarm.AlarmCode;
  if (alarm.AlarmCode == 9) {
    // A failed settings read must not keep the alarm from being stored.
    try {
      svc::CAlarmManager::GetInstance()->OnEmergencyAlarm(record);
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: OnEmergencyAlarm: %s", LOG_FUNC, e.errorMessage());
    }
  }
  if (alarm.AlarmCode >= 8 && alarm.AlarmCode <= 11) {
    if (svc::CAlarmManager::GetInstance()->AddAlarm(&record) <= 0) {
      GetLogger()->Error(L"%s: AddAlarm failed.", LOG_FUNC);
      return -1;
    }
  }
  return 0;
}

int CControl::OnRemoteControlAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                                 bool logged) {
  QZCSAckInfo ack{};
  if (CMsgControl::GetInstance()->ParseQZCSAckMsg(node->frame, &ack, key, bodyLength, encryptMode, logged) != 0) {
    return -1;
  }
  // The row is read before the pending command is taken off: a read that
  // meets a busy database ends the handling, which is run again, and the
  // command must still be pending then.
  ServiceDeviceInfo row{};
  const bool found = CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) == 0;
  bool noneLeft = false;
  if (!svc::CIPCControl::GetInstance()->RemovePendingAck(key, ack.TraceID, &noneLeft)) {
    // Unknown, answered already or expired: nothing changes.
    if (logged) GetLogger()->Info(L"%s: no pending command [%s] of %s.", LOG_FUNC, ack.TraceID, key.GetString());
    return 0;
  }
  if (!found) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  const CString traceId = ack.TraceID;
  const bool done = CString(ack.Info).Find(L'1') >= 0;
  if (!done && !noneLeft) return 0;
  RemoteControlAck reply = MakeRemoteControlAck(row.ID, traceId.Mid(2));
  const int32_t result = done ? 1 : 0;
  std::fill(std::begin(reply.RelayResult), std::end(reply.RelayResult), result);
  std::fill(std::begin(reply.SecurityRelayResult), std::end(reply.SecurityRelayResult), result);
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnEmergencyAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                             bool logged) {
  EmergencyAckInfo ack{};
  if (CMsgControl::GetInstance()->ParseEmergencyCloseDoorAckMsg(node->frame, &ack, key, bodyLength, encryptMode,
                                                                logged) != 0) {
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  RemoteControlAck reply = MakeRemoteControlAck(row.ID, ack.EventID);
  for (int i = 0; i < 4; ++i) reply.RelayResult[i] = ack.Relay[i] == L'1' ? 1 : 0;
  for (int j = 0; j < 2; ++j) reply.SecurityRelayResult[j] = ack.SecurityRelay[j] == L'1' ? 1 : 0;
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnInputStatus(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  InputStatusInfo status{};
  if (CMsgControl::GetInstance()->ParseReportInputStatusMsg(node->frame, &status, key, bodyLength, encryptMode,
                                                            logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportInputStatusMsg failed.", LOG_FUNC);
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  status.DeviceID = row.ID;
  if (CDeviceControl::GetInstance()->UpdateInputStatus(&status) != 0) {
    GetLogger()->Error(L"%s: UpdateInputStatus failed.", LOG_FUNC);
    return -1;
  }
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_INPUT_STATUS_NOTIFY, 0, static_cast<uint32_t>(row.ID), nullptr, 0);
  return 0;
}

int CControl::OnAntiPassbackRequest(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  AntipassbackRequestInfo request{};
  if (CMsgControl::GetInstance()->ParseAntipassbackRequestOpenDoorMsg(node->frame, &request, key, bodyLength,
                                                                      logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAntipassbackRequestOpenDoorMsg failed.", LOG_FUNC);
    return -1;
  }
  svc::CAntiPassbackManager::GetInstance()->OnAntiPassbackRequest(node->peerIP, node->port, &request, logged);
  return 0;
}

// ---- Records, files and mobile access ----

CControl::AckReply CControl::MakeAckReply(const DeviceMsgNode* node, const CString& key, const CString& result,
                                         const CString& info, const CString& seq, bool logged) {
  AckInfo fields{};
  SetAckFrameFields(&fields, node->frame);
  return AckReply{node->peerIP, node->port, key, fields.MsgID, fields.MsgCRC, result, info, seq, logged};
}

int CControl::SendAck(const DeviceMsgNode* node, const CString& key, const CString& result, const CString& info,
                      const CString& seq, bool logged) {
  return SendAcks({MakeAckReply(node, key, result, info, seq, logged)}) == 1 ? 0 : -1;
}

int CControl::SendAcks(const std::vector<AckReply>& replies) {
  constexpr wchar_t kFunc[] = L"CControl::SendAck";
  if (replies.empty()) return 0;
  const CDeviceKeyScope keys;  // read once for all the answers
  std::vector<uint8_t> frames;
  std::vector<int> lengths;
  std::vector<bool> logged;  // of the answers built, in their order
  auto reply = std::make_unique<DeviceMsgNode>();
  for (const AckReply& answer : replies) {
    AckInfo ack{};
    SafeWcscpy(ack.Protocal, std::size(ack.Protocal), kProtocal);
    SafeWcscpy(ack.MsgID, std::size(ack.MsgID), answer.msgId.GetString());
    SafeWcscpy(ack.MsgCRC, std::size(ack.MsgCRC), answer.msgCrc.GetString());
    SafeWcscpy(ack.Result, std::size(ack.Result), answer.result.GetString());
    SafeWcscpy(ack.Info, std::size(ack.Info), answer.info.GetString());
    SafeWcscpy(ack.MsgSeq, std::size(ack.MsgSeq), answer.seq.GetString());
    if (CMsgControl::GetInstance()->BuildAckMsg(reply.get(), &ack, answer.key, 2) != 0) {
      if (answer.logged) GetLogger()->Error(L"%s: BuildAck failed.", kFunc);
      continue;
    }
    frames.insert(frames.end(), reply->frame, reply->frame + reply->frameLength);
    lengths.push_back(reply->frameLength);
    logged.push_back(answer.logged);
  }
  if (lengths.empty()) return 0;
  const AckReply& to = replies.front();
  const int sent =
      CDeviceControl::GetInstance()->SendTcpFrames(to.ip.GetString(), to.port, frames.data(), lengths, logged);
  for (size_t i = static_cast<size_t>(sent); i < lengths.size(); ++i) {
    if (logged[i]) GetLogger()->Error(L"%s: SendTcpMsg to %s:%d failed.", kFunc, to.ip.GetString(), to.port);
  }
  return sent;
}

bool CControl::ParseActivity(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged,
                             ActivityInfo* activity) {
  *activity = ActivityInfo{};
  if (CMsgControl::GetInstance()->ParseReportActivity(node->frame, activity, key, bodyLength, encryptMode, logged) !=
      0) {
    if (logged) GetLogger()->Error(L"%s: ParsetAccessControltMsg failed.", L"CControl::OnReportActivity");
    return false;
  }
  return true;
}

int CControl::OnReportActivity(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                               bool logged) {
  std::vector<ActivityEvent> events(1);
  if (!ParseActivity(node, key, bodyLength, encryptMode, logged, &events[0].activity)) return -1;
  events[0].mac = key;
  // "0" only once the event is committed: a device keeps an event it has
  // not seen acknowledged and reports it again.
  StoreActivities(events, [&](size_t, int result) {
    CString seq;
    seq.Format(L"%d", events[0].activity.Seq);
    SendAck(node, key, result == 0 ? L"0" : L"1", CString(), seq, logged);
  });
  return 0;
}

void CControl::ParseRunActivity(DeviceMsgNode* node, const CString& key, bool logged, RunActivity* out) {
  out->node = node;
  out->logged = logged;
  out->parsed = false;
  out->event.mac.Empty();
  node->peerIP[kPeerIpSize - 1] = 0;
  // On a thread of the pool too, its lines pass the input gate.
  const CInputScope scope(node->peerIP, key.GetString());
  try {
    int id = 0, encryptMode = 0, bodyLength = 0;
    if (!ReadDeviceFrame(node, &id, &encryptMode, &bodyLength, logged)) return;
    if (key.IsEmpty()) {
      if (logged) WarnUntrusted(node, id);
      return;
    }
    if (RefusePlain(node, key, id, encryptMode, logged)) return;
    out->event.mac = key;
    out->parsed = ParseActivity(node, out->event.mac, bodyLength, encryptMode, logged, &out->event.activity);
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: %S", LOG_FUNC, e.what());
    out->parsed = false;
  }
}

void CControl::AckActivities(const std::vector<RunActivity>& ring, size_t first, const std::vector<int>& results) {
  // The events of each connection, in queue order; connections in the order
  // they first appear. Only what the answers need is copied: the worker goes
  // on while they are built and sent.
  auto answers = std::make_shared<std::vector<EventAnswers>>();
  // The connections' answers by socket and port (a socket's number may have
  // been taken again within a run: each entry is checked, and the others of
  // the same number follow it).
  std::unordered_multimap<uint64_t, size_t> index;
  for (size_t i = 0; i < results.size(); ++i) {
    const RunActivity& activity = ring[(first + i) % kActivityRing];
    if (!activity.parsed) continue;
    const DeviceMsgNode* node = activity.node;
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(node->socket)) << 32) |
                         static_cast<uint32_t>(node->port);
    size_t at = answers->size();
    for (auto [it, end] = index.equal_range(key); it != end; ++it) {
      const EventAnswers& known = (*answers)[it->second];
      if (known.port == node->port && known.ip == node->peerIP && known.key == activity.event.mac) {
        at = it->second;
        break;
      }
    }
    if (at == answers->size()) {
      index.emplace(key, at);
      answers->push_back({node->peerIP, node->port, activity.event.mac, {}});
    }
    EventAnswers::Event& event = (*answers)[at].events.emplace_back();
    std::copy(node->frame, node->frame + kFrameHeaderSize, event.head.begin());
    event.seq = activity.event.activity.Seq;
    // "0" only once the event is committed: a device keeps an event it
    // has not seen acknowledged and reports it again.
    event.stored = results[i] == 0;
    event.logged = activity.logged;
  }
  acks_.Post([answers] {
    const CDeviceKeyScope keys;  // read once for all the run's answers
    for (const EventAnswers& connection : *answers) {
      // The answers' lines pass the input gate as the device's.
      const CInputScope scope(connection.ip.GetString(), connection.key.GetString());
      Contain(kServiceMsgTcpFrame, [&] { SendEventAcks(connection); });
    }
  });
}

void CControl::SendEventAcks(const EventAnswers& answers) {
  std::vector<AckReply> replies;
  replies.reserve(answers.events.size());
  for (const EventAnswers::Event& event : answers.events) {
    AckInfo fields{};
    SetAckFrameFields(&fields, event.head.data());
    CString seq;
    seq.Format(L"%d", event.seq);
    replies.push_back({answers.ip, answers.port, answers.key, fields.MsgID, fields.MsgCRC, event.stored ? L"0" : L"1",
                       CString(), seq, event.logged});
  }
  SendAcks(replies);
}

void CControl::FinishAcks() { acks_.Drain(); }

size_t CControl::OnReportActivities(std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>& more,
                                    const std::function<void(size_t)>& release) {
  // The events of the frames handed to the pool and not stored yet, in
  // slots kept from run to run (position p in slot p % kActivityRing): a
  // run's records are large and fresh ones would be zeroed memory from the
  // system every time, and the pool fills them while the run grows.
  constexpr size_t kRing = kActivityRing;
  std::vector<RunActivity>& events = runEvents_;
  if (events.size() < kRing) events.resize(kRing);
  if (runReadySize_ < kRing) {
    runReady_ = std::make_unique<std::atomic<bool>[]>(kRing);
    runReadySize_ = kRing;
  }
  std::atomic<bool>* ready = runReady_.get();
  std::vector<CString>& keys = runKeys_;  // the senders' trust when their frames were handed on
  if (keys.size() < kRing) keys.resize(kRing);
  size_t handed = 0;  // the frames [0, handed) are parsed or the pool's to parse
  size_t stored = 0;  // the frames [0, stored) are stored, answered and released
  bool lookedAhead = false;  // the queue was looked at since the last part was handed
  // Hands the pool the frames of the run it has not had yet; a few are
  // parsed here at once, not worth waking the pool's threads.
  const auto parseRest = [&] {
    const size_t from = handed;
    const size_t count = run.size() - from;
    if (count == 0) return;
    std::vector<const DeviceMsgNode*> frames(count);
    for (size_t k = 0; k < count; ++k) frames[k] = reinterpret_cast<const DeviceMsgNode*>(run[from + k]->data);
    // The senders' trust as it stands now, looked up for the part at once.
    const std::vector<CString> found = CDeviceControl::GetInstance()->GetTrustedMacs(frames);
    for (size_t k = 0; k < count; ++k) keys[(from + k) % kRing] = found[k];
    handed = run.size();
    lookedAhead = false;
    const auto parse = [&](size_t p) {
      ParseRunActivity(reinterpret_cast<DeviceMsgNode*>(run[p]->data), keys[p % kRing], run[p]->param1 != 0,
                       &events[p % kRing]);
      ready[p % kRing].store(true, std::memory_order_release);
      ready[p % kRing].notify_all();
    };
    if (count < kInlineParse || pool_.Threads() == 0) {
      for (size_t p = from; p < handed; ++p) parse(p);
      return;
    }
    for (size_t p = from; p < handed; ++p) ready[p % kRing].store(false, std::memory_order_relaxed);
    pool_.Start(count, [parse, from](size_t k) { parse(from + k); });
  };
  // Lengthens the run with the frames queued since, once the pool has
  // parsed all it had (a job at a time) and as far as the slots allow;
  // false when none came.
  const auto lengthen = [&] {
    const size_t limit = std::min(stored + kRing, kActivityStreamMax);
    if (run.size() >= limit) return false;
    pool_.Wait();
    lookedAhead = true;
    if (more(limit - run.size()) == 0) return false;
    parseRest();
    return true;
  };
  parseRest();
  // Whatever happens below, the pieces that refer to the frames' data end
  // before the frames do.
  struct Join {
    CWorkPool& pool;
    ~Join() {
      try {
        pool.Wait();
      } catch (...) {
      }
    }
  } join{pool_};
  // Stored in queue order, each as soon as it is parsed, kActivityBatchMax
  // at most in one transaction; after each commit the events are answered
  // and their frames released, while the pool parses the next ones. The
  // worker leaves the parsing to the pool (but for a few frames, where the
  // pool has no thread, or until its threads are at a new part): storing is
  // the one part that cannot be shared out. Once the pool has parsed all it
  // was given, it gets what was queued meanwhile, so that it keeps ahead of
  // the worker.
  size_t lastChunk = lastRun_;  // the events of the last transaction
  for (;;) {
    const size_t first = stored;
    // At a trickle the events of a moment are gathered into one
    // transaction; after a large one more are on their way, and a
    // connection with its fill of frames waiting sends no more until they
    // are stored (a device streaming its events). Nor is the moment waited
    // for while an import waits for its next slice (the time is the
    // import's), nor while another program's writes leave the database free
    // only now and then (the free moment is the events'). An import whose
    // next slice waits for its time (the log is large) does not count:
    // events stored one to a transaction meanwhile would write the log many
    // times over.
    if (run.size() - stored < kActivityGatherRun && lastChunk < kActivityGatherRun && !lastFull_) {
      lengthen();
      if (run.size() - stored < kActivityGatherRun && !AnyConnectionFull(run, stored, run.size()) &&
          !(ImportWaits() && !ImportHeldBack()) && !gate_.ClosedWithin(kContendedFor)) {
        if (stopEvent_.Wait(kActivityGatherMs)) break;
        lengthen();
      }
    }
    // The database is busy (the gate is closed): the rest of the run
    // waits, not answered.
    if (gate_.Closed()) break;
    // The log's checkpoint is let take the write lock first (a reader's gap
    // is brief).
    checkpoint_.LetIn();
    const auto begun = std::chrono::steady_clock::now();
    bool busy = false;
    const std::vector<int> results = StoreActivities([&](size_t i, const ActivityEvent** event) {
      const size_t p = first + i;
      if (i >= kActivityBatchMax) return false;
      // Long enough: the worker looks around before the next transaction.
      if (i > 0 && (std::chrono::steady_clock::now() - begun >= kEventsTransactionTime || checkpoint_.Wants())) {
        return false;
      }
      if (p >= run.size() && !lengthen()) return false;
      if (!lookedAhead && handed == run.size() && ready[(handed - 1) % kRing].load(std::memory_order_acquire) &&
          pool_.Finished()) {
        lengthen();
      }
      while (!ready[p % kRing].load(std::memory_order_acquire)) {
        if (pool_.Started() || !pool_.RunOne()) ready[p % kRing].wait(false, std::memory_order_acquire);
      }
      *event = events[p % kRing].parsed ? &events[p % kRing].event : nullptr;
      return true;
    }, &busy);
    if (results.empty()) break;
    AckActivities(events, first, results);
    std::vector<const DeviceMsgNode*> frames(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      frames[i] = reinterpret_cast<const DeviceMsgNode*>(run[first + i]->data);
    }
    // The frames may not be done while the pool still reads them: those
    // stored have been parsed, the others are further on.
    CDeviceControl::GetInstance()->OnTcpFramesDone(frames, true);
    // A connection that had its fill of frames in it sends its next ones
    // now: they are not waited for.
    lastFull_ = AnyConnectionFull(run, stored, stored + results.size());
    release(results.size());
    stored += results.size();
    lastChunk = results.size();
    if (busy) break;
    // Between two transactions: the first queue is served as often as
    // anywhere else.
    LookAround();
  }
  pool_.Wait();
  lastRun_ = lastChunk;
  return stored;
}

bool CControl::AnyConnectionFull(const std::vector<CtrlMsg*>& run, size_t from, size_t to) {
  std::unordered_map<uint64_t, int> frames;  // by socket and port
  for (size_t i = from; i < to; ++i) {
    const auto* node = reinterpret_cast<const DeviceMsgNode*>(run[i]->data);
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(node->socket)) << 32) |
                         static_cast<uint32_t>(node->port);
    if (++frames[key] >= kConnectionFrameLimit / 2) return true;
  }
  return false;
}

int CControl::OnSyncActivity(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  SyncActivityInfo sync{};
  if (CMsgControl::GetInstance()->ParseSyncActivityMsg(node->frame, &sync, key, bodyLength, logged) != 0) return -1;
  // One file at a time, the devices' in turn (RunImportSlice): it is checked
  // (its MD5 text, and one read of the whole file) beside the worker, then
  // its events are stored by the worker a slice at a time between its
  // rounds; the device is answered once the import is over, so that it
  // learns what really happened to it. The frame keeps its place in its
  // connection meanwhile. Asked on a connection that has closed meanwhile:
  // nobody would get the answer (the device names the file again on its
  // next connection), the frame is done at once.
  if (!CDeviceControl::GetInstance()->MayAnswer(node->socket, node->peerIP, node->port, key.GetString())) return 0;
  PendingImport pending{std::make_shared<CRecordFileImport>(sync, key, logged),
                        MakeAckReply(node, key, CString(), CString(), CString(), logged), HoldFrame(), node->socket};
  pending.reply.seq.Format(L"%d", sync.Seq);
  const std::wstring device = key.GetString();
  std::deque<PendingImport>& waiting = imports_[device];
  if (waiting.empty()) importTurns_.push_back(device);
  waiting.push_back(std::move(pending));
  return 0;
}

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
  // One step at a time: the worker looks around between them.
  if (!recovering_.empty()) {
    bool more = true;
    Contain(kServiceMsgTcpFrame, [&] { more = recovering_.front()->Step(limit); });
    importStepFailed_ = more && recovering_.front()->StepFailed();
    if (!more) recovering_.pop_front();
    if (!recovering_.empty()) return false;
  }
  CRecordFileImport::PutBackLeftovers();
  importsRecovered_ = true;
  return true;
}

size_t CControl::RunImportSlice() {
  // A step that failed for another reason than a busy database (a full
  // disk) is tried again after a while, twice as long after each further
  // failure: the worker serves meanwhile, and sleeps when nothing else
  // waits.
  const auto now = std::chrono::steady_clock::now();
  if (now < importRetryAt_) return 0;
  // While the database's log is large (a reader kept it from being emptied
  // for a while) an import stores a slice a second at most: it writes at the
  // worker's full pace, and what is written while a reader reads must be
  // copied within the reader's next pause for the log to be emptied; the
  // devices' events go on as they come.
  if (ImportHeldBack()) return 0;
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
    RecoverImports(kImportSlice);
    backOff();
    return importStepFailed_ ? 0 : 1;
  }
  while (!importing_) {
    if (importTurns_.empty()) return 0;
    const std::wstring device = std::move(importTurns_.front());
    importTurns_.pop_front();
    const auto waiting = imports_.find(device);
    importing_ = std::move(waiting->second.front());
    waiting->second.pop_front();
    // The device's next import comes after every other device's.
    if (waiting->second.empty()) {
      imports_.erase(waiting);
    } else {
      importTurns_.push_back(device);
    }
    // Asked on a connection that is gone (closed, replaced): nobody would
    // get the answer, and the device names its file again on its new
    // connection. The file stays untouched. (One whose peer only ended its
    // sending is answered, as its other frames are.)
    const PendingImport& next = *importing_;
    if (!CDeviceControl::GetInstance()->MayAnswer(next.socket, next.reply.ip.GetString(), next.reply.port,
                                                   next.reply.key.GetString())) {
      importing_.reset();
      continue;
    }
    importChecked_ = false;
    const std::shared_ptr<CRecordFileImport> import = importing_->import;
    RunBeside(importing_->reply.key, importing_->reply.ip, [this, import](const FrameHold&) -> CBesideWork::Finish {
      const int status = import->Check();
      return [this, import, status] {
        if (!importing_ || importing_->import != import) return;
        if (status == kUploadImported) {
          importChecked_ = true;
        } else {
          EndImport(status);
        }
      };
    });
  }
  // Being checked beside the worker.
  if (!importChecked_) return 0;
  // Its lines pass the input gate as its device's.
  const CInputScope scope(importing_->reply.ip.GetString(), importing_->reply.key.GetString());
  bool more = false;
  lastSlowSlice_ = std::chrono::steady_clock::now();
  Contain(kServiceMsgTcpFrame, [&] { more = importing_->import->Step(kImportSlice); });
  importStepFailed_ = more && importing_->import->StepFailed();
  backOff();
  if (!more) EndImport(importing_->import->Result());
  return importStepFailed_ ? 0 : 1;
}

bool CControl::ImportHeldBack() const {
  return checkpoint_.LogSize() > kImportsSlowAbove && std::chrono::steady_clock::now() - lastSlowSlice_ < kSlowSliceEvery;
}

void CControl::EndImport(int status) {
  AckReply answer = importing_->reply;
  answer.result.Format(L"%d", status);
  // Every other reply of the worker so far goes first.
  FinishAcks();
  const CInputScope scope(answer.ip.GetString(), answer.key.GetString());
  const bool answered = SendAcks({answer}) == 1;
  // Stored and answered: the record stays until the device is known to
  // have had the answer (SettleReceipts); one whose answer could not even
  // be sent stays as it is (the device names the file again).
  if (const int64_t id = importing_->import->ImportId(); id != 0 && status == kUploadImported && answered) {
    receipts_.push_back({id, {importing_->socket, answer.ip.GetString(), answer.port}, answer.key.GetString(), false});
  }
  importing_.reset();
}

void CControl::SettleReceipts(const DeviceMsgNode* of) {
  if (receipts_.empty()) return;
  CDeviceControl* devices = CDeviceControl::GetInstance();
  for (auto receipt = receipts_.begin(); receipt != receipts_.end();) {
    const CBesideWork::Connection& connection = receipt->connection;
    if (of != nullptr && (connection.socket != of->socket || connection.port != of->port || connection.ip != of->peerIP)) {
      ++receipt;
      continue;
    }
    if (!receipt->had) {
      if (!devices->MayAnswer(connection.socket, connection.ip.c_str(), connection.port, receipt->mac.c_str())) {
        // Gone before the device was known to have had it: the record stays
        // (the device may name the file again on its next connection).
        receipt = receipts_.erase(receipt);
        continue;
      }
      receipt->had = devices->AllSentReached(connection.socket, connection.ip.c_str(), connection.port);
    }
    const int64_t id = receipt->id;
    if (receipt->had && RunHandling([id] { CRecordFileImport::Forget(id); })) {
      receipt = receipts_.erase(receipt);
      continue;
    }
    ++receipt;
  }
}

void CControl::ExpireReceipts() {
  // Once a minute (tried again a minute later when the database is busy).
  const auto now = std::chrono::steady_clock::now();
  if (now < nextReceiptExpiry_) return;
  nextReceiptExpiry_ = now + kReceiptExpiryEvery;
  RunHandling([] {
    CRecordFileImport::ExpireReceipts(static_cast<int64_t>(std::time(nullptr)), kReceiptLifetime.count(),
                                      kReceiptsPerDevice);
  });
}

int CControl::OnRequestACID(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                            bool logged) {
  auto request = std::make_shared<ACIDRequestInfo>();
  *request = ACIDRequestInfo{};
  if (CMsgControl::GetInstance()->ParseRequestACIDMsg(node->frame, request.get(), key, bodyLength, encryptMode,
                                                      logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseRequestACIDMsg failed.", LOG_FUNC);
    return -1;
  }
  if (!IsValidDeviceMac(key)) {
    if (logged) GetLogger()->Error(L"%s: MAC [%s] cannot name a download folder.", LOG_FUNC, key.GetString());
    return -1;
  }
  // The user file is made beside the worker (a large site's takes long);
  // the worker then records its MD5 text, offers it and tells the device.
  // A request for the same persons that waits answers this one too: the
  // device reads the newest file, which one KeySend names.
  const CString ip = node->peerIP;
  const int port = node->port;
  const std::wstring same =
      L"RequestACID/" + std::to_wstring(request->Count) + L"/" + std::wstring(request->ACID);
  RunBeside(key, ip, [=, this](const FrameHold&) -> CBesideWork::Finish {
    const CString folder = GetModulePath(GetACInfoFolder(key));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.ToUtf8()), ec);
    // The user file is written encrypted only (a plain ACInfo.json left
    // there by an older release is removed). The device is told about the
    // file only once it is in place.
    std::filesystem::remove(std::filesystem::path((folder + L"ACInfo.json").ToUtf8()), ec);
    auto md5 = std::make_shared<CString>();
    if (CACInfoControl::GetInstance()->OnRequestACID(request.get(), key, folder + L"ACInfo-AES.json", md5.get()) !=
        0) {
      if (logged) {
        GetLogger()->Error(L"%s: the user file of %s could not be made.", L"CControl::OnRequestACID", key.GetString());
      }
      return {};
    }
    return [=, this] { SendACInfo(key, ip, port, *md5, logged); };
  }, same);
  return 0;
}

void CControl::SendACInfo(const CString& key, const CString& ip, int port, const CString& md5, bool logged) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  // Recorded first: the device is told of the file once its MD5 text is
  // stored (the finish is a handling, run again while the database is
  // busy). Another failure is logged and the device told all the same.
  try {
    devices->UpdateACInfoMD5(key, md5);
  } catch (const CppSQLite3Exception& e) {
    if (IsBusyError(e)) throw;
    if (logged) GetLogger()->Error(L"%s: %s", L"CControl::OnRequestACID", e.errorMessage());
  }
  // Readable by this device alone, and removed once it has read it.
  OfferACInfoFile(key);
  auto info = std::make_unique<KeySendMsgInfo>();
  *info = KeySendMsgInfo{};
  SafeWcscpy(info->Protocal, std::size(info->Protocal), kProtocal);
  SafeWcscpy(info->ACInfo.Url, std::size(info->ACInfo.Url),
             (GetACInfoUrl(devices->LocalIP(), key) + L"ACInfo-AES.json").GetString());
  SafeWcscpy(info->ACInfo.MD5, std::size(info->ACInfo.MD5), md5.GetString());
  auto reply = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildKeySendMsg(reply.get(), info.get(), key, 2) != 0) {
    if (logged) GetLogger()->Error(L"%s:Building KeySendMsg failed.", L"CControl::OnRequestACID");
    return;
  }
  if (devices->SendTcpMsg(ip.GetString(), port, reply->frame, reply->frameLength, logged) != 0) {
    if (logged) GetLogger()->Error(L"%s:SendTcpMsg failed.", L"CControl::OnRequestACID");
  } else if (logged) {
    GetLogger()->Info(L"%s:Sending KeySendMsg %d bytes succeeded to %s:%d.", L"CControl::OnRequestACID",
                      reply->frameLength, ip.GetString(), port);
  }
}

CControl::FrameHold CControl::HoldFrame() {
  if (dispatching_ == nullptr || aside_ || IsDesktopPeer(dispatching_->peerIP)) return {};
  const int socket = dispatching_->socket;
  const std::wstring ip = dispatching_->peerIP;
  const int port = dispatching_->port;
  aside_ = true;
  return FrameHold(static_cast<void*>(nullptr), [socket, ip, port](void*) {
    CDeviceControl::GetInstance()->OnAsideDone(socket, ip.c_str(), port);
  });
}

void CControl::RunBeside(const CString& key, const CString& address,
                         std::function<CBesideWork::Finish(const FrameHold& hold)> job, const std::wstring& same) {
  const std::wstring source = address.GetString();
  const std::wstring device = key.GetString();
  CDeviceControl* devices = CDeviceControl::GetInstance();
  CBesideWork::Tag tag;
  if (dispatching_ != nullptr && !IsDesktopPeer(dispatching_->peerIP)) {
    // A device's request is its connection's: one that has closed, ended
    // or been replaced while the frame waited is not worked for (the frame
    // is done as any other).
    tag.connection = {dispatching_->socket, dispatching_->peerIP, dispatching_->port};
    if (!devices->ServesDevice(dispatching_->socket, dispatching_->peerIP, dispatching_->port, device.c_str())) {
      return;
    }
    tag.same = same;
  }
  // The device frame being handled, when it is a device's, keeps its place
  // in its connection until the work is done (or dropped, or, merged, until
  // the job that answers it is).
  const FrameHold hold = HoldFrame();
  tag.hold = hold;
  const CBesideWork::Connection connection = tag.connection;
  beside_.Post(
      device,
      [source, device, connection, hold, job = std::move(job)]() -> CBesideWork::Finish {
        // Its lines, and those of its finish, pass the input gate as its
        // source's (the desktop program's work passes none).
        std::optional<CInputScope> scope;
        if (!source.empty()) scope.emplace(source.c_str(), device.c_str());
        CBesideWork::Finish finish;
        Contain(kServiceMsgTcpFrame, [&] { finish = job(hold); });
        if (!finish) return {};
        return [source, device, connection, finish = std::move(finish)] {
          // Its connection went meanwhile: what was made is for no one
          // (the device asks again on its next connection).
          if (!connection.Empty() && !CDeviceControl::GetInstance()->ServesDevice(
                                         connection.socket, connection.ip.c_str(), connection.port, device.c_str())) {
            return;
          }
          std::optional<CInputScope> scope;
          if (!source.empty()) scope.emplace(source.c_str(), device.c_str());
          Contain(kServiceMsgTcpFrame, finish);
        };
      },
      std::move(tag));
}

void CControl::DropGoneBeside() {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  // Imports waiting for their turn whose connection is gone go at once, with
  // their frames' places: nobody would get their answers.
  for (auto device = imports_.begin(); device != imports_.end();) {
    std::deque<PendingImport>& waiting = device->second;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [devices](const PendingImport& pending) {
                                   return !devices->MayAnswer(pending.socket, pending.reply.ip.GetString(),
                                                              pending.reply.port, pending.reply.key.GetString());
                                 }),
                  waiting.end());
    if (!waiting.empty()) {
      ++device;
      continue;
    }
    importTurns_.erase(std::remove(importTurns_.begin(), importTurns_.end(), device->first), importTurns_.end());
    device = imports_.erase(device);
  }
  if (beside_.Pending() == 0) return;
  beside_.Drop([devices](const std::wstring& device, const CBesideWork::Connection& connection) {
    return !devices->ServesDevice(connection.socket, connection.ip.c_str(), connection.port, device.c_str());
  });
}

int CControl::OnReportMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  if (logged) {
    GetLogger()->Info(L"%s: Receive from device report mobile access, device MAC: %s.",
                      L"CControl::OnReportMobileAccess", key.GetString());
  }
  if (node == nullptr) {
    if (logged) {
      GetLogger()->Error(L"%s: device report mobile access msg data is empty, device MAC: %s.",
                         L"CControl::OnReportMobileAccess", key.GetString());
    }
    return -1;
  }
  MobileAccessReportInfo report{};
  if (CMsgControl::GetInstance()->ParseReportMobileAccessMsg(node->frame, &report, key, bodyLength, logged) != 0) {
    return -1;
  }
  const bool found = CMobileAccessControl::GetInstance()->UpdateStatus(report.PIN, report.Status);
  return SendAck(node, key, found ? L"0" : L"1", found ? L"success" : L"pin is not exist.", report.MsgSeq, logged);
}

int CControl::OnSyncMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  if (node == nullptr) return -1;
  MobileAccessSyncInfo sync{};
  if (CMsgControl::GetInstance()->ParseSyncMobileAccessMsg(node->frame, &sync, key, bodyLength, logged) != 0) {
    return -1;
  }
  // The upload is hashed and read beside the worker (it may be as large as
  // an upload may be); the worker answers and applies the statuses. The
  // same request (sequence number, file and MD5 text) sent again while it
  // waits is answered by the one Ack it gets.
  const AckReply reply = MakeAckReply(node, key, CString(), CString(), sync.MsgSeq, logged);
  const CString name = sync.FileName;
  const CString md5Sent = sync.MD5;
  RunBeside(key, reply.ip, [=](const FrameHold&) -> CBesideWork::Finish {
    auto statuses = std::make_shared<std::map<CString, int>>();
    // Read whole, the file is removed once the statuses are stored (when it
    // is still the file read).
    auto read = std::make_shared<CMobileAccessControl::ReadUpload>();
    const int status =
        CMobileAccessControl::GetInstance()->SyncMobileAccessFile(name, key, md5Sent, statuses.get(), logged, read.get());
    // The statuses are stored first, the file read goes and the device is
    // answered only once they are (a handling: the answer is sent after the
    // commit); while the database is busy the finish waits, unanswered, and
    // the file stays until then.
    return [reply, status, statuses, read] {
      if (status == 0) CMobileAccessControl::GetInstance()->UpdateStatusList(*statuses);
      if (read->file.IsOpen()) {
        const auto remove = [read] { CMobileAccessControl::RemoveReadUpload(read->path, read->file); };
        if (COutbox* outbox = COutbox::Current()) {
          outbox->Hold(remove);
        } else {
          remove();
        }
      }
      AckReply answer = reply;
      answer.result.Format(L"%d", status);
      SendAcks({answer});
    };
  }, L"SyncMobileAccess/" + std::wstring(sync.MsgSeq) + L"/" + name.GetString() + L"/" + md5Sent.GetString());
  return 0;
}
