#pragma once
// The device manager: owns the discovery socket and the TCP server, turns
// their events into queued messages, keeps the Devices rows' connection
// state, looks devices up by MAC or address, sends frames, and performs the
// complete device operations the message handlers need.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "core/log/LogRate.h"
#include "platform/mfc/CString.h"
#include "service/net/MulticastSocket.h"
#include "service/net/StreamSocket.h"
#include "service/protocol/ConfigItems.h"
#include "service/store/ServiceDevice.h"

constexpr int kDefaultTcpPort = 8501;
constexpr int kDefaultMulticastPort = 8500;
constexpr wchar_t kMulticastGroup[] = L"238.8.8.1";
constexpr int kDeviceHeartBeatPeriod = 300;

class CDeviceControl : public ISocketEvents {
 public:
  static CDeviceControl* GetInstance();

  // The ports used by Start (the defaults unless changed before it; 0 picks
  // a free TCP port).
  void SetPorts(int tcpPort, int multicastPort);

  // Local address, TCP server thread, discovery socket, network check. 0;
  // -1 when the listener or the discovery socket cannot be created (the
  // caller ends the program).
  int Start();
  // Ends the server and the discovery socket (program shutdown).
  void Stop();

  int CheckNetwork();
  void JoinMulticastGroup(const wchar_t* interfaceIp);
  void RejoinMulticastGroup();

  int GetTcpPort() const { return tcpPort_; }
  int GetMulticastPort() const { return multicastPort_; }
  int GetLocalIP(wchar_t* buffer, int size);
  int GetMulticastIP(wchar_t* buffer, int size);
  CString LocalIP();

  // ISocketEvents.
  int OnNewConnection(const wchar_t* ip, int port, bool logged) override;
  int OnDeviceDisconnected(const wchar_t* ip, int port) override;
  // The same for several connections, their rows set offline in one
  // transaction. (receipts: each one's serial and its last read's tick.)
  void OnDevicesDisconnected(const std::vector<DeviceAddress>& gone, const std::vector<std::wstring>& trustedMacs,
                             const std::vector<ConnectionReceipts>& receipts) override;
  // A datagram or a TCP frame is queued for the worker with the decision
  // whether its lines are logged (param1 of its message): for the first of
  // its source address in a minute (its receipt is logged then), the others
  // only counted (LogHeldBackReceipts tells the count once the minute is
  // over); the lines of sources that are not registered devices also take
  // from the budget of such lines (OutsideLogBudget). All connections of one
  // address are one source; datagrams and frames are counted apart. A frame
  // of the desktop program's link (127.0.0.1) is always logged: it is no
  // device's. Priority frames (a trusted device's, the desktop program's)
  // are queued ahead of the rest (CControl::PostMsg), the others and the
  // datagrams among the other sources' (CControl::PostSourceMsg).
  int OnMulticastMsg(DeviceMsgNode* node) override;
  int OnTcpMsg(DeviceMsgNode* node, bool priority) override;
  // A frame of a trusted device's connection, as it is received (before it
  // is handed on), and one dropped without being handed on (its device
  // sends it again): a ReportActivity frame (one with its receipt tick) is
  // held as a passage (svc::CHeldPassages) from its receipt until its
  // handling ends (OnFrameDone, OnTcpFramesDone), or for a while once
  // dropped. The TCP server tells them.
  FrameKept OnFrameReceived(const DeviceMsgNode& frame, const CString& mac, bool toHold) override;
  void OnFrameDropped(const DeviceMsgNode& frame, bool ended) override;
  // An urgent frame of a trusted device (what a person at a door or the
  // operator waits for) goes to the worker's first queue (CControl::PostMsg,
  // param1 kFrameUrgent with the log decision), which the worker serves
  // between any two pieces of its work, also while the write gate is
  // closed; its handling tells it done as urgent (OnFrameDone).
  int OnUrgentTcpMsg(DeviceMsgNode* node) override;
  // Asks the worker (once while it has not done so) to remove the ended
  // connections: their devices go offline and their MACs are free at once.
  void OnConnectionEnded() override;
  // The worker's: removes the connections that ended.
  void OnConnectionsEnded();

