#pragma once
// Zip archives, packed and unpacked in-process with libzip (no external
// program, no command line built from file names).
//
// Entry names are UTF-8 in the archive and wide texts here. Unpacking only
// writes below the target folder: an entry whose name is absolute, holds a
// backslash, a control character (NUL included), a drive prefix or a ".."
// component, or is longer than a file system takes (PATH_MAX bytes in all,
// NAME_MAX in one component), and any symbolic-link entry, is refused and
// counted instead of written; the first few refused names are reported.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace orvo::zip {

struct ZipPackEntry {
  std::wstring name;        // the entry's name inside the archive
  std::wstring sourcePath;  // the file whose content it holds
};

// Creates the archive anew (an existing file at the path is replaced only
// when the new archive was written completely). An empty list gives an
// empty archive. False, with a reason in error, when an entry name is not
// safe, a source cannot be read or the archive cannot be written.
bool PackFiles(const std::wstring& archivePath, const std::vector<ZipPackEntry>& entries,
               std::wstring* error = nullptr);

// What an archive may hold. An archive over one of the bounds is not
// unpacked further: UnpackAnyArchive stops there with limitExceeded set.
struct UnpackLimits {
  // Which safe entries (by their UTF-8 name; a folder's ends in "/") are
  // written; the others are skipped unread. Empty: every one.
  std::function<bool(const std::string& name)> take;
  uint64_t maxFileBytes = std::numeric_limits<uint64_t>::max();   // one file unpacked
  uint64_t maxTotalBytes = std::numeric_limits<uint64_t>::max();  // the files written together
  uint64_t maxEntries = std::numeric_limits<uint64_t>::max();     // entries of any kind in the archive
  uint64_t maxRefused = std::numeric_limits<uint64_t>::max();     // entries refused for their name or kind
};

enum class UnpackLimit { kNone, kFileBytes, kTotalBytes, kEntries, kRefused };

// How many refused names a result keeps, and how much of each (a name may
// be far longer than any path).
inline constexpr size_t kRefusedNamesKept = 10;
inline constexpr size_t kRefusedNameChars = 200;

struct ZipUnpackResult {
  bool ok = false;                     // the archive was read and every accepted entry written
  std::vector<std::wstring> written;   // files written, as entry names
  // The first kRefusedNamesKept entries refused for their name or kind
  // (a name longer than kRefusedNameChars cut there and ended with "..."),
  // and how many were refused in all.
  std::vector<std::wstring> refused;
  uint64_t refusedCount = 0;
  std::vector<std::wstring> kept;      // entries whose file already existed (left untouched)
  std::wstring error;
  UnpackLimit limitExceeded = UnpackLimit::kNone;  // the bound that stopped the unpacking
  std::wstring limitEntry;                         // the entry at which it was reached
};

// Extracts every file entry below targetFolder (created when missing),
// with the entries' sub-folders. Files that already exist are kept.
ZipUnpackResult UnpackArchive(const std::wstring& archivePath, const std::wstring& targetFolder);

// The same for archives of any format libarchive reads (.zip, .7z, .rar,
// tar ...), recognised by their content: the same entry rules (hostile
// names, links and hard links, devices and other special entries are
// refused and reported), every file created exclusively (O_EXCL, never
// through a link). libarchive reads a back-slash in a zip or rar entry name
// as the folder separator Windows archivers write.
// With limits, only the entries limits.take accepts are written; a file
// larger than maxFileBytes (by its header or as it unpacks), files larger
// than maxTotalBytes together, more than maxEntries entries or more than
// maxRefused refused entries stop the unpacking (ok false, limitExceeded and
// limitEntry set; the files written until then stay in the target folder,
// the file at which it stopped is removed).
ZipUnpackResult UnpackAnyArchive(const std::wstring& archivePath, const std::wstring& targetFolder,
                                 const UnpackLimits& limits = {});

// True when an entry of this (UTF-8) name may be written below a folder.
bool IsSafeEntryName(std::string_view name);
// True when a file system takes the name as a relative path: at most
// PATH_MAX - 1 bytes, each component at most NAME_MAX bytes.
bool FitsFileSystem(std::string_view name);

// Whole entries of an archive read into memory.
class CZipReader {
 public:
  CZipReader() = default;
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;
  ~CZipReader();

  bool Open(const std::wstring& archivePath);
  void Close();
  // The entry's bytes; false when the archive has no such entry (names
  // are compared exactly) or it cannot be read. Entries larger than
  // maxBytes are not read.
  bool ReadEntry(const std::string& name, std::string* data, size_t maxBytes = 256u << 20) const;
  std::vector<std::string> EntryNames() const;

 private:
  ::zip* archive_ = nullptr;
};

}  // namespace orvo::zip
