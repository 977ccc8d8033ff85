#pragma once
// A simulated door controller for tests and benchmarks: it speaks the device
// protocol from the device's side over loopback. It binds its own loopback
// address (127.0.0.2 and up; 127.0.0.1 is the desktop program), listens for
// the service's multicast announcements, connects to the service's TCP port,
// answers RequestStatus with a ReportStatus built from its configuration,
// applies an UploadServer setting and reports again, sends HeartBeat
// messages, and records everything it receives. On a KeySend it fetches the
// files named in it from the service's TFTP server, decrypts them with the
// built-in file key, keeps their text and takes their MD5 texts into its
// next status reports. Tests script the rest.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvo::sim {

struct SimDeviceConfig {
  std::string bindIp = "127.0.0.2";  // the device's own address
  std::string mac = "00:11:22:33:44:55";
  std::string modelName = "ABC-100";
  std::string firmware = "12.30.1.1";
  std::string uploadServer;          // what the device reports as UploadServer
  std::string acMetaMD5;
  std::string scheduleMD5;
  std::string configMD5;
  std::string acInfoMD5;
  int nodeappVer = 0;
  std::string serviceIp = "127.0.0.1";
  int servicePort = 8501;
  std::string multicastGroup = "238.8.8.1";
  int multicastPort = 8500;
  std::string multicastInterface = "127.0.0.1";
  bool answerStatus = true;          // answer RequestStatus with ReportStatus
  bool applyUploadServer = true;     // take an UploadServer setting and report again
  int heartBeatIntervalMs = 0;       // send HeartBeat messages this often (0: never)
  int statusEncryptMode = 1;         // EncryptMode of the ReportStatus frame (2: encrypted, built-in key)
  bool statusIvForm = false;         // with statusEncryptMode 2: the body in the IV form (magic, IV, ciphertext)
  int tftpPort = 69;                 // the service's TFTP port (the addresses name none)
  bool fetchKeySend = true;          // fetch the files of a KeySend
  int connectTimeoutMs = 0;          // a connect gives up after this long (0: when the system does)
};

// A file fetched for a KeySend.
struct SimFile {
  std::string url;
  std::string md5;       // as the KeySend named it
  std::string raw;       // as fetched (encrypted data file, or plain)
  std::string plain;     // decrypted ("" when it could not be)
  bool md5Matches = false;
};

// One thing the device received.
struct SimMessage {
  bool probe = false;        // the plain text probe "HeartBeat"
  bool datagram = false;     // came by UDP
  int id = 0;                // message id of the frame
  int encryptMode = 0;
  bool ivForm = false;       // the body came encrypted in the IV form (magic, IV, ciphertext)
  std::string type;          // Msg/Type of the body
  std::string text;          // body text (decrypted)
  std::multimap<std::string, std::string> params;  // Params children (Item may repeat)
  std::string Param(const std::string& name) const;
};

using SimParams = std::vector<std::pair<std::string, std::string>>;

class SimDevice {
 public:
  explicit SimDevice(SimDeviceConfig config);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const SimDeviceConfig& Config() const { return config_; }
  // The device key: the MAC upper-cased without ':'.
  std::string Key() const;

  // Connects to the service (serviceIp:servicePort) from bindIp. 0 or -1.
  int Connect();
  int ConnectTo(const std::string& ip, int port);
  bool IsConnected() const { return socket_ >= 0; }
  // The local port of the TCP connection (0 when not connected).
  int LocalPort() const;
  // Closes the TCP connection.
  void Disconnect();
  // Joins the multicast group and answers the announcements: a
  // RequestConnection makes the device connect to the address it names
  // when not connected yet. 0 or -1 (the reason in LastError()).
  int ListenDiscovery();
  // Sends a Bootup datagram to the multicast group naming an address for
  // the answer (this device's own when empty/0); the service answers the
  // datagram's sender.
  int SendBootup(const std::string& claimIp = "", int claimPort = 0);
  void Stop();

