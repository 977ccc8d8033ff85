#pragma once
// Records of the service's TCP connections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "platform/mfc/CString.h"
#include "service/net/HeldFrames.h"
#include "service/store/ServiceDevice.h"

// A peer's address: dotted IPv4 text (zero-filled) and port.
struct DeviceAddress {
  wchar_t IP[kPeerIpSize];
  int32_t port;
};

constexpr int kHeartBeatCountdownStart = 300;
// DeviceNode::outgoingLead of bytes not known to be device frames.
constexpr size_t kNoFrames = SIZE_MAX;
// How long nothing may have been cut from a trusted device's connection
// nor sent to it before a frame that is live (DeviceMsgNode::live: an
// event behind its receipt tells more about its device's clock when it came
// live than when it may be a backlog's; every event with a time judges it).
constexpr std::chrono::seconds kLiveQuiet{3};
constexpr int kHeartBeatCountdownStep = 5;

// A send that left: every byte of it was acknowledged by the device's side
// of the connection (its kernel has them), not merely taken by the
// service's socket (on a slow link the kernel takes tens of KiB at once and
// carries them for seconds).
struct LeftAt {
  // The receipt tick taken once the acknowledgement was seen.
  uint64_t tick = 0;
  // When its socket took its last byte, more of the device's bytes had come
  // and were not cut yet (unread in the socket, kept uncut, held, being
  // cut): its connection was not drained.
  bool behind = false;
  // How many bytes of the device had come by the time its socket took its
  // last byte, read or waiting in the socket (a frame that begins at or
  // after this came after the send went; DeviceMsgNode::offset).
  uint64_t arrived = 0;
};
using SendLeft = std::function<void(const LeftAt&)>;