  // A frame of the TCP server (tcp; priority: the lane it came in; urgent:
  // handed on as urgent, in no lane) or a datagram handed on by the sockets
  // has been handled: its place in the bounded intake is free again.
  void OnFrameDone(const DeviceMsgNode* node, bool tcp, bool priority, bool urgent = false);
  // OnFrameDone of TCP frames of one lane, at once. stored (when given, one
  // for each frame): which frames' events were committed.
  void OnTcpFramesDone(const std::vector<const DeviceMsgNode*>& frames, bool priority,
                       const std::vector<bool>* stored = nullptr);
  // A TCP frame whose handling goes on beside the worker, and its end
  // (CStreamSocket::FrameAside, AsideDone).
  void OnTcpFrameAside(const DeviceMsgNode& frame, bool priority, bool urgent = false);
  void OnAsideDone(int socket, const wchar_t* ip, int port);

  int OnCheckTimer();
  int OnHeartBeatTimer();
  // Logs, per source address, how many datagrams and how many TCP frames
  // were left out of the log in a minute that has ended (OnCheckTimer).
  void LogHeldBackReceipts();
  // The clock of the log decisions of datagrams and frames, the input
  // gate's included (tests step it past a minute).
  void SetClockForTesting(std::function<CLogRate::Clock::time_point()> now);
  // The period of those decisions: a minute; tests that read the lines of
  // every frame make it 0 (ORVOServices --log-period-ms). Set before Start.
  void SetSourceLogPeriod(CLogRate::Clock::duration period);

