#pragma once
// A file that is written whole or not at all. The data go to a fresh
// temporary name beside the target (same folder, so the final rename is
// atomic); Commit renames it over the target, and a file that is never
// committed is removed again. A failed export therefore leaves neither a
// half-written target nor a stray temporary file behind.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::file {

class CAtomicFile {
 public:
  CAtomicFile() = default;
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;
  ~CAtomicFile();

  // Creates the temporary file for the target (UTF-8 path) with the mode
  // (less the umask); the target gets it with the rename. False when the
  // target's folder cannot be written.
  bool Open(const std::string& targetPath, unsigned mode = 0666);
  bool Write(std::string_view data);
  // Closes the temporary file and renames it over the target.
  bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Discard();

  // The temporary name, for writers that open files by name themselves.
  const std::string& TempPath() const { return temp_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string target_;
  std::string temp_;
};

}  // namespace orvo::file
