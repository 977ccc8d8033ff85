#include "service/core/GateWaits.h"

#include <algorithm>

#include "service/core/WorkQueues.h"

CGateWaits::~CGateWaits() {
  for (const Entry& entry : entries_) {
    if (entry.node != nullptr) FreeCtrlMsg(entry.node);
  }
}

void CGateWaits::Keep(IHome* home, CtrlMsg* node) {
  node->next = nullptr;
  entries_.push_back({home, node, nullptr});
  ++frames_;
}

void CGateWaits::Keep(Work* work) {
  if (work->waits_) return;
  work->waits_ = true;
  entries_.push_back({nullptr, nullptr, work});
}

void CGateWaits::Release() {
  std::vector<Entry> entries;
  entries.swap(entries_);
  frames_ = 0;
  // Each home's frames in the order they were kept, the homes in the order
  // their first frame was kept (a handful of homes).
  std::vector<std::pair<IHome*, std::vector<CtrlMsg*>>> homes;
  for (const Entry& entry : entries) {
    if (entry.node == nullptr) continue;
    auto at = std::find_if(homes.begin(), homes.end(), [&](const auto& home) { return home.first == entry.home; });
    if (at == homes.end()) at = homes.insert(homes.end(), {entry.home, {}});
    at->second.push_back(entry.node);
  }
  for (auto& [home, nodes] : homes) home->PutBack(nodes);
  // Then the work, which may take what was put back.
  for (const Entry& entry : entries) {
    if (entry.work == nullptr) continue;
    entry.work->waits_ = false;
    if (entry.work->resume_) entry.work->resume_();
  }
}

void CGateWaits::Drop(const std::function<void(IHome*, CtrlMsg*)>& done) {
  std::vector<Entry> entries;
  entries.swap(entries_);
  frames_ = 0;
  for (const Entry& entry : entries) {
    if (entry.node != nullptr) done(entry.home, entry.node);
    if (entry.work != nullptr) entry.work->waits_ = false;
  }
}
