// The TFTP server against curl, tftp-hpa and a raw client that can drop a
// packet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tftp/TftpServer.h"
#include "platform/win/Process.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

struct Event {
  std::string kind, name, peer;
  int id;
};

class RecordingDelegate : public ITftpDelegate {
 public:
  void OnDownloadStart(const char* f, const char* p, int id) override { Add("download-start", f, p, id); }
  void OnUploadStart(const char* f, const char* p, int id) override { Add("upload-start", f, p, id); }
  void OnDownloadEnd(const char* f, const char* p, int id) override { Add("download-end", f, p, id); }
  void OnUploadEnd(const char* f, const char* p, int id) override { Add("upload-end", f, p, id); }
  void OnDownloadFailed(const char* f, const char* p, int id) override { Add("download-failed", f, p, id); }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  bool WaitFor(size_t count) {
    for (int i = 0; i < 500 && Events().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Events().size() >= count;
  }

 private:
  void Add(const char* kind, const char* f, const char* p, int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({kind, f ? f : "", p ? p : "", id});
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A minimal client speaking the protocol packet by packet, from 127.0.0.1
// or another loopback address.
class RawClient {
 public:
  explicit RawClient(int port, const char* fromIp = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fromIp != nullptr) {
      sockaddr_in self{};
      self.sin_family = AF_INET;
      ::inet_pton(AF_INET, fromIp, &self.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    }
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(port));
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~RawClient() { ::close(fd_); }

  void SendRequest(int opcode, const std::string& name, const std::vector<std::string>& options = {}) {
    std::string packet = {0, static_cast<char>(opcode)};
    packet += name + '\0' + "octet" + '\0';
    for (const auto& option : options) packet += option + '\0';
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }
  // The next packet (empty after the time-out); remembers its sender as the
  // transfer's peer.
  std::string Receive(int timeoutMs = 3000) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return {};
    char buffer[70000];
    socklen_t length = sizeof transfer_;
    const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&transfer_), &length);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  void SendToTransfer(const std::string& packet) {
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&transfer_), sizeof transfer_);
  }
  void Ack(int block) { SendToTransfer({0, 4, static_cast<char>(block >> 8), static_cast<char>(block & 0xFF)}); }
  void Data(int block, const std::string& payload) {
    SendToTransfer(std::string{0, 3, static_cast<char>(block >> 8), static_cast<char>(block & 0xFF)} + payload);
  }
  // Ends the transfer from the client's side.
  void Abort() { SendToTransfer(std::string("\0\5\0\0stop\0", 9)); }

  static int Opcode(const std::string& p) { return p.size() >= 2 ? (static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]) : -1; }
  static int Number(const std::string& p) { return p.size() >= 4 ? (static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]) : -1; }
  // An error packet's text.
  static std::string ErrorText(const std::string& p) { return p.size() > 4 ? std::string(p.c_str() + 4) : ""; }

 private:
  int fd_;
  sockaddr_in server_{};
  sockaddr_in transfer_{};
};

// A read of the 1500-byte file from an address and the answer expected:
// its opcode, and an error's text.
struct ReadAnswer {
  const char* from;
  int opcode;
  const char* error;
};

// Sends the reads in turn and checks each answer; the clients are kept in
// `clients`, so that the reads served hold their places.
void ExpectReadAnswers(int port, const std::vector<ReadAnswer>& cases,
                       std::vector<std::unique_ptr<RawClient>>* clients) {
  for (const auto& c : cases) {
    clients->push_back(std::make_unique<RawClient>(port, c.from));
    clients->back()->SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json");
    const std::string reply = clients->back()->Receive();
    EXPECT_EQ(c.opcode, RawClient::Opcode(reply)) << c.from;
    EXPECT_EQ(c.error, c.opcode == 5 ? RawClient::ErrorText(reply) : "") << c.from;
  }
}

class TftpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-tftp-XXXXXX";
    root_ = ::mkdtemp(pattern);
    WriteAll(root_ / "Download/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", Pattern(1500));
    WriteAll(root_ / "Download/ACMeta/A1B2C3D4E5F6/Exact.bin", Pattern(1024));
    WriteAll(root_ / "Download/ACMeta/A1B2C3D4E5F6/Empty.bin", "");
    WriteAll(root_ / "DownLoad/TimeZone/TimeZone.xml", "<TimeZone/>");
    WriteAll(root_ / "config/SystemSetting.ini", "[X]\nSecret=1\n");
    fs::create_directories(root_ / "Upload");
    TftpServerOptions options;
    options.root = root_.string();
    options.port = 0;
    options.timeoutMs = 300;
    options.retries = 3;
    options.uploadLimit = 4096;
    server_ = CreateTftpServer(options);
    server_->SetDelegate(&delegate_);
    ASSERT_EQ(0, server_->Start());
    port_ = server_->Port();
  }
  void TearDown() override {
    server_->Stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Url(const std::string& name) const {
    return "tftp://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  int Run(const std::vector<std::string>& argv) {
    return orvo::process::RunAndWait(argv, std::chrono::seconds(20)).exitCode;
  }
  // A second server on the same folder with options of the test's own.
  std::unique_ptr<ITftpServer> StartServer(TftpServerOptions options) {
    options.root = root_.string();
    options.port = 0;
    auto server = CreateTftpServer(options);
    EXPECT_EQ(0, server->Start());
    return server;
  }
  static bool WaitUntilIdle(ITftpServer* server) {
    for (int i = 0; i < 1000 && server->ActiveTransfers() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server->ActiveTransfers() == 0;
  }

  fs::path root_;
  RecordingDelegate delegate_;
  std::unique_ptr<ITftpServer> server_;
  int port_ = 0;
};

TEST(TftpNameTest, RefusesUnsafeNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", true},
      {"Upload/A1B2C3D4E5F6/Record.dat", true},
      {"", false},
      {"/etc/passwd", false},
      {"../etc/passwd", false},
      {"DownLoad/../config/SystemSetting.ini", false},
      {"DownLoad\\ACMeta\\x", false},
      {"DownLoad//x", false},
      {"DownLoad/x/", false},
      {std::string("DownLoad/a\nb"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, IsAcceptableTftpName(c.name)) << c.name;
}

TEST_F(TftpServerTest, CurlFetchesFilesWhateverTheCaseOfTheDownloadFolder) {
  const struct {
    std::string name;
    fs::path file;
  } cases[] = {
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", "Download/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json"},
      {"download/acmeta/A1B2C3D4E5F6/Exact.bin", "Download/ACMeta/A1B2C3D4E5F6/Exact.bin"},
      {"DownLoad/ACMeta/A1B2C3D4E5F6/Empty.bin", "Download/ACMeta/A1B2C3D4E5F6/Empty.bin"},
      {"Download/TimeZone/TimeZone.xml", "DownLoad/TimeZone/TimeZone.xml"},
  };
  for (const auto& c : cases) {
    const fs::path out = root_ / "fetched";
    fs::remove(out);
    ASSERT_EQ(0, Run({"curl", "-sS", "--max-time", "15", "-o", out.string(), Url(c.name)})) << c.name;
    EXPECT_EQ(ReadAll(root_ / c.file), ReadAll(out)) << c.name;
  }
  ASSERT_TRUE(delegate_.WaitFor(8));
  const auto events = delegate_.Events();
  EXPECT_EQ("download-start", events[0].kind);
  EXPECT_EQ(cases[0].name, events[0].name);
  EXPECT_EQ("127.0.0.1", events[0].peer);
  EXPECT_GT(events[0].id, 0);
  EXPECT_EQ("download-end", events[1].kind);
  EXPECT_EQ(events[0].id, events[1].id);
  EXPECT_NE(events[0].id, events[2].id);
}

TEST_F(TftpServerTest, TftpHpaFetchesAFileInBinaryMode) {
  const fs::path out = root_ / "hpa.bin";
  ASSERT_EQ(0, Run({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port_), "-c", "get",
                    "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", out.string()}));
  EXPECT_EQ(ReadAll(root_ / "Download/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json"), ReadAll(out));
}

TEST_F(TftpServerTest, RefusesReadsOutsideTheDownloadTreeWithAnError) {
  const struct {
    int opcode;
    std::string name;
    int error;
  } cases[] = {
      {1, "../config/SystemSetting.ini", 2},
      {1, "/etc/passwd", 2},
      {1, "DownLoad/../config/SystemSetting.ini", 2},
      {1, "DownLoad\\ACMeta\\A1B2C3D4E5F6\\Exact.bin", 2},
      {1, "config/SystemSetting.ini", 2},
      {1, "Upload/anything", 2},
      {1, "DownLoad/ACMeta/A1B2C3D4E5F6/Missing.bin", 1},
      {2, "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin", 2},
      {2, "../evil", 2},
      {2, "Upload/../config/SystemSetting.ini", 2},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    client.SendRequest(c.opcode, c.name);
    const std::string reply = client.Receive();
    EXPECT_EQ(5, RawClient::Opcode(reply)) << c.name;
    EXPECT_EQ(c.error, RawClient::Number(reply)) << c.name;
  }
  EXPECT_EQ("[X]\nSecret=1\n", ReadAll(root_ / "config/SystemSetting.ini"));
  EXPECT_EQ(Pattern(1024), ReadAll(root_ / "Download/ACMeta/A1B2C3D4E5F6/Exact.bin"));
  EXPECT_TRUE(delegate_.Events().empty());
}

TEST_F(TftpServerTest, RefusesALinkThatLeadsOutOfTheDownloadTree) {
  fs::create_symlink(root_ / "config/SystemSetting.ini", root_ / "Download/ACMeta/A1B2C3D4E5F6/Link.cfg");
  RawClient client(port_);
  client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/Link.cfg");
  const std::string reply = client.Receive();
  EXPECT_EQ(5, RawClient::Opcode(reply));
  EXPECT_EQ(2, RawClient::Number(reply));
}

TEST_F(TftpServerTest, CurlUploadIsStoredUnderTheUploadFolderOfTheDevice) {
  const fs::path source = root_ / "source.dat";
  WriteAll(source, Pattern(3000));
  ASSERT_EQ(0, Run({"curl", "-sS", "--max-time", "15", "-T", source.string(),
                    Url("Upload/A1B2C3D4E5F6/Record.dat")}));
  ASSERT_TRUE(delegate_.WaitFor(2));
  EXPECT_EQ(Pattern(3000), ReadAll(root_ / "Upload/A1B2C3D4E5F6/Record.dat"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "Upload/A1B2C3D4E5F6")) files += entry.is_regular_file();
  EXPECT_EQ(1u, files);  // no temporary left behind
  const auto events = delegate_.Events();
  EXPECT_EQ("upload-start", events[0].kind);
  EXPECT_EQ("upload-end", events[1].kind);
  EXPECT_EQ("Upload/A1B2C3D4E5F6/Record.dat", events[1].name);
}

TEST_F(TftpServerTest, UploadOverTheLimitIsRefusedAndDropped) {
  // Announced by tsize: refused before any data.
  {
    RawClient client(port_);
    client.SendRequest(2, "Upload/A1B2C3D4E5F6/Big.dat", {"tsize", "5000"});
    const std::string reply = client.Receive();
    EXPECT_EQ(5, RawClient::Opcode(reply));
    EXPECT_EQ(3, RawClient::Number(reply));
  }
  // Not announced: stopped when the data passes the limit.
  const fs::path source = root_ / "big.dat";
  WriteAll(source, Pattern(5000));
  EXPECT_NE(0, Run({"curl", "-sS", "--max-time", "15", "-T", source.string(), Url("Upload/A1B2C3D4E5F6/Big.dat")}));
  EXPECT_FALSE(fs::exists(root_ / "Upload/A1B2C3D4E5F6/Big.dat"));
  if (fs::exists(root_ / "Upload/A1B2C3D4E5F6")) {
    EXPECT_TRUE(fs::is_empty(root_ / "Upload/A1B2C3D4E5F6"));
  }
}

TEST_F(TftpServerTest, ALostAcknowledgementMakesTheServerSendTheBlockAgain) {
  RawClient client(port_);
  client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json");
  const std::string first = client.Receive();
  ASSERT_EQ(3, RawClient::Opcode(first));
  ASSERT_EQ(1, RawClient::Number(first));
  // Block 1's acknowledgement is "lost": the same block comes again.
  const auto dropped = std::chrono::steady_clock::now();
  const std::string again = client.Receive();
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(200));
  EXPECT_EQ(first, again);
  std::string received = first.substr(4);
  for (int block = 1;; ++block) {
    client.Ack(block);
    const std::string next = client.Receive();
    if (next.empty()) break;
    EXPECT_EQ(block + 1, RawClient::Number(next));
    received += next.substr(4);
    if (next.size() < 516) {
      client.Ack(block + 1);
      break;
    }
  }
  EXPECT_EQ(Pattern(1500), received);
}

