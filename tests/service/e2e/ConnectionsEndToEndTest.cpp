// How long ORVOServices keeps a device connection, how many one address
// may hold and which give way to new ones, end to end: the service from a temporary program folder (its
// tick shortened where the heartbeat countdown is watched), simulated
// devices and plain connections on loopback addresses.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "service/net/StreamSocket.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFlood.h"

using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::Presser;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;
using namespace std::chrono_literals;

namespace {

// A tick of 20 ms: a heartbeat tick every 120 ms, so the countdown of 300
// in steps of 5 runs out 7.2 s after a connection's last sign of life.
const std::vector<std::string> kFastTicks = {"--tick-ms", "20"};
constexpr int kCountdownMs = 60 * 6 * 20;

class ConnectionsEndToEnd : public orvo::test::DeviceSiteTest {
 protected:
  static bool WaitUntilClosed(const SimDevice& device, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !device.ServiceClosed(); waited += 20) {
      std::this_thread::sleep_for(20ms);
    }
    return device.ServiceClosed();
  }
  int OpenFrom(const std::string& ip) const { return orvo::test::ConnectFrom(ip, tcpPort_); }
  // Waits until the desktop program's link lists every one of the keys as
  // a device found and not registered.
  bool WaitUntilListed(const std::vector<std::string>& keys, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int link = OpenFrom("127.0.0.1");
    bool all = false;
    while (link >= 0 && !all && std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> listed = orvo::test::ListedUnmatchedMacs(link);
      all = std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return std::find(listed.begin(), listed.end(), key) != listed.end();
      });
      if (!all) std::this_thread::sleep_for(100ms);
    }
    if (link >= 0) ::close(link);
    return all;
  }
  static bool Closed(int fd) { return orvo::test::ClosedByService(fd); }
  // The desktop program's link: a connection from 127.0.0.1 asks for the
  // devices found and not registered. The milliseconds until the first
  // bytes of the answer came, or -1 when none came within timeoutMs.
  int DesktopAnswerMs(int timeoutMs) const {
    const auto start = std::chrono::steady_clock::now();
    const int fd = OpenFrom("127.0.0.1");
    if (fd < 0) return -1;
    const std::string ask = orvo::test::LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
    int answered = -1;
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
      pollfd readable{fd, POLLIN, 0};
      char byte = 0;
      if (::poll(&readable, 1, timeoutMs) == 1 && ::recv(fd, &byte, 1, 0) == 1) {
        answered = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
      }
    }
    ::close(fd);
    return answered;
  }

};

TEST_F(ConnectionsEndToEnd, ASilentVersion2ConnectionHoldingARegisteredMacEndsWithItsCountdownAndTheDeviceIsServed) {
  Register(0);
  StartService(kFastTicks);
  // While the device is away, another host claims its MAC as a device of
  // version 2 and is believed.
  SimDeviceConfig posing = Device(1);
  posing.mac = SimMac(0);
  posing.nodeappVer = 2;
  SimDevice poser(posing);
  ASSERT_EQ(poser.Connect(), 0) << poser.LastError();
  ASSERT_TRUE(WaitForColumn(0, "IP", posing.bindIp)) << service_->Output();
  ASSERT_TRUE(WaitForColumn(0, "State", "1"));
  // (A heartbeat tick that came before its report was handled probed it:
  // until then its version is not known.)
  const int probedBeforeItReported = poser.ProbeCount();

  // The device comes back: not believed while the other connection holds
  // its MAC.
  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitUntilClosed(device, ServiceWaitMs(5000))) << service_->Output();
  device.Disconnect();

  // The host keeps its connection open and sends nothing more: the
  // countdown ends it, with its trust, and the device is offline.
  ASSERT_TRUE(WaitUntilClosed(poser, ServiceWaitMs(4 * kCountdownMs))) << service_->Output();
  EXPECT_TRUE(service_->WaitForLine("sent nothing for its heartbeat period; the connection is closed.", 5000))
      << service_->Output();
  EXPECT_EQ(poser.ProbeCount(), probedBeforeItReported) << "a connection of version 2 is counted down, not probed";
  ASSERT_TRUE(WaitForColumn(0, "State", "0"));

  // The device connects again from its own address and is served.
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForColumn(0, "IP", SimAddress(0))) << service_->Output();
  ASSERT_TRUE(WaitForColumn(0, "State", "1"));
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
  EXPECT_TRUE(Acknowledged(device, 1)) << service_->Output();
  EXPECT_FALSE(device.ServiceClosed());
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ConnectionsEndToEnd, DevicesThatKeepToTheirHeartBeatOrSendEventsStayAndEarlierVersionsAreProbedNotAged) {
  struct Case {
    const char* what;
    int version;
    int heartBeatMs;  // HeartBeat messages this often (0: none)
    bool events;      // an event every 500 ms
    bool stays;
    // A HeartBeat message every 500 ms by datagram from the connection's own
    // address and port: a datagram is no sign of the connection's life.
    bool datagramHeartBeats = false;
  };
  const std::vector<Case> cases = {
      {"version 2, silent", 2, 0, false, false},
      {"version 2, a HeartBeat message every 500 ms", 2, 500, false, true},
      {"version 3, an event every 500 ms", 3, 0, true, true},
      {"version 1, silent", 1, 0, false, true},
      {"version 0, silent", 0, 0, false, true},
      {"version 2, HeartBeat messages by datagram only", 2, 0, false, false, true},
  };
  for (size_t n = 0; n < cases.size(); ++n) Register(static_cast<int>(n));
  StartService(kFastTicks);
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (size_t n = 0; n < cases.size(); ++n) {
    SimDeviceConfig config = Device(static_cast<int>(n));
    config.nodeappVer = cases[n].version;
    config.heartBeatIntervalMs = cases[n].heartBeatMs;
    devices.push_back(std::make_unique<SimDevice>(config));
    ASSERT_EQ(devices.back()->Connect(), 0) << devices.back()->LastError();
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    ASSERT_TRUE(WaitForColumn(static_cast<int>(n), "State", "1")) << cases[n].what << service_->Output();
  }
  // (A heartbeat tick that came before a report was handled probed its
  // connection: until then its version is not known.)
  std::vector<int> probedBeforeReports;
  for (auto& device : devices) probedBeforeReports.push_back(device->ProbeCount());

  std::vector<std::unique_ptr<orvo::sim::SimDatagramSocket>> forgers(cases.size());
  for (size_t n = 0; n < cases.size(); ++n) {
    if (!cases[n].datagramHeartBeats) continue;
    forgers[n] = std::make_unique<orvo::sim::SimDatagramSocket>(SimAddress(static_cast<int>(n)),
                                                                 devices[n]->LocalPort());
    ASSERT_TRUE(forgers[n]->IsOpen());
  }

  // Until the silent one of version 2 has run out, and as long again.
  int seq = 0;
  const auto run = [&](auto done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !done(); waited += 500) {
      for (size_t n = 0; n < cases.size(); ++n) {
        if (cases[n].events) {
          ASSERT_EQ(devices[n]->SendActivity(4, 1, "P1", "", 1714557600, ++seq), 0);
        }
        if (forgers[n]) {
          ASSERT_EQ(forgers[n]->SendTo(SimDevice::BuildFrame(0x10B, "", 0), "127.0.0.1", multicastPort_), 0);
        }
      }
      std::this_thread::sleep_for(500ms);
    }
  };
  run([&] { return devices[0]->ServiceClosed(); }, ServiceWaitMs(4 * kCountdownMs));
  ASSERT_TRUE(devices[0]->ServiceClosed()) << service_->Output();
  run([] { return false; }, kCountdownMs + 1000);

  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    EXPECT_EQ(devices[n]->ServiceClosed(), !c.stays) << c.what;
    EXPECT_EQ(Column(static_cast<int>(n), "State"), c.stays ? "1" : "0") << c.what;
    // Earlier versions are probed with the text; later ones are not.
    if (c.version <= 1) {
      EXPECT_GT(devices[n]->ProbeCount(), 0) << c.what;
    } else {
      EXPECT_EQ(devices[n]->ProbeCount(), probedBeforeReports[n]) << c.what;
    }
    if (c.events) {
      EXPECT_TRUE(Acknowledged(*devices[n], seq)) << c.what;
    }
  }
  EXPECT_EQ(service_->Terminate(), 0);
}

