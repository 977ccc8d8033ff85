#pragma once
// The service's TCP server: devices connect to it after an announcement and
// the desktop program connects over loopback. One thread runs the accept and
// receive loop over epoll (edge-triggered: each socket is registered once,
// at its accept), so that a pass costs what its ready sockets cost, however
// many connections there are; received bytes are cut into frames per
// connection and handed to the events sink. Every use of the connection list
// and its lookups (by socket, by address, by MAC) takes the list lock.
//
// Frames go one of two lanes: those of trusted devices' connections and of
// the desktop program's are handed on as priority frames (the service
// handles them ahead of the others), those of every other connection as
// the others. A pass accepts every connection waiting (a few hundred at
// most, the rest in the next pass), then serves the connections listed: the
// desktop program's link first; then, in the order they became ready, every
// trusted device's connection that has bytes to read, or held frames it may
// hand on while its lane is full (see below); then, while the priority lane
// has room, the trusted connections whose held frames wait for it; then the
// other lane's, an address in turn (each address's connections in the order
// they became ready), so that no connection is served twice before another
// that waits and no address before another.
//
// Reading. A trusted device's connection is read whatever waits of it
// (frames handed on, requests beside the worker, a full lane, answers
// waiting to go out up to kOutgoingLimit): what it sends tells that it is
// alive (every read that brings bytes sets its heartbeat countdown back),
// and a person at its door is answered within moments whatever it sent
// before (a backlog of any size it keeps, requests being built, frames just
// dropped). What it cannot hand on yet is held or dropped as Decide says
// (Held frames, below): it is paused (not read; the device's own flow
// control keeps the rest) only at the bound of the memory the held frames
// of all connections may take, those holding most first. Its socket is
// read until it holds no more (kPassReadLimit a pass at most, so that a
// flood keeps the others served), so that bytes a device wrote at once are
// received at once. The desktop program's link is
// read while fewer than kDesktopFrameLimit of its frames wait (far more than
// an operator can queue) and nothing waits to go out on it; beyond, TCP
// flow control holds it back, and none of its frames is ever dropped. Every
// other connection keeps the flow control of the intake below: it is not
// read while it has its fill of frames waiting, kAsideLimit requests beside
// the worker, its lane full or bytes waiting to go out, and the frames it
// sent beyond a limit stay uncut in its buffer: none is dropped.
//
// Intake is bounded per lane: every frame handed on counts against its
// connection and its lane until its handler tells FrameDone. A connection
// hands on at most kConnectionFrameLimit frames waiting (a trusted device's
// kTrustedFrameLimit), and none while
// kAsideLimit of its requests are handled beside the worker; once at its
// limit it hands on more when half of them are done. The connections of a
// lane together hold at most kIntakeFrameLimit frames (the others' lane
// kOtherIntakeFrameLimit), after which none of that lane hands on more
// until half of those are done, while the other lane goes on; but a
// trusted device's connection none of whose frames waits hands on its next
// frame alone (the next once that one is done). So the frame of a device
// that sends now and then is handed on at once however full the others
// keep the lane, and waits behind one frame of each trusted connection
// (the service takes one of each in turn); the lane holds at most one frame
// of each connection beyond its bound. The desktop program's frames count
// against no lane.
//
// Held frames. What a trusted device's connection cannot hand on yet is
// held, cut, in its order and with the tick of its cut, and handed on in
// order as room comes (CHeldRoom, HeldFrames.h, counts what they take).
// One rule decides, for every frame it cannot hand on and so for whether it
// is read at all (Decide): while the service can store, every connection
// holds until all together hold kReadAheadTotal, and beyond, up to
// kHeldBytesTotal, those holding little (LittleHeld, which shrinks as all
// near the bound; one that holds nothing always holds its next frame): so
// a door's frame is reached behind any backlog a device keeps, and a door
// behind a short backlog is reached while a site's backlogs fill the
// memory; a connection beyond is paused, a frame stays uncut in its
// buffer, and nothing is dropped. While another program holds the database
// (SetStorage) it holds up to kHeldBytesLimit (a device sending at an
// ordinary pace keeps its events through a long hold) within
// kHeldBytesTotal; beyond, for a moment of the hold it is paused, and once
// the hold is long a frame is dropped unanswered, and so is every later
// frame of the connection but its urgent ones (dropping): what is dropped
// is dropped in the order sent, nothing later kept where something earlier
// went. What a connection hands on is paced by its answers as well
// (AnswersWait): none but its door's frames while kAnswersWaiting of its
// answers wait to go out. A dropping connection
// is read on, its door's frames handed on and every other frame dropped,
// until it is closed: once the database is free and nothing of it waits
// (its held and handed-on frames handled, its answers gone), so that its
// device sends again what it has not seen answered, in its order, whatever
// it does with answers that do not come.
// Drops are logged once a minute per device with the count; a heartbeat is
// dropped silently (the read told that the device is alive). Held frames of
// a connection that ends in order are handed on before it is removed; those
// of one closed are dropped when it is removed.
//
// Urgent frames. A trusted device's frames that a person at a door or the
// operator waits for (IsUrgentDeviceMsg: alarms, anti-passback questions,
// the acknowledgements of door commands) are handed on at once
// (ISocketEvents::OnUrgentTcpMsg), ahead of the connection's held frames,
// whatever its count, its requests beside the worker or its lane: they
// count against their connection, so that it is not removed before they
// are done, but against none of the bounds above. At most
// kUrgentFrameLimit of a connection wait at once; beyond, such a frame
// waits with the connection's others (so a device that floods them still
// takes bounded memory).
//
// Receipts. Every read that brings a connection's bytes, every frame cut
// and every answer handed to a socket takes a tick of one order
// (ReceiptTicks.h): each frame carries its connection's serial and the tick
// of its cut (DeviceMsgNode::connection, received), a connection keeps the
// tick of its last read that brought bytes (LastReceived, and the removal
// notice, ISocketEvents::OnDevicesDisconnected), and a send is told left
// (SendLeft) once the device's side of the connection acknowledged its
// last byte (the socket's bytes not acknowledged yet, SIOCOUTQ, show it):
// the server loop looks for that before it reads the connection (what the
// device sends after an answer can confirm it only then), and every
// kAckPollPeriod or less often while the connection's removal waits for
// them (its peer ended it), and tells it with a tick taken then,
// before it cuts any frame read after; never when the connection broke
// first.
//
// Trust: a connection is trusted once its status report named a registered
// device, and at most one open connection is trusted with a MAC. Another
// address's claim of a MAC held by an open connection is refused; a new
// claim from the holder's own address (a device that reconnects while its
// old connection is still open, broken half-open) takes its place, and the
// older connection is closed.
//
// Connections are bounded by their source too (ConnectionLimits): one
// address holds at most a few connections that are not registered devices'
// (its trusted devices' connections do not count), and the server holds at
// most as many connections as its descriptors allow. Where room is needed,
// for a new connection of a full address or of a full server, the oldest
// connection that is not a trusted device's and has had its chance gives
// way: one a status report of which has been handled (it identified itself
// as a device that is not registered, supported or allowed, or its report
// could not be read), or one asked for its status some seconds ago whose
// first report does not wait to be handled (unread, held back or handed
// on), or one its peer ended: nothing else it sends keeps its place, and
// after its first report nothing does.
// New connections wait in the listen backlog only while every such
// connection is younger than that (a full address's new connection is closed instead: the kernel
// cannot pick connections by address). So neither a flood of silent or
// made-up connections nor a host behind a device's own address keeps a
// registered device or the desktop program out for more than a few
// seconds, while a site's devices, which all connect at once after a
// restart, are taken as they come and never closed for one another: they
// identify themselves at once. Connections that have not identified
// themselves are also bounded in time (closed when they have not reported
// within the deadline after they were asked for their status, unless their
// first report waits to be handled). The
// desktop program's address 127.0.0.1 is bounded by none of these and never
// gives way; its connections come on a listener of their own and always
// find a place (AcceptDesktop): a connection from it is served only when a
// program of the service's own user or root holds its other end
// (LocalPeer.h), which could stop the service anyway. Another local user
// can open and reset connections there at will: the listener leaves a
// connection that has sent nothing to the kernel (TCP_DEFER_ACCEPT), so
// that connections reset at once never fill its queue (the desktop program
// sends its first request as it connects); those that come are refused
// cheaply and taken without a pause while any wait.
//
// A peer's end is read with its last bytes. An orderly end (the peer may
// still read) leaves the socket open for the answers to what it sent
// before; it is closed when the connection is removed, once those frames
// are handled. A reset closes it at once, before the frames read with it
// are handed on (no answer can reach the device, which sends them again).
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log/LogRate.h"
#include "core/util/Lock.h"
#include "platform/mfc/CString.h"
#include "service/net/DeviceNode.h"
#include "service/net/LocalPeer.h"

