// The core object's room of the events: the answers to devices' frames,
// and the runs of ReportActivity frames stored in transactions while the
// pool parses ahead.
#include "service/core/Control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "service/core/ControlInternal.h"
#include "service/device/DeviceControl.h"
#include "service/net/InputLog.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "service/records/RecordImport.h"
#include "service/store/EventMarks.h"

using svc::control::Contain;
using svc::control::kProtocal;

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

int CControl::SendAcks(const std::vector<AckReply>& replies, AcksHanded handed) {
  if (replies.empty()) return 0;
  return SendBuiltAcks(replies.front().ip, replies.front().port, BuildAcks(replies), std::move(handed));
}

CControl::BuiltAcks CControl::BuildAcks(const std::vector<AckReply>& replies) {
  BuiltAcks acks;
  if (replies.empty()) return acks;
  const CDeviceKeyScope keys;  // read once for all the answers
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
      if (answer.logged) GetLogger()->Error(L"%s: BuildAck failed.", L"CControl::SendAck");
      continue;
    }
    acks.frames.insert(acks.frames.end(), reply->frame, reply->frame + reply->frameLength);
    acks.lengths.push_back(reply->frameLength);
    acks.logged.push_back(answer.logged);
    acks.built.push_back(static_cast<size_t>(&answer - replies.data()));
  }
  return acks;
}

int CControl::SendBuiltAcks(const CString& ip, int port, BuiltAcks acks, AcksHanded handed) {
  static constexpr wchar_t kFunc[] = L"CControl::SendAck";
  if (acks.lengths.empty()) return 0;
  // What became of the send is told as it is made: the lines of the
  // answers not sent whole.
  CDeviceControl::Sent sent = [func = kFunc, ip, port, logged = acks.logged, count = acks.built.size()](int whole,
                                                                                                      uint64_t) {
    for (size_t i = static_cast<size_t>(std::clamp(whole, 0, static_cast<int>(count))); i < count; ++i) {
      if (logged[i]) GetLogger()->Error(L"%s: SendTcpMsg to %s:%d failed.", func, ip.GetString(), port);
    }
  };
  // Which answers left, and when: once the socket took their last byte.
  SendLeft left;
  if (handed) {
    left = [built = std::move(acks.built), handed = std::move(handed)](const LeftAt& at) { handed(built, at); };
  }
  return CDeviceControl::GetInstance()->SendTcpFrames(ip.GetString(), port, acks.frames.data(), acks.lengths,
                                                      acks.logged, std::move(sent), std::move(left));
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
  // Its connection has closed: the answer could not reach the device, which
  // sends the event again.
  if (!CDeviceControl::GetInstance()->MayAnswer(node->socket, node->peerIP, node->port, key.GetString())) return 0;
  events[0].mac = key;
  events[0].connection = node->connection;
  events[0].received = node->received;
  events[0].live = node->live;
  // "0" only once the event is committed: a device keeps an event it has
  // not seen acknowledged and reports it again.
  StoreActivities(events, [&](size_t, int result) {
    CString seq;
    seq.Format(L"%d", events[0].activity.Seq);
    SendAcks({MakeAckReply(node, key, result == 0 ? L"0" : L"1", CString(), seq, logged)},
             [connection = node->connection, received = node->received](const std::vector<size_t>&,
                                                                         const LeftAt& at) {
               svc::CEventMarks::Instance().Answered(connection, &received, 1, at.tick, at.behind, at.arrived);
             });
  });
  return 0;
}

void CControl::ParseRunActivity(DeviceMsgNode* node, const CString& key, bool answerable, bool logged,
                                RunActivity* out) {
  out->node = node;
  out->logged = logged;
  out->parsed = false;
  out->event.mac.Empty();
  // Which connection it came on and when: which answers it tells were had,
  // and which answer its mark waits for.
  out->event.connection = node->connection;
  out->event.received = node->received;
  out->event.live = node->live;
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
    if (!answerable) {
      if (logged) {
        GetLogger()->Info(L"%s: the connection (%s:%d) of %s has closed: its event is not stored (the device sends it "
                          L"again).",
                          LOG_FUNC, node->peerIP, node->port, key.GetString());
      }
      return;
    }
    out->event.mac = key;
    out->parsed = ParseActivity(node, out->event.mac, bodyLength, encryptMode, logged, &out->event.activity);
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: %S", LOG_FUNC, e.what());
    out->parsed = false;
  }
}

