// The start-up's single-instance check and how a running copy brings its
// window forward when a later copy asks.
#include "gui/shell/app/DesktopApp.h"

#include "gui/shell/login/LoginDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "platform/win/SingleInstance.h"
#include "tests/gui/shell/ShellTestSupport.h"

namespace shell_test {
namespace {

using orvo::process::CInstanceLock;
using orvo::process::InstanceState;

class DesktopAppTest : public ShellTest {
 protected:
  void TearDown() override {
    ReleaseInstanceSemaphore();
    ShellTest::TearDown();
  }
};

TEST_F(DesktopAppTest, TheLockNameBelongsToTheProgramFolder) {
  const std::string here = SingleInstanceName();
  EXPECT_EQ(SingleInstanceName(), here);
  EXPECT_EQ(here.rfind("ORVO.", 0), 0u);
  orvo::testing::TempProgramFolder other;
  EXPECT_NE(SingleInstanceName(), here);
}

TEST_F(DesktopAppTest, ALaterCopyBringsTheLoginForwardAndEndsUntilTheLockIsReleased) {
  AddAccount(L"admin", L"right-password");
  CLoginDlg login;
  login.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_THICKFRAME, 0);
  ShowWindow(login.GetHWND(), SW_MINIMIZE);
  SetForegroundWindow(nullptr);
  ASSERT_EQ(CheckSingleInstance(), 1);
  EXPECT_EQ(CheckSingleInstance(), 1) << "the holder asking again";

  CInstanceLock later;
  EXPECT_EQ(later.Acquire(SingleInstanceName(), nullptr), InstanceState::kOther);
  // The request reaches the GUI thread as a queued task.
  for (int i = 0; i < 500 && GetForegroundWindow() != login.GetHWND(); ++i) {
    orvo::ui::testing::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(GetForegroundWindow(), login.GetHWND());
  orvo::ui::testing::PumpMessages();
  EXPECT_FALSE(IsIconic(login.GetHWND())) << "a minimised window is restored";

  ReleaseInstanceSemaphore();
  EXPECT_EQ(later.Acquire(SingleInstanceName(), nullptr), InstanceState::kOnly) << "a restart's new copy starts";
}

TEST_F(DesktopAppTest, TheMainWindowComesForwardWithTheDialogItShows) {
  EXPECT_FALSE(BringProgramWindowForward()) << "no window yet";
  CMainWnd wnd;
  wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
  CParentWnd unrelated;
  SetFocus(unrelated);
  EXPECT_TRUE(BringProgramWindowForward());
  EXPECT_EQ(GetForegroundWindow(), wnd.GetHWND());

  // A dialog open over the main window comes up with it.
  CLoginDlg owned;  // any window owned by the main window
  owned.CreateDuiWindow(wnd.GetHWND(), L"Owned", WS_POPUP | WS_VISIBLE, 0);
  RemovePropW(owned.GetHWND(), kLoginWindowProp);
  SetFocus(owned.GetHWND());
  EXPECT_TRUE(BringProgramWindowForward());
  EXPECT_EQ(GetForegroundWindow(), owned.GetHWND());

  // A main window that gave up its mark (a restart in progress) is not the
  // program's any more.
  RemovePropW(wnd.GetHWND(), kMainWindowProp);
  EXPECT_FALSE(BringProgramWindowForward());
}

}  // namespace
}  // namespace shell_test
