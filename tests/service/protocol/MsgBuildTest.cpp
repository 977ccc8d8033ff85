/*
 * Checks the text, encryption and framing of messages built for devices. One group of tests calls
 * the CMsgHandle builders directly: BuildText runs a builder and returns its document, which is
 * compared character by character with text assembled by Params and P. The other group goes
 * through CMsgControl, which places the body behind a 10-byte header in a DeviceMsgNode, and reads
 * that frame back. CMsgControl is a shared instance, so an encrypt-header mark set for a MAC
 * outlives the test that set it until it is cleared, which MsgSendTest does in TearDown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/protocol/DeviceMsgNode.h"
#include "core/util/StringUtil.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "tests/support/LogCapture.h"
#include "tests/service/protocol/ProgramFolder.h"

namespace {

using BuildFn = std::function<int(uint8_t* body, int capacity, int* length)>;

constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
const CString kMac = L"A1B2C3D4E5F6";

// N is deduced from the field, so the capacity given to SafeWcscpy is the field's own. ASSERT_EQ
// needs a function that returns void, and a failure leaves only this helper, not the test that
// called it.
template <size_t N>
void Set(wchar_t (&field)[N], const wchar_t* text) {
  ASSERT_EQ(0, SafeWcscpy(field, N, text));
}

// Runs one builder on a zeroed buffer and returns what it wrote. The strlen comparison pins the
// rule that the reported length leaves out the terminator. It suits plain bodies only, because
// encrypted bytes may contain zeros.
std::string BuildText(const BuildFn& build) {
  uint8_t body[4150] = {};
  int length = -1;
  EXPECT_EQ(0, build(body, sizeof(body), &length));
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(body)), static_cast<size_t>(length));
  // A builder that fails may leave the length at -1; clamping it to 0 keeps the conversion to
  // size_t from asking for a huge string.
  return std::string(reinterpret_cast<char*>(body), static_cast<size_t>(std::max(length, 0)));
}

// Assembles the expected document with the exact indentation and line ends of the builders. A null
// protocal leaves the element out altogether, and empty params give the self-closing form instead
// of an open and close pair.
std::string Params(const std::string& type, const char* protocal, const std::string& params) {
  std::string text = kDecl;
  text += "<Msg>\n    <Type>" + type + "</Type>\n";
  if (protocal != nullptr) text += std::string("    <Protocal>") + protocal + "</Protocal>\n";
  text += params.empty() ? "    <Params />\n" : "    <Params>\n" + params + "    </Params>\n";
  return text + "</Msg>\n";
}

// One child line of Params, indented by eight spaces. The value goes in as it stands, so callers
// must pass text that is already escaped and in UTF-8.
std::string P(const std::string& name, const std::string& value) {
  return "        <" + name + ">" + value + "</" + name + ">\n";
}

class MsgBuildTest : public ProgramFolderTest {
 protected:
  CMsgHandle* handle_ = CMsgHandle::GetInstance();
};

TEST_F(MsgBuildTest, EveryBuilderPrintsItsDocument) {
  RequestConnectionInfo connection{};
  Set(connection.Protocal, L"2.0");
  Set(connection.IP, L"192.168.1.10");
  connection.Port = 8501;
  // The document is expected to say 1 here: a nonzero Force is sent as a flag, not as its number.
  connection.Force = 7;
  connection.HeartBeatPeriod = 300;

  UpdateConfigInfo config{};
  Set(config.Protocal, L"2.0");
  Set(config.Items[0], L"Config.Settings.SNTP.TimeZone=CST-8");
  Set(config.Items[2], L"Config.Settings.SNTP.Name=Asia/Shanghai");  // after a gap: not sent
  UpdateConfigInfo noItems{};
  Set(noItems.Protocal, L"2.0");

  RemoteControlInfo remote{};
  Set(remote.Protocal, L"2.0");
  Set(remote.Type, L"OpenDoor");
  Set(remote.Items[0], L"orvo");
  Set(remote.Items[1], L"12");
  Set(remote.Items[2], L"R7");

  AckInfo ack{};
  Set(ack.Protocal, L"2.0");
  // The bytes at offsets 4 and 5, 69 11, become MsgID "1169", and those at offsets 2 and 3, 12 34,
  // become MsgCRC "3412": both are printed as hex with the second byte first.
  const uint8_t ackedFrame[10] = {0xBC, 0xDE, 0x12, 0x34, 0x69, 0x11, 0x00, 0x0A, 0x00, 0x00};
  SetAckFrameFields(&ack, ackedFrame);
  Set(ack.Result, L"0");
  // Covers escaping and encoding together: < and & must come out as entities, and U+00FC as the
  // two UTF-8 bytes C3 BC.
  Set(ack.Info, L"a<b&c T\u00fcr");
  Set(ack.MsgSeq, L"17");

  KeySendMsgInfo keys{};
  Set(keys.Protocal, L"2.0");
  KeySendMsgInfo someKeys = keys;
  Set(someKeys.ACInfo.Url, L"tftp://10.0.0.1/DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo.json-AES");
  Set(someKeys.ACInfo.MD5, L"0123456789abcdef0123456789abcdef");
  std::string emptyKeys;
  std::string someKeysText;
  // The order of these names is the order of the elements in the document, a Url followed by an
  // MD5 for each name. Elements with no value are still expected, so adding or moving a name here
  // changes both expected texts.
  for (const char* name : {"Prikey", "Rfid", "Config", "Addr", "AdModule", "RemotePhonebook", "Faceid", "FP",
                           "ACMeta", "ACInfo", "Schedule", "Tz", "TzData"}) {
    emptyKeys += P(std::string(name) + "Url", "") + P(std::string(name) + "MD5", "");
    const bool acInfo = std::string(name) == "ACInfo";
    someKeysText += P(std::string(name) + "Url", acInfo ? "tftp://10.0.0.1/DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo.json-AES" : "") +
                    P(std::string(name) + "MD5", acInfo ? "0123456789abcdef0123456789abcdef" : "");
  }

  const wchar_t* url = L"tftp://10.0.0.1/DownLoad/ACInfo/A1B2C3D4E5F6/";
  const std::string urlParam = P("Url", "tftp://10.0.0.1/DownLoad/ACInfo/A1B2C3D4E5F6/");

  EmergencyParams keepOpen{};
  Set(keepOpen.Protocal, L"2.0");
  Set(keepOpen.Type, L"RequestEmergencyKeepOpenDoor");
  Set(keepOpen.MsgUUID, L"u-1");
  Set(keepOpen.Initiator, L"orvo");
  Set(keepOpen.DoorType, L"1");
  Set(keepOpen.Relay, L"12");
  Set(keepOpen.SecurityRelay, L"1");
  // The copy keeps DoorType, yet the close document is expected without a Type element in Params;
  // only the keep-open document carries it.
  EmergencyParams closeDoor = keepOpen;
  Set(closeDoor.Type, L"RequestEmergencyCloseDoor");
  // MsgUUID, Initiator and DoorType stay filled from the copy to show that the lock-down document
  // leaves them out and sends SeqID with the two relay fields.
  EmergencyParams lockDown = keepOpen;
  Set(lockDown.Type, L"RequestKeepLockDoor");
  Set(lockDown.SeqID, L"s-9");

  AntipassbackResponseInfo allowed{};
  // Result is inverted against this flag: allowed is sent as 0 and refused as 1. The AccessMode of
  // -1 shows that a negative number keeps its sign.
  allowed.Allowed = true;
  allowed.AccessMode = -1;
  Set(allowed.TraceID, L"t1");
  Set(allowed.PersonnelID, L"P001");
  AntipassbackResponseInfo refused = allowed;
  refused.Allowed = false;

  // The two status requests put SrvName directly under Msg and have no Params element, so Params()
  // cannot produce their expected text.
  const std::string statusBody = "    <Protocal>2.0</Protocal>\n    <SrvName>ORVO</SrvName>\n</Msg>\n";
  // One builder call with its expected document; what labels the failure message. The lambdas
  // capture the local records by reference, so a case may only run while this test's locals are
  // alive.
  struct Case {
    const char* what;
    BuildFn build;
    std::string expected;
  };
  const CString none;
  // Cases that pass level 2 or 3 here belong to the connection and status requests, whose bodies
  // stay plain at those levels. The others pass 0 or 1, since BuildText can compare only plain
  // text.
  const Case cases[] = {
      {"RequestConnection",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestConnectionMsg(b, c, &connection, l, 2); },
       Params("RequestConnection", "2.0",
              P("IP", "192.168.1.10") + P("Port", "8501") + P("Force", "1") + P("HeartBeatPeriod", "300"))},
      {"RequestStatus", [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestStatusMsg(b, c, L"2.0", l, 3); },
       std::string(kDecl) + "<Msg>\n    <Type>RequestStatus</Type>\n" + statusBody},
      {"RequestDoorStatus",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestDoorStatusMsg(b, c, L"2.0", l, 2); },
       std::string(kDecl) + "<Msg>\n    <Type>RequestDoorStatus</Type>\n" + statusBody},
      {"UpdateConfig", [&](uint8_t* b, int c, int* l) { return handle_->BuildUpdateConfigMsg(b, c, &config, l, none, 0); },
       Params("UpdateConfig", "2.0", P("Item", "Config.Settings.SNTP.TimeZone=CST-8"))},
      {"UpdateConfig without items",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildUpdateConfigMsg(b, c, &noItems, l, none, 1); },
       Params("UpdateConfig", "2.0", "")},
      {"RemoteControl",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRemoteControlMsgEx(b, c, &remote, l, kMac, 1); },
       Params("OpenDoor", "2.0", P("Item", "orvo") + P("Item", "12") + P("Item", "R7"))},
      {"Ack", [&](uint8_t* b, int c, int* l) { return handle_->BuildAckMsg(b, c, &ack, l, kMac, 0); },
       Params("Ack", "2.0",
              P("MsgID", "1169") + P("MsgCRC", "3412") + P("Result", "0") + P("Info", "a&lt;b&amp;c T\xc3\xbcr") +
                  P("MsgSeq", "17"))},
      {"KeySend, all empty", [&](uint8_t* b, int c, int* l) { return handle_->BuildKeySendMsg(b, c, &keys, l, kMac, 0); },
       Params("KeySend", "2.0", emptyKeys)},
      {"KeySend", [&](uint8_t* b, int c, int* l) { return handle_->BuildKeySendMsg(b, c, &someKeys, l, kMac, 0); },
       Params("KeySend", "2.0", someKeysText)},
      {"RequestPersonelData",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestPersonelDataMsg(b, c, url, l, kMac, 0); },
       Params("RequestPersonelData", nullptr, urlParam)},
      {"SyncPersonelData",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildSyncPersonelDataMsg(b, c, url, l, kMac, 0); },
       Params("SyncPersonelData", nullptr, urlParam)},
      {"RequestFingerPrint",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestFingerPrintMsg(b, c, url, l, kMac, 0); },
       Params("RequestFingerPrint", nullptr, urlParam)},
      {"SyncFingerPrint",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildSyncFingerPrintMsg(b, c, url, l, kMac, 0); },
       Params("SyncFingerPrint", nullptr, urlParam)},
      {"NotifyAttendanceService",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildNotifyAttendanceSrvMsg(b, c, L"10.0.0.1", l, kMac, 0); },
       Params("NotifyAttendanceService", nullptr, P("Service", "10.0.0.1"))},
      {"NotifyAttendanceService, not an attendance point",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildNotifyAttendanceSrvMsg(b, c, L"", l, kMac, 0); },
       Params("NotifyAttendanceService", nullptr, P("Service", ""))},
      {"RequestEmergencyKeepOpenDoor",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestEmergencyKeepOpenDoorMsg(b, c, &keepOpen, l, kMac, 0); },
       Params("RequestEmergencyKeepOpenDoor", "2.0",
              P("MsgUUID", "u-1") + P("Initiator", "orvo") + P("Type", "1") + P("Relay", "12") +
                  P("SecurityRelay", "1"))},
      {"RequestEmergencyCloseDoor",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestEmergencyCloseDoorMsg(b, c, &closeDoor, l, kMac, 0); },
       Params("RequestEmergencyCloseDoor", "2.0",
              P("MsgUUID", "u-1") + P("Initiator", "orvo") + P("Relay", "12") + P("SecurityRelay", "1"))},
      {"RequestKeepLockDoor",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildRequestEmergencyLockDownMsg(b, c, &lockDown, l, kMac, 0); },
       Params("RequestKeepLockDoor", "2.0", P("SeqID", "s-9") + P("Relay", "12") + P("SecurityRelay", "1"))},
      {"ResponseAntipassbackOpenDoor, allowed",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildResponseAntipassbackOpenDoorMsg(b, c, &allowed, l, kMac, 0); },
       Params("ResponseAntipassbackOpenDoor", nullptr,
              P("TraceID", "t1") + P("Result", "0") + P("AccessMode", "-1") + P("PersonnelID", "P001"))},
      {"ResponseAntipassbackOpenDoor, refused",
       [&](uint8_t* b, int c, int* l) { return handle_->BuildResponseAntipassbackOpenDoorMsg(b, c, &refused, l, kMac, 0); },
       Params("ResponseAntipassbackOpenDoor", nullptr,
              P("TraceID", "t1") + P("Result", "1") + P("AccessMode", "-1") + P("PersonnelID", "P001"))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, BuildText(c.build)) << c.what;
}

TEST_F(MsgBuildTest, AllItemsAndLimits) {
  UpdateConfigInfo full{};
  // Fills each item up to its last character; the zero left from the initialisation of full ends
  // the text.
  for (auto& item : full.Items) std::wmemset(item, L'k', kConfigItemSize - 1);
  const std::string text = BuildText(
      [&](uint8_t* b, int c, int* l) { return handle_->BuildUpdateConfigMsg(b, c, &full, l, CString(), 0); });
  size_t count = 0;
  // Searching again from at + 1 moves past the match just found, so the loop ends when no further
  // item exists.
  for (size_t at = text.find("<Item>"); at != std::string::npos; at = text.find("<Item>", at + 1)) ++count;
  EXPECT_EQ(32u, count);

  // A document over 4095 bytes is refused; nothing is written past the buffer.
  KeySendMsgInfo big{};
  // 13 URLs of 255 characters make 3315 bytes, and the tags, indents and line ends of the 26
  // elements add 836. That is 4151 before the outer elements are counted, already over the limit.
  for (KeySendUrlInfo* file : {&big.Prikey, &big.Rfid, &big.Config, &big.Addr, &big.AdModule, &big.RemotePhonebook,
                               &big.Faceid, &big.FP, &big.ACMeta, &big.ACInfo, &big.Schedule, &big.Tz, &big.TzData}) {
    std::wmemset(file->Url, L'u', 255);
  }
  uint8_t body[4150];
  // The pattern makes a write visible: after the refusal the first byte must still be 0x5A.
  std::memset(body, 0x5A, sizeof(body));
  int length = 0;
  EXPECT_EQ(-1, handle_->BuildKeySendMsg(body, sizeof(body), &big, &length, kMac, 0));
  EXPECT_EQ(0x5A, body[0]);

  // A small buffer: text that does not fit, or whose encrypted form does not.
  const std::string status = BuildText([&](uint8_t* b, int c, int* l) { return handle_->BuildRequestStatusMsg(b, c, L"2.0", l, 0); });
  // The text plus one byte for its terminator is the smallest capacity that works; one byte less
  // must be refused even though the characters alone would fit.
  const int exact = static_cast<int>(status.size()) + 1;
  EXPECT_EQ(0, handle_->BuildRequestStatusMsg(body, exact, L"2.0", &length, 0));
  EXPECT_EQ(-1, handle_->BuildRequestStatusMsg(body, exact - 1, L"2.0", &length, 0));

  // Fields without a terminator are read no further than their size.
  AckInfo unterminated{};
  std::wmemset(unterminated.Info, L'i', 256);
  std::wmemset(unterminated.MsgSeq, L's', 32);
  const std::string ackText =
      BuildText([&](uint8_t* b, int c, int* l) { return handle_->BuildAckMsg(b, c, &unterminated, l, kMac, 0); });
  EXPECT_NE(std::string::npos, ackText.find("<Info>" + std::string(256, 'i') + "</Info>"));
  EXPECT_NE(std::string::npos, ackText.find("<MsgSeq>" + std::string(32, 's') + "</MsgSeq>"));

  // A null body, a null record and a null protocol text are each refused with -1.
  EXPECT_EQ(-1, handle_->BuildAckMsg(nullptr, 4096, &unterminated, &length, kMac, 0));
  EXPECT_EQ(-1, handle_->BuildAckMsg(body, 4096, nullptr, &length, kMac, 0));
  EXPECT_EQ(-1, handle_->BuildRequestStatusMsg(body, 4096, nullptr, &length, 0));
}

// Level 2 encrypts without header, 3 with it; an empty MAC uses the
// built-in key and never the header; the status requests never encrypt.
TEST_F(MsgBuildTest, EncryptLevels) {
  AckInfo ack{};
  Set(ack.Protocal, L"2.0");
  Set(ack.Result, L"0");
  // Level 1 does not encrypt, so its output is the reference that the decrypted bodies below must
  // equal.
  const std::string plain =
      BuildText([&](uint8_t* b, int c, int* l) { return handle_->BuildAckMsg(b, c, &ack, l, kMac, 1); });
  struct Case {
    CString mac;
    int level;
    bool encrypted;
    bool header;
  };
  // The level 4 row shows that the header belongs to level 3 alone and is not switched on by
  // higher levels. The last row pairs level 3 with an empty MAC, which encrypts but drops the
  // header.
  const Case cases[] = {{kMac, 0, false, false}, {kMac, 1, false, false}, {kMac, 2, true, false},
                        {kMac, 3, true, true},   {kMac, 4, true, false},  {CString(), 3, true, false}};
  for (const Case& c : cases) {
    uint8_t body[4150] = {};
    int length = 0;
    ASSERT_EQ(0, handle_->BuildAckMsg(body, sizeof(body), &ack, &length, c.mac, c.level));
    if (!c.encrypted) {
      EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(body), length)) << c.level;
      continue;
    }
    // The encrypted length is the padded text length, plus 24 bytes when there is a header. The
    // header starts with the 8 bytes of kAesHeaderMagic, which is how the next check tells the two
    // forms apart.
    EXPECT_EQ(AesPaddedLength(static_cast<int>(plain.size())) + (c.header ? 24 : 0), length) << c.level;
    EXPECT_EQ(c.header, std::memcmp(body, kAesHeaderMagic, 8) == 0) << c.level;
    // Zeroed so that the comparison below, which reads a C string, finds an end after the
    // decrypted text.
    char text[4200] = {};
    ASSERT_EQ(0, DecryptMsgText(body, text, c.mac, length));
    EXPECT_EQ(plain, text) << c.level;
  }
}

// Adds CMsgControl and a node with leftover content to the builder fixture, for tests that look at
// whole frames.
class MsgSendTest : public MsgBuildTest {
 protected:
  // Runs even when an ASSERT ends the test early. Without the reset, a mark left on kMac would put
  // later bodies for that MAC in header form whatever their level. The base class is torn down
  // last.
  void TearDown() override {
    CMsgControl::GetInstance()->SetEncryptHeader(kMac, 0);
    MsgBuildTest::TearDown();
  }
  // Returns a node full of nonzero bytes and a wrong frameLength, so anything a build forgets to
  // clear or set shows up. The caller owns the node.
  std::unique_ptr<DeviceMsgNode> DirtyNode() {
    auto node = std::make_unique<DeviceMsgNode>();
    std::memset(node->frame, 0xEE, sizeof(node->frame));
    node->frameLength = 77;
    return node;
  }
  CMsgControl* control_ = CMsgControl::GetInstance();
};

TEST_F(MsgSendTest, FrameAroundBody) {
  auto node = DirtyNode();
  ASSERT_EQ(0, control_->BuildRequestStatusMsg(node.get(), L"2.0", 2));
  const FrameHeader header = ReadFrameHeader(node->frame);
  EXPECT_EQ(MSG_TO_DEVICE_REQUEST_STATUS, header.MessageId());
  EXPECT_EQ(2, header.EncryptMode());  // although the body is plain
  // The header's own 10 bytes are not counted in bodyLength.
  EXPECT_EQ(node->frameLength, header.bodyLength + 10);
  EXPECT_TRUE(FrameCrcMatches(node->frame, node->frameLength));
  EXPECT_EQ(0, std::memcmp(node->frame + 10, "<?xml", 5));
  // The node was cleared before building: nothing stale behind the frame.
  for (int i = node->frameLength; i < kMaxFrameSize; ++i) ASSERT_EQ(0, node->frame[i]) << i;

  EXPECT_EQ(-1, control_->BuildRequestStatusMsg(nullptr, L"2.0", 2));
  // The level of the message plays no part here: a missing node or a missing record gives -1.
  EXPECT_EQ(-1, control_->BuildAckMsg(node.get(), nullptr, kMac, 2));
}

TEST_F(MsgSendTest, MarkedDeviceGetsHeaderForm) {
  AckInfo ack{};
  Set(ack.Protocal, L"2.0");
  RequestConnectionInfo connection{};
  Set(connection.Protocal, L"2.0");
  auto node = DirtyNode();

  EXPECT_EQ(0, control_->GetEncryptHeader(kMac));
  ASSERT_EQ(0, control_->BuildAckMsg(node.get(), &ack, kMac, 1));
  EXPECT_EQ(0, std::memcmp(node->frame + 10, "<?xml", 5));  // level 1: plain
  ASSERT_EQ(0, control_->BuildAckMsg(node.get(), &ack, kMac, 2));
  EXPECT_NE(0, std::memcmp(node->frame + 10, kAesHeaderMagic, 8));

  control_->SetEncryptHeader(kMac, 1);
  EXPECT_EQ(1, control_->GetEncryptHeader(kMac));
  EXPECT_EQ(0, control_->GetEncryptHeader(L"a1b2c3d4e5f6"));  // exact match only
  // The mark overrides the level: even level 0, plain for an unmarked device, gives the header
  // form, and level 2 gains the header it otherwise lacks.
  for (int level : {0, 2}) {
    ASSERT_EQ(0, control_->BuildAckMsg(node.get(), &ack, kMac, level));
    EXPECT_EQ(0, std::memcmp(node->frame + 10, kAesHeaderMagic, 8)) << level;
    char text[4200] = {};
    // The body starts at offset 10, so the same 10 bytes must come off the length; the header
    // magic is part of what is passed to the decryption.
    ASSERT_EQ(0, DecryptMsgText(node->frame + 10, text, kMac, node->frameLength - 10));
    EXPECT_EQ(0, std::strncmp(text, "<?xml", 5));
  }
  // The status and connection requests stay plain for a marked device.
  ASSERT_EQ(0, control_->BuildRequestStatusMsg(node.get(), L"2.0", 3));
  EXPECT_EQ(0, std::memcmp(node->frame + 10, "<?xml", 5));
  ASSERT_EQ(0, control_->BuildRequestConnectionMsg(node.get(), &connection, 3));
  EXPECT_EQ(0, std::memcmp(node->frame + 10, "<?xml", 5));
  EXPECT_EQ(MSG_TO_DEVICE_REQUEST_CONNECTION, ReadFrameHeader(node->frame).MessageId());

  // Clearing the mark takes effect on the next build: level 2 is back to the form without header.
  control_->SetEncryptHeader(kMac, 0);
  ASSERT_EQ(0, control_->BuildAckMsg(node.get(), &ack, kMac, 2));
  EXPECT_NE(0, std::memcmp(node->frame + 10, kAesHeaderMagic, 8));
}

// Pins two log wordings that differ by message. At level 2 the body is sent encrypted, but both
// lines show the document as text.
TEST_F(MsgSendTest, BuildLogs) {
  LogCapture log;
  EmergencyParams lockDown{};
  Set(lockDown.Type, L"RequestKeepLockDoor");
  Set(lockDown.SeqID, L"s-9");
  auto node = DirtyNode();
  ASSERT_EQ(0, control_->BuildRequestEmergencyLockDownMsg(node.get(), &lockDown, kMac, 2));
  EXPECT_TRUE(log.Contains(L"CMsgHandle::BuildRequestEmergencyLockDownMsg:Build is:<?xml")) << log.Text();
  ASSERT_EQ(0, control_->BuildSyncFingerPrintMsg(node.get(), L"tftp://x/", kMac, 2));
  EXPECT_TRUE(log.Contains(L"Build Msg=\n<?xml")) << log.Text();
}

}  // namespace
