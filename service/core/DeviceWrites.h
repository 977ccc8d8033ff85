#pragma once
// What the registered devices' status reports and the ends of their
// connections leave the worker to write (the device's row online with its
// address, version and time; the row offline when its connection ended; a
// configuration push due, KeySendList), kept as each device's newest state
// until it is written: a newer report replaces everything an older one and
// an earlier end left, an end marks the newest report's row offline, and an
// end of an older connection of the device changes nothing (its newer
// connection's report came after it). So what waits for a busy database is
// one entry per registered device whatever connections come and go, and it
// is written back a slice at a time, each slice one transaction, the
// devices in the order they began to wait.
//
// Not thread-safe: the worker's.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

struct ServiceDeviceInfo;

class CDeviceWrites {
 public:
  // A registered device's status report handled on its connection: the
  // row as the report sets it (MAC, State, IP, Port, NodeappVersion,
  // Firmware, LastConnection, Model), and whether a configuration push is
  // due for the device at that address.
  void Reported(const ServiceDeviceInfo& row, bool keySendDue);
  // The device's trusted connection with that address ended (or lost its
  // trust) at the local time text `at`: its row goes offline, unless a
  // newer connection of the device has reported since.
  void Ended(const std::wstring& mac, const std::wstring& ip, int port, const std::wstring& at);

  // Writes back the devices' waiting states, the oldest first, in one
  // transaction on the calling thread's connection, for about budget (one
  // device at least). The number of devices written. When the database is
  // busy nothing of the slice is kept and *busy is set. Another failure
  // keeps nothing of the slice either and sets *failed (logged; the device
  // whose write failed is given up, the others wait for the next slice).
  size_t WriteBack(std::chrono::steady_clock::duration budget, bool* busy, bool* failed = nullptr);
  // Devices with something waiting.
  size_t Size() const { return waiting_.size(); }
  bool Empty() const { return waiting_.empty(); }

 private:
  struct State {
    // The newest report's row, when one waits.
    bool row = false;
    std::wstring ip;
    int port = 0;
    int state = 0;
    int nodeappVersion = 0;
    std::wstring firmware;
    std::wstring lastConnection;
    std::wstring model;
    // The row's connection ended and no report waits: State 0 with the
    // time, where the row still names that connection.
    bool offline = false;
    std::wstring offlineIp;
    int offlinePort = 0;
    std::wstring offlineAt;
    // A configuration push is due (the address it was asked from).
    bool keySend = false;
    std::wstring keySendIp;
    int keySendPort = 0;
  };
  // The state waiting for the MAC, made when none waits.
  State& Waiting(const std::wstring& mac);
  // Writes one device's state (inside the slice's transaction).
  static void Write(const std::wstring& mac, const State& state);

  std::unordered_map<std::wstring, State> waiting_;  // by MAC
  std::deque<std::wstring> order_;                    // the MACs of waiting_, the oldest first
  // The address of the connection each device last reported on (this run).
  std::unordered_map<std::wstring, std::pair<std::wstring, int>> reportedOn_;
};
