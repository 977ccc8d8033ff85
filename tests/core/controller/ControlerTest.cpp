/*
 * Checks the controller's message queue, its one-second tick and its start-up order. The queue
 * tests attach a Journal as dispatch observer before the threads start, post messages, and then
 * poll the journal, because handling happens on the worker thread. The start-up tests swap the
 * database steps for recorded ones and point the shared link client at a local listener, so they
 * can tell which stages Init reached. In each test the Journal is declared before the controller
 * and therefore outlives it.
 */
#include "core/controller/Controler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "platform/win/Event.h"
#include "platform/win/Process.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using linktest::Clock;
using linktest::LogCapture;
using linktest::TestServer;
using linktest::WaitUntil;

// What the worker handled, in order.
struct Handled {
  uint32_t message;
  uint32_t param1;
  // The payload as text up to its first zero byte, or empty when the message carried none.
  std::string data;
  int result;
  std::thread::id thread;
  Clock::time_point at;
};

// The worker thread adds entries while the test thread reads them, so both go through the mutex,
// and readers get a copy.
class Journal {
 public:
  // The returned function keeps a pointer to this journal, so the journal has to live until the
  // controller's worker has stopped.
  CControler::DispatchObserver Observer(std::function<void(const CtrlMsg&)> extra = nullptr) {
    return [this, extra](const CtrlMsg& msg, int result) {
      // Runs before the lock is taken, so a hook may block or post messages without holding up a
      // test that calls Entries. It also means a message is recorded only after its hook has
      // returned.
      if (extra) extra(msg);
      std::lock_guard<std::mutex> g(m_);
      entries_.push_back({msg.message, msg.param1, msg.data ? std::string(reinterpret_cast<char*>(msg.data)) : "", result,
                          std::this_thread::get_id(), Clock::now()});
    };
  }
  // Entries other than ticks (or only ticks).
  std::vector<Handled> Entries(bool ticks = false) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Handled> out;
    for (const Handled& h : entries_) {
      // Ticks keep arriving while a test runs; leaving them out keeps the counts of posted
      // messages exact.
      if ((h.message == kCtrlMsgTimer) == ticks) out.push_back(h);
    }
    return out;
  }

 private:
  std::mutex m_;
  std::vector<Handled> entries_;
};

TEST(ControlerQueue, OnePostWakesTheWorkerAndIsHandledOnce) {
  Journal journal;
  CControler ctl;
  ctl.SetDispatchObserverForTesting(journal.Observer());
  ctl.StartThreads();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker now sleeps on the event

  char data[] = "payload";
  ASSERT_EQ(ctl.PostMsg(0x40001, 7, 8, data, sizeof data), 0);
  std::strcpy(data, "changed");  // the queue holds its own copy
  ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 1; }));
  // A second handling of the same message would come after the first, so the test waits a little
  // longer before it counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<Handled> handled = journal.Entries();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].message, 0x40001u);
  EXPECT_EQ(handled[0].param1, 7u);
  EXPECT_EQ(handled[0].data, "payload");
  EXPECT_NE(handled[0].thread, std::this_thread::get_id());
}

