#include "platform/tftp/TftpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs/BeneathFolder.h"
#include "platform/log/Log.h"
#include "platform/text/Ascii.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "platform/win/Profile.h"

namespace fs = std::filesystem;

namespace {

using orvo::text::AsciiLower;

enum Opcode : uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6 };
enum ErrorCode : uint16_t {
  kErrUndefined = 0,
  kErrNotFound = 1,
  kErrAccess = 2,
  kErrDiskFull = 3,
  kErrIllegal = 4,
  kErrUnknownTid = 5
};

constexpr int kDefaultBlockSize = 512;
constexpr int kMinBlockSize = 8;
constexpr int kMaxBlockSize = 65464;
constexpr int kMaxPacket = kMaxBlockSize + 4;
constexpr int kPollSliceMs = 100;  // how often waiting threads look at the stop flag
// Error answers the listener sends in one second, all peers together; more
// are not sent (a flood from forged addresses must not be sent on to them).
constexpr int kErrorRepliesPerSecond = 200;
// Refused requests logged in one second; the rest are counted in one line.
constexpr int kRefusalLinesPerSecond = 10;
// Sources the rate limit remembers; beyond, the idle ones are forgotten.
constexpr size_t kRateSourcesMax = 4096;

std::vector<std::string> SplitPath(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Entries of a folder whose name equals `part`, the exact spelling first,
// then those that differ only in letter case.
std::vector<fs::path> MatchEntries(const fs::path& folder, const std::string& part) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (fs::exists(folder / part, ec)) found.push_back(folder / part);
  const std::string wanted = AsciiLower(part);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != part && AsciiLower(entry) == wanted) found.push_back(it->path());
  }
  return found;
}

// The regular file named by parts[index..] below folder, trying every
// spelling that matches without regard to case.
std::optional<fs::path> ResolveFile(const fs::path& folder, const std::vector<std::string>& parts, size_t index) {
  for (const fs::path& candidate : MatchEntries(folder, parts[index])) {
    std::error_code ec;
    if (index + 1 == parts.size()) {
      if (fs::is_regular_file(candidate, ec)) return candidate;
    } else if (fs::is_directory(candidate, ec)) {
      if (auto file = ResolveFile(candidate, parts, index + 1)) return file;
    }
  }
  return std::nullopt;
}

// True when path (resolved through links) lies strictly below folder.
bool IsBelow(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const std::string a = real.string();
  const std::string b = base.string() + "/";
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0;
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t Get16(const uint8_t* data) { return static_cast<uint16_t>((data[0] << 8) | data[1]); }

std::vector<uint8_t> ErrorPacket(uint16_t code, const std::string& text) {
  std::vector<uint8_t> packet;
  Put16(packet, kError);
  Put16(packet, code);
  packet.insert(packet.end(), text.begin(), text.end());
  packet.push_back(0);
  return packet;
}

std::wstring Wide(const std::string& text) { return orvo::text::Utf8ToWide(text); }

// A parsed read or write request.
struct Request {
  bool write = false;
  std::string name;
  std::string target;  // a write: the name below the root it is stored under
  std::string mode;
  std::vector<std::pair<std::string, std::string>> options;  // names lower-cased
};

// Splits the zero-terminated fields of a request; false when a field is not
// terminated, the name or mode is missing, or an option lacks its value.
bool ParseRequest(const uint8_t* data, size_t length, Request* out) {
  std::vector<std::string> fields;
  size_t start = 2;
  while (start < length) {
    const auto* begin = data + start;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, length - start));
    if (zero == nullptr) return false;
    fields.emplace_back(reinterpret_cast<const char*>(begin), static_cast<size_t>(zero - begin));
    start = static_cast<size_t>(zero - data) + 1;
  }
  if (fields.size() < 2 || fields.size() % 2 != 0) return false;
  out->write = Get16(data) == kWrq;
  out->name = fields[0];
  out->mode = AsciiLower(fields[1]);
  for (size_t i = 2; i + 1 < fields.size(); i += 2) out->options.emplace_back(AsciiLower(fields[i]), fields[i + 1]);
  return true;
}

bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 18) return false;
  long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

class CTftpServer;

// One transfer with one peer on a socket of its own.
class CTransfer {
 public:
  using Clock = std::chrono::steady_clock;
  // Made on the listener as the request arrives: the peer was last heard
  // from then, and its first rate window starts then.
  CTransfer(CTftpServer* server, Request request, sockaddr_in peer, int id)
      : server_(server), request_(std::move(request)), peer_(peer), id_(id), started_(Clock::now()),
        heard_(started_), windowStart_(started_) {}
  bool IsWrite() const { return request_.write; }
  uint32_t Address() const { return peer_.sin_addr.s_addr; }
  Clock::time_point Started() const { return started_; }
  // Bytes a second moved since the request (any thread).
  double Rate(Clock::time_point now) const {
    const double seconds = std::max(std::chrono::duration<double>(now - started_).count(), 0.001);
    return static_cast<double>(moved_.load()) / seconds;
  }
  // Ends the transfer from another thread: its place was given to another
  // address. The transfer's thread sees it within a poll slice.
  void Cut() { cut_ = true; }
  ~CTransfer() {
    if (socket_ >= 0) ::close(socket_);
  }
  void Run();

