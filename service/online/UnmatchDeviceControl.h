#pragma once
// The devices that have reported their status but have no Devices row:
// found on the network, not registered yet. The desktop program's device
// scan asks for them and receives them in batches of ten OnlineDeviceInfo
// records.
//
// The table is bounded whatever the network sends: a record learned from a
// TCP connection leaves with that connection (a connection holds one
// record, that of its latest report), a record learned from a datagram
// leaves once its device has not been heard from for a while, and the table
// holds at most a fixed number of records, the oldest going first.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "core/ipc/IPCMsg.h"
#include "core/util/Lock.h"

// The records the table holds at most. The scan lists them for a person to
// pick the devices to register from, so a thousand is more than a site
// registers from one scan; made-up MACs, which cost a sender nothing,
// then take about half a megabyte at most.
constexpr size_t kUnmatchDeviceLimit = 1024;
// A record learned from a datagram is dropped once its device has sent no
// report for this long: a device that stays on the network reports again
// long before (it is asked at every connection), and a sender that has gone
// or never was leaves nothing behind.
constexpr std::chrono::minutes kUnmatchDatagramLifetime{10};

class CUnmatchDeviceControl {
 public:
  using Clock = std::chrono::steady_clock;
  // Where a report came from: a device's TCP connection, or a datagram.
  enum class Source { kConnection, kDatagram };

  static CUnmatchDeviceControl* GetInstance();
  // A table of its own (tests), with its limit and a datagram record's
  // lifetime.
  explicit CUnmatchDeviceControl(size_t limit = kUnmatchDeviceLimit,
                                 Clock::duration lifetime = kUnmatchDatagramLifetime);

  // Stores the record under its MAC, replacing an earlier one; a record
  // without a MAC is dropped. A connection's record (its IP and Port name
  // the connection) replaces the record the connection held before; a
  // datagram never replaces the record of a connection. When the table is
  // full the oldest record learned from a datagram goes first; a
  // connection's record takes the place of the oldest connection's when
  // there is none, a datagram's is then not taken.
  void UpdateDevice(const OnlineDeviceInfo& info, Source source = Source::kConnection);
  // Removes the record the connection holds (when it is removed).
  void RemoveDevice(const wchar_t* ip, int port);
  // Drops the datagram records not heard from for their lifetime (the
  // service's second tick; also done on every update and answer).
  void Expire();
  // Copies of the records whose MAC is not registered, in MAC order.
  std::list<OnlineDeviceInfo> GetUnmatchDevices();
  // Sends the list to the desktop program: one empty message when there is
  // none, otherwise messages of up to ten records (count in param2). 0.
  int SendUnmatchDevices();

  void SetClockForTesting(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  // The records of a source by their MAC (the table's keys, which stay in
  // place), oldest report first.
  using AgeList = std::list<const std::u16string*>;
  struct Entry {
    OnlineDeviceInfo info;
    Source source;
    Clock::time_point heard;
    AgeList::iterator age;  // its place in its source's age list
  };
  // Keyed by the UTF-16 MAC text, ordered by code units.
  using Table = std::map<std::u16string, Entry>;
  // A connection: its peer IP text and port.
  using ConnectionKey = std::pair<std::u16string, int>;

  void ExpireLocked(Clock::time_point now);
  // Removes a record with its place in the age list and the connection's
  // hold on it. Under the lock.
  void Erase(Table::iterator entry);
  AgeList& AgeOf(Source source) { return source == Source::kConnection ? connectionAge_ : datagramAge_; }

  const size_t limit_;
  const Clock::duration lifetime_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  CCriticalLock lock_;
  Table devices_;
  AgeList connectionAge_;
  AgeList datagramAge_;
  // The MAC of the record each connection holds.
  std::map<ConnectionKey, std::u16string> byConnection_;
};
