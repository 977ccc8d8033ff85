/*
 * Joins the worker (CControl) with the two sockets of the service: the TCP server stream_, which
 * runs on its own thread, and the multicast socket multicast_. What arrives is logged at a limited
 * rate per source and posted to CControl; once handled, it comes back through the Done methods,
 * which settle held passages before the sockets are told. What goes out passes through COutbox, so
 * a send or a close may run later than its call and therefore carries copies of its data. SetPorts
 * has to come before Start, and Stop ends what Start began. The timer methods repeat the network
 * check, remove closed connections and write the counts of log lines left out.
 */
#include "service/device/DeviceControl.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "platform/win/Network.h"
#include "platform/win/Profile.h"
#include "service/core/Control.h"
#include "service/config/HeldPassages.h"
#include "service/core/Outbox.h"
#include "service/net/InputLog.h"
#include "service/net/ReceiptTicks.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/records/RecordImport.h"
#include "service/store/EventMarks.h"
#include "service/timezone/TimeZoneControl.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr wchar_t kProtocal[] = L"2.0";
// Counted in calls of OnCheckTimer, not in seconds.
constexpr int kNetworkCheckEvery = 5;

std::vector<std::wstring> HostAddresses() {
  std::vector<std::wstring> addresses;
  for (const auto& adapter : orvo::net::ListAdapters()) {
    addresses.insert(addresses.end(), adapter.addresses.begin(), adapter.addresses.end());
  }
  return addresses;
}

// An exact text comparison: an address written in another form does not match, and an empty value
// matches only an empty entry.
bool Contains(const std::vector<std::wstring>& list, const CString& value) {
  for (const auto& item : list) {
    if (value == item.c_str()) return true;
  }
  return false;
}

// The number is an offset that Digit adds to the caller's first digit, so RelayTypeC is "2" when
// counting from 0 and "3" when counting from 1. Security relays have their own table that starts
// again at 0, since their digits go into a separate text.
const std::pair<const wchar_t*, int> kRelayRowTypes[] = {
    {L"RelayTypeA", 0}, {L"RelayTypeB", 1}, {L"RelayTypeC", 2}, {L"RelayTypeD", 3}};
const std::pair<const wchar_t*, int> kSecurityRowTypes[] = {{L"RelayTypeSA", 0}, {L"RelayTypeSB", 1}};

CString Digit(int firstDigit, int index) {
  CString digit;
  digit.Format(L"%d", firstDigit + index);
  return digit;
}

}  // namespace

// The language makes the first call's initialisation safe between threads. The object is never
// deleted, so its destructor does not run at exit.
CDeviceControl* CDeviceControl::GetInstance() {
  static CDeviceControl* instance = new CDeviceControl();
  return instance;
}

// Both sockets are handed this object while it is still being built, so their constructors must
// not call back into it.
CDeviceControl::CDeviceControl() : multicast_(this), stream_(this) {}

// Only stores the numbers: the listening socket takes its port in Start, which then overwrites
// tcpPort_. The multicast port is read again whenever RejoinMulticastGroup has to create its
// socket anew.
void CDeviceControl::SetPorts(int tcpPort, int multicastPort) {
  tcpPort_ = tcpPort;
  multicastPort_ = multicastPort;
}

// Returns a copy, so the lock is not held while the caller uses the address and CheckNetwork can
// replace it meanwhile.
CString CDeviceControl::LocalIP() {
  std::lock_guard<std::mutex> guard(ipMutex_);
  return localIP_;
}

// Returns 0, or -1 when either socket cannot be set up. The server thread already runs when the
// multicast socket is created, so after a -1 from that step it is Stop that joins the thread.
int CDeviceControl::Start() {
  wchar_t ip[16] = {0};
  ::GetLocalIP(ip, 16);
  {
    std::lock_guard<std::mutex> guard(ipMutex_);
    localIP_ = ip;
  }
  // Read, changed and written back so that the other limits keep their values; done before the
  // socket listens, so that the first connection already falls under the limit.
  ConnectionLimits limits = stream_.GetConnectionLimits();
  limits.perAddress = ReadConnectionsPerAddress();
  stream_.SetConnectionLimits(limits);
  if (stream_.CreateListenSocket(tcpPort_) != 0) return -1;
  // From here on tcpPort_ is the port the socket itself reports, not the one asked for.
  tcpPort_ = stream_.ListenPort();
  ReportConnectionRoom();
  serverThread_ = std::thread([this] { stream_.Run(); });
  if (multicast_.Create(multicastIP_.GetString(), multicastPort_) == 0) return -1;
  CheckNetwork();
  return 0;
}

// Compares how many connections the server has room for with how many devices are registered. If
// the database cannot be read, registered stays 0, so the warning cannot appear and the plain line
// with the room is written instead.
void CDeviceControl::ReportConnectionRoom() {
  const size_t room = stream_.ConnectionRoom();
  size_t registered = 0;
  try {
    registered = svc::CDevice::GetInstance()->GetAllMacs().size();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:%s", LOG_FUNC, e.errorMessage());
  }
  if (room < registered) {
    GetLogger()->Warn(L"%s: ORVOServices can keep up to %zu devices connected at once, fewer than the %zu registered: "
                      L"raise the open-files limit (ulimit -n) of its user.",
                      LOG_FUNC, room, registered);
    return;
  }
  GetLogger()->Info(L"%s: ORVOServices can keep up to %zu devices connected at once.", LOG_FUNC, room);
}