// One host's connections from one address: as many as one address may
// hold are kept (until they are closed for never reporting), the rest are
// closed as they come, in a line a minute; a device is served meanwhile.
TEST_F(ConnectionsEndToEnd, IdleConnectionsFromOneAddressLeaveARegisteredDeviceServedAndTheLogBounded) {
  Register(0);
  StartService();
  constexpr int kIdle = 400;
  constexpr int kHeld = 8;  // [TCP_SERVER] ConnectionsPerAddress when not set
  const std::string host = "127.0.0.60";
  std::vector<int> idle;
  for (int n = 0; n < kIdle; ++n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = orvo::sim::SocketAddress(host, 0);
    const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", tcpPort_);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service), 0) << n;
    idle.push_back(fd);
  }
  // The service has taken or closed each of them.
  const auto stillOpen = [&] {
    int open = 0;
    for (int fd : idle) {
      char bytes[256];
      ssize_t n = 0;
      while ((n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
      }
      open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    return open;
  };
  int open = kIdle;
  for (int waited = 0; waited < ServiceWaitMs(10000) && (open = stillOpen()) > kHeld; waited += 100) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(open, kHeld);

  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  EXPECT_TRUE(device.WaitForType("RequestStatus", ServiceWaitMs(5000))) << service_->Output();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
  EXPECT_TRUE(Acknowledged(device, 1)) << service_->Output();

  // A line for the refusals of the minute; the lines of the held
  // connections (taken, asked for their status) do not grow with the rest.
  EXPECT_EQ(service_->CountLines("refused: 8 connections from that address are held"), 1) << service_->Output();
  EXPECT_LT(service_->CountLines(host + ":"), 10 * kHeld) << service_->Output();
  EXPECT_EQ(stillOpen(), kHeld);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(service_->Terminate(), 0);
}

// Connections that are not registered devices' fill every place the
// service has (its descriptors allow 96 connections here): silent ones,
// re-opened as soon as they are closed, or ones that reported a made-up,
// unregistered MAC and stay. A registered device that connects then, and
// the desktop program's link, are served within seconds: the oldest of
// those connections that have had their chance give way.
TEST_F(ConnectionsEndToEnd, ConnectionsThatAreNotRegisteredDevicesGiveWayToANewDeviceAndTheDesktopLink) {
  constexpr int kFileLimit = 160;
  constexpr int kRoom = 96;  // 64 descriptors are kept for the service's own files
  constexpr int kHosts = 30;
  constexpr int kPerHost = 4;
  for (const bool identified : {false, true}) {
    SCOPED_TRACE(identified ? "identified with unregistered MACs" : "silent, re-opened when closed");
    folder_.Exec("DELETE FROM Devices;");
    Register(0);
    // Every connection's line is written: they tell when all places are
    // taken.
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_, true, kFileLimit,
                                                std::vector<std::string>{"--log-period-ms", "0"});
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();

    std::vector<std::unique_ptr<SimDevice>> made;  // identified ones
    std::vector<int> silent(kHosts * kPerHost, -1);
    std::unique_ptr<Presser> reopen;
    for (int n = 0; n < kHosts * kPerHost; ++n) {
      const std::string host = SimAddress(100 + n / kPerHost);
      if (identified) {
        SimDeviceConfig config = Device(0);
        config.bindIp = host;
        config.mac = SimMac(1000 + n);
        config.nodeappVer = 1;
        made.push_back(std::make_unique<SimDevice>(config));
        ASSERT_EQ(made.back()->Connect(), 0) << made.back()->LastError();
      } else {
        silent[n] = OpenFrom(host);
        ASSERT_GE(silent[n], 0) << n;
      }
    }
    if (!identified) {
      reopen = std::make_unique<Presser>([&](const std::atomic<bool>& running) {
        while (running) {
          for (size_t n = 0; n < silent.size(); ++n) {
            if (!Closed(silent[n])) continue;
            ::close(silent[n]);
            silent[n] = OpenFrom(SimAddress(100 + static_cast<int>(n) / kPerHost));
          }
          std::this_thread::sleep_for(50ms);
        }
      });
    }
    // Every place is taken (the others wait or are re-opened), and those
    // holding them have had their chance.
    ASSERT_TRUE(service_->WaitForLine(" connected", ServiceWaitMs(10000), kRoom)) << service_->Output();
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter) + 500ms);

    const auto start = std::chrono::steady_clock::now();
    SimDevice device(Device(0));
    ASSERT_EQ(device.Connect(), 0) << device.LastError();
    EXPECT_TRUE(device.WaitForType("RequestStatus", ServiceWaitMs(10000))) << service_->Output();
    ASSERT_TRUE(WaitForColumn(0, "State", "1", 10000)) << service_->Output();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(ServiceWaitMs(10000)));
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
    EXPECT_TRUE(Acknowledged(device, 1)) << service_->Output();
    const int desktopMs = DesktopAnswerMs(ServiceWaitMs(10000));
    EXPECT_GE(desktopMs, 0) << service_->Output();
    // The device keeps its place while the others still press.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter) + 500ms);
    EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(10000)), 0) << service_->Output();
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557601, 2), 0);
    EXPECT_TRUE(Acknowledged(device, 2)) << service_->Output();
    EXPECT_FALSE(device.ServiceClosed());
    EXPECT_GT(service_->CountLines("was closed to make room for a new connection"), 0) << service_->Output();

    reopen.reset();
    for (int fd : silent) {
      if (fd >= 0) ::close(fd);
    }
    made.clear();
    device.Disconnect();
    EXPECT_EQ(service_->Terminate(), 0);
  }
}

