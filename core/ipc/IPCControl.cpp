/*
 * Keeps a loopback TCP connection alive from one client thread and lets other threads send on it.
 * The client thread alone creates and closes the socket; Publish and Unpublish show it to the
 * senders through socket_, guarded by sendLock_. Requests are framed by BuildLinkFrame and written
 * by SendData in the caller's thread. Received bytes go through DeliverMessages, which cuts them
 * into messages, to OnIPCMsg, which calls the observers through NotifyAll. Observers run on the
 * client thread under notifyLock_, so a slow one delays all receiving.
 */
#include "core/ipc/IPCControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"

namespace {

// Room for one partial message behind a whole read.
constexpr size_t kStreamBufferSize = 2 * kIPCMaxMsgSize;

// Only acknowledgements with these ids reach OnDeviceAck; OnIPCMsg drops the others without a log
// line.
bool IsPassedOnAck(int32_t id) {
  return id == kAckedDevicePersonelData || id == kAckedDeviceFingerPrint || id == static_cast<int32_t>(MSG_C2S_SYNC_PERSONEL_DATA) ||
         id == static_cast<int32_t>(MSG_C2S_SYNC_FINGER_PRINT);
}

}  // namespace

namespace {

// The frame of a link message: the device frame header and the message
// record. Its length, or -1 for data too long.
int BuildLinkFrame(uint8_t* frame, uint32_t id, uint32_t param1, uint32_t param2, const void* data, int length) {
  // The caller's buffer must have room for both headers and the data. With no data nLen is 20 and
  // the frame 30 bytes; with the full 4096 bytes nLen is 4116, which still fits the header's
  // 16-bit body length. A null data pointer drops the payload, but an out-of-range length is
  // refused even then.
  if (length < 0 || length > kIPCMaxDataSize) return -1;
  IPCMsg head{};
  const int dataLength = (data && length > 0) ? length : 0;
  head.nLen = static_cast<uint32_t>(kIPCMsgHeaderSize + dataLength);
  head.id = id;
  head.reserved = 0;
  head.param1 = param1;
  head.param2 = param2;
  std::memcpy(frame + kFrameHeaderSize, &head, kIPCMsgHeaderSize);
  if (dataLength > 0) std::memcpy(frame + kFrameHeaderSize + kIPCMsgHeaderSize, data, static_cast<size_t>(dataLength));
  // The link's header carries no checksum and message word 0.
  WriteFrameHeader(frame, FrameHeader{.crc = 0, .messageWord = 0, .bodyLength = static_cast<uint16_t>(head.nLen)});
  return kFrameHeaderSize + static_cast<int>(head.nLen);
}

}  // namespace

CIPCControl* CIPCControl::GetInstance() {
  static CIPCControl* instance = new CIPCControl();
  return instance;
}

// Nonblocking, so that neither the write nor the draining read in Stop can hang.
CIPCControl::CIPCControl() { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CIPCControl::~CIPCControl() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int CIPCControl::Start() {
  std::lock_guard<std::mutex> g(threadLock_);
  // Joinable means a client thread exists. Stop joins it, after which Start can make a new one, so
  // stopping_ has to be cleared first.
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread(&CIPCControl::ClientThread, this);
  }
  return 0;
}

