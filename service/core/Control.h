#pragma once
// The background program's core object: start-up, the work queue and its
// worker thread, the tick thread, and the dispatch of queued messages by
// class. Every device message, desktop request, timed job and control
// event is handled on the worker thread, one at a time, in queue order.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <vector>

#include "core/controller/CtrlMsg.h"
#include "core/log/LogRate.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/Lock.h"
#include "platform/mfc/CString.h"
#include "platform/win/Event.h"
#include "service/core/BesideWork.h"
#include "service/core/DeviceWrites.h"
#include "service/core/LogCheckpoint.h"
#include "service/core/WorkPool.h"
#include "service/core/WorkQueues.h"
#include "service/core/WriteGate.h"
#include "service/core/Runner.h"
#include "service/net/StreamSocket.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/records/RecordImport.h"

// Message classes (high 16 bits) and codes of the queue.
constexpr uint32_t kServiceMsgTimer = 0x10000;         // param1: a tick kind below
// (kServiceMsgDatagram and kServiceMsgTcpFrame: WorkQueues.h.)
constexpr uint32_t kServiceMsgNewConnection = 0x40001; // data: DeviceAddress
// Bits of param1 of a queued frame (or new connection): its lines are
// logged (the receiving side decides, once per source address and minute;
// always for a frame of the desktop program's link); its handling met a
// busy database before (it writes: its write lock is taken first when it is
// handled again); it is a trusted device's urgent frame (IsUrgentDeviceMsg),
// queued with PostMsg and told done in no lane of the TCP server's intake.
constexpr uint32_t kFrameLogged = 1;
constexpr uint32_t kFrameWrites = 2;
constexpr uint32_t kFrameUrgent = 4;
// How a device frame came: as a datagram to the discovery port, or on a TCP
// connection. Only a connection speaks for a device: a datagram may announce
// a booting device or report one that is not registered yet, and never
// counts as (or changes anything of) a device's connection, whatever address
// it claims to come from.
enum class DeviceFrameKind { kDatagram, kConnection };
constexpr uint32_t kTickSecond = 0;
constexpr uint32_t kTickHeartBeat = 2;
constexpr uint32_t kTickDiscovery = 4;
// Not a tick: connections ended and may be removed now.
constexpr uint32_t kTickRemoveEnded = 8;
// Not a tick: work done beside the worker waits to be finished.
constexpr uint32_t kTickWorkDone = 16;
constexpr uint32_t kTickPeriodMs = 1000;
// At most this many consecutive ReportActivity messages are stored in one
// transaction.
constexpr size_t kActivityBatchMax = 1000;
// A run of fewer events waits this long for more before it is stored: at
// a steady trickle (thousands of devices, an event a second each) one
// commit then covers many events instead of a few.
constexpr size_t kActivityGatherRun = 256;
// A run goes on with the events queued meanwhile, committed a
// kActivityBatchMax at a time, up to this many in all; at most kActivityRing
// of them are parsed and not stored yet.
constexpr size_t kActivityStreamMax = 32 * kActivityBatchMax;
constexpr size_t kActivityRing = 2048;
constexpr uint32_t kActivityGatherMs = 20;
// Nor is it gathered while the database was found busy this recently: its
// free moments between another program's transactions may be short.
constexpr auto kContendedFor = std::chrono::seconds(1);
// A transaction of events is committed after this long as well (a
// person looked up for each event costs what it costs): the worker looks
// around between two of them.
constexpr auto kEventsTransactionTime = std::chrono::milliseconds(15);
// The worker's page cache (KiB).
constexpr int kWorkerCacheKiB = 16 * 1024;
// Fewer frames than this are parsed by the worker itself rather than by
// the pool.
constexpr size_t kInlineParse = 8;
// The other sources' frames the worker handles in every round: a trusted
// device's event waits behind at most these.
constexpr size_t kSourceTurn = 16;
// A round of the trusted devices' frames takes one frame of each connection
// that has any (in turn), at most this many, before the other sources'
// turn: what a few trusted connections send never keeps a new device's
// report waiting for long, nor one connection the others. (A run of events
// goes on with those queued since while no other source waits, and with
// those that waited for a busy database in any case.)
constexpr size_t kTrustedRound = 1000;
// Whatever the worker does, it looks at its first queue (the desktop
// program's requests, the ticks, new connections, work done beside it) at
// least this often, between two pieces of its work.
constexpr auto kLookEvery = std::chrono::milliseconds(20);
// How long the worker reads ahead held events at a time while the database
// is held (CHeldPassages::ParseWaiting).
constexpr auto kParseWaitingFor = std::chrono::milliseconds(2);
// A round of the trusted devices' frames goes on at most this long while
// anything else waits (the rest of the round comes next time), and a run of
// events takes in new events at most this long at all: the other lane, the
// record imports and the next round are never kept waiting long.
constexpr auto kRoundTime = std::chrono::milliseconds(25);
// Threads beside the worker for the heavy requests (data files built,
// uploads hashed and read).
constexpr int kBesideThreads = 2;
// What work done beside the worker leaves to it (a file's MD5 text stored,
// the device told) runs for this long at a time.
constexpr auto kFinishSlice = std::chrono::milliseconds(10);
// The devices' states that wait for the database are written back for this
// long at a time (one transaction), between the worker's rounds; after a
// write-back that failed for another reason than a busy database, the next
// waits this long.
constexpr auto kWriteBackSlice = std::chrono::milliseconds(10);
constexpr auto kWriteBackRetry = std::chrono::seconds(1);
// The marks of stored events beyond those a device's first event after a
// start reads (an older release left millions of some devices') are
// deleted a slice at a time (svc::CEventMarks::DeleteSurplus, a few
// milliseconds each), one every kSurplusSliceEvery between the worker's
// rounds while the database is free; after a slice that failed for another
// reason than a busy database, the next waits kWriteBackRetry.
constexpr auto kSurplusSliceEvery = std::chrono::milliseconds(50);