// A host behind a device's own address (a shared, translated address)
// holds as many silent connections as the address may and re-opens each
// as soon as it is closed: the device still gets in within seconds, the
// oldest of those connections giving way, and keeps its place, which does
// not count against the address's limit. Refusals name the setting.
TEST_F(ConnectionsEndToEnd, ASilentHostBehindADevicesAddressGivesWayToTheDevice) {
  constexpr int kHeld = 8;  // [TCP_SERVER] ConnectionsPerAddress when not set
  Register(0);
  StartService();
  const std::string shared = SimAddress(0);
  std::vector<int> silent(kHeld, -1);
  for (int& fd : silent) fd = OpenFrom(shared);
  Presser reopen([&](const std::atomic<bool>& running) {
    while (running) {
      for (int& fd : silent) {
        if (fd >= 0 && !Closed(fd)) continue;
        if (fd >= 0) ::close(fd);
        fd = OpenFrom(shared);
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  SimDevice device(Device(0));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ServiceWaitMs(15000));
  bool asked = false;
  int attempts = 0;
  while (!asked && std::chrono::steady_clock::now() < end) {
    ++attempts;
    device.Disconnect();
    if (device.Connect() != 0) continue;
    asked = device.WaitForType("RequestStatus", 1000);
  }
  ASSERT_TRUE(asked) << attempts << " attempts\n" << service_->Output();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
  EXPECT_TRUE(Acknowledged(device, 1)) << service_->Output();
  // Long after, with the host still pressing, the device is served.
  std::this_thread::sleep_for(2 * std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter));
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557601, 2), 0);
  EXPECT_TRUE(Acknowledged(device, 2)) << service_->Output();
  EXPECT_FALSE(device.ServiceClosed());
  reopen.Stop();
  for (int fd : silent) ::close(fd);

  EXPECT_GT(service_->CountLines("raise [TCP_SERVER] ConnectionsPerAddress"), 0) << service_->Output();
  EXPECT_GT(service_->CountLines("was closed to make room for a new connection from that address"), 0)
      << service_->Output();
  EXPECT_EQ(service_->Terminate(), 0);
}

// Streams of frames that a host can send at will from one address, on
// one connection or on eight: 4,160-byte junk frames, HeartBeat frames of
// a connection that has identified itself, 16-byte frames, a registered
// device's events. However many frames a stream has, the lines of one of
// them are written (the others are counted, and said once the minute is
// over); a device at another address is answered meanwhile.
TEST_F(ConnectionsEndToEnd, AStreamOfFramesFromOneAddressWritesTheLinesOfOneFrameAndADeviceIsAnsweredMeanwhile) {
  Register(0);
  Register(23);
  StartService();
  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();

  std::string junk(4150, '\0');  // a frame of 4,160 bytes with its header
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(1 + i * 37 % 250);
  struct Stream {
    const char* what;
    int host;         // the simulated address the stream comes from
    int connections;  // from that address
    std::string frame;
    int frames;       // on each connection
    bool identified;  // each connection first reports an unregistered MAC (NodeappVer 1)
  };
  // (0x102 ReportStatus, 0x10B HeartBeat, 0x124 ReportActivity.)
  const Stream streams[] = {
      {"4,160-byte junk frames on 8 connections", 20, 8, SimDevice::BuildFrame(0x102, junk, 0), 100, false},
      {"HeartBeat frames of an identified connection", 21, 1, SimDevice::BuildFrame(0x10B, "", 0), 2000, true},
      {"16-byte frames on 8 connections", 22, 8, SimDevice::BuildFrame(0x124, "<Msg/>", 0), 500, false},
  };
  ASSERT_EQ(streams[0].frame.size(), 4160u);
  ASSERT_EQ(streams[2].frame.size(), 16u);
  int seq = 0;
  int marker = 1000;  // the MACs that end the streams
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    const size_t before = service_->Output().size();
    std::vector<std::unique_ptr<SimDevice>> hosts;
    for (int c = 0; c < stream.connections; ++c) {
      SimDeviceConfig config = Device(stream.host);
      config.mac = SimMac(100 + c);  // not registered
      config.nodeappVer = 1;
      config.answerStatus = stream.identified;
      hosts.push_back(std::make_unique<SimDevice>(config));
      ASSERT_EQ(hosts.back()->Connect(), 0) << hosts.back()->LastError();
      if (stream.identified) {
        ASSERT_TRUE(service_->WaitForLine("connected device not matched, MAC=" + Key(100 + c), ServiceWaitMs(5000)))
            << service_->Output();
      }
    }
    std::string bytes;
    for (int n = 0; n < stream.frames; ++n) bytes += stream.frame;
    std::vector<std::thread> senders;
    for (auto& host : hosts) {
      senders.emplace_back([&, h = host.get()] { EXPECT_EQ(h->SendRaw(bytes.data(), bytes.size()), 0); });
    }
    // The device is answered while the stream is handled.
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, ++seq), 0);
    EXPECT_TRUE(Acknowledged(device, seq)) << service_->Output();
    for (auto& sender : senders) sender.join();
    // Each connection ends its stream with a report of a MAC of its own:
    // once that is listed, the connection's frames have been handled.
    std::vector<std::string> ends;
    for (auto& host : hosts) {
      SimDeviceConfig end = host->Config();
      end.mac = SimMac(++marker);
      ends.push_back(Key(marker));
      const std::string report = orvo::sim::StatusFrame(end);
      ASSERT_EQ(host->SendRaw(report.data(), report.size()), 0);
    }
    // (Listed, not logged: the lines of one address are one kind's a minute.)
    ASSERT_TRUE(WaitUntilListed(ends, ServiceWaitMs(30000))) << service_->Output();
    // The lines of the stream's one logged frame (a body of 4 KB at most,
    // some 12 KB in the log) and of the connections (taken, asked for their
    // status, listed), not of all its frames.
    const std::string from = "(" + SimAddress(stream.host) + ":";
    EXPECT_LE(service_->CountLines(from), 3) << service_->Output();
    EXPECT_LE(service_->Output().size() - before, 32u * 1024 + 1024u * stream.connections) << service_->Output();
    for (auto& host : hosts) host->Disconnect();
  }

  // A registered device's own events: each stored once and answered (what
  // the service could not hold of them at once is dropped unanswered, and
  // the device sends it again, as devices do), the lines of its first frame
  // (its status report) written, and of the frames dropped one line.
  SimDevice fast(Device(23));
  ASSERT_EQ(fast.Connect(), 0) << fast.LastError();
  ASSERT_TRUE(WaitForColumn(23, "State", "1")) << service_->Output();
  constexpr int kEvents = 500;
  for (int n = 1; n <= kEvents; ++n) ASSERT_EQ(fast.SendActivity(4, 1, "P2", "", 1714557600, n), 0);
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, ++seq), 0);
  EXPECT_TRUE(Acknowledged(device, seq)) << service_->Output();
  std::set<int> answered;
  for (int round = 0; round < 50 && answered.size() < static_cast<size_t>(kEvents); ++round) {
    // Until no more answers come for a while: what is left was dropped.
    for (size_t before = SIZE_MAX; before != answered.size();) {
      before = answered.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(ServiceWaitMs(1000)));
      for (const SimMessage& m : fast.Received()) {
        if (m.type == "Ack" && m.Param("Result") == "0") answered.insert(std::atoi(m.Param("MsgSeq").c_str()));
      }
    }
    for (int n = 1; n <= kEvents; ++n) {
      if (answered.count(n) == 0) {
        ASSERT_EQ(fast.SendActivity(4, 1, "P2", "", 1714557600, n), 0);
      }
    }
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(kEvents));
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID='P2'"), std::to_string(kEvents));
  EXPECT_LE(service_->CountLines("(" + SimAddress(23) + ":"), 3) << service_->Output();
  EXPECT_LE(service_->CountLines("ID = 0x124"), 1) << service_->Output();
  EXPECT_EQ(service_->Terminate(), 0);
}