// Must not be called from an observer's notification during receiving: that runs on the client
// thread, which cannot join itself.
void CIPCControl::Stop() {
  {
    std::lock_guard<std::mutex> g(threadLock_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  // The client thread can be asleep in two places: the condition variable ends the wait in
  // WaitRetry, the eventfd ends the poll. The lock is released before the join because the client
  // thread takes it in StopRequested and WaitRetry.
  stopCv_.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  // Resets the eventfd counter; left set, it would end the next client thread at its first poll.
  uint64_t drained = 0;
  [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &drained, sizeof drained);
}

bool CIPCControl::StopRequested() {
  std::lock_guard<std::mutex> g(threadLock_);
  return stopping_;
}

bool CIPCControl::WaitRetry() {
  std::unique_lock<std::mutex> lk(threadLock_);
  // wait_for returns the predicate's value, so true here means the interval passed without a stop.
  // The predicate is also tested before sleeping, so a stop requested just earlier is not missed.
  return !stopCv_.wait_for(lk, std::chrono::milliseconds(retryMs_.load()), [this] { return stopping_; });
}

bool CIPCControl::IsConnected() { return connected_; }

void CIPCControl::Publish(int socket) {
  {
    std::lock_guard<std::mutex> g(sendLock_);
    socket_ = socket;
    connected_ = true;
  }
  // Called after sendLock_ is released, so an observer may send from this notification; SendData
  // takes the same mutex, which is not recursive.
  NotifyAll([](IIPCControlNotify* n) { n->OnLinkStateChanged(true); });
}

void CIPCControl::Unpublish(int socket) {
  // Wakes a sender blocked on the socket, so that the lock comes free.
  ::shutdown(socket, SHUT_RDWR);
  {
    // Withdrawn before the close, so that no sender can write to a descriptor number the system
    // has since given to something else.
    std::lock_guard<std::mutex> g(sendLock_);
    socket_ = -1;
    connected_ = false;
  }
  ::close(socket);
  NotifyAll([](IIPCControlNotify* n) { n->OnLinkStateChanged(false); });
}

// Each pass makes a socket if there is none, connects it if needed, then waits for data or a stop.
// The port is read once here, so a changed one takes effect only with the next Start, while
// WaitRetry reads the retry interval anew each time.
void CIPCControl::ClientThread() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_.load()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // One stream buffer and one message record for the life of the thread.
  std::unique_ptr<uint8_t[]> stream(new uint8_t[kStreamBufferSize]);
  std::unique_ptr<IPCMsg> msg(new IPCMsg);
  size_t buffered = 0;
  int sock = -1;
  bool connected = false;

  while (!StopRequested()) {
    if (sock < 0) {
      sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (sock < 0) {
        GetLogger()->Error(L"create socket failed.");
        if (!WaitRetry()) break;
        continue;
      }
      connected = false;
    }
    if (!connected) {
      if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        GetLogger()->Error(L"connect to ORVOServices failed.");
        ::close(sock);
        // A new attempt starts with a new socket, since the state of one whose connect failed is
        // not specified.
        sock = -1;
        if (!WaitRetry()) break;
        continue;
      }
      // 2000 ms splits into 2 s and 0 µs. After this time a blocked send returns with EAGAIN,
      // which SendData handles.
      timeval sendTimeout{kIPCSendTimeoutMs / 1000, (kIPCSendTimeoutMs % 1000) * 1000};
      ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
      GetLogger()->Info(L"Connecting to ORVOServices succeeded.");
      // The background program takes a connection of its link once
      // something has come on it (connections that send nothing wait
      // outside its queue, so another user's flood of them cannot fill
      // it): asking for the devices found, which only the device scan
      // minds, has it take this one at once. Sent before any other
      // sender has the socket.
      uint8_t hello[kFrameHeaderSize + kIPCMsgHeaderSize] = {};
      const int helloSize = BuildLinkFrame(hello, MSG_C2S_REQUEST_ONLINE_DEVICES, 0, 0, nullptr, 0);
      [[maybe_unused]] const ssize_t sent = ::send(sock, hello, static_cast<size_t>(helloSize), MSG_NOSIGNAL);
      connected = true;
      // Bytes of an earlier connection must not be joined to the first message of this one.
      buffered = 0;
      Publish(sock);
    }

    pollfd fds[2] = {{sock, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The timeout is 2,000,000 ms, about 33 minutes. Running into it only logs: a silent link is
    // not treated as lost.
    const int ready = ::poll(fds, 2, kIPCRecvTimeoutSec * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      GetLogger()->Debug(L"Recv timeout.");
      continue;
    }
    // Tested before the socket, so a stop is not delayed by data still waiting.
    if (ready > 0 && fds[1].revents != 0) break;  // asked to stop

    bool lost = ready < 0;
    if (!lost) {
      // The length passed is never 0: DeliverMessages leaves at most an incomplete message, under
      // 4116 bytes, in a buffer of 8232. A length of 0 would make recv return 0 and look like a
      // closed connection. Socket errors reported by poll also surface here.
      const ssize_t n = ::recv(sock, stream.get() + buffered, kStreamBufferSize - buffered, 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the peer closed the connection, a negative value an error; both lead to a
      // reconnect.
      if (n <= 0) {
        GetLogger()->Info(L"disconnected to ORVOServices");
        lost = true;
      } else {
        buffered += static_cast<size_t>(n);
        lost = !DeliverMessages(stream.get(), &buffered, msg.get());
      }
    }
    if (lost) {
      // Straight back to a new socket and connect, without a pause.
      Unpublish(sock);
      sock = -1;
      connected = false;
      buffered = 0;
    }
  }
  // Reached with an open socket when the stop came while connected; Unpublish then also tells the
  // observers that the link is down.
  if (sock >= 0) {
    if (connected) {
      Unpublish(sock);
    } else {
      ::close(sock);
    }
  }
}

// For example, with 100 bytes buffered and two messages of nLen 60, the first is delivered, offset
// becomes 60, and the remaining 40 bytes move to the front to wait for the other 20. On false the
// buffer is left as it is, and the caller discards it with the connection. Messages ahead of the
// faulty one have been delivered by then.
bool CIPCControl::DeliverMessages(uint8_t* stream, size_t* buffered, IPCMsg* msg) {
  size_t offset = 0;
  bool inStep = true;
  while (*buffered - offset >= sizeof(uint32_t)) {
    uint32_t nLen = 0;
    // Copied rather than read through a pointer, since a message can start at an unaligned offset.
    std::memcpy(&nLen, stream + offset, sizeof nLen);
    if (nLen < static_cast<uint32_t>(kIPCMsgHeaderSize) || nLen > static_cast<uint32_t>(kIPCMaxMsgSize)) {
      GetLogger()->Error(L"%s: message length %u out of range, reconnecting.", LOG_FUNC, nLen);
      inStep = false;
      break;
    }
    if (*buffered - offset < nLen) break;  // the rest comes with the next read
    // The record is reused, so clearing it keeps the end of a longer earlier message from showing
    // behind a shorter one.
    std::memset(msg, 0, sizeof *msg);
    std::memcpy(msg, stream + offset, nLen);
    offset += nLen;
    if (!IsWellFormed(*msg)) {
      GetLogger()->Error(L"%s: message 0x%X of length %u does not hold its records, reconnecting.", LOG_FUNC, msg->id,
                         nLen);
      inStep = false;
      break;
    }
    OnIPCMsg(msg);
  }
  if (!inStep) return false;
  // The two ranges can overlap, which memcpy does not allow.
  std::memmove(stream, stream + offset, *buffered - offset);
  *buffered -= offset;
  return true;
}

int CIPCControl::SendData(const void* data, int length) {
  if (!data || length < 0) return -1;
  const char* bytes = static_cast<const char*>(data);
  // Held until the last byte is sent, so frames from different threads never interleave.
  std::lock_guard<std::mutex> g(sendLock_);
  if (socket_ < 0) return -1;
  int sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(socket_, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only a shutdown is done here, since the client thread owns the socket: its recv then
      // reports the end and Unpublish closes it.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The peer stopped reading. Part of a frame may be on the wire, so
        // the stream can no longer be trusted: hang up and let the client
        // thread connect afresh.
        GetLogger()->Error(L"%s:send timed out; the connection is dropped.", LOG_FUNC);
        ::shutdown(socket_, SHUT_RDWR);
      }
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return length;
}


int CIPCControl::SendMsg(uint32_t id, uint32_t param1, uint32_t param2, const void* data, int length) {
  uint8_t frame[kFrameHeaderSize + kIPCMaxMsgSize] = {};
  const int size = BuildLinkFrame(frame, id, param1, param2, data, length);
  return size < 0 ? -1 : SendData(frame, size);
}

int CIPCControl::SendUtf8Text(uint32_t id, const wchar_t* text) {
  char buf[kIPCMaxDataSize] = {};
  if (WideToUtf8(text ? text : L"", buf, kIPCMaxDataSize) <= 0) buf[0] = 0;  // too long: an empty text
  // The terminating zero is part of the payload: "AB" sends 3 bytes, giving nLen 23 and a frame of
  // 33 bytes.
  return SendMsg(id, 0, 0, buf, static_cast<int>(std::strlen(buf)) + 1);
}

int CIPCControl::SendUtf16Text(uint32_t id, const wchar_t* text) {
  const std::string bytes = orvo::text::WideToUtf16LeBytes(text ? text : L"") + std::string(2, '\0');
  // The two zero bytes count towards the limit, so at most 2047 UTF-16 units fit. Unlike
  // SendUtf8Text, a longer text is not sent at all.
  if (bytes.size() > static_cast<size_t>(kIPCMaxDataSize)) return -1;
  return SendMsg(id, 0, 0, bytes.data(), static_cast<int>(bytes.size()));
}

int CIPCControl::SendRemoteControl(uint32_t id, const RemoteControlRequest* request) {
  if (!request) return -1;
  // The number of bytes read from the caller's memory follows from Count, so the record must
  // really hold that many entries.
  const size_t size = RemoteControlRequestSize(request->Count);
  if (size > static_cast<size_t>(kIPCMaxDataSize)) return -1;
  return SendMsg(id, 0, 0, request, static_cast<int>(size));
}

int CIPCControl::RequestDeviceReport(const wchar_t* mac) { return SendUtf8Text(MSG_C2S_REQUEST_DEVICE_REPORT, mac); }
int CIPCControl::RequestKeySend(const wchar_t* mac) { return SendUtf8Text(MSG_C2S_REQUEST_KEY_SEND, mac); }
int CIPCControl::DeleteDevice(const wchar_t* mac) { return SendUtf8Text(MSG_C2S_DELETE_DEVICE, mac); }
int CIPCControl::RequestPersonelData(const wchar_t* mac) { return SendUtf8Text(MSG_C2S_REQUEST_PERSONEL_DATA, mac); }
int CIPCControl::RequestFingerPrint(const wchar_t* mac) { return SendUtf8Text(MSG_C2S_REQUEST_FINGER_PRINT, mac); }
int CIPCControl::SyncPersonelData(const wchar_t* macs) { return SendUtf8Text(MSG_C2S_SYNC_PERSONEL_DATA, macs); }
int CIPCControl::SyncFingerPrint(const wchar_t* macs) { return SendUtf8Text(MSG_C2S_SYNC_FINGER_PRINT, macs); }
int CIPCControl::SyncTimeZone(const wchar_t* mac) { return SendUtf16Text(MSG_C2P_SYNC_TIMEZONE, mac); }
int CIPCControl::RequestAlwaysOpen(const wchar_t* eventName) {
  return SendUtf16Text(MSG_C2S_REQUEST_ALWAYS_OPEN, eventName);
}
int CIPCControl::RequestLockDown(const wchar_t* eventName) { return SendUtf16Text(MSG_C2S_REQUEST_LOCK_DOWN, eventName); }

int CIPCControl::NotifyAttendanceSrv(const AttendanceSrvNotify* notify) {
  if (!notify) return -1;
  return SendMsg(MSG_C2P_NOTIFY_ATTENDANCESRV, 0, 0, notify, sizeof(AttendanceSrvNotify));
}

int CIPCControl::RequestRemoteControl(const RemoteControlRequest* request) {
  return SendRemoteControl(MSG_C2S_REQUEST_REMOTE_CONTROL, request);
}

int CIPCControl::RequestEmergencyCloseDoor(const RemoteControlRequest* request) {
  return SendRemoteControl(MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR, request);
}

int CIPCControl::RequestOnlineDevices() { return SendMsg(MSG_C2S_REQUEST_ONLINE_DEVICES, 0, 0, nullptr, 0); }
int CIPCControl::RequestReset() { return SendMsg(MSG_C2S_REQUEST_RESET, 0, 0, nullptr, 0); }

bool CIPCControl::AddNotify(IIPCControlNotify* notify) {
  if (!notify) return false;
  // NotifyAll holds this lock during the calls, so it must be one its holder can take again for
  // observers to add or remove from inside a notification. Another thread waits here until the
  // walk is over.
  CAutoLock lock(&notifyLock_);
  if (std::find(notifies_.begin(), notifies_.end(), notify) != notifies_.end()) return false;
  notifies_.push_back(notify);
  return true;
}

bool CIPCControl::RemoveNotify(IIPCControlNotify* notify) {
  CAutoLock lock(&notifyLock_);
  const auto it = std::find(notifies_.begin(), notifies_.end(), notify);
  if (it == notifies_.end()) return false;
  const size_t index = static_cast<size_t>(it - notifies_.begin());
  notifies_.erase(it);
  // Walks in progress keep their place: the next observer slides down.
  for (NotifyWalk* walk : walks_) {
    // With observers A, B, C and B being called, next is 2 and end is 3. Removing A gives next 1
    // and end 2, where C now stands. Removing C instead leaves next at 2 and lowers end to 2, so
    // the walk ends.
    if (index < walk->next) --walk->next;
    if (index < walk->end) --walk->end;
  }
  return true;
}

// end is fixed at the start, so an observer appended during the walk is not reached by it. walks_
// is a list because an observer may start another walk from inside its call.
template <class Call>
void CIPCControl::NotifyAll(Call call) {
  CAutoLock lock(&notifyLock_);
  NotifyWalk walk{0, notifies_.size()};
  walks_.push_back(&walk);
  struct Unregister {
    std::vector<NotifyWalk*>& walks;
    NotifyWalk* walk;
    // Runs even if an observer throws, as walks_ would otherwise keep a pointer to a dead stack
    // variable. It is declared after the lock and so destroyed before the lock is released.
    ~Unregister() { walks.erase(std::find(walks.begin(), walks.end(), walk)); }
  } unregister{walks_, &walk};
  while (walk.next < walk.end) {
    // Advanced before the call, so an observer that removes itself has an index below next, and
    // RemoveNotify steps next back onto the one that followed.
    IIPCControlNotify* notify = notifies_[walk.next++];
    call(notify);
  }
}

bool CIPCControl::IsWellFormed(const IPCMsg& msg) {
  if (msg.nLen < static_cast<uint32_t>(kIPCMsgHeaderSize) || msg.nLen > static_cast<uint32_t>(kIPCMaxMsgSize)) return false;
  const size_t payload = msg.nLen - kIPCMsgHeaderSize;
  size_t needed = 0;
  switch (msg.id) {
    case MSG_S2C_UNMATCH_DEVICES_NOTIFY: {
      // Read as signed, so 0xFFFFFFFF becomes -1 and is refused. The range check comes before the
      // multiplication and bounds what observers may read.
      const int32_t count = static_cast<int32_t>(msg.param2);
      if (count < 0 || count > kMaxOnlineDevicesPerMsg) return false;
      needed = sizeof(OnlineDeviceInfo) * static_cast<size_t>(count);
      break;
    }
    case MSG_S2C_DEVICE_ACK: needed = sizeof(DeviceAck); break;
    case MSG_S2C_FILE_DOWNLOAD_NOTIFY:
    case MSG_S2C_FILE_UPLOAD_NOTIFY: needed = sizeof(TftpTransferInfo); break;
    case MSG_S2C_REQUEST_REMOTE_CONTROL_ACK: needed = sizeof(RemoteControlAck); break;
    default: break;
  }
  // Extra bytes behind the records are accepted, and ids without a case above need no payload.
  return payload >= needed;
}

int CIPCControl::OnIPCMsg(const IPCMsg* msg) {
  // Checked again although DeliverMessages has done so, because this method is public and the
  // casts below rely on the payload covering its records. Unknown ids are ignored and return 0.
  if (!msg || !IsWellFormed(*msg)) return -1;
  const uint8_t* data = msg->data;
  switch (msg->id) {
    case MSG_S2C_ALARM_RECEIVED:
      GetLogger()->Info(L"%s: MSG_S2C_ALARM_RECEIVED", LOG_FUNC);
      break;
    case MSG_S2C_TEXT_MESSAGE_RECEIVED:
      GetLogger()->Info(L"%s: MSG_S2C_TEXT_MESSAGE_RECEIVED", LOG_FUNC);
      break;
    case MSG_S2C_UNMATCH_DEVICES_NOTIFY: {
      const int count = static_cast<int>(msg->param2);
      GetLogger()->Info(L"%s: MSG_S2C_UNMATCH_DEVICES_NOTIFY count:%d", LOG_FUNC, count);
      const auto* devices = reinterpret_cast<const OnlineDeviceInfo*>(data);
      NotifyAll([&](IIPCControlNotify* n) { n->OnUnmatchDevicesNotify(count, devices); });
      break;
    }
    case MSG_S2C_DEVICE_ACK: {
      const auto* ack = reinterpret_cast<const DeviceAck*>(data);
      if (IsPassedOnAck(ack->id)) NotifyAll([&](IIPCControlNotify* n) { n->OnDeviceAck(ack); });
      break;
    }
    case MSG_S2C_FILE_DOWNLOAD_NOTIFY: {
      const auto* info = reinterpret_cast<const TftpTransferInfo*>(data);
      NotifyAll([&](IIPCControlNotify* n) { n->OnFileDownloadNotify(info); });
      break;
    }
    case MSG_S2C_FILE_UPLOAD_NOTIFY: {
      const auto* info = reinterpret_cast<const TftpTransferInfo*>(data);
      NotifyAll([&](IIPCControlNotify* n) { n->OnFileUploadNotify(info); });
      break;
    }
    case MSG_S2C_REQUEST_REMOTE_CONTROL_ACK: {
      GetLogger()->Info(L"%s: MSG_S2C_REQUEST_REMOTE_CONTROL_ACK", LOG_FUNC);
      const auto* ack = reinterpret_cast<const RemoteControlAck*>(data);
      NotifyAll([&](IIPCControlNotify* n) { n->OnRemoteControlAck(ack); });
      break;
    }
    case MSG_S2C_EMERGENCY_OPEN_NOTIFY: {
      // Terminated here whatever the sender put in, so observers can read it
      // as a C string.
      char text[kIPCMaxDataSize + 1];
      // At most 4116 - 20 = 4096, so the zero written at text[length] stays inside the 4097-byte
      // array.
      const size_t length = msg->nLen - kIPCMsgHeaderSize;
      std::memcpy(text, data, length);
      text[length] = 0;
      NotifyAll([&](IIPCControlNotify* n) { n->OnDoorModeChanged(text); });
      break;
    }
    case MSG_S2C_INPUT_STATUS_NOTIFY: {
      const int deviceId = static_cast<int>(msg->param2);
      NotifyAll([&](IIPCControlNotify* n) { n->OnInputStatusChanged(deviceId); });
      break;
    }
    default:
      break;
  }
  return 0;
}