TEST_F(TftpServerTest, ADownloadThatIsNeverAcknowledgedEndsAsFailed) {
  RawClient client(port_);
  client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json");
  ASSERT_EQ(3, RawClient::Opcode(client.Receive()));
  // No acknowledgement ever: the retries run out.
  ASSERT_TRUE(delegate_.WaitFor(2));
  const auto events = delegate_.Events();
  EXPECT_EQ("download-start", events[0].kind);
  EXPECT_EQ("download-failed", events[1].kind);
  EXPECT_EQ(events[0].id, events[1].id);
}

TEST_F(TftpServerTest, NegotiatesBlockSizeAndReportsTheFileSize) {
  RawClient client(port_);
  client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", {"blksize", "1024", "tsize", "0"});
  const std::string oack = client.Receive();
  ASSERT_EQ(6, RawClient::Opcode(oack));
  EXPECT_EQ(std::string("blksize\0" "1024\0" "tsize\0" "1500\0", 24), oack.substr(2));
  client.Ack(0);
  const std::string first = client.Receive();
  EXPECT_EQ(1028u, first.size());
  client.Ack(1);
  const std::string second = client.Receive();
  EXPECT_EQ(4u + 476u, second.size());
  client.Ack(2);
}

TEST_F(TftpServerTest, AClientMayNotAskForALongerTimeOutThanTheServersLongest) {
  const struct {
    const char* seconds;
    bool agreed;
  } cases[] = {{"255", false}, {"11", false}, {"10", true}, {"1", true}};
  for (const auto& c : cases) {
    RawClient client(port_);
    client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin", {"timeout", c.seconds});
    const std::string first = client.Receive();
    if (c.agreed) {
      EXPECT_EQ(6, RawClient::Opcode(first)) << c.seconds;
      EXPECT_EQ(std::string("timeout\0", 8) + c.seconds + '\0', first.substr(2)) << c.seconds;
    } else {
      // Left out of the answer: there is none, the data comes at once.
      EXPECT_EQ(3, RawClient::Opcode(first)) << c.seconds;
    }
    client.Abort();
  }
}

TEST_F(TftpServerTest, RequestsBeyondTheCapsAreAnsweredWithAnErrorAndTheServerGoesOn) {
  TftpServerOptions options;
  options.timeoutMs = 300;
  options.retries = 1;
  options.maxTransfers = 3;
  options.maxTransfersPerPeer = 2;
  auto server = StartServer(options);
  // Downloads whose data is never acknowledged hold their places.
  std::vector<std::unique_ptr<RawClient>> clients;
  ExpectReadAnswers(server->Port(),
                    {
                        {"127.0.0.1", 3, ""},
                        {"127.0.0.1", 3, ""},
                        {"127.0.0.1", 5, "Too many transfers"},
                        {"127.0.0.2", 3, ""},
                        {"127.0.0.2", 5, "Server busy"},
                    },
                    &clients);
  EXPECT_EQ(3, server->ActiveTransfers());
  // The stalled ones give up after their retries and free their places.
  ASSERT_TRUE(WaitUntilIdle(server.get()));
  const fs::path out = root_ / "after.bin";
  ASSERT_EQ(0, Run({"curl", "-sS", "--max-time", "15", "-o", out.string(),
                    "tftp://127.0.0.1:" + std::to_string(server->Port()) + "/DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin"}));
  EXPECT_EQ(Pattern(1024), ReadAll(out));
}

