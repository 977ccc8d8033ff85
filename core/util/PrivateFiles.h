#pragma once
// The programs' files are their own user's alone.
//
// The database (with its -wal and -shm), the data files for the devices,
// the photos, the uploads, the scratch files and the logs hold personal
// data: names, cards, PINs, mobile keys, account hashes. Both programs set
// the umask 077 first thing, so every file they make is 0600 and every
// folder 0700 (a new -wal or -shm takes the database file's mode, which is
// tightened with the rest). What an earlier run or an older release left
// readable to others is tightened at start: the folders DB, DownLoad,
// Upload, Temp and log of the program folder with everything below them,
// and the secrets FacePicture_Crop.png, config/SettingKey.bin and
// config/DeviceKeys.ini. Group and other bits are cleared; the owner's bits
// stay. Only plain files and folders of the program's own user are
// changed, never through a symbolic link; anything else is left as it is,
// and the program works on.

namespace orvo::files {

struct TightenResult {
  int changed = 0;  // files and folders whose mode was narrowed
  int left = 0;     // readable to others but not ours to change (another owner, or the change failed)
};

// umask 077 for the rest of the process.
void UseOwnerOnlyModes();

// Tightens the program folder's private folders and files as described
// above (at most 16 folder levels deep).
TightenResult TightenProgramFolder();

// Both, then one log line when anything was changed or left.
void ProtectProgramFolder();

}  // namespace orvo::files
