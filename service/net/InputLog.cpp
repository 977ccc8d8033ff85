#include "service/net/InputLog.h"

#include <cwchar>
#include <map>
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

}  // namespace

CInputLog& CInputLog::Instance() {
  static CInputLog* instance = new CInputLog();
  return *instance;
}

bool CInputLog::Admit(const std::wstring& address, const std::wstring& device, const wchar_t* format,
                      std::wstring* suffix) {
  uint64_t heldBack = 0;
  const bool allowed = device.empty() ? sources_.Allow(KindKey(address, format), Now(), &heldBack)
                                      : devices_.Allow(KindKey(device, format), Now(), &heldBack, false);
  if (allowed && suffix != nullptr) *suffix = CLogRate::HeldBackText(heldBack);
  return allowed;
}

void CInputLog::SetSourcePeriod(Clock::duration period) {
  sources_.SetPeriod(period);
  devices_.SetPeriod(std::min<Clock::duration>(period, std::chrono::seconds(1)));
}

void CInputLog::LogHeldBack() {
  const Clock::time_point now = Now();
  // One line per source of what its kinds left out (the rates name the
  // sources their budget has room for, the rest are "(other sources)").
  for (CLogRate* rate : {&devices_, &sources_}) {
    std::map<std::wstring, uint64_t> bySource;
    for (const auto& [key, count] : rate->TakeHeldBack(now)) bySource[SourceOf(key)] += count;
    for (const auto& [source, count] : bySource) {
      GetLogger()->Info(L"%s: %llu more log lines about what %s sent were left out.", L"CInputLog::LogHeldBack",
                        static_cast<unsigned long long>(count), source.c_str());
    }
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