TEST_F(TftpServerTest, UploadsNeverTakeThePlacesKeptForReads) {
  TftpServerOptions options;
  options.maxTransfers = 5;
  options.maxUploads = 3;
  options.maxTransfersPerPeer = 2;
  options.idleLimitMs = 60000;  // the silent ones hold their places for the whole test
  auto server = StartServer(options);
  // Uploads that are acknowledged and then send nothing, from three
  // devices, and a read that is never acknowledged.
  const struct {
    const char* from;
    int request;
    int answer;  // opcode of the answer
    const char* error;
  } cases[] = {
      {"127.0.0.11", 2, 4, ""},
      {"127.0.0.11", 2, 4, ""},
      {"127.0.0.12", 2, 4, ""},
      {"127.0.0.12", 2, 5, "Server busy"},  // the uploads' share is taken
      {"127.0.0.13", 2, 5, "Server busy"},
      {"127.0.0.14", 1, 3, ""},  // reads take the places kept for them
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(server->Port(), c.from));
    clients.back()->SendRequest(c.request, c.request == 1 ? "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json"
                                                          : "Upload/A1B2C3D4E5F6/silent.dat");
    const std::string reply = clients.back()->Receive();
    EXPECT_EQ(c.answer, RawClient::Opcode(reply)) << c.from;
    EXPECT_EQ(c.error, c.answer == 5 ? RawClient::ErrorText(reply) : "") << c.from;
  }
  EXPECT_EQ(4, server->ActiveTransfers());
  // Another device reads its file whole in the last place.
  const fs::path out = root_ / "read.bin";
  ASSERT_EQ(0, Run({"curl", "-sS", "--max-time", "15", "-o", out.string(),
                    "tftp://127.0.0.1:" + std::to_string(server->Port()) + "/DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin"}));
  EXPECT_EQ(Pattern(1024), ReadAll(out));
}

TEST_F(TftpServerTest, ASilentPeerIsGivenUpOnceItHasSentNothingForTheIdleLimitRetriesIncluded) {
  TftpServerOptions options;
  options.timeoutMs = 200;
  options.retries = 1000;  // by the retries alone a silent peer would be waited for minutes
  options.idleLimitMs = 1000;
  auto server = StartServer(options);
  const struct {
    const char* what;
    int request;
    std::vector<std::string> options;
    int first;     // opcode of the first packet
    int mostSent;  // packets the peer gets in all: the first and at most one a time-out
  } cases[] = {
      {"read never acknowledged", 1, {}, 3, 1 + 1000 / 200},
      {"upload that sends no data", 2, {}, 4, 1 + 1000 / 200},
      {"read with a time-out of its own beyond the limit", 1, {"timeout", "10"}, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server->Port());
    client.SendRequest(c.request,
                       c.request == 1 ? "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin" : "Upload/A1B2C3D4E5F6/silent.dat",
                       c.options);
    const std::string first = client.Receive();
    ASSERT_EQ(c.first, RawClient::Opcode(first));
    int sent = 1;
    // Bounded far below what the retries alone would take (200 s).
    for (int waited = 0; waited < 30000 && server->ActiveTransfers() > 0; waited += 100) {
      sent += !client.Receive(100).empty();
    }
    EXPECT_EQ(0, server->ActiveTransfers()) << "still waiting for the silent peer";
    while (!client.Receive(100).empty()) ++sent;
    EXPECT_LE(sent, c.mostSent);
  }
  EXPECT_FALSE(fs::exists(root_ / "Upload/A1B2C3D4E5F6/silent.dat"));
}

TEST_F(TftpServerTest, APeerThatKeepsAnsweringOutlastsTheIdleLimit) {
  TftpServerOptions options;
  options.timeoutMs = 5000;
  options.idleLimitMs = 1500;
  auto server = StartServer(options);
  server->SetDelegate(&delegate_);
  RawClient client(server->Port());
  // Six blocks of 256 bytes, each acknowledged 0.4 s after it came: the
  // transfer takes well over the limit, no gap reaches it.
  client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", {"blksize", "256"});
  ASSERT_EQ(6, RawClient::Opcode(client.Receive()));
  std::string received;
  for (int block = 0;; ++block) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    client.Ack(block);
    if (block > 0 && received.size() % 256 != 0) break;
    const std::string data = client.Receive();
    ASSERT_EQ(3, RawClient::Opcode(data)) << block;
    ASSERT_EQ(block + 1, RawClient::Number(data));
    received += data.substr(4);
  }
  EXPECT_EQ(Pattern(1500), received);
  ASSERT_TRUE(delegate_.WaitFor(2));
  EXPECT_EQ("download-end", delegate_.Events()[1].kind);
}

// What a paced client got: the file whole, or the server's error text, and
// how long after its request.
struct PacedResult {
  bool whole = false;
  std::string error;
  std::chrono::milliseconds lasted{0};
};

