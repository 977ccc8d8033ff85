#include "platform/fs/BeneathFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <utility>

namespace {

// A name as CBeneathFolder takes it: relative, its components neither
// empty nor "." nor "..", no NUL.
bool IsRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part(name.data() + start, (slash == std::string::npos ? name.size() : slash) - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The kernel answered openat2 with ENOSYS once: the walk serves from then on.
std::atomic<bool> g_noOpenat2{false};

// A descriptor that is closed at the end of its scope when it is owned
// (not when it is the folder's own).
class Held {
 public:
  Held() = default;
  Held(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Held() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  Held(Held&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      if (owned_ && fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }
  int fd() const { return fd_; }
  // Hands the descriptor over (the caller closes it).
  int Release() {
    owned_ = false;
    return std::exchange(fd_, -1);
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Opens the folder part (one component) of dirfd without following a link:
// a link there fails with ELOOP, as openat2 answers it, instead of the
// ENOTDIR that O_DIRECTORY with O_NOFOLLOW gives.
int OpenComponent(int dirfd, const std::string& part, int flags) {
  const int fd = ::openat(dirfd, part.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st {};
  if (::fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    errno = ENOTDIR;
  }
  return -1;
}

// openat2 beneath dirfd without any link: the descriptor, or -1 (errno);
// -2 when the kernel does not know the call.
int OpenByKernel(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
  if (g_noOpenat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  // The kernel takes a mode only with a flag that makes a file.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: a rename elsewhere in the tree met the lookup; it is tried
  // again.
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN && tries < 16) continue;
    if (errno != ENOSYS) return -1;
    g_noOpenat2.store(true, std::memory_order_relaxed);
    return -2;
  }
}

// The folder `path` below dirfd (every component a folder itself, none a
// link), opened with flags (O_PATH, or O_RDONLY to list it).
int OpenFolderBelow(int dirfd, const std::string& path, int flags, CBeneathFolder::Resolution resolution) {
  if (resolution == CBeneathFolder::Resolution::kKernel) {
    const int fd = OpenByKernel(dirfd, path, flags | O_DIRECTORY);
    if (fd != -2) return fd;
  }
  Held current(dirfd, false);
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string part = path.substr(start, last ? std::string::npos : slash - start);
    const int next = OpenComponent(current.fd(), part, last ? flags : O_PATH);
    if (next < 0) return -1;
    current = Held(next, true);
    if (last) return current.Release();
    start = slash + 1;
  }
}

// The folder that holds the last component of a checked name, and that
// component.
Held OpenParent(int dirfd, const std::string& name, CBeneathFolder::Resolution resolution, std::string* leaf) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    *leaf = name;
    return Held(dirfd, false);
  }
  *leaf = name.substr(slash + 1);
  return Held(OpenFolderBelow(dirfd, name.substr(0, slash), O_PATH, resolution), true);
}

// The entries of an open folder, without "." and "..".
int ListFolder(int fd, std::vector<std::string>* names) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return -1;
  }
  // The copy shares its position with the folder's own descriptor.
  ::rewinddir(dir);
  names->clear();
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0 ? 0 : -1;
}

// Removes name in dirfd and, for a folder, what it holds (depth levels
// deep at most). A link is unlinked, never entered.
int RemoveAllAt(int dirfd, const std::string& name, int depth) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return -1;
  if (depth <= 0) {
    errno = ENOTEMPTY;
    return -1;
  }
  {
    // A link put in the folder's place since is not entered (ELOOP): it
    // is unlinked as the entry it is.
    const Held folder(OpenComponent(dirfd, name, O_RDONLY), true);
    if (folder.fd() < 0) return ::unlinkat(dirfd, name.c_str(), 0);
    std::vector<std::string> names;
    ListFolder(folder.fd(), &names);
    for (const std::string& entry : names) RemoveAllAt(folder.fd(), entry, depth - 1);
  }
  // Fails (ENOTEMPTY) when something below could not go.
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

CBeneathFolder::CBeneathFolder(const std::string& path, Resolution resolution) : resolution_(resolution) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  error_ = fd_ >= 0 ? 0 : errno;
}

CBeneathFolder::CBeneathFolder(CBeneathFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, EBADF)), resolution_(other.resolution_) {}

CBeneathFolder& CBeneathFolder::operator=(CBeneathFolder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, EBADF);
    resolution_ = other.resolution_;
  }
  return *this;
}

void CBeneathFolder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error_ = EBADF;
}

