// Worker threads: results shown on the window's thread, failures reported,
// every worker joined before the end.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "gui/shell/common/Workers.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

using WorkersTest = ProgramFolderTest;

// Pumps this thread's queue until done() (the worker posts from its thread).
bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(WorkersTest, ExportResultShowsOverTheWindowOnItsThread) {
  const struct {
    const char* what;
    std::function<bool()> work;
    std::wstring shown;
  } cases[] = {
      {"written", [] { return true; }, L"Export completed."},
      {"writer failed", [] { return false; }, L"Export failed."},
      {"database error", []() -> bool { throw CppSQLite3Exception(5, L"database is locked"); }, L"Export failed."},
      {"other error", []() -> bool { throw std::runtime_error("disk full"); }, L"Export failed."},
  };
  CTestWnd wnd;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageSeen seen;
    std::thread::id shownOn;
    AnswerNextModal([&](UIDriver& ui) {
      shownOn = std::this_thread::get_id();
      seen.caption = ui.GetText(L"label_title");
      seen.text = ui.GetText(L"label_msg");
      ui.GetManager()->FindSubControlByName(ui.GetManager()->FindControl(L"layout_ok"), L"btn_ok")->Activate();
    });
    ASSERT_TRUE(StartExportWorker(wnd.GetHWND(), c.work, L"Export failed."));
    ASSERT_TRUE(PumpUntil([&] { return !seen.text.IsEmpty(); }));
    EXPECT_EQ(seen.text, c.shown);
    EXPECT_EQ(seen.caption, L"Confirmation");
    EXPECT_EQ(shownOn, std::this_thread::get_id());
  }
}

TEST_F(WorkersTest, NoResultForAWindowThatIsGone) {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::atomic<bool> finished{false};
  {
    CTestWnd wnd;
    ASSERT_TRUE(StartExportWorker(wnd.GetHWND(), [started, &finished] {
      started.wait();
      finished = true;
      return true;
    }, L"Export failed."));
    DestroyWindow(wnd.GetHWND());
  }
  go.set_value();
  ASSERT_TRUE(PumpUntil([&] { return finished.load() && CWorkerRegistry::Instance().Running() == 0; }));
  PumpMessages();  // the result arrives and is dropped: no message box waits
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

TEST(WorkerRegistry, JoinAllWaitsForEveryWorkerAndThenRefusesNewOnes) {
  CWorkerRegistry registry;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(registry.Start([&done, &registry] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // A worker may start another one; JoinAll waits for it too (or it is
      // refused when the end has begun).
      if (registry.Start([&done] { ++done; })) return;
      ++done;
    }));
  }
  registry.JoinAll();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(registry.Running(), 0);
  EXPECT_FALSE(registry.Start([] {}));
}

}  // namespace
}  // namespace common_test