// The server is told to stop before its thread is joined, as the join waits for Run to return. The
// held passages are cleared last, when that thread has ended and can no longer add to them.
void CDeviceControl::Stop() {
  stream_.Stop();
  if (serverThread_.joinable()) serverThread_.join();
  multicast_.Close();
  // The frames the stop left unhandled are no passages any more.
  svc::CHeldPassages::Instance().Clear();
}

// Finds out whether the service's address still belongs to this machine and tells CControl when
// that has changed. An address found on no adapter makes the stored interface and address be
// blanked in the settings file and the address be asked for a second time. Both tests use the one
// adapter list taken at the start. The result is 0 on each path, also when the network is lost.
int CDeviceControl::CheckNetwork() {
  wchar_t buffer[16] = {0};
  ::GetLocalIP(buffer, 16);
  CString ip = buffer;
  const std::vector<std::wstring> addresses = HostAddresses();
  if (!Contains(addresses, ip)) {
    const std::wstring file = GetSystemSettingFile().str();
    orvo::profile::WriteString(file, L"NET_CONN_SETTING", L"Interface", L"");
    orvo::profile::WriteString(file, L"NET_CONN_SETTING", L"IP", L"");
    // Emptied first, so that a call that writes nothing leaves an empty text, which counts as not
    // connected, rather than the address just rejected.
    buffer[0] = 0;
    ::GetLocalIP(buffer, 16);
    ip = buffer;
  }
  // Connected: the service's address belongs to one of the machine's
  // interfaces (it disappears when the network is lost).
  const int connected = (!ip.IsEmpty() && Contains(addresses, ip)) ? 1 : 0;
  CString stored = LocalIP();
  // Both parts are compared because the address can stay the same while its adapter goes: the same
  // text with connected going from 1 to 0 is a change too.
  if (ip == stored && connected == connected_) return 0;
  GetLogger()->Info(L"Network Changed:%s(%d)->%s(%d)", stored.GetString(), connected_, ip.GetString(), connected);
  {
    std::lock_guard<std::mutex> guard(ipMutex_);
    localIP_ = ip;
  }
  connected_ = connected;
  // A lost network is only logged and remembered; CControl hears when there is an address to work
  // with. The new address and state are stored before this call, so whatever it runs already sees
  // them through LocalIP.
  if (connected_) CControl::GetInstance()->OnNetworkChanged();
  return 0;
}

void CDeviceControl::JoinMulticastGroup(const wchar_t* interfaceIp) { multicast_.JoinGroup(interfaceIp); }

// The socket is created anew only if it is in no group; the join on the present address follows in
// both cases.
void CDeviceControl::RejoinMulticastGroup() {
  if (!multicast_.IsJoined()) multicast_.Create(multicastIP_.GetString(), multicastPort_);
  multicast_.JoinGroup(LocalIP().GetString());
}

// Gives the address kept by the last network check and does not ask the system. Inside this class
// the plain name means this member, which is why Start and CheckNetwork write ::GetLocalIP for the
// system's answer.
int CDeviceControl::GetLocalIP(wchar_t* buffer, int size) {
  if (buffer == nullptr) return -1;
  return SafeWcscpy(buffer, static_cast<size_t>(size), LocalIP().GetString()) == 0 ? 0 : -1;
}

int CDeviceControl::GetMulticastIP(wchar_t* buffer, int size) {
  if (buffer == nullptr) return -1;
  return SafeWcscpy(buffer, static_cast<size_t>(size), multicastIP_.GetString()) == 0 ? 0 : -1;
}

int CDeviceControl::OnNewConnection(const wchar_t* ip, int port, bool logged) {
  DeviceAddress address{};
  SafeWcscpy(address.IP, kPeerIpSize, ip);
  address.port = port;
  return CControl::GetInstance()->PostMsg(kServiceMsgNewConnection, logged ? 1 : 0, 0, &address, sizeof address);
}

// The form for a single connection. It passes no MAC, so the connection is treated as an
// unregistered one: its log line is subject to the limit and no device is told to be offline.
int CDeviceControl::OnDeviceDisconnected(const wchar_t* ip, int port) {
  DeviceAddress address{};
  SafeWcscpy(address.IP, kPeerIpSize, ip);
  address.port = port;
  OnDevicesDisconnected({address}, {}, {});
  return 0;
}

// The entry of trustedMacs at an index belongs to the connection at the same index of gone; an
// empty or missing entry means an unregistered peer. The receipts are a list of their own and are
// not matched by index.
void CDeviceControl::OnDevicesDisconnected(const std::vector<DeviceAddress>& gone,
                                           const std::vector<std::wstring>& trustedMacs,
                                           const std::vector<ConnectionReceipts>& receipts) {
  // The answers given on a connection that ended and not known to have
  // reached its device stay in doubt: the device may send their events
  // again.
  for (const ConnectionReceipts& receipt : receipts) svc::CEventMarks::Instance().ConnectionEnded(receipt.connection);
  // Taken once, so that all connections of one batch are judged at the same moment.
  const CLogRate::Clock::time_point now = now_();
  for (size_t n = 0; n < gone.size(); ++n) {
    const DeviceAddress& address = gone[n];
    // A registered device's line is not left out for others' lines.
    const std::wstring mac = n < trustedMacs.size() ? trustedMacs[n] : std::wstring();
    // The null pointer means that the number of lines left out is not asked for here;
    // LogHeldBackReceipts reports it later.
    if (disconnectLog_.Allow(address.IP, now, nullptr, mac.empty())) {
      GetLogger()->Debug(L"OnDeviceDisconnected %s:%d", address.IP, address.port);
    }
    CUnmatchDeviceControl::GetInstance()->RemoveDevice(address.IP, address.port);
    // A registered device's connection: its device goes offline (unless a
    // newer connection of it has reported since), written as the device's
    // state waits to be written.
    if (!mac.empty()) CControl::GetInstance()->DeviceEnded(mac.c_str(), address.IP, address.port);
  }
}

