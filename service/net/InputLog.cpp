#include "service/net/InputLog.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/log/Logger.h"

namespace {

// A rate's key: the source, a separator no address or MAC holds, and the
// kind (the address of its format text).
constexpr wchar_t kKindMark = L'#';

std::wstring KindKey(const std::wstring& source, const wchar_t* format) {
  wchar_t kind[2 * sizeof(void*) + 1] = {};
  std::swprintf(kind, std::size(kind), L"%zx", reinterpret_cast<uintptr_t>(format));
  std::wstring key;
  key.reserve(source.size() + 1 + std::size(kind));
  key += source;
  key += kKindMark;
  key += kind;
  return key;
}

std::wstring SourceOf(const std::wstring& key) {
  const size_t mark = key.rfind(kKindMark);
  return mark == std::wstring::npos ? key : key.substr(0, mark);
}

thread_local CInputScope* current = nullptr;

// The count line of the lines left out, about one source or many.
constexpr wchar_t kHeldBackLine[] = L"%s: %llu more log lines about what %s sent were left out.";

}  // namespace

CInputLog& CInputLog::Instance() {
  static CInputLog* instance = new CInputLog();
  return *instance;
}

bool CInputLog::Admit(const std::wstring& address, const std::wstring& device, const wchar_t* format,
                      std::wstring* suffix) {
  const Clock::time_point now = Now();
  uint64_t heldBack = 0;
  bool allowed = false;
  if (device.empty()) {
    allowed = sources_.Allow(KindKey(address, format), now, &heldBack);
  } else {
    // A device's first status report of its minute is written whatever the
    // budget (its count is kept with the kind's as any other's).
    const bool seen = format == kStatusReportLine && reports_.Allow(device, now, nullptr, false);
    allowed = devices_.Allow(KindKey(device, format), now, &heldBack, !seen && !everyLine_);
  }
  if (allowed && suffix != nullptr) *suffix = CLogRate::HeldBackText(heldBack);
  return allowed;
}

void CInputLog::SetSourcePeriod(Clock::duration period) {
  sources_.SetPeriod(period);
  devices_.SetPeriod(std::min<Clock::duration>(period, std::chrono::seconds(1)));
  reports_.SetPeriod(std::min<Clock::duration>(period, std::chrono::minutes(1)));
  everyLine_ = period <= Clock::duration::zero();
}

void CInputLog::TellDevicesHeldBack(const std::vector<std::pair<std::wstring, uint64_t>>& counts) {
  std::unordered_map<std::wstring, uint64_t> byDevice;
  uint64_t total = 0;
  for (const auto& [key, count] : counts) {
    // Kinds beyond those remembered apart share one count.
    const std::wstring device = SourceOf(key);
    byDevice[device == CLogRate::kOverflowKey ? L"(other devices)" : device] += count;
    total += count;
  }
  if (total == 0) return;
  // Those that lost the most are named (by name where they lost as many),
  // the others counted together.
  std::vector<std::pair<std::wstring, uint64_t>> devices(byDevice.begin(), byDevice.end());
  const auto named = devices.begin() + static_cast<ptrdiff_t>(std::min(devices.size(), kNamedDevices));
  std::partial_sort(devices.begin(), named, devices.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::wstring who;
  if (devices.size() == 1) {
    who = devices.front().first;
  } else {
    std::vector<std::wstring> parts;
    for (auto it = devices.begin(); it != named; ++it) {
      parts.push_back(it->first + L" (" + std::to_wstring(it->second) + L")");
    }
    const size_t others = devices.size() - parts.size();
    if (others > 0) {
      uint64_t rest = 0;
      for (auto it = named; it != devices.end(); ++it) rest += it->second;
      parts.push_back(std::to_wstring(others) + (others == 1 ? L" other device (" : L" other devices (") +
                      std::to_wstring(rest) + L")");
    }
    for (size_t n = 0; n < parts.size(); ++n) {
      if (n > 0) who += n + 1 == parts.size() ? L" and " : L", ";
      who += parts[n];
    }
  }
  GetLogger()->Info(kHeldBackLine, L"CInputLog::LogHeldBack", static_cast<unsigned long long>(total), who.c_str());
}

void CInputLog::LogHeldBack() {
  const Clock::time_point now = Now();
  // Registered devices: one line for all, however many lost lines.
  TellDevicesHeldBack(devices_.TakeHeldBack(now, false));
  // Only lets go of the ended minutes (their counts are devices_'s).
  reports_.TakeHeldBack(now, false);
  // Outside sources: one line per source (the rate names the sources the
  // budget has room for, the rest are "(other sources)").
  std::map<std::wstring, uint64_t> bySource;
  for (const auto& [key, count] : sources_.TakeHeldBack(now)) bySource[SourceOf(key)] += count;
  for (const auto& [source, count] : bySource) {
    GetLogger()->Info(kHeldBackLine, L"CInputLog::LogHeldBack", static_cast<unsigned long long>(count),
                      source.c_str());
  }
}

CInputScope::CInputScope(const wchar_t* address, const wchar_t* device)
    : address_(address != nullptr ? address : L""), device_(device != nullptr ? device : L"") {
  before_ = SetThreadLineGate(this);
  previous_ = current;
  current = this;
}

CInputScope::~CInputScope() {
  current = previous_;
  SetThreadLineGate(before_);
}

void CInputScope::SetDevice(const wchar_t* device) { device_ = device != nullptr ? device : L""; }

CInputScope* CInputScope::Current() { return current; }

bool CInputScope::Admit(int /*level*/, const wchar_t* format, std::wstring* suffix) {
  return CInputLog::Instance().Admit(address_, device_, format, suffix);
}
