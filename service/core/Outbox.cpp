/*
 * Runs an effect on the spot or hands it to AfterCommit with copies of its input scope's address
 * and device.
 */
#include "service/core/Outbox.h"

#include <optional>
#include <string>
#include <utility>

#include "core/db/Transaction.h"
#include "service/core/Runner.h"
#include "service/net/InputLog.h"

namespace {

thread_local bool t_atOnce = false;

}  // namespace

bool COutbox::Holds() { return !t_atOnce && CWorkRunner::InHandling(); }

void COutbox::Emit(Effect effect) {
  if (!Holds()) {
    effect();
    return;
  }
  std::optional<std::wstring> address;
  std::wstring device;
  if (const CInputScope* scope = CInputScope::Current()) {
    address = scope->Address();
    device = scope->Device();
  }
  orvo::db::AfterCommit([effect = std::move(effect), address = std::move(address), device = std::move(device)] {
    // Declared outside the if so that the scope is still open while effect() runs; without an
    // address none is opened.
    std::optional<CInputScope> scope;
    if (address) scope.emplace(address->c_str(), device.empty() ? nullptr : device.c_str());
    effect();
  });
}

COutbox::AtOnce::AtOnce() : previous_(t_atOnce) { t_atOnce = true; }

// Restoring the earlier value, not false, keeps an outer AtOnce in force when a nested one ends.
COutbox::AtOnce::~AtOnce() { t_atOnce = previous_; }