std::shared_ptr<std::vector<CControl::EventAnswers>> CControl::TakeAnswers(const std::vector<RunActivity>& ring,
                                                                           size_t first,
                                                                           const std::vector<int>& results) {
  // Only what the answers need is copied: the worker goes on while they are
  // built and sent.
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
      if (known.port == node->port && known.ip == node->peerIP && known.key == activity.event.mac &&
          known.connection == node->connection) {
        at = it->second;
        break;
      }
    }
    if (at == answers->size()) {
      index.emplace(key, at);
      answers->push_back({node->peerIP, node->port, activity.event.mac, node->connection, {}});
    }
    EventAnswers::Event& event = (*answers)[at].events.emplace_back();
    std::copy(node->frame, node->frame + kFrameHeaderSize, event.head.begin());
    event.received = node->received;
    event.seq = activity.event.activity.Seq;
    // "0" only once the event is committed: a device keeps an event it
    // has not seen acknowledged and reports it again.
    event.stored = results[i] == 0;
    event.logged = activity.logged;
  }
  return answers;
}

void CControl::AckActivities(const std::vector<RunActivity>& ring, size_t first, const std::vector<int>& results) {
  acks_.Post([answers = TakeAnswers(ring, first, results)] {
    const CDeviceKeyScope keys;  // read once for all the run's answers
    for (const EventAnswers& connection : *answers) {
      // The answers' lines pass the input gate as the device's.
      const CInputScope scope(connection.ip.GetString(), connection.key.GetString());
      Contain(kServiceMsgTcpFrame, [&] { SendEventAcks(connection); });
    }
  });
}

class CControl::PendingAcks {
 public:
  explicit PendingAcks(std::vector<int> tentative) : tentative_(std::move(tentative)) {}

  // The results kept (null: none, the run ended without them). True when
  // they are those the answers were built with: the answers are sent. Only
  // the first call decides.
  bool Decide(const std::vector<int>* results) {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      if (decided_) return false;
      decided_ = true;
      send_ = results != nullptr && *results == tentative_;
    }
    changed_.notify_all();
    return send_;
  }
  // Waits for the decision; true when the answers are to be sent.
  bool Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return decided_; });
    return send_;
  }

 private:
  const std::vector<int> tentative_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool decided_ = false;
  bool send_ = false;
};

std::shared_ptr<CControl::PendingAcks> CControl::AckActivitiesOnCommit(const std::vector<RunActivity>& ring,
                                                                       size_t first,
                                                                       const std::vector<int>& tentative) {
  auto pending = std::make_shared<PendingAcks>(tentative);
  acks_.Post([answers = TakeAnswers(ring, first, tentative), pending] {
    // Built while the commit is written (the worker waits for the disk
    // meanwhile), sent once it is kept.
    std::vector<std::optional<BuiltAcks>> built(answers->size());
    const CDeviceKeyScope keys;  // read once for all the run's answers
    for (size_t i = 0; i < answers->size(); ++i) {
      const EventAnswers& connection = (*answers)[i];
      const CInputScope scope(connection.ip.GetString(), connection.key.GetString());
      Contain(kServiceMsgTcpFrame, [&] { built[i] = BuildEventAcks(connection); });
    }
    if (!pending->Await()) return;
    for (size_t i = 0; i < answers->size(); ++i) {
      if (!built[i]) continue;
      const EventAnswers& connection = (*answers)[i];
      const CInputScope scope(connection.ip.GetString(), connection.key.GetString());
      Contain(kServiceMsgTcpFrame, [&] { SendEventAcks(connection, std::move(*built[i])); });
    }
  });
  return pending;
}

CControl::BuiltAcks CControl::BuildEventAcks(const EventAnswers& answers) {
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
  return BuildAcks(replies);
}

void CControl::SendEventAcks(const EventAnswers& answers, BuiltAcks acks) {
  // Once the socket took them, what the device sends on the connection
  // tells that it had them (CEventMarks' rule); until then the stored
  // events' marks stay in doubt.
  std::vector<uint64_t> received;
  received.reserve(answers.events.size());
  for (const EventAnswers::Event& event : answers.events) received.push_back(event.stored ? event.received : 0);
  SendBuiltAcks(answers.ip, answers.port, std::move(acks),
                [connection = answers.connection, received = std::move(received)](const std::vector<size_t>& handed,
                                                                                  const LeftAt& at) {
                  std::vector<uint64_t> answered;
                  answered.reserve(handed.size());
                  for (const size_t i : handed) {
                    if (received[i] != 0) answered.push_back(received[i]);
                  }
                  svc::CEventMarks::Instance().Answered(connection, answered.data(), answered.size(), at.tick,
                                                        at.behind, at.arrived);
                });
}

