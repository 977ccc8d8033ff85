/*
 * Drives the client link over a real socket against a test server and compares both directions
 * byte by byte. Outgoing calls are read back on the server side and matched with frames built by
 * ExpectedFrame; incoming messages are built by Reply, written by the server and end up as strings
 * in a Recorder. The fixture connects the link before each test and stops it afterwards. Callbacks
 * arrive while the test thread goes on, so results are waited for, not read at once. The observer
 * list is also tested without a socket, by handing messages straight to OnIPCMsg.
 */
#include "core/ipc/IPCControl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/DeviceSyncManager.h"
#include "core/log/Logger.h"
#include "tests/core/ipc/LinkTestSupport.h"

namespace {

using linktest::Bytes;
using linktest::Clock;
using linktest::LogCapture;
using linktest::TestServer;
using linktest::WaitUntil;

// Lowest byte first: 0x110013 becomes 13 00 11 00.
void PutU32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A bare service-to-desktop message.
Bytes Reply(uint32_t id, uint32_t param2, const Bytes& payload = {}, uint32_t nLen = 0) {
  Bytes out;
  // A non-zero nLen replaces the true length, which lets a test announce a size that the bytes do
  // not have. Zero means 20 for the fixed words plus the payload.
  PutU32(&out, nLen ? nLen : static_cast<uint32_t>(20 + payload.size()));
  PutU32(&out, id);
  PutU32(&out, 0);
  PutU32(&out, 0);
  PutU32(&out, param2);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// T may also be an array: for OnlineDeviceInfo[2], sizeof covers both records, so they come out
// back to back. The record's memory is taken as its wire form, so a changed field or padding
// changes the expected bytes too.
template <class T>
Bytes RecordBytes(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(p, p + sizeof record);
}

// The frame the desktop program must send for a message: magic, checksum 0,
// message word 0, header length 10 and body length big-endian, then IPCMsg.
Bytes ExpectedFrame(uint32_t id, const Bytes& payload) {
  const size_t nLen = 20 + payload.size();
  // The length is written twice in different byte orders. For "A1" and its terminator nLen is 23:
  // 00 17 here in the header, then 17 00 00 00 as the first word of the message. The whole frame
  // is 33 bytes.
  Bytes out = {0xBC, 0xDE, 0, 0, 0, 0, 0, 10, static_cast<uint8_t>(nLen >> 8), static_cast<uint8_t>(nLen)};
  PutU32(&out, static_cast<uint32_t>(nLen));
  PutU32(&out, id);
  for (int i = 0; i < 3; ++i) PutU32(&out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// One zero byte ends UTF-8 text. The UTF-16 cases spell their bytes out instead.
Bytes TextBytes(const std::string& s, size_t terminatorBytes) {
  Bytes out(s.begin(), s.end());
  out.insert(out.end(), terminatorBytes, 0);
  return out;
}

// Records every notification, thread-safely.
class Recorder : public CIPCControlBaseNotify {
 public:
  int OnFileUploadNotify(const TftpTransferInfo* info) override {
    return Add("upload:" + std::to_string(info->TransferID) + ":" + Narrow(GetRecordText(info->PeerIP)));
  }
  int OnDeviceAck(const DeviceAck* ack) override {
    return Add("ack:" + std::to_string(ack->id) + ":" + std::to_string(ack->state));
  }
  int OnFileDownloadNotify(const TftpTransferInfo* info) override {
    return Add("download:" + std::to_string(info->TransferID) + ":" + std::to_string(info->Active));
  }
  int OnRemoteControlAck(const RemoteControlAck* ack) override {
    // Only the third relay result is recorded, so a test must set RelayResult[2] to see a value
    // other than zero here.
    return Add("rcack:" + std::to_string(ack->DeviceID) + ":" + std::to_string(ack->RelayResult[2]) + ":" +
               Narrow(GetRecordText(ack->EventName)));
  }
  int OnDoorModeChanged(const char* text) override { return Add(std::string("mode:") + text); }
  int OnInputStatusChanged(int deviceId) override { return Add("input:" + std::to_string(deviceId)); }
  // Each device adds ":IP/MAC/version", and an empty version leaves a trailing slash. With count 0
  // the array is not touched and the text is just "unmatch:0".
  int OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) override {
    std::string s = "unmatch:" + std::to_string(count);
    for (int i = 0; i < count; ++i) {
      s += ":" + Narrow(GetRecordText(devices[i].IP)) + "/" + Narrow(GetRecordText(devices[i].MAC)) + "/" +
           Narrow(GetRecordText(devices[i].SWVer));
    }
    return Add(s);
  }

  // Returns a copy taken under the lock, because the link may add a call while the test compares.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  // True as soon as there are n calls or more; a test that must rule out extra calls has to
  // compare the list or its size afterwards.
  bool WaitForCalls(size_t n, int timeoutMs = 5000) {
    return WaitUntil([&] { return Calls().size() >= n; }, timeoutMs);
  }

 private:
  // Cuts each wide character to one char, which keeps ASCII text only.
  static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
  int Add(const std::string& s) {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(s);
    return 0;
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

// A link connected to a test server.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.SetTargetPort(server_.port());
    // Reconnecting tests would otherwise wait for the default interval of 3000 ms between
    // attempts.
    link_.SetRetryIntervalMs(100);
    // Registered before Start, so that no early message is missed, and ahead of every observer a
    // test adds later.
    link_.AddNotify(&recorder_);
    link_.Start();
    ASSERT_TRUE(server_.AcceptLink());
    // The server can accept before the link has marked itself connected, and a send in that gap
    // would be refused, so both sides are waited for.
    ASSERT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
  }
  // Members are destroyed in reverse order, recorder_ before link_. Without this stop the link
  // could still call a recorder that is gone.
  void TearDown() override { link_.Stop(); }

  TestServer server_;
  CIPCControl link_;
  Recorder recorder_;
};

// Ten header bytes and the 20 of a message without payload make 30. The length 20 shows up as 00
// 14 in the header and as 14 00 00 00 in the message; the id 0x110013 follows it.
TEST_F(LinkTest, RequestResetIsExactlyThirtyBytes) {
  ASSERT_EQ(link_.RequestReset(), 30);
  const Bytes expected = {0xBC, 0xDE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x14, 0x14, 0x00, 0x00, 0x00, 0x13,
                          0x00, 0x11, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(server_.Read(30), expected);
  EXPECT_TRUE(server_.Silent(100));
}

TEST_F(LinkTest, EachSenderSendsItsIdAndPayload) {
  AttendanceSrvNotify notify{};
  notify.Enable = 1;
  SetRecordText(notify.DeviceMac, L"AABBCCDDEEFF");

  RemoteControlRequest doors{};
  doors.Count = 2;
  SetRecordText(doors.EventName, L"E1");
  doors.Door[0] = {7, 0b0101, 0};
  doors.Door[1] = {9, 0, 0b10};
  Bytes doorBytes = RecordBytes(doors);
  // Only the doors in use are sent: 132 bytes ahead of the door array and 12 per door, 156 bytes
  // for two doors, not the whole record.
  doorBytes.resize(132 + 2 * 12);

  // 4096 characters and a terminator need 4097 bytes, one more than a payload may have.
  // RequestKeySend then sends an empty text, as the "KeySend too long" case expects, and does not
  // fail.
  const std::string tooLong(4096, 'a');
  const std::wstring tooLongWide(tooLong.begin(), tooLong.end());

  struct Case {
    const char* name;
    std::function<int()> send;
    uint32_t id;
    Bytes payload;
  };
  // The text encoding depends on the message: most senders use UTF-8 with one zero byte, while
  // SyncTimeZone, AlwaysOpen and LockDown use UTF-16 with two. An empty text therefore still has a
  // payload of one or two bytes, whereas OnlineDevices has none at all.
  const std::vector<Case> cases = {
      {"DeviceReport", [&] { return link_.RequestDeviceReport(L"AABBCCDDEEFF"); }, 0x110001,
       TextBytes("AABBCCDDEEFF", 1)},
      {"KeySend empty", [&] { return link_.RequestKeySend(L""); }, 0x110002, Bytes{0}},
      {"KeySend too long", [&] { return link_.RequestKeySend(tooLongWide.c_str()); }, 0x110002, Bytes{0}},
      {"DeleteDevice", [&] { return link_.DeleteDevice(L"A1"); }, 0x110005, TextBytes("A1", 1)},
      {"PersonelData", [&] { return link_.RequestPersonelData(L"B2"); }, 0x110007, TextBytes("B2", 1)},
      {"FingerPrint", [&] { return link_.RequestFingerPrint(L"C3"); }, 0x110008, TextBytes("C3", 1)},
      {"SyncPersonel utf8", [&] { return link_.SyncPersonelData(L"S\u00e9_D"); }, 0x110009,
       TextBytes("S\xc3\xa9_D", 1)},
      {"SyncFingerPrint", [&] { return link_.SyncFingerPrint(L"S_D"); }, 0x11000A, TextBytes("S_D", 1)},
      {"AttendanceSrv", [&] { return link_.NotifyAttendanceSrv(&notify); }, 0x11000D, RecordBytes(notify)},
      {"SyncTimeZone utf16", [&] { return link_.SyncTimeZone(L"AB"); }, 0x11000E, Bytes{'A', 0, 'B', 0, 0, 0}},
      {"RemoteControl", [&] { return link_.RequestRemoteControl(&doors); }, 0x11000F, doorBytes},
      {"EmergencyClose", [&] { return link_.RequestEmergencyCloseDoor(&doors); }, 0x110010, doorBytes},
      {"AlwaysOpen", [&] { return link_.RequestAlwaysOpen(L"E"); }, 0x110011, Bytes{'E', 0, 0, 0}},
      {"LockDown", [&] { return link_.RequestLockDown(L""); }, 0x110012, Bytes{0, 0}},
      {"OnlineDevices", [&] { return link_.RequestOnlineDevices(); }, 0x110003, Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = ExpectedFrame(c.id, c.payload);
    // Senders return the size of the whole frame, header included, not that of the payload.
    EXPECT_EQ(c.send(), static_cast<int>(expected.size()));
    EXPECT_EQ(server_.ReadFrame(), expected);
  }
}

TEST_F(LinkTest, PayloadLimitIs4096Bytes) {
  const Bytes payload(4096, 0x5A);
  // 4096 of payload, 20 of message and 10 of header make 4126. The length in the header is 4116,
  // or 0x1014, hence the bytes 0x10 and 0x14 checked below.
  ASSERT_EQ(link_.SendMsg(0x110099, 0, 0, payload.data(), 4096), 4126);
  const Bytes frame = server_.Read(4126);
  ASSERT_EQ(frame.size(), 4126u);
  EXPECT_EQ(frame[8], 0x10);
  EXPECT_EQ(frame[9], 0x14);
  EXPECT_EQ(frame, ExpectedFrame(0x110099, payload));

  const Bytes tooBig(4097, 0x5A);
  EXPECT_EQ(link_.SendMsg(0x110099, 0, 0, tooBig.data(), 4097), -1);
  RemoteControlRequest doors{};
  // One door over the limit must be refused before the door array is read, since the record has no
  // room for that door.
  doors.Count = kMaxRemoteControlDoors + 1;
  EXPECT_EQ(link_.RequestRemoteControl(&doors), -1);
  EXPECT_EQ(link_.RequestRemoteControl(nullptr), -1);
  EXPECT_EQ(link_.NotifyAttendanceSrv(nullptr), -1);
  EXPECT_EQ(link_.RequestAlwaysOpen(std::wstring(2048, L'x').c_str()), -1);  // 2 x 2048 + 2 bytes
  EXPECT_TRUE(server_.Silent(100));  // nothing of the refused messages went out
}

TEST_F(LinkTest, RepliesReachObserversWhateverTheReadsLookLike) {
  RemoteControlAck rc{};
  rc.DeviceID = 12;
  rc.RelayResult[2] = 1;
  SetRecordText(rc.EventName, L"EVT");
  DeviceAck passed{0x110009, 1};
  // An acknowledgement of 0x110007 with state 2 is not passed on to observers, unlike those of
  // 0x110009 and 0x11000A with state 1 further down.
  DeviceAck dropped{0x110007, 2};

  // Several messages in one write.
  Bytes together = Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 7);
  for (const Bytes& b : {Reply(MSG_S2C_EMERGENCY_OPEN_NOTIFY, 0, TextBytes("AABBCCDDEEFF", 1)),
                         Reply(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, RecordBytes(rc)),
                         Reply(MSG_S2C_DEVICE_ACK, 0, RecordBytes(dropped)), Reply(0x100077, 0, Bytes(8, 1)),
                         Reply(MSG_S2C_DEVICE_ACK, 0, RecordBytes(passed))}) {
    together.insert(together.end(), b.begin(), b.end());
  }
  server_.Write(together);
  // Six messages went out but only four calls come: the dropped acknowledgement and the unknown id
  // 0x100077 make none. The accepted acknowledgement stands last, so its arrival shows that the
  // link went past both without losing its place.
  ASSERT_TRUE(recorder_.WaitForCalls(4));

  // One message split over three writes.
  OnlineDeviceInfo devices[2] = {};
  SetRecordText(devices[0].IP, L"10.0.0.5");
  SetRecordText(devices[0].MAC, L"A1B2C3D4E5F6");
  SetRecordText(devices[0].SWVer, L"1.2.3");
  SetRecordText(devices[1].IP, L"10.0.0.6");
  SetRecordText(devices[1].MAC, L"0011223344FF");
  Bytes records = RecordBytes(devices);
  const Bytes split = Reply(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 2, records);
  // The first cut falls inside the four-byte length, the second inside the records. The pauses
  // make it likely that the link reads the parts separately.
  server_.Write(Bytes(split.begin(), split.begin() + 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_.Write(Bytes(split.begin() + 3, split.begin() + 400));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server_.Write(Bytes(split.begin() + 400, split.end()));
  ASSERT_TRUE(recorder_.WaitForCalls(5));

  // The same record serves both transfer notices; the recorder prints Active for a download and
  // the peer's address for an upload.
  TftpTransferInfo transfer{};
  transfer.TransferID = 4;
  transfer.Active = 1;
  SetRecordText(transfer.PeerIP, L"10.0.0.9");
  Bytes more = Reply(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0);
  for (const Bytes& b : {Reply(MSG_S2C_FILE_DOWNLOAD_NOTIFY, 0, RecordBytes(transfer)),
                         Reply(MSG_S2C_FILE_UPLOAD_NOTIFY, 0, RecordBytes(transfer)),
                         Reply(MSG_S2C_DEVICE_ACK, 0, RecordBytes(DeviceAck{119, 2})),
                         Reply(MSG_S2C_DEVICE_ACK, 0, RecordBytes(DeviceAck{121, 2})),
                         Reply(MSG_S2C_DEVICE_ACK, 0, RecordBytes(DeviceAck{0x11000A, 1}))}) {
    more.insert(more.end(), b.begin(), b.end());
  }
  server_.Write(more);
  ASSERT_TRUE(recorder_.WaitForCalls(11));

  // Ids are printed in decimal: 0x110009 is 1114121 and 0x11000A is 1114122. The order matters as
  // well, since observers must hear messages in the order of the stream.
  const std::vector<std::string> expected = {
      "input:7",
      "mode:AABBCCDDEEFF",
      "rcack:12:1:EVT",
      "ack:1114121:1",
      "unmatch:2:10.0.0.5/A1B2C3D4E5F6/1.2.3:10.0.0.6/0011223344FF/",
      "unmatch:0",
      "download:4:1",
      "upload:4:10.0.0.9",
      "ack:119:2",
      "ack:121:2",
      "ack:1114122:1",
  };
  EXPECT_EQ(recorder_.Calls(), expected);
  EXPECT_TRUE(link_.IsConnected());
}

TEST_F(LinkTest, MalformedMessageIsDroppedAndTheStreamResynchronised) {
  OnlineDeviceInfo one{};
  SetRecordText(one.MAC, L"A1B2C3D4E5F6");
  struct Case {
    const char* name;
    Bytes bad;
  };
  // The lengths 19 and 4117 lie one outside the accepted range of 20 to 4116. Three devices are
  // announced with one record present, eleven where ten is the most, and the last payload holds
  // the id of an acknowledgement but no state.
  const std::vector<Case> cases = {
      {"length below 20", Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 1, {}, 19)},
      {"length above 4116", Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 1, {}, 4117)},
      {"count beyond the payload", Reply(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 3, RecordBytes(one))},
      {"count above ten", Reply(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 11, Bytes(4096, 0))},
      {"short device ack", Reply(MSG_S2C_DEVICE_ACK, 0, Bytes{0x09, 0x00, 0x11, 0x00})},
  };
  LogCapture log;
  // Each case sends its own number, 100 to 104, so a late call from an earlier case cannot pass
  // for the new one. The lost message would show up as "input:1".
  int marker = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = recorder_.Calls().size();
    // The bad message, then a good one behind it in the same write: the
    // good one is lost with the stream, the connection is made again.
    Bytes write = c.bad;
    const Bytes after = Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 1);
    write.insert(write.end(), after.begin(), after.end());
    server_.Write(write);
    // A second accept succeeds only if the link dropped the old connection and made a new one by
    // itself.
    ASSERT_TRUE(server_.AcceptLink());
    ASSERT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
    server_.Write(Reply(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(marker)));
    ASSERT_TRUE(recorder_.WaitForCalls(before + 1));
    EXPECT_EQ(recorder_.Calls().back(), "input:" + std::to_string(marker));
    EXPECT_EQ(recorder_.Calls().size(), before + 1);
    ++marker;
  }
  EXPECT_EQ(log.TimesOf(L"reconnecting.").size(), cases.size());
}

TEST_F(LinkTest, ServerCloseReconnectsAndSendersFailMeanwhile) {
  LogCapture log;
  server_.CloseClient();
  ASSERT_TRUE(server_.AcceptLink());  // reconnects at once after the loss
  ASSERT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
  EXPECT_EQ(log.TimesOf(L"disconnected to ORVOServices").size(), 1u);

  // With the server gone, the link retries and the senders fail cleanly.
  const int port = server_.port();
  // The listener goes first: if the client were closed while the port still listened, the link
  // could reconnect at once and never be seen as disconnected.
  server_.CloseListener();
  server_.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return !link_.IsConnected(); }));
  ASSERT_TRUE(WaitUntil([&] { return log.TimesOf(L"connect to ORVOServices failed.").size() >= 2; }));
  EXPECT_EQ(link_.RequestReset(), -1);
  EXPECT_EQ(link_.RequestKeySend(L"AABBCCDDEEFF"), -1);
  EXPECT_EQ(CIPCControl().RequestOnlineDevices(), -1);  // never started

  // The same port again, because the link keeps trying the one it was given in SetUp.
  server_.Listen(port);
  ASSERT_TRUE(server_.AcceptLink());
  ASSERT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
  EXPECT_EQ(link_.RequestReset(), 30);
  EXPECT_EQ(server_.Read(30).size(), 30u);
}