constexpr int kConnectionFrameLimit = 16;
// The same for a trusted device's connection: a backlog it sends is stored
// in large transactions (the worker takes a connection's frames in turn
// with the others', and a device none of whose frames waits still hands on
// its next frame while the lane is full).
constexpr int kTrustedFrameLimit = 256;
// A connection's requests handled beside the worker (data files built,
// uploads read) that may wait at once; while they do, its other frames are
// not handed on (a trusted device's are held, any other connection is not
// read), so what a device asks for waits for its own earlier requests and
// takes bounded memory however fast it asks.
constexpr int kAsideLimit = 2;
// The desktop program's frames that may wait at once: far more than an
// operator can queue (its requests waiting for another program's lock
// included), so its door commands are read behind any of them.
constexpr int kDesktopFrameLimit = 1024;
// A connection's urgent frames that may wait at once (one person at a door
// waits for one of them at a time).
constexpr int kUrgentFrameLimit = 64;
// The frames trusted devices' connections hold, cut, while they cannot
// hand them on (each charged as CHeldRoom charges it: its bytes, its record
// and what the events sink keeps beside them, some 900 bytes an event):
// all connections together at most kHeldBytesTotal, the memory they may
// take; every connection while all together hold less than kReadAheadTotal
// (a device's backlog of some 35,000 events is read whole, its door's frame
// behind it reached), beyond only those holding little (LittleHeld: a door
// behind a short backlog is read while a site's backlogs fill the rest);
// and while
// another program holds the database, one connection at most
// kHeldBytesLimit (an event every half second through a minute's hold).
constexpr size_t kHeldBytesLimit = 256 * 1024;
constexpr size_t kHeldBytesTotal = 64 * 1024 * 1024;
constexpr size_t kReadAheadTotal = kHeldBytesTotal / 2;
// While a send taken by a connection's socket waits for the device's
// acknowledgement, the server loop looks at its socket at least this often.
constexpr std::chrono::milliseconds kAckPollPeriod{5};
// How long nothing of a connection that dropped frames waits before it is
// closed (the answers to its frames go out a moment after they are done).
constexpr std::chrono::seconds kDroppedCloseAfter{1};
// What waits to go out to a dropping connection keeps it open no longer
// once its socket has taken none of it for this long (a device that reads
// nothing: every frame it sends meanwhile would be dropped).
constexpr std::chrono::seconds kDroppedStall{3};
// What one pass reads of a trusted device's connection at most (it is
// served again in the next pass while it has more).
constexpr size_t kPassReadLimit = 64 * 1024;
constexpr int kIntakeFrameLimit = 2048;
// Fewer for the others' lane: its frames are read an address in turn, and a
// frame read waits behind every one queued before it, so a short queue
// keeps a new address's first frame (a device's status report) from
// waiting long behind a flood's.
constexpr int kOtherIntakeFrameLimit = 512;
// Sends never wait for a peer: what its socket does not take at once waits
// in the connection's outgoing buffer (meanwhile a connection that is not
// a trusted device's is not read). A send finding this much waiting already
// fails (on a trusted device's, kTrustedOutgoingLimit).
constexpr size_t kOutgoingLimit = 32 * 1024;
// A trusted device's connection hands on none of its frames (but its door's)
// while this much of what was sent to it waits to go out (a slow link, a
// device that reads late or not at all): so that no event is stored whose
// answer could not leave, and the answers it is owed (those of the frames
// handed on before, a few hundred of some 300 bytes) are never refused up
// to kTrustedOutgoingLimit.
constexpr size_t kAnswersWaiting = kOutgoingLimit;
constexpr size_t kTrustedOutgoingLimit = 256 * 1024;
// The send buffer asked for a trusted device's socket (the system keeps
// about twice this): answers beyond wait in the connection's outgoing
// bytes, where a door's frames go ahead of them.
constexpr int kTrustedSendBuffer = 16 * 1024;
// How long a connection whose peer ended its sending is kept open for what
// waits to go out to it while its socket takes none of it.
constexpr std::chrono::seconds kEndedDrainStall{30};
// The connections the server is meant to hold at once (the listener
// besides). At start it raises its descriptor limit as far as the system
// lets it and logs when that is not enough for them.
constexpr int kConnectionCapacity = 20099;
// The source addresses whose log lines are decided apart (per address and
// minute) at once: more than the connections the server holds, so that the
// devices of a large site each have their own (a flood from more addresses
// than this shares one count).
constexpr size_t kSourceLogKeys = 32768;