void CControl::FinishAcks() { acks_.Drain(); }

// One run of events on its way to the database: the frames handed to the
// pool to parse, the events stored (each transaction one handling of the
// runner), answered and their frames released, all in queue order. The
// events of the frames handed on and not stored yet sit in slots kept from
// run to run (position p in slot p % kActivityRing): a run's records are
// large, and fresh ones would be zeroed memory from the system every time.
class CControl::EventRun {
 public:
  EventRun(CControl& control, std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>& more,
           const std::function<void(size_t)>& release);
  // Whatever happened, the pool is done with the frames before they are.
  ~EventRun();
  EventRun(const EventRun&) = delete;
  EventRun& operator=(const EventRun&) = delete;

  // Stores the run and the frames queued meanwhile (as more gives them), a
  // transaction at a time; the number of frames, from the run's start,
  // stored, answered and released.
  size_t Store();

 private:
  static constexpr size_t kRing = kActivityRing;
  // Hands the pool the frames it has not had yet (a few are parsed here at
  // once, not worth waking its threads), with their senders' trust as it
  // stands now.
  void HandOn();
  // Lengthens the run with the frames queued since, once the pool has
  // parsed all it had and as far as the slots allow; false when none came.
  bool Lengthen();
  // At a trickle, waits a moment for more events, so that one commit covers
  // many; false when the service stops meanwhile.
  bool Gather(size_t lastChunk);
  // A connection with kBacklogInARow frames in a row among those not stored
  // yet has more on their way.
  bool MoreOnTheirWay() const;
  static constexpr size_t kBacklogInARow = 4;
  // The store's source of events: event i of this transaction (its frame
  // parsed, or null when it could not be); false once the transaction has
  // enough.
  bool Next(size_t first, std::chrono::steady_clock::time_point begun, size_t i, const ActivityEvent** event);
  // The events [first, first + results.size()) were committed (or not, by
  // their results): answered (by the answers pending, built before the
  // commit, when given and right), their frames done and released.
  void Stored(size_t first, const std::vector<int>& results, const std::shared_ptr<PendingAcks>& pending);

  CControl& control_;
  std::vector<CtrlMsg*>& run_;
  const std::function<size_t(size_t)>& more_;
  const std::function<void(size_t)>& release_;
  std::vector<RunActivity>& events_;
  std::atomic<bool>* ready_;
  std::vector<CString>& keys_;      // the senders' trust when their frames were handed on
  std::vector<bool>& answerable_;   // and whether their connections were open then
  size_t handed_ = 0;   // the frames [0, handed_) are parsed or the pool's to parse
  size_t stored_ = 0;   // the frames [0, stored_) are stored, answered and released
  bool lookedAhead_ = false;  // the queue was looked at since the last part was handed on
};

CControl::EventRun::EventRun(CControl& control, std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>& more,
                             const std::function<void(size_t)>& release)
    : control_(control),
      run_(run),
      more_(more),
      release_(release),
      events_(control.runEvents_),
      ready_(nullptr),
      keys_(control.runKeys_),
      answerable_(control.runAnswerable_) {
  control.ReserveEventRing();
  ready_ = control.runReady_.get();
}

void CControl::ReserveEventRing() {
  if (runEvents_.size() < kActivityRing) runEvents_.resize(kActivityRing);
  if (runReadySize_ < kActivityRing) {
    runReady_ = std::make_unique<std::atomic<bool>[]>(kActivityRing);
    runReadySize_ = kActivityRing;
  }
  if (runKeys_.size() < kActivityRing) runKeys_.resize(kActivityRing);
  if (runAnswerable_.size() < kActivityRing) runAnswerable_.resize(kActivityRing);
}

CControl::EventRun::~EventRun() {
  try {
    control_.pool_.Wait();
  } catch (...) {
  }
}