// Reads `name` (or uploads 8-byte blocks to it) with blocks of `blockSize`,
// waiting `pace` before each acknowledgement or block, and `slowPace` once
// `slowAfter` has passed since the request.
PacedResult PacedTransfer(int port, int opcode, const std::string& name, int blockSize,
                          std::chrono::milliseconds pace, std::chrono::milliseconds slowPace,
                          std::chrono::milliseconds slowAfter) {
  PacedResult result;
  RawClient client(port);
  const auto start = std::chrono::steady_clock::now();
  client.SendRequest(opcode, name, {"blksize", std::to_string(blockSize)});
  std::string reply = client.Receive(10000);
  const auto wait = [&] {
    const bool late = std::chrono::steady_clock::now() - start >= slowAfter;
    std::this_thread::sleep_for(late ? slowPace : pace);
  };
  for (int block = 0; RawClient::Opcode(reply) == 6 || RawClient::Opcode(reply) == 3 ||
                      RawClient::Opcode(reply) == 4;) {
    if (RawClient::Opcode(reply) == 3 && RawClient::Number(reply) == (block + 1) % 65536) {
      ++block;
      if (reply.size() < 4u + blockSize) {
        client.Ack(block);
        result.whole = true;
        break;
      }
    }
    wait();
    if (opcode == 1) {
      client.Ack(block);
    } else {
      client.Data(++block, std::string(static_cast<size_t>(blockSize), 'u'));
    }
    reply = client.Receive(10000);
  }
  if (RawClient::Opcode(reply) == 5) result.error = RawClient::ErrorText(reply);
  result.lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return result;
}

TEST_F(TftpServerTest, ATransferThatMovesTooLittleInAWindowIsGivenUpANormalOneIsNot) {
  WriteAll(root_ / "Download/TimeZone/Large.xml", Pattern(40000));
  TftpServerOptions options;
  options.timeoutMs = 5000;
  options.idleLimitMs = 10000;
  options.rateWindowMs = 1000;
  options.minBytesPerSecond = 1000;
  auto server = StartServer(options);
  server->SetDelegate(&delegate_);
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    int opcode;
    int blockSize;
    milliseconds pace, slowPace, slowAfter;
    bool whole;
    const char* end;  // the delegate's end call
  } cases[] = {
      // 40 bytes a second.
      {"read of 8-byte blocks", 1, 8, milliseconds(200), milliseconds(200), milliseconds(0), false, "download-failed"},
      {"upload of 8-byte blocks", 2, 8, milliseconds(200), milliseconds(200), milliseconds(0), false, "upload-end"},
      // 25 kB a second, over more than one window.
      {"read of 512-byte blocks", 1, 512, milliseconds(20), milliseconds(20), milliseconds(0), true, "download-end"},
      // Above the floor in the first window, 341 bytes a second after it.
      {"read that slows down", 1, 512, milliseconds(20), milliseconds(1500), milliseconds(1500), false,
       "download-failed"},
  };
  size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.opcode == 1 ? "DownLoad/TimeZone/Large.xml" : "Upload/A1B2C3D4E5F6/slow.dat";
    const PacedResult result = PacedTransfer(server->Port(), c.opcode, name, c.blockSize, c.pace, c.slowPace, c.slowAfter);
    EXPECT_EQ(c.whole, result.whole);
    EXPECT_EQ(c.whole ? "" : "Transfer too slow", result.error);
    if (!c.whole) {
      EXPECT_GE(result.lasted, std::max(milliseconds(options.rateWindowMs), c.slowAfter));
    }
    events += 2;
    ASSERT_TRUE(delegate_.WaitFor(events));
    EXPECT_EQ(c.end, delegate_.Events()[events - 1].kind);
  }
  EXPECT_FALSE(fs::exists(root_ / "Upload/A1B2C3D4E5F6/slow.dat"));
  EXPECT_TRUE(WaitUntilIdle(server.get()));
}

// Reads `name` whole from `from`, acknowledging every block at once.
std::string ReadWhole(int port, const char* from, const std::string& name) {
  RawClient client(port, from);
  client.SendRequest(1, name);
  std::string received;
  for (std::string data = client.Receive(); RawClient::Opcode(data) == 3; data = client.Receive()) {
    const int block = RawClient::Number(data);
    if (static_cast<size_t>(block) != received.size() / 512 + 1) continue;
    received += data.substr(4);
    client.Ack(block);
    if (data.size() < 516) return received;
  }
  return "(not served)";
}