// Writes the receipt line unless the source has used up its share, and tells whether it did. The
// callers pass that answer on with the message, so that the worker knows whether this frame was
// logged. When earlier lines of the source were left out, the line that gets through also carries
// their number and the source's address.
bool CDeviceControl::LogReceipt(CLogRate& rate, const DeviceMsgNode* node, const wchar_t* kind,
                                const wchar_t* units, bool trusted) {
  uint64_t heldBack = 0;
  if (!rate.Allow(node->peerIP, now_(), &heldBack, !trusted)) return false;
  if (heldBack > 0) {
    const std::wstring more = CLogRate::HeldBackText(heldBack, std::wstring(units) + L" in the last minute");
    GetLogger()->Info(L"RECV %s %d bytes from %s%s.", kind, node->frameLength, node->peerIP, more.c_str());
  } else {
    GetLogger()->Info(L"RECV %s %d bytes.", kind, node->frameLength);
  }
  return true;
}

// Returns -1 for a datagram that is not passed on. The last character of the peer's address is set
// to zero before anything compares or prints it, so that reading it ends within the field.
int CDeviceControl::OnMulticastMsg(DeviceMsgNode* node) {
  if (node == nullptr) return -1;
  node->peerIP[kPeerIpSize - 1] = 0;
  if (LocalIP() == node->peerIP) return -1;  // our own announcement
  const bool logged = LogReceipt(datagramLog_, node, L"multicast", L"datagrams", false);
  return CControl::GetInstance()->PostSourceMsg(kServiceMsgDatagram, logged ? 1 : 0, *node);
}

// A frame takes one of three ways to the worker: without priority as a message of its source, with
// priority from a desktop peer as a plain message, and with priority from a device as a trusted
// message. The result of the post goes back to the TCP server.
int CDeviceControl::OnTcpMsg(DeviceMsgNode* node, bool priority) {
  if (node == nullptr) return -1;
  node->peerIP[kPeerIpSize - 1] = 0;
  // Stays true for a desktop peer, whose frames are logged one by one without a limit.
  bool logged = true;
  if (IsDesktopPeer(node->peerIP)) {
    GetLogger()->Info(L"RECV TCP %d bytes.", node->frameLength);
  } else {
    logged = LogReceipt(frameLog_, node, L"TCP", L"frames", priority);
  }
  if (!priority) return CControl::GetInstance()->PostSourceMsg(kServiceMsgTcpFrame, logged ? 1 : 0, *node);
  if (IsDesktopPeer(node->peerIP)) {
    return CControl::GetInstance()->PostMsg(kServiceMsgTcpFrame, 1, 0, node, sizeof(DeviceMsgNode));
  }
  // (A trusted device's event is a passage the service holds from its cut,
  // OnFrameReceived; the TCP server tells a frame the sink refuses as
  // dropped.)
  return CControl::GetInstance()->PostTrustedMsg(logged ? 1 : 0, *node);
}

// Called for a frame as it is cut from the stream, before it is queued. The length is tested
// before the header is read, so a frame too short to hold a header is never read as one and counts
// as not timed.
FrameKept CDeviceControl::OnFrameReceived(const DeviceMsgNode& frame, const CString& mac, bool toHold) {
  // Whatever the device sent after an answer was handed to its socket tells
  // that it had the answer: told as the frame is cut, whatever becomes of
  // it (handled, kept, or dropped beyond the bounds).
  // (A HeartBeat message goes on a timer, whatever the device read.)
  const bool timed = frame.frameLength >= kFrameHeaderSize &&
                     ReadFrameHeader(frame.frame).MessageId() == MSG_FROM_DEVICE_HEARTBEAT;
  // Has to stay ahead of the return below: a frame that is no passage tells just as much about the
  // answers the device has read.
  svc::CEventMarks::Instance().Cut(frame.connection, frame.received, frame.offset, frame.drained, timed);
  if (!svc::CHeldPassages::IsPassageFrame(frame)) return {};
  return svc::CHeldPassages::Instance().Received(frame, mac, toHold);
}

void CDeviceControl::OnFrameDropped(const DeviceMsgNode& frame, bool ended) {
  svc::CHeldPassages::Instance().Dropped(frame, ended);
}