// One host claims the MAC of a registered device that is away on
// connection after connection: each new claim takes the place of the one
// before, so the host holds one trusted place (besides the few connections
// an address may hold unidentified), and the places stay free for a new
// device and the desktop link.
TEST_F(ConnectionsEndToEnd, OneAddressClaimingAnAwayDevicesMacOnConnectionAfterConnectionHoldsOnePlace) {
  constexpr int kFileLimit = 160;  // 96 places
  Register(0);
  Register(1);
  StartService({}, kFileLimit);
  const int before = orvo::test::OpenSockets(service_->Pid());
  ASSERT_GT(before, 0);
  orvo::sim::SimFloodConfig config;
  config.first = 300;
  config.addresses = 1;
  config.perAddress = 120;
  config.servicePort = tcpPort_;
  config.claimMac = SimMac(0);
  orvo::sim::SimFlood claims(config);
  claims.Start();
  ASSERT_TRUE(service_->WaitForLine("was open; that connection is closed", ServiceWaitMs(10000)))
      << service_->Output();
  for (int waited = 0; waited < ServiceWaitMs(10000) && claims.Counts().closed < 300; waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(claims.Counts().closed, 300) << service_->Output();
  // The connections the service holds (those the flood made beyond them
  // wait in the backlog), seen apart from one it is just refusing: the
  // fewest of a few looks.
  const auto held = [&] {
    int fewest = orvo::test::OpenSockets(service_->Pid());
    for (int n = 0; n < 10; ++n) {
      std::this_thread::sleep_for(20ms);
      fewest = std::min(fewest, orvo::test::OpenSockets(service_->Pid()));
    }
    return fewest - before;
  };
  EXPECT_LE(held(), 1 + kConnectionsPerAddress);

  SimDevice device(Device(1));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  EXPECT_TRUE(device.WaitForType("RequestStatus", ServiceWaitMs(5000))) << service_->Output();
  EXPECT_TRUE(WaitForColumn(1, "State", "1")) << service_->Output();
  EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(5000)), 0) << service_->Output();
  // Besides them, the device's and the link's (its end may not be read
  // yet).
  EXPECT_LE(held(), 1 + kConnectionsPerAddress + 2);
  claims.Stop();
  device.Disconnect();
  EXPECT_EQ(service_->Terminate(), 0);
}

// Connections that each report a made-up device, re-opened as soon as they
// are closed, from more addresses than the worker handles at once: a
// connected device's events are answered, a device that connects meanwhile
// is served and kept, and the desktop link answers.
TEST_F(ConnectionsEndToEnd, DuringAFloodOfMadeUpReportsADevicesEventsAreAnsweredAndANewDeviceIsServedAndKept) {
  constexpr int kFileLimit = 1024;  // 960 places
  Register(0);
  Register(1);
  StartService({}, kFileLimit);
  SimDevice connected(Device(0));
  ASSERT_EQ(connected.Connect(), 0) << connected.LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();

  orvo::sim::SimFloodConfig config;
  config.first = 400;
  config.addresses = 200;
  config.perAddress = 6;
  config.servicePort = tcpPort_;
  orvo::sim::SimFlood flood(config);
  flood.Start();
  for (int waited = 0; waited < ServiceWaitMs(10000) && flood.Counts().closed < 2000; waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(flood.Counts().closed, 2000) << "the flood fills the places and they are turned over";

  int seq = 0;
  for (int n = 0; n < 10; ++n) {
    ASSERT_EQ(connected.SendActivity(4, 1, "P1", "", 1714557600, ++seq), 0);
    EXPECT_TRUE(Acknowledged(connected, seq)) << seq;
  }
  SimDevice newcomer(Device(1));
  ASSERT_EQ(newcomer.Connect(), 0) << newcomer.LastError();
  EXPECT_TRUE(newcomer.WaitForType("RequestStatus", ServiceWaitMs(5000)));
  EXPECT_TRUE(WaitForColumn(1, "State", "1"));
  EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(5000)), 0);
  // Kept while the flood goes on.
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter) + 1s);
  EXPECT_FALSE(newcomer.ServiceClosed());
  ASSERT_EQ(newcomer.SendActivity(4, 1, "P2", "", 1714557600, 1), 0);
  EXPECT_TRUE(Acknowledged(newcomer, 1));
  EXPECT_FALSE(connected.ServiceClosed());
  flood.Stop();
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), std::to_string(seq + 1));
  connected.Disconnect();
  newcomer.Disconnect();
  EXPECT_EQ(service_->Terminate(), 0);
}

}  // namespace