  // ---- Scripting ----
  int SendReportStatus();
  int SendHeartBeatMsg();
  // A message of that id with <Type>, <Protocal> 2.0 and the parameters.
  int SendMessage(int id, const std::string& type, const SimParams& params, int encryptMode = 1);
  // The same with the body encrypted under the device's own key (EncryptMode 2).
  int SendEncryptedMessage(int id, const std::string& type, const SimParams& params);
  int SendAlarm(int alarmId, int alarmCode, const std::string& type, const std::string& time);
  int SendActivity(int type, int response, const std::string& perId, const std::string& initiator, int time,
                   int seq = 1);
  int SendAck(const std::string& msgId, const std::string& msgCrc, const std::string& result,
              const std::string& info = "");
  // Record uploads and mobile access, encrypted under the device's key.
  int SendSyncActivity(const std::string& fileName, const std::string& fileMd5, int seq);
  int SendReportMobileAccess(int status, const std::string& pin, const std::string& msgSeq);
  int SendSyncMobileAccess(const std::string& fileName, const std::string& md5, const std::string& msgSeq);
  int SendRequestACID(const std::string& acid, int count);
  // The anti-passback mode the device's configuration file (the Config.cfg
  // fetched last for a KeySend) gives a reader: the number of the line
  // "Config.DoorSetting.ANTIPASSBACK.<reader>=" ("Internal", "Wiegand",
  // "WiegandB" .. "WiegandD"); -1 without the file or the line.
  int AntiPassbackMode(const std::string& reader);
  // A person at a reader: the device asks the service whether the door may
  // open, with the reader's mode from its configuration file (encrypted
  // under the device's key). -1 when the file gives the reader no mode.
  int SendAntiPassbackRequest(const std::string& reader, const std::string& personnelId,
                              const std::string& traceId);

  // TFTP as the device speaks it, from bindIp to serviceIp:tftpPort. name:
  // the path below the server's root ("Upload/<MAC>/x", "DownLoad/...").
  // 0, or -1 (the reason in LastTftpError()).
  int TftpGet(const std::string& name, std::string* data);
  int TftpPut(const std::string& name, const std::string& data);
  std::string LastTftpError();
  // The files fetched for KeySend messages, by the name of their address
  // member ("ACMetaUrl", "ScheduleUrl", "ConfigUrl", "ACInfoUrl", ...).
  std::map<std::string, SimFile> Fetched();
  // Waits until a file has been fetched for that member (count times in
  // all when count > 1).
  bool WaitForFetched(const std::string& member, int timeoutMs, int count = 1);

  // Raw bytes on the TCP connection (frames split at will by the test).
  int SendRaw(const void* data, size_t length);
  // How a device's connection ends: closed, half-closed (it sends no more
  // and goes on reading until the service closes its side: ServiceClosed),
  // or reset.
  enum class End { kClose, kHalfClose, kReset };
  // Sends the bytes and ends the connection at once, the close in the same
  // segment as the last bytes (a reset right after them). 0, or -1.
  int SendAndEnd(const std::string& bytes, End how);
  // A whole frame: header (EncryptMode as given) and body.
  static std::string BuildFrame(int id, const std::string& body, int encryptMode);

  std::vector<SimMessage> Received();
  // Forgets what was received so far (a device that sends for long keeps
  // its memory bounded).
  void ClearReceived();
  // Waits until a received message satisfies the predicate; true when one
  // does within the time.
  bool WaitFor(const std::function<bool(const SimMessage&)>& match, int timeoutMs);
  bool WaitForType(const std::string& type, int timeoutMs);
  int Count(const std::function<bool(const SimMessage&)>& match);
  int ProbeCount();
  // When each "HeartBeat" probe came, in order, since the device was made
  // (ClearReceived keeps them).
  std::vector<std::chrono::steady_clock::time_point> ProbeTimes();
  // True while the service has not closed the connection.
  bool ServiceClosed() const { return serviceClosed_; }
  const std::string& LastError() const { return lastError_; }