// Settles the held passages of handled frames. Without a stored list, or where it is shorter than
// frames, a frame counts as not stored and its connection decides. For three passage frames with
// stored {true, false, false}, where the second's connection is open and the third's has ended,
// the first two are Done and the third is Dropped as ended.
void CDeviceControl::PassagesDone(const std::vector<const DeviceMsgNode*>& frames, const std::vector<bool>* stored) {
  svc::CHeldPassages& held = svc::CHeldPassages::Instance();
  std::vector<const DeviceMsgNode*> passages;
  for (size_t i = 0; i < frames.size(); ++i) {
    const DeviceMsgNode* frame = frames[i];
    if (frame == nullptr || !svc::CHeldPassages::IsPassageFrame(*frame)) continue;
    // A stored event's passage is its row from now on, whatever became of
    // its connection.
    if (stored != nullptr && i < stored->size() && (*stored)[i]) {
      held.Done(*frame);
    } else {
      passages.push_back(frame);
    }
  }
  if (passages.empty()) return;
  // An event whose connection has ended was not stored (its answer could
  // not reach the device, which sends it again): its passage is still
  // taken into account for a while.
  std::vector<bool> open;
  // One call for all remaining passages; only the flags are used, not the MACs it returns. The
  // loop below relies on open having one entry for each passage, in the same order.
  stream_.GetTrustedMacs(passages, &open);
  for (size_t i = 0; i < passages.size(); ++i) {
    if (open[i]) {
      held.Done(*passages[i]);
    } else {
      held.Dropped(*passages[i], true);
    }
  }
}

// Both facts, logged and urgent, travel in one flags value. The receipt is rated as a trusted
// peer's.
int CDeviceControl::OnUrgentTcpMsg(DeviceMsgNode* node) {
  if (node == nullptr) return -1;
  node->peerIP[kPeerIpSize - 1] = 0;
  const bool logged = LogReceipt(frameLog_, node, L"TCP", L"frames", true);
  return CControl::GetInstance()->PostMsg(kServiceMsgTcpFrame, (logged ? kFrameLogged : 0) | kFrameUrgent, 0, node,
                                          sizeof(DeviceMsgNode));
}

// The exchange lets only the first of many endings post the message; the others find the flag set
// and rely on the removal already asked for.
void CDeviceControl::OnConnectionEnded() {
  if (!removalAsked_.exchange(true)) CControl::GetInstance()->PostMsg(kServiceMsgTimer, kTickRemoveEnded);
}

// The flag is cleared before the removal. In the other order, a connection ending between the two
// steps would find the flag still set and post nothing, and would be left until a timer removes
// it.
void CDeviceControl::OnConnectionsEnded() {
  removalAsked_ = false;
  stream_.RemoveClosedConnections();
}

// Hands a handled frame back to the socket it came from. A passage is settled before the stream is
// told, as in OnTcpFramesDone; a datagram needs no more than the count.
void CDeviceControl::OnFrameDone(const DeviceMsgNode* node, bool tcp, bool priority, bool urgent) {
  if (node == nullptr) return;
  if (tcp) {
    if (priority && svc::CHeldPassages::IsPassageFrame(*node)) PassagesDone({node});
    stream_.FrameDone(*node, priority, urgent);
  } else {
    multicast_.DatagramDone();
  }
}

// The stored flags go by position in frames, so both lists must keep the same order. Only priority
// frames can have held passages to settle.
void CDeviceControl::OnTcpFramesDone(const std::vector<const DeviceMsgNode*>& frames, bool priority,
                                     const std::vector<bool>* stored) {
  if (priority) PassagesDone(frames, stored);
  stream_.FramesDone(frames, priority);
}

void CDeviceControl::OnTcpFrameAside(const DeviceMsgNode& frame, bool priority, bool urgent) {
  stream_.FrameAside(frame, priority, urgent);
}

void CDeviceControl::OnAsideDone(int socket, const wchar_t* ip, int port) { stream_.AsideDone(socket, ip, port); }

// A missing entry and a value below 1 both give the default, so a 0 in the file does not shut out
// all devices.
int CDeviceControl::ReadConnectionsPerAddress() {
  const int value = orvo::profile::ReadInt(GetSystemSettingFile().str(), L"TCP_SERVER", L"ConnectionsPerAddress",
                                           kConnectionsPerAddress);
  return value >= 1 ? value : kConnectionsPerAddress;
}

int CDeviceControl::OnCheckTimer() {
  stream_.CloseUnidentified();
  stream_.RemoveClosedConnections();
  LogHeldBackReceipts();
  // Counted up before the test: calls one to four give 1 to 4, the fifth gives 5, runs the check
  // and starts again from 0.
  if (++checkCounter_ >= kNetworkCheckEvery) {
    checkCounter_ = 0;
    CheckNetwork();
  }
  return 0;
}

// LogReceipt can tell of lines left out only when the same source gets another line through. This
// reports them for sources that have fallen silent, and it is the one place where the count of
// disconnect lines is told.
void CDeviceControl::LogHeldBackReceipts() {
  const CLogRate::Clock::time_point now = now_();
  for (const auto& [source, count] : datagramLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"RECV multicast: %I64u more datagrams from %s in the last minute.", count, source.c_str());
  }
  for (const auto& [source, count] : frameLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"RECV TCP: %I64u more frames from %s in the last minute.", count, source.c_str());
  }
  for (const auto& [source, count] : disconnectLog_.TakeHeldBack(now)) {
    GetLogger()->Debug(L"OnDeviceDisconnected: %I64u more connections from %s ended in the last minute.", count,
                       source.c_str());
  }
  CInputLog::Instance().LogHeldBack();
}

void CDeviceControl::SetClockForTesting(std::function<CLogRate::Clock::time_point()> now) {
  // Passed on before the move below, which would leave nothing to give to CInputLog.
  CInputLog::Instance().SetClockForTesting(now);
  now_ = std::move(now);
}

void CDeviceControl::SetSourceLogPeriod(CLogRate::Clock::duration period) {
  datagramLog_.SetPeriod(period);
  frameLog_.SetPeriod(period);
  disconnectLog_.SetPeriod(period);
  stream_.SetConnectionLogPeriod(period);
  CInputLog::Instance().SetSourcePeriod(period);
}