namespace {

// A HeartBeat frame (10 bytes, no body).
std::string HeartBeatFrame() { return SimDevice::BuildFrame(0x10B, "", 0); }

// Processes of another user that connect to the service's port from the
// desktop program's address as fast as they can and reset each connection
// at once (only root can start them).
class OtherUserFlood {
 public:
  OtherUserFlood(int port, int processes) {
    void* shared =
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    attempts_ = new (shared) std::atomic<long>(0);
    const pid_t parent = ::getpid();
    const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port);
    for (int n = 0; n < processes; ++n) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // (a change of user clears it)
        if (::getppid() != parent) ::_exit(0);
        const linger reset{1, 0};
        for (;;) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          if (fd < 0) continue;
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          ::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service);
          ::close(fd);
          attempts_->fetch_add(1, std::memory_order_relaxed);
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~OtherUserFlood() {
    Stop();
    if (attempts_ != nullptr) ::munmap(attempts_, sizeof *attempts_);
  }
  OtherUserFlood(const OtherUserFlood&) = delete;
  OtherUserFlood& operator=(const OtherUserFlood&) = delete;
  void Stop() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    pids_.clear();
  }
  bool Running() const { return !pids_.empty(); }
  long Attempts() const { return attempts_ != nullptr ? attempts_->load() : 0; }

  static constexpr uid_t kOtherUid = 65534;

 private:
  std::vector<pid_t> pids_;
  std::atomic<long>* attempts_ = nullptr;
};

}  // namespace

// A connection that ends, however it ends and whatever it sent before, is
// ended at once: every frame it sent is handled, in order; its device goes
// offline and its MAC is free for the device's next connection, from
// another address too (a new lease). A device that only ended its sending
// (a half-close) and still reads gets the answers to its events first, then
// the service's close.
TEST_F(ConnectionsEndToEnd, AConnectionThatEndsIsEndedAtOnceAfterItsFramesAreHandled) {
  using End = SimDevice::End;
  struct Case {
    const char* what;
    int nodeappVer;
    int events;  // sent before the end, after a HeartBeat
    End end;
  };
  const Case cases[] = {
      {"a HeartBeat, then a close in the same segment", 2, 0, End::kClose},
      {"20 events, then a close", 2, 20, End::kClose},
      {"5 events, then a half-close of a version 1 device", 1, 5, End::kHalfClose},
      {"3 events, then a half-close of a version 2 device", 2, 3, End::kHalfClose},
      {"5 events, then a reset", 2, 5, End::kReset},
  };
  for (size_t k = 0; k < std::size(cases); ++k) Register(static_cast<int>(k));
  StartService();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimDeviceConfig config = Device(n);
    config.nodeappVer = c.nodeappVer;
    SimDevice device(config);
    ASSERT_EQ(device.Connect(), 0) << device.LastError();
    ASSERT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output();
    const std::string person = "E" + std::to_string(n);
    std::string bytes = HeartBeatFrame();
    for (int seq = 1; seq <= c.events; ++seq) {
      bytes += SimDevice::BuildFrame(
          0x124, orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, person, "", 1714557600, seq)),
          1);
    }
    ASSERT_EQ(device.SendAndEnd(bytes, c.end), 0);
    EXPECT_TRUE(WaitForColumn(n, "State", "0", 5000)) << service_->Output();
    const std::string count = "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID='" + person + "'";
    if (c.end == End::kReset) {
      // A reset may end the connection before its frames are read or
      // handled, or after some were handed on while the rest still waited
      // for their turn (those are dropped): some may be stored though no
      // answer could reach the device, which sends them all again below,
      // where each must be stored once.
      EXPECT_LE(std::stoi(folder_.Query(count)), c.events);
    } else {
      EXPECT_EQ(folder_.Query(count), std::to_string(c.events));
    }
    if (c.end == End::kHalfClose) {
      for (int waited = 0; waited < ServiceWaitMs(5000) && !device.ServiceClosed(); waited += 20) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(device.ServiceClosed());
      // Each event was answered before the close (what came before the
      // service's end of the connection).
      for (int seq = 1; seq <= c.events; ++seq) {
        EXPECT_EQ(device.Count([seq](const SimMessage& m) {
          return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq);
        }),
                  1)
            << "event " << seq;
      }
      device.Disconnect();
    }
    // The device comes back from another address: its MAC is free.
    config.bindIp = SimAddress(200 + n);
    SimDevice back(config);
    ASSERT_EQ(back.Connect(), 0) << back.LastError();
    EXPECT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output();
    EXPECT_EQ(Column(n, "IP"), SimAddress(200 + n));
    // What the device sends again is answered and stored once.
    for (int seq = 1; seq <= c.events; ++seq) {
      ASSERT_EQ(back.SendActivity(4, 1, person, "", 1714557600, seq), 0);
    }
    for (int seq = 1; seq <= c.events; ++seq) {
      EXPECT_TRUE(back.WaitFor(
          [seq](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
          ServiceWaitMs(5000)))
          << "event " << seq;
    }
    EXPECT_EQ(folder_.Query(count), std::to_string(c.events));
    back.Disconnect();
    EXPECT_TRUE(WaitForColumn(n, "State", "0")) << service_->Output();
    ++n;
  }
  EXPECT_EQ(service_->CountLines("is claimed by"), 0) << service_->Output();
}

