/*
 * Plays one device against the service over three channels: a TCP connection, UDP discovery by
 * multicast, and TFTP file transfers. Bytes from the TCP socket pass from ReadLoop through buffer_
 * to HandleBytes, which cuts out probes and frames; HandleFrame records each frame and may answer
 * it, from the reader's own thread. Datagrams reach the same HandleFrame from the discovery
 * thread. Outgoing messages are built as XML, wrapped by BuildFrame and written by SendRaw.
 * connectMutex_ guards changes of connection, sendMutex_ the writing, and mutex_ with changed_
 * what was received and fetched, which callers read as copies or wait for. ListenDiscovery must
 * succeed before SendBootup, and Stop joins the threads before it closes what they poll.
 */
#include "tests/sim/SimDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <tinyxml.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/Md5.h"
#include "platform/mfc/CString.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"

namespace orvo::sim {

namespace {

// Comes on the TCP stream as bare text without a frame header, so HandleBytes looks for it before
// it tries to parse a frame.
constexpr char kProbe[] = "HeartBeat";
// sizeof counts the closing zero byte as well: 10 - 1 = 9 characters on the wire.
constexpr size_t kProbeLength = sizeof kProbe - 1;

// Works in one pass over the input, so the & of an entity just written is not escaped again: a<b
// becomes a&lt;b. Apostrophes pass unchanged, which is valid in element text.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Type and values are escaped but parameter names are written as they are, so a name must already
// be a valid XML element name.
std::string MessageBody(const std::string& type, const SimParams& params) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Msg>\n    <Type>" + Escape(type) +
                     "</Type>\n    <Protocal>2.0</Protocal>\n    <Params>\n";
  for (const auto& [name, value] : params) {
    body += "        <" + name + ">" + Escape(value) + "</" + name + ">\n";
  }
  body += "    </Params>\n</Msg>\n";
  return body;
}

// Port and address are stored in network byte order. Port 0 is used with bind to let the system
// choose a free port.
sockaddr_in SocketAddress(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

namespace {

// TFTP packets (octet mode, 512-byte blocks, no options).
constexpr int kTftpBlock = 512;
// Wait for one try. A server that stays silent costs 4 * 2000 ms = 8 s before Exchange gives up.
constexpr int kTftpWaitMs = 2000;
constexpr int kTftpTries = 4;
enum : uint16_t { kTftpRrq = 1, kTftpWrq = 2, kTftpData = 3, kTftpAck = 4, kTftpError = 5 };

// Both numbers go high byte first: data block 258 starts with the bytes 0, 3, 1, 2. An
// acknowledgement is these four bytes alone.
std::string TftpPacket(uint16_t opcode, uint16_t number, const std::string& payload = "") {
  std::string packet{static_cast<char>(opcode >> 8), static_cast<char>(opcode & 0xFF), static_cast<char>(number >> 8),
                     static_cast<char>(number & 0xFF)};
  return packet + payload;
}

// Name and mode each end with a zero byte, so a request for a one-letter name has 2 + 1 + 1 + 5 +
// 1 = 10 bytes.
std::string TftpRequest(uint16_t opcode, const std::string& name) {
  std::string packet{static_cast<char>(opcode >> 8), static_cast<char>(opcode & 0xFF)};
  packet += name;
  // Added as a char: a string literal holding just a zero byte would append nothing.
  packet += '\0';
  packet += "octet";
  packet += '\0';
  return packet;
}

// The casts to uint8_t keep bytes above 0x7F from being sign-extended into the high half. The
// packet must hold at least at + 2 bytes.
uint16_t Get16(const std::string& packet, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(packet[at]) << 8) | static_cast<uint8_t>(packet[at + 1]));
}

// One TFTP transfer from the device's address: the request goes to the
// server's port, everything after it to the transfer's own port.
class TftpClient {
 public:
  // Binds to the device's own address, so that the server sees the transfer come from it. Any
  // failure leaves fd_ at -1, which Ok reports.
  TftpClient(const std::string& bindIp, const std::string& serverIp, int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A closed server port comes back as an error at once, not as silence.
    const int on = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in local = SocketAddress(bindIp, 0);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    peer_ = SocketAddress(serverIp, port);
  }
  ~TftpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  // The result is not looked at: a packet that does not get out looks like silence to Exchange,
  // which sends it again.
  void Send(const std::string& packet) {
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  }
  // Sends the packet and waits for an answer that accept takes, sending it
  // again after each silent wait. The first answer fixes the transfer's
  // port. false after the last try or on an error packet (error set).
  bool Exchange(const std::string& packet, const std::function<bool(const std::string&)>& accept, std::string* reply,
                std::string* error) {
    for (int attempt = 0; attempt < kTftpTries; ++attempt) {
      Send(packet);
      // The deadline is fixed once for each try, so stray packets cannot make the wait longer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTftpWaitMs);
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
        // A full data packet takes 4 + 512 = 516 bytes, so it fits with room to spare.
        char buffer[kTftpBlock + 64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Other receive errors, and packets too short for a header, go on to the length check
        // below and the wait continues.
        if (got < 0 && errno == ECONNREFUSED) {
          *error = "connection refused";
          return false;
        }
        if (got < 4) continue;
        // From here on Send uses the new peer_ too, so repeated packets also go to the transfer's
        // own port. Later packets from any other address or port are passed over.
        if (!bound_) {
          peer_ = from;
          bound_ = true;
        } else if (from.sin_port != peer_.sin_port || from.sin_addr.s_addr != peer_.sin_addr.s_addr) {
          continue;
        }
        const std::string answer(buffer, static_cast<size_t>(got));
        // The text starts behind the two numbers. Reading it through c_str stops at the string's
        // own end even if the packet lacks its closing zero.
        if (Get16(answer, 0) == kTftpError) {
          *error = "TFTP error " + std::to_string(Get16(answer, 2)) + ": " + std::string(answer.c_str() + 4);
          return false;
        }
        // An answer that is refused, such as a repeat of an earlier block, is dropped without
        // sending anything, and the wait goes on within the same deadline.
        if (accept(answer)) {
          *reply = answer;
          return true;
        }
      }
    }
    *error = "timed out";
    return false;
  }

