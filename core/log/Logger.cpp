#include "core/log/Logger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/util/FileUtil.h"
#include "platform/text/Unicode.h"
#include "platform/win/Profile.h"

namespace {

[[noreturn]] void FatalSocketError(const char* text) {
  // No window exists this early; the text goes to standard error with the
  // caption the message box would carry.
  std::fprintf(stderr, "ERROR: %s\n", text);
  std::exit(1);
}

}  // namespace

int LogTargetPortSetting() {
  const std::wstring ini = GetExeFolder().str() + L"/config/SystemSetting.ini";
  const int port = orvo::profile::ReadInt(ini, L"LOG_CHANNEL", L"TargetPort", kLogTargetPort);
  return (port > 0 && port < 65536) ? port : kLogTargetPort;
}

CCommUdp::~CCommUdp() { Close(); }

void CCommUdp::SetTargetPort(int port) {
  targetPort_ = port;
  quietUntilMs_ = 0;
  if (socket_ >= 0) ConnectTarget();
}

void CCommUdp::ConnectTarget() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(targetPort_));
  ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool CCommUdp::Quiet() { return SteadyMs() < quietUntilMs_.load(std::memory_order_relaxed); }

void CCommUdp::StartQuiet() { quietUntilMs_.store(SteadyMs() + kLogQuietMs, std::memory_order_relaxed); }

int CCommUdp::Open() {
  if (socket_ >= 0) return 0;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) FatalSocketError("CommUdp Socket create failed.");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int port = kLogFirstPort; port <= kLogLastPort; ++port) {
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socket_ = s;
      boundPort_ = port;
      ConnectTarget();
      return 0;
    }
  }
  // Those ports need privilege here or are taken: let the system choose one.
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    FatalSocketError("CommUdp Socket init failed.");
  }
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  socket_ = s;
  boundPort_ = ntohs(addr.sin_port);
  fallback_ = true;
  ConnectTarget();
  return 0;
}

int CCommUdp::Send(const void* data, int length) {
  if (socket_ < 0 || length < 0 || Quiet()) return -1;
  const ssize_t n = ::send(socket_, data, static_cast<size_t>(length), 0);
  if (n < 0 && errno == ECONNREFUSED) StartQuiet();
  return n == length ? length : -1;
}

int CCommUdp::SendMany(const std::string& bytes, const std::vector<size_t>& ends) {
  if (socket_ < 0 || Quiet()) return 0;
  constexpr size_t kPerCall = 256;
  iovec parts[kPerCall];
  mmsghdr messages[kPerCall];
  int sent = 0;
  for (size_t first = 0; first < ends.size(); first += kPerCall) {
    const size_t count = std::min(kPerCall, ends.size() - first);
    for (size_t i = 0; i < count; ++i) {
      const size_t begin = first + i == 0 ? 0 : ends[first + i - 1];
      parts[i] = {const_cast<char*>(bytes.data()) + begin, ends[first + i] - begin};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // A datagram the system refuses is skipped, as a failed Send is. One
    // that fails after others went out in the same call ends the call
    // without telling why: on the connected socket that is the target
    // refusing them (nobody listens), as an ECONNREFUSED says outright; the
    // rest is not sent then, nor anything else for a while.
    for (size_t done = 0; done < count;) {
      const int n = ::sendmmsg(socket_, messages + done, static_cast<unsigned>(count - done), 0);
      if (n < 0 && errno == ECONNREFUSED) {
        StartQuiet();
        return sent;
      }
      if (n <= 0) {
        ++done;
        continue;
      }
      done += static_cast<size_t>(n);
      sent += n;
      if (done < count) {
        StartQuiet();
        return sent;
      }
    }
  }
  return sent;
}

int CCommUdp::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  return 0;
}