// The bounds on connections by their source (see above).
constexpr int kConnectionsPerAddress = 8;
constexpr std::chrono::seconds kIdentifyWithin{30};
constexpr std::chrono::seconds kGiveWayAfter{3};
struct ConnectionLimits {
  // Connections one address may hold at once that are not its trusted
  // devices' ([TCP_SERVER] ConnectionsPerAddress of
  // config/SystemSetting.ini).
  int perAddress = kConnectionsPerAddress;
  // Open connections that have not identified themselves yet; beyond it one
  // of them that has had its chance gives way to a new connection, or new
  // ones wait. By default as many as the server holds at all.
  int unidentified = kConnectionCapacity;
  // A connection that has not identified itself this long after the
  // service asked it for its status (right after its accept, unless the
  // worker was busy) is closed, unless its first status report waits to
  // be handled.
  std::chrono::steady_clock::duration identifyWithin = kIdentifyWithin;
  // How long after the service asked it for its status a connection that
  // has not identified itself has had its chance, and may give way when
  // room is needed.
  std::chrono::steady_clock::duration giveWayAfter = kGiveWayAfter;
};

// While one lives on a thread, the frames it sends to devices are what a
// person at a door waits for: they go ahead of what waits to go out on a
// connection (CStreamSocket::SendTcpFrames's ahead).
class CSendAhead {
 public:
  CSendAhead();
  ~CSendAhead();
  CSendAhead(const CSendAhead&) = delete;
  CSendAhead& operator=(const CSendAhead&) = delete;
  static bool Active();

 private:
  bool previous_;
};

class CStreamSocket {
 public:
  explicit CStreamSocket(ISocketEvents* events = nullptr) : events_(events) {}
  ~CStreamSocket();
  CStreamSocket(const CStreamSocket&) = delete;
  CStreamSocket& operator=(const CStreamSocket&) = delete;

  void SetEvents(ISocketEvents* events) { events_ = events; }

  using Clock = std::chrono::steady_clock;
  // The bounds on connections by their source (the defaults unless set);
  // a change applies to connections accepted from then on.
  void SetConnectionLimits(const ConnectionLimits& limits);
  ConnectionLimits GetConnectionLimits();
  // The period of the decision whether a connection's start is logged (a
  // minute per source address; 0: every one). Set before Run.
  void SetConnectionLogPeriod(Clock::duration period) { connectedLog_.SetPeriod(period); }
  // The clock of the identification deadline and of the log lines' rate
  // (set before Run).
  void SetClockForTesting(std::function<Clock::time_point()> now);

  // Listens on every interface at the port (0: a free port, see
  // ListenPort). 0, or -1 with the failure logged.
  int CreateListenSocket(int port);
  int ListenPort() const { return listenPort_; }
  // The connections the process's descriptors let it hold at once (known
  // once it listens).
  size_t ConnectionRoom() const { return connectionRoom_; }
  // Fewer connections than the descriptors allow (after CreateListenSocket).
  void SetConnectionRoomForTesting(size_t room);

  // The server loop; returns 0 when Stop is called.
  int Run();
  // Ends Run (from any thread) and closes every connection.
  void Stop();