// Connections that are not registered devices' take every place and keep
// sending, re-opened when closed: valid frames without identifying
// themselves, or status reports of made-up devices with their sockets kept
// full. Neither holds a place by it: once asked for their status some
// seconds ago, or once their first report is handled, they give way to a
// registered device, which is then served and kept, and to the desktop
// program's link (only a first report of theirs waiting would keep them).
TEST_F(ConnectionsEndToEnd, ConnectionsThatKeepSendingGiveWayToANewDeviceAndTheLinkOnceTheyHaveHadTheirChance) {
  constexpr int kFileLimit = 160;
  constexpr int kRoom = 96;  // 64 descriptors are kept for the service's own files
  struct Case {
    const char* what;
    int hosts;
    int perHost;
    bool reports;  // status reports of made-up devices, else HeartBeats
    bool fill;     // as much as each socket takes, else a burst every 100 ms
  };
  // Bursts of either, more than the service reads and takes of a
  // connection at once, and more than it handles meanwhile: something of
  // each always waits to be read or handled.
  const Case cases[] = {
      {"HeartBeats without identifying themselves", 30, 4, false, false},
      {"status reports of made-up devices, their sockets kept full", 13, kConnectionsPerAddress, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM Devices;");
    Register(0);
    StartService({}, kFileLimit);
    std::vector<int> fds(static_cast<size_t>(c.hosts * c.perHost), -1);
    std::vector<std::string> bursts(fds.size());
    const auto host = [&](size_t n) { return SimAddress(100 + static_cast<int>(n) / c.perHost); };
    for (size_t n = 0; n < fds.size(); ++n) {
      SimDeviceConfig config = Device(0);
      config.bindIp = host(n);
      config.mac = SimMac(1000 + static_cast<int>(n));  // not registered
      for (int k = 0; k < (c.reports ? 8 : 800); ++k) {
        bursts[n] += c.reports ? orvo::sim::StatusFrame(config) : HeartBeatFrame();
      }
      fds[n] = orvo::test::ConnectFrom(host(n), tcpPort_, false);
    }
    Presser press([&](const std::atomic<bool>& running) {
      while (running) {
        for (size_t n = 0; n < fds.size() && running; ++n) {
          if (fds[n] >= 0 && !Closed(fds[n])) {
            while (::send(fds[n], bursts[n].data(), bursts[n].size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                       static_cast<ssize_t>(bursts[n].size()) &&
                   c.fill) {
            }
            continue;
          }
          if (fds[n] >= 0) ::close(fds[n]);
          fds[n] = orvo::test::ConnectFrom(host(n), tcpPort_, false);
        }
        std::this_thread::sleep_for(c.fill ? 5ms : 100ms);
      }
    });
    ASSERT_TRUE(service_->WaitForLine(std::to_string(kRoom) + " connections are held, as many as this process can",
                                      ServiceWaitMs(10000)))
        << service_->Output();
    if (c.reports) {
      ASSERT_TRUE(service_->WaitForLine("connected device not matched", ServiceWaitMs(10000)));
    }
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter) + 500ms);

    SimDevice device(Device(0));
    ASSERT_EQ(device.Connect(), 0) << device.LastError();
    EXPECT_TRUE(device.WaitForType("RequestStatus", ServiceWaitMs(15000))) << service_->Output();
    ASSERT_TRUE(WaitForColumn(0, "State", "1", 15000)) << service_->Output();
    EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(15000)), 0) << service_->Output();
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
    EXPECT_TRUE(Acknowledged(device, 1)) << service_->Output();
    // Kept while the others still press.
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveWayAfter) + 500ms);
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557601, 2), 0);
    EXPECT_TRUE(Acknowledged(device, 2)) << service_->Output();
    EXPECT_FALSE(device.ServiceClosed());
    EXPECT_GT(service_->CountLines("was closed to make room for a new connection"), 0) << service_->Output();
    press.Stop();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    device.Disconnect();
    EXPECT_EQ(service_->Terminate(), 0);
  }
}

// The desktop program's link finds a place however many device-side
// connections hold the room: here registered devices, which never give way,
// hold all of it and another waits.
TEST_F(ConnectionsEndToEnd, TheDesktopLinkIsServedWhileRegisteredDevicesHoldEveryPlace) {
  constexpr int kRoom = 5;
  for (int n = 0; n <= kRoom; ++n) Register(n);
  StartService({}, 64 + kRoom);
  if (service_->CountLines("the desktop program's link cannot have a queue of its own here") > 0) {
    GTEST_SKIP() << "this system cannot steer the desktop program's connections to a listener of their own";
  }
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kRoom; ++n) {
    devices.push_back(std::make_unique<SimDevice>(Device(n)));
    ASSERT_EQ(devices.back()->Connect(), 0) << devices.back()->LastError();
    ASSERT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output();
  }
  SimDevice waiting(Device(kRoom));
  ASSERT_EQ(waiting.Connect(), 0) << waiting.LastError();  // waits in the backlog
  EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(10000)), 0) << service_->Output();
  EXPECT_GE(DesktopAnswerMs(ServiceWaitMs(10000)), 0) << service_->Output();
  // The waiting device is taken once one of the others leaves.
  EXPECT_EQ(Column(kRoom, "State"), "0");
  devices.front()->Disconnect();
  EXPECT_TRUE(WaitForColumn(kRoom, "State", "1", 10000)) << service_->Output();
}

