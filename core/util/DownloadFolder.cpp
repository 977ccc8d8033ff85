/*
 * Folds sibling folders of the program folder whose names differ from the download folder's only
 * in letter case into that one folder. MergeDownloadFolderSpellings lists the program folder once
 * and either renames such a sibling whole or hands it to MergeInto, which walks both trees in step
 * and recurses where both hold a folder. Outcomes are counted in one MergeResult passed down by
 * pointer, and the closing log lines are built from it. Kinds come from EntryStatus, so a symbolic
 * link counts as a link, not as what it points to.
 */
#include "core/util/DownloadFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "platform/text/Ascii.h"

namespace orvo::files {

namespace fs = std::filesystem;

// The list is complete before it is returned, so callers can rename and remove entries while they
// loop over it. An error part way ends the listing and keeps the paths read so far.
std::vector<fs::path> FolderEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

fs::file_status EntryStatus(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec);
}

namespace {

bool IsOwnFolder(const fs::path& path) { return fs::is_directory(EntryStatus(path)); }

// True when a was modified after b (the entries themselves, links not
// followed); false when either cannot be read.
bool IsNewer(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  // Nanoseconds decide only within the same second. Equal times answer false, which is what keeps
  // DownLoad's file on a tie.
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

// Moves what `from` holds into `into` by the rules of the header, then
// removes `from` once it is empty.
void MergeInto(const fs::path& from, const fs::path& into, int depth, MergeResult* result) {
  for (const fs::path& entry : FolderEntries(from)) {
    const fs::path target = into / entry.filename();
    const fs::file_status there = EntryStatus(target);
    std::error_code ec;
    // A dangling link at the target still exists here, because its own status is read, so it is
    // not taken for a free name.
    if (!fs::exists(there)) {
      fs::rename(entry, target, ec);
      // The conditional yields the counter itself: a failed rename raises left, a good one moved.
      ++(ec ? result->left : result->moved);
      continue;
    }
    const bool entryIsFolder = IsOwnFolder(entry);
    if (entryIsFolder && fs::is_directory(there)) {
      // The top call has depth 0, so levels 0 to 15 are walked. A shared folder met at level 15 is
      // counted once as left, whatever it holds.
      if (depth + 1 < kMaxDownloadDepth) {
        MergeInto(entry, target, depth + 1, result);
      } else {
        ++result->left;
      }
      continue;
    }
    if (!entryIsFolder && !fs::is_directory(there) && IsNewer(entry, target)) {
      fs::rename(entry, target, ec);
      ++(ec ? result->left : result->replaced);
      continue;
    }
    // Reached by a file that is not newer and by a file and folder of one name. A folder goes with
    // its contents but counts once.
    fs::remove_all(entry, ec);
    ++(ec ? result->left : result->dropped);
  }
  std::error_code ec;
  fs::remove(from, ec);  // only an empty folder goes
}

}  // namespace

MergeResult MergeDownloadFolderSpellings() {
  MergeResult result;
  const fs::path root = GetExeFolder().ToUtf8();
  const std::string name = CString(kDownloadFolderName).ToUtf8();
  const fs::path download = root / name;
  for (const fs::path& entry : FolderEntries(root)) {
    const std::string entryName = entry.filename().string();
    if (entryName == name || orvo::text::AsciiLower(entryName) != orvo::text::AsciiLower(name) || !IsOwnFolder(entry))
      continue;
    // Looked up again for each spelling: if "Download" and "download" exist without "DownLoad",
    // the first is renamed to it and the second is then merged into it.
    const fs::file_status there = EntryStatus(download);
    if (!fs::exists(there)) {
      std::error_code ec;
      fs::rename(entry, download, ec);
      ++(ec ? result.left : result.moved);
    } else if (fs::is_directory(there)) {
      MergeInto(entry, download, 0, &result);
    } else {
      // Something other than a folder holds the name, a link to a folder included, so the whole
      // spelling stays and counts once.
      ++result.left;
    }
  }
  if (result.moved + result.replaced + result.dropped > 0) {
    GetLogger()->Info(L"%s:another spelling of the download folder was merged into %s: %d entries moved, %d files "
                      L"replaced by newer ones, %d older or conflicting entries removed.",
                      LOG_FUNC, kDownloadFolderName, result.moved, result.replaced, result.dropped);
  }
  if (result.left > 0) {
    GetLogger()->Warn(L"%s:%d entries of another spelling of the download folder could not be merged into %s and "
                      L"stay where they are.",
                      LOG_FUNC, result.left, kDownloadFolderName);
  }
  return result;
}

}  // namespace orvo::files
