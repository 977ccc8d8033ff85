#pragma once
// For render programs: a loopback listener standing in for the background
// program, with the program's own link connected to it while the object
// lives. The windows then show the devices' online marks as they do while
// ORVOServices runs (without the link every device shows offline).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/ipc/IPCControl.h"

namespace orvo::test {

class CLinkStandIn {
 public:
  CLinkStandIn() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    CIPCControl* link = CIPCControl::GetInstance();
    link->SetTargetPort(ntohs(address.sin_port));
    link->SetRetryIntervalMs(50);
    link->Start();
    // The connection waits in the listener's queue: the link is up at once.
    for (int i = 0; i < 500 && !link->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~CLinkStandIn() {
    CIPCControl::GetInstance()->Stop();
    if (listener_ >= 0) ::close(listener_);
  }
  CLinkStandIn(const CLinkStandIn&) = delete;
  CLinkStandIn& operator=(const CLinkStandIn&) = delete;

  bool IsUp() const { return CIPCControl::GetInstance()->IsConnected(); }

 private:
  int listener_ = -1;
};

}  // namespace orvo::test