 private:
  int fd_ = -1;
  sockaddr_in peer_{};
  bool bound_ = false;
};

// "tftp://host/path" -> "path".
std::string UrlPath(const std::string& url) {
  const std::string scheme = "tftp://";
  if (url.rfind(scheme, 0) != 0) return {};
  const size_t slash = url.find('/', scheme.size());
  return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

// FetchKeySend compares this text with the one in the message as strings, so the case of the
// letters counts.
std::string Md5Text(const std::string& data) {
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())))
      .ToUtf8();
}

// The plain content of an encrypted data file ("" when it is not one).
std::string DecryptDataFile(const std::string& raw) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/orvo-sim-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return {};
  ::close(fd);
  // The stream is a temporary that ends with this statement, so the bytes are flushed and the file
  // closed before the decryption opens it.
  std::ofstream(pattern, std::ios::binary | std::ios::trunc) << raw;
  std::string plain;
  // The plain content is read back from the same path, as the file is decrypted in place. On any
  // result but 0 plain stays empty, and the file is removed either way.
  if (AesDecryptFile(pattern, GetBuiltInAesKey().c_str()) == 0) {
    std::ifstream in(pattern, std::ios::binary);
    plain.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(pattern);
  return plain;
}

}  // namespace

// A missing parameter and an empty one give the same result; look in params to tell them apart.
std::string SimMessage::Param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// The + 2 makes device 0 end in 2, which leaves the address ending in 1 to the host itself. For n
// = 300 the value is 302 = 1 * 256 + 46, so the last three parts are 0, 1 and 46.
std::string SimAddress(int n) {
  const int value = n + 2;
  return "127." + std::to_string((value >> 16) & 0xFF) + "." + std::to_string((value >> 8) & 0xFF) + "." +
         std::to_string(value & 0xFF);
}

// The first byte 02 marks a locally administered address, so it cannot clash with one given by a
// manufacturer. n fills the last three bytes (300 gives 00, 01, 2C), so numbers stay distinct up
// to 0xFFFFFF and repeat after that.
std::string SimMac(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "02:00:00:%02X:%02X:%02X", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  return text;
}

// Built from the config as it stands at the call, so a report sent after FetchKeySend or a new
// upload server carries the new values.
std::string StatusBody(const SimDeviceConfig& config) {
  return MessageBody("ReportStatus", {{"DeviceID", "1"},
                                    {"Extension", "1"},
                                    {"DownloadServer", ""},
                                    {"UploadServer", config.uploadServer},
                                    {"Type", "AC"},
                                    {"IP", config.bindIp},
                                    {"SM", "255.0.0.0"},
                                    {"GW", "127.0.0.1"},
                                    {"DNS1", "127.0.0.1"},
                                    {"DNS2", ""},
                                    {"MAC", config.mac},
                                    {"Status", "Idle"},
                                    {"SWVer", config.firmware},
                                    {"HWVer", "1.0"},
                                    {"ConfigMD5", config.configMD5},
                                    {"ACInfoMD5", config.acInfoMD5},
                                    {"ACMetaMD5", config.acMetaMD5},
                                    {"ScheduleMD5", config.scheduleMD5},
                                    {"ModelName", config.modelName},
                                    {"NodeappVer", std::to_string(config.nodeappVer)},
                                    {"Arming", "0"}});
}

// Modes below 2 only mark the header and leave the body as readable XML; from 2 on the body is
// encrypted with the default key, not the device's own. An empty result means the encryption
// failed, and SendReportStatus turns it into -1.
std::string StatusFrame(const SimDeviceConfig& config) {
  const std::string text = StatusBody(config);
  if (config.statusEncryptMode < 2) return SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, text, config.statusEncryptMode);
  // Room for the padded cipher text, the body header and one byte more. length then tells how much
  // was really filled, and just that much goes into the frame.
  std::vector<unsigned char> encrypted(AesPaddedLength(static_cast<int>(text.size())) + kAesBodyHeaderSize + 1);
  int length = 0;
  if (EncryptMsgTextDefault(text.c_str(), encrypted.data(), &length, config.statusIvForm ? 1 : 0) != 0) return "";
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS,
                               std::string(reinterpret_cast<char*>(encrypted.data()), length),
                               config.statusEncryptMode);
}

// The sender is the device's MAC in its colon form. MsgSeq is the same for each alarm, so alarms
// are told apart by id, code, type and time.
SimParams AlarmParams(const std::string& mac, int alarmId, int alarmCode, const std::string& type,
                      const std::string& time) {
  return {{"ID", std::to_string(alarmId)},
          {"AlarmCode", std::to_string(alarmCode)},
          {"SendToMngCenter", "1"},
          {"MsgSeq", "1"},
          {"Type", type},
          {"From", mac},
          {"To", ""},
          {"FromName", "Sim"},
          {"ToName", ""},
          {"Time", time},
          {"Priority", "High"}};
}