int CDeviceControl::OnHeartBeatTimer() {
  stream_.SendHeartBeat();
  stream_.AgeConnections();
  if (stream_.IsChanged()) {
    stream_.RemoveClosedConnections();
    stream_.ClearChanged();
  }
  return 0;
}

// Inside a handling of the worker every send is held until the handling's
// writes are committed (COutbox): it is then taken to succeed, and a failure
// is told by the send's own line when it goes out.
int CDeviceControl::SendUdpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged) {
  // The address and bytes are copied into the closure because the caller's buffers may be gone
  // when it runs; null data or a length of 0 or less sends an empty datagram. The closure returns
  // 0 whatever SendTo gave, so a caller cannot learn of a failure from the result.
  return COutbox::SendOrHold(
      [this, to = std::wstring(ip != nullptr ? ip : L""), port, logged,
       bytes = std::string(static_cast<const char*>(data), data != nullptr && length > 0 ? length : 0)] {
        const int sent = multicast_.SendTo(bytes.data(), static_cast<int>(bytes.size()), to.c_str(), port);
        if (logged) GetLogger()->Debug(L"SendUdpMsg %s:%d, %d(%d) bytes", to.c_str(), port, sent, static_cast<int>(bytes.size()));
        return 0;
      },
      0);
}

// Makes the callback that writes the outcome of a send, with copies of all texts since it may run
// after the caller has returned. When nothing is to be logged it is empty, which SendTcpMsg tests
// for. It takes 0 as success and so suits SendTcpMsg, but not SendTcpFrames, whose result is a
// count.
CDeviceControl::Sent CDeviceControl::LogSent(const wchar_t* func, const wchar_t* what, int bytes, const wchar_t* ip,
                                             int port, bool logged) {
  if (!logged) return {};
  return [func = std::wstring(func), what = std::wstring(what), bytes, ip = std::wstring(ip != nullptr ? ip : L""),
          port](int result, uint64_t) {
    if (result != 0) {
      GetLogger()->Error(L"%s:SendTcpMsg failed.", func.c_str());
    } else {
      GetLogger()->Info(L"%s:Sending %s %d bytes succeeded to %s:%d.", func.c_str(), what.c_str(), bytes, ip.c_str(),
                        port);
    }
  };
}

// What became of a send goes to its caller's callback when the send really
// goes (at once, or once its handling is committed).
int CDeviceControl::SendTcpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged, Sent sent) {
  // Whether the send goes ahead of others is read now, in the capture, not when the closure runs:
  // by then the caller's CSendAhead, such as the one in OnRequestAlwaysOpenDoor, may have ended. A
  // held send returns 0, so the real result reaches the caller only through sent.
  return COutbox::SendOrHold(
      [this, to = std::wstring(ip != nullptr ? ip : L""), port, logged, sent = std::move(sent),
       bytes = std::string(static_cast<const char*>(data), data != nullptr && length > 0 ? length : 0),
       ahead = CSendAhead::Active()] {
        uint64_t tick = 0;
        const int result = stream_.SendTcpMsg(to.c_str(), port, bytes.data(), static_cast<int>(bytes.size()), logged,
                                              &tick, {}, ahead);
        if (sent) sent(result, tick);
        return result;
      },
      0);
}

// Sends several frames that lie one after another in data. The result counts frames, so a held
// send is taken to have sent all of them and returns lengths.size().
int CDeviceControl::SendTcpFrames(const wchar_t* ip, int port, const uint8_t* data, const std::vector<int>& lengths,
                                  const std::vector<bool>& logged, Sent sent, SendLeft left) {
  size_t total = 0;
  // A negative length adds nothing: {40, -1, 60} copies 100 bytes. data must hold at least this
  // many.
  for (int length : lengths) total += static_cast<size_t>(std::max(length, 0));
  return COutbox::SendOrHold(
      [this, to = std::wstring(ip != nullptr ? ip : L""), port, lengths, logged, sent = std::move(sent),
       left = std::move(left), bytes = std::vector<uint8_t>(data, data + (data != nullptr ? total : 0))]() mutable {
        uint64_t tick = 0;
        const int whole =
            stream_.SendTcpFrames(to.c_str(), port, bytes.data(), lengths, logged, &tick, std::move(left));
        if (sent) sent(whole, tick);
        return whole;
      },
      static_cast<int>(lengths.size()));
}

CString CDeviceControl::GetMacByAddress(const wchar_t* ip, int port) { return stream_.GetMacByAddress(ip, port); }

// The connection is named by socket, address and port together, since the system gives a closed
// socket's number to a later connection.
CStreamSocket::TrustClaim CDeviceControl::TrustDevice(const DeviceMsgNode* node, const wchar_t* mac) {
  if (node == nullptr) return {};
  return stream_.TrustConnection(node->socket, node->peerIP, node->port, mac);
}

int CDeviceControl::DropTrust(const wchar_t* ip, int port) { return stream_.SetConnectionTrusted(ip, port, false); }

std::vector<CString> CDeviceControl::GetTrustedMacsAtIp(const std::wstring& ip) {
  return stream_.GetTrustedMacsAtIp(ip);
}

int CDeviceControl::FindTrustHolderElsewhere(const wchar_t* mac, const wchar_t* ip, DeviceAddress* holder) {
  return stream_.FindTrustHolderElsewhere(mac, ip, holder);
}