  // Whether it still counts against the caps; the server's, under its
  // workers' lock.
  bool holdsPlace = false;

 private:
  bool OpenSocket();
  void Send(const std::vector<uint8_t>& packet) const { ::send(socket_, packet.data(), packet.size(), 0); }
  void SendError(uint16_t code, const std::string& text) const { Send(ErrorPacket(code, text)); }
  // Waits for a packet that `accept` takes, sending `packet` again at every
  // time-out. Returns the accepted packet's length, 0 when the peer sent an
  // error, the retries ran out or the peer has sent nothing accepted for the
  // idle limit, -1 when the server stops.
  template <typename Accept>
  int Exchange(const std::vector<uint8_t>& packet, Accept accept);
  // Whether the window that started at windowStart_ has run out with fewer
  // bytes moved than the floor; a window that met it makes way for the next.
  bool TooSlow(Clock::time_point now);
  bool NegotiateOptions(int64_t fileSize, std::vector<uint8_t>* oack);
  void Download();
  void Upload();
  // The line of an outcome of the transfer: format takes its name, peer and
  // number ("...:sent %s (%s, transfer %d)."); each outcome has a format of
  // its own, so that a gate of lines tells them apart.
  void Log(bool error, const wchar_t* format) const;

  CTftpServer* server_;
  Request request_;
  sockaddr_in peer_;
  int id_;
  int socket_ = -1;
  int blockSize_ = kDefaultBlockSize;
  int timeoutMs_ = kTftpDefaultTimeoutMs;
  const Clock::time_point started_;
  // When the peer last sent something the transfer took (at first, its
  // request).
  Clock::time_point heard_;
  // Bytes acknowledged by the peer (a read) or received from it (a write).
  std::atomic<int64_t> moved_{0};
  // The current rate window: when it started and what had moved by then.
  Clock::time_point windowStart_;
  int64_t windowMoved_ = 0;
  std::atomic<bool> cut_{false};
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kMaxPacket);
};

// Requests taken per source address: a bucket of requestBurst tokens that
// fills at requestsPerSecond. Used by the listener thread alone.
class CRequestLimiter {
 public:
  CRequestLimiter(int perSecond, int burst) : perSecond_(std::max(perSecond, 1)), burst_(std::max(burst, 1)) {}
  bool Take(uint32_t address, std::chrono::steady_clock::time_point now) {
    if (sources_.size() >= kRateSourcesMax && sources_.find(address) == sources_.end()) Forget(now);
    auto [it, added] = sources_.try_emplace(address, Bucket{static_cast<double>(burst_), now});
    Bucket& bucket = it->second;
    if (!added) {
      const double seconds = std::chrono::duration<double>(now - bucket.last).count();
      bucket.tokens = std::min<double>(burst_, bucket.tokens + seconds * perSecond_);
      bucket.last = now;
    }
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
  }

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  // Drops the sources whose bucket has filled up again; when every one is
  // still busy (a flood from many forged addresses), all of them.
  void Forget(std::chrono::steady_clock::time_point now) {
    const double refill = static_cast<double>(burst_) / perSecond_;
    for (auto it = sources_.begin(); it != sources_.end();) {
      const bool full = std::chrono::duration<double>(now - it->second.last).count() >= refill;
      it = full ? sources_.erase(it) : std::next(it);
    }
    if (sources_.size() >= kRateSourcesMax) sources_.clear();
  }

  int perSecond_;
  int burst_;
  std::unordered_map<uint32_t, Bucket> sources_;
};

class CTftpServer : public ITftpServer {
 public:
  explicit CTftpServer(TftpServerOptions options)
      : options_(std::move(options)), limiter_(options_.requestsPerSecond, options_.requestBurst) {}
  ~CTftpServer() override { Stop(); }

  int Start() override;
  void SetDelegate(ITftpDelegate* delegate) override { delegate_ = delegate; }
  void SetLogger(ILog* logger) override { logger_ = logger; }
  void Stop() override;
  int Port() const override { return port_; }
  void SetReadFilter(std::function<bool(const std::string& name, const std::string& peer)> filter) override {
    std::lock_guard<std::mutex> guard(filterMutex_);
    readFilter_ = std::move(filter);
  }
  void SetWriteFilter(std::function<std::string(const std::string& name, const std::string& peer)> filter) override {
    std::lock_guard<std::mutex> guard(filterMutex_);
    writeFilter_ = std::move(filter);
  }
  int ActiveTransfers() override {
    std::lock_guard<std::mutex> guard(workersMutex_);
    return active_;
  }
  void SetLineGate(std::function<std::unique_ptr<ILineGate>(const std::string& peer)> factory) override {
    std::lock_guard<std::mutex> guard(filterMutex_);
    lineGate_ = std::move(factory);
  }
  void SetUploadStepForTesting(std::function<void(TftpUploadStep, const std::string&)> hook) override {
    std::lock_guard<std::mutex> guard(filterMutex_);
    uploadStep_ = std::move(hook);
  }
  // Calls the test's hook of upload steps, if any.
  void UploadStep(TftpUploadStep step, const std::string& target) {
    std::function<void(TftpUploadStep, const std::string&)> hook;
    {
      std::lock_guard<std::mutex> guard(filterMutex_);
      hook = uploadStep_;
    }
    if (hook) hook(step, target);
  }
  // The gate of a transfer's lines, made on its thread (null: none).
  std::unique_ptr<ILineGate> MakeLineGate(const std::string& peer) {
    std::function<std::unique_ptr<ILineGate>(const std::string&)> factory;
    {
      std::lock_guard<std::mutex> guard(filterMutex_);
      factory = lineGate_;
    }
    return factory ? factory(peer) : nullptr;
  }