void CControl::EventRun::HandOn() {
  const size_t from = handed_;
  const size_t count = run_.size() - from;
  if (count == 0) return;
  std::vector<const DeviceMsgNode*> frames(count);
  for (size_t k = 0; k < count; ++k) frames[k] = reinterpret_cast<const DeviceMsgNode*>(run_[from + k]->data);
  // Looked up for the part at once. An event whose connection has closed
  // is not stored: its answer could not reach its device, which sends it
  // again.
  std::vector<bool> open;
  const std::vector<CString> found = CDeviceControl::GetInstance()->GetTrustedMacs(frames, &open);
  for (size_t k = 0; k < count; ++k) {
    keys_[(from + k) % kRing] = found[k];
    answerable_[(from + k) % kRing] = open[k];
    // Its passage is a dropped frame's from now on, before anything after
    // it is stored: a copy its device sends again, perhaps in this very
    // run, is dated by this one's receipt.
    if (!open[k]) CDeviceControl::GetInstance()->OnFrameDropped(*frames[k], true);
  }
  handed_ = run_.size();
  lookedAhead_ = false;
  const auto parse = [this](size_t p) {
    control_.ParseRunActivity(reinterpret_cast<DeviceMsgNode*>(run_[p]->data), keys_[p % kRing],
                              answerable_[p % kRing], (run_[p]->param1 & kFrameLogged) != 0,
                              &events_[p % kRing]);
    ready_[p % kRing].store(true, std::memory_order_release);
    ready_[p % kRing].notify_all();
  };
  if (count < kInlineParse || control_.pool_.Threads() == 0) {
    for (size_t p = from; p < handed_; ++p) parse(p);
    return;
  }
  for (size_t p = from; p < handed_; ++p) ready_[p % kRing].store(false, std::memory_order_relaxed);
  control_.pool_.Start(count, [parse, from](size_t k) { parse(from + k); });
}

bool CControl::EventRun::Lengthen() {
  const size_t limit = std::min(stored_ + kRing, kActivityStreamMax);
  if (run_.size() >= limit) return false;
  control_.pool_.Wait();
  lookedAhead_ = true;
  if (more_(limit - run_.size()) == 0) return false;
  HandOn();
  return true;
}

bool CControl::EventRun::Gather(size_t lastChunk) {
  // At a trickle the events of a moment are gathered into one transaction;
  // after a large one more are on their way, and a connection with its fill
  // of frames waiting sends no more until they are stored (a device
  // streaming its events). Nor is the moment waited for while an import
  // waits for its next slice (the time is the import's), nor while another
  // program's writes leave the database free only now and then (the free
  // moment is the events'). Imports whose next slice waits for its time
  // (the log is large) do not count: events stored one to a transaction
  // meanwhile would write the log many times over. Nor when the frames
  // queued (whether this run may still take them or the next round will)
  // make a gathering's worth with the run's: the worker would sit idle with
  // work waiting, and the next transaction is large anyway. Nor when a
  // connection with several frames in the run has more of them on their
  // way (unread, uncut or held: a device's backlog): they come with the
  // next part.
  if (run_.size() - stored_ >= kActivityGatherRun || lastChunk >= kActivityGatherRun || control_.lastFull_) {
    return true;
  }
  Lengthen();
  if (run_.size() - stored_ < kActivityGatherRun && !AnyConnectionFull(run_, stored_, run_.size()) &&
      !(control_.ImportWaits() && !control_.ImportHeldBack()) && !control_.gate_.ClosedWithin(kContendedFor) &&
      run_.size() - stored_ + control_.trusted_.Size() < kActivityGatherRun && !MoreOnTheirWay()) {
    if (control_.stopEvent_.Wait(kActivityGatherMs)) return false;
    Lengthen();
  }
  return true;
}

bool CControl::EventRun::MoreOnTheirWay() const {
  // A backlog shows in the run as several frames of one connection in a
  // row; only such connections are looked at (many devices sending an event
  // each have some connection being read at any moment, and their events
  // gather as ever).
  std::vector<const DeviceMsgNode*> frames;
  uint64_t connection = 0;
  size_t inARow = 0;
  for (size_t p = stored_; p < run_.size(); ++p) {
    const auto* frame = reinterpret_cast<const DeviceMsgNode*>(run_[p]->data);
    inARow = frame->connection == connection ? inARow + 1 : 1;
    connection = frame->connection;
    if (inARow == kBacklogInARow) frames.push_back(frame);
  }
  return !frames.empty() && CDeviceControl::GetInstance()->StreamSocket().MoreOnTheirWay(frames);
}

