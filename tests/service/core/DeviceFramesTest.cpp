// What frames from devices make the service write, answer and keep. Anyone
// can send datagrams and frames at will, so the lines of their receipt and
// of their handling are written for one of them per source address and
// minute, the rest counted, and the count said once the minute is over (the
// decision is taken where a datagram or frame is received and goes with it
// to the worker's handler); a boot announcement is answered once a second
// per source; and only a registered device is remembered for the IV form of
// encrypted bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/log/LogRate.h"
#include "core/protocol/DeviceMsgNode.h"
#include "platform/win/Process.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = CLogRate::Clock;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;

// Stands for a connection's socket in frames handed on by the TCP server:
// no connection of the service has it, so none of these senders is trusted.
constexpr int kNoConnection = 999999;

class DeviceFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's objects live from test to test: their clock never goes
    // back.
    now_ = std::max(Clock::now(), LastNow());
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
    devices_->SetClockForTesting([this] { return now_; });
    control_->SetClockForTesting([this] { return now_; });
  }
  void TearDown() override {
    LastNow() = now_;
    devices_->SetClockForTesting([] { return Clock::now(); });
    control_->SetClockForTesting([] { return Clock::now(); });
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }

  static Clock::time_point& LastNow() {
    static Clock::time_point last{};
    return last;
  }
  static std::unique_ptr<DeviceMsgNode> Node(const std::string& frame, const std::wstring& ip, int port) {
    auto node = std::make_unique<DeviceMsgNode>();
    EXPECT_LT(ip.size(), static_cast<size_t>(kPeerIpSize));
    EXPECT_LE(frame.size(), sizeof node->frame);
    std::wcscpy(node->peerIP, ip.c_str());
    node->port = port;
    node->frameLength = static_cast<int32_t>(frame.size());
    std::memcpy(node->frame, frame.data(), frame.size());
    return node;
  }
  // The frame as the discovery socket (a datagram) or the TCP server (a
  // frame of a connection) hands it on from ip:port, handled by the worker.
  void Receive(DeviceFrameKind kind, const std::string& frame, const std::wstring& ip, int port) {
    auto node = Node(frame, ip, port);
    if (kind == DeviceFrameKind::kDatagram) {
      ASSERT_EQ(devices_->OnMulticastMsg(node.get()), 0);
    } else {
      node->socket = kNoConnection;
      ASSERT_EQ(devices_->OnTcpMsg(node.get(), false), 0);
    }
    EXPECT_EQ(control_->HandleQueuedForTesting(), 1);
  }

  orvo::test::ProgramFolder folder_;
  CDeviceControl* devices_ = CDeviceControl::GetInstance();
  CControl* control_ = CControl::GetInstance();
  Clock::time_point now_ = Clock::now();
};

std::string BootupFrame(const std::string& ip) {
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_BOOTUP,
                               orvo::sim::MessageBody("Bootup", {{"IP", ip}, {"Port", "40000"}}), 0);
}

