#include "service/core/Control.h"

#include <sys/resource.h>
#include <unistd.h>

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
#include "service/config/HeldPassages.h"
#include "service/core/ControlInternal.h"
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
#include "service/store/EventMarks.h"
#include "service/store/ServiceDevice.h"
#include "service/tftp/TftpOffers.h"
#include "service/tftp/TftpServerControl.h"
#include "service/timezone/TimeZoneControl.h"
#include "service/util/ServiceUtil.h"
namespace {

constexpr uint32_t kDatabaseWaitMs = 1000;
constexpr int kHeartBeatEvery = 5;   // the counter's value read before the tick
constexpr int kDiscoveryEvery = 30;

}  // namespace

using svc::control::Contain;
using svc::control::kProtocal;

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
  // The key file is read, and made with its defaults when it is missing,
  // before any device is served: the first answers to a device would
  // otherwise wait while the file is written and synced.
  (void)GetDeviceKeySuffix();
  // So is the cipher library, set up at its first use otherwise.
  PrepareAes();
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
  reader_ = std::thread([this] { PassageReaderProc(); });
  GetLogger()->Info(L"Initializing succeeded.");
  return 0;
}

void CControl::PassageReaderProc() {
  // Below the worker and the connections in the processor's favour: it
  // takes what they leave.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPassageReaderNiceness);
  svc::CHeldPassages& held = svc::CHeldPassages::Instance();
  while (!stopEvent_.Wait(static_cast<uint32_t>(kPassageReadEvery.count()))) {
    if (held.Size() < kPassagesReadAhead) continue;
    // A backlog held: its passages read ahead a little at a time, so that a
    // person's question behind it reads only what came since.
    while (!stopping_ && held.Size() >= kPassagesReadAhead / 2 &&
           held.ParseWaiting(RequiredEncryptMode(), kParseWaitingFor)) {
    }
  }
}

void CControl::RequestStop() {
  stopping_ = true;
  stopEvent_.Set();
  queue_.Wake();
}

void CControl::Stop() {
  RequestStop();
  // None of these waits for the database's write lock: the tick and the
  // checkpoint end at once (a try of the checkpoint holds on for its 20 ms
  // at most), the worker's handlings give a busy database up after the
  // gate's moment, and the work beside it only reads.
  if (ticker_.joinable()) ticker_.join();
  if (reader_.joinable()) reader_.join();
  checkpoint_.Stop();
  if (worker_.joinable()) worker_.join();
  // Work beside the worker ends with what runs now; the rest is dropped (a
  // device asks again, an upload is imported when it names it again).
  beside_.Stop();
  // What the stop writes shares one bound, whatever another program's lock
  // does: the take-out of the imports under way, then the devices' states
  // and offline marks. What is not done then is what a kill leaves, and the
  // next start and the devices' next reports do it.
  constexpr std::chrono::seconds kStopWriteWait{2};
  const auto deadline = std::chrono::steady_clock::now() + kStopWriteWait;
  // An import the stop cuts short keeps nothing: its rows are taken out and
  // its file put back, so that its device, not answered, names the file
  // again and it is stored whole then. (What a busy database leaves of it
  // is taken out at the next start, the file put back then.)
  AbandonImports(deadline);
  CTimeZoneControl::GetInstance()->Stop();
  GetTftpServerInst()->Stop();
  CDeviceControl::GetInstance()->Stop();
  // What the devices' reports and ends left to write is written now, and
  // then the devices of the connections just closed go offline, as a
  // disconnect sets them: the start cleared every row, so every row online
  // now is one of this run's. What is left when the bound has passed is
  // what the devices' next reports write again (their rows, their pushes
  // due) and what the next start clears (every row offline).
  WriteBackDevicesUntil(deadline);
  // The rows of the marks of stored events confirmed since the last
  // transaction: left, the next start would take them as in doubt.
  // Each deletion waits for another program's lock only as long as the stop
  // has left: what is not deleted then is what a kill leaves.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    try {
      sqlite3_busy_timeout(GetThreadDB()->Handle(), static_cast<int>(left));
    } catch (const CppSQLite3Exception&) {
      break;
    }
    if (svc::CEventMarks::Instance().WriteConfirmed(true) == 0) break;
  }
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
// its lane, none for an urgent one) once it is handled.
void FrameDone(uint32_t message, uint32_t param1, const uint8_t* data, bool priority) {
  const uint32_t kind = message & kCtrlMsgClassMask;
  if (kind == kServiceMsgTcpFrame || kind == kServiceMsgDatagram) {
    CDeviceControl::GetInstance()->OnFrameDone(reinterpret_cast<const DeviceMsgNode*>(data),
                                               kind == kServiceMsgTcpFrame, priority, (param1 & kFrameUrgent) != 0);
  }
}

}  // namespace

