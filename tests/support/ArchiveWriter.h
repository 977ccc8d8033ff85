#pragma once
// Archives made by tests: .zip, .7z and .tar.gz through libarchive's writer, and
// .rar (version 4, entries stored without compression), which no library
// on the machine writes, laid out byte by byte here. Entries may carry any
// name, hostile ones included, and may be symbolic links.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace archivetest {

struct Entry {
  std::string name;
  std::string data;             // the file's bytes, or the link's target
  bool symlink = false;
};

enum class Format { kZip, k7z, kRar, kTarGz };

inline bool WriteWithLibarchive(const std::string& path, const std::vector<Entry>& entries, Format format) {
  archive* writer = archive_write_new();
  if (format == Format::kZip) {
    archive_write_set_format_zip(writer);
  } else if (format == Format::kTarGz) {
    archive_write_set_format_pax_restricted(writer);  // names of any length
    archive_write_add_filter_gzip(writer);
  } else {
    archive_write_set_format_7zip(writer);
  }
  bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  for (const Entry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    ok = archive_write_header(writer, entry) == ARCHIVE_OK;
    if (ok && !e.symlink && !e.data.empty())
      ok = archive_write_data(writer, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

namespace rar {

inline void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}
// A block: its CRC (low 16 bits of the CRC-32 of everything after it), then
// the rest.
inline std::string Block(const std::string& rest) {
  std::string block;
  Put16(block, static_cast<uint16_t>(Crc(rest) & 0xFFFF));
  return block + rest;
}

}  // namespace rar

inline bool WriteRar(const std::string& path, const std::vector<Entry>& entries) {
  using namespace rar;
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  main += '\x73';
  Put16(main, 0);   // flags
  Put16(main, 13);  // header size
  Put16(main, 0);
  Put32(main, 0);
  out += Block(main);
  for (const Entry& e : entries) {
    std::string file;
    file += '\x74';
    Put16(file, 0x8000);  // a data area follows the header
    Put16(file, static_cast<uint16_t>(32 + e.name.size()));
    Put32(file, static_cast<uint32_t>(e.data.size()));  // packed size
    Put32(file, static_cast<uint32_t>(e.data.size()));  // unpacked size
    file += '\x03';                                     // made on Unix
    Put32(file, Crc(e.data));
    Put32(file, 0x5A210000);  // 2025-01-01 00:00 as a DOS time
    file += '\x14';           // version 2.0 needed
    file += '\x30';           // stored
    Put16(file, static_cast<uint16_t>(e.name.size()));
    Put32(file, e.symlink ? 0120777 : 0100644);
    file += e.name;
    out += Block(file) + e.data;
  }
  out += std::string("\xc4\x3d\x7b\x00\x40\x07\x00", 7);  // end of archive
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

inline bool WriteArchive(const std::string& path, const std::vector<Entry>& entries, Format format) {
  return format == Format::kRar ? WriteRar(path, entries) : WriteWithLibarchive(path, entries, format);
}

}  // namespace archivetest
