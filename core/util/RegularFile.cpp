#include "core/util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

CRegularFile::Refusal Judge(const struct stat& st, uint64_t maxSize) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return CRegularFile::Refusal::kNotRegular;
  if (static_cast<uint64_t>(st.st_size) > maxSize) return CRegularFile::Refusal::kTooLarge;
  return CRegularFile::Refusal::kNone;
}

thread_local const std::atomic<bool>* t_readStop = nullptr;

}  // namespace

CRegularFile::CRegularFile(CRegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_) {}

CRegularFile& CRegularFile::operator=(CRegularFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

CRegularFile::Refusal CRegularFile::Examine(const std::string& path, uint64_t maxSize) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Refusal::kMissing : Refusal::kUnreadable;
  return Judge(st, maxSize);
}

CRegularFile CRegularFile::Open(const std::string& path, uint64_t maxSize, Refusal* refusal) {
  CRegularFile file;
  Refusal why = Refusal::kNone;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    why = errno == ENOENT || errno == ENOTDIR ? Refusal::kMissing : Refusal::kUnreadable;
  } else {
    why = Judge(entry, maxSize);
  }
  if (why == Refusal::kNone) {
    // O_NONBLOCK: should the entry have become a named pipe since the look,
    // its open does not wait for a writer; O_NOCTTY: nor does it become the
    // process's terminal. Neither changes a regular file's reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    if (fd < 0) {
      why = errno == ELOOP ? Refusal::kNotRegular : errno == ENOENT ? Refusal::kMissing : Refusal::kUnreadable;
    } else if (::fstat(fd, &opened) != 0) {
      why = Refusal::kUnreadable;
    } else {
      // What was opened counts (the entry may have been replaced since the
      // look).
      why = Judge(opened, maxSize);
    }
    if (why == Refusal::kNone) {
      file.fd_ = fd;
      file.size_ = static_cast<uint64_t>(opened.st_size);
      file.device_ = opened.st_dev;
      file.inode_ = opened.st_ino;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (refusal != nullptr) *refusal = why;
  return file;
}

bool CRegularFile::IsEntry(const std::string& path) const {
  struct stat st {};
  return fd_ >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
         st.st_ino == inode_;
}

int CRegularFile::Duplicate() const { return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1; }

void CRegularFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

CReadStopScope::CReadStopScope(const std::atomic<bool>& flag) : previous_(t_readStop) { t_readStop = &flag; }

CReadStopScope::~CReadStopScope() { t_readStop = previous_; }

bool ReadStopRequested() { return t_readStop != nullptr && t_readStop->load(std::memory_order_relaxed); }
