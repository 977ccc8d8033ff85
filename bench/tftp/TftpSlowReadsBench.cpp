// Slow reads against the TFTP server with its real caps and thresholds:
// eight devices (127.0.0.1 .. 127.0.0.8) each read eight 13 kB files with
// 8-byte blocks, acknowledging one block every 9 s, and so hold all 64
// places. Then a ninth device (127.0.0.9) reads its 20 kB user file, asking
// again every 2 s while it is told "Server busy", and a tenth (127.0.0.10)
// on a slow link reads its 13 kB time-zone file in 512-byte blocks,
// acknowledging each only as the server's 2-s time-out sends it again.
// Prints how long the ninth waited, how long the slow reads lived and how
// long the slow link's read took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "platform/tftp/TftpServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Together 64 reads. Each needs 13,312 / 8 = 1664 data blocks at one per 9 s, more than four
// hours, so within this run a slow read ends only when the server ends it.
constexpr int kDevices = 8;
constexpr int kReadsPerDevice = 8;
constexpr int kSlowFileSize = 13 * 1024;
constexpr int kUserFileSize = 20 * 1024;

// i * 7 alone repeats every 256 bytes and would make all 512-byte blocks equal. i / 251 adds 2 or
// 3 from one block to the next, so a block lost or taken twice shows up when the contents are
// compared.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One reading device: it acknowledges each block `pace` after the last
// acknowledgement (the request counting as the first), and asks again
// `retry` after a "Server busy" answer when retry is set.
class Reader {
 public:
  Reader(int port, const std::string& from, std::string name, int blockSize, std::chrono::milliseconds pace,
         std::optional<std::chrono::milliseconds> retry)
      : name_(std::move(name)), blockSize_(blockSize), pace_(pace), retry_(retry) {
    // Each reader has a socket of its own, bound to its device's loopback address with port 0, so
    // the system picks a free port and the server sees separate peers.
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &self.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(port));
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Reader() { ::close(fd_); }

  // Starts the read from nothing, for the first request and for each retry. Only first_ survives,
  // so Waited includes the time spent being told "Server busy" while Lived counts from the latest
  // request.
  void Request(Clock::time_point now) {
    if (!first_) first_ = now;
    started_ = lastAck_ = now;
    ackAt_.reset();
    received_.clear();
    acked_ = 0;
    // Opcode 1 is a read request, followed by the file name and the mode, each ended by a zero
    // byte. 512 is TFTP's default block size, so only other sizes add the blksize option, which a
    // server that accepts it confirms before the first block.
    std::string packet = {0, 1};
    packet += name_ + '\0' + "octet" + '\0';
    if (blockSize_ != 512) packet += std::string("blksize") + '\0' + std::to_string(blockSize_) + '\0';
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }
  int Fd() const { return fd_; }
  bool Done() const { return ended_.has_value(); }
  // When this reader next has something to send.
  std::optional<Clock::time_point> Due() const {
    if (Done()) return std::nullopt;
    // A pending retry comes first: while it is set, the server has refused the request and there
    // is no block to acknowledge.
    if (retryAt_) return retryAt_;
    return ackAt_;
  }
  void OnTime(Clock::time_point now) {
    if (retryAt_ && now >= *retryAt_) {
      retryAt_.reset();
      // Counts retries as they are sent, so a refusal whose retry was never sent is not included.
      ++busy_;
      Request(now);
    } else if (ackAt_ && now >= *ackAt_) {
      ackAt_.reset();
      lastAck_ = now;
      SendAck(acked_);
      // The read ends only once the last block has been acknowledged; ending it on arrival would
      // leave the server without that acknowledgement.
      if (whole_) ended_ = now;
    }
  }
  void OnPacket(Clock::time_point now) {
    char buffer[70000];
    // recvfrom stores the sender in transfer_. A TFTP server answers from a port chosen for the
    // transfer, and the acknowledgements must go there, not to the port that took the request.
    socklen_t length = sizeof transfer_;
    const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&transfer_), &length);
    // Opcode and block number take 4 bytes; anything shorter cannot be read, and a finished reader
    // ignores late packets.
    if (got < 4 || Done()) return;
    // Both numbers come high byte first, so the bytes 1 and 44 mean 300. The casts keep bytes from
    // 128 up from turning negative.
    const int opcode = (static_cast<uint8_t>(buffer[0]) << 8) | static_cast<uint8_t>(buffer[1]);
    const int number = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
    if (opcode == 5) {
      // strnlen stops at the end of the packet if the message has no closing zero byte.
      error_ = std::string(buffer + 4, ::strnlen(buffer + 4, static_cast<size_t>(got - 4)));
      // Only a refusal before any data leads to a retry. The same text in the middle of a transfer
      // means that the place was taken away, and it ends the read.
      if (retry_ && error_ == "Server busy" && received_.empty()) {
        retryAt_ = now + *retry_;
      } else {
        ended_ = now;
      }
      return;
    }
    if (ackAt_) return;  // a block sent again while its acknowledgement waits
    // Opcode 6 confirms the options. It is answered with an acknowledgement of block 0, which is
    // the value acked_ still has.
    if (opcode == 6 && acked_ == 0 && received_.empty()) {
      ackAt_ = lastAck_ + pace_;
    } else if (opcode == 3 && number == (acked_ + 1) % 65536) {
      // Only the block after the last one acknowledged is taken, so a repeated block is not
      // appended twice. Numbers are 16 bits wide: 65535 is followed by 0.
      received_.append(buffer + 4, static_cast<size_t>(got - 4));
      acked_ = number;
      // A block shorter than the block size ends a TFTP transfer, and it may be empty: 13,312
      // bytes are exactly 26 blocks of 512, so block 27 comes with no data.
      whole_ = got - 4 < blockSize_;
      ackAt_ = lastAck_ + pace_;
    }
  }

  const std::string& Received() const { return received_; }
  const std::string& Error() const { return error_; }
  bool Whole() const { return whole_; }
  int Busy() const { return busy_; }
  // From the first request to the end, and from the request served to it.
  double Waited() const { return ended_ && first_ ? Seconds(*ended_ - *first_) : -1; }
  double Lived() const { return ended_ ? Seconds(*ended_ - started_) : -1; }

 private:
  void SendAck(int block) {
    // Opcode 4 with the block number high byte first, so block 300 is sent as 1 and 44.
    const char packet[4] = {0, 4, static_cast<char>(block >> 8), static_cast<char>(block & 0xFF)};
    ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&transfer_), sizeof transfer_);
  }

  std::string name_;
  int blockSize_;
  std::chrono::milliseconds pace_;
  std::optional<std::chrono::milliseconds> retry_;
  int fd_ = -1;
  sockaddr_in server_{};
  sockaddr_in transfer_{};
  // An empty value means "not yet" or "nothing pending". Once ended_ is set the reader is done and
  // has nothing more to send.
  std::optional<Clock::time_point> first_, ended_, ackAt_, retryAt_;
  Clock::time_point started_, lastAck_;
  std::string received_;
  std::string error_;
  int acked_ = 0;
  int busy_ = 0;
  bool whole_ = false;
};