// Goes through the outbox as the sends do, with its own copy of the address.
void CDeviceControl::CloseConnection(const wchar_t* ip, int port) {
  COutbox::Emit([this, ip = std::wstring(ip != nullptr ? ip : L""), port] { stream_.CloseConnection(ip.c_str(), port); });
}

CString CDeviceControl::GetTrustedMacByAddress(const wchar_t* ip, int port, int socket) {
  return stream_.GetTrustedMacByAddress(ip, port, socket);
}

std::vector<CString> CDeviceControl::GetTrustedMacs(const std::vector<const DeviceMsgNode*>& frames,
                                                    std::vector<bool>* open) {
  return stream_.GetTrustedMacs(frames, open);
}

int CDeviceControl::UpdateDeviceNode(const wchar_t* ip, int port, const wchar_t* mac) {
  return stream_.SetConnectionMac(ip, port, mac);
}

int CDeviceControl::GetDeviceNodeByMac(const wchar_t* mac, DeviceAddress* address) {
  return stream_.GetAddressByMac(mac, address);
}

// Without a connection the callback is still called, at once and with -1, so a caller that waits
// for it is not left without an answer. sentTo is filled only when an address was found.
int CDeviceControl::SendToDevice(const CString& mac, const void* data, int length, DeviceAddress* sentTo, Sent sent) {
  DeviceAddress address{};
  if (GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
    if (sent) sent(-1, 0);
    return -1;
  }
  if (sentTo != nullptr) *sentTo = address;
  return SendTcpMsg(address.IP, address.port, data, length, true, std::move(sent));
}

void CDeviceControl::DeleteConnectedDevice(const wchar_t* mac) {
  COutbox::Emit([this, mac = std::wstring(mac != nullptr ? mac : L"")] { stream_.CloseConnectionByMac(mac.c_str()); });
}

int CDeviceControl::OnHeartBeat(const DeviceMsgNode* node) {
  return node == nullptr ? -1 : stream_.ResetHeartBeat(node->socket);
}

int CDeviceControl::OnStatusRequested(const wchar_t* ip, int port) { return stream_.SetStatusRequested(ip, port); }

int CDeviceControl::OnStatusReported(const DeviceMsgNode* node, int nodeappVersion) {
  return node == nullptr ? -1 : stream_.SetConnectionReported(node->socket, node->peerIP, node->port, nodeappVersion);
}

// The calls from here to UpdateInputStatus pass straight to svc::CDevice and touch no connection,
// except GetServedDevices.
int CDeviceControl::GetDeviceSetting(const CString& mac, ServiceDeviceInfo* info) {
  return svc::CDevice::GetInstance()->GetDeviceByMac(mac, info);
}
int CDeviceControl::UpdateDeviceInfo(const ServiceDeviceInfo* info) {
  return svc::CDevice::GetInstance()->UpdateDeviceInfo(info);
}
int CDeviceControl::UpdateACMetaMD5(const CString& mac, const CString& md5) {
  return svc::CDevice::GetInstance()->UpdateACMetaMD5(mac, md5);
}
int CDeviceControl::UpdateScheduleMD5(const CString& mac, const CString& md5) {
  return svc::CDevice::GetInstance()->UpdateScheduleMD5(mac, md5);
}
int CDeviceControl::UpdateACInfoMD5(const CString& mac, const CString& md5) {
  return svc::CDevice::GetInstance()->UpdateACInfoMD5(mac, md5);
}
int CDeviceControl::UpdateConfigMD5(const CString& mac, const CString& md5) {
  return svc::CDevice::GetInstance()->UpdateConfigMD5(mac, md5);
}
std::vector<ServiceRelayInfo> CDeviceControl::GetDeviceRelays(int deviceId) {
  return svc::CDevice::GetInstance()->GetDeviceRelays(deviceId);
}
std::vector<std::vector<ServiceRelayInfo>> CDeviceControl::GetDevicesByState(int state) {
  return svc::CDevice::GetInstance()->GetDevicesByState(state);
}
// Starts from the MACs the TCP server serves at this moment, while GetDevicesByState goes by a
// state given by the caller.
std::vector<std::vector<ServiceRelayInfo>> CDeviceControl::GetServedDevices() {
  return svc::CDevice::GetInstance()->GetDevicesRelays(stream_.GetServedMacs());
}
int CDeviceControl::UpdateInputStatus(const InputStatusInfo* info) {
  return svc::CDevice::GetInstance()->UpdateInputStatus(info);
}

// Builds a configuration message and sends it to an address. A result of 0 can also mean that the
// send is held and has not left yet.
int CDeviceControl::SetDeviceConfig(const wchar_t* ip, int port, const ConfigItems* items, int level,
                                    const wchar_t* mac) {
  auto info = std::make_unique<UpdateConfigInfo>();
  *info = UpdateConfigInfo{};
  SafeWcscpy(info->Protocal, std::size(info->Protocal), kProtocal);
  // Copies the whole table as one run of characters, which needs both Items arrays to have the
  // same two dimensions. Without items the table stays zeroed.
  if (items != nullptr) std::copy(&(*items)[0][0], &(*items)[0][0] + kConfigItemCount * kConfigItemSize, &info->Items[0][0]);
  // The MAC known for the connection wins. The argument is used only when there is none, and loses
  // its colons: "0A:1B" becomes "0A1B".
  CString deviceMac = GetMacByAddress(ip, port);
  if (deviceMac.IsEmpty()) {
    deviceMac = mac != nullptr ? mac : L"";
    deviceMac.Remove(L':');
  }
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildUpdateConfigMsg(node.get(), info.get(), deviceMac, level) != 0) return -1;
  return SendTcpMsg(ip, port, node->frame, node->frameLength) != 0 ? -1 : 0;
}

