#include "core/util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/util/BeneathFolder.h"

namespace {

CRegularFile::Refusal Judge(const struct stat& st, uint64_t maxSize) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return CRegularFile::Refusal::kNotRegular;
  if (static_cast<uint64_t>(st.st_size) > maxSize) return CRegularFile::Refusal::kTooLarge;
  return CRegularFile::Refusal::kNone;
}

// Why an entry could not be looked at: gone, or below a CBeneathFolder a
// name it refuses (EINVAL) or a link in the place of a folder on the way
// (ELOOP); anything else leaves it unknown.
CRegularFile::Refusal LookFailed(int error, bool beneath) {
  if (error == ENOENT || error == ENOTDIR || (beneath && error == EINVAL)) return CRegularFile::Refusal::kMissing;
  if (beneath && error == ELOOP) return CRegularFile::Refusal::kNotRegular;
  return CRegularFile::Refusal::kUnreadable;
}

// Why the open of an entry that was a regular file failed: it became a link
// (or one took a folder's place on the way) or it went.
CRegularFile::Refusal OpenFailed(int error, bool beneath) {
  if (error == ELOOP) return CRegularFile::Refusal::kNotRegular;
  if (error == ENOENT || (beneath && error == ENOTDIR)) return CRegularFile::Refusal::kMissing;
  return CRegularFile::Refusal::kUnreadable;
}

// O_NONBLOCK: should the entry have become a named pipe since the look, its
// open does not wait for a writer; O_NOCTTY: nor does it become the
// process's terminal. Neither changes a regular file's reads. (O_NOFOLLOW
// comes with each way of opening.)
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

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
  if (::lstat(path.c_str(), &st) != 0) return LookFailed(errno, false);
  return Judge(st, maxSize);
}

CRegularFile::Refusal CRegularFile::Examine(const CBeneathFolder& folder, const std::string& below, uint64_t maxSize) {
  struct stat st {};
  if (folder.Stat(below, &st) != 0) return LookFailed(errno, true);
  return Judge(st, maxSize);
}

CRegularFile::Refusal CRegularFile::Adopt(int fd, uint64_t maxSize) {
  struct stat opened {};
  // What was opened counts (the entry may have been replaced since the
  // look).
  const Refusal why = ::fstat(fd, &opened) != 0 ? Refusal::kUnreadable : Judge(opened, maxSize);
  if (why != Refusal::kNone) {
    ::close(fd);
    return why;
  }
  Close();
  fd_ = fd;
  size_ = static_cast<uint64_t>(opened.st_size);
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  return why;
}

CRegularFile CRegularFile::Open(const std::string& path, uint64_t maxSize, Refusal* refusal) {
  CRegularFile file;
  Refusal why = Examine(path, maxSize);
  if (why == Refusal::kNone) {
    const int fd = ::open(path.c_str(), kOpenFlags | O_NOFOLLOW);
    why = fd < 0 ? OpenFailed(errno, false) : file.Adopt(fd, maxSize);
  }
  if (refusal != nullptr) *refusal = why;
  return file;
}

CRegularFile CRegularFile::Open(const CBeneathFolder& folder, const std::string& below, uint64_t maxSize,
                                Refusal* refusal) {
  CRegularFile file;
  Refusal why = Examine(folder, below, maxSize);
  if (why == Refusal::kNone) {
    const int fd = folder.Open(below, kOpenFlags);
    why = fd < 0 ? OpenFailed(errno, true) : file.Adopt(fd, maxSize);
  }
  if (refusal != nullptr) *refusal = why;
  return file;
}

bool CRegularFile::IsEntry(const std::string& path) const {
  struct stat st {};
  return fd_ >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
         st.st_ino == inode_;
}

bool CRegularFile::IsEntry(const CBeneathFolder& folder, const std::string& below) const {
  struct stat st {};
  return fd_ >= 0 && folder.Stat(below, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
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