// The tick thread's arithmetic: every pass queues a second tick; a
// heartbeat tick in the 6th pass and every 6th after it; a discovery tick
// in the 31st pass and every 31st after it.
class CTickCounter {
 public:
  std::vector<uint32_t> Step();

 private:
  int heartBeat_ = 0;
  int discovery_ = 0;
};


class CControl {
 public:
  static CControl* GetInstance();

  // Opens the log channel and the database, waits (steps of 1000 ms) until
  // the database is ready, starts the device manager and the tick and worker
  // threads. 0; -1 when the database cannot be opened, the device sockets
  // cannot be made, or Stop was asked for during the wait.
  int Init();
  // Ends the threads and the sockets (program shutdown); callable from any
  // thread, also while Init waits.
  void RequestStop();
  void Stop();
  // The tick thread's period (1000 ms; tests shorten it to run the
  // heartbeat countdown faster). Set before Init.
  void SetTickPeriod(uint32_t milliseconds) { tickMs_ = milliseconds > 0 ? milliseconds : kTickPeriodMs; }

  // Queues a message for the worker, which handles them in order and
  // ahead of those of PostSourceMsg (any thread).
  int PostMsg(uint32_t message, uint32_t param1, uint32_t param2 = 0, const void* data = nullptr, int length = 0);
  // Queues a frame of a source that is neither a trusted device nor the
  // desktop program (kServiceMsgTcpFrame, kServiceMsgDatagram): the worker
  // takes kSourceTurn of them, a source address in turn, in every round
  // (any thread).
  int PostSourceMsg(uint32_t message, uint32_t param1, const DeviceMsgNode& frame);
  // Queues a frame of a trusted device's connection: the worker takes one of
  // each connection in every round (kTrustedRound at most), after what
  // PostMsg queued and before the other sources' turn (any thread).
  int PostTrustedMsg(uint32_t param1, const DeviceMsgNode& frame);
  // Handles the messages queued so far on the calling thread, each alone
  // and without waiting (PostMsg's first, then PostSourceMsg's): for tests,
  // in place of the worker (not started). The number handled.
  int HandleQueuedForTesting();
  int DispatchMsg(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data);
  // DispatchMsg, as one handling (CWorkRunner, but for a tick, whose jobs
  // are handlings of their own): its outcome; kBusy for one to be handled
  // again once the database lets go.
  CWorkRunner::Outcome Dispatch(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data);
  int OnTimerMsg(uint32_t param1);
  int OnCtrlMsg(uint32_t message, uint32_t param1, uint32_t param2, const uint8_t* data);
  bool IsDatabaseReady();
  // The site's setting for device messages: [DEVICE_PROTOCOL] EncryptMode of
  // config/SystemSetting.ini, 0 when absent. At 2 or more a registered
  // device's messages must come encrypted: a plain one is refused (logged).
  // Read by Init.
  static int ReadRequiredEncryptMode();
  int RequiredEncryptMode() const { return requiredEncryptMode_; }

