#pragma once
// A fresh private folder (mkdtemp, mode 0700) for files a task makes on its
// way, removed with everything in it when the object goes.
#include <filesystem>
#include <string>

class CScratchFolder {
 public:
  // Made inside parent (created when missing) as prefix + six random
  // characters; ok() tells whether that worked.
  CScratchFolder(const std::filesystem::path& parent, const std::string& prefix);
  ~CScratchFolder();
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
