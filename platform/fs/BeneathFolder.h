#pragma once
// A folder that others write into (the devices' uploads), and what a
// program does below it by names relative to it: the background program's
// reads, moves and removals below the Upload folder and the TFTP server's
// writes into it (platform/tftp) both go through this one class. Every name is resolved
// from the folder's descriptor without going through a symbolic link:
// neither the entry named nor any folder on the way to it may be one, at
// any depth. So a link put below the folder, in the place of a file or of
// a folder, never makes a read, a new folder, a move or a removal reach
// anything outside it: the call fails with ELOOP instead.
//
// A name is a relative path whose components are separated by "/". One
// that is empty or absolute, or holds an empty, "." or ".." component (or
// a NUL), is refused with EINVAL before anything is looked at.
//
// The kernel resolves a name in one call where it can (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS); a kernel without that call gets
// a walk, one component at a time, each folder opened without following a
// link. Both answer alike.
//
// The calls answer as the system calls do: -1 with errno set when they
// fail.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

class CBeneathFolder {
 public:
  // How names are resolved: by the kernel where it can (kKernel), or always
  // a component at a time (kWalk, what a kernel without openat2 gets).
  enum class Resolution { kKernel, kWalk };

  CBeneathFolder() = default;
  // The folder at path, opened as the path names it (a link in the path
  // itself is followed: the folder is the program's own, not one of the
  // names below it). Not open when that fails (Error() says why).
  explicit CBeneathFolder(const std::string& path, Resolution resolution = Resolution::kKernel);
  ~CBeneathFolder() { Close(); }
  CBeneathFolder(CBeneathFolder&& other) noexcept;
  CBeneathFolder& operator=(CBeneathFolder&& other) noexcept;
  CBeneathFolder(const CBeneathFolder&) = delete;
  CBeneathFolder& operator=(const CBeneathFolder&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The errno of the failed open; 0 while it is open. Every call on a
  // folder that is not open fails with it.
  int Error() const { return fd_ >= 0 ? 0 : error_; }

  // The folder named below, itself a folder below this one, open as this
  // one is (its entries can be listed).
  CBeneathFolder Folder(const std::string& below) const;
  // Opens the entry named below with flags (O_NOFOLLOW and O_CLOEXEC are
  // added): a descriptor the caller closes. A file that O_CREAT makes gets
  // mode (less the umask).
  int Open(const std::string& below, int flags, mode_t mode = 0) const;
  // What the entry named below is, itself (fstatat with
  // AT_SYMLINK_NOFOLLOW: a link is told as a link).
  int Stat(const std::string& below, struct stat* st) const;
  // Makes every folder of below that is missing, one after another. Each
  // that is there already must be a folder itself: ENOTDIR for something
  // else, ELOOP for a link.
  int MakeFolders(const std::string& below, mode_t mode = 0777) const;
  // Moves the entry from to to. With noReplace an entry at to stays and
  // the move fails with EEXIST (on a file system without that kind of
  // rename, the file gets its new name as a second one before it loses the
  // first).
  int Rename(const std::string& from, const std::string& to, bool noReplace = false) const;
  // Removes the entry: a file, a link (not what it names), or a folder when
  // it is empty.
  int Remove(const std::string& below) const;
  // Removes the entry only when it is an empty folder.
  int RemoveFolder(const std::string& below) const;
  // Removes the entry and, when it is a folder, everything below it; a
  // link is removed as the entry it is, never entered. Folders nested
  // deeper than kRemoveDepth below it stay (with the folders above them).
  static constexpr int kRemoveDepth = 64;
  int RemoveAll(const std::string& below) const;
  // The names of this folder's entries, without "." and "..".
  int List(std::vector<std::string>* names) const;

 private:
  CBeneathFolder(int fd, int error, Resolution resolution) : fd_(fd), error_(error), resolution_(resolution) {}
  void Close();
  // The folder is open and the name one that is taken; else errno is set.
  bool Usable(const std::string& name) const;

  int fd_ = -1;
  int error_ = EBADF;
  Resolution resolution_ = Resolution::kKernel;
};
