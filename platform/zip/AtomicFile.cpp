/*
 * Collects the data in a temporary file and puts it in the target's place with one rename. The
 * order is Open, any number of Write calls, then Commit. A failed Write is remembered, so that a
 * later Commit discards the file instead of renaming it.
 */
#include "platform/zip/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace orvo::file {

CAtomicFile::~CAtomicFile() { Discard(); }

bool CAtomicFile::Open(const std::string& targetPath, unsigned mode) {
  Discard();
  if (targetPath.empty() || targetPath.back() == '/') return false;
  target_ = targetPath;
  const size_t slash = targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    // For "out/a.csv" and the random value 42 this gives "out/.a.csv.0000002a.tmp".
    std::string candidate = folder + "." + name + suffix + ".tmp";
    // Mode 0666 less the umask, as for any other file the program makes,
    // unless the caller asks for less.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(candidate);
      failed_ = false;
      return true;
    }
    // Only a name already taken is worth another random number; other errors end the search.
    if (errno != EEXIST) break;
  }
  target_.clear();
  return false;
}

bool CAtomicFile::Write(std::string_view data) {
  if (fd_ < 0 || failed_) return false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the loop goes on with the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool CAtomicFile::Commit() {
  if (temp_.empty() || failed_) {
    Discard();
    return false;
  }
  if (fd_ >= 0) {
    const bool closed = ::close(fd_) == 0;
    // Cleared even when close failed, so Discard does not close the descriptor twice.
    fd_ = -1;
    if (!closed) {
      Discard();
      return false;
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    Discard();
    return false;
  }
  // With the name forgotten, the destructor's Discard has nothing to unlink.
  temp_.clear();
  target_.clear();
  return true;
}

void CAtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  target_.clear();
  failed_ = false;
}

}  // namespace orvo::file