  // Frames from devices (datagrams and TCP frames of peers other than the
  // desktop program), by how they came. logged: whether the lines of its
  // handling are written (as decided where it was received: for one frame
  // of a source address in a minute), the parsers' and the answers' included.
  // Lines of a real change that a peer cannot repeat at will are written
  // whatever it says.
  int OnSocketMsg(DeviceMsgNode* node, DeviceFrameKind kind, bool logged = true);
  // A run of queued ReportActivity frames (IsReportActivityMsg): the pool
  // decrypts and parses them while the worker stores them in queue order,
  // kActivityBatchMax at most in one transaction; after each commit the
  // answers are sent (each device's in their order) while the worker goes
  // on, and the frames are released (release, as HandleTrustedRound gives
  // it). The
  // run is lengthened (more) with the frames queued meanwhile, up to
  // kActivityStreamMax, so that the pool parses ahead while a commit waits
  // for the disk.
  // Returns how many frames of the run, from its start, are done (stored,
  // answered and released): all of them, unless a transaction met a busy
  // database (or the gate was closed): the frames from there on are the
  // caller's, not answered, to store later.
  // Each transaction is cut after kEventsTransactionTime as well as after
  // kActivityBatchMax events.
  size_t OnReportActivities(std::vector<CtrlMsg*>& run,
                            const std::function<size_t(size_t)>& more = [](size_t) { return size_t{0}; },
                            const std::function<void(size_t)>& release = [](size_t) {});
  // Frames from the desktop program's connection: the local link server.
  int OnDesktopMsg(DeviceMsgNode* node);
  // The supported model name of a status report, or "" when unsupported.
  CString CheckDeviceModel(const DeviceStatusInfo* status);
  // The key and model of a status report: its MAC upper-cased without ':',
  // whether that is a device key (12 hexadecimal digits), and its model
  // (CheckDeviceModel).
  struct ReportedDevice {
    CString key;
    bool validKey = false;
    CString model;
  };
  ReportedDevice ReadReportedDevice(const DeviceStatusInfo& status);

