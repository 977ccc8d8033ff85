#include "service/core/DeviceWrites.h"

#include <algorithm>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/keysend/KeySend.h"
#include "service/net/InputLog.h"
#include "service/store/ServiceDevice.h"

CDeviceWrites::State& CDeviceWrites::Waiting(const std::wstring& mac) {
  const auto [found, made] = waiting_.try_emplace(mac);
  if (made) order_.push_back(mac);
  return found->second;
}

void CDeviceWrites::Reported(const ServiceDeviceInfo& row, bool keySendDue) {
  const std::wstring mac = row.Mac;
  reportedOn_[mac] = {row.IP, row.Port};
  State& state = Waiting(mac);
  // Everything an older report and an earlier end left is replaced; a push
  // due stays due (the device's files differ until it has fetched them).
  const bool keySend = state.keySend;
  const std::wstring keySendIp = state.keySendIp;
  const int keySendPort = state.keySendPort;
  state = State{};
  state.row = true;
  state.ip = row.IP;
  state.port = row.Port;
  state.state = row.State;
  state.nodeappVersion = row.NodeappVersion;
  state.firmware = row.Firmware;
  state.lastConnection = row.LastConnection;
  state.model = row.Model;
  if (keySendDue) {
    state.keySend = true;
    state.keySendIp = row.IP;
    state.keySendPort = row.Port;
  } else if (keySend) {
    state.keySend = true;
    state.keySendIp = keySendIp;
    state.keySendPort = keySendPort;
  }
}

void CDeviceWrites::Ended(const std::wstring& mac, const std::wstring& ip, int port, const std::wstring& at) {
  // A connection that is not the one the device last reported on: a newer
  // one has reported since, and its row stands.
  const auto reported = reportedOn_.find(mac);
  if (reported != reportedOn_.end() && (reported->second.first != ip || reported->second.second != port)) return;
  State& state = Waiting(mac);
  if (state.row) {
    // Its report waits still: it is written offline, as it would have been
    // once written.
    state.state = 0;
    state.lastConnection = at;
    return;
  }
  state.offline = true;
  state.offlineIp = ip;
  state.offlinePort = port;
  state.offlineAt = at;
}

void CDeviceWrites::Write(const std::wstring& mac, const State& state) {
  svc::CDevice* devices = svc::CDevice::GetInstance();
  if (state.row) {
    ServiceDeviceInfo row{};
    SafeWcscpy(row.Mac, std::size(row.Mac), mac.c_str());
    SafeWcscpy(row.IP, std::size(row.IP), state.ip.c_str());
    row.Port = state.port;
    row.State = state.state;
    row.NodeappVersion = state.nodeappVersion;
    SafeWcscpy(row.Firmware, std::size(row.Firmware), state.firmware.c_str());
    SafeWcscpy(row.LastConnection, std::size(row.LastConnection), state.lastConnection.c_str());
    SafeWcscpy(row.Model, std::size(row.Model), state.model.c_str());
    if (devices->UpdateDeviceInfo(&row) != 0) {
      GetLogger()->Error(L"%s: UpdateDeviceInfo failed.", L"CControl::OnReportStatus");
    }
  } else if (state.offline) {
    devices->SetConnectionOffline(mac.c_str(), state.offlineIp.c_str(), state.offlinePort, state.offlineAt.c_str());
  }
  if (state.keySend) {
    KeySendInfo info{};
    info.RemotePort = state.keySendPort;
    SafeWcscpy(info.Mac, std::size(info.Mac), mac.c_str());
    SafeWcscpy(info.RemoteAddr, std::size(info.RemoteAddr), state.keySendIp.c_str());
    if (CKeyControl::GetInstance()->AddKeySend(&info, false) != 0) {
      GetLogger()->Error(L"%s: AddKeySend failed.", L"CControl::OnReportStatus");
    }
  }
}

size_t CDeviceWrites::WriteBack(std::chrono::steady_clock::duration budget, bool* busy, bool* failed) {
  if (busy != nullptr) *busy = false;
  if (failed != nullptr) *failed = false;
  if (order_.empty()) return 0;
  const auto start = std::chrono::steady_clock::now();
  size_t written = 0;
  std::wstring failing;  // the device whose write was under way when it failed
  std::wstring error;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction(
      [&] {
        for (; written < order_.size(); ++written) {
          if (written > 0 && std::chrono::steady_clock::now() - start >= budget) break;
          const std::wstring& mac = order_[written];
          failing = mac;
          // Its lines are the device's (rated as its connection's are).
          const auto& state = waiting_.at(mac);
          const CInputScope scope(state.row ? state.ip.c_str() : state.offlineIp.c_str(), mac.c_str());
          const uint64_t failures = FailuresOnThisThread();
          Write(mac, state);
          if (FailuresOnThisThread() != failures) return;  // the slice fails: nothing of it is kept
        }
        failing.clear();
      },
      {orvo::db::TxBegin::kImmediate}, &error);
  if (outcome == orvo::db::TxOutcome::kCommitted) {
    for (size_t i = 0; i < written; ++i) {
      waiting_.erase(order_.front());
      order_.pop_front();
    }
    return written;
  }
  if (outcome == orvo::db::TxOutcome::kBusy) {
    if (busy != nullptr) *busy = true;
    return 0;
  }
  // Nothing of the slice is kept; the device whose write failed is given
  // up (logged), the others are written in the next slice.
  if (!failing.empty()) {
    const auto& state = waiting_.at(failing);
    const CInputScope scope(state.row ? state.ip.c_str() : state.offlineIp.c_str(), failing.c_str());
    GetLogger()->Error(L"%s: the state of %s could not be written: %s", L"CControl::WriteBackDevices",
                       failing.c_str(), error.c_str());
    waiting_.erase(failing);
    order_.erase(std::find(order_.begin(), order_.end(), failing));
  } else {
    GetLogger()->Error(L"%s: %s", L"CControl::WriteBackDevices", error.c_str());
  }
  if (failed != nullptr) *failed = true;
  return 0;
}