  const TftpServerOptions& Options() const { return options_; }
  bool Stopping() const { return stop_; }
  ITftpDelegate* Delegate() const { return delegate_; }
  ILog* Logger() const { return logger_; }
  // Bytes of uploads written and not yet in place, all transfers.
  std::atomic<int64_t>& UploadsInFlight() { return uploadsInFlight_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<CTransfer> transfer;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // A refusal of the listener: error code and text, and what the log says.
  struct Refusal {
    uint16_t code;
    const char* text;
    const wchar_t* what;
  };
  void Listen();
  void ReapWorkers(bool all);
  // Checks a request before any thread is started for it: nullopt when it
  // may go on (a write's target filled in).
  std::optional<Refusal> Admit(Request* request, const std::string& peer);
  // Starts the request's transfer within the caps; nullopt when started.
  std::optional<Refusal> StartTransfer(Request request, const sockaddr_in& peer);
  // Every place is held: ends the slowest transfer of the addresses holding
  // at least two places more than `held`, the requester's, and frees its
  // place. False when no address holds that many. Under workersMutex_.
  bool TakePlaceFor(int held, std::chrono::steady_clock::time_point now);
  // Counts a transfer out of the caps, once. Under workersMutex_.
  void Release(CTransfer& transfer);
  // Answers a request from the listener's socket, within the second's budget.
  void Reply(const std::vector<uint8_t>& packet, const sockaddr_in& peer);
  // Logs a refused request, within the second's budget.
  void LogRefusal(const wchar_t* what, const std::string& name, const std::string& peer);
  // Starts a new second of the listener's budgets.
  void NextSecond(std::chrono::steady_clock::time_point now);

  TftpServerOptions options_;
  std::atomic<ITftpDelegate*> delegate_{nullptr};
  std::atomic<ILog*> logger_{nullptr};
  std::atomic<bool> stop_{false};
  std::atomic<int> nextId_{1};
  std::atomic<int64_t> uploadsInFlight_{0};
  int socket_ = -1;
  int port_ = 0;
  std::thread listener_;
  std::mutex workersMutex_;
  std::list<Worker> workers_;
  int active_ = 0;                               // transfers running, under workersMutex_
  int uploads_ = 0;                              // of which uploads, the same
  std::unordered_map<uint32_t, int> perPeer_;    // the same per source address
  std::mutex filterMutex_;
  std::function<bool(const std::string& name, const std::string& peer)> readFilter_;
  std::function<std::string(const std::string& name, const std::string& peer)> writeFilter_;
  std::function<std::unique_ptr<ILineGate>(const std::string& peer)> lineGate_;
  std::function<void(TftpUploadStep, const std::string&)> uploadStep_;
  // The listener thread's own.
  CRequestLimiter limiter_;
  std::chrono::steady_clock::time_point second_{};
  int repliesThisSecond_ = 0;
  int refusalsThisSecond_ = 0;
  int refusalsUnlogged_ = 0;
  int droppedThisSecond_ = 0;
};

void CTransfer::Log(bool error, const wchar_t* format) const {
  ILog* logger = server_->Logger();
  if (logger == nullptr) return;
  char ip[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer_.sin_addr, ip, sizeof ip);
  const std::wstring name = Wide(request_.name);
  const std::wstring peer = Wide(ip);
  if (error) {
    logger->Error(format, name.c_str(), peer.c_str(), id_);
  } else {
    logger->Info(format, name.c_str(), peer.c_str(), id_);
  }
}

bool CTransfer::OpenSocket() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Connected to the peer: datagrams from any other address or port never
  // reach this transfer.
  return ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
         ::connect(socket_, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) == 0;
}

