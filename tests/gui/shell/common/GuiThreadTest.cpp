// Link notices reach a window on its own thread, and never after the window
// is gone (run under AddressSanitizer by ORVO_SANITIZE=1 scripts/test).
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gui/shell/common/GuiThread.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

// An observer as a window keeps it: it copies the device id and handles it
// on the window's thread.
class CInputObserver : public CLinkNoticeObserver {
 public:
  explicit CInputObserver(CIPCControl* link) : CLinkNoticeObserver(link) {}
  int OnInputStatusChanged(int deviceId) override {
    ++calls;
    PostNotice([this, deviceId] {
      handled.push_back(deviceId);
      handledOn = std::this_thread::get_id();
    });
    return 0;
  }
  std::atomic<int> calls{0};
  std::vector<int> handled;
  std::thread::id handledOn;
};

// What the link client's thread does when the background program reports
// an input change.
void DeliverFromLinkThread(CIPCControl& link, int deviceId) {
  std::thread([&link, deviceId] {
    IPCMsg msg{};
    msg.nLen = kIPCMsgHeaderSize;
    msg.id = MSG_S2C_INPUT_STATUS_NOTIFY;
    msg.param2 = static_cast<uint32_t>(deviceId);
    link.OnIPCMsg(&msg);
  }).join();
}

using GuiThreadTest = ProgramFolderTest;

TEST_F(GuiThreadTest, NoticesRunOnTheWindowsThreadInOrder) {
  CIPCControl link;
  CTestWnd wnd;
  CInputObserver observer(&link);
  observer.Attach(wnd.GetHWND());
  DeliverFromLinkThread(link, 7);
  DeliverFromLinkThread(link, 9);
  EXPECT_EQ(observer.calls, 2);
  EXPECT_TRUE(observer.handled.empty());  // nothing ran on the link's thread
  PumpMessages();
  EXPECT_EQ(observer.handled, (std::vector<int>{7, 9}));
  EXPECT_EQ(observer.handledOn, std::this_thread::get_id());
  observer.Detach();
}

TEST_F(GuiThreadTest, ANoticeQueuedWhenTheWindowCloseIsDropped) {
  CIPCControl link;
  auto wnd = std::make_unique<CTestWnd>();
  auto observer = std::make_unique<CInputObserver>(&link);
  observer->Attach(wnd->GetHWND());
  DeliverFromLinkThread(link, 3);  // queued, not yet run
  EXPECT_EQ(observer->calls, 1);
  // The window goes, and its observer with it, before the queue runs.
  observer->Detach();
  DestroyWindow(wnd->GetHWND());
  observer.reset();
  wnd.reset();
  EXPECT_NO_FATAL_FAILURE(PumpMessages());
}

TEST_F(GuiThreadTest, AClosedWindowGetsNothingAndADetachedObserverIsNotCalled) {
  CIPCControl link;
  CInputObserver observer(&link);
  {
    CTestWnd wnd;
    observer.Attach(wnd.GetHWND());
    DeliverFromLinkThread(link, 4);
    DestroyWindow(wnd.GetHWND());  // closed while the notice waits
  }
  PumpMessages();
  EXPECT_TRUE(observer.handled.empty());
  observer.Detach();
  DeliverFromLinkThread(link, 5);
  EXPECT_EQ(observer.calls, 1);  // unregistered: the link calls it no more
}

TEST_F(GuiThreadTest, PosterRefusesWithoutAWindowAndAfterStop) {
  CGuiThreadPoster poster;
  int ran = 0;
  EXPECT_FALSE(poster.Post([&] { ++ran; }));
  CTestWnd wnd;
  poster.Bind(wnd.GetHWND());
  EXPECT_TRUE(poster.IsBound());
  std::thread([&] { EXPECT_TRUE(poster.Post([&] { ++ran; })); }).join();
  PumpMessages();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(poster.Post([&] { ++ran; }));
  poster.Stop();  // queued work is dropped too
  EXPECT_FALSE(poster.Post([&] { ++ran; }));
  PumpMessages();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace common_test