TEST(ControlerQueue, MessagesPostedDuringAHandlerFollowItInOrder) {
  Journal journal;
  orvo::Event entered(true);
  orvo::Event release(true);
  CControler ctl;
  ctl.SetDispatchObserverForTesting(journal.Observer([&](const CtrlMsg& msg) {
    // Only the first message stops the worker, and it stays stopped until release is set. The
    // others therefore have to queue up behind it.
    if (msg.param1 == 1) {
      entered.Set();
      release.Wait();
    }
  }));
  ctl.StartThreads();
  ASSERT_EQ(ctl.PostMsg(0x40000, 1, 0, nullptr, 0), 0);
  ASSERT_TRUE(entered.Wait(5000));
  // Posted from several threads while the worker is busy with the first.
  std::thread other([&] { ctl.PostMsg(0x20000, 2, 0, nullptr, 0); });
  // Joining before the next post fixes the order of messages 2 and 3; without it the two threads
  // would race.
  other.join();
  ctl.PostMsg(0x30000, 3, 0, nullptr, 0);
  ctl.PostMsg(0x50000, 4, 0, nullptr, 0);  // no handler: dropped
  ctl.PostMsg(0x40000, 5, 0, "x", 2);
  release.Set();
  ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 5; }));

  const std::vector<Handled> handled = journal.Entries();
  // Pairs of param1 and result. Message 4 has no handler and gives -1, but the observer still sees
  // it, which is why five entries are awaited.
  const std::vector<std::pair<uint32_t, int>> expected = {{1, 0}, {2, 0}, {3, 0}, {4, -1}, {5, 0}};
  ASSERT_EQ(handled.size(), expected.size());
  for (size_t i = 0; i < handled.size(); ++i) {
    EXPECT_EQ(handled[i].param1, expected[i].first);
    EXPECT_EQ(handled[i].result, expected[i].second) << "message " << handled[i].param1;
    EXPECT_EQ(handled[i].thread, handled[0].thread);
  }
}

TEST(ControlerQueue, DispatchByClass) {
  CControler ctl;
  // The upper 16 bits choose the handler: 0x10000 and 0x10005 both succeed, and so do classes 2 to
  // 4. Classes 0, 5 and 0xFFFF are refused. The call runs directly on the test thread, so no
  // threads are started.
  const std::vector<std::pair<uint32_t, int>> cases = {
      {0x10000, 0}, {0x10005, 0}, {0x20000, 0}, {0x30001, 0}, {0x40000, 0}, {0x50000, -1}, {0x0, -1}, {0xFFFF0000, -1}};
  for (const auto& [message, result] : cases) {
    EXPECT_EQ(ctl.DispatchMsg(message, 0, 0, nullptr), result) << std::hex << message;
  }
}

TEST(ControlerQueue, AHandlerMayPostFurtherMessages) {
  Journal journal;
  CControler ctl;
  ctl.SetDispatchObserverForTesting(journal.Observer([&](const CtrlMsg& msg) {
    // Posts from the worker thread itself, in the middle of a dispatch. If the queue's lock were
    // held during dispatch, this could deadlock. The chain runs 1, 2, 3 and ends there, because 3
    // is no longer below the limit.
    if (msg.message == 0x40000 && msg.param1 < 3) ctl.PostMsg(0x40000, msg.param1 + 1, 0, nullptr, 0);
  }));
  ctl.StartThreads();
  ctl.PostMsg(0x40000, 1, 0, nullptr, 0);
  ASSERT_TRUE(WaitUntil([&] { return journal.Entries().size() == 3; }));
  EXPECT_EQ(journal.Entries()[2].param1, 3u);
}

TEST(ControlerQueue, TicksEverySecond) {
  Journal journal;
  CControler ctl;
  ctl.SetDispatchObserverForTesting(journal.Observer());
  ctl.StartThreads();
  ASSERT_TRUE(WaitUntil([&] { return journal.Entries(true).size() >= 4; }, 6000));
  const std::vector<Handled> ticks = journal.Entries(true);
  for (size_t i = 1; i < ticks.size(); ++i) {
    // The times are taken when a tick is handled, not when it is posted, so the limits leave room
    // for scheduling. A skipped tick would show as a gap of about 2000 ms and two ticks in a burst
    // as one near zero.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(ticks[i].at - ticks[i - 1].at).count();
    EXPECT_GE(gap, 900);
    EXPECT_LE(gap, 1500);
    EXPECT_EQ(ticks[i].result, 0);
  }
}

