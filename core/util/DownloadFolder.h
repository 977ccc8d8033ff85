#pragma once
// One download tree on disk.
//
// Earlier builds of the background program wrote the devices' data files
// below "Download" while the desktop program, the TFTP names and the list
// of private folders spell it "DownLoad"; on a file system that tells
// letter case apart these were two folders. At the service's start every
// folder of the program folder whose name is the download folder's in
// another letter case is merged into kDownloadFolderName (FileUtil.h):
//
// - an entry only the other spelling holds is moved as it is (a whole
//   sub-folder at once; a symbolic link as the link, never followed);
// - a folder both hold is merged the same way, level by level;
// - a file both hold: the newer one (modification time) is kept, on a tie
//   the one in DownLoad; the other goes. A file and a folder of the same
//   name: the one in DownLoad stays;
// - the emptied folder of the other spelling is removed.
//
// What cannot be moved (another owner, a DownLoad that is not a folder of
// its own, deeper than 16 levels) stays where it is and is counted.
#include <filesystem>
#include <vector>

namespace orvo::files {

// How many folder levels the walks of the download tree go down.
inline constexpr int kMaxDownloadDepth = 16;

// The entries of a folder; none when it cannot be read.
std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder);
// The entry itself, a link not followed: its kind, and whether it is there
// (not there when it cannot be read).
std::filesystem::file_status EntryStatus(const std::filesystem::path& path);

struct MergeResult {
  int moved = 0;     // entries moved into DownLoad (a folder moved whole counts once)
  int replaced = 0;  // files of DownLoad replaced by a newer one of the same name
  int dropped = 0;   // entries of the other spelling given up for those in DownLoad
  int left = 0;      // entries that stay where they are
};

// Merges the other spellings as described above; one log line when anything
// was merged and one when anything was left.
MergeResult MergeDownloadFolderSpellings();

}  // namespace orvo::files