TEST_F(TftpServerTest, WhileEightAddressesHoldEveryPlaceAnotherAddressTakesThePlaceOfTheSlowestTransfer) {
  TftpServerOptions options;
  options.timeoutMs = 60000;  // the held reads neither send again nor end during the test
  options.idleLimitMs = 120000;
  options.minBytesPerSecond = 0;  // nor are they given up for moving too little
  options.maxTransfers = 64;
  options.maxTransfersPerPeer = 8;
  auto server = StartServer(options);
  server->SetDelegate(&delegate_);
  // 127.0.0.1 .. 127.0.0.8 each hold eight reads; those of 127.0.0.1 have
  // moved a block, the others nothing.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int address = 1; address <= 8; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int n = 0; n < 8; ++n) {
      held.push_back(std::make_unique<RawClient>(server->Port(), from.c_str()));
      held.back()->SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json");
      ASSERT_EQ(3, RawClient::Opcode(held.back()->Receive())) << from << " " << n;
      if (address == 1) {
        held.back()->Ack(1);
        ASSERT_EQ(2, RawClient::Number(held.back()->Receive()));
      }
    }
  }
  EXPECT_EQ(64, server->ActiveTransfers());

  // A ninth device reads its file whole.
  EXPECT_EQ(Pattern(1024), ReadWhole(server->Port(), "127.0.0.9", "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin"));
  // The place was that of the slowest transfer (none moved anything: the
  // oldest), 127.0.0.2's first, ended with an error and reported failed.
  const std::string ended = held[8]->Receive();
  EXPECT_EQ(5, RawClient::Opcode(ended));
  EXPECT_EQ("Server busy", RawClient::ErrorText(ended));
  for (size_t i = 0; i < held.size(); ++i) {
    if (i != 8) {
      EXPECT_TRUE(held[i]->Receive(0).empty()) << "held read " << i;
    }
  }
  ASSERT_TRUE(delegate_.WaitFor(64 + 1 + 2));
  std::vector<std::string> ends;  // kind and peer of every end call
  for (const Event& event : delegate_.Events()) {
    if (event.kind != "download-start") ends.push_back(event.kind + " " + event.peer);
  }
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ((std::vector<std::string>{"download-end 127.0.0.9", "download-failed 127.0.0.2"}), ends);

  // 63 held; the ninth holds the 64th place with a read of its own.
  for (int i = 0; i < 500 && server->ActiveTransfers() != 63; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(63, server->ActiveTransfers());
  RawClient ninth(server->Port(), "127.0.0.9");
  ninth.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin");
  ASSERT_EQ(3, RawClient::Opcode(ninth.Receive()));
  // The shares do not go back and forth: an address one place short of the
  // others takes nothing, one at its own cap neither; a tenth device does.
  std::vector<std::unique_ptr<RawClient>> clients;
  ExpectReadAnswers(server->Port(),
                    {
                        {"127.0.0.2", 5, "Server busy"},
                        {"127.0.0.1", 5, "Too many transfers"},
                        {"127.0.0.10", 3, ""},
                    },
                    &clients);
  EXPECT_EQ(64, server->ActiveTransfers());
}

TEST_F(TftpServerTest, ASourceOverItsRequestRateIsNotAnswered) {
  TftpServerOptions options;
  options.requestsPerSecond = 1;
  options.requestBurst = 3;
  auto server = StartServer(options);
  // Requests refused at once (a name outside the trees): each would be
  // answered with an error packet.
  RawClient flood(server->Port());
  for (int i = 0; i < 20; ++i) flood.SendRequest(1, "config/SystemSetting.ini");
  int answers = 0;
  while (!flood.Receive(500).empty()) ++answers;
  EXPECT_GE(answers, 3);
  EXPECT_LE(answers, 4);  // a token more if the listener took a second
  // Another source is answered as before.
  RawClient other(server->Port(), "127.0.0.3");
  other.SendRequest(1, "config/SystemSetting.ini");
  EXPECT_EQ(5, RawClient::Opcode(other.Receive()));
}