TEST_F(LinkTest, ObserversHearTheLinkGoAndComeWithTheStateAlreadyTold) {
  // Each notice, with what the link answered when it came.
  struct States : CIPCControlBaseNotify {
    // Pairs the value told with what IsConnected answers inside the callback. If the notice came
    // before the state was changed, the two halves would differ.
    explicit States(CIPCControl* link) : link(link) {}
    int OnLinkStateChanged(bool connected) override {
      std::lock_guard<std::mutex> g(m);
      seen.emplace_back(connected, link->IsConnected());
      return 0;
    }
    std::vector<std::pair<bool, bool>> Seen() {
      std::lock_guard<std::mutex> g(m);
      return seen;
    }
    CIPCControl* link;
    std::mutex m;
    std::vector<std::pair<bool, bool>> seen;
  } states(&link_);
  // Added once the link is up, so the first connection is not among the notices.
  link_.AddNotify(&states);
  const int port = server_.port();
  server_.CloseListener();
  server_.CloseClient();
  ASSERT_TRUE(WaitUntil([&] { return states.Seen().size() == 1; }));
  server_.Listen(port);
  ASSERT_TRUE(server_.AcceptLink());
  ASSERT_TRUE(WaitUntil([&] { return states.Seen().size() == 2; }));
  // The observer is a local object and link_ outlives it, so it must leave the list before the
  // test returns.
  link_.RemoveNotify(&states);
  // One notice for the loss and one for the return; the failed attempts in between make none.
  EXPECT_EQ(states.Seen(), (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
}

TEST(LinkRetry, RetriesEveryThreeSecondsByDefault) {
  EXPECT_EQ(kIPCRetryIntervalMs, 3000u);
  // A port nobody listens on.
  int port = 0;
  {
    TestServer gone;
    port = gone.port();
  }
  LogCapture log;
  CIPCControl link;
  link.SetTargetPort(port);
  link.Start();
  // Two failures are about three seconds apart, so the wait gets 8000 ms. The first attempt comes
  // right after Start and only the gap after it is measured.
  ASSERT_TRUE(WaitUntil([&] { return log.TimesOf(L"connect to ORVOServices failed.").size() >= 2; }, 8000));
  const auto times = log.TimesOf(L"connect to ORVOServices failed.");
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count();
  // Leaves 100 ms for imprecise clocks below the interval and 1500 ms for a loaded machine above
  // it.
  EXPECT_GE(gap, 2900);
  EXPECT_LE(gap, 4500);
  EXPECT_EQ(link.RequestReset(), -1);
  link.Stop();
}

// Observers that change the observer list from inside a notification.
class ListChanger : public CIPCControlBaseNotify {
 public:
  explicit ListChanger(std::function<void()> action) : action_(std::move(action)) {}
  int OnInputStatusChanged(int) override {
    ++calls;
    if (action_) action_();
    return 0;
  }
  // A plain int, read only by tests that deliver messages on their own thread through OnIPCMsg.
  int calls = 0;

 private:
  std::function<void()> action_;
};

// Handed straight to OnIPCMsg, this needs no socket or server, and the observers run on the
// calling thread before the call returns.
IPCMsg InputStatus(int deviceId) {
  IPCMsg msg{};
  msg.nLen = 20;
  msg.id = MSG_S2C_INPUT_STATUS_NOTIFY;
  msg.param2 = static_cast<uint32_t>(deviceId);
  return msg;
}

// Null and an observer already listed are refused, as is removing one that is not listed. A
// message nobody listens to still returns 0; only a null message gives -1.
TEST(LinkObservers, AddAndRemoveRules) {
  CIPCControl link;
  Recorder a;
  EXPECT_FALSE(link.AddNotify(nullptr));
  EXPECT_TRUE(link.AddNotify(&a));
  EXPECT_FALSE(link.AddNotify(&a));
  const IPCMsg msg = InputStatus(3);
  EXPECT_EQ(link.OnIPCMsg(&msg), 0);
  EXPECT_EQ(a.Calls(), std::vector<std::string>{"input:3"});
  EXPECT_TRUE(link.RemoveNotify(&a));
  EXPECT_FALSE(link.RemoveNotify(&a));
  EXPECT_EQ(link.OnIPCMsg(&msg), 0);
  EXPECT_EQ(a.Calls().size(), 1u);
  EXPECT_EQ(link.OnIPCMsg(nullptr), -1);
}

TEST(LinkObservers, ChangesFromInsideACallbackSkipNobody) {
  CIPCControl link;
  ListChanger late(nullptr);
  ListChanger c(nullptr);
  ListChanger b(nullptr);
  // The callback needs the address of the object it is built into, so it captures this pointer by
  // reference and the pointer is set just after construction.
  ListChanger* self = nullptr;
  ListChanger removesSelf([&] { link.RemoveNotify(self); });
  self = &removesSelf;
  ListChanger a([&] {
    link.RemoveNotify(&b);  // listed after a: not called for this message
    link.AddNotify(&late);  // called from the next message on
  });
  // The order of this list is what the test is about: a runs first and removes b, which has not
  // had its turn yet, and removesSelf stands directly before c.
  for (ListChanger* n : {&a, &removesSelf, &b, &c}) link.AddNotify(n);

  const IPCMsg msg = InputStatus(1);
  link.OnIPCMsg(&msg);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(removesSelf.calls, 1);
  EXPECT_EQ(b.calls, 0);
  EXPECT_EQ(c.calls, 1);  // not skipped when the one before it left
  EXPECT_EQ(late.calls, 0);

  // In the second round a repeats its changes: b is already gone and late is already listed, so
  // late is called once and not twice.
  link.OnIPCMsg(&msg);
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(removesSelf.calls, 1);
  EXPECT_EQ(c.calls, 2);
  EXPECT_EQ(late.calls, 1);
}

// The callback changes the list while the link is delivering a message. If delivery held a lock
// that AddNotify or RemoveNotify also takes, the second message would never arrive and the waits
// would run out.
TEST_F(LinkTest, ObserverChangingTheListOnTheClientThreadDoesNotDeadlock) {
  Recorder added;
  ListChanger changer([&] {
    link_.RemoveNotify(&recorder_);
    link_.AddNotify(&added);
  });
  link_.AddNotify(&changer);
  server_.Write(Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 5));
  ASSERT_TRUE(recorder_.WaitForCalls(1));  // listed before the changer
  server_.Write(Reply(MSG_S2C_INPUT_STATUS_NOTIFY, 6));
  ASSERT_TRUE(added.WaitForCalls(1));
  EXPECT_EQ(added.Calls(), std::vector<std::string>{"input:6"});
  // recorder_ heard 5 because it stands before the changer, and was gone by 6. The observer added
  // during 5 hears 6 only.
  EXPECT_EQ(recorder_.Calls(), std::vector<std::string>{"input:5"});
  // Both are locals that end before TearDown stops the link, so they are taken off the list here.
  link_.RemoveNotify(&changer);
  link_.RemoveNotify(&added);
}

TEST_F(LinkTest, ConcurrentSendersKeepFramesWhole) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // Payloads of 1, 1001, 2001 and 3001 bytes, each filled with its thread's number. A frame
      // mixed with another thread's bytes would differ in length or content.
      const Bytes payload(static_cast<size_t>(1000 * t + 1), static_cast<uint8_t>(t));
      for (int i = 0; i < kPerThread; ++i) {
        if (link_.SendMsg(0x110050 + t, 0, 0, payload.data(), static_cast<int>(payload.size())) < 0) ++failures;
      }
    });
  }
  // Reads while the senders are still running. They write about 245000 bytes in all, which may not
  // fit the socket buffers, so joining them first could block for good.
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const Bytes frame = server_.ReadFrame();
    ASSERT_GE(frame.size(), 30u);
    // Byte 14 is the lowest byte of the id, after ten header bytes and the four of nLen: 0x52
    // means thread 2. Frames of different threads may come in any order.
    const int t = frame[14] - 0x50;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(frame, ExpectedFrame(0x110050 + t, Bytes(static_cast<size_t>(1000 * t + 1), static_cast<uint8_t>(t))));
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(LinkTest, SendsRacingADisconnectFailCleanly) {
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  std::atomic<int> ok{0};
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&] {
      const Bytes payload(4096, 1);
      while (!done) {
        const int rc = link_.SendMsg(0x110060, 0, 0, payload.data(), 4096);
        // A send either goes out whole or fails; a partial count must never reach the caller.
        EXPECT_TRUE(rc == 4126 || rc == -1);
        if (rc > 0) ++ok;
      }
    });
  }
  // The server reads nothing, so the senders soon block in a full socket;
  // losing the connection must release them.
  EXPECT_TRUE(WaitUntil([&] { return ok.load() > 10; }));
  server_.CloseClient();
  // These checks do not return on failure, so the threads are joined in any case; destroying a
  // running std::thread would end the program.
  EXPECT_TRUE(server_.AcceptLink());
  EXPECT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
  // Set before the connection is closed, so that a sender released from a blocked send sees it and
  // leaves its loop.
  done = true;
  server_.CloseClient();
  for (auto& s : senders) s.join();
}