int CDeviceControl::SetUploadServer(const wchar_t* ip, int port, const wchar_t* url) {
  ConfigItems items{};
  AddConfigItem(&items, L"Config.DoorSetting.DEVICENODE.UploadServer", url);
  return SetDeviceConfig(ip, port, &items, 2, L"") != 0 ? -1 : 0;
}

// Asks for the door status and then for the general status. The two are independent: if one
// message cannot be built, the other is still sent.
void CDeviceControl::SendRequestAllStatus(const CString& mac) {
  // A request to report, nothing more: also to a connection that named the
  // MAC before the device was registered.
  DeviceAddress address{};
  if (stream_.GetReportingAddressByMac(mac.GetString(), &address) != 0) {
    GetLogger()->Info(L"%s: device(%s) not connected.", L"CDeviceControl::SendRequestAllStatus", mac.GetString());
    return;
  }
  // One node serves both messages, which works because SendTcpMsg copies the bytes before the
  // second build overwrites them.
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildRequestDoorStatusMsg(node.get(), kProtocal, 1) == 0) {
    SendTcpMsg(address.IP, address.port, node->frame, node->frameLength);
  }
  if (CMsgControl::GetInstance()->BuildRequestStatusMsg(node.get(), kProtocal, 1) == 0) {
    SendTcpMsg(address.IP, address.port, node->frame, node->frameLength);
  }
}

// Tells a device the service's address, or an empty one when Enable is 0. The row is read only to
// make sure that the device is registered. A 0 means that the message was handed on; a send that
// fails later shows only in the log.
int CDeviceControl::OnNotifyAttendanceSrv(const AttendanceSrvNotify* notify, int level) {
  if (notify == nullptr) return -1;
  const CString mac(GetRecordText(notify->DeviceMac));
  ServiceDeviceInfo row{};
  if (GetDeviceSetting(mac, &row) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", L"CDeviceControl::OnNotifyAttendanceSrv");
    return -1;
  }
  wchar_t service[16] = {0};
  if (notify->Enable != 0) GetLocalIP(service, 16);
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildNotifyAttendanceSrvMsg(node.get(), service, mac, level) != 0) {
    GetLogger()->Error(L"%s: BuildNotifyAttendanceSrvMsg failed.", LOG_FUNC);
    return -1;
  }
  DeviceAddress address{};
  if (GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
    GetLogger()->Error(L"%s:SendTcpMsg failed.", LOG_FUNC);
    return -1;
  }
  // Its line is written as it leaves.
  SendTcpMsg(address.IP, address.port, node->frame, node->frameLength, true,
             LogSent(LOG_FUNC, L"TcpMsg", node->frameLength, address.IP, address.port));
  return 0;
}

// Turns each set bit into a digit and appends it; the texts are not cleared first, and bits beyond
// the fourth and second are ignored. With relayFlag 5, securityRelayFlag 2 and firstDigit 1, bits
// 0 and 2 give relay "13" and bit 1 gives securityRelay "2".
void GetRelayDigitsFromFlags(int relayFlag, int securityRelayFlag, int firstDigit, CString* relay,
                             CString* securityRelay) {
  for (int bit = 0; bit < 4; ++bit) {
    if (relayFlag & (1 << bit)) *relay += Digit(firstDigit, bit);
  }
  for (int bit = 0; bit < 2; ++bit) {
    if (securityRelayFlag & (1 << bit)) *securityRelay += Digit(firstDigit, bit);
  }
}

// Appends in the order of the rows, unsorted, and a type that occurs twice gives its digit twice.
// Rows D, A and SB with firstDigit 0 give relay "30" and securityRelay "1"; an unknown type gives
// nothing.
void GetRelayDigitsFromRows(const std::vector<ServiceRelayInfo>& relays, int firstDigit, CString* relay,
                            CString* securityRelay) {
  for (const ServiceRelayInfo& row : relays) {
    for (const auto& [type, index] : kRelayRowTypes) {
      if (row.RelayType == type) *relay += Digit(firstDigit, index);
    }
    for (const auto& [type, index] : kSecurityRowTypes) {
      if (row.RelayType == type) *securityRelay += Digit(firstDigit, index);
    }
  }
}

