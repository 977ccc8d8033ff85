/*
 * Makes a uniquely named folder on construction and removes its tree on destruction; if mkdtemp
 * fails, the path stays empty and nothing is removed.
 */
#include "core/util/ScratchFolder.h"

#include <stdlib.h>

CScratchFolder::CScratchFolder(const std::filesystem::path& parent, const std::string& prefix) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

CScratchFolder::~CScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}
