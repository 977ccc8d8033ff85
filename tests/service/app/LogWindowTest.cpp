// The background program's log window over the headless backend: lines of
// any thread reach it without waiting for it, in order; the length rule;
// Print, Clear, About; closing stops the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/duilib/testing/UITestDriver.h"
#include "platform/win/Event.h"
#include "platform/win/Process.h"
#include "service/app/ORVOServicesDlg.h"
#include "tests/support/LogListener.h"
#include "tests/support/PumpUntil.h"

namespace fs = std::filesystem;
using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::PumpMessages;
using orvo::ui::testing::UIDriver;

namespace {

class LogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvo_log_window_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "skin");
    for (const auto& entry : fs::directory_iterator(ORVO_SKIN_SOURCE)) {
      if (entry.path().extension() == ".xml") fs::copy_file(entry.path(), dir_ / "skin" / entry.path().filename());
    }
    orvo::process::SetExecutablePathForTesting((dir_ / "ORVOServices").wstring());
    Headless().Reset();
    Headless().SetModalTimeout(20000);
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0);
    Headless().Reset();
    orvo::process::SetExecutablePathForTesting(L"");
    fs::remove_all(dir_);
  }

  // Runs the window with a service that logs `first` and then waits until
  // it is asked to stop; answer runs inside the window's loop. Answers
  // Run's result.
  int RunWindow(std::function<void(UIDriver&)> answer, const std::wstring& first = L"CControl::Init: started.") {
    CServiceWindowApp app({[&] {
                             delegate_.OnLogInfo(L"", first.c_str());
                             ++inits_;
                             stopAsked_.Wait();
                             return -1;  // as Init does when stopped while waiting
                           },
                           [&] {
                             ++stopRequests_;
                             stopAsked_.Set();
                           },
                           [&] { ++stops_; }},
                          &delegate_);
    AnswerNextModal(std::move(answer));
    return app.Run();
  }

  static std::wstring Text(UIDriver& ui) { return ui.GetText(L"edit_log").str(); }

  fs::path dir_;
  Listener viewer_;
  CLogDelegate delegate_{viewer_.port()};
  orvo::Event stopAsked_{true, false};
  std::atomic<int> inits_{0};
  std::atomic<int> stopRequests_{0};
  std::atomic<int> stops_{0};
};

}  // namespace