 private:
  void ReadLoop();
  void DiscoveryLoop();
  void HandleBytes();
  void HandleFrame(const uint8_t* frame, int length, bool datagram);
  void Record(SimMessage message);
  void FetchKeySend(const SimMessage& message);
  // Keeps the reason of a failed transfer; -1.
  int TftpFailed(const std::string& why);

  SimDeviceConfig config_;
  std::atomic<int> socket_{-1};
  int multicastSocket_ = -1;
  int unicastSocket_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> running_{true};
  std::atomic<bool> serviceClosed_{false};
  std::thread reader_;
  std::mutex connectMutex_;  // guards reader_ and the change of socket_ (the discovery thread connects too)
  std::thread discovery_;
  std::mutex sendMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SimMessage> received_;
  size_t clears_ = 0;  // how often received_ was cleared
  std::string buffer_;
  std::string lastError_;
  std::string lastTftpError_;
  std::map<std::string, SimFile> fetched_;
  std::map<std::string, int> fetchCount_;
  std::vector<std::chrono::steady_clock::time_point> probeTimes_;
};

// The n-th simulated address and MAC (n from 0): 127.0.0.2 + n spread over
// the last three bytes, and 02:00:00:xx:xx:xx.
std::string SimAddress(int n);
std::string SimMac(int n);

// What SimDevice and SimFleet share.
// The IPv4 socket address of ip (dotted) and port.
sockaddr_in SocketAddress(const std::string& ip, int port);
// The key of a device: its MAC upper-cased without ':'.
std::string DeviceKey(const std::string& mac);
// The XML body of a device message: <Type>, <Protocal> 2.0 and the
// parameters.
std::string MessageBody(const std::string& type, const SimParams& params);
// The ReportStatus body a device of that configuration sends, and the whole
// frame (as its EncryptMode and IV form ask).
std::string StatusBody(const SimDeviceConfig& config);
std::string StatusFrame(const SimDeviceConfig& config);
// The parameters of an Alarm of the device with that MAC.
SimParams AlarmParams(const std::string& mac, int alarmId, int alarmCode, const std::string& type,
                      const std::string& time);
// A whole frame whose body is encrypted under the device key (EncryptMode
// 2); empty when it could not be encrypted.
std::string EncryptedFrame(int id, const std::string& type, const SimParams& params, const std::string& key);
// The frames a person at a door makes a device send, to write where a test
// wants them: an anti-passback question with the reader's mode (encrypted
// under the device key), and an Alarm of the device with that MAC.
std::string AntiPassbackRequestFrame(const std::string& key, int accessMode, const std::string& personnelId,
                                     const std::string& traceId);
std::string AlarmFrame(const std::string& mac, int alarmId, int alarmCode, const std::string& type,
                       const std::string& time);
// The parameters of a ReportActivity.
SimParams ActivityParams(int type, int response, const std::string& perId, const std::string& initiator, int time,
                         int seq);
// A frame (or datagram) the device with that key received, read: header,
// body (decrypted with the device's key or the built-in one where its
// EncryptMode asks for it), Type and Params.
SimMessage ReadMessage(const uint8_t* frame, int length, const std::string& key, bool datagram);
// The UploadServer setting of an UpdateConfig; false when it has none.
bool UploadServerSetting(const SimMessage& message, std::string* url);

// A datagram socket bound to an address and port of its own choosing (port
// 0: any), for frames sent as datagrams from a given source, such as one a
// device's TCP connection uses, and for what comes back to it.
class SimDatagramSocket {
 public:
  SimDatagramSocket(const std::string& ip, int port);
  ~SimDatagramSocket();
  SimDatagramSocket(const SimDatagramSocket&) = delete;
  SimDatagramSocket& operator=(const SimDatagramSocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Port() const { return port_; }
  // One datagram to the address. 0 or -1.
  int SendTo(const std::string& frame, const std::string& ip, int port);
  // Waits for a datagram and reads it as a device with that key would;
  // false when none came within the time.
  bool Receive(SimMessage* message, int timeoutMs, const std::string& key = "");

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace orvo::sim
