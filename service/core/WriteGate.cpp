#include "service/core/WriteGate.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "service/net/InputLog.h"

void CWriteGate::Attach(CppSQLite3DB& db) {
  if (!db.IsOpen() || db.Handle() == attached_) return;
  db.SetBusyHandler(&CWriteGate::Wait, this);
  attached_ = db.Handle();
}

bool CWriteGate::Closed() const { return OpenAt() > Clock::now(); }

CWriteGate::Clock::time_point CWriteGate::OpenAt() const {
  return At(std::max(busyUntil_.load(std::memory_order_acquire), pausedUntil_.load(std::memory_order_acquire)));
}

void CWriteGate::Pause(Clock::duration limit) {
  pausedUntil_.store(Ticks(Clock::now() + limit), std::memory_order_release);
}

void CWriteGate::Resume() { pausedUntil_.store(0, std::memory_order_release); }

int CWriteGate::Wait(void* context, int tries) {
  auto* gate = static_cast<CWriteGate*>(context);
  const Clock::time_point now = Clock::now();
  const auto giveUp = [&] {
    gate->met_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  };
  // Paused, or a statement gave up a moment ago: no wait at all.
  if (gate->OpenAt() > now) return giveUp();
  if (tries == 0) gate->waitStart_ = now;
  if (now - gate->waitStart_ >= kBusyWait) {
    gate->busyUntil_.store(Ticks(now + kBusyPause), std::memory_order_release);
    return giveUp();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

bool CDeferredWrites::TryOne(const std::wstring& what, const Write& write) {
  try {
    write();
  } catch (const CppSQLite3Exception& e) {
    if (IsBusyError(e)) return false;
    GetLogger()->Error(L"%s: %s", what.c_str(), e.errorMessage());
  }
  return true;
}

void CDeferredWrites::Run(const wchar_t* what, Write write) {
  // Behind those that wait: the database sees the writes in their order.
  if (waiting_.empty() && !gate_->Closed()) {
    if (TryOne(what, write)) return;
    ++absorbed_;
  }
  Pending pending{what, std::move(write)};
  if (const CInputScope* scope = CInputScope::Current()) {
    pending.scoped = true;
    pending.address = scope->Address();
    pending.device = scope->Device();
  }
  waiting_.push_back(std::move(pending));
}

bool CDeferredWrites::Retry() {
  while (!waiting_.empty()) {
    if (gate_->Closed()) return false;
    const Pending& next = waiting_.front();
    std::optional<CInputScope> scope;
    if (next.scoped) scope.emplace(next.address.c_str(), next.device.empty() ? nullptr : next.device.c_str());
    if (!TryOne(next.what, next.write)) return false;
    scope.reset();
    waiting_.pop_front();
  }
  return true;
}
