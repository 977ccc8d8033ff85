#pragma once
// A program folder of the background program with its database, as the
// tests of its stores use it: the thread's connection opens that folder's
// database and is closed after each test.
#include <gtest/gtest.h>

#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace orvo::test {

class ServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
  }
  void TearDown() override {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  ProgramFolder folder_;
};

}  // namespace orvo::test