// Encrypts with the key the caller gives and marks the frame as mode 2. Returns an empty string
// when the encryption fails, so callers must check before they send.
std::string EncryptedFrame(int id, const std::string& type, const SimParams& params, const std::string& key) {
  const std::string text = MessageBody(type, params);
  std::vector<unsigned char> encrypted(AesPaddedLength(static_cast<int>(text.size())) + kAesBodyHeaderSize + 1);
  int length = 0;
  if (EncryptMsgText(text.c_str(), encrypted.data(), CString::FromUtf8(key), &length, 0) != 0) return "";
  // Built from pointer and length because cipher text may contain zero bytes, at which a plain C
  // string would end.
  return SimDevice::BuildFrame(id, std::string(reinterpret_cast<char*>(encrypted.data()), length), 2);
}

std::string AntiPassbackRequestFrame(const std::string& key, int accessMode, const std::string& personnelId,
                                     const std::string& traceId) {
  return EncryptedFrame(
      MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR, "AntipassbackRequestOpenDoor",
      {{"TraceID", traceId}, {"PersonnelID", personnelId}, {"AccessMode", std::to_string(accessMode)}}, key);
}

// Mode 1 goes with a body in plain XML; DecodeBody, too, tries to decrypt only from mode 2 on.
std::string AlarmFrame(const std::string& mac, int alarmId, int alarmCode, const std::string& type,
                       const std::string& time) {
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_ALARM,
                               MessageBody("Alarm", AlarmParams(mac, alarmId, alarmCode, type, time)), 1);
}

// The time is a number written as text here, while AlarmParams takes its time as ready text from
// the caller.
SimParams ActivityParams(int type, int response, const std::string& perId, const std::string& initiator, int time,
                         int seq) {
  return {{"Type", std::to_string(type)},
          {"PicName", ""},
          {"Initiator", initiator},
          {"User", ""},
          {"PerID", perId},
          {"Relay", "1"},
          {"SecurityRelay", ""},
          {"Response", std::to_string(response)},
          {"Seq", std::to_string(seq)},
          {"Time", std::to_string(time)},
          {"AccessMode", "0"}};
}