  // Appends a connection (countdown 300). 0, or -1 for a null IP.
  int AddConnection(const wchar_t* ip, int port, int socket);
  // Sends all bytes on the first connection with that IP text and port
  // (port 0: any port), in order after what waits to go out there. 0 when
  // everything was sent or waits to go out, else -1. logged: whether its
  // line is written (an answer to a frame follows the frame's decision).
  // sent (when given): a receipt tick taken after the bytes were handed to
  // the socket (0 when none were, or some wait in its outgoing bytes).
  // left (when given): told once the socket took the last byte, at once
  // (before this returns) or later (on the thread that sends what waited);
  // never when the connection breaks or closes first.
  int SendTcpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged = true,
                 uint64_t* sent = nullptr, SendLeft left = {}, bool ahead = false);
  // ahead: what a person at a door waits for (an anti-passback answer, a
  // door command): it goes ahead of the frames that wait to go out on the
  // connection (behind the one its socket has begun to take), not behind
  // them (a slow link, a device reading late); what went before it on the
  // connection's stream is counted after it.
  // Sends several whole frames, lying one after another in data with the
  // given lengths, as SendTcpMsg sends each, but together. The number of
  // frames sent whole (each logged as SendTcpMsg logs it, when its place in
  // logged says so; an empty logged: all); sent and left as SendTcpMsg's
  // (left: once all of them left).
  int SendTcpFrames(const wchar_t* ip, int port, const uint8_t* data, const std::vector<int>& lengths,
                    const std::vector<bool>& logged = {}, uint64_t* sent = nullptr, SendLeft left = {}, bool ahead = false);
  // The receipt tick of the last read that brought bytes of the connection
  // with that serial (DeviceMsgNode::connection; 0 when none did): true
  // while it is listed, open or closed and not removed.
  bool LastReceived(uint64_t connection, uint64_t* tick);
  int SetConnectionMac(const wchar_t* ip, int port, const wchar_t* mac);
  // What became of a connection's claim to speak for a registered device.
  struct TrustClaim {
    enum class Result {
      kTrusted,        // trusted with the MAC from now on
      kHeldElsewhere,  // an open connection of another address holds it (holder): refused
      kGone,           // the connection is not open any more
    };
    Result result = Result::kGone;
    DeviceAddress holder{};
    // kTrusted: connections of the same address that held the MAC, closed
    // for this one (a device reconnecting after its old connection broke).
    std::vector<DeviceAddress> replaced;
  };
  // Trusts the open connection accepted on that socket with that IP and
  // port with the MAC (it also becomes its MAC), as one step: no other open
  // connection is trusted with it afterwards.
  TrustClaim TrustConnection(int socket, const wchar_t* ip, int port, const wchar_t* mac);
  // The open connection of an address other than ip that is trusted with
  // the MAC (ignoring case): 0 with its address, or -1 when there is none.
  int FindTrustHolderElsewhere(const wchar_t* mac, const wchar_t* ip, DeviceAddress* holder);
  // The MACs of the open trusted connections of an address.
  std::vector<CString> GetTrustedMacsAtIp(const std::wstring& ip);
  // The MACs of every open connection trusted with a device's MAC now (each
  // once, in the order the connections were accepted): the devices a
  // command to every door reaches.
  std::vector<CString> GetServedMacs();
  // The service has asked the connection with that IP and port for its
  // status: the time it has to identify itself runs from now (once). 0, or
  // -1 when it is not open.
  int SetStatusRequested(const wchar_t* ip, int port);
  // A readable status report came on the open connection with that socket,
  // IP and port: it has identified itself, and its device's NodeappVersion
  // decides how it is watched from now on (above 1 the countdown, else the
  // probe). 0, or -1 when there is no such connection (a datagram has none).
  int SetConnectionReported(int socket, const wchar_t* ip, int port, int nodeappVersion);
  CString GetMacByAddress(const wchar_t* ip, int port);
  // Marks the connection trusted or not, whatever its MAC (TrustConnection
  // is the check of a device's claim). 0, or -1 when there is none.
  int SetConnectionTrusted(const wchar_t* ip, int port, bool trusted);
  // The MAC of the connection accepted on that socket with that address
  // (the socket, IP and port a TCP frame carries) when it is trusted, else
  // "". A connection is never found by its address alone.
  CString GetTrustedMacByAddress(const wchar_t* ip, int port, int socket);
  // GetTrustedMacByAddress of each frame's connection, in one look; open
  // (when given) tells for each whether its connection is still open, so
  // that an answer can reach its device (also after its peer ended its
  // sending).
  std::vector<CString> GetTrustedMacs(const std::vector<const DeviceMsgNode*>& frames,
                                      std::vector<bool>* open = nullptr);
  // True while the connection accepted on that socket with that IP and port
  // speaks for the device with the MAC (ignoring case): open, not ended by
  // its peer, and trusted with that MAC. What is done for its requests is
  // for it alone: once this is false, it is dropped.
  bool ServesDevice(int socket, const wchar_t* ip, int port, const wchar_t* mac);
  // True while an answer can still reach the device with the MAC on the
  // connection accepted on that socket with that IP and port: open and
  // trusted with that MAC, also after its peer ended its sending (a
  // half-close: what it sent before is answered).
  bool MayAnswer(int socket, const wchar_t* ip, int port, const wchar_t* mac);
  // The open connection trusted with the MAC (ignoring case): 0 with its
  // address, or -1 when there is none. Commands by MAC go to it alone, never
  // to another connection that named the MAC.
  int GetAddressByMac(const wchar_t* mac, DeviceAddress* address);
  // Where to ask the device with the MAC for its status: its trusted
  // connection, else the newest open one whose report named the MAC (a
  // device registered since it reported: its next report gains it the
  // trust). 0 with the address, or -1. For that request alone.
  int GetReportingAddressByMac(const wchar_t* mac, DeviceAddress* address);
  int GetConnection(const wchar_t* ip, int port, ServiceDeviceInfo* info);
  // Closes every connection whose MAC equals the text exactly.
  void CloseConnectionByMac(const wchar_t* mac);
  // Closes the connection with that address (removed like any closed one).
  void CloseConnection(const wchar_t* ip, int port);

  // Sends the probe "HeartBeat" to every device connection of version 0 or
  // 1 (never to the desktop program's); a connection whose probe fails is
  // closed (and removed with the others).
  int SendHeartBeat();
  int ResetHeartBeat(int socket);
  // Counts down connections of version above 1 and closes those run out
  // (every heartbeat tick).
  void AgeConnections();
  // Closes the connections that have not identified themselves within the
  // deadline, and those that dropped frames once the database is free and
  // nothing of them waits; logs how many lines the rate of the refusals and
  // closes left out in periods that ended without another (every
  // second).
  void CloseUnidentified();
  // Removes closed connections whose frames have all been handled (those
  // of a connection that ended are still handled as its own first), and
  // those its peer ended in order, closing their sockets after the answers
  // given to them; tells the events sink of each.
  void RemoveClosedConnections();
  bool IsChanged() const { return changed_; }
  void ClearChanged() { changed_ = false; }

  int ConnectionCount();

  // The limits of the bounded intake (kConnectionFrameLimit and
  // kTrustedFrameLimit, and kIntakeFrameLimit and kOtherIntakeFrameLimit per
  // lane, unless set before Run; perConnection sets both connections',
  // total both lanes').
  void SetIntakeLimits(int perConnection, int total);
  // The bounds of the frames held (kHeldBytesLimit, kHeldBytesTotal, and
  // kReadAheadTotal, taken as at most the total), and of the desktop
  // program's frames waiting (kDesktopFrameLimit), unless set before Run.
  void SetHeldLimits(size_t perConnection, size_t total);
  void SetReadAheadTotal(size_t bytes);
  void SetDesktopFrameLimit(int frames);
  // The bytes held now, of all connections.
  size_t HeldBytes() const { return heldRoom_.Total(); }
  // Whether the service can store what the devices send, as the worker
  // finds the database: free (kStoring); held by another program a moment
  // (kWaiting: a writer's moment, the gaps of a busy program), when a
  // connection holds up to kHeldBytesLimit and is then paused; or held long
  // (kDropping), when what a connection cannot hold is dropped, in order.
  // Once it is free, a connection that dropped frames is closed once
  // nothing of it waits. Any thread.
  enum class Storage { kStoring, kWaiting, kDropping };
  void SetStorage(Storage storage);
  // kDropping, or kStoring.
  void SetDropsAllowed(bool allowed) { SetStorage(allowed ? Storage::kDropping : Storage::kStoring); }
  bool DropsAllowed() const { return storage_.load() == Storage::kDropping; }
  // A frame handed on from the connection with that socket, IP and port has
  // been handled (any thread); priority: the lane it was handed on in;
  // report: it was a status report; urgent: it was handed on as urgent (in
  // no lane). The connection may be closed meanwhile.
  void FrameDone(int socket, const wchar_t* ip, int port, bool priority = false, bool report = false,
                 bool urgent = false);
  // The same for a frame as it was handed on.
  void FrameDone(const DeviceMsgNode& frame, bool priority, bool urgent = false);
  // FrameDone of each of the frames (all of one lane), at once.
  void FramesDone(const std::vector<const DeviceMsgNode*>& frames, bool priority);
  // A frame handed on whose handling goes on beside the worker: its place
  // in its lane is free from now on, while it counts against its
  // connection (kAsideLimit) until AsideDone (any thread). A connection
  // with such frames that stops speaking for its device (closed, ended by
  // its peer, replaced or no longer trusted) is told to the events sink as
  // an ended one (OnConnectionEnded), so that the work for it is dropped
  // and the connection removed.
  void FrameAside(const DeviceMsgNode& frame, bool priority, bool urgent = false);
  void AsideDone(int socket, const wchar_t* ip, int port);
  // Frames handed on and not done yet in the lanes, of all connections
  // (urgent frames and the desktop program's take no place there).
  int QueuedFrames();
  // True when a connection of those frames has more of its frames on their
  // way: unread in its socket, kept uncut or held (a device's backlog).
  bool MoreOnTheirWay(const std::vector<const DeviceMsgNode*>& frames);

 private:
  // A just-accepted socket and its peer: the one place where every new
  // connection is taken in (listed, registered with epoll, announced).
  // False when it was refused (and closed).
  bool OnAccepted(int socket, const sockaddr_in& peer);
  // Accepts the connections waiting, a batch at most; the listener stays
  // marked pending while more may wait, accepting failed for want of
  // descriptors (tried again shortly) or as many connections as are taken
  // wait to identify themselves (tried again when one has).
  void AcceptPending();
  // True when a connection just accepted from ip may be held: fewer than the
  // limit of its address are open that are not trusted devices', or the
  // oldest of those that has had its chance gives way (the desktop
  // program's address is not bounded). Otherwise logs the refusal (at a
  // bounded rate) and returns false.
  bool AdmitAddress(const wchar_t* ip, int port);
  // Makes room for one more connection when the server holds as many as its
  // descriptors allow (or, unidentifiedOnly, as many unidentified ones as it
  // takes): closes the oldest connection that may give way. False when none
  // may yet. Logs the close at a bounded rate.
  bool MakeRoom(bool unidentifiedOnly);
  // Accepts the desktop program's connections waiting on its own listener
  // (the kernel steers connections from 127.0.0.1 there): they count
  // against none of the bounds, and a descriptor is kept for them, so the
  // link always finds a place however many device-side connections fill the
  // room or wait.
  void AcceptDesktop();
  // Keeps a descriptor open for the desktop program's link (the loop's).
  void ReserveDescriptor();
  // True when the connection may give way to a new one: open, neither a
  // trusted device's nor the desktop program's, no thread sending on it,
  // and ended by its peer, or it has had its chance (HadChance) and its
  // first status report does not wait (ReportWaits). Whatever else it
  // sends does not keep its place. Under the lock.
  bool MayGiveWay(DeviceNode* node, Clock::time_point now);
  // The connection has had its chance to identify itself: a status report
  // of it has been handled, it identified itself, or it was asked for its
  // status giveWayAfter ago. Under the lock.
  bool HadChance(const DeviceNode* node, Clock::time_point now) const;
  // True while the connection's first status report waits to be handled:
  // handed on, held back, or unread in its socket (looked at without taking
  // it). False once a report of it has been handled, whatever more it sent.
  // Under the lock.
  bool ReportWaits(DeviceNode* node);
  // Closes a connection that gives way to a new one, and logs it once a
  // minute per address (what: for what it makes room). Under the lock;
  // the line is written by the caller after it (returned in line).
  void GiveWay(DeviceNode* node, std::wstring* line, const wchar_t* what);
  // Keeps the connection among those that may give way when their time
  // has come (open, not trusted, not the desktop program's, nothing of it
  // waiting) or out of them. Under the lock.
  void TrackUntrusted(DeviceNode* node);
  // The connection no longer waits to identify itself. Under the lock.
  void EndAwaiting(DeviceNode* node);
  // The connection stops speaking for its device: when requests of it are
  // handled beside the worker, the events sink is to be told (ended_).
  // Under the lock.
  void AsideLost(const DeviceNode* node) {
    if (node->aside > 0) ended_ = true;
  }
  // The peer's orderly end was read: the connection is read no more and
  // speaks for no device, its socket stays open for the answers to what it
  // sent until it is removed. Under the lock.
  void EndRead(DeviceNode* node);
  // Accepting waited for room: it is tried again at once (some may have
  // been made). Under the lock.
  void RetryAccept();
  // The loop's buffers for serving a connection, kept from pass to pass.
  struct ServeBuffers {
    // The connection's buffered bytes (at most a frame and a pass's reads)
    // and this pass's reads.
    static constexpr size_t kCapacity = kPassReadLimit + 3 * kMaxFrameSize;
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(kCapacity);
    CHeldFrames held;  // its held frames, taken out while it is served
  };
  // Serves a connection: hands on its held frames as far as its limits
  // allow, then cuts the frames out of its buffered bytes and what this pass
  // reads of its socket (a trusted device's: all it holds, kPassReadLimit at
  // most; another's: one read, unless it holds frames back), hands on as
  // many as its limits allow and urgent ones at once, and holds (or drops)
  // the rest of a trusted device's, or leaves them uncut in another's
  // buffer.
  void ServeConnection(int socket, uint64_t serial, ServeBuffers& buffers);
  // Sends what waits to go out on the connection with that socket, as far
  // as its socket takes it.
  void SendOutgoing(int socket);
  // Sends on a connection claimed for sending (DeviceNode::sending set under
  // the lock), outside the lock: the bytes go out as far as the socket
  // takes them, then what others queued meanwhile; the rest waits in the
  // connection's outgoing bytes for the loop. Then the claim ends (and a
  // close asked for meanwhile is done). The bytes of data taken (all of
  // them when the rest waits), or -1 when the socket is broken before any
  // went out; a broken socket is closed when closeIfBroken is set, else
  // found out by the next read. handed (when given): whether all of data
  // went to the socket at once (none waits in the outgoing bytes).
  // lead: the bytes at data's start that end a frame begun before them
  // (the rest whole frames; kNoFrames: not known to be frames).
  // before: what of the device had come before data was handed on (noted
  // under the lock as it was claimed). end, left: where data ends in the
  // connection's stream, and what is told once the device acknowledged its
  // last byte (its socket took it at once, or later from the connection's
  // outgoing bytes).
  long SendClaimed(DeviceNode* node, int socket, const uint8_t* data, size_t length, bool closeIfBroken,
                   LeftAt before = {}, bool* handed = nullptr, uint64_t end = 0, SendLeft* left = nullptr,
                   size_t lead = 0);
  // Claims a connection for sending; under the lock.
  void Claim(DeviceNode* node);
  // Open and not about to be closed (it may be sent on); under the lock.
  static bool IsOpen(const DeviceNode* node) { return node->socket > 0 && !node->closeWanted; }
  // Open and not ended by its peer: it speaks for its device. Under the lock.
  static bool Serving(const DeviceNode* node) { return IsOpen(node) && !node->endRead; }
  // A trusted device's connection: read whatever waits of it, as far as
  // MayTakeIn lets it (the desktop program's link is never trusted).
  static bool ReadsAlways(const DeviceNode* node) { return node->trusted && !node->desktop; }
  // True when the loop may serve the connection now (its lane's fill
  // aside): it is open and it has bytes it may read now (a trusted
  // device's: any; another's: nothing waiting to go out, below its frame
  // limit and its requests beside the worker), or frames held back (cut or
  // not) and half of its frame limit free. Under the lock.
  bool Servable(const DeviceNode* node) const;
  // True when the frames the connection holds back may be handed on as far
  // as its lane lets them: half of its frame limit is free (urgent frames
  // aside) and fewer than kAsideLimit of its requests are beside the
  // worker. Under the lock.
  bool MayHandOnHeld(const DeviceNode* node) const;
  // The frames the connection may hand on now in its lane (urgent ones
  // aside). Under the lock.
  int Allowance(const DeviceNode* node) const;
  // A connection that has not identified itself hands on nothing after its
  // first status report until that is handled: what it sends next is
  // handled as the report decides (a registered device's, in its own lane,
  // a backlog in large runs). Under the lock.
  static bool FirstReportWaits(const DeviceNode* node) {
    return !node->trusted && !node->desktop && !node->reportHandled && node->reportsQueued > 0;
  }
  // The lane the connection's next frames go to: its present one while
  // any of its frames waits in a lane or beside the worker, else priority
  // when it is trusted or the desktop program's. Under the lock.
  static bool PriorityLane(const DeviceNode* node);
  // True when the connection hands on its next frame even while its lane
  // is full: a trusted device's connection (of the priority lane, not the
  // desktop program's) none of whose frames waits in the lane (those
  // handled beside the worker and urgent ones do not). Under the lock.
  static bool ReadWhileFull(const DeviceNode* node);
  // Lists a servable connection for the loop's next pass: the desktop
  // program's link apart, a trusted device's with bytes to read or one
  // that ReadWhileFull apart (served every pass), the others in the lane
  // of their next frames; true when it was listed now. Under the lock.
  bool List(DeviceNode* node);
  // The next connection of the other lane to serve: the first listed of
  // the address whose turn it is. False when none is listed. Under the
  // lock.
  bool TakeOther(std::pair<int, uint64_t>* next);
  // DeviceNode::listed's bits.
  static constexpr uint8_t kListedOther = 1;
  static constexpr uint8_t kListedPriority = 2;
  static constexpr uint8_t kListedAlways = 4;
  // The open connection with that socket (null when none); under the lock.
  DeviceNode* Find(int socket);
  // The connection accepted on that socket with that IP and port, open or
  // closed and not removed yet (its socket's number may be another's now);
  // null when none. Under the lock.
  DeviceNode* FindAccepted(int socket, const wchar_t* ip, int port);
  // The same by the connection's serial.
  DeviceNode* FindSerial(int socket, uint64_t serial);
  // The first connection accepted with that IP text and port (any port for
  // port 0), open or not; null when none. Under the lock.
  DeviceNode* FindByAddress(const wchar_t* ip, int port);
  // The connections whose MAC equals the text ignoring case, in acceptance
  // order (null when none). Under the lock.
  const std::vector<DeviceNode*>* FindByMac(const wchar_t* mac);
  // Indexes the connection under its MAC (after a change of it). Under the
  // lock.
  void IndexMac(DeviceNode* node);
  // The open connection trusted with the MAC (ignoring case), of an address
  // other than otherThanIp when that is given; null when none. Under the
  // lock.
  DeviceNode* FindTrustHolder(const wchar_t* mac, const wchar_t* otherThanIp);
  // The same, but one whose peer reset it, as the system tells though its
  // reset was not read yet, is closed (its trust ended) and passed over.
  // Under the lock.
  DeviceNode* FindLiveTrustHolder(const wchar_t* mac, const wchar_t* otherThanIp);
  // GetTrustedMacByAddress with lock_ held.
  CString FindTrustedMac(const wchar_t* ip, int port, int socket);
  // Adds by to the status reports of the connection accepted on that
  // socket with that serial that wait to be handled.
  void CountReport(int socket, uint64_t serial, int by);
  // FrameDone with lock_ held; true when the server loop is to be woken.
  // lane, connection: whether the frame's place in its lane, and in its
  // connection, is freed (an urgent frame, and the desktop program's, took
  // none in a lane).
  bool CountFrameDone(int socket, const wchar_t* ip, int port, bool priority, bool report, bool lane = true,
                      bool connection = true, bool urgent = false);
  // What a trusted device's connection does with its next frame that it
  // cannot hand on yet (one of its door's frames always goes on at once):
  // holds it, drops it, or stops taking in (paused: the frame stays uncut,
  // its socket is not read).
  enum class Intake { kHold, kDrop, kPause };
  // What the rule looks at: the connection as it stands (read under the
  // lock, or the serve's own view of it outside) and what all hold.
  struct IntakeState {
    Storage storage = Storage::kStoring;
    bool dropping = false;     // it dropped a frame (every later one but its door's goes too)
    size_t held = 0;           // what it holds
    size_t total = 0;          // what all connections hold
    size_t holders = 0;        // how many connections hold frames
  };
  struct IntakeDecision {
    Intake intake = Intake::kPause;
    // kHold while the service can store: what it may hold more before it
    // pauses (the next frame at least); otherwise kUnbounded.
    size_t room = 0;
    // kPause for want of room over all connections (it waits among
    // roomWaiters_ and is served again as room comes), not for its
    // answers.
    bool waitsForRoom = false;
  };
  static constexpr size_t kUnbounded = SIZE_MAX;
  // The one rule of reading, holding, pausing and dropping a trusted
  // device's frames. A person at a door is answered within moments whatever
  // the device's connection holds before the frame (a backlog of any size
  // it keeps, requests being built, answers on their way, frames just
  // dropped): so the connection is read on as far as the memory held frames
  // may take allows, and only at that bound is it paused, those holding
  // most first. (What it hands on is paced apart: by its lane, its requests
  // beside the worker and its answers, AnswersWait; its door's frames go
  // whatever.) The rule:
  // - while the service can store: one that dropped frames drops every
  //   frame but its door's until it is closed; otherwise it holds while all
  //   together hold less than kHeldBytesTotal and it holds nothing, or all
  //   hold less than kReadAheadTotal, or it holds less than LittleHeld;
  //   beyond, it is paused: nothing is dropped;
  // - while another program holds the database: it holds while it holds
  //   less than kHeldBytesLimit and all together less than kHeldBytesTotal
  //   and it has dropped nothing; beyond, for a moment (kWaiting) it is
  //   paused, and once held long (kDropping) the frame is dropped, and
  //   every later one but its door's.
  IntakeDecision Decide(const IntakeState& state) const;
  // What a connection may hold beyond kReadAheadTotal while all together
  // hold `total`: a kLittleHeldParts-th of the rest of the bound once all
  // hold kReadAheadTotal, shrinking with the room left to nothing at the
  // bound (so those holding most are paused first, and the total nears the
  // bound only as the connections holding little fill it: a door behind a
  // short backlog of its own is read).
  size_t LittleHeld(size_t total) const;
  static constexpr size_t kLittleHeldParts = 32;
  // A trusted device's connection whose answers do not reach it (a slow
  // link, a device that reads late or not at all): kAnswersWaiting of them
  // wait to go out, its system holding what it takes (kTrustedSendBuffer).
  // Its frames but its door's are then not handed on: they wait, held, so
  // that no event is stored whose answer could not leave (its mark would
  // stay in doubt however many there are); they go on once what waited went
  // out. Under the lock.
  static bool AnswersWait(const DeviceNode* node) {
    return ReadsAlways(node) && node->outgoing.size() >= kAnswersWaiting;
  }
  // The connection's state for Decide, with what it holds (its own count,
  // or that of its held frames taken out to serve it). Under the lock.
  IntakeState StateOf(const DeviceNode* node, size_t held) const;
  // A trusted device's connection takes in more of its bytes (reads its
  // socket, or cuts what it kept uncut): Decide does not pause it. Under
  // the lock.
  bool MayTakeIn(const DeviceNode* node) const;
  // Drops a frame just cut from a trusted device's connection: told to the
  // events sink, logged (but a heartbeat) once a minute per device. Outside
  // the lock.
  void Drop(const DeviceMsgNode& msg, const CString& device, const wchar_t* why);
  // A dropping connection is closed once the database is free and nothing
  // of it has waited for kDroppedCloseAfter (held or handed-on frames,
  // requests beside the worker, bytes to go out; its answers go out a
  // moment after its frames are done): its device sends again what it has not seen
  // answered. Every second (CloseUnidentified). Under the lock.
  void CloseDropping(Clock::time_point now);
  // Nothing of the dropping connection waits on the service's side: its
  // frames are handled and its answers handed to its socket (or its socket
  // took nothing of them for kDroppedStall). Under the lock.
  bool DroppingDone(const DeviceNode* node) const;
  // The connections that stopped taking in for want of room over all
  // connections are served again once there is some. Under the lock.
  void RoomFreed();
  // The socket of the connection took `taken` more bytes of its stream: the
  // sends whose last byte they were are taken (what had come of the device
  // before they went, `before`, is noted with each), and the connection is
  // watched for their acknowledgement (the server loop is woken when it
  // watched none). Under the lock.
  void Taken(DeviceNode* node, size_t taken, const LeftAt& before);
  // What of the device has come by now (read or unread), and whether some
  // of it is not cut yet: noted before bytes are handed to its socket, for
  // the sends among them. Under the lock.
  static LeftAt Snapshot(const DeviceNode* node);
  // Sends that left, with what is told of each (its tick set when told).
  using DueLeft = std::vector<std::pair<SendLeft, LeftAt>>;
  // The taken sends of the connection whose last byte the device's side
  // has acknowledged are due (moved to `due`), and what it acknowledged is
  // noted. True while the loop is to look again on its own: its removal
  // (its peer ended it) waits for the rest.
  // Under the lock; the server loop's alone, so that a send is told left
  // before any frame read after its acknowledgement was seen is cut.
  bool Acked(DeviceNode* node, DueLeft* due);
  // Watches the connection for acknowledgements (looked at in the next
  // sweep). Under the lock.
  void WatchAcks(DeviceNode* node);
  // Looks at the watched connections for acknowledgements (every
  // kAckPollPeriod at most, each less often while nothing of it comes; the
  // loop's) and tells the sends that left.
  void SweepAcks();
  // Tells the due sends (outside the lock), with a tick taken now.
  static void TellLeft(DueLeft& due);
  // Closes the connection's socket (it stays listed until removed), at once
  // or, while a thread sends on it, when that is done. Under the lock.
  void Close(DeviceNode* node);
  void CloseNow(DeviceNode* node);
  // Drops a node from the lookups and deletes it (its socket is closed);
  // under the lock, never while a thread sends on it.
  void Delete(DeviceNode* node);
  // Deletes every connection once no thread sends on any (Run's end).
  void DeleteAll();
  void Wake();
  // The epoll set (made with the listener, or with the first connection
  // added without one).
  bool EnsureEpoll();

  // The list lock for a scope; the sockets of connections closed meanwhile
  // are closed once the outermost one is let go, outside it: closing a
  // socket can take the system a while, and the lock holds up the loop and
  // every thread that looks a connection up.
  class ListLock {
   public:
    explicit ListLock(CStreamSocket* server);
    ~ListLock();
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

   private:
    CStreamSocket* server_;
  };
  struct Closing {
    int socket;
    std::vector<uint8_t> outgoing;  // offered to the socket once more, without waiting
  };

  ISocketEvents* events_;
  int listenSocket_ = -1;
  // The desktop program's listener: it shares the port, and the kernel
  // hands it the connections from 127.0.0.1 (-1 where the system cannot
  // steer them: they then come with the devices'). Its connections may wait
  // (the loop's).
  int desktopListenSocket_ = -1;
  bool desktopPending_ = false;
  // An accept there failed for want of descriptors: tried again at
  // desktopRetry_ (the loop's).
  bool desktopFailing_ = false;
  std::chrono::steady_clock::time_point desktopRetry_{};
  int listenPort_ = 0;
  int wakeFd_ = -1;
  int epollFd_ = -1;
  std::atomic<bool> running_{false};
  std::list<DeviceNode*> connections_;                     // in acceptance order
  std::unordered_map<int, DeviceNode*> bySocket_;          // by DeviceNode::accepted
  std::unordered_map<uint64_t, DeviceNode*> bySerial_;     // by DeviceNode::serial
  // Closed connections not removed yet whose socket's number another
  // connection took meanwhile, by that number: their frames still waiting
  // are handled as theirs.
  std::unordered_map<int, std::vector<DeviceNode*>> retired_;
  std::unordered_map<std::wstring, std::vector<DeviceNode*>> byIp_;   // in acceptance order
  std::unordered_map<std::wstring, std::vector<DeviceNode*>> byMac_;  // by DeviceNode::macKey
  uint64_t serials_ = 0;
  int senders_ = 0;  // connections claimed for sending
  // The connections listed for the next pass: socket and serial (the
  // socket may have been closed and its number taken again meanwhile). The
  // priority lane's in order; the other lane's by address, the addresses
  // in the order they are to be served (an address is in it while it has
  // connections listed).
  std::vector<std::pair<int, uint64_t>> readyPriority_;
  std::vector<std::pair<int, uint64_t>> readyDesktop_;  // the desktop program's link, served first
  // The trusted devices' connections listed with bytes to read, or with
  // held frames when none of their frames waited (ReadWhileFull): served
  // next, whether or not the lane is full.
  std::vector<std::pair<int, uint64_t>> readyAlways_;
  std::unordered_map<uint32_t, std::deque<std::pair<int, uint64_t>>> readyByAddress_;
  std::deque<uint32_t> readyAddresses_;
  size_t readyOthers_ = 0;  // entries in readyByAddress_
  // The loop's own: connections may wait to be accepted; after a failed
  // accept not before acceptRetry_.
  bool acceptPending_ = false;
  bool acceptFailing_ = false;
  size_t connectionRoom_ = kConnectionCapacity;  // connections the descriptors allow
  std::chrono::steady_clock::time_point acceptRetry_{};
  // Who holds the other end of a connection from 127.0.0.1 (the loop's).
  CLocalPeers localPeers_;
  // Local connections of other users refused: logged per owner and minute.
  CLogRate localRefusals_{std::chrono::minutes(1), 64, &OutsideLogBudget()};
  // Accepting waits for room (under the lock: room is made on other
  // threads); roomFreed_ tells the loop to try again at once.
  bool acceptHeld_ = false;
  bool roomFreed_ = false;
  ConnectionLimits limits_;                          // under the lock
  int awaiting_ = 0;                                 // connections with DeviceNode::awaiting, under the lock
  // Device-side connections whose socket is open (the desktop program's
  // count against no bound), under the lock.
  size_t open_ = 0;
  // The open connections that are neither trusted devices' nor the desktop
  // program's and have no status report handed on, by acceptance order
  // (DeviceNode::serial), those that wait to identify themselves apart from
  // those that did, and those with nothing unread or held back apart from
  // those with some (whether that holds a report is seen only by looking at
  // it, ReportWaits): those that may give way are found from the oldest,
  // first among those with nothing waiting (TrackUntrusted keeps them as
  // they change). Under the lock.
  std::map<uint64_t, DeviceNode*> untrustedAwaiting_;
  std::map<uint64_t, DeviceNode*> untrustedIdentified_;
  std::map<uint64_t, DeviceNode*> pendingAwaiting_;
  std::map<uint64_t, DeviceNode*> pendingIdentified_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  // One line a minute per source for what outside input can repeat at
  // will: refusals by address, closes of connections that never reported
  // or went silent, and the held accepts; all but a trusted device's take
  // from the budget of such lines.
  CLogRate refusedLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  CLogRate unidentifiedLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  CLogRate silentLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  CLogRate heldLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  CLogRate acceptFailedLog_{std::chrono::minutes(1), 1};
  CLogRate gaveWayLog_{std::chrono::minutes(1), 1024, &OutsideLogBudget()};
  CLogRate replacedLog_;  // by MAC: a registered device's lines
  // The lines of a connection's start (and of the service's requests to
  // it), which a host can repeat at will by connecting again and again.
  CLogRate connectedLog_{std::chrono::minutes(1), kSourceLogKeys, &OutsideLogBudget()};
  // The frames dropped beyond the bounds of those held, per device (a line
  // a minute with the count; registered devices' lines).
  CLogRate droppedLog_{std::chrono::minutes(1), kSourceLogKeys};
  int connectionLimit_ = kConnectionFrameLimit;
  int trustedLimit_ = kTrustedFrameLimit;
  // The frames the connection may have waiting at once (not the desktop
  // program's). Under the lock.
  int FrameLimit(const DeviceNode* node) const { return ReadsAlways(node) ? trustedLimit_ : connectionLimit_; }
  static size_t OutgoingLimit(const DeviceNode* node) {
    return ReadsAlways(node) ? kTrustedOutgoingLimit : kOutgoingLimit;
  }
  int desktopLimit_ = kDesktopFrameLimit;
  // What the connections hold, and its bounds; the part of the total every
  // connection may fill while the service can store (at most the total).
  CHeldRoom heldRoom_{kHeldBytesLimit, kHeldBytesTotal};
  size_t readAheadTotal_ = kReadAheadTotal;
  // Connections watched for the device's acknowledgements (socket and
  // serial), and when the loop looks at them next (both under the lock).
  std::vector<std::pair<int, uint64_t>> ackWatch_;
  std::chrono::steady_clock::time_point nextAckSweep_{};
  // Whether the service can store (SetStorage).
  std::atomic<Storage> storage_{Storage::kStoring};
  // Connections paused for want of room over all connections (Decide's
  // waitsForRoom; socket and serial), in their order, served again as room
  // comes.
  std::deque<std::pair<int, uint64_t>> roomWaiters_;
  // Lines to write once the lock is let go (under the lock).
  std::vector<std::wstring> lines_;
  // The connections that dropped frames (serials), until they are closed.
  std::vector<uint64_t> dropping_;
  int intakeLimit_[2] = {kOtherIntakeFrameLimit, kIntakeFrameLimit};  // per lane
  // Per lane (index 1: priority): frames handed on and not done, and
  // whether the lane's limit was reached (none of its connections hands on
  // more, but one ReadWhileFull; a trusted device's is read all the same).
  int queued_[2] = {0, 0};
  bool intakeHeld_[2] = {false, false};
  std::unique_ptr<DeviceMsgNode> cut_ = std::make_unique<DeviceMsgNode>();  // the frame being cut
  int reserveFd_ = -1;         // the descriptor kept for the desktop program's link
  std::vector<uint8_t> peek_;  // ReportWaits' look at unread bytes, under the lock
  CCriticalLock lock_;
  int lockDepth_ = 0;             // ListLocks held, under the lock
  std::vector<Closing> closing_;  // sockets to close once the lock is let go
  std::atomic<bool> changed_{false};
  // A connection ended or its last frame was handled since it closed: the
  // events sink is told (OnConnectionEnded) once the lock is let go, by the
  // thread that set it (TellEnded), never left to a later pass or tick.
  std::atomic<bool> ended_{false};
  void TellEnded();
};
