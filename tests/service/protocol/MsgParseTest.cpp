/*
 * Checks how bodies received from devices are decrypted, read as XML and copied into records. Doc
 * writes a document, and Plain or Encrypted turns it into the bytes a CMsgHandle parser takes with
 * a length and, for some parsers, an EncryptMode. The tests cover the fields of each message,
 * input that must be refused, the limits of texts and numbers, the choice of key and what may
 * reach the log. The last test goes through CMsgControl, whose parse calls take the whole frame
 * and find the body behind its 10-byte header.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "core/util/StringUtil.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "tests/support/LogCapture.h"
#include "tests/service/protocol/ProgramFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
const CString kMac = L"A1B2C3D4E5F6";

// Copies the characters without a terminator, so a parser has only the length it is given to tell
// where the body ends.
Bytes Plain(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Encrypts with the key derived from the given MAC text; an empty one selects the built-in key.
// The 64 spare bytes leave room for padding and the optional header, and the vector is then cut to
// the length that EncryptMsgText reports.
Bytes Encrypted(const std::string& text, const CString& key, int withHeader = 0) {
  Bytes out(text.size() + 64, 0);
  int length = 0;
  EXPECT_EQ(0, EncryptMsgText(text.c_str(), out.data(), key, &length, withHeader));
  out.resize(static_cast<size_t>(length));
  return out;
}

// Wraps the params in a complete document. They are inserted as raw XML, so a test can pass
// nested, repeated or unknown elements. The message Type is a fixed X for each parser, which shows
// that the parsers do not insist on their own type name.
std::string Doc(const std::string& params, const std::string& protocal = "2.0") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Msg>\n<Type>X</Type>\n<Protocal>" + protocal +
         "</Protocal>\n<Params>\n" + params + "</Params>\n</Msg>\n";
}

// Every parser, called on a body with an EncryptMode (the four that always
// decrypt ignore it), its record discarded.
struct AnyParser {
  const char* name;
  // True for the parsers that take no EncryptMode: they must be fed encrypted bytes, and a plain
  // body is an error to them.
  bool alwaysDecrypts;
  std::function<int(const uint8_t*, int, int)> parse;
};

// Wraps each parser in one common signature of body, length and mode, so a test can loop over them
// all. A new parser has to be added here to be covered by the tests on malformed input.
std::vector<AnyParser> AllParsers() {
  CMsgHandle* h = CMsgHandle::GetInstance();
  return {
      {"Ack", false, [h](const uint8_t* b, int n, int m) { AckInfo r; return h->ParseAckMsg(b, &r, kMac, n, m); }},
      {"ReportStatus", false,
       [h](const uint8_t* b, int n, int m) { DeviceStatusInfo r; return h->ParseReportStatusMsg(b, &r, n, m); }},
      {"Bootup", false, [h](const uint8_t* b, int n, int m) { BootupInfo r; return h->ParseBootupMsg(b, &r, n, m); }},
      {"Alarm", false,
       [h](const uint8_t* b, int n, int m) { AlarmInfo r; return h->ParseAlarmMsg(b, &r, kMac, n, m); }},
      {"ReportActivity", false,
       [h](const uint8_t* b, int n, int m) { ActivityInfo r; return h->ParseReportActivity(b, &r, kMac, n, m); }},
      {"QZCSAck", false,
       [h](const uint8_t* b, int n, int m) { QZCSAckInfo r; return h->ParseQZCSAckMsg(b, &r, kMac, n, m); }},
      {"RequestACID", false,
       [h](const uint8_t* b, int n, int m) { ACIDRequestInfo r; return h->ParseRequestACIDMsg(b, &r, kMac, n, m); }},
      {"SyncActivity", true,
       [h](const uint8_t* b, int n, int) { SyncActivityInfo r; return h->ParseSyncActivityMsg(b, &r, kMac, n); }},
      {"ReportMobileAccess", true,
       [h](const uint8_t* b, int n, int) {
         MobileAccessReportInfo r;
         return h->ParseReportMobileAccessMsg(b, &r, kMac, n);
       }},
      {"SyncMobileAccess", true,
       [h](const uint8_t* b, int n, int) { MobileAccessSyncInfo r; return h->ParseSyncMobileAccessMsg(b, &r, kMac, n); }},
      {"AntipassbackRequest", true,
       [h](const uint8_t* b, int n, int) {
         AntipassbackRequestInfo r;
         return h->ParseAntipassbackRequestOpenDoorMsg(b, &r, kMac, n);
       }},
      {"EmergencyAck", false,
       [h](const uint8_t* b, int n, int m) {
         EmergencyAckInfo r;
         return h->ParseEmergencyCloseDoorAckMsg(b, &r, kMac, n, m);
       }},
      {"ReportInputStatus", false,
       [h](const uint8_t* b, int n, int m) {
         // Zeroed because the parser does not fill the whole record: DeviceID is left as the
         // caller set it.
         InputStatusInfo r{};
         return h->ParseReportInputStatusMsg(b, &r, kMac, n, m);
       }},
  };
}

class MsgParseTest : public ProgramFolderTest {
 protected:
  CMsgHandle* handle_ = CMsgHandle::GetInstance();
};

// Runs each parser over the same bad inputs and expects -1 from each, along with a log line that
// names the parse method and the reason.
TEST_F(MsgParseTest, MalformedBodiesFailEveryParser) {
  struct Case {
    const char* what;
    std::string text;
    const wchar_t* logged;
  };
  const Case cases[] = {
      {"not XML", "<Msg><Params>", L":XML LoadBuffer failed."},
      {"empty", "", L":XML LoadBuffer failed."},
      {"wrong root", "<?xml version=\"1.0\"?><Message><Params/></Message>", L": mismatched Msg"},
  };
  for (const AnyParser& parser : AllParsers()) {
    for (const Case& c : cases) {
      LogCapture log;
      // The bad text is encrypted properly for the parsers that always decrypt, so the failure
      // comes from the XML step and not from the decryption before it.
      Bytes body = parser.alwaysDecrypts ? Encrypted(c.text, kMac) : Plain(c.text);
      const int length = static_cast<int>(body.size());
      // The length is taken before this byte is added, so the parser still sees the original size.
      // Without it, data() of an empty vector could be null and the case would test the null check
      // instead.
      body.push_back(0);  // a buffer even for an empty body
      EXPECT_EQ(-1, parser.parse(body.data(), length, 0)) << parser.name << ": " << c.what;
      EXPECT_TRUE(log.Contains(L"CMsgHandle::Parse")) << parser.name << ": " << c.what;
      EXPECT_TRUE(log.Contains(c.logged)) << parser.name << ": " << c.what << log.Text();
    }
    // A missing body, and one over the frame's size.
    const Bytes big(4151, ' ');
    EXPECT_EQ(-1, parser.parse(nullptr, 10, 0)) << parser.name;
    EXPECT_EQ(-1, parser.parse(big.data(), 4151, 0)) << parser.name;
    EXPECT_EQ(-1, parser.parse(big.data(), -1, 0)) << parser.name;
    // A plain body where encryption is required.
    const Bytes plain = Plain(Doc(""));
    // An empty Params element is a valid document: parsers that accept plain text return 0 and
    // leave the fields empty. The parsers that always decrypt fail on the same bytes.
    EXPECT_EQ(parser.alwaysDecrypts ? -1 : 0, parser.parse(plain.data(), static_cast<int>(plain.size()), 0))
        << parser.name;
    // Mode 2 demands decryption, and plain text does not pass it, so the text is not accepted as a
    // fallback.
    EXPECT_EQ(-1, parser.parse(plain.data(), static_cast<int>(plain.size()), 2)) << parser.name;
  }
  AckInfo ack;
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // during the call.
  EXPECT_EQ(-1, handle_->ParseAckMsg(Plain(Doc("")).data(), nullptr, kMac, 10, 0));
  SyncActivityInfo sync;
  EXPECT_EQ(-1, handle_->ParseSyncActivityMsg(nullptr, &sync, kMac, 10));
  (void)ack;
}

TEST_F(MsgParseTest, NoRootElement) {
  LogCapture log;
  const Bytes body = Plain("<?xml version=\"1.0\"?>");
  AckInfo ack;
  EXPECT_EQ(-1, handle_->ParseAckMsg(body.data(), &ack, kMac, static_cast<int>(body.size()), 0));
  // A document with only a declaration can fail at either of two steps: the loader may reject it,
  // or it may load and have no root. Both wordings are accepted; what matters is the -1 and a
  // logged reason.
  EXPECT_TRUE(log.Contains(L"CMsgHandle::ParseAckMsg: ROOT Node is NULL") ||
              log.Contains(L"CMsgHandle::ParseAckMsg:XML LoadBuffer failed."))
      << log.Text();
}

// The two parsers datagrams reach, asked not to log (a datagram whose lines
// are left out): a body they cannot read writes nothing, its text neither.
TEST_F(MsgParseTest, UnloggedParsesOfDatagramBodiesWriteNothing) {
  // 48 bytes are three whole AES blocks, so the body cannot be turned down merely for an
  // incomplete block. The formula gives a fixed sequence starting 11, 48, 85, which makes the run
  // repeatable.
  std::string garbage(48, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  struct Case {
    const char* what;
    Bytes body;
    int encryptMode;
  };
  const Case cases[] = {
      {"not XML", Plain("<Msg><Params>"), 0},
      {"no root", Plain("<?xml version=\"1.0\"?>"), 0},
      {"wrong root", Plain("<?xml version=\"1.0\"?><Message><Params/></Message>"), 0},
      {"encrypted garbage", Plain(garbage), 2},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const int length = static_cast<int>(c.body.size());
    DeviceStatusInfo status;
    BootupInfo bootup;
    // The final false turns logging off for this call. The list of captured lines must be empty
    // afterwards, so a single line from any step on the way would fail the case.
    EXPECT_EQ(-1, handle_->ParseReportStatusMsg(c.body.data(), &status, length, c.encryptMode, false)) << c.what;
    EXPECT_EQ(-1, handle_->ParseBootupMsg(c.body.data(), &bootup, length, c.encryptMode, false)) << c.what;
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{}) << c.what;
  }
}

// Uses one record for two parses, so the second also shows that values from the first do not
// survive.
TEST_F(MsgParseTest, ReportStatusFields) {
  const std::string text = Doc(
      "<DeviceID>1001</DeviceID><MAC>a1:b2:c3:d4:e5:f6</MAC><SWVer>21.4.1.7</SWVer><ModelName>X915</ModelName>"
      "<UploadServer></UploadServer><ConfigMD5>0123456789abcdef0123456789abcdef</ConfigMD5>"
      "<NodeappVer>  42xyz</NodeappVer><Arming>-3</Arming><Unknown>u</Unknown><mac>lower</mac>",
      "2.1");
  DeviceStatusInfo status;
  const Bytes body = Plain(text);
  ASSERT_EQ(0, handle_->ParseReportStatusMsg(body.data(), &status, static_cast<int>(body.size()), 0));
  EXPECT_STREQ(L"2.1", status.Protocal);
  EXPECT_STREQ(L"1001", status.DeviceID);
  EXPECT_STREQ(L"a1:b2:c3:d4:e5:f6", status.MAC);  // the element named mac is another one
  EXPECT_STREQ(L"21.4.1.7", status.SWVer);
  EXPECT_STREQ(L"X915", status.ModelName);
  EXPECT_STREQ(L"tftp://", status.UploadServer);  // present but empty
  EXPECT_STREQ(L"0123456789abcdef0123456789abcdef", status.ConfigMD5);
  EXPECT_EQ(42, status.NodeappVer);
  EXPECT_EQ(-3, status.Arming);
  EXPECT_STREQ(L"", status.DownloadServer);

  const Bytes without = Plain(Doc("<MAC>x</MAC>"));
  ASSERT_EQ(0, handle_->ParseReportStatusMsg(without.data(), &status, static_cast<int>(without.size()), 0));
  EXPECT_STREQ(L"", status.UploadServer);  // absent: stays empty
  EXPECT_STREQ(L"", status.SWVer);          // the record was cleared
}

// One block for each message, so every record and body has its own scope. Names are expected to
// match exactly between element and field, except where a block notes otherwise.
TEST_F(MsgParseTest, FieldsOfEachMessage) {
  {
    AckInfo ack;
    const Bytes body = Plain(Doc("<MsgID>0102</MsgID><MsgCRC>ABCD</MsgCRC><Result>0</Result><Info>ok</Info><MsgSeq>9</MsgSeq>"));
    ASSERT_EQ(0, handle_->ParseAckMsg(body.data(), &ack, kMac, static_cast<int>(body.size()), 0));
    EXPECT_STREQ(L"0102", ack.MsgID);
    EXPECT_STREQ(L"ABCD", ack.MsgCRC);
    EXPECT_STREQ(L"0", ack.Result);
    EXPECT_STREQ(L"ok", ack.Info);
    EXPECT_STREQ(L"", ack.MsgSeq);  // not read from the device
  }
  {
    BootupInfo bootup;
    // A Port element without text is read as 0 and is no error.
    const Bytes body = Plain(Doc("<IP>10.1.2.3</IP><Port></Port>"));
    ASSERT_EQ(0, handle_->ParseBootupMsg(body.data(), &bootup, static_cast<int>(body.size()), 0));
    EXPECT_STREQ(L"10.1.2.3", bootup.IP);
    EXPECT_EQ(0, bootup.Port);
  }
  {
    AlarmInfo alarm;
    const Bytes body = Plain(Doc(
        "<MsgSeq>5</MsgSeq><ID>7</ID><Type>Tamper</Type><FromName>Gate</FromName><ToName>Desk</ToName><From>a</From>"
        "<To>b</To><Time>2024-01-02 03:04:05</Time><Priority>High</Priority><AlarmCode>12</AlarmCode>"
        "<SendToMngCenter>1</SendToMngCenter>"));
    ASSERT_EQ(0, handle_->ParseAlarmMsg(body.data(), &alarm, kMac, static_cast<int>(body.size()), 0));
    EXPECT_EQ(7, alarm.ID);
    EXPECT_EQ(12, alarm.AlarmCode);
    EXPECT_EQ(1, alarm.SendToMngCenter);
    EXPECT_STREQ(L"Tamper", alarm.Type);
    EXPECT_STREQ(L"Gate", alarm.FromName);
    EXPECT_STREQ(L"Desk", alarm.ToName);
    EXPECT_STREQ(L"2024-01-02 03:04:05", alarm.Time);
    EXPECT_STREQ(L"High", alarm.Priority);
    EXPECT_STREQ(L"5", alarm.MsgSeq);
  }
  {
    ActivityInfo activity;
    const Bytes body = Plain(Doc(
        "<Type>3</Type><PicName>p.jpg</PicName><Initiator>card</Initiator><User>Ann</User><PerID>P1</PerID>"
        "<Relay>12</Relay><SecurityRelay>1</SecurityRelay><Response>1</Response><Seq>99</Seq>"
        "<Time>1700000000</Time><AccessMode>4</AccessMode>"));
    ASSERT_EQ(0, handle_->ParseReportActivity(body.data(), &activity, kMac, static_cast<int>(body.size()), 0));
    EXPECT_EQ(3, activity.Type);
    EXPECT_EQ(1, activity.Response);
    EXPECT_EQ(99, activity.Seq);
    EXPECT_EQ(1700000000, activity.Time);
    EXPECT_EQ(4, activity.AccessMode);
    EXPECT_STREQ(L"p.jpg", activity.PicName);
    EXPECT_STREQ(L"P1", activity.PerID);
    EXPECT_STREQ(L"12", activity.Relay);
  }
  {
    QZCSAckInfo qzcs;
    const Bytes body = Plain(Doc("<MsgID>1</MsgID><Type>t</Type><TraceID>tr</TraceID><Result>r</Result><Info>i</Info>"));
    ASSERT_EQ(0, handle_->ParseQZCSAckMsg(body.data(), &qzcs, kMac, static_cast<int>(body.size()), 0));
    EXPECT_STREQ(L"tr", qzcs.TraceID);
    EXPECT_STREQ(L"i", qzcs.Info);
  }
  {
    EmergencyAckInfo emergency;
    // SeqID and MsgUUID both go to EventID, so the one that comes later in the document wins: s-1
    // is stored first and then replaced by u-2.
    const Bytes body = Plain(Doc("<SeqID>s-1</SeqID><Relay>1</Relay><MsgUUID>u-2</MsgUUID><SecurityRelay>2</SecurityRelay>"));
    ASSERT_EQ(0, handle_->ParseEmergencyCloseDoorAckMsg(body.data(), &emergency, kMac, static_cast<int>(body.size()), 0));
    EXPECT_STREQ(L"u-2", emergency.EventID);  // the later of the two
    EXPECT_STREQ(L"1", emergency.Relay);
    EXPECT_STREQ(L"2", emergency.SecurityRelay);
  }
  {
    InputStatusInfo input{};
    // Set before the call to show that the parser leaves it alone, while Protocal and Input are
    // filled from the document.
    input.DeviceID = 31;
    const Bytes body = Plain(Doc("<Input>1,0,1</Input>"));
    ASSERT_EQ(0, handle_->ParseReportInputStatusMsg(body.data(), &input, kMac, static_cast<int>(body.size()), 0));
    EXPECT_EQ(31, input.DeviceID);
    EXPECT_STREQ(L"1,0,1", input.Input);
    EXPECT_STREQ(L"2.0", input.Protocal);
  }
  {
    ACIDRequestInfo acid;
    // With a repeated element the last one wins: "first" is replaced by "P1,P2".
    const Bytes body = Plain(Doc("<Count>2</Count><ACID>first</ACID><ACID>P1,P2</ACID>"));
    ASSERT_EQ(0, handle_->ParseRequestACIDMsg(body.data(), &acid, kMac, static_cast<int>(body.size()), 0));
    EXPECT_EQ(2, acid.Count);
    EXPECT_STREQ(L"P1,P2", acid.ACID);
  }
  {
    SyncActivityInfo sync;
    // This parser takes no EncryptMode and always decrypts, so the body has to be encrypted with
    // the sender's key.
    const Bytes body = Encrypted(Doc("<Seq>12</Seq><FileName>a.db</FileName><FileMD5>m</FileMD5>"), kMac);
    ASSERT_EQ(0, handle_->ParseSyncActivityMsg(body.data(), &sync, kMac, static_cast<int>(body.size())));
    EXPECT_EQ(12, sync.Seq);
    EXPECT_STREQ(L"a.db", sync.FileName);
    EXPECT_STREQ(L"m", sync.FileMD5);
  }
  {
    MobileAccessReportInfo report;
    // Encrypted with the header this time. The parser has no mode argument to announce it, yet it
    // must read this form as well as the one without.
    const Bytes body = Encrypted(Doc("<PIN>123456</PIN><Status>1</Status><MsgSeq>3</MsgSeq>"), kMac, 1);
    ASSERT_EQ(0, handle_->ParseReportMobileAccessMsg(body.data(), &report, kMac, static_cast<int>(body.size())));
    EXPECT_STREQ(L"123456", report.PIN);
    EXPECT_EQ(1, report.Status);
    EXPECT_STREQ(L"3", report.MsgSeq);
  }
  {
    MobileAccessSyncInfo sync;
    const Bytes body = Encrypted(Doc("<FileName>m.json</FileName><MD5>d</MD5><MsgSeq>4</MsgSeq>"), kMac);
    ASSERT_EQ(0, handle_->ParseSyncMobileAccessMsg(body.data(), &sync, kMac, static_cast<int>(body.size())));
    EXPECT_STREQ(L"m.json", sync.FileName);
    EXPECT_STREQ(L"d", sync.MD5);
    EXPECT_STREQ(L"4", sync.MsgSeq);
  }
  {
    AntipassbackRequestInfo request;
    const Bytes body = Encrypted(Doc("<TraceID>t</TraceID><PersonnelID>P9</PersonnelID><AccessMode>2</AccessMode>"), kMac);
    ASSERT_EQ(0, handle_->ParseAntipassbackRequestOpenDoorMsg(body.data(), &request, kMac, static_cast<int>(body.size())));
    EXPECT_STREQ(L"t", request.TraceID);
    EXPECT_STREQ(L"P9", request.PersonnelID);
    EXPECT_EQ(2, request.AccessMode);
  }
}

// Feeds texts longer than their fields and numbers outside the range of int. Neither makes the
// parse fail: texts are shortened and numbers stop at the nearest limit.
TEST_F(MsgParseTest, TextsAndNumbersStayInTheirFields) {
  // Over-long texts are cut at a character boundary and terminated.
  const std::string longAcid(3000, 'A');
  std::string pin;
  for (int i = 0; i < 30; ++i) pin += "\xc3\xa9";  // 30 x U+00E9
  ACIDRequestInfo acid;
  const Bytes acidBody = Plain(Doc("<Count>99999999999</Count><ACID>" + longAcid + "</ACID>"));
  ASSERT_EQ(0, handle_->ParseRequestACIDMsg(acidBody.data(), &acid, kMac, static_cast<int>(acidBody.size()), 0));
  // 2047 characters remain of the 3000, and the terminator takes one more place in the field.
  EXPECT_EQ(2047u, std::wcslen(acid.ACID));
  EXPECT_EQ(INT_MAX, acid.Count);

  MobileAccessReportInfo report;
  const Bytes pinBody = Encrypted(Doc("<PIN>" + pin + "</PIN><Status>-99999999999</Status><MsgSeq>123456789012345</MsgSeq>"), kMac);
  ASSERT_EQ(0, handle_->ParseReportMobileAccessMsg(pinBody.data(), &report, kMac, static_cast<int>(pinBody.size())));
  // The 30 characters take 60 bytes in UTF-8, but the limit counts decoded characters: 19 whole
  // ones are kept and none is split.
  EXPECT_EQ(std::wstring(19, L'\u00e9'), report.PIN);
  EXPECT_EQ(INT_MIN, report.Status);
  // The first 11 of the 15 digits are kept.
  EXPECT_STREQ(L"12345678901", report.MsgSeq);

  // Case matters; unknown elements are ignored; a body without its own
  // terminator is read no further than its length.
  const std::string text = Doc("<ip>1.1.1.1</ip><Port>+8501</Port><Extra><IP>2.2.2.2</IP></Extra>");
  Bytes unterminated = Plain(text);
  // The length passed is that of text, without this byte. If the parser read on, the stray < would
  // follow the closing tag and upset the XML.
  unterminated.push_back('<');  // not part of the body
  BootupInfo bootup;
  ASSERT_EQ(0, handle_->ParseBootupMsg(unterminated.data(), &bootup, static_cast<int>(text.size()), 0));
  EXPECT_STREQ(L"", bootup.IP);
  EXPECT_EQ(8501, bootup.Port);
}

// Which key each message is decrypted with, by id and connection state.
TEST_F(MsgParseTest, KeyChoice) {
  // Holds elements used by several messages, so one text serves all the parsers under test; each
  // ignores those it does not know.
  const std::string text = Doc("<IP>10.0.0.9</IP><MAC>m</MAC><Input>i</Input><ID>4</ID><Seq>8</Seq><TraceID>t</TraceID>");
  const CString alarmKey = CString(GetAlarmKeyMac());
  // A key as the MAC text it is derived from, and whether the body gets the header. An empty text
  // stands for the built-in key.
  struct Key {
    const char* what;
    CString key;
    int withHeader;
  };
  const Key device{"device", kMac, 0};
  const Key deviceIv{"device with IV", kMac, 1};
  const Key builtIn{"built-in", CString(), 0};
  const Key alarm{"alarm", alarmKey, 0};
  CMsgHandle* h = handle_;
  // The key field is the only one that may work for this message, sender and mode; the others in
  // allKeys must fail.
  struct Case {
    const char* message;
    CString senderMac;  // empty: no status report accepted yet
    int encryptMode;
    Key key;
    std::function<int(const uint8_t*, int, const CString&, int)> parse;
  };
  auto ack = [h](const uint8_t* b, int n, const CString& mac, int m) { AckInfo r; return h->ParseAckMsg(b, &r, mac, n, m); };
  // Status and bootup parsing take no MAC, so the sender given here has no effect and their key is
  // the built-in one.
  auto status = [h](const uint8_t* b, int n, const CString&, int m) {
    DeviceStatusInfo r;
    return h->ParseReportStatusMsg(b, &r, n, m);
  };
  auto bootup = [h](const uint8_t* b, int n, const CString&, int m) { BootupInfo r; return h->ParseBootupMsg(b, &r, n, m); };
  // The sender's MAC is passed on, but the expected key is the same for two different senders:
  // alarms use one common key.
  auto alarmParse = [h](const uint8_t* b, int n, const CString& mac, int m) {
    AlarmInfo r;
    return h->ParseAlarmMsg(b, &r, mac, n, m);
  };
  auto input = [h](const uint8_t* b, int n, const CString& mac, int m) {
    InputStatusInfo r{};
    return h->ParseReportInputStatusMsg(b, &r, mac, n, m);
  };
  auto sync = [h](const uint8_t* b, int n, const CString& mac, int) {
    SyncActivityInfo r;
    return h->ParseSyncActivityMsg(b, &r, mac, n);
  };
  // Mode 7 stands for an unusual value: it still means encrypted, as 2 and 3 do. SyncActivity
  // decrypts even when the mode is 0.
  const Case cases[] = {
      {"Ack", kMac, 2, device, ack},
      {"Ack, IV form", kMac, 3, deviceIv, ack},
      {"Ack before the first status report", CString(), 2, builtIn, ack},
      {"ReportStatus", kMac, 2, builtIn, status},
      {"Bootup", kMac, 2, builtIn, bootup},
      {"Alarm", kMac, 2, alarm, alarmParse},
      {"Alarm from another device", L"001122334455", 2, alarm, alarmParse},
      {"ReportInputStatus", kMac, 7, device, input},
      {"SyncActivity, EncryptMode 0", kMac, 0, device, sync},
  };
  // deviceIv is left out because it has the same key text as device and differs only in form. Nine
  // cases with three keys give 27 parses, of which one per case must succeed.
  const Key allKeys[] = {device, builtIn, alarm};
  for (const Case& c : cases) {
    for (const Key& key : allKeys) {
      // Only the matching key uses the form the case asks for. For "Ack, IV form" the device key
      // is tried with the header, the built-in and alarm keys without it; a wrong key must give
      // -1.
      const Bytes body = key.key == c.key.key ? Encrypted(text, key.key, c.key.withHeader) : Encrypted(text, key.key);
      const int expected = key.key == c.key.key ? 0 : -1;
      EXPECT_EQ(expected, c.parse(body.data(), static_cast<int>(body.size()), c.senderMac, c.encryptMode))
          << c.message << " with the " << key.what << " key";
    }
  }
  // EncryptMode 0 or 1: plain text, for every message that does not always decrypt.
  const Bytes plain = Plain(text);
  for (int mode : {0, 1}) {
    EXPECT_EQ(0, status(plain.data(), static_cast<int>(plain.size()), kMac, mode));
    EXPECT_EQ(0, ack(plain.data(), static_cast<int>(plain.size()), kMac, mode));
    // The plain text that the other parsers accept in these modes fails here, because this one
    // tries to decrypt it regardless.
    EXPECT_EQ(-1, sync(plain.data(), static_cast<int>(plain.size()), kMac, mode));
  }
}

// The plain half shows that the marker does reach the log when a body is written there, so its
// absence in the encrypted half means something.
TEST_F(MsgParseTest, DecryptedBodyIsNeverLogged) {
  const std::string text = Doc("<MAC>SECRETMARK</MAC>");
  DeviceStatusInfo status;
  {
    LogCapture log;
    const Bytes plain = Plain(text);
    ASSERT_EQ(0, handle_->ParseReportStatusMsg(plain.data(), &status, static_cast<int>(plain.size()), 1));
    EXPECT_TRUE(log.Contains(L"szText=<?xml")) << log.Text();
    EXPECT_TRUE(log.Contains(L"SECRETMARK"));
  }
  {
    LogCapture log;
    const Bytes encrypted = Encrypted(text, CString());
    ASSERT_EQ(0, handle_->ParseReportStatusMsg(encrypted.data(), &status, static_cast<int>(encrypted.size()), 2));
    // Confirms that the marker was really decrypted and parsed before the log is searched for it;
    // otherwise the next check could pass on a failed parse.
    EXPECT_STREQ(L"SECRETMARK", status.MAC);
    EXPECT_FALSE(log.Contains(L"SECRETMARK")) << log.Text();
  }
}

// The CMsgControl calls take the start of the frame together with the length of the body alone,
// and skip the header themselves. Passing a pointer to the body would shift the reading by 10
// bytes.
TEST_F(MsgParseTest, ParseOperationsTakeTheBodyBehindTheHeader) {
  CMsgControl* control = CMsgControl::GetInstance();
  DeviceMsgNode node{};
  const std::string text = Doc("<IP>10.0.0.9</IP><Port>8501</Port>");
  std::memcpy(node.frame + 10, text.data(), text.size());
  ASSERT_EQ(0, BuildFrameHeader(&node, MSG_FROM_DEVICE_BOOTUP, static_cast<int>(text.size())));
  BootupInfo bootup;
  ASSERT_EQ(0, control->ParseBootupMsg(node.frame, &bootup, static_cast<int>(text.size()), 0));
  EXPECT_STREQ(L"10.0.0.9", bootup.IP);
  EXPECT_EQ(8501, bootup.Port);
  EXPECT_EQ(-1, control->ParseBootupMsg(nullptr, &bootup, 10, 0));
  EXPECT_EQ(-1, control->ParseBootupMsg(node.frame, nullptr, 10, 0));
  // A body of kMaxFrameSize - 9 bytes behind a 10-byte header would end one byte past the frame,
  // so it is the smallest length that must be refused for size.
  EXPECT_EQ(-1, control->ParseBootupMsg(node.frame, &bootup, kMaxFrameSize - 9, 0));

  LogCapture log;
  AlarmInfo alarm;
  // The frame carries the bootup id and its elements, yet the alarm parse returns 0: this call
  // does not compare the id, and it ignores elements it does not know. Choosing the right parser
  // is up to the caller.
  EXPECT_EQ(0, control->ParseAlarmMsg(node.frame, &alarm, kMac, static_cast<int>(text.size()), 0));
  EXPECT_TRUE(log.Contains(L"Enter CMsgControl::ParseAlarmMsg"));
}

}  // namespace