bool CBeneathFolder::Usable(const std::string& name) const {
  if (fd_ < 0) {
    errno = error_ != 0 ? error_ : EBADF;
    return false;
  }
  if (!IsRelativeName(name)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

CBeneathFolder CBeneathFolder::Folder(const std::string& below) const {
  if (fd_ < 0) return CBeneathFolder(-1, error_ != 0 ? error_ : EBADF, resolution_);
  if (!IsRelativeName(below)) return CBeneathFolder(-1, EINVAL, resolution_);
  const int fd = OpenFolderBelow(fd_, below, O_RDONLY, resolution_);
  return CBeneathFolder(fd, fd >= 0 ? 0 : errno, resolution_);
}

int CBeneathFolder::Open(const std::string& below, int flags, mode_t mode) const {
  if (!Usable(below)) return -1;
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (resolution_ == Resolution::kKernel) {
    const int fd = OpenByKernel(fd_, below, flags, mode);
    if (fd != -2) return fd;
  }
  std::string leaf;
  const Held parent = OpenParent(fd_, below, resolution_, &leaf);
  if (parent.fd() < 0) return -1;
  return ::openat(parent.fd(), leaf.c_str(), flags, mode);
}

int CBeneathFolder::Stat(const std::string& below, struct stat* st) const {
  if (!Usable(below)) return -1;
  std::string leaf;
  const Held parent = OpenParent(fd_, below, resolution_, &leaf);
  if (parent.fd() < 0) return -1;
  return ::fstatat(parent.fd(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int CBeneathFolder::MakeFolders(const std::string& below, mode_t mode) const {
  if (!Usable(below)) return -1;
  // A walk whatever the resolution: each folder is made, then opened
  // without following a link, before the next is made inside it.
  Held current(fd_, false);
  for (size_t start = 0;;) {
    const size_t slash = below.find('/', start);
    const std::string part = below.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (::mkdirat(current.fd(), part.c_str(), mode) != 0 && errno != EEXIST) return -1;
    const int next = OpenComponent(current.fd(), part, O_PATH);
    if (next < 0) return -1;
    current = Held(next, true);
    if (slash == std::string::npos) return 0;
    start = slash + 1;
  }
}

int CBeneathFolder::Rename(const std::string& from, const std::string& to, bool noReplace) const {
  if (!Usable(from) || !Usable(to)) return -1;
  std::string fromLeaf;
  std::string toLeaf;
  const Held fromParent = OpenParent(fd_, from, resolution_, &fromLeaf);
  if (fromParent.fd() < 0) return -1;
  const Held toParent = OpenParent(fd_, to, resolution_, &toLeaf);
  if (toParent.fd() < 0) return -1;
  if (!noReplace) return ::renameat(fromParent.fd(), fromLeaf.c_str(), toParent.fd(), toLeaf.c_str());
  if (::renameat2(fromParent.fd(), fromLeaf.c_str(), toParent.fd(), toLeaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a second name (never made through a link),
  // then the first one goes.
  if (::linkat(fromParent.fd(), fromLeaf.c_str(), toParent.fd(), toLeaf.c_str(), 0) != 0) return -1;
  ::unlinkat(fromParent.fd(), fromLeaf.c_str(), 0);
  return 0;
}

int CBeneathFolder::Remove(const std::string& below) const {
  if (!Usable(below)) return -1;
  std::string leaf;
  const Held parent = OpenParent(fd_, below, resolution_, &leaf);
  if (parent.fd() < 0) return -1;
  if (::unlinkat(parent.fd(), leaf.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return -1;
  return ::unlinkat(parent.fd(), leaf.c_str(), AT_REMOVEDIR);
}

int CBeneathFolder::RemoveFolder(const std::string& below) const {
  if (!Usable(below)) return -1;
  std::string leaf;
  const Held parent = OpenParent(fd_, below, resolution_, &leaf);
  if (parent.fd() < 0) return -1;
  return ::unlinkat(parent.fd(), leaf.c_str(), AT_REMOVEDIR);
}

int CBeneathFolder::RemoveAll(const std::string& below) const {
  if (!Usable(below)) return -1;
  std::string leaf;
  const Held parent = OpenParent(fd_, below, resolution_, &leaf);
  if (parent.fd() < 0) return -1;
  return RemoveAllAt(parent.fd(), leaf, kRemoveDepth);
}

int CBeneathFolder::List(std::vector<std::string>* names) const {
  if (fd_ < 0) {
    errno = error_ != 0 ? error_ : EBADF;
    return -1;
  }
  return ListFolder(fd_, names);
}
