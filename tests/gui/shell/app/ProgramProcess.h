#pragma once
// The program ORVO as a process in a program folder of its own, for the
// tests that run it: the folder made of the built program with its skin and
// language files, and of the database, upgrade scripts and settings as
// shipped (never those of the build's program folder, which running the
// programs there changes), and the program started offscreen in it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "tests/support/StopSignal.h"

#ifndef ORVO_PROGRAM_DIR
#error "ORVO_PROGRAM_DIR must name the built program folder"
#endif
#ifndef ORVO_SHIPPED_DB
#error "ORVO_SHIPPED_DB must name the shipped database"
#endif
#ifndef ORVO_SHIPPED_RESOURCES
#error "ORVO_SHIPPED_RESOURCES must name the shipped resources (config/, DB/sql/)"
#endif

namespace shell_process {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the programs named (ORVO unless told) into root, a program folder
// with DB/ and config/, with what they read as shipped.
inline void InstallProgram(const fs::path& root, std::initializer_list<const char*> programs = {"ORVO"}) {
  const fs::path bin = ORVO_PROGRAM_DIR;
  const fs::path shipped = ORVO_SHIPPED_RESOURCES;
  for (const char* file : programs) fs::copy_file(bin / file, root / file);
  fs::copy_file(bin / "libcrashkeeper.so", root / "libcrashkeeper.so");
  for (const char* dir : {"skin", "Language"}) fs::copy(bin / dir, root / dir, fs::copy_options::recursive);
  // The database as shipped, with the upgrade scripts it may need, and the
  // settings as shipped.
  fs::create_directories(root / "DB");
  fs::create_directories(root / "config");
  fs::copy(shipped / "DB" / "sql", root / "DB" / "sql",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(ORVO_SHIPPED_DB, root / "DB" / "ORVO.db", fs::copy_options::overwrite_existing);
  fs::copy_file(shipped / "config" / "SystemSetting.ini", root / "config" / "SystemSetting.ini",
                fs::copy_options::overwrite_existing);
}

class ProgramProcess {
 public:
  // Starts ORVO of the folder offscreen, its output to files in the folder;
  // with pendingSignal, that signal already waits (blocked) as the program
  // starts, and so as its main is entered.
  ProgramProcess(const fs::path& folder, const std::string& tag, int pendingSignal = 0)
      : out_(folder / (tag + ".out")), err_(folder / (tag + ".err")) {
    const std::string exe = (folder / "ORVO").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) ::_exit(127);
      orvo::test::MakeSignalPending(pendingSignal);
      // Nothing listens on port 1: the link client just keeps trying.
      ::execl(exe.c_str(), exe.c_str(), "--link-port", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ProgramProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code once the program ended (waits up to limitMs; -1 when it
  // still runs then).
  int WaitExit(int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    // Looked at once at least, also with no time to wait.
    do {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (limitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
  }
  std::string Stderr() const { return ReadAll(err_); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  fs::path out_;
  fs::path err_;
};

}  // namespace shell_process
