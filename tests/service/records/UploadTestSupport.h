#pragma once
// What the tests of the uploaded-file readers share: the service's
// whole-document JSON parse (jsoncpp, CharReaderBuilder defaults, the whole
// stream at once) the stream readers are compared with, a source of a
// document's bytes in pieces, a chooser for generated documents, a large
// encrypted upload written piece by piece, entries named as uploads that
// are no uploads the service takes, and the process's peak memory.
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/Md5.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/records/JsonStreamReader.h"

namespace orvo::test {

// What a parse of a document came to: the parser throws where a value is
// nested too deep.
enum class WholeResult { kAccepted, kRefused, kThrew };

inline const char* Name(WholeResult r) {
  switch (r) {
    case WholeResult::kAccepted: return "accepted";
    case WholeResult::kRefused: return "refused";
    case WholeResult::kThrew: return "threw";
  }
  return "?";
}

struct WholeParse {
  WholeResult result = WholeResult::kRefused;
  Json::Value value;
};

// (The mobile-access import's allowComments is the default too.)
inline WholeParse ParseWhole(const std::string& doc) {
  Json::CharReaderBuilder builder;
  std::istringstream in(doc);
  WholeParse parsed;
  std::string errors;
  try {
    parsed.result = Json::parseFromStream(builder, in, &parsed.value, &errors) ? WholeResult::kAccepted
                                                                                : WholeResult::kRefused;
  } catch (const std::exception&) {
    parsed.result = WholeResult::kThrew;
  }
  return parsed;
}

// A document's bytes for a failure message: printable ASCII as it is, the
// rest in hex, the first 160 bytes.
inline std::string Show(const std::string& doc) {
  std::string out;
  for (const char c : doc.substr(0, 160)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return doc.size() > 160 ? out + "..." : out;
}

// A reader's source over a document, giving at most `piece` bytes a call.
inline CJsonStreamReader::Source PieceSource(const std::string& doc, size_t piece = SIZE_MAX) {
  auto at = std::make_shared<size_t>(0);
  return [&doc, piece, at](char* buf, size_t size) -> ptrdiff_t {
    const size_t n = std::min({size, piece, doc.size() - *at});
    std::memcpy(buf, doc.data() + *at, n);
    *at += n;
    return static_cast<ptrdiff_t>(n);
  };
}

// Random choices for generated documents, from a fixed seed.
class Chooser {
 public:
  explicit Chooser(uint32_t seed) : random_(seed) {}
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::string Pick(std::initializer_list<std::string> choices) {
    return *(choices.begin() + static_cast<ptrdiff_t>(Below(choices.size())));
  }

 private:
  std::mt19937 random_;
};

// Writes an encrypted upload whose plain content `write` gives piece by
// piece (put(text)), without holding it whole; the builder's kept blocks
// are freed after.
inline void WriteLargeUpload(const std::string& path, const std::function<void(const std::function<void(const std::string&)>&)>& write) {
  {
    AesDataFileBuilder file(GetBuiltInAesKey().c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(std::string(kAesFileHeaderSize, '\0').data(), kAesFileHeaderSize);
    auto flush = [&] {
      for (const std::string_view piece : file.TakeCiphertext()) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    };
    write([&](const std::string& text) {
      file.Append(text.data(), text.size());
      flush();
    });
    file.Finish();
    flush();
    out.seekp(0);
    out.write(file.Pieces()[0].data(), kAesFileHeaderSize);
  }
  AesDataFileBuilder::ReleaseKeptBlocks(std::chrono::seconds(0));
}

// What a device may name that is no upload the service takes: each is put
// where the device's upload of that name lands, Upload/<MAC>/<name>.
enum class NotAnUpload {
  kLinkToZero,          // a link to /dev/zero, a read without end
  kFifo,                // a named pipe, whose open waits for a writer
  kLinkOutside,         // a link to a file outside the Upload folder
  kFolder,              // a folder
  kOverLimit,           // a regular file one byte larger than an upload may be
  kLinkAsDeviceFolder,  // Upload/<MAC> a link to a folder outside that holds the name
};
struct NotAnUploadCase {
  NotAnUpload kind;
  const char* what;
};
inline constexpr NotAnUploadCase kNotAnUploads[] = {
    {NotAnUpload::kLinkToZero, "a link to /dev/zero"},
    {NotAnUpload::kFifo, "a named pipe"},
    {NotAnUpload::kLinkOutside, "a link to a file outside Upload"},
    {NotAnUpload::kFolder, "a folder"},
    {NotAnUpload::kOverLimit, "a file over the upload limit"},
    {NotAnUpload::kLinkAsDeviceFolder, "a link as the device's folder"},
};

// What is at path, told without following a link.
inline std::string DescribeEntry(const std::filesystem::path& path) {
  std::error_code error;
  switch (std::filesystem::symlink_status(path, error).type()) {
    case std::filesystem::file_type::not_found: return "nothing";
    case std::filesystem::file_type::symlink: return "a link to " + std::filesystem::read_symlink(path, error).string();
    case std::filesystem::file_type::fifo: return "a named pipe";
    case std::filesystem::file_type::directory: return "a folder";
    case std::filesystem::file_type::regular:
      return "a file of " + std::to_string(std::filesystem::file_size(path, error)) + " bytes";
    default: return "something else";
  }
}

// Puts the case at upload/<mac>/<name>. outside: a file outside the Upload
// folder holding content, which the link names (kLinkAsDeviceFolder: a
// folder is made beside it that holds a copy named name). content: what an
// ordinary upload of the name would hold (the file over the limit begins
// with it, then zeros up to limit + 1 bytes, kept sparse). Answers the
// entry that must stay as it is and the MD5 text the device names (of the
// bytes a read of it would give where there are such, so that only the
// kind of entry keeps it from being read).
struct PlantedUpload {
  std::filesystem::path entry;
  std::string md5;
  // A file outside Upload that a link names, "" when none: it stays as
  // content.
  std::filesystem::path kept;
};
inline PlantedUpload PlantNotAnUpload(NotAnUpload kind, const std::filesystem::path& upload, const std::string& mac,
                                      const std::string& name, const std::filesystem::path& outside,
                                      const std::string& content, uint64_t limit) {
  namespace fs = std::filesystem;
  const fs::path own = upload / mac;
  fs::create_directories(upload);
  PlantedUpload planted{
      own / name,
      MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(content.size())))
          .ToUtf8()};
  if (kind != NotAnUpload::kLinkAsDeviceFolder) fs::create_directories(own);
  switch (kind) {
    case NotAnUpload::kLinkToZero: fs::create_symlink("/dev/zero", planted.entry); break;
    case NotAnUpload::kFifo: ::mkfifo(planted.entry.c_str(), 0600); break;
    case NotAnUpload::kLinkOutside:
      fs::create_symlink(outside, planted.entry);
      planted.kept = outside;
      break;
    case NotAnUpload::kFolder: fs::create_directories(planted.entry); break;
    case NotAnUpload::kOverLimit: {
      std::ofstream(planted.entry, std::ios::binary | std::ios::trunc) << content;
      fs::resize_file(planted.entry, limit + 1);
      planted.md5 = GetFileMD5String(CString::FromUtf8(planted.entry.string())).ToUtf8();
      break;
    }
    case NotAnUpload::kLinkAsDeviceFolder: {
      const fs::path elsewhere = outside.parent_path() / ("elsewhere-" + mac);
      fs::create_directories(elsewhere);
      std::ofstream(elsewhere / name, std::ios::binary | std::ios::trunc) << content;
      fs::create_symlink(elsewhere, own);
      planted.entry = own;
      planted.kept = elsewhere / name;
      break;
    }
  }
  return planted;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Whether the process's peak resident size tells what a reading kept: under
// AddressSanitizer freed memory is held back for a while (its quarantine),
// so the peak grows with everything allocated and freed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakTellsWhatIsKept = false;
#else
inline constexpr bool kPeakTellsWhatIsKept = true;
#endif

// Resets the process's peak resident size to what it holds now; the
// resident size then.
inline long ResetPeakKb() {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  return StatusKb("VmRSS:");
}

}  // namespace orvo::test
