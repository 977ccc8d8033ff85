/*
 * Holds the latest report of each MAC in a table under one lock and sends the desktop program
 * those that are not registered. Three structures must stay in step: the table, one age list per
 * source, and the map from connection to MAC. UpdateDevice fills all three, and every removal of a
 * record goes through Erase, which clears all three. Expiry runs before each update and each
 * listing, so neither sees an outdated datagram record.
 */
#include "service/online/UnmatchDeviceControl.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "service/link/IPCControl.h"
#include "service/store/ServiceDevice.h"

namespace {

// A field filled to its last unit has no terminator, so the scan also stops at size.
std::u16string FieldText(const char16_t* field, size_t size) {
  size_t length = 0;
  while (length < size && field[length] != 0) ++length;
  return std::u16string(field, length);
}

}  // namespace

CUnmatchDeviceControl* CUnmatchDeviceControl::GetInstance() {
  static CUnmatchDeviceControl* instance = new CUnmatchDeviceControl();
  return instance;
}

// A limit of 0 becomes 1, so a full table has at least one record to evict.
CUnmatchDeviceControl::CUnmatchDeviceControl(size_t limit, Clock::duration lifetime)
    : limit_(std::max<size_t>(limit, 1)), lifetime_(lifetime) {}

void CUnmatchDeviceControl::UpdateDevice(const OnlineDeviceInfo& info, Source source) {
  const std::u16string mac = FieldText(info.MAC, std::size(info.MAC));
  if (mac.empty()) return;
  const Clock::time_point now = now_();
  CAutoLock guard(&lock_);
  ExpireLocked(now);
  const auto found = devices_.find(mac);
  // The connection that reported a device speaks for it until it ends.
  if (found != devices_.end() && found->second.source == Source::kConnection && source == Source::kDatagram) return;
  const ConnectionKey connection{FieldText(info.IP, std::size(info.IP)), info.Port};
  if (source == Source::kConnection) {
    // A connection holds the record of its latest report only.
    const auto held = byConnection_.find(connection);
    // The MACs differ, so this erases another entry than found, whose map iterator stays valid.
    if (held != byConnection_.end() && held->second != mac) {
      const auto previous = devices_.find(held->second);
      if (previous != devices_.end()) Erase(previous);
    }
  }
  // Erasing and inserting again moves the record to the end of its age list, and to the other list
  // when its source changed.
  if (found != devices_.end()) {
    Erase(found);
  } else if (devices_.size() >= limit_) {
    if (!datagramAge_.empty()) {
      Erase(devices_.find(*datagramAge_.front()));
    } else if (source == Source::kDatagram) {
      return;
    } else {
      // The table is full and holds no datagram record, so this list cannot be empty.
      Erase(devices_.find(*connectionAge_.front()));
    }
  }
  const auto entry = devices_.emplace(mac, Entry{info, source, now, {}}).first;
  AgeList& ages = AgeOf(source);
  entry->second.age = ages.insert(ages.end(), &entry->first);
  if (source == Source::kConnection) byConnection_[connection] = mac;
}

void CUnmatchDeviceControl::Erase(Table::iterator entry) {
  const Entry& record = entry->second;
  // The age list points at the table's key, so its node goes before the table entry.
  AgeOf(record.source).erase(record.age);
  if (record.source == Source::kConnection) {
    const auto held = byConnection_.find({FieldText(record.info.IP, std::size(record.info.IP)), record.info.Port});
    if (held != byConnection_.end() && held->second == entry->first) byConnection_.erase(held);
  }
  devices_.erase(entry);
}

// If another connection has since reported the same MAC, this one no longer holds it, and its late
// end leaves the newer record alone.
void CUnmatchDeviceControl::RemoveDevice(const wchar_t* ip, int port) {
  if (ip == nullptr) return;
  const ConnectionKey connection{orvo::text::WideToUtf16(ip), port};
  CAutoLock guard(&lock_);
  const auto held = byConnection_.find(connection);
  if (held == byConnection_.end()) return;
  const auto entry = devices_.find(held->second);
  if (entry != devices_.end()) {
    Erase(entry);
  } else {
    byConnection_.erase(held);
  }
}

void CUnmatchDeviceControl::Expire() {
  const Clock::time_point now = now_();
  CAutoLock guard(&lock_);
  ExpireLocked(now);
}

void CUnmatchDeviceControl::ExpireLocked(Clock::time_point now) {
  // Oldest first: the walk ends at the first record still alive.
  while (!datagramAge_.empty()) {
    const auto entry = devices_.find(*datagramAge_.front());
    // A record heard exactly lifetime_ ago is already dropped.
    if (now - entry->second.heard < lifetime_) break;
    Erase(entry);
  }
}

std::list<OnlineDeviceInfo> CUnmatchDeviceControl::GetUnmatchDevices() {
  std::set<std::u16string> registered;
  // Registered MACs are collected before the lock is taken, so reports need not wait for it.
  for (const CString& mac : svc::CDevice::GetInstance()->GetAllMacs()) {
    registered.insert(orvo::text::WideToUtf16(mac.GetString()));
  }
  const Clock::time_point now = now_();
  std::list<OnlineDeviceInfo> result;
  CAutoLock guard(&lock_);
  ExpireLocked(now);
  for (const auto& [mac, entry] : devices_) {
    if (registered.count(mac) == 0) result.push_back(entry.info);
  }
  return result;
}

int CUnmatchDeviceControl::SendUnmatchDevices() {
  const std::list<OnlineDeviceInfo> devices = GetUnmatchDevices();
  svc::CIPCControl* link = svc::CIPCControl::GetInstance();
  if (devices.empty()) {
    link->SendMsg(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0, 0, nullptr, 0);
    return 0;
  }
  std::vector<OnlineDeviceInfo> batch(kMaxOnlineDevicesPerMsg);
  auto it = devices.begin();
  while (it != devices.end()) {
    // Every message carries the full batch, so unused slots must not keep earlier records: at ten
    // per message, 23 devices give counts 10, 10 and 3, the last with seven zeroed slots.
    std::memset(batch.data(), 0, batch.size() * sizeof(OnlineDeviceInfo));
    int count = 0;
    for (; it != devices.end() && count < kMaxOnlineDevicesPerMsg; ++it) batch[count++] = *it;
    link->SendMsg(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0, static_cast<uint32_t>(count), batch.data(),
                  static_cast<int>(batch.size() * sizeof(OnlineDeviceInfo)));
  }
  return 0;
}
