// The wait dialogs: on the calling thread with a worker, and on a thread of
// their own while the caller works.
#include <atomic>
#include <memory>

#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "tests/gui/shell/framework/FrameworkTestSupport.h"

namespace framework_test {
namespace {

using WaitDlgTest = ProgramFolderTest;

// Builds a new driver per call, so it can be polled while the dialog's own thread changes the
// label.
CDuiString SecondsShown(HWND wait) { return UIDriver::ForWindow(wait).GetText(kLabelSecond); }

TEST_F(WaitDlgTest, OnItsOwnThreadItCountsSecondsAndClosesOneTickAfterTheWorkIsDone) {
  CParentWnd parent;
  auto dlg = std::make_unique<CWaitDlgEx>(parent);
  dlg->SetMessage(L"Unlocking, please wait!");
  dlg->ShowOnThread();
  dlg->ShowOnThread();  // once only
  // The window is created on the other thread, so the test has to poll for it before using its
  // handle.
  ASSERT_TRUE(WaitFor([] { return CWaitDlg::GetOpenWaitWindow() != nullptr; }));
  const HWND wait = CWaitDlg::GetOpenWaitWindow();
  ASSERT_TRUE(WaitFor([&] { return SecondsShown(wait) == L"1"; }));
  EXPECT_EQ(UIDriver::ForWindow(wait).GetText(kLabelMsg), L"Unlocking, please wait!");
  EXPECT_EQ(Headless().GetTimerElapse(wait, 333), 1000u);
  // The unowned mask leaves the parent as it is.
  const HWND mask = GetWindow(wait, GW_OWNER);
  EXPECT_EQ(GetWindow(mask, GW_OWNER), nullptr);
  EXPECT_EQ(RectOf(mask), RectOf(parent));
  EXPECT_TRUE(IsWindowEnabled(parent));

  // One tick of 1000 ms takes the count from 1 to 2. The dialog's thread handles it, so the new
  // text is polled for and not read at once.
  orvo::ui::testing::AdvanceClock(1000);
  ASSERT_TRUE(WaitFor([&] { return SecondsShown(wait) == L"2"; }));
  dlg->SetMessage(L"Locking, please wait!");
  EXPECT_EQ(UIDriver::ForWindow(wait).GetText(kLabelMsg), L"Locking, please wait!");

  std::thread worker([&] { dlg->SetState(kWaitFinished); });
  // Joining before the clock moves makes sure the next tick finds the finished state.
  worker.join();
  orvo::ui::testing::AdvanceClock(1000);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(wait); }));
  EXPECT_EQ(CWaitDlg::GetOpenWaitWindow(), nullptr);
  // Deleting the dialog comes before the search for a mask, which must find nothing left once the
  // object is gone.
  dlg.reset();
  EXPECT_EQ(FindWindowW(L"MaskPanel", nullptr), nullptr);
  EXPECT_TRUE(IsWindowEnabled(parent));
}

TEST_F(WaitDlgTest, OnTheCallingThreadAWorkerThatFinishesClosesItAtTheNextTickWith2) {
  CParentWnd parent;
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "CWaitDlgEx" : "CWaitDlg");
    std::unique_ptr<CWaitDlg> dlg = extended ? std::make_unique<CWaitDlgEx>(parent) : std::make_unique<CWaitDlg>(parent);
    // The two classes use different timer ids, and the check just before the last tick has to ask
    // for the right one.
    const UINT_PTR timer = extended ? 333 : 1;
    dlg->SetMessage(L"Exporting data, please wait!");
    CDuiString secondsAtStart, secondsLater;
    bool openBeforeTheTick = false;
    HWND seenOpen = nullptr;
    AnswerNextModal([&](UIDriver& ui) {
      seenOpen = CWaitDlg::GetOpenWaitWindow();
      secondsAtStart = ui.GetText(kLabelSecond);
      // Two ticks take the count from 1 to 3. The modal loop runs on this same thread, so the
      // label can be read directly afterwards.
      orvo::ui::testing::AdvanceClock(2000);
      secondsLater = ui.GetText(kLabelSecond);
      std::thread worker([&] { dlg->SetState(kWaitFinished); });
      worker.join();
      // Stops 1 ms short of the third tick, at 2999 of 3000: the finished state alone must not
      // close the window, and the last millisecond must.
      orvo::ui::testing::AdvanceClock(999);
      openBeforeTheTick = IsWindow(ui.GetHWND()) != FALSE && Headless().HasTimer(ui.GetHWND(), timer);
      orvo::ui::testing::AdvanceClock(1);
    });
    EXPECT_EQ(dlg->ShowModal(), IDCANCEL);
    EXPECT_NE(seenOpen, nullptr);
    EXPECT_EQ(secondsAtStart, L"1");
    EXPECT_EQ(secondsLater, L"3");
    EXPECT_TRUE(openBeforeTheTick);
    EXPECT_EQ(CWaitDlg::GetOpenWaitWindow(), nullptr);
  }
}

TEST_F(WaitDlgTest, WorkDoneBeforeTheWindowShowsStillShowsItUntilTheFirstTick) {
  CWaitDlg dlg(nullptr);
  // Finishing early must not skip the window: it appears, and its first tick at 1000 ms finds the
  // state already set and closes it.
  dlg.SetState(kWaitFinished);
  bool shown = false;
  AnswerNextModal([&](UIDriver& ui) {
    shown = IsWindowVisible(ui.GetHWND()) != FALSE;
    orvo::ui::testing::AdvanceClock(1000);
  });
  EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
  EXPECT_TRUE(shown);
}

TEST_F(WaitDlgTest, DeletingEndsTheDialogAndItsThreadWhateverTheirState) {
  // Never started: returns at once.
  { CWaitDlg never(nullptr); }
  // Deleted at any moment after the thread started, even before its window
  // exists: the window closes and the thread is joined.
  CParentWnd parent;
  for (int i = 0; i < 20; ++i) {
    auto* dlg = (i % 2) ? new CWaitDlgEx(parent) : new CWaitDlg(parent);
    dlg->SetMessage(L"Getting data from device,please wait!");
    dlg->ShowOnThread();
    // Only i = 0, 4, 8, 12 and 16 wait for the window; the other fifteen are deleted straight
    // after the start, at whatever point the thread has reached.
    if (i % 4 == 0) WaitFor([] { return CWaitDlg::GetOpenWaitWindow() != nullptr; });
    delete dlg;
    // Checked without polling, because delete may return only after the window is gone.
    EXPECT_EQ(CWaitDlg::GetOpenWaitWindow(), nullptr);
  }
  EXPECT_EQ(FindWindowW(nullptr, kWaitDlgTitle), nullptr);
  EXPECT_EQ(FindWindowW(L"MaskPanel", nullptr), nullptr);
  EXPECT_TRUE(IsWindowEnabled(parent));
}

}  // namespace
}  // namespace framework_test