  // logged: whether the send is logged (false for the answer to a datagram
  // whose lines are left out).
  int SendUdpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged = true);
  // What became of a send, told when it really leaves: at once outside a
  // handling, once its handling is committed for a send the worker's outbox
  // holds (COutbox), on the thread that sends it; never for a send whose
  // handling was not committed. result: the send's own (0 or -1;
  // SendTcpFrames: the frames sent whole); tick: the receipt tick taken once
  // its bytes were handed to the socket or queued in its outgoing bytes
  // (CStreamSocket::SendTcpMsg's sent), 0 when none went. A caller that logs
  // whether a send succeeded logs it here, when it is known, never from the
  // value a held send returns.
  using Sent = std::function<void(int result, uint64_t tick)>;
  // A Sent that writes the line of a single frame's send as it leaves:
  // "<func>:SendTcpMsg failed." or "<func>:Sending <what> <bytes> bytes
  // succeeded to <ip>:<port>." (neither when not logged).
  static Sent LogSent(const wchar_t* func, const wchar_t* what, int bytes, const wchar_t* ip, int port,
                      bool logged = true);
  // logged: as CStreamSocket's. Inside a handling the send is held and 0
  // (all frames) returned.
  int SendTcpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged = true, Sent sent = {});
  // left (when given): told once the socket took the last byte of the
  // frames, at once or later from the connection's outgoing bytes (a slow
  // link), on the thread that sends them; never when the connection breaks
  // or closes first (CStreamSocket::SendTcpFrames).
  int SendTcpFrames(const wchar_t* ip, int port, const uint8_t* data, const std::vector<int>& lengths,
                    const std::vector<bool>& logged = {}, Sent sent = {}, SendLeft left = {});

  CString GetMacByAddress(const wchar_t* ip, int port);
  // Trust of a connection: given by the status report of a registered
  // device on the frame's connection (CStreamSocket::TrustConnection: one
  // open connection per MAC), taken away by DropTrust.
  CStreamSocket::TrustClaim TrustDevice(const DeviceMsgNode* node, const wchar_t* mac);
  int DropTrust(const wchar_t* ip, int port);
  // The MACs of the open trusted connections from that IP address (any
  // port): the TFTP server hears their devices from other ports.
  std::vector<CString> GetTrustedMacsAtIp(const std::wstring& ip);
  // The open connection trusted with the MAC (ignoring case) from another
  // IP address than ip: 0 with its address, -1 when there is none.
  int FindTrustHolderElsewhere(const wchar_t* mac, const wchar_t* ip, DeviceAddress* holder);
  // Closes the connection with that address; it is removed with the others.
  void CloseConnection(const wchar_t* ip, int port);
  // The MAC of the trusted connection a TCP frame came on (its socket, IP
  // and port); "" for any other.
  CString GetTrustedMacByAddress(const wchar_t* ip, int port, int socket);
  // GetTrustedMacByAddress of each TCP frame's connection, in one look.
  std::vector<CString> GetTrustedMacs(const std::vector<const DeviceMsgNode*>& frames,
                                      std::vector<bool>* open = nullptr);
  // True while the connection a TCP frame came on (its socket, IP and port)
  // speaks for the device with the MAC (CStreamSocket::ServesDevice).
  bool ServesDevice(int socket, const wchar_t* ip, int port, const wchar_t* mac) {
    return stream_.ServesDevice(socket, ip, port, mac);
  }
  // CStreamSocket::MayAnswer.
  bool MayAnswer(int socket, const wchar_t* ip, int port, const wchar_t* mac) {
    return stream_.MayAnswer(socket, ip, port, mac);
  }
  int UpdateDeviceNode(const wchar_t* ip, int port, const wchar_t* mac);
  // The connection trusted with the MAC (CStreamSocket::GetAddressByMac).
  int GetDeviceNodeByMac(const wchar_t* mac, DeviceAddress* address);
  // Sends to the device with the MAC on its trusted connection alone (sentTo,
  // when given, then holds its address): SendTcpMsg's result, or -1 when
  // no connection is trusted with it.
  int SendToDevice(const CString& mac, const void* data, int length, DeviceAddress* sentTo = nullptr, Sent sent = {});
  void DeleteConnectedDevice(const wchar_t* mac);
  int OnHeartBeat(const DeviceMsgNode* node);
  // The connection has been asked for its status: the time it has to
  // identify itself runs from now.
  int OnStatusRequested(const wchar_t* ip, int port);
  // A readable status report came on the frame's connection (none for a
  // datagram): the connection has identified itself and keeps its device's
  // NodeappVersion. 0, or -1 when the frame has no open connection.
  int OnStatusReported(const DeviceMsgNode* node, int nodeappVersion);
  // [TCP_SERVER] ConnectionsPerAddress of config/SystemSetting.ini: the
  // connections one address may hold at once (kConnectionsPerAddress when
  // missing or below 1). Read by Start.
  static int ReadConnectionsPerAddress();

  // Device rows (the service device store).
  int GetDeviceSetting(const CString& mac, ServiceDeviceInfo* info);
  int UpdateDeviceInfo(const ServiceDeviceInfo* info);
  int UpdateACMetaMD5(const CString& mac, const CString& md5);
  int UpdateScheduleMD5(const CString& mac, const CString& md5);
  int UpdateACInfoMD5(const CString& mac, const CString& md5);
  int UpdateConfigMD5(const CString& mac, const CString& md5);
  std::vector<ServiceRelayInfo> GetDeviceRelays(int deviceId);
  std::vector<std::vector<ServiceRelayInfo>> GetDevicesByState(int state);
  // The relay rows of every registered device an open connection of the
  // service is trusted with now (CStreamSocket::GetServedMacs), device by
  // device: whom a command to every door reaches.
  std::vector<std::vector<ServiceRelayInfo>> GetServedDevices();
  int UpdateInputStatus(const InputStatusInfo* info);

  // Device operations.
  int SetDeviceConfig(const wchar_t* ip, int port, const ConfigItems* items, int level, const wchar_t* mac);
  int SetUploadServer(const wchar_t* ip, int port, const wchar_t* url);
  void SendRequestAllStatus(const CString& mac);
  int OnNotifyAttendanceSrv(const AttendanceSrvNotify* notify, int level);
  void OnRequestAlwaysOpenDoor(const CString& eventName);
  // Sends the device the time-zone file's address, then the machine's zone
  // as its SNTP setting. 0, or -1 when the setting cannot be built or the
  // device is not stored; otherwise the send's result.
  int OnSyncTimeZone(const CString& mac);
  // Imports an uploaded access-record file of the device: 0; -1 when it
  // cannot be opened or stored (it then stays in place).
  int ImportAccessRecordFile(const CString& path, const CString& mac);
  std::map<CString, CString> GetRelayNameConfig(int deviceId);

  CStreamSocket& StreamSocket() { return stream_; }
  // Whether the service can store (CStreamSocket::SetStorage).
  void SetStorage(CStreamSocket::Storage storage) { stream_.SetStorage(storage); }
  CMulticastSocket& MulticastSocket() { return multicast_; }

 private:
  // Says how many devices can stay connected at once, as information, or
  // as a warning when that is fewer than the devices registered.
  void ReportConnectionRoom();
  // The priority lane's frames whose handling ended: a passage among them
  // is done when its event was stored (its row holds it), or when its
  // connection is still open (given up); dropped (kept a while) when it
  // was not stored and its connection has ended (the device sends it
  // again).
  void PassagesDone(const std::vector<const DeviceMsgNode*>& frames, const std::vector<bool>* stored = nullptr);
  CDeviceControl();

  CMulticastSocket multicast_;
  CStreamSocket stream_;
  std::mutex ipMutex_;  // the local IP is read on the discovery thread
  CString localIP_;
  int tcpPort_ = kDefaultTcpPort;
  CString multicastIP_ = kMulticastGroup;
  int multicastPort_ = kDefaultMulticastPort;
  int connected_ = 0;
  int checkCounter_ = 0;
  std::thread serverThread_;
  // Whether the lines of a datagram or frame from the node's source are
  // written: when rate allows it (taking from its budget unless trusted),
  // and then its receipt ("RECV <kind> ..."), with the count of the
  // source's units left out before it.
  bool LogReceipt(CLogRate& rate, const DeviceMsgNode* node, const wchar_t* kind, const wchar_t* units,
                  bool trusted);

  // The lines of datagrams and of device frames, which a peer can send at
  // will, are logged for one datagram (frame) per source address and minute
  // (the others counted); the worker's handlers follow the decision taken
  // here.
  CLogRate datagramLog_{std::chrono::minutes(1), 256, &OutsideLogBudget()};
  CLogRate frameLog_{std::chrono::minutes(1), kSourceLogKeys, &OutsideLogBudget()};
  // The line of a connection's end, per source address (a host can connect
  // and close again and again).
  CLogRate disconnectLog_{std::chrono::minutes(1), kSourceLogKeys, &OutsideLogBudget()};
  std::function<CLogRate::Clock::time_point()> now_ = [] { return CLogRate::Clock::now(); };
  std::atomic<bool> removalAsked_{false};
};

