// orvo-sim: runs simulated devices against a running ORVOServices and prints
// what they receive.
//
//   orvo-sim [--count N] [--first N] [--service-ip IP] [--port N]
//            [--multicast-port N] [--model M] [--firmware F] [--discover]
//            [--bootup] [--heartbeat-ms N] [--duration S]
//
// Device n binds SimAddress(first + n) and has MAC SimMac(first + n). With
// --discover the devices wait for the service's announcement (or, with
// --bootup, announce themselves) instead of connecting at once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;

int main(int argc, char** argv) {
  SimDeviceConfig base;
  int count = 1;
  int first = 0;
  bool discover = false;
  bool bootup = false;
  int duration = 30;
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
    if (rc != 0) {
      std::fprintf(stderr, "%s: %s\n", config.bindIp.c_str(), device->LastError().c_str());
      return 1;
    }
    if (bootup) device->SendBootup();
    devices.push_back(std::move(device));
  }
  size_t shown = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(duration);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