class ControlerInit : public ::testing::Test {
 protected:
  // Places the program in the temporary folder, so the paths Init derives from the executable fall
  // inside it, and sends the link client to the test's own listener.
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_ / "ORVO").wstring());
    CIPCControl::GetInstance()->SetTargetPort(listener_.port());
  }
  void TearDown() override {
    // The link client is one shared instance that outlives the test, so it is stopped here while
    // listener_ still exists.
    CIPCControl::GetInstance()->Stop();
    orvo::process::SetExecutablePathForTesting(L"");
  }

  // The database of the program folder.
  std::wstring Db() const { return (folder_ / "DB" / "ORVO.db").wstring(); }

  // Database steps that record their order and fail as told.
  CControler::DatabaseSteps Steps(bool openFails, bool upgradeFails) {
    // The flags are captured by value, but the steps are recorded through the fixture. The error
    // text is set only when the open fails, and Init is expected to put it in the log.
    return {[this, openFails](const CString& path, std::wstring* error) {
              steps_.push_back(L"open " + std::wstring(path.GetString()));
              if (openFails) *error = L"SQLITE_CANTOPEN[14]: unable to open database file";
              return openFails ? -1 : 0;
            },
            [this, upgradeFails] {
              steps_.push_back(L"upgrade");
              return upgradeFails ? -1 : 0;
            }};
  }

  orvo::testing::TempDir folder_{"orvo-controler-test"};
  TestServer listener_;
  std::vector<std::wstring> steps_;
};

TEST_F(ControlerInit, OpensUpgradesThenStartsLinkAndThreads) {
  LogCapture log;
  Journal journal;
  CControler ctl;
  ctl.SetDatabaseStepsForTesting(Steps(false, false));
  ctl.SetDispatchObserverForTesting(journal.Observer());
  ASSERT_EQ(ctl.Init(), 0);
  EXPECT_EQ(steps_, (std::vector<std::wstring>{L"open " + Db(), L"upgrade"}));
  EXPECT_TRUE(log.Contains(L"CControler::Init:Open database files:" + Db()));
  EXPECT_TRUE(log.Contains(L"Init successs."));
  EXPECT_TRUE(listener_.Accept(5000));  // the link client started
  EXPECT_TRUE(WaitUntil([&] { return !journal.Entries(true).empty(); }));  // so did the tick and worker
}

TEST_F(ControlerInit, MakesTheFaceModelFolderWhereASitePutsTheModels) {
  CControler ctl;
  ctl.SetDatabaseStepsForTesting(Steps(false, false));
  ASSERT_EQ(ctl.Init(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "models" / "face"));
}

TEST_F(ControlerInit, DatabaseFailuresStopStartUp) {
  struct Case {
    const char* name;
    bool openFails;
    bool upgradeFails;
    std::vector<std::wstring> steps;
    const wchar_t* logged;
  };
  // A failed open lists a single step, since the upgrade must not run on a database that is not
  // open.
  const std::vector<Case> cases = {
      {"open", true, false, {L"open " + Db()},
       L"CControler::Init:Open database failed:SQLITE_CANTOPEN[14]: unable to open database file"},
      {"upgrade", false, true, {L"open " + Db(), L"upgrade"},
       L"CControler::Init:Upgrade database failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Journal journal;
    // The fixture is shared by all passes of the loop, so the steps of the previous case have to
    // be cleared.
    steps_.clear();
    CControler ctl;
    ctl.SetDatabaseStepsForTesting(Steps(c.openFails, c.upgradeFails));
    ctl.SetDispatchObserverForTesting(journal.Observer());
    EXPECT_EQ(ctl.Init(), -1);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_FALSE(log.Contains(L"Init successs."));
    EXPECT_FALSE(listener_.Accept(300));  // the link client was not started
    EXPECT_FALSE(CIPCControl::GetInstance()->IsConnected());
    EXPECT_TRUE(journal.Entries(true).empty());  // nor the tick thread
  }
}

TEST(ControlerPaths, GetExePathIsBelowTheProgramFolder) {
  orvo::process::SetExecutablePathForTesting(L"/opt/orvo/bin/ORVO");
  EXPECT_EQ(std::wstring(CControler::GetExePath(L"DB/ORVO.db").GetString()), L"/opt/orvo/bin/DB/ORVO.db");
}

}  // namespace