// One accepted TCP connection. The record holds the peer's IP and port from
// the accept on, its MAC once the device has reported a supported status,
// and the NodeappVersion of its device's last readable status report (0
// until then): above 1 the connection is watched by the heartbeat
// countdown, else by the text probe. A socket of 0 or less means closed (-1
// is written on close); deleting the node closes an open socket.
struct DeviceNode {
  ServiceDeviceInfo info{};
  int32_t socket = -1;
  // Heartbeat ticks left (in steps of kHeartBeatCountdownStep) before a
  // connection of version above 1 is closed; set back by the device's
  // HeartBeat message and by every read that brings bytes from it.
  int32_t heartBeatCountdown = kHeartBeatCountdownStart;
  // A device's connection that has not identified itself with a readable
  // status report yet (never the desktop program's): it counts against the
  // server's bound on such connections, and once the service has asked it
  // for its status (asked, at askedAt) it is closed when it has not
  // reported in time.
  bool awaiting = false;
  bool asked = false;
  std::chrono::steady_clock::time_point askedAt{};
  // Set once a status report named a registered device with a well-formed
  // MAC; only then are the connection's other messages handled. Of the open
  // connections at most one is trusted with a MAC.
  bool trusted = false;
  // The desktop program's link (from 127.0.0.1): no device's.
  bool desktop = false;
  // Bytes read and not cut yet: an incomplete frame, completed only by
  // later reads of this connection, or, on a connection that is not a
  // trusted device's, whole frames held back uncut while the connection has
  // its fill of frames waiting (held). At most one frame and one pass's
  // reads.
  std::vector<uint8_t> buffered;
  bool held = false;
  // The frames cut from a trusted device's connection that cannot be handed
  // on yet, in their order, within the bounds CStreamSocket's CHeldRoom
  // keeps.
  CHeldFrames heldFrames;
  // Waits, stopped for want of room over all connections, among
  // CStreamSocket's room waiters (once there).
  bool roomWaiting = false;
  // The connection has dropped a frame (its holding was full while another
  // program held the database): every later frame it sends is dropped too,
  // but what a person at a door waits for, so that nothing later is kept
  // where something earlier went; once the database is free and nothing of
  // it waits, it is closed, and its device sends again what it has not seen
  // answered, in its order. dropped: the frames dropped since.
  bool dropping = false;
  uint64_t dropped = 0;
  // Since when nothing of a dropping connection waits (its close is due a
  // moment after, once its answers have gone out; the epoch: something
  // waits).
  std::chrono::steady_clock::time_point quietSince{};
  // Frames of this connection handed on and not handled yet.
  int queued = 0;
  // Of those, requests whose handling goes on beside the worker (counted in
  // queued too, not in their lane): while kAsideLimit of them wait the
  // connection's other frames are not handed on (and one that is not a
  // trusted device's is not read).
  int aside = 0;
  // Of those, the frames handed on at once as urgent (IsUrgentDeviceMsg):
  // they count against no bound of the lanes or of the connection's frames.
  int urgent = 0;
  // The tick (service/net/ReceiptTicks.h) of the last read that brought
  // bytes; 0 before the first.
  uint64_t lastReceived = 0;
  // When bytes of it were last taken to be cut into frames: a frame is live
  // only after kLiveQuiet without a cut nor bytes taken out to it
  // (lastTakenAt; DeviceMsgNode::live).
  std::chrono::steady_clock::time_point cutAt{};
  // The bytes read from its socket so far (the offsets of its frames count
  // in them), and the last moment it was seen with nothing unread or uncut:
  // its receipt tick and how many bytes had come by then (frames whose bytes
  // begin there or later came after it).
  uint64_t bytesIn = 0;
  uint64_t drainTick = 0;
  uint64_t drainOffset = 0;
  // The server loop has taken the connection's held frames out to serve it
  // (outside the list lock): it is not removed meanwhile.
  bool serving = false;
  // Bytes sent to the peer that its socket has not taken yet, in order; the
  // server loop sends them as the socket takes them. While any wait, a
  // connection that is not a trusted device's is not read.
  std::vector<uint8_t> outgoing;
  // The bytes at outgoing's start that end a frame its socket has begun to
  // take (the rest whole frames, where a frame sent ahead may go; kNoFrames:
  // not known to be frames).
  size_t outgoingLead = 0;
  // The bytes put on the connection's stream so far (handed to the socket
  // at once, or queued in outgoing), and those its socket took; a send
  // whose bytes end at `end` of the stream is taken once `streamTaken`
  // reaches it (what had come of the device then is noted, `at`), and has
  // left once the device's side acknowledged its last byte (its SendLeft is
  // told then, in order, by the server loop alone, before it cuts any frame
  // of the connection read after the acknowledgement was seen).
  uint64_t streamPut = 0;
  uint64_t streamTaken = 0;
  struct Leaving {
    uint64_t end = 0;
    SendLeft left;
    bool taken = false;
    LeftAt at;
  };
  std::deque<Leaving> leaving;
  // The bytes of its stream the device's side has acknowledged, as last
  // looked at (the socket's bytes not acknowledged, SIOCOUTQ); sends taken
  // by its socket whose acknowledgement is awaited; whether the connection
  // is among the server loop's connections watched for acknowledgements,
  // and when it is looked at next there (the longer the less comes, up to
  // a second).
  uint64_t streamAcked = 0;
  size_t unacked = 0;
  bool ackWatched = false;
  std::chrono::steady_clock::time_point ackLookAt{};
  std::chrono::milliseconds ackLookEvery{0};
  // The socket as accepted, kept after it is closed: the key of the server's
  // lookup by socket.
  int32_t accepted = -1;
  // Acceptance order: of several connections that match a lookup, the
  // first accepted is found.
  uint64_t serial = 0;
  // The server loop's view: the socket may hold bytes not read yet (it is
  // told of new bytes once, edge-triggered), and the lists the connection is
  // in to be served (a bit per list, see CStreamSocket).
  bool readable = false;
  uint8_t listed = 0;
  // The peer has ended its side (it closed, half-closed or reset): the
  // socket is read until its end is found, whatever the size of the last
  // read, since an end queued behind the last bytes raises no new event.
  bool peerEnded = false;
  // Its end has been read (the peer ended its sending in order): the
  // connection has ended and is read no more, but its socket stays open
  // for the answers to the frames it sent before, until it is removed once
  // they are handled. It speaks for no device any more.
  bool endRead = false;
  // When its end was read, and when its socket last took bytes of what
  // waited to go out: one whose peer ended its sending is kept open while
  // its answers still go out (the peer may read them after its end), until
  // its socket has taken nothing for kEndedDrainStall.
  std::chrono::steady_clock::time_point endReadAt{};
  std::chrono::steady_clock::time_point lastTakenAt{};
  // Its status reports handed on and not handled yet, and whether its
  // unread and held bytes hold a whole status report, as last looked at
  // (-1: not looked at since they changed; 0: no; 1: yes). A connection
  // that has not identified itself may give way (or meet its deadline) only
  // while no report of it waits, until its first report is handled.
  int reportsQueued = 0;
  int8_t unreadReport = -1;
  // A status report of it has been handled: it has had its chance, and
  // nothing it sends or leaves unread keeps its place from then on.
  bool reportHandled = false;
  // The lane its frames go to while any of them waits to be handled: a
  // connection's frames are handled in their order, so a change of its
  // trust moves it to the other lane only once none waits.
  bool priority = false;
  // The peer's IPv4 address (host order): the key the frames of
  // connections that are not trusted are taken by, an address in turn.
  uint32_t address = 0;
  // The key the connection is found by in the lookup by MAC (its MAC in
  // upper case; empty while it has none).
  std::wstring macKey;
  // A thread is sending on the socket outside the list lock: others queue
  // their bytes behind it, and a close asked for meanwhile (closeWanted)
  // happens when it is done, so that the socket's number is never taken
  // again under it.
  bool sending = false;
  bool closeWanted = false;