TEST_F(LogWindowTest, ShowsTheLogWithPrintOnAndClosingStopsTheService) {
  bool printTicked = false;
  std::wstring text;
  const int rc = RunWindow([&](UIDriver& ui) {
    // The window is up while the service's start-up still waits.
    EXPECT_TRUE(PumpUntil([&] { return Text(ui).find(L"started.") != std::wstring::npos; }));
    printTicked = ui.IsChecked(L"chk_print");
    text = Text(ui);
    EXPECT_EQ(stopRequests_, 0);
    ui.Click(L"closebtn");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(printTicked);
  EXPECT_TRUE(delegate_.IsPrintEnabled());
  EXPECT_EQ(text, L"\r\n【I】CControl::Init: started.");
  EXPECT_EQ(inits_, 1);
  EXPECT_EQ(stopRequests_, 1);
  EXPECT_EQ(stops_, 1);
  // The closed window is out of the echo: a later line reaches no freed
  // window.
  delegate_.OnLogInfo(L"", L"after");
}

TEST_F(LogWindowTest, LoggingThreadsNeverWaitForABusyWindow) {
  constexpr int kThreads = 4;
  constexpr int kLines = 2500;
  std::wstring text;
  RunWindow([&](UIDriver& ui) {
    ASSERT_TRUE(PumpUntil([&] { return !Text(ui).empty(); }));
    // The window's thread is busy here, in this answer, until every
    // logging thread has finished: they must not need it.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kLines; ++i) {
          delegate_.OnLogDebug(L"", (L"T" + std::to_wstring(t) + L" " + std::to_wstring(i)).c_str());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    PumpMessages();
    text = Text(ui);
    ui.Click(L"closebtn");
  });

  // The flood did not fit: the window says so first, then shows the newest
  // lines, each thread's in its order, the last line logged last.
  EXPECT_LE(text.size(), static_cast<size_t>(kLogWindowMaxText) + 16);
  EXPECT_EQ(text.find(L"\r\n【W】CLogWindowQueue::Drain: "), 0u);
  EXPECT_NE(text.find(L" log lines were not shown here (see the log file)."), std::wstring::npos);
  std::map<int, int> last;
  std::wistringstream lines(text);
  int shown = 0;
  for (std::wstring line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.rfind(L"【D】T", 0) != 0) continue;
    const int thread = std::stoi(line.substr(4));
    const int number = std::stoi(line.substr(line.find(L' ') + 1));
    if (last.count(thread)) {
      EXPECT_GT(number, last[thread]) << "thread " << thread;
    }
    last[thread] = number;
    ++shown;
  }
  EXPECT_GT(shown, 100);
  ASSERT_FALSE(last.empty());
  // Some thread's final line is the last one shown.
  const size_t end = text.rfind(L"【D】T");
  EXPECT_EQ(text.substr(end + 5), L" " + std::to_wstring(kLines - 1));
}

TEST_F(LogWindowTest, AFullWindowIsClearedBeforeTheNextLine) {
  struct Case {
    int held;
    bool kept;
  } cases[] = {{kLogWindowMaxText, true}, {kLogWindowMaxText + 1, false}};
  for (const Case& c : cases) {
    std::wstring text;
    stopAsked_.Reset();
    RunWindow([&](UIDriver& ui) {
      ASSERT_TRUE(PumpUntil([&] { return !Text(ui).empty(); }));
      ui.FindAs<CRichEditUI>(L"edit_log", L"RichEdit")->SetText(std::wstring(c.held, L'k').c_str());
      delegate_.OnLogWarn(L"", L"new");
      ASSERT_TRUE(PumpUntil([&] { return Text(ui).ends_with(L"new"); }));
      text = Text(ui);
      ui.Click(L"closebtn");
    });
    EXPECT_EQ(text, c.kept ? std::wstring(c.held, L'k') + L"\r\n【W】new" : L"\r\n【W】new") << c.held;
  }
}

TEST_F(LogWindowTest, PrintOffStopsTheEchoButNotTheDatagrams) {
  std::wstring before;
  std::wstring after;
  bool printAfter = true;
  RunWindow([&](UIDriver& ui) {
    ASSERT_TRUE(PumpUntil([&] { return !Text(ui).empty(); }));
    ASSERT_TRUE(ui.SetChecked(L"chk_print", false));
    printAfter = delegate_.IsPrintEnabled();
    before = Text(ui);
    delegate_.OnLogError(L"", L"not shown");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PumpMessages();
    after = Text(ui);
    // Ticked again, the echo resumes.
    ASSERT_TRUE(ui.SetChecked(L"chk_print", true));
    delegate_.OnLogError(L"", L"shown");
    ASSERT_TRUE(PumpUntil([&] { return Text(ui).ends_with(L"【E】shown"); }));
    ui.Click(L"closebtn");
  });
  EXPECT_FALSE(printAfter);
  EXPECT_EQ(after, before);
  // Every line went out as a datagram all the same.
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    const std::string packet = viewer_.Receive();
    ASSERT_GE(packet.size(), 36u);
    std::string ascii;
    for (size_t b = 36; b + 1 < packet.size(); b += 2) ascii.push_back(packet[b]);
    texts.push_back(ascii);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"CControl::Init: started.", "not shown", "shown"}));
}

TEST_F(LogWindowTest, ClearEmptiesTheWindow) {
  std::wstring text = L"unset";
  RunWindow([&](UIDriver& ui) {
    ASSERT_TRUE(PumpUntil([&] { return !Text(ui).empty(); }));
    ui.Click(L"btn_clear");
    text = Text(ui);
    ui.Click(L"closebtn");
  });
  EXPECT_EQ(text, L"");
}

TEST_F(LogWindowTest, EscapeDoesNotCloseTheWindow) {
  bool open = false;
  RunWindow([&](UIDriver& ui) {
    SendMessageW(ui.GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
    PumpMessages();
    open = IsWindow(ui.GetHWND()) && stopRequests_ == 0;
    ui.Click(L"closebtn");
  });
  EXPECT_TRUE(open);
}

TEST_F(LogWindowTest, AboutShowsTheProgramsNameAndVersion) {
  std::wstring about;
  RunWindow([&](UIDriver& ui) {
    AnswerNextModal([&](UIDriver& box) {
      about = box.GetText(L"label_about").str();
      box.Click(L"closebtn");
    });
    ui.Click(L"btn_about");
    ui.Click(L"closebtn");
  });
  EXPECT_EQ(about, L"ORVOServices, Version 1.0");
}

TEST_F(LogWindowTest, AStopFromOutsideClosesTheWindow) {
  // As a SIGTERM does: Quit from another thread.
  CServiceWindowApp* running = nullptr;
  std::promise<void> shown;
  CServiceWindowApp app({[&] {
                           shown.get_future().wait();
                           running->Quit();
                           stopAsked_.Wait();
                           return -1;
                         },
                         [&] {
                           ++stopRequests_;
                           stopAsked_.Set();
                         },
                         [&] { ++stops_; }},
                        &delegate_);
  running = &app;
  AnswerNextModal([&](UIDriver&) { shown.set_value(); });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(stopRequests_, 1);
  EXPECT_EQ(stops_, 1);
}

TEST_F(LogWindowTest, AServiceThatCannotStartClosesTheWindow) {
  CServiceWindowApp app({[] { return -1; }, [] {}, [&] { ++stops_; }}, &delegate_);
  EXPECT_EQ(app.Run(), 1);
  EXPECT_EQ(stops_, 1);
}