template <typename Accept>
int CTransfer::Exchange(const std::vector<uint8_t>& packet, Accept accept) {
  const int retries = server_->Options().retries;
  // Counted from the peer's last useful packet, not per try: however long
  // the time-out and however many the retries, a silent peer is given up
  // at this moment.
  const auto idleEnd = heard_ + std::chrono::milliseconds(server_->Options().idleLimitMs);
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (std::chrono::steady_clock::now() >= idleEnd) break;
    Send(packet);
    const auto deadline = std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_), idleEnd);
    for (;;) {
      if (server_->Stopping()) return -1;
      if (cut_) {
        SendError(kErrUndefined, "Server busy");
        Log(true, L"TftpServer::Transfer:place given to another address, ended: %s (%s, transfer %d).");
        return 0;
      }
      if (TooSlow(Clock::now())) {
        SendError(kErrUndefined, "Transfer too slow");
        Log(true, L"TftpServer::Transfer:too slow, given up: %s (%s, transfer %d).");
        return 0;
      }
      // Rounded up: a wait cut short by a part of a millisecond would send
      // the packet again at once.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd fd{socket_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs))) <= 0) continue;
      const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
      if (got < 4) continue;
      if (Get16(buffer_.data()) == kError) {
        Log(true, L"TftpServer::Transfer:peer ended %s (%s, transfer %d).");
        return 0;
      }
      if (accept(buffer_.data(), static_cast<int>(got))) {
        heard_ = std::chrono::steady_clock::now();
        return static_cast<int>(got);
      }
      // Anything else (a duplicate or late packet) is ignored; the time-out
      // keeps running so that duplicates cannot multiply the traffic.
    }
  }
  Log(true, L"TftpServer::Transfer:timed out %s (%s, transfer %d).");
  return 0;
}

bool CTransfer::TooSlow(Clock::time_point now) {
  const TftpServerOptions& options = server_->Options();
  if (options.minBytesPerSecond <= 0 || options.rateWindowMs <= 0) return false;
  if (now - windowStart_ < std::chrono::milliseconds(options.rateWindowMs)) return false;
  const int64_t moved = moved_;
  const int64_t floor = static_cast<int64_t>(options.minBytesPerSecond) * options.rateWindowMs / 1000;
  if (moved - windowMoved_ < floor) return true;
  windowStart_ = now;
  windowMoved_ = moved;
  return false;
}

// Applies the request's options; fills the OACK when any was accepted.
// False (after an error packet) when a write announces more than the limit.
bool CTransfer::NegotiateOptions(int64_t fileSize, std::vector<uint8_t>* oack) {
  std::vector<std::pair<std::string, std::string>> accepted;
  for (const auto& [name, value] : request_.options) {
    long long number = 0;
    if (!ParseNumber(value, &number)) continue;
    if (name == "blksize" && number >= kMinBlockSize) {
      blockSize_ = static_cast<int>(std::min<long long>(number, kMaxBlockSize));
      accepted.emplace_back(name, std::to_string(blockSize_));
    } else if (name == "timeout" && number >= 1 && number <= std::min(255, server_->Options().maxTimeoutS)) {
      // A longer wait is not agreed to: the option stays out of the answer
      // and the server's own time-out applies.
      timeoutMs_ = static_cast<int>(number) * 1000;
      accepted.emplace_back(name, value);
    } else if (name == "tsize") {
      if (request_.write) {
        if (number > server_->Options().uploadLimit) {
          SendError(kErrDiskFull, "File too large");
          Log(true, L"TftpServer::Transfer:upload over the limit refused: %s (%s, transfer %d).");
          return false;
        }
        accepted.emplace_back(name, value);
      } else if (fileSize > 0) {
        // An empty file's size is left out of the answer: some clients
        // (curl) take a reported size of 0 for an illegal answer.
        accepted.emplace_back(name, std::to_string(fileSize));
      }
    }
  }
  oack->clear();
  if (accepted.empty()) return true;
  Put16(*oack, kOack);
  for (const auto& [name, value] : accepted) {
    oack->insert(oack->end(), name.begin(), name.end());
    oack->push_back(0);
    oack->insert(oack->end(), value.begin(), value.end());
    oack->push_back(0);
  }
  return true;
}

void CTransfer::Run() {
  if (!OpenSocket()) {
    Log(true, L"TftpServer::Transfer:no socket for %s (%s, transfer %d).");
    return;
  }
  timeoutMs_ = server_->Options().timeoutMs;
  if (request_.write) {
    Upload();
  } else {
    Download();
  }
}

