#pragma once
// Files a program reads that others may have put in place (a device's
// uploads, files an earlier run left aside): taken only when they are
// regular files, never through a symbolic link, and never by an open that
// could wait for good (a named pipe) or reach a device; and the stop of a
// thread's long reads, for threads that may be asked to end early.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

class CBeneathFolder;

// A regular file open for reading.
class CRegularFile {
 public:
  enum class Refusal {
    kNone,        // it is open
    kMissing,     // nothing has that name
    kNotRegular,  // a link, a folder, a named pipe, a device or a socket
    kTooLarge,    // a regular file larger than the limit
    kUnreadable,  // it cannot be examined or opened
  };
  static constexpr uint64_t kAnySize = std::numeric_limits<uint64_t>::max();

  CRegularFile() = default;
  ~CRegularFile() { Close(); }
  CRegularFile(CRegularFile&& other) noexcept;
  CRegularFile& operator=(CRegularFile&& other) noexcept;
  CRegularFile(const CRegularFile&) = delete;
  CRegularFile& operator=(const CRegularFile&) = delete;

  // What is at path, looked at without following a link (lstat): kNone
  // for a regular file of at most maxSize bytes. A link is kNotRegular
  // whatever it points to. Nothing is opened.
  static Refusal Examine(const std::string& path, uint64_t maxSize = kAnySize);
  // The regular file at path, of at most maxSize bytes: the entry is looked
  // at first (Examine: nothing else is ever opened), then opened without
  // following a link and without waiting (O_NOFOLLOW, O_NONBLOCK), and the
  // descriptor itself is examined (fstat): regular and within the limit.
  // Closed when refused (refusal says why).
  static CRegularFile Open(const std::string& path, uint64_t maxSize = kAnySize, Refusal* refusal = nullptr);
  // The same for the entry named below inside folder, found without going
  // through a link at any depth (CBeneathFolder): a link in the place of a
  // folder on the way is kNotRegular too, a name the folder refuses is
  // kMissing.
  static Refusal Examine(const CBeneathFolder& folder, const std::string& below, uint64_t maxSize = kAnySize);
  static CRegularFile Open(const CBeneathFolder& folder, const std::string& below, uint64_t maxSize = kAnySize,
                           Refusal* refusal = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Its size when it was opened.
  uint64_t Size() const { return size_; }
  // Whether the entry at path (a link not followed) is this very file, so
  // that what is moved or removed by that path is what was read.
  bool IsEntry(const std::string& path) const;
  bool IsEntry(const CBeneathFolder& folder, const std::string& below) const;
  // A descriptor of its own of the same open file (reads at an offset,
  // pread, share nothing), which the caller closes; -1 when none is made.
  int Duplicate() const;
  void Close();

 private:
  // Takes fd when what it opened is a regular file within maxSize (closed
  // otherwise): kNone, or why not.
  Refusal Adopt(int fd, uint64_t maxSize);

  int fd_ = -1;
  uint64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The calling thread's long reads can be stopped: while a scope lives,
// ReadStopRequested() on its thread tells whether its flag is set. A thread
// that may be asked to end while it reads (those beside the service's
// worker) holds one; reads in pieces (the MD5 text of an open file, the
// uploaded files' readers) look between pieces and end as stopped, so the
// thread ends within a piece's read.
class CReadStopScope {
 public:
  explicit CReadStopScope(const std::atomic<bool>& flag);
  ~CReadStopScope();  // the thread's scope before this one again
  CReadStopScope(const CReadStopScope&) = delete;
  CReadStopScope& operator=(const CReadStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
bool ReadStopRequested();
