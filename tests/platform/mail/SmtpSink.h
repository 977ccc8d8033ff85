#pragma once
// Test helper: the loopback SMTP server smtp_sink.py (Debian's aiosmtpd)
// started for one test, on a port the system picks. Accepted messages are
// written to a temporary folder as 1.eml, 2.eml, ... with the envelope in
// 1.rcpt, ...; with refuse every recipient is refused and each refusal is
// a line of the file "refused".
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orvo::test {

class SmtpSink {
 public:
  explicit SmtpSink(bool refuse = false, const std::string& host = "127.0.0.1") {
    char pattern[] = "/tmp/orvo-smtp-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<const char*> argv = {"/usr/bin/python3", ORVO_SMTP_SINK, folder_.c_str(), "--host", host.c_str()};
      if (refuse) argv.push_back("--refuse");
      argv.push_back(nullptr);
      ::execv(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~SmtpSink() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  int Port() const { return port_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // The n-th accepted message (from 1), waiting for it at most timeoutMs.
  std::string Message(int n, int timeoutMs = 10000) const { return WaitFile(std::to_string(n) + ".eml", timeoutMs); }
  std::string Envelope(int n, int timeoutMs = 10000) const { return WaitFile(std::to_string(n) + ".rcpt", timeoutMs); }
  int MessageCount() const { return Count(".eml"); }
  int RefusedCount() const {
    std::ifstream in(folder_ / "refused");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  std::string WaitFile(const std::string& name, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!std::filesystem::exists(folder_ / name) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Count(const std::string& extension) const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) n += entry.path().extension() == extension;
    return n;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvo::test
