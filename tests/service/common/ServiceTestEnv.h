#pragma once
// Test helpers for the background program: a temporary program folder laid
// out like the build's (DB/ORVO.db, config/), free ports, direct database
// access, and a running ORVOServices whose log lines are collected.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "tests/support/StopSignal.h"

#ifndef ORVO_TEST_PROGRAM_DIR
#error "ORVO_TEST_PROGRAM_DIR must name the build's program folder (the programs are copied from there)"
#endif
#ifndef ORVO_SHIPPED_DB
#error "ORVO_SHIPPED_DB must name the database as shipped"
#endif

namespace orvo::test {

namespace fs = std::filesystem;

// How many times longer the programs take in an instrumented build than in a
// plain one (the same factors scale the test time limits in
// cmake/OrvoHelpers.cmake): ThreadSanitizer 4, AddressSanitizer 2.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kInstrumentedSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kInstrumentedSlowdown = 2;
#else
inline constexpr int kInstrumentedSlowdown = 1;
#endif

// A wait for the service's own work (its start-up above all: it writes the
// time-zone file from the whole zone table before it says "Initializing
// succeeded."), in milliseconds as a plain build needs it, made as long as
// this build needs it. Only for waits that end as soon as the work is done;
// a wait that shows that something does not happen keeps its length.
inline constexpr int ServiceWaitMs(int plainMs) { return plainMs * kInstrumentedSlowdown; }

inline int FreePort(int type = SOCK_STREAM);

// A program folder in a new temporary directory: a copy of the database as
// shipped (never the one of the build's program folder, which running the
// programs there changes) and a SystemSetting.ini whose versions agree,
// whose IP is 127.0.0.1 and whose TFTP server port is a free one;
// ModelName.ini lists firmware 12 as model ABC-100.
class ProgramFolder {
 public:
  ProgramFolder() : ProgramFolder("/tmp") {}
  // The same inside `parent` (a file system of the test's own, say).
  explicit ProgramFolder(const fs::path& parent) : tftpPort_(FreePort(SOCK_DGRAM)) {
    std::string pattern = (parent / "orvo-svc-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "DB");
    fs::create_directories(root_ / "config");
    fs::copy_file(ORVO_SHIPPED_DB, root_ / "DB" / "ORVO.db");
    WriteSettings("1", "1", "127.0.0.1");
    WriteFile("config/ModelName.ini", "[ModelName]\n12=ABC-100\n");
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& Root() const { return root_; }
  int TftpPort() const { return tftpPort_; }
  std::string Db() const { return (root_ / "DB" / "ORVO.db").string(); }

  // Writes the file whole before it replaces the old one: a running
  // service that reads it meanwhile sees the old text or the new one, never
  // a part (as the programs' own settings writes do).
  void WriteFile(const std::string& relative, const std::string& text) const {
    const fs::path path = root_ / relative;
    const fs::path part = path.string() + ".part";
    std::ofstream(part, std::ios::binary | std::ios::trunc) << text;
    fs::rename(part, path);
  }
  void WriteSettings(const std::string& newVersion, const std::string& lastVersion, const std::string& ip) const {
    WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=" + newVersion + "\nLastVersion=" + lastVersion +
                                              "\n[NET_CONN_SETTING]\nInterface=\nIP=" + ip +
                                              "\n[TFTP_SERVER]\nPort=" + std::to_string(tftpPort_) + "\n");
  }

  // Runs SQL on the folder's database, through a connection set up as the
  // programs' are.
  void Exec(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(Db().c_str(), &db);
    ApplyConnectionSafety(db);  // as the programs' connections
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The first column of the first row as text ("" without a row).
  std::string Query(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(Db().c_str(), &db);
    ApplyConnectionSafety(db);  // as the programs' connections
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }

 private:
  int tftpPort_;
  fs::path root_;
};

// A port for a test's server: free for TCP and UDP a moment ago, below the
// system's ephemeral range, and held for the life of the test process (a
// lock file in /tmp/orvo-test-ports), so no other test gets it meanwhile.
// The system hands out ports of its ephemeral range to every socket bound
// or connected without one (simulated devices, clients), so a port from
// there could be taken by some other test's socket before the server binds
// it. type is kept for the callers; the port is free for both.
inline int FreePort(int type) {
  (void)type;
  static std::mutex mutex;
  std::lock_guard<std::mutex> guard(mutex);
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000;
  const int high = std::min(ephemeralLow, 65536);  // exclusive
  const char* folder = "/tmp/orvo-test-ports";
  if (::mkdir(folder, 01777) == 0) ::chmod(folder, 01777);  // tests of every user share it
  const auto bindable = [](int port, int kind) {
    const int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  static std::mt19937 random(std::random_device{}());
  for (int attempt = 0; high > low && attempt < 10000; ++attempt) {
    const int port = low + static_cast<int>(random() % static_cast<unsigned>(high - low));
    const std::string lock = std::string(folder) + "/" + std::to_string(port);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && bindable(port, SOCK_STREAM) && bindable(port, SOCK_DGRAM)) {
      return port;  // the descriptor stays open: the lock lasts as long as the process
    }
    ::close(fd);
  }
  return 0;
}

// The sockets a process holds open (its connections among them), or -1
// when they cannot be read.
inline int OpenSockets(pid_t pid) {
  std::error_code error;
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  return error ? -1 : sockets;
}

// ORVOServices started from a program folder (the executable is copied in)
// with --print (unless print is false); its output lines are collected.
// fileLimit above 0: the process may open that many files at most (soft
// and hard limit). options: more command-line arguments. environment:
// "NAME=value" entries the process gets beside (or instead of) this
// process's own (a library preloaded, say: tests/support/SlowDisk.h).
class ServiceProcess {
 public:
  ServiceProcess(const ProgramFolder& folder, int tcpPort, int multicastPort, bool print = true, int fileLimit = 0,
                 const std::vector<std::string>& options = {}, const std::vector<std::string>& environment = {}) {
    const fs::path exe = folder.Root() / "ORVOServices";
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices", exe, fs::copy_options::overwrite_existing);
    const std::string tcp = std::to_string(tcpPort);
    const std::string mc = std::to_string(multicastPort);
    std::vector<const char*> args = {exe.c_str(), "--tcp-port", tcp.c_str(), "--multicast-port", mc.c_str()};
    if (print) args.push_back("--print");
    for (const std::string& option : options) args.push_back(option.c_str());
    args.push_back(nullptr);
    // The environment is made before the fork: the child only calls the
    // system until its exec.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('=') + 1);
      if (std::none_of(environment.begin(), environment.end(),
                       [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; })) {
        entries.push_back(text);
      }
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (fileLimit > 0) {
        const rlimit files{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
        ::setrlimit(RLIMIT_NOFILE, &files);
      }
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::execve(exe.c_str(), const_cast<char* const*>(args.data()), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    readFd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
  }
  ~ServiceProcess() {
    Terminate();
    if (reader_.joinable()) reader_.join();
    if (readFd_ >= 0) ::close(readFd_);
  }

  // Waits (at most timeoutMs) until the program has blocked SIGTERM for its
  // signal thread, so a stop request from now on is taken, not fatal.
  bool WaitUntilStopSignalIsTaken(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (StopSignalBlocked(pid_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends SIGTERM and waits at most 10 s (longer in an instrumented build);
  // the exit code, or -1.
  int Terminate() {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < ServiceWaitMs(10000) / 10; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = 0;
        WaitForTheLastLines();
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    WaitForTheLastLines();
    return -1;
  }

  // Ends it at once with SIGKILL (no chance to finish anything); its exit
  // code, or -1.
  int Kill() {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = 0;
    WaitForTheLastLines();
    return exitCode_;
  }

  pid_t Pid() const { return pid_; }

  bool WaitForLine(const std::string& text, int timeoutMs, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(text) >= count; });
  }
  int CountLines(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    return CountLocked(text);
  }
  std::string Output() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  // Once the process ended, what it wrote last is read before its lines
  // are looked at (under load the reader may be behind the process's end);
  // bounded, should another process still hold the pipe.
  void WaitForTheLastLines() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ServiceWaitMs(5000)), [&] { return readAll_; });
  }
  int CountLocked(const std::string& text) {
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void Read() {
    std::string pending;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(readFd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(chunk, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard<std::mutex> guard(mutex_);
          lines_.push_back(pending.substr(0, end));
        }
        pending.erase(0, end + 1);
        changed_.notify_all();
      }
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!pending.empty()) lines_.push_back(pending);
      readAll_ = true;
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int readFd_ = -1;
  int exitCode_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool readAll_ = false;  // the pipe's end reached
};

}  // namespace orvo::test
