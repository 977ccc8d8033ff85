/*
 * Narrows the modes of the program's private files so that group and others lose access.
 * ProtectProgramFolder sets the umask, has TightenProgramFolder walk the listed folders and files,
 * and logs the two counts. The walk goes through Tighten, which works relative to an open folder
 * descriptor and adds to one shared TightenResult; entries it cannot examine or open are passed
 * over.
 */
#include "core/util/PrivateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace orvo::files {

namespace {

constexpr int kMaxDepth = 16;
constexpr const char* kPrivateFiles[] = {"FacePicture_Crop.png", "config/SettingKey.bin", "config/DeviceKeys.ini"};

// Narrows the entry `name` of the folder dirfd, then (for a folder) what it
// holds. fchmodat with AT_SYMLINK_NOFOLLOW changes the entry itself and
// refuses a link, so a link swapped in after the check is never followed.
void Tighten(int dirfd, const char* name, int depth, TightenResult* result) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) {
    // Only the owner's bits survive: 0644 becomes 0600 and 0755 becomes 0700.
    if (st.st_uid == ::geteuid() && ::fchmodat(dirfd, name, st.st_mode & 0700, AT_SYMLINK_NOFOLLOW) == 0) {
      ++result->changed;
    } else {
      ++result->left;
    }
  }
  // A folder whose own mode could not be changed is still walked, since its contents may be
  // changeable.
  if (!folder || depth >= kMaxDepth) return;
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd, so closedir closes it; until then fd also serves as the base
  // for the children.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    // Following "." would visit the same folder again, and ".." would climb out of it.
    if (child == "." || child == "..") continue;
    Tighten(fd, child.c_str(), depth + 1, result);
  }
  ::closedir(dir);
}

}  // namespace

void UseOwnerOnlyModes() { ::umask(077); }

TightenResult TightenProgramFolder() {
  TightenResult result;
  const int root = ::open(GetExeFolder().ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return result;
  const std::string privateFolders[] = {"DB", CString(kDownloadFolderName).ToUtf8(), "Upload", "Temp", "log"};
  for (const std::string& folder : privateFolders) Tighten(root, folder.c_str(), 0, &result);
  for (const char* file : kPrivateFiles) {
    // A file of a sub-folder: that folder is opened without following a
    // link as well.
    const std::string path = file;
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
      // Passing kMaxDepth as the depth makes Tighten handle this one entry without descending into
      // it.
      Tighten(root, file, kMaxDepth, &result);
      continue;
    }
    // O_NOFOLLOW guards only the last part of a path, so "config/SettingKey.bin" is taken in two
    // steps, "config" and then "SettingKey.bin".
    const int dir = ::openat(root, path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    Tighten(dir, path.substr(slash + 1).c_str(), kMaxDepth, &result);
    ::close(dir);
  }
  ::close(root);
  return result;
}

void ProtectProgramFolder() {
  // Comes first so that files created during the walk or by the logging are already private.
  UseOwnerOnlyModes();
  const TightenResult result = TightenProgramFolder();
  if (result.changed > 0) {
    GetLogger()->Info(L"%s:%d files and folders of the program folder were made readable to their owner only.",
                      LOG_FUNC, result.changed);
  }
  if (result.left > 0) {
    GetLogger()->Warn(L"%s:%d files and folders of the program folder stay readable to others: they belong to "
                      L"another user or their mode could not be changed.",
                      LOG_FUNC, result.left);
  }
}

}  // namespace orvo::files