TEST_F(TftpServerTest, FiltersSeeThePeerAndChooseWhereAnUploadGoes) {
  TftpServerOptions options;
  auto server = StartServer(options);
  server->SetReadFilter([](const std::string&, const std::string& peer) { return peer == "127.0.0.2"; });
  server->SetWriteFilter([](const std::string& name, const std::string& peer) {
    return peer == "127.0.0.2" ? "Upload/A1B2C3D4E5F6/" + name.substr(name.rfind('/') + 1) : std::string();
  });
  const struct {
    int opcode;
    const char* from;
    int answer;  // opcode of the answer, or 5 with error 2
  } cases[] = {{1, "127.0.0.1", 5}, {1, "127.0.0.2", 3}, {2, "127.0.0.1", 5}, {2, "127.0.0.2", 4}};
  for (const auto& c : cases) {
    RawClient client(server->Port(), c.from);
    client.SendRequest(c.opcode, c.opcode == 1 ? "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin" : "Upload/Bare.dat");
    const std::string reply = client.Receive();
    EXPECT_EQ(c.answer, RawClient::Opcode(reply)) << c.opcode << " " << c.from;
    if (c.answer == 5) {
      EXPECT_EQ(2, RawClient::Number(reply));
    }
    if (c.answer == 4) client.Data(1, "bare");
    if (c.answer == 3) client.Abort();
  }
  for (int i = 0; i < 200 && !fs::exists(root_ / "Upload/A1B2C3D4E5F6/Bare.dat"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ("bare", ReadAll(root_ / "Upload/A1B2C3D4E5F6/Bare.dat"));
  EXPECT_FALSE(fs::exists(root_ / "Upload/Bare.dat"));
}

TEST_F(TftpServerTest, UploadsGoOneFolderDeepWithinTheQuotaAndFoldersComeOnlyAfterTheChecks) {
  TftpServerOptions options;
  options.uploadQuota = 4000;
  options.timeoutMs = 300;
  options.retries = 1;
  auto server = StartServer(options);
  server->SetWriteFilter([](const std::string& name, const std::string&) {
    return name.find("Refused") == std::string::npos ? name : std::string();
  });
  WriteAll(root_ / "Upload/Other/old.dat", Pattern(3000));
  const struct {
    const char* name;
    std::vector<std::string> options;
    int error;
  } refused[] = {
      {"Upload/Deep/er/x.dat", {}, 2},
      {"Upload/Refused/x.dat", {}, 2},
      {"Upload/New/x.dat", {"tsize", "2000"}, 3},  // 3000 + 2000 > 4000
  };
  for (const auto& c : refused) {
    RawClient client(server->Port());
    client.SendRequest(2, c.name, c.options);
    const std::string reply = client.Receive();
    EXPECT_EQ(5, RawClient::Opcode(reply)) << c.name;
    EXPECT_EQ(c.error, RawClient::Number(reply)) << c.name;
  }
  for (const char* folder : {"Deep", "Refused", "New"}) EXPECT_FALSE(fs::exists(root_ / "Upload" / folder)) << folder;

  // Not announced: stopped once the data passes the quota, nothing kept.
  {
    RawClient client(server->Port());
    client.SendRequest(2, "Upload/New/y.dat");
    ASSERT_EQ(4, RawClient::Opcode(client.Receive()));
    int block = 1;
    std::string reply;
    for (; block <= 4; ++block) {
      client.Data(block, Pattern(512));
      reply = client.Receive();
      if (RawClient::Opcode(reply) != 4) break;
    }
    EXPECT_EQ(5, RawClient::Opcode(reply));
    EXPECT_EQ(3, RawClient::Number(reply));
    EXPECT_EQ(2, block);  // 3000 + 1024 > 4000
  }
  ASSERT_TRUE(WaitUntilIdle(server.get()));
  EXPECT_TRUE(fs::is_empty(root_ / "Upload/New"));
  // Within the quota it is stored.
  const fs::path source = root_ / "small.dat";
  WriteAll(source, Pattern(500));
  ASSERT_EQ(0, Run({"curl", "-sS", "--max-time", "15", "-T", source.string(),
                    "tftp://127.0.0.1:" + std::to_string(server->Port()) + "/Upload/New/z.dat"}));
  for (int i = 0; i < 200 && !fs::exists(root_ / "Upload/New/z.dat"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Pattern(500), ReadAll(root_ / "Upload/New/z.dat"));
}

// Sends a whole upload packet by packet (512-byte blocks): the answer to
// the last block, or the first answer that is not the acknowledgement
// awaited (empty when none came).
std::string UploadWhole(RawClient& client, const std::string& name, const std::string& data) {
  client.SendRequest(2, name);
  std::string reply = client.Receive();
  for (int block = 1; RawClient::Opcode(reply) == 4 && RawClient::Number(reply) == block - 1; ++block) {
    const size_t offset = static_cast<size_t>(block - 1) * 512;
    const std::string chunk = data.substr(std::min(offset, data.size()), 512);
    client.Data(block, chunk);
    reply = client.Receive();
    if (chunk.size() < 512) break;
  }
  return reply;
}

// What an entry is, itself (a link told by what it names).
std::string EntryOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return "nothing";
  if (status.type() == fs::file_type::symlink) return "link to " + fs::read_symlink(path, ec).string();
  if (status.type() == fs::file_type::directory) return "folder";
  if (status.type() == fs::file_type::regular) {
    const std::string text = ReadAll(path);
    return text.size() <= 32 ? "file " + text : "file of " + std::to_string(text.size()) + " bytes";
  }
  return "other";
}

// Every entry below a folder (links not followed), with what it is.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries[it->path().lexically_relative(folder).string()] = EntryOf(it->path());
  }
  return entries;
}

