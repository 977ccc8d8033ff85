/*
 * Checks the timing, queueing and device-reading parts of the service core in isolation. The tick
 * and queue tests build their own objects, and the queue ones use a second thread to show that
 * data outlives its sender and that a full queue holds its poster. The CControl tests share the
 * one GetInstance() object, so each first points the executable path into a fresh program folder,
 * then runs a table of cases through it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "service/core/Control.h"
#include "service/core/WorkPool.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace {

TEST(TickCounter, HeartBeatIn6thPassThenEvery6thAndDiscoveryIn31stThenEvery31st) {
  CTickCounter counter;
  std::vector<int> heartBeats;
  std::vector<int> discoveries;
  for (int pass = 1; pass <= 70; ++pass) {
    const auto ticks = counter.Step();
    ASSERT_EQ(ticks.front(), kTickSecond);
    if (std::count(ticks.begin(), ticks.end(), kTickHeartBeat)) heartBeats.push_back(pass);
    if (std::count(ticks.begin(), ticks.end(), kTickDiscovery)) discoveries.push_back(pass);
  }
  // Seventy passes hold eleven heartbeats (6 to 66), of which the first three are compared; the
  // discoveries are compared whole, as a third would come at pass 93.
  EXPECT_EQ(std::vector<int>(heartBeats.begin(), heartBeats.begin() + 3), (std::vector<int>{6, 12, 18}));
  EXPECT_EQ(discoveries, (std::vector<int>{31, 62}));
}

TEST(MsgQueue, HandsOnMessagesInOrderWithCopiesOfTheirData) {
  CMsgQueue queue;
  std::vector<std::string> seen;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      // Gone at the end of each round, long before the drain below, so the texts arrive intact
      // only if Post copied them.
      std::string text = std::to_string(i);
      // The size counts the terminating null, which lets the handler read the data back as a C
      // string.
      ASSERT_EQ(queue.Post(0x30000, static_cast<uint32_t>(i), 0, text.c_str(), static_cast<int>(text.size() + 1)), 0);
    }
    ASSERT_EQ(queue.Post(0x10000, 7, 0, nullptr, 0), 0);
  });
  // Joining first means all 101 messages are queued, so a single Drain has to hand on every one.
  producer.join();
  queue.Drain(
      [&](uint32_t message, uint32_t param1, uint32_t, const uint8_t* data) {
        if (message == 0x10000) {
          EXPECT_EQ(data, nullptr);
          seen.push_back("tick" + std::to_string(param1));
        } else {
          seen.push_back(reinterpret_cast<const char*>(data));
        }
      },
      1000);
  ASSERT_EQ(seen.size(), 101u);
  EXPECT_EQ(seen[0], "0");
  EXPECT_EQ(seen[99], "99");
  EXPECT_EQ(seen[100], "tick7");
  // Empty and reset: the next drain waits and finds nothing.
  EXPECT_EQ(queue.Drain([](uint32_t, uint32_t, uint32_t, const uint8_t*) {}, 50), 0);
}

TEST(ControlDatabase, ReadyWhenTheVersionsAgreeOrBothAreMissing) {
  orvo::test::ProgramFolder folder;
  orvo::process::SetExecutablePathForTesting((folder.Root() / "ORVOServices").wstring());
  struct Case {
    const char* ini;
    bool ready;
  };
  // One missing version is not agreement: NewVersion=3 alone is not ready, while a file with
  // neither is.
  const Case cases[] = {
      {"[DB_VERSION]\nNewVersion=5\nLastVersion=4\n", false},
      {"[DB_VERSION]\nNewVersion=5\nLastVersion=5\n", true},
      {"[OEM]\nOEM=0\n", true},
      {"[DB_VERSION]\nNewVersion=3\n", false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so an answer remembered from the case before would fail
    // here.
    folder.WriteFile("config/SystemSetting.ini", c.ini);
    EXPECT_EQ(CControl::GetInstance()->IsDatabaseReady(), c.ready) << c.ini;
  }
  orvo::process::SetExecutablePathForTesting(L"");
}

// What the service takes a status report's device for, by datagram or on a
// connection alike (ModelName.ini lists firmware 12 as ABC-100).
TEST(ControlReport, TheKeyIsTheMacUpperCasedWithoutColonsAndTheModelASupportedOne) {
  orvo::test::ProgramFolder folder;
  orvo::process::SetExecutablePathForTesting((folder.Root() / "ORVOServices").wstring());
  struct Case {
    const wchar_t* mac;
    const wchar_t* firmware;
    const wchar_t* modelName;
    const wchar_t* key;
    bool validKey;
    const wchar_t* model;
  };
  // A key that is too short (A1B2C3) or not hexadecimal (G1...) is still returned, only marked
  // invalid. A reported model name goes before the firmware: ABC-100 stands despite firmware 21,
  // and XYZ-9 gives no model despite firmware 12.
  const Case cases[] = {
      {L"a1:b2:c3:d4:e5:f6", L"12.4.1", L"", L"A1B2C3D4E5F6", true, L"ABC-100"},
      {L"A1B2C3D4E5F6", L"21.4.1", L"ABC-100", L"A1B2C3D4E5F6", true, L"ABC-100"},
      {L"a1:b2:c3", L"12.4.1", L"", L"A1B2C3", false, L"ABC-100"},
      {L"g1:b2:c3:d4:e5:f6", L"12.4.1", L"", L"G1B2C3D4E5F6", false, L"ABC-100"},
      {L"a1:b2:c3:d4:e5:f6", L"21.4.1", L"", L"A1B2C3D4E5F6", true, L""},
      {L"a1:b2:c3:d4:e5:f6", L"12.4.1", L"XYZ-9", L"A1B2C3D4E5F6", true, L""},
  };
  for (const Case& c : cases) {
    DeviceStatusInfo status{};
    std::wcscpy(status.MAC, c.mac);
    std::wcscpy(status.SWVer, c.firmware);
    std::wcscpy(status.ModelName, c.modelName);
    const CControl::ReportedDevice device = CControl::GetInstance()->ReadReportedDevice(status);
    EXPECT_EQ(device.key, CString(c.key)) << c.mac;
    EXPECT_EQ(device.validKey, c.validKey) << c.mac;
    EXPECT_EQ(device.model, CString(c.model)) << c.mac << " " << c.firmware << " " << c.modelName;
  }
  orvo::process::SetExecutablePathForTesting(L"");
}

}  // namespace

TEST(SerialQueue, RunsTasksOneAfterAnotherInOrderOnItsOwnThreadAndHoldsPostersAtItsLimit) {
  std::mutex mutex;
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  const auto task = [&](int n) {
    // The number is captured by value because the task runs after this call has returned.
    return [&, n] {
      std::lock_guard<std::mutex> guard(mutex);
      ran.push_back(n);
      threads.insert(std::this_thread::get_id());
    };
  };
  CSerialQueue queue(2);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Holds the queue's thread until the gate opens, so the tasks posted next stay waiting.
  queue.Post([opened, first = task(0)] {
    opened.wait();
    first();
  });
  queue.Post(task(1));
  queue.Post(task(2));  // two wait: the limit
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    queue.Post(task(3));
    posted = true;
  });
  // Gives the poster time to get past the limit if nothing held it there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(posted) << "a post past the limit waits";
  // Must come before the join: the poster is released only once the first task finishes and makes
  // room.
  gate.set_value();
  poster.join();
  queue.Drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  // What was posted still runs when the queue ends.
  {
    // Three posts stay under the limit of 4, and leaving the scope must finish them before the
    // check reads the list without the mutex.
    CSerialQueue ending(4);
    for (int n = 4; n < 7; ++n) ending.Post(task(n));
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}