void CTransfer::Download() {
  const fs::path root = server_->Options().root;
  const std::vector<std::string> parts = SplitPath(request_.name);
  std::optional<fs::path> file = ResolveFile(root, parts, 0);
  if (file) {
    // The file must stay inside the download folder it was found in, links
    // resolved.
    fs::path top = *file;
    for (size_t i = 1; i < parts.size(); ++i) top = top.parent_path();
    if (!IsBelow(*file, top)) {
      SendError(kErrAccess, "Access violation");
      Log(true, L"TftpServer::Transfer:link out of the download tree refused: %s (%s, transfer %d).");
      return;
    }
  }
  FILE* input = file ? std::fopen(file->c_str(), "rb") : nullptr;
  if (input == nullptr) {
    SendError(kErrNotFound, "File not found");
    Log(true, L"TftpServer::Transfer:not found: %s (%s, transfer %d).");
    return;
  }
  std::error_code ec;
  const int64_t size = static_cast<int64_t>(fs::file_size(*file, ec));
  std::vector<uint8_t> oack;
  NegotiateOptions(size, &oack);

  const std::string peer = inet_ntoa(peer_.sin_addr);
  ITftpDelegate* delegate = server_->Delegate();
  if (delegate) delegate->OnDownloadStart(request_.name.c_str(), peer.c_str(), id_);
  bool ok = true;
  if (!oack.empty()) {
    ok = Exchange(oack, [](const uint8_t* p, int) { return Get16(p) == kAck && Get16(p + 2) == 0; }) > 0;
  }
  std::vector<uint8_t> packet;
  uint16_t block = 1;
  while (ok) {
    packet.assign(4 + blockSize_, 0);
    packet[0] = 0;
    packet[1] = kData;
    packet[2] = static_cast<uint8_t>(block >> 8);
    packet[3] = static_cast<uint8_t>(block & 0xFF);
    const size_t got = std::fread(packet.data() + 4, 1, blockSize_, input);
    packet.resize(4 + got);
    ok = Exchange(packet, [block](const uint8_t* p, int) { return Get16(p) == kAck && Get16(p + 2) == block; }) > 0;
    if (ok) moved_ += static_cast<int64_t>(got);
    if (got < static_cast<size_t>(blockSize_)) break;
    ++block;  // wraps to 0 after 65535, as most clients expect
  }
  std::fclose(input);
  Log(!ok, ok ? L"TftpServer::Transfer:sent %s (%s, transfer %d)."
              : L"TftpServer::Transfer:send failed: %s (%s, transfer %d).");
  if (delegate && ok) delegate->OnDownloadEnd(request_.name.c_str(), peer.c_str(), id_);
  if (delegate && !ok) delegate->OnDownloadFailed(request_.name.c_str(), peer.c_str(), id_);
}

// The entry of the folder named part: the exact spelling, else the first
// that differs only in letter case; "" when there is none.
std::string MatchName(const CBeneathFolder& folder, const std::string& part) {
  std::vector<std::string> names;
  folder.List(&names);
  if (std::find(names.begin(), names.end(), part) != names.end()) return part;
  const std::string wanted = AsciiLower(part);
  for (const std::string& name : names) {
    if (AsciiLower(name) == wanted) return name;
  }
  return {};
}

// Folders nested deeper than this below the upload tree are not counted
// against its quota (only the service makes folders below a device's).
constexpr int kQuotaDepth = CBeneathFolder::kRemoveDepth;

// Bytes of the regular files below the folder, told from its descriptor:
// links are not followed, at any level.
int64_t TreeSize(const CBeneathFolder& folder, int depth) {
  std::vector<std::string> names;
  folder.List(&names);
  int64_t total = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (folder.Stat(name, &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<int64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth > 0) {
      total += TreeSize(folder.Folder(name), depth - 1);
    }
  }
  return total;
}

// Whether the entry `name` of `parent` is, itself, the folder open at fd
// (not a link to it, not another one put in its place).
bool IsEntryOf(const CBeneathFolder& parent, const std::string& name, int fd) {
  struct stat entry {};
  struct stat held {};
  return parent.Stat(name, &entry) == 0 && ::fstat(fd, &held) == 0 && S_ISDIR(entry.st_mode) &&
         entry.st_dev == held.st_dev && entry.st_ino == held.st_ino;
}

