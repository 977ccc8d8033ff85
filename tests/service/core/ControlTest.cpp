#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "service/core/Control.h"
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
  EXPECT_EQ(std::vector<int>(heartBeats.begin(), heartBeats.begin() + 3), (std::vector<int>{6, 12, 18}));
  EXPECT_EQ(discoveries, (std::vector<int>{31, 62}));
}

TEST(MsgQueue, HandsOnMessagesInOrderWithCopiesOfTheirData) {
  CMsgQueue queue;
  std::vector<std::string> seen;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      std::string text = std::to_string(i);
      ASSERT_EQ(queue.Post(0x30000, static_cast<uint32_t>(i), 0, text.c_str(), static_cast<int>(text.size() + 1)), 0);
    }
    ASSERT_EQ(queue.Post(0x10000, 7, 0, nullptr, 0), 0);
  });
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
  const Case cases[] = {
      {"[DB_VERSION]\nNewVersion=5\nLastVersion=4\n", false},
      {"[DB_VERSION]\nNewVersion=5\nLastVersion=5\n", true},
      {"[OEM]\nOEM=0\n", true},
      {"[DB_VERSION]\nNewVersion=3\n", false},
  };
  for (const auto& c : cases) {
    folder.WriteFile("config/SystemSetting.ini", c.ini);
    EXPECT_EQ(CControl::GetInstance()->IsDatabaseReady(), c.ready) << c.ini;
  }
  orvo::process::SetExecutablePathForTesting(L"");
}

}  // namespace