int CControl::ServeFirst() {
  lastLook_ = std::chrono::steady_clock::now();
  if (servingFirst_) return 0;
  servingFirst_ = true;
  int handled = 0;
  // Handled as they come (those that waited for the database were put back
  // at the front when the gate opened): a request that writes nothing (a
  // door command, lock-down, an anti-passback question) is not held behind
  // one that waits.
  for (CtrlMsg* node = queue_.TakeAll(0); node != nullptr;) {
    CtrlMsg* next = node->next;
    node->next = nullptr;
    if (HandleTaken(node, true)) {
      ++handled;
    } else {
      waits_.Keep(&queue_, node);
    }
    node = next;
  }
  servingFirst_ = false;
  lastLook_ = std::chrono::steady_clock::now();
  return handled;
}

bool CControl::WorkWaits() {
  return !round_.empty() || trusted_.Size() > 0 || sources_.Size() > 0 || ImportWaits() || !waits_.Empty() ||
         !deviceWrites_.Empty() || svc::CEventMarks::Instance().SurplusWaits();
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
  if (stopping_) {
    FrameDone(node->message, node->param1, node->data, priority);
  } else if (!DispatchTaken(node, priority)) {
    // Handled again once the database lets go, its write lock taken first:
    // it is known to write.
    const uint32_t kind = node->message & kCtrlMsgClassMask;
    if (kind == kServiceMsgTcpFrame || kind == kServiceMsgDatagram) node->param1 |= kFrameWrites;
    return false;
  }
  FreeCtrlMsg(node);
  return true;
}

bool CControl::DispatchTaken(CtrlMsg* node, bool priority) {
  const uint32_t message = node->message;
  const uint8_t* data = node->data;
  // A device's frame whose handling goes on beside the worker keeps its
  // place in its connection (not in its lane) until that is done.
  const bool tcp = (message & kCtrlMsgClassMask) == kServiceMsgTcpFrame && data != nullptr;
  dispatching_ = tcp ? reinterpret_cast<const DeviceMsgNode*>(data) : nullptr;
  aside_ = false;
  // Every message is handled as one handling (CWorkRunner): its writes in
  // one transaction, its effects only once they are committed. One that met
  // a busy database left nothing behind and is handled again once the
  // worker may write, in its connection's order; one that failed otherwise
  // is done (nothing of it kept or told).
  const CWorkRunner::Outcome outcome = Dispatch(message, node->param1, node->param2, data);
  dispatching_ = nullptr;
  // (A handling that went on beside the worker did so before any write.)
  const bool kept = outcome == CWorkRunner::Outcome::kBusy && !aside_;
  if (aside_) {
    CDeviceControl::GetInstance()->OnTcpFrameAside(*reinterpret_cast<const DeviceMsgNode*>(data), priority,
                                                   (node->param1 & kFrameUrgent) != 0);
  } else if (!kept) {
    FrameDone(message, node->param1, data, priority);
  }
  aside_ = false;
  return !kept;
}