  DeviceNode() = default;
  DeviceNode(const DeviceNode&) = delete;
  DeviceNode& operator=(const DeviceNode&) = delete;
  ~DeviceNode();
  // Closes the socket (what waits to go out is offered to it once more,
  // without waiting).
  void CloseSocket();
};

// What the service received on a connection that has been removed: its
// serial (DeviceMsgNode::connection of its frames) and the tick of its last
// read that brought bytes (0: none did).
struct ConnectionReceipts {
  uint64_t connection = 0;
  uint64_t lastReceived = 0;
};

// What the sockets tell their owner. Called on the socket threads (new
// connections, frames, datagrams) or on the thread that removes a
// connection (disconnections); implementations only queue or touch the
// database, never the connection list.
class ISocketEvents {
 public:
  virtual ~ISocketEvents() = default;
  // logged: whether the lines of the connection's start are written (one
  // decision per source address and minute, taken as it is accepted).
  virtual int OnNewConnection(const wchar_t* ip, int port, bool logged) = 0;
  // priority: the frame came on a trusted device's connection or the
  // desktop program's, and is handled ahead of what other connections send.
  // The frame carries the serial of its connection and the tick of its cut
  // (DeviceMsgNode::connection, received).
  virtual int OnTcpMsg(DeviceMsgNode* node, bool priority) = 0;
  // An urgent frame of a trusted device's connection (IsUrgentDeviceMsg),
  // handed on at once whatever else its connection has waiting: it counts
  // against no bound of the lanes, and is told done with
  // CStreamSocket::FrameDone's urgent. By default a priority frame.
  virtual int OnUrgentTcpMsg(DeviceMsgNode* node) { return OnTcpMsg(node, true); }
  // Every frame cut from a trusted device's connection, as it is cut (in
  // the connection's order, before it is handed on, held or dropped), on
  // the server's thread, outside its list lock: keep it cheap. mac: the
  // registered device the connection is trusted with. toHold: the
  // connection cannot hand it on yet and holds it if its bounds allow. What
  // the sink keeps of the frame: its bytes, given when toHold so that the
  // held frame shares them, and the memory kept beside them, charged to the
  // held frame.
  virtual FrameKept OnFrameReceived(const DeviceMsgNode& frame, const CString& mac, bool toHold) {
    (void)frame;
    (void)mac;
    (void)toHold;
    return {};
  }
  // A frame cut and dropped without being handed on: beyond the bounds of
  // the frames held, or refused, while its connection stays (ended false);
  // or held when its connection was removed (ended true).
  virtual void OnFrameDropped(const DeviceMsgNode& frame, bool ended) {
    (void)frame;
    (void)ended;
  }
  virtual int OnDeviceDisconnected(const wchar_t* ip, int port) = 0;
  // Several connections removed at once, in removal order: by default
  // OnDeviceDisconnected of each.
  // trustedMacs: the MAC of the registered device each was trusted with
  // until it ended, empty for one that was not (same order; may be
  // shorter: not trusted). receipts: each one's serial and its last read's
  // tick (same order; may be shorter: not known).
  virtual void OnDevicesDisconnected(const std::vector<DeviceAddress>& gone,
                                     const std::vector<std::wstring>& trustedMacs,
                                     const std::vector<ConnectionReceipts>& receipts) {
    (void)trustedMacs;
    (void)receipts;
    for (const DeviceAddress& address : gone) OnDeviceDisconnected(address.IP, address.port);
  }
  virtual int OnMulticastMsg(DeviceMsgNode* node) = 0;
  // A connection its peer ended, or whose last frame was handled after it
  // closed, may be removed now (RemoveClosedConnections): its device need
  // not wait for the next periodic removal. Several may be told at once.
  virtual void OnConnectionEnded() {}
};