// Drops the colons and raises the letters, so 02:ab becomes 02AB. The result also serves as the
// encryption key of the device's messages, so a change here changes what both sides can decrypt.
std::string DeviceKey(const std::string& mac) {
  std::string key;
  for (char c : mac) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    if (c != ':') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

// The event descriptor sits in the poll sets of both loops; a write to it ends their wait before
// the time-out.
SimDevice::SimDevice(SimDeviceConfig config) : config_(std::move(config)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The threads work on this object, so they have to end before its members go. A Stop made earlier
// does no harm: by then the descriptors are -1 and the threads joined.
SimDevice::~SimDevice() { Stop(); }

std::string SimDevice::Key() const { return DeviceKey(config_.mac); }

int SimDevice::Connect() { return ConnectTo(config_.serviceIp, config_.servicePort); }

// Returns 0 at once when a socket is already held, whatever address is asked for. ReadLoop leaves
// socket_ set when the service closes, so Disconnect has to come before a new connection.
int SimDevice::ConnectTo(const std::string& ip, int port) {
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (socket_ >= 0) return 0;
    // Taken out under the lock but joined after it, so that others who need connectMutex_ do not
    // wait for the reader to end. Assigning a new thread to a reader_ still joinable would end the
    // program.
    previous = std::move(reader_);
  }
  if (previous.joinable()) {
    // A thread cannot join itself, so a reader that reconnects is detached instead.
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local = SocketAddress(config_.bindIp, 0);
  sockaddr_in remote = SocketAddress(ip, port);
  // A blocking connect waits as long as the socket's send time-out allows.
  timeval limit{config_.connectTimeoutMs / 1000, config_.connectTimeoutMs % 1000 * 1000};
  // 1500 ms becomes 1 s and 500000 microseconds. With 0 or less the system's own limit for
  // connecting applies.
  if (config_.connectTimeoutMs > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    // Read before the close, which may change errno.
    lastError_ = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (config_.connectTimeoutMs > 0) {
    // Zero means no limit. Left in place, the connect limit would also make later sends fail when
    // the service reads slowly.
    limit = timeval{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  std::lock_guard<std::mutex> lock(connectMutex_);
  if (socket_ >= 0) {  // another thread connected meanwhile
    ::close(fd);
    return 0;
  }
  // Done before the reader starts, because the reader uses buffer_ without a lock. Half a frame
  // left from the last connection would otherwise stand in front of the new bytes and spoil their
  // parsing.
  serviceClosed_ = false;
  buffer_.clear();
  // Set before the thread starts, since ReadLoop ends at once when it finds socket_ negative.
  socket_ = fd;
  reader_ = std::thread([this] { ReadLoop(); });
  return 0;
}

// The port the system chose at bind, or 0 without a connection. The descriptor is read once, so
// that the check and the call use the same value.
int SimDevice::LocalPort() const {
  const int fd = socket_;
  sockaddr_in own{};
  socklen_t length = sizeof own;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return 0;
  return ntohs(own.sin_port);
}

void SimDevice::Disconnect() {
  // Shut the socket down to end the reader's receive, wait for the reader,
  // and only then close it: a closed descriptor number may be reused at once.
  std::thread reader;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    // The exchange gives the descriptor to one caller only, so it is closed once even when two
    // threads disconnect together. Senders that come later find -1 and give up.
    fd = socket_.exchange(-1);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // When called from the reader itself, the thread stays in reader_ for a later Disconnect or
    // ConnectTo to take care of.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader = std::move(reader_);
  }
  // An event descriptor takes exactly eight bytes in a write, hence the 64-bit value.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  if (reader.joinable()) reader.join();
  // Closed only while no send uses it (the shutdown above ended any that
  // was blocked), so the number cannot be reused under a sender.
  std::lock_guard<std::mutex> guard(sendMutex_);
  if (fd >= 0) ::close(fd);
}

// running_ goes first, so that a loop woken by the write below sees it and leaves. The descriptors
// are closed after the joins because the loops poll them.
void SimDevice::Stop() {
  running_ = false;
  Disconnect();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  if (discovery_.joinable()) discovery_.join();
  if (multicastSocket_ >= 0) ::close(multicastSocket_);
  if (unicastSocket_ >= 0) ::close(unicastSocket_);
  multicastSocket_ = unicastSocket_ = -1;
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

// Uses two sockets: one takes what is sent to the group, the other has the device's own address,
// sends the Bootup and takes direct answers. On failure lastError_ names the step, and the sockets
// opened so far stay for Stop to close.
int SimDevice::ListenDiscovery() {
  multicastSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  unicastSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Lets several devices on one machine bind the same multicast port. It only works if it is set
  // before the bind.
  const int reuse = 1;
  ::setsockopt(multicastSocket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // Bound to all addresses, because a socket bound to the device's own would not be given
  // datagrams addressed to the group.
  sockaddr_in any = SocketAddress("0.0.0.0", config_.multicastPort);
  sockaddr_in own = SocketAddress(config_.bindIp, 0);
  ip_mreq membership{};
  ::inet_pton(AF_INET, config_.multicastGroup.c_str(), &membership.imr_multiaddr);
  ::inet_pton(AF_INET, config_.multicastInterface.c_str(), &membership.imr_interface);
  in_addr outgoing{};
  ::inet_pton(AF_INET, config_.bindIp.c_str(), &outgoing);
  // Needed for a service on the same machine: without the loop its sockets would not get the
  // Bootup.
  const unsigned char loop = 1;
  if (::bind(multicastSocket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    lastError_ = std::string("bind multicast port: ") + std::strerror(errno);
    return -1;
  }
  if (::setsockopt(multicastSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    lastError_ = std::string("IP_ADD_MEMBERSHIP: ") + std::strerror(errno);
    return -1;
  }
  if (::bind(unicastSocket_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::setsockopt(unicastSocket_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
      ::setsockopt(unicastSocket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    lastError_ = std::string("unicast socket: ") + std::strerror(errno);
    return -1;
  }
  // Started last, as the loop polls both descriptors from its first pass.
  discovery_ = std::thread([this] { DiscoveryLoop(); });
  return 0;
}

// The claimed address and port go into the message only and need not match the real sender. By
// default they are bindIp and the multicast port, not the port of the unicast socket. Returns -1
// before ListenDiscovery has opened the sockets.
int SimDevice::SendBootup(const std::string& claimIp, int claimPort) {
  if (unicastSocket_ < 0) return -1;
  const std::string ip = claimIp.empty() ? config_.bindIp : claimIp;
  const std::string port = std::to_string(claimPort == 0 ? config_.multicastPort : claimPort);
  const std::string frame = BuildFrame(MSG_FROM_DEVICE_BOOTUP, MessageBody("Bootup", {{"IP", ip}, {"Port", port}}), 1);
  sockaddr_in group = SocketAddress(config_.multicastGroup, config_.multicastPort);
  return ::sendto(unicastSocket_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) ==
                 static_cast<ssize_t>(frame.size())
             ? 0
             : -1;
}

void SimDevice::DiscoveryLoop() {
  std::vector<uint8_t> datagram(kMaxFrameSize);
  while (running_) {
    pollfd fds[3] = {{multicastSocket_, POLLIN, 0}, {unicastSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A time-out and a failed poll both go back to the check of running_, so the loop notices a
    // stop within half a second even without a wake-up.
    if (::poll(fds, 3, 500) <= 0) continue;
    if (!running_) break;
    // Only the two sockets are read; the third entry is there to end the wait. One datagram is
    // taken from each per pass, and further ones make the next poll return at once.
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t got = ::recv(fds[i].fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
      // A datagram carries a whole frame, so unlike the TCP stream nothing is gathered in buffer_,
      // and one shorter than a header is dropped.
      if (got >= kFrameHeaderSize) HandleFrame(datagram.data(), static_cast<int>(got), true);
    }
  }
}

// The CRC runs over everything from byte 4 on, so the other header fields have to be in place
// before it is computed. The header is therefore written twice, the second time with the CRC.
std::string SimDevice::BuildFrame(int id, const std::string& body, int encryptMode) {
  std::string frame(kFrameHeaderSize + body.size(), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  std::memcpy(bytes + kFrameHeaderSize, body.data(), body.size());
  FrameHeader header;
  header.messageWord = MakeMessageWord(id, encryptMode);
  // The length field has 16 bits, so a body may have at most 65535 bytes.
  header.bodyLength = static_cast<uint16_t>(body.size());
  WriteFrameHeader(bytes, header);
  header.crc = Crc16(bytes + 4, static_cast<int>(frame.size()) - 4);
  WriteFrameHeader(bytes, header);
  return frame;
}

// Holds sendMutex_ until the last byte is taken, so that frames from different threads, such as
// the reader's heartbeats, do not mix in the stream. After -1 part of the data may already have
// gone out.
int SimDevice::SendRaw(const void* data, size_t length) {
  std::lock_guard<std::mutex> guard(sendMutex_);
  const int fd = socket_;
  if (fd < 0) return -1;
  size_t sent = 0;
  while (sent < length) {
    // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a broken
    // connection into an error here instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, static_cast<const char*>(data) + sent, length - sent, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return 0;
}

// Sends the bytes and ends the connection right behind them. kHalfClose ends only the sending, so
// the reader goes on and socket_ stays set; kClose and kReset give the connection up altogether.
int SimDevice::SendAndEnd(const std::string& bytes, End how) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> guard(sendMutex_);
    fd = socket_;
    if (fd < 0) return -1;
    // Held back until the end goes with them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      sent += static_cast<size_t>(n);
    }
    if (how != End::kReset) {
      ::shutdown(fd, SHUT_WR);  // the FIN goes with the last bytes
    } else {
      // Taking the cork off lets the held bytes leave now; what is still unsent at a close with
      // zero linger is thrown away.
      const int off = 0;
      ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }
  if (how == End::kHalfClose) return 0;
  if (how == End::kClose) {
    // Disconnect locks sendMutex_ itself, so it may only be called after the block above has
    // released it.
    Disconnect();
    return 0;
  }
  // A reset: the reader is ended without a FIN (a shutdown of reading sends
  // nothing), then the close with a zero linger time resets the connection.
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    // From here SendRaw finds no socket. A sender that took the descriptor earlier is waited for
    // through sendMutex_ before the close, as in Disconnect.
    socket_.exchange(-1);
    ::shutdown(fd, SHUT_RD);
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader = std::move(reader_);
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  if (reader.joinable()) reader.join();
  std::lock_guard<std::mutex> guard(sendMutex_);
  ::close(fd);
  return 0;
}

// encryptMode only goes into the header and the body stays plain XML; SendEncryptedMessage is the
// one that encrypts.
int SimDevice::SendMessage(int id, const std::string& type, const SimParams& params, int encryptMode) {
  const std::string frame = BuildFrame(id, MessageBody(type, params), encryptMode);
  return SendRaw(frame.data(), frame.size());
}

// Encrypts with the key made from the device's own MAC. -1 means that either the encryption or the
// sending failed.
int SimDevice::SendEncryptedMessage(int id, const std::string& type, const SimParams& params) {
  const std::string frame = EncryptedFrame(id, type, params, Key());
  if (frame.empty()) return -1;
  return SendRaw(frame.data(), frame.size());
}

int SimDevice::SendReportStatus() {
  const std::string frame = StatusFrame(config_);
  if (frame.empty()) return -1;
  return SendRaw(frame.data(), frame.size());
}

// A frame with an empty body, so just a header, unlike the bare probe text that HandleBytes looks
// for.
int SimDevice::SendHeartBeatMsg() {
  const std::string frame = BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 1);
  return SendRaw(frame.data(), frame.size());
}

int SimDevice::SendAlarm(int alarmId, int alarmCode, const std::string& type, const std::string& time) {
  const std::string frame = AlarmFrame(config_.mac, alarmId, alarmCode, type, time);
  return SendRaw(frame.data(), frame.size());
}

int SimDevice::SendActivity(int type, int response, const std::string& perId, const std::string& initiator, int time,
                            int seq) {
  return SendMessage(MSG_FROM_DEVICE_REPORT_ACTIVITY, "ReportActivity",
                     ActivityParams(type, response, perId, initiator, time, seq));
}

// HandleFrame sends no Ack by itself; the caller sends it and supplies the id and CRC as text.
int SimDevice::SendAck(const std::string& msgId, const std::string& msgCrc, const std::string& result,
                       const std::string& info) {
  return SendMessage(MSG_FROM_DEVICE_ACK, "Ack",
                     {{"MsgID", msgId}, {"MsgCRC", msgCrc}, {"Result", result}, {"Info", info}});
}

// Only announces the file. Name and MD5 are sent as given and nothing is uploaded here; that takes
// a TftpPut.
int SimDevice::SendSyncActivity(const std::string& fileName, const std::string& fileMd5, int seq) {
  return SendEncryptedMessage(MSG_FROM_DEVICE_SYNC_ACTIVITY, "SyncActivity",
                              {{"Seq", std::to_string(seq)}, {"FileName", fileName}, {"FileMD5", fileMd5}});
}

int SimDevice::SendReportMobileAccess(int status, const std::string& pin, const std::string& msgSeq) {
  return SendEncryptedMessage(MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS, "ReportMobileAccess",
                              {{"PIN", pin}, {"Status", std::to_string(status)}, {"MsgSeq", msgSeq}});
}

int SimDevice::SendSyncMobileAccess(const std::string& fileName, const std::string& md5, const std::string& msgSeq) {
  return SendEncryptedMessage(MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS, "SyncMobileAccess",
                              {{"FileName", fileName}, {"MD5", md5}, {"MsgSeq", msgSeq}});
}

int SimDevice::SendRequestACID(const std::string& acid, int count) {
  return SendMessage(MSG_FROM_DEVICE_REQUEST_ACID, "RequestACID", {{"Count", std::to_string(count)}, {"ACID", acid}});
}

// Looks in the decrypted text of the last Config file fetched: a line ending in ANTIPASSBACK.A=2
// gives 2 for reader A. -1 means no file, no such line or no plain number.
int SimDevice::AntiPassbackMode(const std::string& reader) {
  const auto files = Fetched();
  const auto it = files.find("ConfigUrl");
  if (it == files.end()) return -1;
  const std::string key = "Config.DoorSetting.ANTIPASSBACK." + reader + "=";
  std::istringstream lines(it->second.plain);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const std::string value = line.substr(key.size());
    // Checked first because stoi throws on text without digits and would read 2x as 2. It also
    // shuts out a minus sign, so a value cannot be taken for the -1 of a failure.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(value);
  }
  return -1;
}

// Needs a Config file fetched before with a mode for this reader; without one nothing is sent and
// the result is -1.
int SimDevice::SendAntiPassbackRequest(const std::string& reader, const std::string& personnelId,
                                       const std::string& traceId) {
  const int mode = AntiPassbackMode(reader);
  if (mode < 0) return -1;
  const std::string frame = AntiPassbackRequestFrame(Key(), mode, personnelId, traceId);
  if (frame.empty()) return -1;
  return SendRaw(frame.data(), frame.size());
}

// Each acknowledgement also asks for the next block, so it is the packet Exchange repeats when
// that block does not come. 1000 bytes arrive as 512 + 488; 1024 bytes need a third, empty block
// to mark the end. After a failure data holds the blocks received so far.
int SimDevice::TftpGet(const std::string& name, std::string* data) {
  TftpClient client(config_.bindIp, config_.serviceIp, config_.tftpPort);
  std::string error;
  const auto fail = [this](const std::string& why) { return TftpFailed(why); };
  if (!client.Ok()) return fail(std::string("socket: ") + std::strerror(errno));
  data->clear();
  std::string packet = TftpRequest(kTftpRrq, name);
  for (uint16_t block = 1;; ++block) {
    std::string reply;
    const auto isBlock = [block](const std::string& p) { return Get16(p, 0) == kTftpData && Get16(p, 2) == block; };
    if (!client.Exchange(packet, isBlock, &reply, &error)) return fail(error);
    data->append(reply, 4, std::string::npos);
    packet = TftpPacket(kTftpAck, block);
    // A block below 512 bytes is the last. Its acknowledgement is sent once without waiting, since
    // no answer follows it.
    if (reply.size() - 4 < static_cast<size_t>(kTftpBlock)) {
      client.Send(packet);
      return 0;
    }
  }
}

// The request is answered by an acknowledgement of block 0, and the one for block n asks for the
// data at n * 512. With 1000 bytes, blocks of 512 and 488 go out and the acknowledgement of block
// 2 gives offset 1024 > 1000, the end.
int SimDevice::TftpPut(const std::string& name, const std::string& data) {
  TftpClient client(config_.bindIp, config_.serviceIp, config_.tftpPort);
  std::string error;
  const auto fail = [this](const std::string& why) { return TftpFailed(why); };
  if (!client.Ok()) return fail(std::string("socket: ") + std::strerror(errno));
  std::string packet = TftpRequest(kTftpWrq, name);
  for (uint16_t block = 0;; ++block) {
    std::string reply;
    const auto isAck = [block](const std::string& p) { return Get16(p, 0) == kTftpAck && Get16(p, 2) == block; };
    if (!client.Exchange(packet, isAck, &reply, &error)) return fail(error);
    const size_t offset = static_cast<size_t>(block) * kTftpBlock;
    // Greater and not equal: with 1024 bytes the offset 1024 still sends an empty block 3, without
    // which the server would wait for more. Empty data likewise goes out as one empty block.
    if (offset > data.size()) return 0;  // the last (short) block is acknowledged
    packet = TftpPacket(kTftpData, static_cast<uint16_t>(block + 1), data.substr(offset, kTftpBlock));
  }
}

// Returns -1 so that callers can keep the reason and return in one step.
int SimDevice::TftpFailed(const std::string& why) {
  std::lock_guard<std::mutex> guard(mutex_);
  lastTftpError_ = why;
  return -1;
}

std::string SimDevice::LastTftpError() {
  std::lock_guard<std::mutex> guard(mutex_);
  return lastTftpError_;
}

// A copy, so the caller can go through it without the lock while the reader fetches more.
std::map<std::string, SimFile> SimDevice::Fetched() {
  std::lock_guard<std::mutex> guard(mutex_);
  return fetched_;
}

// member is the full parameter name, such as ConfigUrl, as FetchKeySend counts it. count is the
// total so far and not the number since this call. A file with a wrong MD5 counts too, a failed
// download does not.
bool SimDevice::WaitForFetched(const std::string& member, int timeoutMs, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    const auto it = fetchCount_.find(member);
    return it != fetchCount_.end() && it->second >= count;
  });
}

// Runs on the reader's thread, so nothing else is read from the connection until the downloads are
// done. A parameter ConfigUrl gives the member Config, whose MD5 is looked up as ConfigMD5.
void SimDevice::FetchKeySend(const SimMessage& message) {
  for (const auto& [name, url] : message.params) {
    // A name of three letters or fewer leaves no member in front of Url, and the length check also
    // keeps the subtraction from going below zero.
    if (url.empty() || name.size() <= 3 || name.compare(name.size() - 3, 3, "Url") != 0) continue;
    const std::string member = name.substr(0, name.size() - 3);
    SimFile file;
    file.url = url;
    file.md5 = message.Param(member + "MD5");
    // A failed download leaves an earlier file of the same name in fetched_; the reason is kept in
    // lastTftpError_.
    if (TftpGet(UrlPath(url), &file.raw) != 0) continue;
    file.plain = DecryptDataFile(file.raw);
    // The MD5 is taken over the file as it came, before decryption.
    file.md5Matches = Md5Text(file.raw) == file.md5;
    // A device keeps what it took and reports its MD5 texts from then on.
    if (file.md5Matches) {
      if (member == "ACMeta") config_.acMetaMD5 = file.md5;
      if (member == "Schedule") config_.scheduleMD5 = file.md5;
      if (member == "Config") config_.configMD5 = file.md5;
      if (member == "ACInfo") config_.acInfoMD5 = file.md5;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      fetched_[name] = std::move(file);
      ++fetchCount_[name];
    }
    changed_.notify_all();
  }
}

void SimDevice::ReadLoop() {
  auto nextBeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.heartBeatIntervalMs);
  char chunk[8192];
  while (running_ && socket_ >= 0) {
    int waitMs = 500;
    if (config_.heartBeatIntervalMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - std::chrono::steady_clock::now());
      // Sleeps until the next heartbeat but at most 500 ms: 1200 ms left gives 500, and an overdue
      // one gives 0. Without heartbeats the wait is always 500.
      waitMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 500)));
    }
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    if (config_.heartBeatIntervalMs > 0 && std::chrono::steady_clock::now() >= nextBeat) {
      SendHeartBeatMsg();
      // Counted from the planned time and not from now, so small delays do not add up. Heartbeats
      // missed meanwhile are made up one per pass.
      nextBeat += std::chrono::milliseconds(config_.heartBeatIntervalMs);
    }
    // revents starts at 0, so after a time-out or an interrupted poll the loop just goes round.
    // Hang-up and error count as readable, because the receive below then tells how the connection
    // ended.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // Read again, since Disconnect may have set it to -1 during the wait.
    const int fd = socket_;
    if (fd < 0) break;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      // Zero bytes mean the stream has ended, an error that it broke, for example by a reset. The
      // descriptor stays open here; Disconnect closes it.
      serviceClosed_ = true;
      changed_.notify_all();
      break;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
    HandleBytes();
  }
}

// TCP keeps no message borders, so buffer_ may hold part of a frame or several together. The loop
// takes whole ones off the front until the buffer is empty or more bytes are needed.
void SimDevice::HandleBytes() {
  auto node = std::make_unique<DeviceMsgNode>();
  for (;;) {
    if (buffer_.empty()) return;
    if (buffer_[0] == 'H') {
      // An H with fewer than nine bytes may be the start of a probe, so it waits for the rest.
      // Nine bytes that are not the probe go on to ParseFrame.
      if (buffer_.size() < kProbeLength) return;
      if (buffer_.compare(0, kProbeLength, kProbe) == 0) {
        buffer_.erase(0, kProbeLength);
        {
          std::lock_guard<std::mutex> guard(mutex_);
          probeTimes_.push_back(std::chrono::steady_clock::now());
        }
        // Also recorded as a message, so that probes keep their place among the frames and Count
        // can find them.
        SimMessage probe;
        probe.probe = true;
        Record(std::move(probe));
        continue;
      }
    }
    int position = -1;
    const int rc = ParseFrame(reinterpret_cast<const uint8_t*>(buffer_.data()), static_cast<int>(buffer_.size()),
                              &position, node.get());
    // A negative position empties the buffer; otherwise that many bytes go and the rest waits for
    // the next read. Both ways return, so the loop cannot spin on the same bytes.
    if (rc != 0) {
      if (position < 0) {
        buffer_.clear();
      } else {
        buffer_.erase(0, static_cast<size_t>(position));
      }
      return;
    }
    buffer_.erase(0, static_cast<size_t>(position));
    HandleFrame(node->frame, node->frameLength, false);
  }
}

namespace {

// A body as the device reads it: decrypted with its own key (or the
// built-in one) when its EncryptMode says so and it is not plain XML.
std::string DecodeBody(const uint8_t* body, int length, int encryptMode, const std::string& key) {
  const std::string plain(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
  if (encryptMode < 2 || plain.rfind("<?xml", 0) == 0) return plain;
  // One byte more than the body for a closing zero, since the result is read as a C string.
  std::vector<char> out(static_cast<size_t>(length) + 1);
  for (const CString& tried : {CString::FromUtf8(key), CString()}) {
    // A result of 0 alone does not prove the key right, as a wrong one may still yield bytes; only
    // text that begins like XML is accepted.
    if (DecryptMsgText(body, out.data(), tried, length) == 0 && std::strncmp(out.data(), "<?xml", 5) == 0) {
      return std::string(out.data());
    }
  }
  // A body that no key opens is returned as it came, so the message is still recorded with its id
  // and mode.
  return plain;
}

}  // namespace

// The frame must hold at least a header; DiscoveryLoop and Receive check that for datagrams before
// they call on.
SimMessage ReadMessage(const uint8_t* frame, int length, const std::string& key, bool datagram) {
  const FrameHeader header = ReadFrameHeader(frame);
  SimMessage message;
  message.datagram = datagram;
  message.id = header.MessageId();
  message.encryptMode = header.EncryptMode();
  // Takes the smaller of what the header claims and what is there: a claim of 500 with 200 bytes
  // present reads 200.
  const int bodyLength = std::min<int>(header.bodyLength, length - kFrameHeaderSize);
  // Looked at in the raw bytes, since decryption would remove the mark. The length is tested first
  // so that the comparison stays within the body.
  message.ivForm = bodyLength >= kAesHeaderMagicSize &&
                   std::memcmp(frame + kFrameHeaderSize, kAesHeaderMagic, kAesHeaderMagicSize) == 0;
  message.text = DecodeBody(frame + kFrameHeaderSize, std::max(bodyLength, 0), message.encryptMode, key);
  TiXmlDocument doc;
  doc.Parse(message.text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A body that is empty or not XML has no root, and the message then keeps an empty type and no
  // parameters.
  if (const TiXmlElement* root = doc.RootElement()) {
    if (const TiXmlElement* type = root->FirstChildElement("Type"); type && type->GetText()) {
      message.type = type->GetText();
    }
    if (const TiXmlElement* params = root->FirstChildElement("Params")) {
      for (const TiXmlElement* p = params->FirstChildElement(); p; p = p->NextSiblingElement()) {
        // GetText gives null for an element without text, from which no string may be built, so
        // such a parameter becomes empty.
        message.params.emplace(p->Value(), p->GetText() ? p->GetText() : "");
      }
    }
  }
  return message;
}

// With several matching items the last one read wins. An empty value still counts as found, and
// url is left alone when nothing matches.
bool UploadServerSetting(const SimMessage& message, std::string* url) {
  const std::string key = "Config.DoorSetting.DEVICENODE.UploadServer=";
  bool found = false;
  for (const auto& [name, value] : message.params) {
    if (name == "Item" && value.rfind(key, 0) == 0) {
      *url = value.substr(key.size());
      found = true;
    }
  }
  return found;
}

// The message is recorded before it is answered, so a waiting test may see it before the answer
// has gone out. The copy is needed because Record takes the message over.
void SimDevice::HandleFrame(const uint8_t* frame, int length, bool datagram) {
  SimMessage message = ReadMessage(frame, length, Key(), datagram);
  const SimMessage copy = message;
  Record(std::move(message));

  if (datagram) {
    // The leading 0 makes a missing port read as 0 instead of making stoi throw, and changes no
    // other number: 05060 is still read as decimal 5060. A device that already holds a socket
    // ignores the request.
    if (copy.type == "RequestConnection" && socket_ < 0) ConnectTo(copy.Param("IP"), std::stoi("0" + copy.Param("Port")));
    return;
  }
  if (copy.type == "RequestStatus" && config_.answerStatus) {
    SendReportStatus();
  } else if (copy.type == "KeySend" && config_.fetchKeySend) {
    FetchKeySend(copy);
  } else if (copy.type == "UpdateConfig" && config_.applyUploadServer) {
    std::string url;
    if (UploadServerSetting(copy, &url)) {
      // Stored before the report is sent, so that StatusBody already names the new server.
      config_.uploadServer = url;
      if (config_.answerStatus) SendReportStatus();
    }
  }
}

void SimDevice::Record(SimMessage message) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(std::move(message));
  }
  // Told after the lock is released, so a woken thread need not wait for it. All are woken because
  // each may wait for something different.
  changed_.notify_all();
}

std::vector<SimMessage> SimDevice::Received() {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

void SimDevice::ClearReceived() {
  std::lock_guard<std::mutex> guard(mutex_);
  received_.clear();
  // Tells a WaitFor in progress to start over. The size alone would not show it: with 5 messages
  // looked at, a clear and 8 new ones, the first 5 of those would be skipped.
  ++clears_;
}

// Messages already recorded count, so call ClearReceived first to wait for a new one. match runs
// with mutex_ held and must not call methods that lock it, such as Received or Count.
bool SimDevice::WaitFor(const std::function<bool(const SimMessage&)>& match, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each message is looked at once, not again at every one that comes (a
  // device holding a flood's hundred thousand answers would take longer to
  // look through them than they take to come, and keep its reader waiting
  // for the lock meanwhile); from the start again should they be cleared.
  size_t looked = 0;
  size_t clears = clears_;
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (clears != clears_) {
      clears = clears_;
      looked = 0;
    }
    for (; looked < received_.size(); ++looked) {
      if (match(received_[looked])) return true;
    }
    return false;
  });
}

bool SimDevice::WaitForType(const std::string& type, int timeoutMs) {
  return WaitFor([&](const SimMessage& m) { return m.type == type; }, timeoutMs);
}

// As in WaitFor, match runs under the lock.
int SimDevice::Count(const std::function<bool(const SimMessage&)>& match) {
  std::lock_guard<std::mutex> guard(mutex_);
  int count = 0;
  for (const auto& message : received_) count += match(message) ? 1 : 0;
  return count;
}

// Counts recorded messages, so ClearReceived sets it back to 0, while the times in ProbeTimes
// stay.
int SimDevice::ProbeCount() {
  return Count([](const SimMessage& m) { return m.probe; });
}

std::vector<std::chrono::steady_clock::time_point> SimDevice::ProbeTimes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return probeTimes_;
}

// With port 0 the system chooses one, and getsockname reads it back for port_. If any step fails
// fd_ stays -1, and SendTo and Receive then fail at once.
SimDatagramSocket::SimDatagramSocket(const std::string& ip, int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in own = SocketAddress(ip, port);
  socklen_t length = sizeof own;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(own.sin_port);
}

SimDatagramSocket::~SimDatagramSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// 0 means the system took the whole datagram, not that it arrived.
int SimDatagramSocket::SendTo(const std::string& frame, const std::string& ip, int port) {
  if (fd_ < 0) return -1;
  const sockaddr_in to = SocketAddress(ip, port);
  return ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(frame.size())
             ? 0
             : -1;
}

// Takes one datagram. A time-out, an error or one too short for a header gives false and leaves
// message unchanged; the short datagram is used up all the same. key is tried when the body is
// encrypted.
bool SimDatagramSocket::Receive(SimMessage* message, int timeoutMs, const std::string& key) {
  if (fd_ < 0) return false;
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, timeoutMs) != 1) return false;
  std::vector<uint8_t> datagram(kMaxFrameSize);
  const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
  if (got < kFrameHeaderSize) return false;
  *message = ReadMessage(datagram.data(), static_cast<int>(got), key, true);
  return true;
}

}  // namespace orvo::sim
