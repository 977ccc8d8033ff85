#include "service/core/Outbox.h"

#include <utility>

#include "service/net/InputLog.h"

namespace {

thread_local COutbox* t_current = nullptr;

}  // namespace

COutbox* COutbox::Current() { return t_current; }

COutbox::Scope::Scope(COutbox* outbox) : previous_(t_current) { t_current = outbox; }

COutbox::Scope::~Scope() { t_current = previous_; }

void COutbox::Hold(Send send) {
  Held held{std::move(send), std::nullopt, std::wstring()};
  if (const CInputScope* scope = CInputScope::Current()) {
    held.address = scope->Address();
    held.device = scope->Device();
  }
  held_.push_back(std::move(held));
}

void COutbox::Release() {
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (const Held& one : held) {
    std::optional<CInputScope> scope;
    if (one.address) scope.emplace(one.address->c_str(), one.device.empty() ? nullptr : one.device.c_str());
    one.send();
  }
}