// The upload tree with a device's folder or file in the place of a link
// to something outside it, or of what is no folder. The upload is refused
// with an access-violation error, nothing outside is written, and the
// entry stays as it was.
TEST_F(TftpServerTest, AnUploadNeverGoesThroughALinkInTheUploadTree) {
  const fs::path outside = root_ / "outside";
  const fs::path device = root_ / "Upload/A1B2C3D4E5F6";
  const struct {
    const char* what;
    fs::path entry;      // what is put in place
    fs::path linkTo;     // a link to this; empty: a file
    const char* upload;  // the name uploaded
    const char* error;
  } cases[] = {
      {"the device's folder a link to a folder outside", device, outside, "Upload/A1B2C3D4E5F6/Record.dat",
       "Access violation"},
      {"the device's folder a relative link", device, "../outside", "Upload/A1B2C3D4E5F6/Record.dat",
       "Access violation"},
      {"the device's folder a link, named in another letter case", device, outside, "Upload/a1b2c3d4e5f6/Record.dat",
       "Access violation"},
      {"the device's folder a file", device, "", "Upload/A1B2C3D4E5F6/Record.dat", "Access violation"},
      {"the file a link to a file outside", device / "Record.dat", outside / "secret",
       "Upload/A1B2C3D4E5F6/Record.dat", "Access violation"},
      {"the file a link straight in the upload tree", root_ / "Upload/Record.dat", outside / "secret",
       "Upload/Record.dat", "Access violation"},
      {"the temporary name a link to a file outside", device / "Record.dat.part1", outside / "secret",
       "Upload/A1B2C3D4E5F6/Record.dat", "Cannot create file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "Upload");
    fs::remove_all(outside);
    fs::create_directories(root_ / "Upload");
    WriteAll(outside / "secret", "secret");
    fs::create_directories(c.entry.parent_path());
    if (c.linkTo.empty()) {
      WriteAll(c.entry, "a file");
    } else {
      fs::create_symlink(c.linkTo, c.entry);
    }
    const std::string entryBefore = EntryOf(c.entry);
    const auto outsideBefore = TreeOf(outside);
    // A server of its own: its first transfer is number 1.
    TftpServerOptions options;
    options.timeoutMs = 300;
    options.retries = 1;
    auto server = StartServer(options);
    RawClient client(server->Port());
    const std::string reply = UploadWhole(client, c.upload, Pattern(1500));
    EXPECT_EQ(5, RawClient::Opcode(reply));
    EXPECT_EQ(2, RawClient::Number(reply));
    EXPECT_EQ(c.error, RawClient::ErrorText(reply));
    ASSERT_TRUE(WaitUntilIdle(server.get()));
    EXPECT_EQ(outsideBefore, TreeOf(outside));
    EXPECT_EQ(entryBefore, EntryOf(c.entry));
    // Nothing else was left in the upload tree.
    std::map<std::string, std::string> expected = {
        {c.entry.lexically_relative(root_ / "Upload").string(), entryBefore}};
    if (c.entry.parent_path() == device) expected["A1B2C3D4E5F6"] = "folder";
    EXPECT_EQ(expected, TreeOf(root_ / "Upload"));
  }
}

// The device's folder is swapped for a link to a folder outside
// (renameat2 RENAME_EXCHANGE) after the upload's checks, before its file is
// made, or once every byte is written, before it is put in place. Nothing
// is written outside: the upload went into the folder the transfer opened,
// which is no longer the device's, so it is not put in place; the
// transfer ends with an access-violation error instead of its last
// acknowledgement, the folder is left without the upload's temporary file
// and the link stays as it is.
TEST_F(TftpServerTest, AFolderSwappedForALinkDuringAnUploadGetsNothingAndTheLinkStays) {
  const fs::path outside = root_ / "outside";
  const fs::path device = root_ / "Upload/A1B2C3D4E5F6";
  const fs::path swap = root_ / "swap";
  for (const TftpUploadStep step : {TftpUploadStep::kChecked, TftpUploadStep::kWritten}) {
    SCOPED_TRACE(step == TftpUploadStep::kChecked ? "after the checks" : "once written");
    fs::remove_all(root_ / "Upload");
    fs::remove_all(outside);
    fs::remove_all(swap);
    WriteAll(outside / "secret", "secret");
    fs::create_directories(device);
    fs::create_symlink(outside, swap);
    TftpServerOptions options;
    options.timeoutMs = 300;
    options.retries = 1;
    auto server = StartServer(options);
    std::atomic<int> swaps{0};
    server->SetUploadStepForTesting([&](TftpUploadStep at, const std::string& target) {
      if (at != step || target != "Upload/A1B2C3D4E5F6/Record.dat" || swaps > 0) return;
      if (::renameat2(AT_FDCWD, device.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    RawClient client(server->Port());
    const std::string reply = UploadWhole(client, "Upload/A1B2C3D4E5F6/Record.dat", Pattern(1500));
    EXPECT_EQ(5, RawClient::Opcode(reply));
    EXPECT_EQ(2, RawClient::Number(reply));
    ASSERT_TRUE(WaitUntilIdle(server.get()));
    ASSERT_EQ(1, swaps.load());
    EXPECT_EQ((std::map<std::string, std::string>{{"secret", "file secret"}}), TreeOf(outside));
    EXPECT_EQ("link to " + outside.string(), EntryOf(device));
    // The device's own folder, now where the link was: nothing left in it.
    EXPECT_EQ("folder", EntryOf(swap));
    EXPECT_TRUE(fs::is_empty(swap));
  }
}

// An upload replaces the file of its name in the device's folder, both
// found whatever the letter case of the request, and leaves no temporary
// file.
TEST_F(TftpServerTest, AnUploadReplacesTheFileOfItsNameWhateverTheLetterCase) {
  WriteAll(root_ / "Upload/A1B2C3D4E5F6/Record.dat", "old");
  RawClient client(port_);
  const std::string reply = UploadWhole(client, "upload/a1b2c3d4e5f6/RECORD.dat", Pattern(1024));
  EXPECT_EQ(4, RawClient::Opcode(reply));
  EXPECT_EQ(3, RawClient::Number(reply));
  // Acknowledged once in place.
  EXPECT_EQ((std::map<std::string, std::string>{{"A1B2C3D4E5F6", "folder"},
                                                {"A1B2C3D4E5F6/Record.dat", "file of 1024 bytes"}}),
            TreeOf(root_ / "Upload"));
  EXPECT_EQ(Pattern(1024), ReadAll(root_ / "Upload/A1B2C3D4E5F6/Record.dat"));
}

// Without threads left (a process at its limit), a request is answered with
// an error and the server goes on; it used to end the process.
TEST_F(TftpServerTest, ARequestForWhichNoThreadCanBeStartedIsAnsweredWithAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user whose thread count can be capped";
  // The child starts a server of its own: it is forked while this process
  // runs no other thread (the fixture's server is not needed here), since
  // after a fork from a process with several threads only async-signal-safe
  // calls are sound (a lock another thread held stays held in the child).
  server_->Stop();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TftpServerOptions options;
    options.root = root_.string();
    options.port = 0;
    auto server = CreateTftpServer(options);
    if (server->Start() != 0) ::_exit(2);
    // This process (main thread and listener) as a user allowed no more
    // tasks than it has.
    rlimit limit{2, 2};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
    RawClient client(server->Port());
    client.SendRequest(1, "DownLoad/ACMeta/A1B2C3D4E5F6/Exact.bin");
    const std::string reply = client.Receive();
    const bool answered = RawClient::Opcode(reply) == 5 && RawClient::ErrorText(reply) == "Server busy";
    server->Stop();
    ::_exit(answered ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
