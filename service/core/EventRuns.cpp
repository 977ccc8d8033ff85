// The core object's room of the events: the answers to devices' frames,
// and the runs of ReportActivity frames stored in transactions while the
// pool parses ahead.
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
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/tftp/TftpServer.h"
#include "platform/win/Profile.h"
#include "service/config/AntiPassback.h"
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
#include "service/net/ReceiptTicks.h"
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
  // The receipt tick of answers handed to the socket: taken once the send
  // that handed them is done (a send inside a handling goes at its commit,
  // before this), so that whatever the device sends after reading them is
  // received later.
  if (handed && sent > 0) orvo::db::AfterCommit([handed = std::move(handed)] { handed(svc::NextReceiptTick()); });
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
  // Its connection has closed: the answer could not reach the device, which
  // sends the event again.
  if (!CDeviceControl::GetInstance()->MayAnswer(node->socket, node->peerIP, node->port, key.GetString())) return 0;
  events[0].mac = key;
  events[0].connection = node->connection;
  events[0].received = node->received;
  // "0" only once the event is committed: a device keeps an event it has
  // not seen acknowledged and reports it again.
  StoreActivities(events, [&](size_t, int result) {
    CString seq;
    seq.Format(L"%d", events[0].activity.Seq);
    SendAcks({MakeAckReply(node, key, result == 0 ? L"0" : L"1", CString(), seq, logged)},
             [connection = node->connection, received = node->received](uint64_t tick) {
               svc::CEventMarks::Instance().Answered(connection, &received, 1, tick);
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
  // Once they are handed to the socket, what the device sends on the
  // connection tells that it had them; until then the stored events' marks
  // stay in doubt.
  std::vector<uint64_t> received;
  for (const EventAnswers::Event& event : answers.events) {
    if (event.stored) received.push_back(event.received);
  }
  SendAcks(replies, [connection = answers.connection, received = std::move(received)](uint64_t tick) {
    svc::CEventMarks::Instance().Answered(connection, received.data(), received.size(), tick);
  });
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
  std::vector<bool>& answerable = runAnswerable_;  // and whether their connections were open then
  if (answerable.size() < kRing) answerable.resize(kRing);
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
    // An event whose connection has closed is not stored: its answer could
    // not reach its device, which sends it again.
    std::vector<bool> open;
    const std::vector<CString> found = CDeviceControl::GetInstance()->GetTrustedMacs(frames, &open);
    for (size_t k = 0; k < count; ++k) {
      keys[(from + k) % kRing] = found[k];
      answerable[(from + k) % kRing] = open[k];
    }
    handed = run.size();
    lookedAhead = false;
    const auto parse = [&](size_t p) {
      ParseRunActivity(reinterpret_cast<DeviceMsgNode*>(run[p]->data), keys[p % kRing], answerable[p % kRing],
                       (run[p]->param1 & kFrameLogged) != 0, &events[p % kRing]);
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
    // only now and then (the free moment is the events'). Imports whose
    // next slice waits for its time (the log is large) do not count: events
    // stored one to a transaction meanwhile would write the log many times
    // over.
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

