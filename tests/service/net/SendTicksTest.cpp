// The device manager's sends tell the receipt tick of the send that really
// went: at once outside a handling; once committed for a send a handling
// holds (COutbox), never for one whose handling is not committed or that
// finds no connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "service/core/Runner.h"
#include "service/device/DeviceControl.h"
#include "service/net/ReceiptTicks.h"
#include "tests/service/common/ServiceStoreTest.h"

namespace {

class SendTicks : public orvo::test::ServiceStoreTest {
 protected:
  void SetUp() override {
    ServiceStoreTest::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    ASSERT_EQ(devices_->StreamSocket().AddConnection(kIp, kPort, pair_[0]), 0);
  }
  void TearDown() override {
    devices_->StreamSocket().CloseConnection(kIp, kPort);
    ::close(pair_[1]);
    ServiceStoreTest::TearDown();
  }
  // What came through the connection so far.
  std::string Arrived() {
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = ::recv(pair_[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) bytes.append(chunk, got);
    return bytes;
  }
  // Notes the tick of every send that went, and the result of every send
  // told.
  CDeviceControl::Sent Note() {
    return [this](int result, uint64_t tick) {
      results_.push_back(result);
      if (tick != 0) ticks_.push_back(tick);
    };
  }

  static constexpr const wchar_t* kIp = L"127.0.0.77";
  static constexpr int kPort = 4242;
  CDeviceControl* devices_ = CDeviceControl::GetInstance();
  int pair_[2] = {-1, -1};
  std::vector<uint64_t> ticks_;
  std::vector<int> results_;
};

TEST_F(SendTicks, ASendTellsTheTickOfItsRealSend) {
  // Outside a handling: at once.
  const uint64_t before = svc::NextReceiptTick();
  ASSERT_EQ(devices_->SendTcpMsg(kIp, kPort, "a", 1, true, Note()), 0);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_GT(ticks_[0], before);
  EXPECT_EQ(Arrived(), "a");

  // Held by a handling until its commit: told then, with a tick after
  // anything the handling did.
  CWorkRunner runner(nullptr);
  runner.SetWorkerThread(std::this_thread::get_id());
  uint64_t inside = 0;
  const uint8_t frames[] = {'b', 'c'};
  ASSERT_EQ(runner.Run([&] {
    EXPECT_EQ(devices_->SendTcpFrames(kIp, kPort, frames, {1, 1}, {}, Note()), 2);
    EXPECT_EQ(ticks_.size(), 1u) << "told before it went";
    inside = svc::NextReceiptTick();
  }),
            CWorkRunner::Outcome::kCommitted);
  ASSERT_EQ(ticks_.size(), 2u);
  EXPECT_GT(ticks_[1], inside);
  EXPECT_EQ(Arrived(), "bc");

  // A handling that fails sends nothing and tells nothing; a send to no
  // connection tells its failure, with no tick.
  EXPECT_EQ(runner.Run([&] {
    devices_->SendTcpMsg(kIp, kPort, "d", 1, true, Note());
    GetThreadDB()->ExecuteDML(L"INSERT INTO NoSuchTable VALUES (1);");
  }),
            CWorkRunner::Outcome::kFailed);
  EXPECT_EQ(devices_->SendTcpMsg(L"127.0.0.78", kPort, "e", 1, true, Note()), -1);
  EXPECT_EQ(ticks_.size(), 2u);
  EXPECT_EQ(Arrived(), "");
  // Each send that left was told with its own result, the held one's only
  // once it went: the failed handling's never.
  EXPECT_EQ(results_, (std::vector<int>{0, 2, -1}));
}

}  // namespace