void CTransfer::Upload() {
  const std::string rootPath = server_->Options().root;
  // The target was checked by the listener: the upload tree, or one folder
  // below it.
  const std::vector<std::string> parts = SplitPath(request_.target);
  std::vector<uint8_t> first;
  if (!NegotiateOptions(0, &first)) return;
  const auto refuse = [this] {
    SendError(kErrAccess, "Access violation");
    Log(true, L"TftpServer::Transfer:write refused: %s (%s, transfer %d).");
  };
  // The upload tree is the root's entry of that name (in any letter case),
  // opened as its path names it: it is the program's own folder. Every
  // name below it is resolved from its descriptor without following a
  // link.
  std::string topName = MatchName(CBeneathFolder(rootPath), parts[0]);
  if (topName.empty()) topName = "Upload";
  const std::string topPath = rootPath + "/" + topName;
  CBeneathFolder top(topPath);
  // The quota of the whole tree, with what other uploads are writing now.
  const int64_t quota = server_->Options().uploadQuota;
  std::atomic<int64_t>& inFlight = server_->UploadsInFlight();
  const int64_t used = top.IsOpen() ? TreeSize(top, kQuotaDepth) : 0;
  int64_t announced = 0;
  for (const auto& [name, value] : request_.options) {
    long long number = 0;
    if (name == "tsize" && ParseNumber(value, &number)) announced = number;
  }
  if (used + inFlight + announced > quota) {
    SendError(kErrDiskFull, "Upload quota reached");
    Log(true, L"TftpServer::Transfer:upload over the quota refused: %s (%s, transfer %d).");
    return;
  }
  // Only now are folders made: the upload tree and at most one below it.
  // Existing ones are matched without regard to case; a missing one is made
  // with the spelling of the request. The device's folder is made and
  // opened from the tree's descriptor: a link in its place (or anything
  // but a folder) is refused and left as it is.
  if (!top.IsOpen()) {
    ::mkdir(topPath.c_str(), 0777);
    top = CBeneathFolder(topPath);
  }
  if (!top.IsOpen()) return refuse();
  std::string folderName;  // the device's folder in the tree ("": the tree itself)
  CBeneathFolder deviceFolder;
  if (parts.size() == 3) {
    folderName = MatchName(top, parts[1]);
    if (folderName.empty()) folderName = parts[1];
    if (top.MakeFolders(folderName) != 0) return refuse();
    deviceFolder = top.Folder(folderName);
    if (!deviceFolder.IsOpen()) return refuse();
  }
  // Everything the upload writes goes through this descriptor.
  const CBeneathFolder& folder = parts.size() == 3 ? deviceFolder : top;
  std::string leaf = MatchName(folder, parts.back());
  if (leaf.empty()) leaf = parts.back();
  struct stat existing {};
  if (folder.Stat(leaf, &existing) == 0 && (S_ISDIR(existing.st_mode) || S_ISLNK(existing.st_mode))) {
    return refuse();
  }
  server_->UploadStep(TftpUploadStep::kChecked, request_.target);
  // The temporary name is made new (never opened through a link); a
  // regular file left there by an earlier run goes first.
  const std::string temporary = leaf + ".part" + std::to_string(id_);
  const int createFlags = O_WRONLY | O_CREAT | O_EXCL;
  int fd = folder.Open(temporary, createFlags, 0666);
  struct stat stale {};
  if (fd < 0 && errno == EEXIST && folder.Stat(temporary, &stale) == 0 && S_ISREG(stale.st_mode) &&
      folder.Remove(temporary) == 0) {
    fd = folder.Open(temporary, createFlags, 0666);
  }
  FILE* output = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (output == nullptr) {
    if (fd >= 0) {
      ::close(fd);
      folder.Remove(temporary);
    }
    SendError(kErrAccess, "Cannot create file");
    Log(true, L"TftpServer::Transfer:cannot create %s (%s, transfer %d).");
    return;
  }
  if (first.empty()) {
    Put16(first, kAck);
    Put16(first, 0);
  }
  const std::string peer = inet_ntoa(peer_.sin_addr);
  ITftpDelegate* delegate = server_->Delegate();
  if (delegate) delegate->OnUploadStart(request_.name.c_str(), peer.c_str(), id_);

  const int64_t limit = server_->Options().uploadLimit;
  int64_t total = 0;
  int64_t charged = 0;  // this upload's part of inFlight
  bool ok = true;
  bool complete = false;
  uint16_t expected = 1;
  std::vector<uint8_t> reply = first;
  while (ok && !complete) {
    const int got =
        Exchange(reply, [expected](const uint8_t* p, int) { return Get16(p) == kData && Get16(p + 2) == expected; });
    if (got <= 0) {
      ok = false;
      break;
    }
    const int payload = got - 4;
    if (payload > blockSize_) {
      SendError(kErrIllegal, "Block too large");
      ok = false;
      break;
    }
    total += payload;
    if (total > limit) {
      SendError(kErrDiskFull, "File too large");
      Log(true, L"TftpServer::Transfer:upload over the limit dropped: %s (%s, transfer %d).");
      ok = false;
      break;
    }
    charged += payload;
    if (used + (inFlight += payload) > quota) {
      SendError(kErrDiskFull, "Upload quota reached");
      Log(true, L"TftpServer::Transfer:upload over the quota dropped: %s (%s, transfer %d).");
      ok = false;
      break;
    }
    if (payload > 0 && std::fwrite(buffer_.data() + 4, 1, payload, output) != static_cast<size_t>(payload)) {
      SendError(kErrDiskFull, "Write failed");
      ok = false;
      break;
    }
    moved_ += payload;
    reply.clear();
    Put16(reply, kAck);
    Put16(reply, expected);
    // The last block is acknowledged once the upload is in place.
    complete = payload < blockSize_;
    ++expected;
  }
  // Once in place (or dropped) the bytes are no longer in flight: the next
  // upload finds them in the tree.
  const bool closed = std::fclose(output) == 0;
  if (ok && !closed) {
    SendError(kErrDiskFull, "Write failed");
    ok = false;
  }
  if (ok) {
    server_->UploadStep(TftpUploadStep::kWritten, request_.target);
    if (parts.size() == 3 && !IsEntryOf(top, folderName, deviceFolder.Descriptor())) {
      // The device's folder was moved away (a link, say, put in its
      // place): the upload is not put in place.
      SendError(kErrAccess, "Access violation");
      Log(true, L"TftpServer::Transfer:folder replaced during the upload, dropped: %s (%s, transfer %d).");
      ok = false;
    } else if (folder.Rename(temporary, leaf) != 0) {
      SendError(kErrDiskFull, "Write failed");
      ok = false;
    } else {
      Send(reply);
    }
  }
  if (!ok) folder.Remove(temporary);
  inFlight -= charged;
  Log(!ok, ok ? L"TftpServer::Transfer:received %s (%s, transfer %d)."
              : L"TftpServer::Transfer:receive failed: %s (%s, transfer %d).");
  if (delegate) delegate->OnUploadEnd(request_.name.c_str(), peer.c_str(), id_);
}