  // Mobile-access handlers (a phone paired with a PIN, and an uploaded file
  // of pairing statuses); key: the device key.
  int OnReportMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged = true);
  int OnSyncMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged = true);

  // Logs how many reports of unregistered devices were left out of the log
  // and how many boot announcements were not answered in the last minute
  // (the second tick).
  void LogHeldBackLines();
  // The clock of the boot announcements' answers and of the lines bounded
  // here (tests step it).
  void SetClockForTesting(std::function<CLogRate::Clock::time_point()> now) { now_ = std::move(now); }

  // While a copy of it lives, the device frame whose handling goes on
  // beside the worker keeps its place in its connection (kAsideLimit);
  // empty for other work.
  using FrameHold = std::shared_ptr<void>;
  // Runs job beside the worker, after the earlier jobs of the device with
  // that key; what it returns is run on the worker once it is done. The
  // lines of both pass the input gate as those of the source address and
  // device (none for the desktop program's work: address empty), and an
  // exception in either ends that piece alone, logged. The frame being
  // handled keeps its place until both are done (or the job is dropped),
  // or longer where the finish keeps a copy of the hold it is given.
  //
  // A device frame's job is for the connection it came on alone: it is not
  // queued when that connection no longer speaks for the device, it is
  // dropped (with its hold) once the connection is gone, and its finish is
  // not run then (DropGoneBeside). same: what the request asks for (empty:
  // never merged); while a job of the same device and connection with the
  // same text waits for its turn, this one is not queued and that job's
  // result answers both (the frame keeps its place until then).
  void RunBeside(const CString& key, const CString& address,
                 std::function<CBesideWork::Finish(const FrameHold& hold)> job, const std::wstring& same = {});
  // Drops the work beside the worker done for device connections that no
  // longer speak for their devices (the worker's: on a connection's end
  // and every second).
  void DropGoneBeside();

  // What a registered device's status report leaves to write (its row,
  // and a configuration push when one is due), and the end of a device's
  // trusted connection (its row offline): kept as the device's newest
  // state and written back by the worker a slice at a time
  // (CDeviceWrites); on another thread than the worker (tests that handle
  // messages themselves) written at once, during the stop by the stop.
  void DeviceReported(const ServiceDeviceInfo& row, bool keySendDue);
  void DeviceEnded(const CString& mac, const CString& ip, int port);

  // Marks offline the devices an earlier run left online, except those
  // this run has put online since (servedSinceStart_), waiting at most
  // busyWait for a busy database; when that is not enough, the second tick
  // tries again (leftOnline_) until it is done.
  void ClearLeftOnline(std::chrono::milliseconds busyWait);

  // Multicasts a connection request to all devices.
  int SendRequestConnection(int force);
  int OnNetworkChanged();

 private:
  CControl() = default;
  void TimerThreadProc();
  void WorkThreadProc();
  // The worker's database connection: its commits leave the checkpoints to
  // the checkpoint thread (CLogCheckpoint), and it waits for another
  // connection's lock as the gate says (attached again whenever the
  // connection was opened anew).
  void TuneWorkerDatabase();
  void AttachGate();
  int OnReportStatus(DeviceMsgNode* node, const uint8_t* body, int bodyLength, int encryptMode, bool logged);
  // Answers a boot announcement (a datagram or a connection's frame) to its
  // sender, at most once a second per source address: anyone can forge
  // them, and each answer is larger than the request. Those left unanswered
  // are logged once a minute per source with their count. logged: whether
  // its other lines (the body's failure, the answer's send) are written.
  int OnBootup(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged);
  // A datagram: a boot announcement is answered, the status report of a
  // device that is not registered goes to the online-device table, and
  // anything else is dropped. Its lines, the parsers' and the answer's
  // included, are written only when logged (for one datagram of a source
  // in a minute, the others counted where they are received); the line of
  // an unregistered device's report is bounded per MAC (ListUnmatched).
  int OnDatagram(DeviceMsgNode* node, int id, int bodyLength, int encryptMode, bool logged);
  int OnDatagramStatus(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged);
  // Lists a device without a Devices row in the online-device table; its
  // line is logged once per MAC and minute, the others counted.
  void ListUnmatched(const DeviceMsgNode* node, const DeviceStatusInfo& status, const CString& key,
                     CUnmatchDeviceControl::Source source);
  // Handlers of the messages of trusted connections; key: the device key;
  // logged: whether the frame's lines are written.
  int OnAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  int OnAlarm(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  int OnRemoteControlAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  int OnEmergencyAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  int OnInputStatus(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  int OnAntiPassbackRequest(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged);
  // The header values of a device frame; false (nothing to handle) for a
  // frame of impossible length. Terminates the peer's IP text. logged:
  // whether its debug line is written.
  bool ReadDeviceFrame(DeviceMsgNode* node, int* id, int* encryptMode, int* bodyLength, bool logged = true);
  // The key of the registered device on the TCP frame's connection; "" (the
  // frame is dropped, logged when logged) for any other sender.
  CString GetTrustedKey(const DeviceMsgNode* node, int id, bool logged);
  // Logs that a frame of an untrusted sender is dropped.
  static void WarnUntrusted(const DeviceMsgNode* node, int id);
  // True (logged when logged) when the frame of the registered device with
  // the key is plain while the site requires encrypted messages: it is
  // refused.
  bool RefusePlain(const DeviceMsgNode* node, const CString& key, int id, int encryptMode, bool logged);
  // Handlers of the records and files devices hand over.
  int OnReportActivity(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  // Parses a ReportActivity frame; false (logged when logged) when it cannot
  // be read.
  bool ParseActivity(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged,
                     ActivityInfo* activity);
  // One ReportActivity frame of a run and what its parse gave.
  struct RunActivity {
    DeviceMsgNode* node = nullptr;
    bool logged = true;  // the frame's lines are written
    bool parsed = false;
    ActivityEvent event;
  };
  // Reads and parses a queued ReportActivity frame of the sender with the
  // trusted key ("": not trusted, dropped; any thread; never throws).
  // answerable: its connection was open when its frame was handed on (an
  // event whose answer cannot reach its device is not stored).
  void ParseRunActivity(DeviceMsgNode* node, const CString& key, bool answerable, bool logged, RunActivity* out);
  // Answers each parsed event with its store result ("0" stored), the
  // events of one connection in their order, in one send per connection.
  // The events are results.size() of the run's from position first on, in
  // their slots of ring (position p in slot p % kActivityRing). The answers
  // are taken out of the frames at once and sent by acks_ while the worker
  // goes on; FinishAcks waits for them.
  void AckActivities(const std::vector<RunActivity>& ring, size_t first, const std::vector<int>& results);
  // The answers of a transaction's events, built while its commit is
  // written and sent once the worker decides on them (Decide).
  class PendingAcks;
  // As AckActivities, with the results the events have before the commit:
  // acks_ builds the answers at once and sends them once the results kept
  // are told equal to these (otherwise, or when none are told, it sends
  // none of them: they are then answered as the results kept say).
  std::shared_ptr<PendingAcks> AckActivitiesOnCommit(const std::vector<RunActivity>& ring, size_t first,
                                                     const std::vector<int>& tentative);
  // True when one connection has so many frames among those of the run
  // in [from, to) that the TCP server reads no more of it until they are
  // done (half its limit, kConnectionFrameLimit).
  static bool AnyConnectionFull(const std::vector<CtrlMsg*>& run, size_t from, size_t to);
  // Waits until the answers of the last run are sent (logged if one
  // failed): every other reply of the worker follows them.
  void FinishAcks();
  int OnSyncActivity(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged);
  int OnRequestACID(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged);
  // Records the MD5 text of the user file just made for the device, offers
  // the file to it and tells it (at the address it asked from).
  void SendACInfo(const CString& key, const CString& ip, int port, const CString& md5, bool logged);
  // Answers the frame in node with an Ack (result, info, sequence texts) to
  // its sender. 0; -1 (logged when logged) when it cannot be built or sent.
  int SendAck(const DeviceMsgNode* node, const CString& key, const CString& result, const CString& info,
              const CString& seq, bool logged);
  // One Ack to send: where to, the key, what it answers (the frame's id
  // and CRC texts), its texts and whether its failure is logged. Holds
  // nothing of the frame itself.
  struct AckReply {
    CString ip;
    int port = 0;
    CString key;
    CString msgId;
    CString msgCrc;
    CString result;
    CString info;
    CString seq;
    bool logged = true;
  };
  static AckReply MakeAckReply(const DeviceMsgNode* node, const CString& key, const CString& result,
                               const CString& info, const CString& seq, bool logged);
  // The answers to one connection's events of a run, taken out of their
  // frames (each frame's header and receipt tick, the event's sequence
  // number and whether it was stored), so that they are sent after the
  // frames are gone.
  struct EventAnswers {
    struct Event {
      std::array<uint8_t, kFrameHeaderSize> head;
      uint64_t received;
      int seq;
      bool stored;
      bool logged;
    };
    CString ip;
    int port = 0;
    CString key;
    uint64_t connection = 0;  // its serial
    std::vector<Event> events;
  };
  // The answers of a run's events taken out of their frames (results from
  // position first on): the events of each connection in queue order,
  // connections in the order they first appear.
  static std::shared_ptr<std::vector<EventAnswers>> TakeAnswers(const std::vector<RunActivity>& ring, size_t first,
                                                                const std::vector<int>& results);
  // Runs whose answers may wait to be sent before the worker waits for them.
  static constexpr size_t kPendingAckRuns = 2;
  // Answers frames of one connection with Acks, in their order and in one
  // send, each logged as SendAck logs it when the send leaves (at once, or
  // at the commit of the handling that asked for it). The number sent, or
  // of a held send the number built. handed (when given) is called once the
  // socket took the last byte of the answers (at once, or later from the
  // connection's outgoing bytes on a slow link) with the replies sent (their
  // places in replies), the receipt tick taken then and whether more of the
  // device's bytes had come uncut by then (CDeviceControl::SendTcpFrames's
  // left); never when the connection broke or closed first.
  using AcksHanded = std::function<void(const std::vector<size_t>& handed, const LeftAt& at)>;
  static int SendAcks(const std::vector<AckReply>& replies, AcksHanded handed = {});
  // Answers frames built: their bytes one after another, each one's length
  // and whether its failure is logged, and their places in the replies
  // they were built from (a reply that could not be built has none).
  struct BuiltAcks {
    std::vector<uint8_t> frames;
    std::vector<int> lengths;
    std::vector<bool> logged;
    std::vector<size_t> built;
  };
  static BuiltAcks BuildAcks(const std::vector<AckReply>& replies);
  // Sends answers built to a connection (as SendAcks does).
  static int SendBuiltAcks(const CString& ip, int port, BuiltAcks acks, AcksHanded handed = {});
  // Builds a connection's answers, and sends them with SendBuiltAcks,
  // telling the marks of the stored events when their answers were handed
  // to the socket (svc::CEventMarks::Answered).
  static BuiltAcks BuildEventAcks(const EventAnswers& answers);
  static void SendEventAcks(const EventAnswers& answers, BuiltAcks acks);
  static void SendEventAcks(const EventAnswers& answers) { SendEventAcks(answers, BuildEventAcks(answers)); }

  // Handles what the first queue holds (the worker's), the desktop
  // program's requests kept for a busy database first once the worker may
  // write again. The number handled.
  int ServeFirst();
  // True while anything waits for the worker besides the first queue.
  bool WorkWaits();
  // ServeFirst when it was last done kLookEvery ago or longer: called
  // between the pieces of the worker's longer work.
  void LookAround();
  // True when anything waits besides the round of trusted devices' frames:
  // in the first queue, the other lane or the record imports.
  bool OthersWait();
  // True when a record import waits for its next slice, or may begin.
  bool ImportWaits() const;
  // True while the imports' next slice waits for its time (the log is
  // large, RunImportSlice): the worker's other work does not hurry for it.
  bool ImportHeldBack() const;
  // Handles up to kSourceTurn of the other sources' frames (the worker's).
  // The number handled.
  size_t HandleSourceTurn();
  // Handles a round of the trusted devices' frames (the worker's): one of
  // each connection, kTrustedRound at most, consecutive events stored
  // together; after kRoundTime, when anything else waits, the rest of the
  // round waits for the next call. The number handled.
  size_t HandleTrustedRound();
  // The hold of the device frame being dispatched (kAsideLimit), empty for
  // the desktop program's and when none is dispatched (the worker's).
  FrameHold HoldFrame();
  // Begins the imports whose turn it is (checked beside the worker), and
  // stores a slice of the next checked one, the imports in turn; answers a
  // device once its import is done. 0 when none was stored now.
  size_t RunImportSlice();
  // Handles one frame the worker took from a queue, and frees it; false
  // (not freed) when its handling met a busy database: it is handled again
  // later, keeping its place.
  bool HandleTaken(CtrlMsg* node, bool priority);
  // Dispatches a message taken from a queue and tells the TCP server its
  // frame is done, or, when its handling went on beside the worker
  // (RunBeside), that it waits there. False when it is a frame whose
  // handling met a busy database: the frame is neither done nor aside, its
  // caller keeps it for another go.
  bool DispatchTaken(CtrlMsg* node, bool priority);
  // Takes out, a slice at a time, what imports of an earlier run of the
  // process left unfinished, and then puts back the files left aside; no
  // new import begins before. True once all of it is done. limit: how long
  // a step may take.
  bool RecoverImports(std::chrono::steady_clock::duration limit);
  // Logs that the claim of a MAC held by another address's connection is
  // refused (once a minute per claiming address) and closes the claiming
  // connection.
  void RefuseClaim(const DeviceMsgNode* node, const CString& key, const DeviceAddress& holder);

  CMsgQueue queue_;
  // Another connection's lock: how the worker's connection waits for it
  // (the worker's).
  CWriteGate gate_;
  // Every handling of the worker runs through it.
  CWorkRunner runner_{&gate_};
  // Whatever met the lock waits there until the gate opens (the worker's):
  // frames in their sources' order, and the work below as a whole.
  CGateWaits waits_;
  // The gate opened: what waited goes back to its place.
  void GateOpened();
  CDeviceWrites deviceWrites_;
  CGateWaits::Work deviceWritesWait_;
  // When a write-back of the devices' states failed for another reason than
  // a busy database, the next try waits until then (the worker's).
  std::chrono::steady_clock::time_point deviceWritesRetryAt_{};
  // Writes back a slice of the devices' states (the worker's, while the
  // gate is open). The number of devices written.
  size_t WriteBackDevices();
  // A slice of the surplus marks of stored events when one is due (the
  // worker's, while the gate is open); when the next is.
  void DeleteSurplusMarks();
  std::chrono::steady_clock::time_point surplusSliceAt_{};
  // Writes back all of them, waiting for a busy database until the
  // deadline at most (the stop's); what is left then is logged.
  void WriteBackDevicesUntil(std::chrono::steady_clock::time_point deadline);
  // Writes them back at once when called on another thread than the
  // worker's while the service does not stop (tests that handle messages
  // themselves).
  void WriteBackOffWorker();
  // The finishes of work done beside the worker, once one of them met the
  // lock: run again once the gate opens.
  CGateWaits::Work finishesWait_{[this] { AskWorkDone(); }};
  // Asks the worker to run the finishes (once until it does).
  void AskWorkDone();
  // The trusted devices' frames that were queued when the gate last opened
  // (they waited for the database) and have not been taken into a run of
  // events since: a run takes them in also while others wait (the worker's).
  size_t waitedForDatabase_ = 0;
  static constexpr auto kBacklogAfter = std::chrono::milliseconds(100);
  // Once another program has held the database this long, the trusted
  // devices' connections are read on beyond what they may hold (to reach
  // what a person at a door waits for), the rest dropped in order
  // (CStreamSocket::SetStorage); a shorter hold (a writer's moment, the
  // gaps of a busy program) is waited out by the devices' flow control once
  // a connection holds what it would through a long hold.
  static constexpr auto kDropsAfter = std::chrono::milliseconds(250);
  // Runs a slice of the finishes of work done beside the worker, each as a
  // handling; true when more wait.
  bool RunFinishes();
  std::atomic<std::thread::id> workerId_{};
  CSourceQueue sources_;
  CSourceQueue trusted_{true};
  // The frames of the round of trusted connections taken and not handled
  // yet (the worker's).
  std::deque<CtrlMsg*> round_;
  // When the worker last served its first queue, and whether it does now.
  std::chrono::steady_clock::time_point lastLook_{};
  bool servingFirst_ = false;
  // The device frame the worker dispatches, and whether its handling went
  // on beside the worker (the worker's).
  const DeviceMsgNode* dispatching_ = nullptr;
  bool aside_ = false;
  // Record files named by devices: each device's wait in the order they
  // were named (imports_, the devices in turn: importTurns_); up to
  // kActiveImports of them, of different devices, are under way at once
  // (activeImports_): checked beside the worker, then their events stored
  // by the worker a slice at a time between its rounds, the imports in
  // turn, so that a file of few records is not held behind a large one (the
  // worker's).
  struct PendingImport {
    std::shared_ptr<CRecordFileImport> import;
    AckReply reply;  // its result filled in once the import is done
    FrameHold hold;
    int socket = 0;  // of the connection it came on
  };
  std::unordered_map<std::wstring, std::deque<PendingImport>> imports_;
  std::deque<std::wstring> importTurns_;
  struct ActiveImport {
    PendingImport pending;
    bool checked = false;  // its events are being stored
  };
  std::list<ActiveImport> activeImports_;  // the next to store a slice first
  static constexpr size_t kActiveImports = 16;
  // Begins the imports of the devices whose turn it is, while there is room.
  void BeginImports();
  bool CanBeginImport() const;
  bool ImportActiveFor(const std::wstring& device) const;
  std::list<ActiveImport>::iterator FindActiveImport(const std::shared_ptr<CRecordFileImport>& import);
  // Answers the device of the import with the status, and ends it.
  void EndImport(std::list<ActiveImport>::iterator active, int status);
  // Gives up every import under way (the stop): what they stored is taken
  // out again and their files put back, waiting for a busy database until
  // the deadline at most; what is left then is taken out at the next start.
  void AbandonImports(std::chrono::steady_clock::time_point deadline);
  // An import's record (its receipt: the file's name and MD5 text) is kept
  // for a day, a device's newest few, whether or not the device is known to
  // have read its answer: a device that never read it and names the same
  // file again is answered 0 and nothing is stored twice. Older ones are
  // removed once a minute (the second tick).
  static constexpr std::chrono::seconds kReceiptLifetime{24 * 60 * 60};
  static constexpr int kReceiptsPerDevice = 16;
  static constexpr auto kReceiptExpiryEvery = std::chrono::minutes(1);
  std::chrono::steady_clock::time_point nextReceiptExpiry_{};
  void ExpireReceipts();
  // What imports an earlier run left: loaded once, taken out before any new
  // import (RecoverImports).
  bool recoveryLoaded_ = false;
  bool importsRecovered_ = false;
  std::deque<std::shared_ptr<CRecordFileImport>> recovering_;
  static constexpr auto kImportSlice = std::chrono::milliseconds(15);
  // While the database's log is larger than this (a reader keeps it from
  // being emptied), an import stores a slice every kSlowSliceEvery at most
  // (its last slice began at lastSlowSlice_): its new pages would make the
  // log grow fastest and the copy in the reader's next gap longest.
  static constexpr int64_t kImportsSlowAbove = 8LL << 20;
  static constexpr auto kSlowSliceEvery = std::chrono::seconds(1);
  std::chrono::steady_clock::time_point lastSlowSlice_{};
  // An import's (or an earlier run's import's undo) last step failed for
  // another reason than a busy database: the next waits until
  // importRetryAt_, from kImportRetryFirst doubling to kImportRetryLast.
  static constexpr std::chrono::milliseconds kImportRetryFirst{1000};
  static constexpr std::chrono::milliseconds kImportRetryLast{60000};
  bool importStepFailed_ = false;
  // The imports' next slice (or an earlier run's undo) met the lock: tried
  // again once the gate opens.
  CGateWaits::Work importsWait_;
  // How an import's slices are run: each an outermost handling of the
  // runner on the worker, a transaction of its own elsewhere (the start).
  orvo::db::TransactionRunner ImportTransactions();
  // The same, setting *busy when a transaction met the lock.
  orvo::db::TransactionRunner NotingBusy(bool* busy);
  std::chrono::steady_clock::time_point importRetryAt_{};
  std::chrono::milliseconds importRetryAfter_{kImportRetryFirst};
  // Threads beside the worker for heavy requests; a finished one asks the
  // worker (once until it looks) through the first queue.
  std::atomic<bool> workDoneAsked_{false};
  CBesideWork beside_{kBesideThreads, [this] {
                        if (!workDoneAsked_.exchange(true)) PostMsg(kServiceMsgTimer, kTickWorkDone);
                      }};
  CWorkPool pool_{CWorkPool::DefaultThreads()};
  // Sends the runs' answers, one run after another (so that a device's
  // answers keep their order), while the worker goes on with the next run.
  CSerialQueue acks_{kPendingAckRuns};
  // The events of the run being handled and their ready flags, kept from
  // run to run (the worker's alone).
  // A run of events being stored (EventRuns.cpp).
  class EventRun;
  friend class EventRun;
  // Makes the slots and flags below, once.
  void ReserveEventRing();
  std::vector<RunActivity> runEvents_;
  std::vector<CString> runKeys_;
  std::vector<bool> runAnswerable_;
  size_t lastRun_ = 0;  // the size of the last run
  // A connection had its fill of frames in the last transaction: its next
  // ones come at once, they are not gathered.
  bool lastFull_ = false;
  std::unique_ptr<std::atomic<bool>[]> runReady_;
  size_t runReadySize_ = 0;
  std::thread worker_;
  std::thread ticker_;
  // Reads the passages of held frames ahead while many are held (a
  // backlog read ahead whole): an anti-passback question then reads only
  // what came since, not the whole backlog before it answers.
  std::thread reader_;
  void PassageReaderProc();
  static constexpr size_t kPassagesReadAhead = 2048;
  static constexpr auto kPassageReadEvery = std::chrono::milliseconds(20);
  static constexpr int kPassageReaderNiceness = 10;
  // Keeps the database's log bounded (a thread of its own).
  CLogCheckpoint checkpoint_;
  std::atomic<bool> stopping_{false};
  // The device manager was started: its connections may have put devices
  // online, which the stop marks offline.
  std::atomic<bool> devicesServed_{false};
  orvo::Event stopEvent_{true, false};
  std::atomic<int> requiredEncryptMode_{0};
  // The clearing of an earlier run's online rows waits for the database (the
  // worker's, once it runs), and the devices this run put online meanwhile.
  static constexpr std::chrono::milliseconds kClearWaitAtStart{2000};
  static constexpr std::chrono::milliseconds kClearWaitOnTick{20};
  bool leftOnline_ = false;
  std::unordered_set<std::wstring> servedSinceStart_;
  // The lines of unregistered devices' reports, which outside senders can
  // repeat at will, written for the first of a MAC in a minute. (Those of
  // datagrams are decided where they are received: kServiceMsgDatagram.)
  CLogRate unmatchedLog_{std::chrono::minutes(1), 256, &OutsideLogBudget()};
  // Claims of a MAC that another address's connection holds, per claiming
  // address.
  CLogRate claimLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  // Boot announcements are answered for the first of a source address in a
  // second; the others are counted, and logged for the first of a source in
  // a minute. Sources are told apart up to more than a site's devices (a
  // flood from more addresses in one second shares one answer a second).
  CLogRate bootAnswers_{std::chrono::seconds(1), kSourceLogKeys};
  CLogRate unansweredBootLog_{std::chrono::minutes(1), 256, &OutsideLogBudget()};
  std::function<CLogRate::Clock::time_point()> now_ = [] { return CLogRate::Clock::now(); };
  uint32_t tickMs_ = kTickPeriodMs;
};
