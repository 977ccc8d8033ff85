#pragma once
// The discovery socket: a datagram socket bound to the discovery port on
// every interface and joined to the multicast group on the service's
// interface. The service announces itself through it and receives the
// devices' datagrams on a receive thread of its own, which hands each one
// to the events sink.
#include <atomic>
#include <thread>

#include "platform/mfc/CString.h"
#include "service/net/DeviceNode.h"

constexpr int kDatagramLimit = 256;

class CMulticastSocket {
 public:
  explicit CMulticastSocket(ISocketEvents* events = nullptr) : events_(events) {}
  ~CMulticastSocket();
  CMulticastSocket(const CMulticastSocket&) = delete;
  CMulticastSocket& operator=(const CMulticastSocket&) = delete;

  void SetEvents(ISocketEvents* events) { events_ = events; }

  // 1 created and joined (on the interface of GetLocalIP); 0 when the
  // socket cannot be created; -1 when joining fails (the socket is closed
  // again).
  int Create(const wchar_t* group, int port);
  bool IsJoined() const { return joined_; }
  // Selects the interface for outgoing datagrams and renews the membership
  // on it; failures are logged only.
  void JoinGroup(const wchar_t* interfaceIp);
  // One datagram to the address; the send result (-1 when closed).
  int SendTo(const void* data, int length, const wchar_t* ip, int port);
  void Close();

  // Receives one datagram and hands it on (called by the receive thread).
  void OnReceive();
  // A datagram handed on has been handled (any thread).
  void DatagramDone();

 private:
  void ReceiveLoop();
  void Wake();

  ISocketEvents* events_;
  int socket_ = -1;
  int port_ = 0;
  CString group_;
  std::atomic<bool> joined_{false};
  std::atomic<bool> running_{false};
  // Datagrams handed on and not handled yet: at kDatagramLimit the socket is
  // not read (the system drops what does not fit its buffer) until half of
  // them are done.
  std::atomic<int> queued_{0};
  int wakeFd_ = -1;
  std::thread thread_;
};