TEST_F(DeviceFrames, AFloodFromOneSourceWritesTheLinesOfOneFrameAMinuteAndTheCountAfterIt) {
  constexpr int kFlood = 200;
  constexpr int kPort = 40000;  // the flood comes from 8 ports of its address
  constexpr auto kDatagram = DeviceFrameKind::kDatagram;
  constexpr auto kConnection = DeviceFrameKind::kConnection;
  struct Case {
    const char* what;
    DeviceFrameKind kind;
    const wchar_t* source;
    std::string frame;
    const wchar_t* handled;  // a line the handler writes for the frame
  };
  // A body no key makes readable, and one that is no XML.
  std::string garbage(48, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  std::string junk(kMaxFrameSize - kFrameHeaderSize, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(1 + i * 37 % 250);
  SimDeviceConfig unregistered;
  unregistered.mac = "0a:1b:2c:3d:4e:5f";
  SimDeviceConfig unsupported;
  unsupported.modelName = "XYZ-9";
  unsupported.firmware = "99.1.0";
  const Case cases[] = {
      {"a message devices send on their connection", kDatagram, L"127.0.0.31",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_ALARM, orvo::sim::MessageBody("Alarm", {{"ID", "1"}}), 0),
       L"message 0x108 by datagram from (127.0.0.31:40000) dropped"},
      {"an encrypted status report that cannot be read", kDatagram, L"127.0.0.32",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, garbage, 2),
       L"CMsgHandle::ParseReportStatusMsg:XML LoadBuffer failed."},
      {"an encrypted boot announcement that cannot be read", kDatagram, L"127.0.0.33",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_BOOTUP, garbage, 2), L"CMsgHandle::ParseBootupMsg:XML LoadBuffer failed."},
      {"a plain status report of another root", kDatagram, L"127.0.0.34",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, "<?xml version=\"1.0\"?><Message><Params/></Message>", 0),
       L"CMsgHandle::ParseReportStatusMsg: mismatched Msg"},
      {"a boot announcement, answered", kDatagram, L"127.0.0.35", BootupFrame("127.0.0.35"),
       L"SendUdpMsg 127.0.0.35:40000"},
      {"a 16-byte frame of a connection that has not identified itself", kConnection, L"127.0.0.41",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY, "<Msg/>", 0),
       L"(127.0.0.41:40000) is not a registered device, message 0x124 dropped."},
      {"a 4,160-byte status report of junk", kConnection, L"127.0.0.42",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, junk, 0),
       L"CMsgHandle::ParseReportStatusMsg:XML LoadBuffer failed."},
      {"a HeartBeat of a connection the server does not hold", kConnection, L"127.0.0.43",
       SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0), L"HeartBeatMsg process error."},
      {"a status report of an unsupported model", kConnection, L"127.0.0.44", orvo::sim::StatusFrame(unsupported),
       L"the model [XYZ-9] and firmware prefix [99] is unsupported."},
      {"a status report of an unregistered device", kConnection, L"127.0.0.45", orvo::sim::StatusFrame(unregistered),
       L"(127.0.0.45:40000)ID = 0x102"},
      {"a boot announcement on a connection, answered", kConnection, L"127.0.0.46", BootupFrame("127.0.0.46"),
       L"SendUdpMsg 127.0.0.46:40000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool datagram = c.kind == kDatagram;
    const wchar_t* receipt = datagram ? L"RECV multicast" : L"RECV TCP";
    LogCapture log;
    for (int n = 0; n < kFlood; ++n) Receive(c.kind, c.frame, c.source, kPort + n % 8);
    EXPECT_EQ(log.TimesOf(c.handled).size(), 1u) << log.Text();
    EXPECT_EQ(log.TimesOf(receipt).size(), 1u) << log.Text();
    EXPECT_LE(log.Lines().size(), 5u) << log.Text();
    // No source here is a registered device: a report's body is not
    // written, whatever it holds.
    EXPECT_TRUE(log.TimesOf(L"szText=").empty()) << log.Text();

    // The minute over, the count is said; the next frame's lines are
    // written again, the handler's with the receipt's.
    now_ += std::chrono::seconds(61);
    devices_->LogHeldBackReceipts();
    const std::wstring count = std::to_wstring(kFlood - 1) +
                               (datagram ? L" more datagrams from " : L" more frames from ") + c.source +
                               L" in the last minute.";
    EXPECT_EQ(log.TimesOf(count).size(), 1u) << log.Text();
    Receive(c.kind, c.frame, c.source, kPort);
    EXPECT_EQ(log.TimesOf(c.handled).size(), 2u) << log.Text();
    EXPECT_EQ(log.TimesOf(receipt).size(), 3u) << log.Text();
  }
}

TEST_F(DeviceFrames, EveryFrameOfTheDesktopProgramsLinkIsLogged) {
  // A link message (id 0: nothing to do) behind the frame header.
  const std::string frame = SimDevice::BuildFrame(0, std::string(20, '\0'), 0);
  LogCapture log;
  for (int n = 0; n < 5; ++n) Receive(DeviceFrameKind::kConnection, frame, L"127.0.0.1", 40000);
  EXPECT_EQ(log.TimesOf(L"RECV TCP").size(), 5u) << log.Text();
}

TEST_F(DeviceFrames, ASourceIsAnsweredABootAnnouncementOnceASecondAndTheOthersAreCounted) {
  LogCapture log;
  const auto announce = [&](const std::wstring& ip, int times) {
    const std::string frame = BootupFrame(std::string(ip.begin(), ip.end()));
    for (int n = 0; n < times; ++n) {
      auto node = Node(frame, ip, 40000);
      control_->OnSocketMsg(node.get(), DeviceFrameKind::kDatagram, true);
    }
  };
  const auto answers = [&](const std::wstring& ip) { return log.TimesOf(L"SendUdpMsg " + ip + L":").size(); };
  announce(L"127.0.0.51", 50);
  EXPECT_EQ(answers(L"127.0.0.51"), 1u) << log.Text();
  EXPECT_EQ(log.TimesOf(L"boot announcement from (127.0.0.51:40000) not answered").size(), 1u) << log.Text();
  // Another source is answered all the same.
  announce(L"127.0.0.52", 1);
  EXPECT_EQ(answers(L"127.0.0.52"), 1u) << log.Text();
  now_ += std::chrono::milliseconds(500);
  announce(L"127.0.0.51", 1);
  EXPECT_EQ(answers(L"127.0.0.51"), 1u) << log.Text();
  now_ += std::chrono::milliseconds(600);
  announce(L"127.0.0.51", 1);
  EXPECT_EQ(answers(L"127.0.0.51"), 2u) << log.Text();

  // Of the 50 left unanswered the first was logged; the minute over, the
  // others are counted.
  now_ += std::chrono::seconds(61);
  control_->LogHeldBackLines();
  EXPECT_EQ(log.TimesOf(L"49 more boot announcements from 127.0.0.51 not answered in the last minute.").size(), 1u)
      << log.Text();
}

