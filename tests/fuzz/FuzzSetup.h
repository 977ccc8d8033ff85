#pragma once
// The fuzzers run the background program's code outside its folder: they
// point the program folder at a temporary tree (for the key settings file
// and the log) that is removed when the fuzzer ends.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/win/Process.h"

inline int FuzzUseTemporaryProgramFolder() {
  static std::string root;
  char pattern[] = "/tmp/orvo-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 0;
  root = pattern;
  orvo::process::SetExecutablePathForTesting((std::filesystem::path(root) / "ORVO").wstring());
  atexit([] { std::filesystem::remove_all(root); });
  return 0;
}