// Another local account floods the desktop program's address with
// connections it resets at once (over 100,000 a second here): the desktop
// program's link, which sends its first request as it connects, finds room
// in its listener's queue whenever it connects (the kernel never has to
// drop its handshake and try again a second later) and is answered, one
// that sends nothing yet is taken too, and a connected device is served
// meanwhile.
TEST_F(ConnectionsEndToEnd, TheDesktopLinkIsTakenAtOnceWhileAnotherLocalAccountFloodsItsAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "the flood runs as another user, which only root can start";
  Register(0);
  StartService();
  if (service_->CountLines("the desktop program's link cannot have a queue of its own here") > 0) {
    GTEST_SKIP() << "this system cannot steer the desktop program's connections to a listener of their own";
  }
  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();

  OtherUserFlood flood(tcpPort_, 4);
  ASSERT_TRUE(flood.Running());
  // (Its connections send nothing: they never reach the service, whose
  // link listener takes a connection once something came on it.)
  for (int waited = 0; flood.Attempts() < 10000 && waited < ServiceWaitMs(10000); waited += 10) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(flood.Attempts(), 10000);
  // Long enough for a queue drained too slowly to fill.
  std::this_thread::sleep_for(1s);
  const long before = flood.Attempts();
  for (int seq = 1; seq <= 10; ++seq) {
    SCOPED_TRACE("link " + std::to_string(seq));
    const int link = orvo::test::ConnectFrom("127.0.0.1", tcpPort_, false);
    ASSERT_GE(link, 0);
    pollfd writable{link, POLLOUT, 0};
    int error = -1;
    socklen_t errorLength = sizeof error;
    ASSERT_EQ(::poll(&writable, 1, ServiceWaitMs(30000)), 1) << "the link's connection was never made";
    ASSERT_EQ(::getsockopt(link, SOL_SOCKET, SO_ERROR, &error, &errorLength), 0);
    ASSERT_EQ(error, 0);
    const std::string ask = orvo::test::LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
    ASSERT_EQ(::send(link, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    pollfd readable{link, POLLIN, 0};
    char byte = 0;
    EXPECT_TRUE(::poll(&readable, 1, ServiceWaitMs(30000)) == 1 && ::recv(link, &byte, 1, 0) == 1);
    // Nothing of the link's connection had to be sent again: its handshake
    // found room in the queue.
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(link, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    EXPECT_EQ(info.tcpi_total_retrans, 0u);
    ::close(link);
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, seq), 0);
    EXPECT_TRUE(Acknowledged(device, seq)) << service_->Output().substr(0, 4096);
  }
  // A link that sends nothing yet is taken too (once the kernel has
  // repeated its handshake, about a second later).
  {
    const int idle = OpenFrom("127.0.0.1");
    ASSERT_GE(idle, 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(idle, reinterpret_cast<sockaddr*>(&own), &length);
    EXPECT_TRUE(service_->WaitForLine("127.0.0.1:" + std::to_string(ntohs(own.sin_port)) + " connected",
                                      ServiceWaitMs(10000)))
        << service_->Output().substr(0, 4096);
    ::close(idle);
  }
  EXPECT_GT(flood.Attempts() - before, 10000) << "the flood was running";
  flood.Stop();
  EXPECT_FALSE(device.ServiceClosed());
  device.Disconnect();
  EXPECT_EQ(service_->Terminate(), 0);
}

// What one connection sends writes a few lines of each kind, whatever it
// sends and however fast: frames with a wrong CRC of a connection that
// never identifies itself (once a minute per source), the Acks of a
// registered device that its handler passes on to a desktop program that
// is not linked (once a second per device, with the count of the rest).
TEST_F(ConnectionsEndToEnd, OneConnectionsFloodWritesAFewLinesOfEachKind) {
  Register(0);
  StartService();
  std::string bad = HeartBeatFrame();
  bad[2] = static_cast<char>(bad[2] ^ 0x5A);  // its CRC
  std::string bytes;
  for (int n = 0; n < 20000; ++n) bytes += bad;
  {
    SimDeviceConfig config = Device(40);
    config.answerStatus = false;
    SimDevice stranger(config);
    ASSERT_EQ(stranger.Connect(), 0) << stranger.LastError();
    // Ended once all of it is read.
    ASSERT_EQ(stranger.SendAndEnd(bytes, SimDevice::End::kClose), 0);
    ASSERT_TRUE(service_->WaitForLine("OnDeviceDisconnected " + SimAddress(40), ServiceWaitMs(30000)))
        << service_->Output();
  }
  EXPECT_EQ(service_->CountLines("CRC mismatch"), 1) << service_->Output().substr(0, 4096);

  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
  const auto start = std::chrono::steady_clock::now();
  std::string acks;
  for (int n = 0; n < 5000; ++n) {
    acks += SimDevice::BuildFrame(
        0x101, orvo::sim::MessageBody("Ack", {{"MsgID", "10"}, {"MsgCRC", "0"}, {"Result", "0"}, {"Info", ""}}), 1);
  }
  ASSERT_EQ(device.SendRaw(acks.data(), acks.size()), 0);
  // An event after them is answered once they are handled (what the
  // service could not hold of them is dropped unanswered: the device sends
  // its event again until it is answered, as devices do).
  bool answered = false;
  for (int tries = 0; tries < 20 && !answered; ++tries) {
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
    answered = Acknowledged(device, 1, 2000);
  }
  ASSERT_TRUE(answered) << service_->Output().substr(0, 4096);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const int failed = service_->CountLines("SendTcpMsg failed.");
  EXPECT_GE(failed, 1);
  EXPECT_LE(failed, seconds.count() + 2) << service_->Output().substr(0, 4096);
  // The lines left out are counted, by the device.
  EXPECT_TRUE(service_->WaitForLine("more log lines about what " + Key(0) + " sent were left out",
                                    ServiceWaitMs(5000)))
      << service_->Output().substr(0, 8192);

  // Reads over TFTP, from the device's address, of files that are not there.
  const auto reads = std::chrono::steady_clock::now();
  for (int n = 0; n < 60; ++n) {
    std::string data;
    EXPECT_NE(device.TftpGet("DownLoad/Avatar/missing-" + std::to_string(n) + ".jpg", &data), 0);
  }
  const auto readSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - reads).count();
  const int missing = service_->CountLines("not found:");
  EXPECT_GE(missing, 1);
  EXPECT_LE(missing, readSeconds + 2) << service_->Output().substr(0, 8192);
}

// One host claims the MACs of many registered devices that are away, one
// connection each, and every second sends on each a status report and
// twice an Ack (its handler passes it on to a desktop program that is not
// linked) and a frame with a wrong CRC: each logs a line, once a second per
// device and kind. The log holds at most the registered devices' budget of
// such lines and each device's report once a minute, the lines left out are
// told in a line a second, and a device claimed once the budget is spent
// has its report logged.
TEST_F(ConnectionsEndToEnd, OneHostClaimingManyRegisteredMacsWritesTheDevicesBudgetOfLinesAndEachReport) {
  constexpr int kDevices = 500;
  constexpr int kFloodSeconds = 30;
  constexpr long kBudget = 20000;    // the registered devices' lines a minute
  constexpr long kOtherLines = 1000;  // the service's own, the connections', the outside sources'
  const std::string host = SimAddress(300);
  std::string rows;
  for (int n = 0; n <= kDevices; ++n) rows += std::string(n > 0 ? "," : "") + "('" + Key(n) + "', 0, '', '', '')";
  folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES " + rows + ";");
  const auto start = std::chrono::steady_clock::now();
  StartService();
  const auto online = [this] {
    return std::atoi(folder_.Query("SELECT COUNT(*) FROM Devices WHERE State=1").c_str());
  };
  const auto report = [this, &host](int n) {
    SimDeviceConfig config = Device(n);
    config.bindIp = host;
    return orvo::sim::StatusFrame(config);
  };
  std::vector<std::string> reports;
  for (int n = 0; n < kDevices; ++n) reports.push_back(report(n));
  const std::vector<int> fds = orvo::test::ConnectReporting(host, tcpPort_, reports, online, ServiceWaitMs(60000));
  ASSERT_EQ(online(), kDevices) << service_->Output().substr(0, 4096);

  std::string bad = HeartBeatFrame();
  bad[2] = static_cast<char>(bad[2] ^ 0x5A);  // its CRC
  const std::string ack = SimDevice::BuildFrame(
      0x101, orvo::sim::MessageBody("Ack", {{"MsgID", "10"}, {"MsgCRC", "0"}, {"Result", "0"}, {"Info", ""}}), 1);
  for (int second = 0; second < kFloodSeconds; ++second) {
    const auto next = std::chrono::steady_clock::now() + 1s;
    for (size_t n = 0; n < fds.size(); ++n) {
      const std::string frames = reports[n] + ack + bad + ack + bad;
      ASSERT_EQ(::send(fds[n], frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
    }
    std::this_thread::sleep_until(next);
  }
  // Until what they sent is handled: the log is quiet for two seconds.
  for (size_t before = 0, now = 1; before != now && std::chrono::steady_clock::now() - start < 5min;) {
    before = service_->Output().size();
    std::this_thread::sleep_for(2s);
    now = service_->Output().size();
  }
  const std::vector<int> late = orvo::test::ConnectReporting(
      host, tcpPort_, {report(kDevices)}, [this] { return Column(kDevices, "State") == "1" ? 1 : 0; },
      ServiceWaitMs(30000));
  EXPECT_TRUE(service_->WaitForLine(Key(kDevices) + " reported its status from (" + host + ":", ServiceWaitMs(10000)))
      << service_->Output().substr(0, 4096);
  const std::string output = service_->Output();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (int fd : fds) ::close(fd);
  for (int fd : late) ::close(fd);

  // The budget and the reports of each minute begun since the start.
  const long minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count() + 1;
  const long lines = std::count(output.begin(), output.end(), '\n');
  EXPECT_LT(lines, minutes * (kBudget + kDevices + 1) + kOtherLines) << output.substr(0, 4096);
  EXPECT_GT(service_->CountLines("CRC mismatch"), 0);
  for (int n = 0; n < kDevices; ++n) {
    ASSERT_GT(service_->CountLines(Key(n) + " reported its status from (" + host + ":"), 0) << n;
  }
  const int told = service_->CountLines("more log lines about what");
  EXPECT_GT(told, 0);
  EXPECT_LE(told, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 2)
      << output.substr(0, 4096);
}

// Once the lines about outside sources have spent their budget for the
// minute (reports of made-up devices by datagram from thousands of
// addresses), a registered device's status report is still logged, with its
// MAC and address.
TEST_F(ConnectionsEndToEnd, ARegisteredDevicesReportIsLoggedWhenTheOutsideBudgetIsSpent) {
  Register(0);
  StartService();
  constexpr int kSources = 2500;
  for (int n = 0; n < kSources; ++n) {
    SimDeviceConfig config;
    config.mac = SimMac(5000 + n);
    const std::string address = SimAddress(1000 + n);
    orvo::sim::SimDatagramSocket source(address, 0);
    ASSERT_TRUE(source.IsOpen()) << address;
    ASSERT_EQ(source.SendTo(orvo::sim::StatusFrame(config), "127.0.0.1", multicastPort_), 0);
    if (n % 100 == 99) std::this_thread::sleep_for(20ms);  // within what the service reads a moment
  }
  // Spent: a new source's lines are left out.
  ASSERT_TRUE(service_->WaitForLine("device not matched", ServiceWaitMs(5000))) << service_->Output().substr(0, 2048);
  std::this_thread::sleep_for(1s);
  {
    SimDeviceConfig config;
    config.mac = SimMac(9999);
    orvo::sim::SimDatagramSocket late(SimAddress(900), 0);
    ASSERT_EQ(late.SendTo(orvo::sim::StatusFrame(config), "127.0.0.1", multicastPort_), 0);
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(service_->CountLines("(" + SimAddress(900) + ":"), 0) << "the budget is not spent";

  SimDevice device(Device(0));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output().substr(0, 2048);
  EXPECT_TRUE(service_->WaitForLine(Key(0) + " reported its status from (" + SimAddress(0) + ":", ServiceWaitMs(5000)));
}

// Registered devices that send as fast as they can take a turn each: the
// worker handles a frame of each of them, then what other sources sent, so
// a new device's report is handled after at most a round of theirs, not
// after all they have queued. (Every frame's lines are
// written: the log shows the order the worker handled them in.)
TEST_F(ConnectionsEndToEnd, TrustedConnectionsFloodingTakeATurnEachAndANewDevicesReportWaitsForOneRound) {
  constexpr int kFlooders = 16;
  for (int n = 0; n <= kFlooders; ++n) Register(n);
  StartService({"--log-period-ms", "0"});
  std::vector<std::unique_ptr<SimDevice>> flooders;
  for (int n = 0; n < kFlooders; ++n) {
    flooders.push_back(std::make_unique<SimDevice>(Device(n)));
    ASSERT_EQ(flooders.back()->Connect(), 0) << flooders.back()->LastError();
    ASSERT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output().substr(0, 4096);
  }
  std::vector<std::unique_ptr<Presser>> pressers;
  for (auto& flooder : flooders) {
    pressers.push_back(std::make_unique<Presser>([device = flooder.get()](const std::atomic<bool>& running) {
      while (running && device->SendRequestACID("0", 1) == 0) {
      }
    }));
  }
  // They keep the worker busy.
  ASSERT_TRUE(service_->WaitForLine("Sending KeySendMsg", ServiceWaitMs(10000)));
  std::this_thread::sleep_for(1s);
  SimDevice device(Device(kFlooders));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  const bool online = WaitForColumn(kFlooders, "State", "1", 30000);
  // A send blocked until the service reads on ends with its connection.
  for (auto& flooder : flooders) flooder->Disconnect();
  pressers.clear();
  ASSERT_TRUE(online);

  // The requests the worker took between its report's receipt and its
  // handling: at most the rest of the round it was in. (Their files are
  // made beside the worker, so the files sent meanwhile tell nothing of
  // its rounds; and how soon the device answers the service's ask is the
  // device's own time.) The service's log is written by a thread of its
  // own and read here through a pipe, so the lines of the report may come
  // after the database says the device is online; once its handling's line
  // has come, every line logged before it has too.
  const std::string peer = SimAddress(kFlooders) + ":" + std::to_string(device.LocalPort());
  ASSERT_TRUE(service_->WaitForLine("(" + peer + ")ID = 0x102", ServiceWaitMs(10000)));
  const std::string output = service_->Output();
  const size_t connected = output.find(peer + " connected");
  ASSERT_NE(connected, std::string::npos);
  const std::string report = orvo::sim::StatusFrame(Device(kFlooders));
  const size_t received = output.find("RECV TCP " + std::to_string(report.size()) + " bytes.", connected);
  const size_t reported = output.find("(" + peer + ")ID = 0x102", connected);
  ASSERT_NE(received, std::string::npos);
  ASSERT_NE(reported, std::string::npos);
  int taken = 0;
  for (size_t at = output.find("ID = 0x167", received); at < reported; at = output.find("ID = 0x167", at + 1)) {
    ++taken;
  }
  EXPECT_LE(taken, 2 * kFlooders);
}