TEST_F(DeviceFrames, OnlyARegisteredDeviceIsMarkedForTheIvFormAndReportsOfOtherMacsLeaveNoMark) {
  CMsgControl* msgs = CMsgControl::GetInstance();
  ASSERT_EQ(msgs->EncryptHeaderCount(), 0u);
  SimDeviceConfig config;
  config.statusEncryptMode = 2;
  config.statusIvForm = true;
  config.uploadServer = "tftp://127.0.0.1/Upload";
  // A connection that reports ever new MACs in the IV form.
  constexpr int kMacs = 1000;
  for (int n = 0; n < kMacs; ++n) {
    config.mac = orvo::sim::SimMac(n);
    Receive(DeviceFrameKind::kConnection, orvo::sim::StatusFrame(config), L"127.0.0.61", 40000);
  }
  EXPECT_EQ(msgs->EncryptHeaderCount(), 0u);

  // A registered device: marked by its report in the IV form, unmarked by a
  // plain one, and by one it sends once it is no longer registered.
  config.mac = orvo::sim::SimMac(kMacs);
  const std::string key = orvo::sim::DeviceKey(config.mac);
  const CString mark(std::wstring(key.begin(), key.end()).c_str());
  folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key +
               "', 0, '', '', '');");
  SimDeviceConfig plain = config;
  plain.statusEncryptMode = 1;
  plain.statusIvForm = false;
  struct Step {
    const char* what;
    const SimDeviceConfig& report;
    const char* sql;
    int marked;
  };
  const Step steps[] = {
      {"a report in the IV form", config, "", 1},
      {"a plain report", plain, "", 0},
      {"a report in the IV form again", config, "", 1},
      {"a report in the IV form once it is no longer registered", config, "DELETE FROM Devices;", 0},
  };
  for (const Step& step : steps) {
    folder_.Exec(step.sql);
    Receive(DeviceFrameKind::kConnection, orvo::sim::StatusFrame(step.report), L"127.0.0.62", 40000);
    EXPECT_EQ(msgs->GetEncryptHeader(mark), step.marked) << step.what;
    EXPECT_EQ(msgs->EncryptHeaderCount(), static_cast<size_t>(step.marked)) << step.what;
  }
}

TEST_F(DeviceFrames, AStatusReportsBodyIsWrittenOnlyWhenItIsARegisteredDevicesReport) {
  SimDeviceConfig registered;
  registered.mac = orvo::sim::SimMac(70);
  const std::string key = orvo::sim::DeviceKey(registered.mac);
  folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key +
               "', 0, '', '', '');");
  SimDeviceConfig madeUp;
  madeUp.mac = orvo::sim::SimMac(71);
  const struct {
    const char* what;
    const SimDeviceConfig& report;
    const wchar_t* source;
    size_t bodies;
  } cases[] = {
      {"a registered device's", registered, L"127.0.0.71", 1},
      {"a made-up device's", madeUp, L"127.0.0.72", 0},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Receive(DeviceFrameKind::kConnection, orvo::sim::StatusFrame(c.report), c.source, 40000);
    EXPECT_EQ(log.TimesOf(L"szText=").size(), c.bodies) << c.what << "\n" << log.Text();
  }
}

// The lines about sources that are not registered devices take from one
// budget a minute however many sources there are; those of the frames of a
// trusted device's connection (handed on as priority frames) do not.
TEST_F(DeviceFrames, ManySourcesLinesStayWithinTheBudgetAndATrustedConnectionsAreWritten) {
  constexpr uint64_t kBudget = 10;
  // What earlier tests left to tell is told first.
  now_ += std::chrono::seconds(61);
  devices_->LogHeldBackReceipts();
  OutsideLogBudget().SetLines(kBudget);
  SimDeviceConfig madeUp;
  LogCapture log;
  for (int n = 0; n < 200; ++n) {
    madeUp.mac = orvo::sim::SimMac(1000 + n);
    Receive(DeviceFrameKind::kConnection, orvo::sim::StatusFrame(madeUp),
            CString::FromUtf8(orvo::sim::SimAddress(5000 + n)).str(), 40000);
  }
  // Each source's receipt and the line of its made-up device take from it.
  const size_t receipts = log.TimesOf(L"RECV TCP").size();
  EXPECT_GT(receipts, 0u);
  EXPECT_LE(receipts, kBudget);
  EXPECT_LE(log.Lines().size(), 3 * kBudget) << log.Text();
  // A frame as the server hands on those of a trusted device's connection.
  auto node = Node(SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0), L"127.0.0.80", 40000);
  node->socket = kNoConnection;
  ASSERT_EQ(devices_->OnTcpMsg(node.get(), true), 0);
  control_->HandleQueuedForTesting();
  EXPECT_EQ(log.TimesOf(L"RECV TCP").size(), receipts + 1) << log.Text();
  // The minute over, the counts: a line for each source the budget names,
  // the rest in one.
  now_ += std::chrono::seconds(61);
  OutsideLogBudget().SetLines(3);
  devices_->LogHeldBackReceipts();
  EXPECT_EQ(log.TimesOf(L"more frames from").size(), 4u) << log.Text();
  EXPECT_TRUE(log.Contains(L"RECV TCP: " + std::to_wstring(200 - receipts - 3) +
                           L" more frames from (other sources) in the last minute."))
      << log.Text();
  OutsideLogBudget().SetLines(kOutsideLogLines);
}

}  // namespace
