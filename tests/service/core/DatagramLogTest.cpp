// What datagrams make the service write: anyone can send them at will, so
// the lines of their receipt and of their handling are written for one
// datagram per source address and minute, the rest counted, and the count
// said once the minute is over. The decision is taken where a datagram is
// received and goes with it to the worker's handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/log/LogRate.h"
#include "core/protocol/DeviceMsgNode.h"
#include "platform/win/Process.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = CLogRate::Clock;
using orvo::sim::SimDevice;

class DatagramLog : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    devices_->SetClockForTesting([this] { return now_; });
  }
  void TearDown() override {
    devices_->SetClockForTesting([] { return Clock::now(); });
    orvo::process::SetExecutablePathForTesting(L"");
  }

  // The frame as the discovery socket hands it on from ip:port, handled by
  // the worker.
  void Receive(const std::string& frame, const std::wstring& ip, int port) {
    auto node = std::make_unique<DeviceMsgNode>();
    ASSERT_LT(ip.size(), static_cast<size_t>(kPeerIpSize));
    ASSERT_LE(frame.size(), sizeof node->frame);
    std::wcscpy(node->peerIP, ip.c_str());
    node->port = port;
    node->frameLength = static_cast<int32_t>(frame.size());
    std::memcpy(node->frame, frame.data(), frame.size());
    ASSERT_EQ(devices_->OnMulticastMsg(node.get()), 0);
    EXPECT_EQ(control_->HandleQueuedForTesting(), 1);
  }

  orvo::test::ProgramFolder folder_;
  CDeviceControl* devices_ = CDeviceControl::GetInstance();
  CControl* control_ = CControl::GetInstance();
  Clock::time_point now_ = Clock::now();
};

TEST_F(DatagramLog, AFloodFromOneSourceWritesTheLinesOfOneDatagramAMinuteAndTheCountAfterIt) {
  constexpr int kFlood = 200;
  constexpr int kPort = 40000;
  struct Case {
    const char* what;
    const wchar_t* source;
    std::string frame;
    const wchar_t* handled;  // a line the handler writes for the datagram
  };
  // A body no key makes readable.
  std::string garbage(48, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  const Case cases[] = {
      {"a message devices send on their connection", L"127.0.0.31",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_ALARM, orvo::sim::MessageBody("Alarm", {{"ID", "1"}}), 0),
       L"message 0x108 by datagram from (127.0.0.31:40000) dropped"},
      {"an encrypted status report that cannot be read", L"127.0.0.32",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, garbage, 2),
       L"CMsgHandle::ParseReportStatusMsg:XML LoadBuffer failed."},
      {"an encrypted boot announcement that cannot be read", L"127.0.0.33",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_BOOTUP, garbage, 2), L"CMsgHandle::ParseBootupMsg:XML LoadBuffer failed."},
      {"a plain status report of another root", L"127.0.0.34",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, "<?xml version=\"1.0\"?><Message><Params/></Message>", 0),
       L"CMsgHandle::ParseReportStatusMsg: mismatched Msg"},
      {"a boot announcement, answered", L"127.0.0.35",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_BOOTUP,
                             orvo::sim::MessageBody("Bootup", {{"IP", "127.0.0.35"}, {"Port", "40000"}}), 0),
       L"SendUdpMsg 127.0.0.35:40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    for (int n = 0; n < kFlood; ++n) Receive(c.frame, c.source, kPort);
    EXPECT_EQ(log.TimesOf(c.handled).size(), 1u) << log.Text();
    EXPECT_EQ(log.TimesOf(L"RECV multicast").size(), 1u) << log.Text();
    EXPECT_LE(log.Lines().size(), 5u) << log.Text();

    // The minute over, the count is said; the next datagram's lines are
    // written again, the handler's with the receipt's.
    now_ += std::chrono::seconds(61);
    devices_->LogHeldBackDatagrams();
    const std::wstring count = std::to_wstring(kFlood - 1) + L" more datagrams from " + c.source + L" in the last minute.";
    EXPECT_EQ(log.TimesOf(count).size(), 1u) << log.Text();
    Receive(c.frame, c.source, kPort);
    EXPECT_EQ(log.TimesOf(c.handled).size(), 2u) << log.Text();
    EXPECT_EQ(log.TimesOf(L"RECV multicast").size(), 3u) << log.Text();
  }
}

}  // namespace