// Sends the request to keep the doors open to each served device, with that device's own relays
// and the same eventName as MsgUUID for all. A device whose message cannot be built or that has no
// connection is logged and skipped, so that it does not keep the others from opening.
void CDeviceControl::OnRequestAlwaysOpenDoor(const CString& eventName) {
  // People at the doors wait for these: they go ahead of what waits to go
  // out to each device.
  const CSendAhead ahead;
  // Every registered device the service serves now, whether or not its row
  // has been written online yet (another program's lock may hold it back).
  const auto devices = GetServedDevices();
  if (devices.empty()) {
    GetLogger()->Info(L"%s:can't find online device.", L"CDeviceControl::OnRequestAlwaysOpenDoor");
    return;
  }
  for (const auto& relays : devices) {
    if (relays.empty()) continue;  // no MAC to address it by
    const CString mac = relays.front().Mac;
    // An alarm of one device sends to all: each one's lines are rated as
    // that device's, not left out as repeats of the alarming one's.
    const CInputScope target(mac.GetString(), mac.GetString());
    CString relay;
    CString securityRelay;
    GetEmergencyRelayDigits(relays, &relay, &securityRelay);
    GetLogger()->Info(L"%s:MAC:%s, Relay:%s", LOG_FUNC, mac.GetString(), relay.GetString());
    auto params = std::make_unique<EmergencyParams>();
    *params = EmergencyParams{};
    SafeWcscpy(params->Protocal, std::size(params->Protocal), kProtocal);
    SafeWcscpy(params->Type, std::size(params->Type), L"RequestEmergencyKeepOpenDoor");
    SafeWcscpy(params->MsgUUID, std::size(params->MsgUUID), eventName.GetString());
    SafeWcscpy(params->Initiator, std::size(params->Initiator), L"orvo");
    SafeWcscpy(params->Relay, std::size(params->Relay), relay.GetString());
    SafeWcscpy(params->SecurityRelay, std::size(params->SecurityRelay), securityRelay.GetString());
    SafeWcscpy(params->DoorType, std::size(params->DoorType), L"0");
    auto node = std::make_unique<DeviceMsgNode>();
    if (CMsgControl::GetInstance()->BuildRequestEmergencyKeepOpenDoorMsg(node.get(), params.get(), mac, 2) != 0) {
      GetLogger()->Error(L"%s:BuildRemoteControlMsg error!", LOG_FUNC);
      continue;
    }
    DeviceAddress address{};
    // Looked up again for each device, as a connection can have ended since the list was made.
    if (GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
      GetLogger()->Info(L"%s: device(%s) not connected.", LOG_FUNC, mac.GetString());
      continue;
    }
    SendTcpMsg(address.IP, address.port, node->frame, node->frameLength, true,
               LogSent(LOG_FUNC, L"TcpMsg", node->frameLength, address.IP, address.port));
  }
}

// Returns the relay names by their configuration keys. All six keys are present from the start, so
// a relay without a row, or with a null name, gives an empty text rather than a missing entry.
std::map<CString, CString> CDeviceControl::GetRelayNameConfig(int deviceId) {
  static const std::pair<const wchar_t*, const wchar_t*> kKeys[] = {
      {L"RelayTypeA", L"Config.DoorSetting.RELAY.NameA"},   {L"RelayTypeB", L"Config.DoorSetting.RELAY.NameB"},
      {L"RelayTypeC", L"Config.DoorSetting.RELAY.NameC"},   {L"RelayTypeD", L"Config.DoorSetting.RELAY.NameD"},
      {L"RelayTypeSA", L"Config.DoorSetting.RELAY.NameSA"}, {L"RelayTypeSB", L"Config.DoorSetting.RELAY.NameSB"}};
  std::map<CString, CString> names;
  for (const auto& [type, key] : kKeys) names[key] = CString();
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(L"SELECT * FROM DeviceRelay WHERE DeviceID=?;");
  stmt.BindInt(1, deviceId);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  for (; !query.IsEof(); query.NextRow()) {
    // Columns are read by position from SELECT *, so the type must stay the third column of
    // DeviceRelay and the name the fourth.
    const wchar_t* typeText = query.GetFieldValue(2);
    const wchar_t* nameText = query.GetFieldValue(3);
    for (const auto& [type, key] : kKeys) {
      // If two rows of the device have the same type, the later one read wins.
      if (typeText != nullptr && CString(typeText) == type) names[key] = nameText != nullptr ? nameText : L"";
    }
  }
  return names;
}

// The time zone file is synchronised first, even if the device then turns out to be unregistered
// or not connected and -1 is returned without a message being sent.
int CDeviceControl::OnSyncTimeZone(const CString& mac) {
  CTimeZoneControl* timeZones = CTimeZoneControl::GetInstance();
  timeZones->SyncTimeZoneFile(mac);
  const TimeZoneInfo zone = timeZones->GetCurrentTimeZone();
  ConfigItems items{};
  AddConfigItem(&items, L"Config.Settings.SNTP.TimeZone", FormatTimeZoneText(zone.Bias).GetString());
  AddConfigItem(&items, L"Config.Settings.SNTP.Name", zone.StandardName.GetString());
  ServiceDeviceInfo row{};
  if (GetDeviceSetting(mac, &row) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", L"CDeviceControl::OnSyncTimeZone");
    return -1;
  }
  // To the device's trusted connection alone.
  DeviceAddress address{};
  if (GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
    GetLogger()->Info(L"%s: device(%s) not connected.", L"CDeviceControl::OnSyncTimeZone", mac.GetString());
    return -1;
  }
  return SetDeviceConfig(address.IP, address.port, &items, 2, mac.GetString());
}

int CDeviceControl::ImportAccessRecordFile(const CString& path, const CString& mac) {
  // The leading :: calls the free function; without it the member would call itself without end. A
  // result of 0 or more becomes 0.
  return ::ImportAccessRecordFile(path, mac) < 0 ? -1 : 0;
}

// The bias counts minutes to be added to local time to reach UTC, so its sign is turned round.
// -330 gives "+", -330 / -60 = 5 and 330 % 60 = 30, thus "GMT+5:30"; 300 gives "GMT-5:00", where
// the minus comes from the division; 0 gives "GMT+0:00".
CString FormatTimeZoneText(int biasMinutes) {
  CString text;
  text.Format(L"GMT%s%d:%02d", biasMinutes <= 0 ? L"+" : L"", biasMinutes / (-60), std::abs(biasMinutes) % 60);
  return text;
}
