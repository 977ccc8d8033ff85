// orvo-sim: runs simulated devices against a running ORVOServices and prints
// what they receive.
//
//   orvo-sim [--count N] [--first N] [--service-ip IP] [--port N]
//            [--multicast-port N] [--model M] [--firmware F] [--discover]
//            [--bootup] [--heartbeat-ms N] [--duration S]
//            [--reconnect-ms N] [--activity-ms N]
//
// Device n binds SimAddress(first + n) and has MAC SimMac(first + n). With
// --discover the devices wait for the service's announcement (or, with
// --bootup, announce themselves) instead of connecting at once. With
// --reconnect-ms a device that cannot connect, or whose connection the
// service ended, tries again that often (as a real device does); with
// --activity-ms each connected device reports an accepted card that often.
// Connections, refusals and reports are printed with the time.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;

namespace {

// "HH:MM:SS.mmm " of the local time.
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  SimDeviceConfig base;
  int count = 1;
  int first = 0;
  bool discover = false;
  bool bootup = false;
  int duration = 30;
  int reconnectMs = 0;
  int activityMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--count") count = std::atoi(next().c_str());
    else if (arg == "--first") first = std::atoi(next().c_str());
    else if (arg == "--service-ip") base.serviceIp = next();
    else if (arg == "--port") base.servicePort = std::atoi(next().c_str());
    else if (arg == "--multicast-port") base.multicastPort = std::atoi(next().c_str());
    else if (arg == "--model") base.modelName = next();
    else if (arg == "--firmware") base.firmware = next();
    else if (arg == "--heartbeat-ms") base.heartBeatIntervalMs = std::atoi(next().c_str());
    else if (arg == "--duration") duration = std::atoi(next().c_str());
    else if (arg == "--reconnect-ms") reconnectMs = std::atoi(next().c_str());
    else if (arg == "--activity-ms") activityMs = std::atoi(next().c_str());
    else if (arg == "--discover") discover = true;
    else if (arg == "--bootup") discover = bootup = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < count; ++n) {
    SimDeviceConfig config = base;
    config.bindIp = orvo::sim::SimAddress(first + n);
    config.mac = orvo::sim::SimMac(first + n);
    auto device = std::make_unique<SimDevice>(config);
    const int rc = discover ? device->ListenDiscovery() : device->Connect();
    if (rc != 0 && reconnectMs <= 0) {
      std::fprintf(stderr, "%s: %s\n", config.bindIp.c_str(), device->LastError().c_str());
      return 1;
    }
    if (!discover) {
      std::printf("%s%s %s\n", Now().c_str(), config.bindIp.c_str(),
                  rc == 0 ? "connected" : ("cannot connect: " + device->LastError()).c_str());
    }
    if (bootup) device->SendBootup();
    devices.push_back(std::move(device));
  }
  size_t shown = 0;
  int seq = 0;
  auto nextTry = std::chrono::steady_clock::now();
  auto nextActivity = std::chrono::steady_clock::now();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reconnectMs > 0 || activityMs > 0 ? 20 : 200));
    const auto now = std::chrono::steady_clock::now();
    if (reconnectMs > 0 && now >= nextTry) {
      nextTry = now + std::chrono::milliseconds(reconnectMs);
      for (auto& device : devices) {
        if (device->IsConnected() && !device->ServiceClosed()) continue;
        const bool wasConnected = device->IsConnected();
        device->Disconnect();
        if (wasConnected) {
          std::printf("%s%s the service closed the connection\n", Now().c_str(), device->Config().bindIp.c_str());
        }
        const bool connected = device->Connect() == 0;
        std::printf("%s%s %s\n", Now().c_str(), device->Config().bindIp.c_str(),
                    connected ? "connected" : ("cannot connect: " + device->LastError()).c_str());
      }
    }
    if (activityMs > 0 && now >= nextActivity) {
      nextActivity = now + std::chrono::milliseconds(activityMs);
      for (auto& device : devices) {
        if (!device->IsConnected() || device->ServiceClosed()) continue;
        ++seq;
        if (device->SendActivity(3, 0, "", "12345", static_cast<int>(std::time(nullptr)), seq) == 0) {
          std::printf("%s%s activity %d sent\n", Now().c_str(), device->Config().bindIp.c_str(), seq);
        }
      }
    }
    const auto received = devices.front()->Received();
    for (; shown < received.size(); ++shown) {
      const auto& m = received[shown];
      if (m.probe) {
        std::printf("probe HeartBeat\n");
      } else {
        std::printf("%s id=0x%X type=%s\n", m.datagram ? "udp" : "tcp", m.id, m.type.c_str());
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