// The SNTP time-zone text of a bias in minutes (UTC = local time + bias):
// "GMT%s%d:%02d", e.g. -330 gives GMT+5:30 and 210 gives GMT-3:30.
CString FormatTimeZoneText(int biasMinutes);

// Relay digits of the door commands. Door opening numbers relays A-D "0".."3"
// and security relays A, B "0", "1"; the emergency commands (close, always
// open, lock down, reset) number them from "1".
constexpr int kOpenDoorFirstDigit = 0;
constexpr int kEmergencyFirstDigit = 1;

// Digits of the set bits of the flags (relay bits 0-3, security bits 0-1),
// in bit order.
void GetRelayDigitsFromFlags(int relayFlag, int securityRelayFlag, int firstDigit, CString* relay,
                             CString* securityRelay);
// Digits of a device's relay rows in row order (RelayTypeA..D, RelayTypeSA/SB).
void GetRelayDigitsFromRows(const std::vector<ServiceRelayInfo>& relays, int firstDigit, CString* relay,
                            CString* securityRelay);
// The emergency numbering of a device's relay rows.
inline void GetEmergencyRelayDigits(const std::vector<ServiceRelayInfo>& relays, CString* relay,
                                    CString* securityRelay) {
  GetRelayDigitsFromRows(relays, kEmergencyFirstDigit, relay, securityRelay);
}
