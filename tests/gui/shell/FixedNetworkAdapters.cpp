// Linked into every test program that holds the desktop program's own
// windows: each test starts with the one adapter of OneNetworkAdapter(),
// whatever this computer has, before its fixture is made. A test that
// opens the main window without choosing its adapters so never waits on a
// network dialog that nothing answers; a test about other adapters, or
// about this computer's own (in a network namespace of its own), sets them
// itself.
#include <gtest/gtest.h>

#include "tests/gui/shell/TestNetworkAdapters.h"

namespace {

class FixedNetworkAdapters : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { gui_test::UseNetworkAdapters(gui_test::OneNetworkAdapter()); }
};

[[maybe_unused]] const bool g_installed = [] {
  // gtest owns the listener from here on.
  ::testing::UnitTest::GetInstance()->listeners().Append(new FixedNetworkAdapters);
  return true;
}();

}  // namespace