bool CControl::EventRun::Next(size_t first, std::chrono::steady_clock::time_point begun, size_t i,
                              const ActivityEvent** event) {
  const size_t p = first + i;
  if (i >= kActivityBatchMax) return false;
  // Long enough: the worker looks around before the next transaction.
  if (i > 0 && (std::chrono::steady_clock::now() - begun >= kEventsTransactionTime || control_.checkpoint_.Wants())) {
    return false;
  }
  if (p >= run_.size() && !Lengthen()) return false;
  // Once the pool has parsed all it was given, it gets what was queued
  // meanwhile, so that it keeps ahead of the worker.
  if (!lookedAhead_ && handed_ == run_.size() && ready_[(handed_ - 1) % kRing].load(std::memory_order_acquire) &&
      control_.pool_.Finished()) {
    Lengthen();
  }
  while (!ready_[p % kRing].load(std::memory_order_acquire)) {
    if (control_.pool_.Started() || !control_.pool_.RunOne()) ready_[p % kRing].wait(false, std::memory_order_acquire);
  }
  *event = events_[p % kRing].parsed ? &events_[p % kRing].event : nullptr;
  return true;
}

void CControl::EventRun::Stored(size_t first, const std::vector<int>& results,
                                const std::shared_ptr<PendingAcks>& pending) {
  // Answered by the answers built before the commit when its results are
  // theirs; otherwise those are dropped first (acks_ waits for the word).
  if (pending == nullptr || !pending->Decide(&results)) control_.AckActivities(events_, first, results);
  std::vector<const DeviceMsgNode*> frames(results.size());
  std::vector<bool> stored(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    frames[i] = reinterpret_cast<const DeviceMsgNode*>(run_[first + i]->data);
    stored[i] = results[i] == 0;
  }
  // The frames may not be done while the pool still reads them: those
  // stored have been parsed, the others are further on.
  CDeviceControl::GetInstance()->OnTcpFramesDone(frames, true, &stored);
  // A connection that had its fill of frames in it sends its next ones now:
  // they are not waited for.
  control_.lastFull_ = AnyConnectionFull(run_, stored_, stored_ + results.size());
  release_(results.size());
  stored_ += results.size();
}

size_t CControl::EventRun::Store() {
  HandOn();
  // Stored in queue order, each as soon as it is parsed, kActivityBatchMax
  // at most in one transaction; after each commit the events are answered
  // and their frames released, while the pool parses the next ones. The
  // worker leaves the parsing to the pool (but for a few frames, where the
  // pool has no thread, or until its threads are at a new part): storing is
  // the one part that cannot be shared out.
  size_t lastChunk = control_.lastRun_;  // the events of the last transaction
  const orvo::db::TransactionRunner transactions = control_.runner_.Transactions(L"storing a run of events");
  for (;;) {
    if (!Gather(lastChunk)) break;
    // The database is busy (the gate is closed): the rest of the run waits,
    // not answered.
    if (control_.gate_.Closed()) break;
    // The log's checkpoint is let take the write lock first (a reader's gap
    // is brief).
    control_.checkpoint_.LetIn();
    const size_t first = stored_;
    const auto begun = std::chrono::steady_clock::now();
    bool busy = false;
    // The answers are built while the commit is written; sent once it is
    // kept (and, should anything else come of it, none of them: the events
    // are then answered as their results say).
    std::shared_ptr<PendingAcks> pending;
    struct Undecided {
      std::shared_ptr<PendingAcks>& pending;
      ~Undecided() {
        if (pending) pending->Decide(nullptr);
      }
    } undecided{pending};
    const std::vector<int> results = StoreActivities(
        [&](size_t i, const ActivityEvent** event) { return Next(first, begun, i, event); }, &busy, transactions,
        [&](const std::vector<int>& tentative) {
          if (!pending && !tentative.empty()) pending = control_.AckActivitiesOnCommit(events_, first, tentative);
        });
    if (results.empty()) break;
    Stored(first, results, pending);
    lastChunk = results.size();
    if (busy) break;
    // Between two transactions: the first queue is served as often as
    // anywhere else.
    control_.LookAround();
  }
  control_.pool_.Wait();
  control_.lastRun_ = lastChunk;
  return stored_;
}

size_t CControl::OnReportActivities(std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>& more,
                                    const std::function<void(size_t)>& release) {
  EventRun events(*this, run, more, release);
  return events.Store();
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