int CTftpServer::Start() {
  if (socket_ >= 0) return -1;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (ILog* logger = logger_) {
      logger->Error(L"TftpServer::Start:cannot bind UDP port %d (%s).", options_.port,
                    Wide(std::strerror(error)).c_str());
    }
    return -1;
  }
  socklen_t length = sizeof local;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  stop_ = false;
  listener_ = std::thread([this] { Listen(); });
  if (ILog* logger = logger_) logger->Info(L"TftpServer::Start:listening on UDP port %d.", port_);
  return 0;
}

void CTftpServer::Stop() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
  ReapWorkers(true);
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void CTftpServer::ReapWorkers(bool all) {
  // Joined outside the lock: a worker takes it to count itself out.
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> guard(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || *it->done) {
        auto next = std::next(it);
        finished.splice(finished.end(), workers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (Worker& worker : finished) worker.thread.join();
}

std::optional<CTftpServer::Refusal> CTftpServer::Admit(Request* request, const std::string& peer) {
  const auto access = [](const wchar_t* what) { return Refusal{kErrAccess, "Access violation", what}; };
  if (request->mode != "octet") return Refusal{kErrUndefined, "Only octet mode is supported", L"mode refused:"};
  if (!IsAcceptableTftpName(request->name)) return access(L"name refused:");
  const std::vector<std::string> parts = SplitPath(request->name);
  if (!request->write) {
    if (parts.size() < 2 || AsciiLower(parts[0]) != "download")
      return access(L"read outside the download tree refused:");
    std::lock_guard<std::mutex> guard(filterMutex_);
    if (readFilter_ && !readFilter_(request->name, peer)) return access(L"read of a file that is not offered refused:");
    return std::nullopt;
  }
  // The upload tree or one folder below it.
  const auto inUploadTree = [](const std::string& name) {
    if (!IsAcceptableTftpName(name)) return false;
    const std::vector<std::string> names = SplitPath(name);
    return names.size() >= 2 && names.size() <= 3 && AsciiLower(names[0]) == "upload";
  };
  if (!inUploadTree(request->name)) return access(L"write outside the upload tree refused:");
  {
    std::lock_guard<std::mutex> guard(filterMutex_);
    request->target = writeFilter_ ? writeFilter_(request->name, peer) : request->name;
  }
  if (!inUploadTree(request->target)) return access(L"write refused:");
  return std::nullopt;
}

std::optional<CTftpServer::Refusal> CTftpServer::StartTransfer(Request request, const sockaddr_in& peer) {
  const uint32_t address = peer.sin_addr.s_addr;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto transfer = std::make_shared<CTransfer>(this, std::move(request), peer, nextId_++);
  std::lock_guard<std::mutex> guard(workersMutex_);
  const bool upload = transfer->IsWrite();
  // Uploads leave the last places to reads.
  if (upload && uploads_ >= options_.maxUploads) {
    return Refusal{kErrUndefined, "Server busy", L"uploads at their cap, request refused:"};
  }
  const auto held = perPeer_.find(address);
  const int fromPeer = held == perPeer_.end() ? 0 : held->second;
  if (fromPeer >= options_.maxTransfersPerPeer) {
    return Refusal{kErrUndefined, "Too many transfers", L"too many transfers of the peer, request refused:"};
  }
  if (active_ >= options_.maxTransfers && !TakePlaceFor(fromPeer, transfer->Started())) {
    return Refusal{kErrUndefined, "Server busy", L"busy, request refused:"};
  }
  transfer->holdsPlace = true;
  ++active_;
  if (upload) ++uploads_;
  ++perPeer_[address];
  try {
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    workers_.push_back({std::thread([this, transfer, done, ip = std::string(ip)] {
                          const std::unique_ptr<ILineGate> gate = MakeLineGate(ip);
                          transfer->Run();
                          std::lock_guard<std::mutex> count(workersMutex_);
                          Release(*transfer);
                          *done = true;
                        }),
                        transfer, done});
  } catch (const std::system_error&) {
    // No thread (the process is at its limit): the request is answered
    // with an error and the server goes on.
    Release(*transfer);
    return Refusal{kErrUndefined, "Server busy", L"no thread for the transfer, request refused:"};
  }
  return std::nullopt;
}

bool CTftpServer::TakePlaceFor(int held, std::chrono::steady_clock::time_point now) {
  CTransfer* slowest = nullptr;
  double slowestRate = 0;
  for (Worker& worker : workers_) {
    CTransfer& transfer = *worker.transfer;
    if (!transfer.holdsPlace) continue;
    const auto holder = perPeer_.find(transfer.Address());
    if (holder == perPeer_.end() || holder->second < held + 2) continue;
    const double rate = transfer.Rate(now);
    if (slowest == nullptr || rate < slowestRate || (rate == slowestRate && transfer.Started() < slowest->Started())) {
      slowest = &transfer;
      slowestRate = rate;
    }
  }
  if (slowest == nullptr) return false;
  // Its place is free at once; its thread ends within a poll slice.
  slowest->Cut();
  Release(*slowest);
  return true;
}

void CTftpServer::Release(CTransfer& transfer) {
  if (!transfer.holdsPlace) return;
  transfer.holdsPlace = false;
  --active_;
  if (transfer.IsWrite()) --uploads_;
  const auto holder = perPeer_.find(transfer.Address());
  if (holder != perPeer_.end() && --holder->second <= 0) perPeer_.erase(holder);
}

void CTftpServer::NextSecond(std::chrono::steady_clock::time_point now) {
  if (now - second_ < std::chrono::seconds(1)) return;
  if (ILog* logger = logger_; logger != nullptr && (refusalsUnlogged_ > 0 || droppedThisSecond_ > 0)) {
    logger->Warn(L"TftpServer::Listen:%d more requests refused and %d over the rate limit dropped.",
                 refusalsUnlogged_, droppedThisSecond_);
  }
  second_ = now;
  repliesThisSecond_ = 0;
  refusalsThisSecond_ = 0;
  refusalsUnlogged_ = 0;
  droppedThisSecond_ = 0;
}

void CTftpServer::Reply(const std::vector<uint8_t>& packet, const sockaddr_in& peer) {
  if (repliesThisSecond_ >= kErrorRepliesPerSecond) return;
  ++repliesThisSecond_;
  ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

void CTftpServer::LogRefusal(const wchar_t* what, const std::string& name, const std::string& peer) {
  ILog* logger = logger_;
  if (logger == nullptr) return;
  if (refusalsThisSecond_ >= kRefusalLinesPerSecond) {
    ++refusalsUnlogged_;
    return;
  }
  ++refusalsThisSecond_;
  logger->Error(L"TftpServer::Listen:%s %s (%s).", what, Wide(name).c_str(), Wide(peer).c_str());
}

void CTftpServer::Listen() {
  std::vector<uint8_t> buffer(kMaxPacket);
  while (!stop_) {
    // Finished transfers are joined on every pass, also under a steady
    // stream of requests.
    ReapWorkers(false);
    const auto now = std::chrono::steady_clock::now();
    NextSecond(now);
    pollfd fd{socket_, POLLIN, 0};
    if (::poll(&fd, 1, kPollSliceMs) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t got =
        ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got < 2 || peer.sin_family != AF_INET) continue;
    // A source over its rate gets no answer at all: an answer to a forged
    // address would be sent to whoever owns it.
    if (!limiter_.Take(peer.sin_addr.s_addr, now)) {
      ++droppedThisSecond_;
      continue;
    }
    const uint16_t opcode = Get16(buffer.data());
    Request request;
    if ((opcode != kRrq && opcode != kWrq) || !ParseRequest(buffer.data(), static_cast<size_t>(got), &request)) {
      const bool stray = opcode == kData || opcode == kAck;
      Reply(ErrorPacket(stray ? kErrUnknownTid : kErrIllegal, stray ? "Unknown transfer ID" : "Illegal TFTP operation"),
            peer);
      continue;
    }
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const std::string name = request.name;
    std::optional<Refusal> refused = Admit(&request, ip);
    if (!refused) refused = StartTransfer(std::move(request), peer);
    if (refused) {
      Reply(ErrorPacket(refused->code, refused->text), peer);
      LogRefusal(refused->what, name, ip);
    }
  }
}

}  // namespace

bool IsAcceptableTftpName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  // Every component must have a name ("a//b" and a trailing "/" do not).
  for (const std::string& part : SplitPath(name)) {
    if (part.empty()) return false;
  }
  return true;
}

TftpServerOptions ReadTftpServerOptions() {
  TftpServerOptions options;
  const fs::path exe = orvo::text::WideToUtf8(orvo::process::ExecutablePath());
  options.root = exe.parent_path().string();
  const std::wstring ini = orvo::text::Utf8ToWide((exe.parent_path() / "config" / "SystemSetting.ini").string());
  options.port = orvo::profile::ReadInt(ini, L"TFTP_SERVER", L"Port", kTftpDefaultPort);
  const std::wstring limit = orvo::profile::ReadString(ini, L"TFTP_SERVER", L"UploadLimit", L"");
  long long number = 0;
  if (ParseNumber(orvo::text::WideToUtf8(limit), &number) && number > 0) options.uploadLimit = number;
  const std::wstring quota = orvo::profile::ReadString(ini, L"TFTP_SERVER", L"UploadQuota", L"");
  if (ParseNumber(orvo::text::WideToUtf8(quota), &number) && number > 0) options.uploadQuota = number;
  return options;
}

std::unique_ptr<ITftpServer> CreateTftpServer(const TftpServerOptions& options) {
  return std::make_unique<CTftpServer>(options);
}

ITftpServer* GetTftpServerInst() {
  static ITftpServer* instance = new CTftpServer(ReadTftpServerOptions());
  return instance;
}
