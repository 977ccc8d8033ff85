// The input gate's bounds on what registered devices' connections and
// other sources make the service log, with a clock the tests step.
#include "service/net/InputLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

using Clock = CInputLog::Clock;
using std::chrono::seconds;

// Kinds of lines a device's frames cause (the gate knows a kind by its
// format's address).
constexpr wchar_t kAckLine[] = L"%s: SendTcpMsg failed.";
constexpr wchar_t kCrcLine[] = L"%s:CRC mismatch, MsgID:0x%X.";

std::wstring Mac(int n) {
  wchar_t mac[13];
  std::swprintf(mac, std::size(mac), L"02%010d", n);
  return mac;
}

// The gate's count lines among the lines, and the lines they say were left
// out.
struct Told {
  size_t lines = 0;
  uint64_t total = 0;
};
Told CountLines(const std::vector<std::wstring>& lines) {
  Told told;
  for (const std::wstring& line : lines) {
    const size_t at = line.find(L"CInputLog::LogHeldBack: ");
    if (at == std::wstring::npos) continue;
    ++told.lines;
    told.total += std::wcstoull(line.c_str() + at + std::wcslen(L"CInputLog::LogHeldBack: "), nullptr, 10);
  }
  return told;
}

class InputLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_.SetClockForTesting([this] { return now_; });
  }
  bool Admit(const std::wstring& address, const std::wstring& device, const wchar_t* format) {
    std::wstring suffix;
    return gate_.Admit(address, device, format, &suffix);
  }

  CInputLog gate_;
  // Far from where other tests' clocks are: the outside budget, shared by
  // the process, starts a period of its own.
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1000000);
};

// One host claims 1,000 registered MACs and sends, for each, three kinds of
// frame that each log a line, every second for two minutes: each minute
// writes the budget's lines and each device's status report once, and the
// rest are told in one line a second, every one counted.
TEST_F(InputLogTest, AThousandDevicesThreeKindsASecondWriteTheirBudgetAndEachReportAMinuteAndOneCountLineASecond) {
  constexpr int kDevices = 1000;
  constexpr int kSeconds = 120;
  const wchar_t* kinds[] = {kAckLine, kCrcLine, kStatusReportLine};
  LogCapture log;
  uint64_t offered = 0;
  std::vector<uint64_t> written(kSeconds / 60, 0);
  std::vector<std::map<std::wstring, int>> reports(kSeconds / 60);
  for (int second = 0; second < kSeconds; ++second) {
    for (int n = 0; n < kDevices; ++n) {
      for (const wchar_t* kind : kinds) {
        ++offered;
        if (!Admit(L"127.0.0.9", Mac(n), kind)) continue;
        ++written[second / 60];
        if (kind == kStatusReportLine) ++reports[second / 60][Mac(n)];
      }
    }
    now_ += seconds(1);
    gate_.LogHeldBack();
  }
  now_ += seconds(2);
  gate_.LogHeldBack();

  for (size_t minute = 0; minute < written.size(); ++minute) {
    SCOPED_TRACE(minute);
    EXPECT_EQ(written[minute], kDeviceLogLines + kDevices);
    EXPECT_EQ(reports[minute].size(), static_cast<size_t>(kDevices));
  }
  const std::vector<std::wstring> lines = log.Lines();
  const Told told = CountLines(lines);
  EXPECT_LE(told.lines, static_cast<size_t>(kSeconds + 1));
  EXPECT_EQ(told.total + written[0] + written[1], offered);
  // A count line names the devices that lost the most and counts the rest.
  size_t named = 0;
  for (const std::wstring& line : lines) {
    if (line.find(L"CInputLog::LogHeldBack: ") == std::wstring::npos) continue;
    if (line.find(L" and 997 other devices (2991) sent") == std::wstring::npos) continue;
    ++named;
    EXPECT_NE(line.find(L"3000 more log lines about what " + Mac(0) + L" (3), " + Mac(1) + L" (3), " + Mac(2) +
                        L" (3) and"),
              std::wstring::npos)
        << line;
  }
  EXPECT_GT(named, 0u) << log.Text().substr(0, 4096);
}

// Each side has a budget of its own: a flood of either does not hide the
// other's lines. The outside sources' budget is the process's.
TEST_F(InputLogTest, RegisteredDevicesAndOutsideSourcesSpendBudgetsOfTheirOwn) {
  struct Case {
    const char* what;
    bool devicesFlood;
    uint64_t lines;  // more than the flooding side's budget
  };
  const Case cases[] = {
      {"registered devices' lines", true, kDeviceLogLines + 100},
      {"outside sources' lines", false, kOutsideLogLines + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CInputLog gate;
    gate.SetClockForTesting([this] { return now_; });
    std::wstring suffix;
    uint64_t written = 0;
    for (uint64_t n = 0; n < c.lines; ++n) {
      const std::wstring source = std::to_wstring(n);
      written += (c.devicesFlood ? gate.Admit(L"10.0.0.1", Mac(static_cast<int>(n)), kAckLine, &suffix)
                                 : gate.Admit(L"10.1." + source, L"", kAckLine, &suffix))
                     ? 1
                     : 0;
    }
    EXPECT_LT(written, c.lines);
    // The other side's lines are still written.
    if (c.devicesFlood) {
      EXPECT_TRUE(gate.Admit(L"10.9.9.9", L"", kCrcLine, &suffix));
    } else {
      EXPECT_TRUE(gate.Admit(L"10.9.9.8", Mac(99999), kCrcLine, &suffix));
    }
    now_ += seconds(61);  // the outside budget's minute ends
  }
}

// Once the registered devices' budget is spent, a device's status report is
// written once a minute, the next report with the count of those left out;
// its other lines wait for the budget.
TEST_F(InputLogTest, ADevicesReportIsWrittenOnceAMinuteWhenTheBudgetIsSpent) {
  for (uint64_t n = 0; n < kDeviceLogLines; ++n) ASSERT_TRUE(Admit(L"127.0.0.9", Mac(static_cast<int>(n)), kAckLine));
  const std::wstring device = Mac(99999);
  std::wstring suffix;
  EXPECT_FALSE(Admit(L"127.0.0.8", device, kCrcLine));
  EXPECT_TRUE(gate_.Admit(L"127.0.0.8", device, kStatusReportLine, &suffix));
  EXPECT_EQ(suffix, L"");
  now_ += seconds(5);
  EXPECT_FALSE(Admit(L"127.0.0.8", device, kStatusReportLine));
  now_ += seconds(5);
  EXPECT_FALSE(Admit(L"127.0.0.8", device, kStatusReportLine));
  // A minute after the first, with those left out since.
  now_ += seconds(50);
  EXPECT_TRUE(gate_.Admit(L"127.0.0.8", device, kStatusReportLine, &suffix));
  EXPECT_EQ(suffix, L" (2 more since the last such line)");
}

}  // namespace