namespace {

// Appends the UTF-16LE units of text (as WideToUtf16LeBytes makes them);
// false, with nothing appended, when they would be `limit` or more.
bool AppendUtf16Le(std::string& out, const wchar_t* text, size_t limit) {
  const size_t start = out.size();
  const size_t length = std::wcslen(text);
  // Characters below U+D800, the common case, written in place: a unit each.
  size_t i = 0;
  if (length < limit) {
    out.resize(start + 2 * length);
    char* to = out.data() + start;
    for (; i < length && static_cast<char32_t>(text[i]) < 0xD800; ++i) {
      const auto c = static_cast<char32_t>(text[i]);
      to[2 * i] = static_cast<char>(c & 0xFF);
      to[2 * i + 1] = static_cast<char>(c >> 8);
    }
    out.resize(start + 2 * i);
  }
  size_t units = i;
  for (const wchar_t* p = text + i; *p != 0; ++p) {
    const auto c = static_cast<char32_t>(*p);
    if (c < 0xD800) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
      ++units;
    } else {
      const std::string bytes = orvo::text::WideToUtf16LeBytes(std::wstring_view(p, 1));
      out += bytes;
      units += bytes.size() / 2;
    }
    if (units >= limit) {
      out.resize(start);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Appends one LogPacket's bytes to `out`.
void AppendLogPacket(std::string& out, int level, const wchar_t* tag, const wchar_t* text) {
  const size_t start = out.size();
  out.push_back(static_cast<char>(0xBE));
  out.push_back(static_cast<char>(0xBF));
  out.push_back(static_cast<char>(level & 0xFF));
  out.push_back(static_cast<char>((level >> 8) & 0xFF));
  AppendUtf16Le(out, tag ? tag : L"", 16);
  out.resize(start + 36, '\0');
  AppendUtf16Le(out, text ? text : L"", 4096);
}

}  // namespace

std::string BuildLogPacket(int level, const wchar_t* tag, const wchar_t* text) {
  std::string packet;
  AppendLogPacket(packet, level, tag, text);
  return packet;
}

CLogDelegate::CLogDelegate(int targetPort) : udp_(targetPort) { udp_.Open(); }

CLogDelegate* CLogDelegate::GetInstance() {
  static CLogDelegate* instance = new CLogDelegate(LogTargetPortSetting());
  return instance;
}

void CLogDelegate::Output(int level, const wchar_t* tag, const wchar_t* text) {
  if (!text) text = L"";
  if (!tag) tag = L"";
  PrintToWindow(level, text);
  SendLogPacket(level, tag, text);
}

const wchar_t* CLogDelegate::GetLevelTag(int level) {
  switch (level) {
    case kLogError: return L"【E】";
    case kLogWarn: return L"【W】";
    case kLogInfo: return L"【I】";
    case kLogDebug: return L"【D】";
    default: return L"";
  }
}

void CLogDelegate::PrintToWindow(int level, const wchar_t* text) {
  ILogWindow* window = window_;
  if (!window || !print_ || !window->IsAlive()) return;
  std::wstring line = L"\r\n";
  line += GetLevelTag(level);
  line += text ? text : L"";
  AppendLine(window, line);
}

void CLogDelegate::AppendLine(ILogWindow* window, const std::wstring& line) {
  if (window->GetTextLength() > kLogWindowMaxText) window->ClearText();
  window->AppendAtEnd(line);
}

namespace {
// The datagrams of a batch, one after the other in one buffer (kept from
// batch to batch), with where each ends.
struct PacketBatch {
  std::string bytes;
  std::vector<size_t> ends;
};
// The batch the calling thread is in, if any.
thread_local PacketBatch* t_batch = nullptr;
}  // namespace

void CLogDelegate::SendLogPacket(int level, const wchar_t* tag, const wchar_t* text) {
  if (t_batch != nullptr) {
    AppendLogPacket(t_batch->bytes, level, tag, text);
    t_batch->ends.push_back(t_batch->bytes.size());
    return;
  }
  thread_local std::string packet;
  packet.clear();
  AppendLogPacket(packet, level, tag, text);
  udp_.Send(packet.data(), static_cast<int>(packet.size()));
}

void CLogDelegate::OnBatchBegin() {
  thread_local PacketBatch batch;
  batch.bytes.clear();
  batch.ends.clear();
  t_batch = &batch;
}

void CLogDelegate::OnBatchEnd() {
  if (t_batch == nullptr) return;
  PacketBatch* batch = t_batch;
  t_batch = nullptr;
  udp_.SendMany(batch->bytes, batch->ends);
  batch->bytes.clear();
  batch->ends.clear();
}

CCommControl::CCommControl() : udp_(LogTargetPortSetting()) {}

CCommControl* CCommControl::GetInstance() {
  static CCommControl* instance = new CCommControl();
  return instance;
}

int CCommControl::Open() {
  // The lines' socket first, made now when nothing was logged yet: the
  // lines go out from the first port of the two, this one takes the next.
  GetLogger();
  const int rc = udp_.Open();
  if (udp_.UsedFallbackPort()) {
    GetLogger()->Warn(L"%s: ports %d-%d unavailable, the log channel uses port %d.", LOG_FUNC, kLogFirstPort,
                      kLogLastPort, udp_.BoundPort());
  }
  return rc;
}

ILog* GetLogger() {
  static ILog* logger = [] {
    CLogDelegate* delegate = CLogDelegate::GetInstance();
    ILog* log = GetLogInstance(nullptr, delegate);
    if (delegate->Socket().UsedFallbackPort()) {
      log->Warn(L"CLogDelegate::GetInstance: ports %d-%d unavailable, the log channel uses port %d.", kLogFirstPort,
                kLogLastPort, delegate->Socket().BoundPort());
    }
    return log;
  }();
  return logger;
}