// Runs the readers until `until` returns true or the deadline passes.
template <typename Until>
void Drive(std::vector<Reader*>& readers, Clock::time_point deadline, Until until) {
  // One thread serves all readers: each pass sends what is due, waits for packets and hands them
  // out. A reader that is done stays in the list but has no due time.
  while (Clock::now() < deadline && !until()) {
    const auto now = Clock::now();
    for (Reader* reader : readers) {
      if (auto due = reader->Due(); due && now >= *due) reader->OnTime(now);
    }
    std::vector<pollfd> fds;
    // Built in the order of readers, so that index i below means the same reader in both.
    for (Reader* reader : readers) fds.push_back({reader->Fd(), POLLIN, 0});
    // The 10 ms limit is also how late a timed acknowledgement or retry can be noticed when no
    // packet arrives.
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      // Takes one packet per reader and pass; poll reports the socket again if more are waiting.
      if (fds[i].revents & POLLIN) readers[i]->OnPacket(Clock::now());
    }
  }
}

}  // namespace

int main() {
  using namespace orvo::bench;
  using std::chrono::milliseconds;
  char pattern[] = "/tmp/orvo-bench-tftp-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const std::string slowFile = Pattern(kSlowFileSize);
  const std::string userFile = Pattern(kUserFileSize);
  // The requests below spell the folder DownLoad, so on a case-sensitive file system these reads
  // work only if the server matches names regardless of case.
  for (int n = 0; n < kReadsPerDevice; ++n) WriteFile(root / "Download/Slow" / (std::to_string(n) + ".bin"), slowFile);
  WriteFile(root / "Download/ACInfo/A1B2C3D4E5F9/ACInfo-AES.json", userFile);
  WriteFile(root / "DownLoad/TimeZone/TimeZone.xml", slowFile);

  TftpServerOptions options;  // the real caps, time-outs and thresholds
  options.root = root.string();
  // Port 0 lets the system choose a free port; the readers ask Port() for it after Start.
  options.port = 0;
  auto server = CreateTftpServer(options);
  if (server->Start() != 0) {
    std::fprintf(stderr, "cannot start the server\n");
    return 2;
  }
  std::printf("server: %d places, %d an address, floor %d bytes a second over %d s, idle limit %d s\n",
              options.maxTransfers, options.maxTransfersPerPeer, options.minBytesPerSecond,
              options.rateWindowMs / 1000, options.idleLimitMs / 1000);

  // Readers are held by pointer because each closes its socket when destroyed, and because the raw
  // pointers in all must stay valid while this vector grows.
  std::vector<std::unique_ptr<Reader>> slow;
  std::vector<Reader*> all;
  const auto begin = Clock::now();
  for (int device = 1; device <= kDevices; ++device) {
    for (int n = 0; n < kReadsPerDevice; ++n) {
      slow.push_back(std::make_unique<Reader>(server->Port(), "127.0.0." + std::to_string(device),
                                              "DownLoad/Slow/" + std::to_string(n) + ".bin", 8,
                                              milliseconds(9000), std::nullopt));
      slow.back()->Request(Clock::now());
      all.push_back(slow.back().get());
    }
  }
  // The ninth device must find every place taken, so this waits until all 64 transfers are active,
  // for 10 s at most.
  Drive(all, begin + std::chrono::seconds(10), [&] { return server->ActiveTransfers() >= kDevices * kReadsPerDevice; });
  std::printf("slow reads holding places: %d\n", server->ActiveTransfers());

  Reader ninth(server->Port(), "127.0.0.9", "DownLoad/ACInfo/A1B2C3D4E5F9/ACInfo-AES.json", 512, milliseconds(0),
               milliseconds(2000));
  // The pace equals the server's own time-out, so each acknowledgement falls due about when the
  // server would send the block again.
  Reader slowLink(server->Port(), "127.0.0.10", "DownLoad/TimeZone/TimeZone.xml", 512,
                  milliseconds(options.timeoutMs), milliseconds(2000));
  ninth.Request(Clock::now());
  slowLink.Request(Clock::now());
  all.push_back(&ninth);
  all.push_back(&slowLink);
  // The slow reads are driven on along with the two new ones. A reader still unfinished after 120
  // s reports -1 as its times.
  Drive(all, Clock::now() + std::chrono::seconds(120),
        [&] { return std::all_of(all.begin(), all.end(), [](Reader* r) { return r->Done(); }); });
  server->Stop();
  std::error_code ec;
  fs::remove_all(root, ec);

  int tooSlow = 0, displaced = 0, other = 0;
  double shortest = 1e9, longest = 0;
  size_t moved = 0;
  for (const auto& reader : slow) {
    moved += reader->Received().size();
    // The reads are sorted by the server's exact error texts, so these must match what it sends.
    // Reads that never ended count as other.
    if (reader->Error() == "Transfer too slow") {
      ++tooSlow;
      shortest = std::min(shortest, reader->Lived());
      longest = std::max(longest, reader->Lived());
    } else if (reader->Error() == "Server busy") {
      ++displaced;
    } else {
      ++other;
    }
  }
  const bool ninthServed = ninth.Whole() && ninth.Received() == userFile;
  const bool slowLinkServed = slowLink.Whole() && slowLink.Received() == slowFile;
  std::printf("ninth device: %s after %.3f s, told \"Server busy\" %d times\n", ninthServed ? "served" : "not served",
              ninth.Waited(), ninth.Busy());
  std::printf("slow reads: %d given up as too slow after %.1f .. %.1f s, %d gave their place to another device, "
              "%d ended otherwise; %zu bytes moved by all 64\n",
              tooSlow, shortest, longest, displaced, other, moved);
  std::printf("slow link: time-zone file %s in %.1f s (%.0f bytes a second), told \"Server busy\" %d times\n",
              slowLinkServed ? "read whole" : "not read", slowLink.Waited(),
              slowLinkServed ? kSlowFileSize / slowLink.Lived() : 0.0, slowLink.Busy());
  // The served check is needed beside the time: a read that never ended has a waiting time of -1,
  // which would pass as under 10 s.
  Goal("tftp-slow-reads ninth served", Text("ninth read served in %.2f s", ninth.Waited()), "< 10 s",
       ninthServed && ninth.Waited() < 10);
  // longest covers only the reads given up as too slow; the displaced ones count towards the total
  // but not the time.
  Goal("tftp-slow-reads given up", Text("%d of %d slow reads ended, the last after %.1f s", tooSlow + displaced,
                                        kDevices * kReadsPerDevice, longest),
       "every one, < 45 s", other == 0 && tooSlow + displaced == kDevices * kReadsPerDevice && longest < 45);
  Goal("tftp-slow-link untouched", Text("13 kB read whole in %.1f s", slowLink.Waited()), "read whole",
       slowLinkServed);
  return GoalExitCode();
}