TEST_F(LinkTest, ASendToAPeerThatStopsReadingGivesUpAndTheLinkReconnects) {
  // The server accepts but never reads: once the socket buffers are full a
  // send must give up instead of holding the caller, and the half-sent
  // stream is dropped so the next connection starts clean.
  const Bytes payload(4096, 1);
  int rc = 0;
  // Sends until the first failure; how many succeed depends on the size of the socket buffers.
  while ((rc = link_.SendMsg(0x110060, 0, 0, payload.data(), 4096)) > 0) {
  }
  EXPECT_EQ(rc, -1);
  ASSERT_TRUE(server_.AcceptLink());
  ASSERT_TRUE(WaitUntil([&] { return link_.IsConnected(); }));
  const Bytes expected = ExpectedFrame(0x110061, Bytes{});
  EXPECT_EQ(link_.SendMsg(0x110061, 0, 0, nullptr, 0), static_cast<int>(expected.size()));
  // The first bytes on the new connection are a whole frame of 30 bytes, with nothing left over
  // from the interrupted one. A null payload of length 0 is accepted.
  EXPECT_EQ(server_.ReadFrame(), expected);
}

TEST(DeviceSyncManager, ForwardsToTheProgramLink) {
  TestServer server;
  CIPCControl* link = CIPCControl::GetInstance();
  CDeviceSyncManager* sync = CDeviceSyncManager::GetInstance();
  // The manager uses the program's single link, so this holds only as long as no earlier test in
  // the same process has started it.
  EXPECT_EQ(sync->RequestOnlineDevices(), -1);  // link not started yet
  link->SetTargetPort(server.port());
  link->Start();
  ASSERT_TRUE(server.AcceptLink());
  ASSERT_TRUE(WaitUntil([&] { return link->IsConnected(); }));

  struct Case {
    std::function<int()> send;
    uint32_t id;
    Bytes payload;
  };
  // The same ids and UTF-8 payloads as the link's own senders give, so the manager adds and
  // changes nothing on the way.
  const std::vector<Case> cases = {
      {[&] { return sync->DeleteDevice(L"M1"); }, 0x110005, TextBytes("M1", 1)},
      {[&] { return sync->RequestPersonelData(L"M2"); }, 0x110007, TextBytes("M2", 1)},
      {[&] { return sync->RequestFingerPrint(L"M3"); }, 0x110008, TextBytes("M3", 1)},
      {[&] { return sync->SyncPersonelData(L"S_D"); }, 0x110009, TextBytes("S_D", 1)},
      {[&] { return sync->SyncFingerPrint(L"S_E"); }, 0x11000A, TextBytes("S_E", 1)},
      {[&] { return sync->RequestOnlineDevices(); }, 0x110003, Bytes{}},
  };
  for (const Case& c : cases) {
    const Bytes expected = ExpectedFrame(c.id, c.payload);
    EXPECT_EQ(c.send(), static_cast<int>(expected.size()));
    EXPECT_EQ(server.ReadFrame(), expected);
  }
  // The single link outlives this test while the server does not; left running, it would go on
  // retrying the closed port during later tests.
  link->Stop();
}

TEST(LinkRecords, TextFieldsAreStoredWholeOrNotAtAll) {
  OnlineDeviceInfo info{};
  EXPECT_TRUE(SetRecordText(info.IP, L"192.168.100.200"));  // 15 characters + terminator
  EXPECT_EQ(GetRecordText(info.IP), L"192.168.100.200");
  EXPECT_FALSE(SetRecordText(info.IP, L"0123456789abcdef"));  // 16: does not fit
  EXPECT_EQ(GetRecordText(info.IP), L"");
  // Looks at every unit of the field, since GetRecordText would not show remains of the earlier
  // address behind a leading zero.
  for (char16_t c : info.IP) EXPECT_EQ(c, 0);
}

}  // namespace