size_t CControl::HandleSourceTurn() {
  std::vector<CtrlMsg*> taken;
  sources_.Take(kSourceTurn, &taken);
  size_t handled = 0;
  // A frame whose handling met a busy database waits for the gate to open,
  // in its source's order; the source's frames after it are handled
  // meanwhile, those that write wait behind it.
  for (CtrlMsg* node : taken) {
    LookAround();
    if (HandleTaken(node, false)) {
      ++handled;
    } else {
      waits_.Keep(&sources_, node);
    }
  }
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
  // A frame that waits for the database is kept, in its connection's order,
  // until the gate opens: no other frame waits behind it but those of its
  // connection that must write too.
  const auto wait = [this](CtrlMsg* node) { waits_.Keep(&trusted_, node); };
  const auto start = std::chrono::steady_clock::now();
  size_t handled = 0;  // the round's and those that joined its runs
  while (!round_.empty() && !stopping_) {
    // Long enough while others wait: the rest of the round comes next.
    if (handled > 0 && std::chrono::steady_clock::now() - start >= kRoundTime && OthersWait()) break;
    LookAround();
    if (!IsReportActivityMsg(round_.front())) {
      // Also while the database is busy: a handling that writes nothing (an
      // anti-passback question, a door's answer, an alarm's keep-open
      // commands) is not held by another program's lock.
      CtrlMsg* node = round_.front();
      round_.pop_front();
      if (HandleTaken(node, true)) {
        ++handled;
      } else {
        wait(node);
      }
      continue;
    }
    if (gate_.Closed()) {
      // Events are stored once the database lets go.
      CtrlMsg* node = round_.front();
      round_.pop_front();
      wait(node);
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
    // their connections' order.
    if (done < run.size() && !stopping_) {
      for (size_t i = done; i < run.size(); ++i) wait(run[i]);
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
  // goes on with every handling that writes nothing (the first queue, the
  // trusted devices' frames but their events, the other sources' frames)
  // and looks for the lock every kProbeEvery; a frame that must write waits,
  // with the frames of its source after it, until the gate opens. Then the
  // devices' states that wait are written back (a slice at a time, between
  // the rounds) and the finishes, frames, events and imports that wait are
  // handled in their places.
  lastLook_ = std::chrono::steady_clock::now();
  workerId_.store(std::this_thread::get_id(), std::memory_order_release);
  runner_.SetWorkerThread(std::this_thread::get_id());
  // The log's checkpoint takes the write lock for a moment: waited for.
  gate_.SetOwnLock([this] { return checkpoint_.Wants(); });
  TuneWorkerDatabase();
  // The slots of the runs of events are made now, not when the first
  // events wait for them (some megabytes the system hands out zeroed).
  ReserveEventRing();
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
      if (writable) GateOpened();
    } else if (!waits_.Empty()) {
      // Kept while the gate stayed open (a lock met without closing it):
      // tried again now; one that meets the lock again closes it.
      GateOpened();
    }
    // Another program holds the database: for a moment the trusted devices'
    // connections hold what they would through a long hold; once it has held
    // it a while, what they cannot hold is dropped in order; once it is
    // free, nothing is dropped.
    CDeviceControl::GetInstance()->SetStorage(writable                              ? CStreamSocket::Storage::kStoring
                                              : gate_.ClosedFor() >= kDropsAfter ? CStreamSocket::Storage::kDropping
                                                                                 : CStreamSocket::Storage::kWaiting);
    if (writable) handled += static_cast<int>(WriteBackDevices());
    if (writable) DeleteSurplusMarks();
    handled += static_cast<int>(HandleTrustedRound());
    if (stopping_) break;
    // The others' frames (above all new devices' status reports, which
    // write nothing themselves) are handled while the database is busy too:
    // the devices are trusted, and their events wait for the database in the
    // trusted devices' round.
    handled += static_cast<int>(HandleSourceTurn());
    if (stopping_) break;
    if (!gate_.Closed()) handled += static_cast<int>(RunImportSlice());
    if (handled > 0) continue;
    // While the database is held, the devices' events that wait are read
    // ahead a little at a time, so that an anti-passback question reads only
    // what came since.
    if (gate_.Closed() && svc::CHeldPassages::Instance().ParseWaiting(RequiredEncryptMode(), kParseWaitingFor)) {
      continue;
    }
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
  // What waited for the database is not handled: its devices send it
  // again, the desktop program's requests are not answered.
  waits_.Drop([this](CGateWaits::IHome* home, CtrlMsg* node) {
    FrameDone(node->message, node->param1, node->data, home != &sources_);
    FreeCtrlMsg(node);
  });
}

void CControl::GateOpened() {
  // What waited goes back to its place: the kept frames as their sources'
  // next ones, the kept work resumes.
  waits_.Release();
  // The trusted devices' frames queued meanwhile waited for it (a moment's
  // closing, the log's checkpoint taking the write lock, leaves no backlog
  // worth storing ahead of the others).
  if (gate_.LastClosedFor() >= kBacklogAfter) waitedForDatabase_ = trusted_.Size() + round_.size();
}

void CControl::AskWorkDone() {
  if (!workDoneAsked_.exchange(true)) PostMsg(kServiceMsgTimer, kTickWorkDone);
}

void CControl::TuneWorkerDatabase() {
  // The worker's commits never copy the log into the database file (a
  // checkpoint can take long): a thread of its own does
  // (CLogCheckpoint). A log that was wholly copied is cut back to a few
  // MiB when the worker starts writing it from its start again. Its page
  // cache holds kWorkerCacheKiB: thousands of devices' events land all over
  // the door log's indexes, and with the default 2 MiB most of them read
  // their page from the file again (a fifth of the worker's time at 10,000
  // devices). The cache is a fixed bound: a flood of events grows the
  // service by no more than that.
  try {
    auto db = GetThreadDB();
    db->ExecuteQuery(L"PRAGMA wal_autocheckpoint=0");
    db->ExecuteQuery(L"PRAGMA journal_size_limit=4194304");
    db->ExecuteQuery((L"PRAGMA cache_size=-" + std::to_wstring(kWorkerCacheKiB)).c_str());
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
  if (deviceWrites_.Empty() || deviceWritesWait_.Waits() || std::chrono::steady_clock::now() < deviceWritesRetryAt_) {
    return 0;
  }
  LookAround();
  bool busy = false;
  bool failed = false;
  size_t written = 0;
  // A slice is a handling of its own (its transaction is a savepoint of
  // the handling's; a busy database closes the gate there, and the devices'
  // states wait as a whole until it opens).
  const CWorkRunner::Outcome outcome =
      runner_.Run([&] { written = deviceWrites_.WriteBack(kWriteBackSlice, &busy, &failed); },
                  {orvo::db::TxBegin::kImmediate, false}, L"writing back the devices' states");
  if (busy || outcome == CWorkRunner::Outcome::kBusy) waits_.Keep(&deviceWritesWait_);
  // Another failure (a full disk) is not tried again at once: the worker
  // goes on serving meanwhile.
  if (failed) deviceWritesRetryAt_ = std::chrono::steady_clock::now() + kWriteBackRetry;
  return written;
}

void CControl::DeleteSurplusMarks() {
  if (std::chrono::steady_clock::now() < surplusSliceAt_ || !svc::CEventMarks::Instance().SurplusWaits()) return;
  LookAround();
  // A slice is a handling of its own, as the rows of confirmed marks are on
  // the tick: one that meets a busy database closes the gate and leaves
  // its rows for a slice once it opens; nothing waits for them.
  const CWorkRunner::Outcome outcome =
      runner_.Run([] { svc::CEventMarks::Instance().DeleteSurplus(); }, {}, L"the surplus marks of stored events");
  surplusSliceAt_ = std::chrono::steady_clock::now() +
                    (outcome == CWorkRunner::Outcome::kFailed ? std::chrono::milliseconds(kWriteBackRetry)
                                                              : kSurplusSliceEvery);
}

bool CControl::RunFinishes() {
  // Also while the database is busy: a finish that writes nothing (an
  // answer that a file is missing) goes out; the first that meets the lock
  // waits with those after it until the gate opens. One that fails for
  // another reason is done: nothing of it is kept or told.
  if (finishesWait_.Waits()) return false;
  bool kept = false;
  const bool more = beside_.RunFinished(
      kFinishSlice,
      [this](const CBesideWork::Finish& finish) {
        return runner_.Run(finish, {}, L"the finish of work done beside the worker") != CWorkRunner::Outcome::kBusy;
      },
      &kept);
  if (kept) waits_.Keep(&finishesWait_);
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

CWorkRunner::Outcome CControl::Dispatch(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data) {
  // Every line the handling of what a peer sent logs passes the input gate,
  // a failure's too: a device frame's as a registered device's when it came
  // on one's connection. The desktop program's link is no such peer.
  std::optional<CInputScope> scope;
  const uint32_t kind = message & kCtrlMsgClassMask;
  auto* node = reinterpret_cast<DeviceMsgNode*>(const_cast<uint8_t*>(data));
  const bool logged = (param1 & kFrameLogged) != 0;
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
  // A tick is a set of jobs, each a handling of its own (OnTimerMsg): one
  // that meets a busy database is done again at its next tick.
  if (kind == kServiceMsgTimer) {
    Contain(message, [&] { OnTimerMsg(param1); });
    return CWorkRunner::Outcome::kCommitted;
  }
  // Anything else is one handling: its writes in one transaction, its
  // effects only once they are committed. A frame kept for the database
  // before is known to write: its write lock is taken first.
  const auto handle = [&] {
    Contain(message, [&] {
      switch (kind) {
        case kServiceMsgDatagram:
          if (node != nullptr) OnSocketMsg(node, DeviceFrameKind::kDatagram, logged);
          break;
        case kServiceMsgTcpFrame:
          if (node == nullptr) break;
          if (IsDesktopPeer(node->peerIP)) {
            OnDesktopMsg(node);
          } else {
            OnSocketMsg(node, DeviceFrameKind::kConnection, logged);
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
  orvo::db::TxOptions options;
  if ((kind == kServiceMsgTcpFrame || kind == kServiceMsgDatagram) && (param1 & kFrameWrites) != 0) {
    options.begin = orvo::db::TxBegin::kImmediate;
  }
  return runner_.Run(handle, options, L"a message's handling");
}

int CControl::OnTimerMsg(uint32_t param1) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  switch (param1) {
    case kTickSecond:
      // The jobs that write are handlings of their own: one that meets a
      // busy database is done again at the next tick.
      if (leftOnline_) runner_.Run([this] { ClearLeftOnline(kClearWaitOnTick); }, {}, L"marking the devices left online offline");
      ExpireReceipts();
      DropGoneBeside();
      devices->OnCheckTimer();
      svc::CIPCControl::GetInstance()->ExpirePendingAcks();
      runner_.Run([] { CKeyControl::GetInstance()->OnTimer(); }, {}, L"the key send");
      // The rows of the marks of stored events confirmed a second ago, when
      // no transaction of events took them.
      runner_.Run([] { svc::CEventMarks::Instance().WriteConfirmed(); }, {}, L"the confirmed marks of stored events");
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
      if (RunFinishes() && !finishesWait_.Waits()) AskWorkDone();
      break;
    default:
      break;
  }
  return 0;
}

int CControl::OnCtrlMsg(uint32_t message, uint32_t param1, uint32_t /*param2*/, const uint8_t* data) {
  // A new connection's lines are written as decided where it was accepted.
  const bool logged = (param1 & kFrameLogged) != 0;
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

