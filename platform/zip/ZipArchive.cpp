#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/text/Unicode.h"
#include "platform/zip/AtomicFile.h"

namespace orvo::zip {

namespace {

namespace fs = std::filesystem;
using orvo::text::Utf8ToWide;
using orvo::text::WideToUtf8;

std::wstring LibzipError(zip_t* archive) { return Utf8ToWide(zip_strerror(archive)); }

void SetError(std::wstring* error, const std::wstring& text) {
  if (error) *error = text;
}

// An archive without entries: the end-of-central-directory record alone.
bool WriteEmptyArchive(const std::string& path) {
  static const char kEmpty[22] = {'P', 'K', 5, 6};
  orvo::file::CAtomicFile file;
  return file.Open(path) && file.Write(std::string_view(kEmpty, sizeof kEmpty)) && file.Commit();
}

bool IsSymlinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// True when path lies below folder (both absolute and normal).
bool IsBelow(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // trailing separator
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

// Creates the folders of an entry's parent one by one, refusing any that
// is (or resolves through) a link leading out of the root.
bool MakeParentFolders(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  const fs::path real = fs::canonical(file.parent_path(), ec);
  if (ec) return false;
  return real == root || IsBelow(root, real);
}

// Creates target exclusively (never through a link) and fills it with what
// read gives (bytes read, 0 at the end, below 0 on error); a failed write
// removes the file again.
template <class Read>
bool WriteNewFile(const fs::path& target, bool* existed, Read&& read) {
  *existed = false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *existed = errno == EEXIST;
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const long long n = read(buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (long long done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, bool* existed) {
  *existed = false;
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!entry) return false;
  return WriteNewFile(target, existed, [&](char* buffer, size_t size) -> long long {
    return zip_fread(entry.get(), buffer, size);
  });
}

// Where an accepted entry goes: the target below root, or false when the
// name or the folders on the way lead out of it.
enum class EntryPlace { kFile, kFolder, kRefused, kFailed };
EntryPlace PlaceEntry(const fs::path& root, const std::string& name, fs::path* target) {
  *target = (root / fs::path(name)).lexically_normal();
  if (!IsBelow(root, *target)) return EntryPlace::kRefused;
  std::error_code ec;
  if (name.back() == '/') {
    fs::create_directories(*target, ec);
    return ec || !MakeParentFolders(root, *target / "x") ? EntryPlace::kFailed : EntryPlace::kFolder;
  }
  return MakeParentFolders(root, *target) ? EntryPlace::kFile : EntryPlace::kRefused;
}

// An entry's name as a result shows it: cut after kRefusedNameChars
// characters (and ended with "..."). Only its start is converted: one
// character more than is shown, each of at most four bytes, tells whether
// it goes on.
std::wstring ShownName(std::string_view name) {
  if (name.size() <= kRefusedNameChars) return Utf8ToWide(name);
  std::wstring cut = Utf8ToWide(name.substr(0, (kRefusedNameChars + 1) * 4));
  if (cut.size() <= kRefusedNameChars) return cut;
  cut.resize(kRefusedNameChars);
  return cut + L"...";
}

// Counts a refused entry and keeps its name while few are kept; a name is
// turned into wide text only then, so a long run of refused entries costs
// nothing but the count.
void NoteRefused(ZipUnpackResult* result, std::string_view name) {
  ++result->refusedCount;
  if (result->refused.size() < kRefusedNamesKept) result->refused.push_back(ShownName(name));
}

// The target folder, made when missing, with its links resolved; empty
// when it cannot be made.
fs::path MakeRoot(const std::wstring& targetFolder) {
  std::error_code ec;
  fs::create_directories(fs::path(WideToUtf8(targetFolder)), ec);
  fs::path root = fs::canonical(fs::path(WideToUtf8(targetFolder)), ec);
  return ec ? fs::path() : root;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." drive prefix
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7F || ch == '\\') return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool FitsFileSystem(std::string_view name) {
  if (name.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

bool PackFiles(const std::wstring& archivePath, const std::vector<ZipPackEntry>& entries, std::wstring* error) {
  const std::string path = WideToUtf8(archivePath);
  for (const ZipPackEntry& entry : entries) {
    const std::string name = WideToUtf8(entry.name);
    if (!IsSafeEntryName(name) || name.back() == '/') {
      SetError(error, L"unsafe entry name: " + entry.name);
      return false;
    }
  }
  if (entries.empty()) {
    if (!WriteEmptyArchive(path)) {
      SetError(error, L"cannot write " + archivePath);
      return false;
    }
    return true;
  }
  // libzip writes the archive to a temporary file beside the target and
  // renames it on zip_close, so a failed run leaves the old file alone.
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    SetError(error, Utf8ToWide(zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return false;
  }
  for (const ZipPackEntry& entry : entries) {
    const std::string source = WideToUtf8(entry.sourcePath);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetError(error, L"cannot read " + entry.sourcePath);
      zip_discard(archive);
      return false;
    }
    zip_source_t* src = zip_source_file(archive, source.c_str(), 0, -1);
    if (!src) {
      SetError(error, LibzipError(archive));
      zip_discard(archive);
      return false;
    }
    const std::string name = WideToUtf8(entry.name);
    if (zip_file_add(archive, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      SetError(error, LibzipError(archive));
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    SetError(error, LibzipError(archive));
    zip_discard(archive);
    return false;
  }
  return true;
}

ZipUnpackResult UnpackArchive(const std::wstring& archivePath, const std::wstring& targetFolder) {
  ZipUnpackResult result;
  const std::string path = WideToUtf8(archivePath);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    result.error = L"cannot open " + archivePath;
    return result;
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, &zip_discard);

  const fs::path root = MakeRoot(targetFolder);
  if (root.empty()) {
    result.error = L"cannot create " + targetFolder;
    return result;
  }

  result.ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    // libzip hands names over as UTF-8 (names not flagged as UTF-8 are
    // converted from the old code page) with any NUL byte already made a
    // blank, so the name cannot end early here.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw) {
      result.ok = false;
      continue;
    }
    const std::string name(raw);
    if (!FitsFileSystem(name) || !IsSafeEntryName(name) || IsSymlinkEntry(archive, index)) {
      NoteRefused(&result, name);
      continue;
    }
    const std::wstring wideName = Utf8ToWide(name);
    fs::path target;
    const EntryPlace place = PlaceEntry(root, name, &target);
    if (place == EntryPlace::kRefused) NoteRefused(&result, name);
    if (place == EntryPlace::kFailed) result.ok = false;
    if (place != EntryPlace::kFile) continue;
    bool existed = false;
    if (ExtractEntry(archive, index, target, &existed)) {
      result.written.push_back(wideName);
    } else if (existed) {
      result.kept.push_back(wideName);
    } else {
      result.ok = false;
    }
  }
  if (!result.ok && result.error.empty()) result.error = L"some entries of " + archivePath + L" could not be written";
  return result;
}

ZipUnpackResult UnpackAnyArchive(const std::wstring& archivePath, const std::wstring& targetFolder,
                                 const UnpackLimits& limits) {
  ZipUnpackResult result;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  if (!reader) {
    result.error = L"cannot read archives";
    return result;
  }
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), WideToUtf8(archivePath).c_str(), 65536) != ARCHIVE_OK) {
    result.error = L"cannot open " + archivePath;
    return result;
  }
  const fs::path root = MakeRoot(targetFolder);
  if (root.empty()) {
    result.error = L"cannot create " + targetFolder;
    return result;
  }

  result.ok = true;
  archive_entry* entry = nullptr;
  uint64_t entries = 0;
  uint64_t totalBytes = 0;
  auto stop = [&](UnpackLimit limit, const std::wstring& name) {
    result.ok = false;
    result.limitExceeded = limit;
    result.limitEntry = name;
    result.error = L"the archive " + archivePath + L" is over a limit at " + name;
  };
  for (;;) {
    const int header = archive_read_next_header(reader.get(), &entry);
    if (header == ARCHIVE_EOF) break;
    if (header >= ARCHIVE_WARN && ++entries > limits.maxEntries) {
      const char* name = archive_entry_pathname_utf8(entry);
      stop(UnpackLimit::kEntries, ShownName(name ? name : ""));
      break;
    }
    if (header < ARCHIVE_WARN) {
      // A damaged archive: what was written so far stays listed.
      result.ok = false;
      result.error = L"cannot read " + archivePath + L": " + Utf8ToWide(archive_error_string(reader.get()) ?: "");
      break;
    }
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    const std::string_view rawName = raw ? raw : "";
    // A name no file system takes is refused before anything is made of it.
    const bool fits = FitsFileSystem(rawName);
    std::string name = fits ? std::string(rawName) : std::string();
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && !name.empty() && name.back() != '/') name += '/';
    // Only plain files and folders are taken: links, hard links, devices
    // and the like are refused, whatever their names.
    const bool plain = (type == AE_IFREG || type == AE_IFDIR) && !archive_entry_hardlink(entry) &&
                       !archive_entry_symlink(entry);
    if (!fits || !IsSafeEntryName(name) || !plain) {
      NoteRefused(&result, fits ? std::string_view(name) : rawName);
      if (result.refusedCount > limits.maxRefused) {
        stop(UnpackLimit::kRefused, ShownName(rawName));
        break;
      }
      continue;
    }
    const std::wstring wideName = Utf8ToWide(name);
    if (limits.take && !limits.take(name)) continue;  // a file's data is skipped unread
    if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits.maxFileBytes) {
      stop(UnpackLimit::kFileBytes, wideName);
      break;
    }
    fs::path target;
    const EntryPlace place = PlaceEntry(root, name, &target);
    if (place == EntryPlace::kRefused) {
      NoteRefused(&result, name);
      if (result.refusedCount > limits.maxRefused) {
        stop(UnpackLimit::kRefused, wideName);
        break;
      }
    }
    if (place == EntryPlace::kFailed) result.ok = false;
    if (place != EntryPlace::kFile) continue;
    bool existed = false;
    // The sizes in the headers may lie: what unpacks is counted as well.
    uint64_t fileBytes = 0;
    UnpackLimit over = UnpackLimit::kNone;
    const bool written = WriteNewFile(target, &existed, [&](char* buffer, size_t size) -> long long {
      const la_ssize_t n = archive_read_data(reader.get(), buffer, size);
      if (n <= 0) return n;
      fileBytes += static_cast<uint64_t>(n);
      totalBytes += static_cast<uint64_t>(n);
      if (fileBytes > limits.maxFileBytes) over = UnpackLimit::kFileBytes;
      else if (totalBytes > limits.maxTotalBytes) over = UnpackLimit::kTotalBytes;
      return over == UnpackLimit::kNone ? n : -1;
    });
    if (over != UnpackLimit::kNone) {
      stop(over, wideName);
      break;
    }
    if (written)
      result.written.push_back(wideName);
    else if (existed)
      result.kept.push_back(wideName);
    else
      result.ok = false;
  }
  if (!result.ok && result.error.empty()) result.error = L"some entries of " + archivePath + L" could not be written";
  return result;
}

CZipReader::~CZipReader() { Close(); }

bool CZipReader::Open(const std::wstring& archivePath) {
  Close();
  int code = 0;
  archive_ = zip_open(WideToUtf8(archivePath).c_str(), ZIP_RDONLY, &code);
  return archive_ != nullptr;
}

void CZipReader::Close() {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
}

bool CZipReader::ReadEntry(const std::string& name, std::string* data, size_t maxBytes) const {
  if (!archive_) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_, name.c_str(), ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  if (st.size > maxBytes) return false;
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen(archive_, name.c_str(), ZIP_FL_ENC_GUESS),
                                                           &zip_fclose);
  if (!entry) return false;
  data->assign(static_cast<size_t>(st.size), '\0');
  size_t done = 0;
  while (done < data->size()) {
    const zip_int64_t n = zip_fread(entry.get(), data->data() + done, data->size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<std::string> CZipReader::EntryNames() const {
  std::vector<std::string> names;
  if (!archive_) return names;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name) names.emplace_back(name);
  }
  return names;
}

}  // namespace orvo::zip
