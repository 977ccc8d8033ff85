#pragma once
// Points the program folder at a fresh temporary tree for each test, so the
// key settings file is made there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/win/Process.h"

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-protocol-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    orvo::process::SetExecutablePathForTesting((root_ / "ORVO").wstring());
  }
  void TearDown() override {
    orvo::process::SetExecutablePathForTesting(L"");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};
