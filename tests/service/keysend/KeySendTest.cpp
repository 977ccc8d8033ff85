// The key-send queue and job on a small site: files, MD5 texts, the message
// and the fetch of the announced files over TFTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/protocol/FrameHeader.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/tftp/TftpServer.h"
#include "service/keysend/KeySend.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/service/datafile/SiteFixture.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::ParseJson;
using orvo::test::ReadFileBytes;

// Runs the key-send queue and its job against a temporary site, with the network and the
// configuration text replaced by callbacks. A MAC goes in through AddKeySend, CheckKeySend takes
// one device per call, and the tests then compare what it left in the queue, the DownLoad folder,
// the Devices row, the log and the captured frame. CKeyControl is a process-wide singleton, so the
// callbacks set before a test must be taken out after it. This text stands in for a device's whole
// configuration file.
constexpr char kConfigText[] = "Config.DoorSetting.RELAY.NameA=Front\n";

struct SentFrame {
  std::wstring ip;
  int port;
  std::vector<uint8_t> frame;
};

// The test framework builds a new fixture for each test, so the site, captured frames and switches
// start fresh, while the singleton job lives on between tests.
class KeySendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CKeyControl* job = CKeyControl::GetInstance();
    // The callback captures this fixture, so TearDown has to clear it: left in place, a later call
    // would reach a destroyed object.
    job->SetSender([this](const ServiceDeviceInfo& device, const uint8_t* frame, int length,
                          const CKeyControl::Sent& sent) {
      // The bytes are copied because the tests read the frame long after this callback has
      // returned.
      sent_.push_back({device.IP, device.Port, std::vector<uint8_t>(frame, frame + length)});
      // The completion callback runs at once, inside the send, so a test sees its effects as soon
      // as CheckKeySend returns.
      sent(sendResult_, 0);
    });
    job->SetConfigBuilder([this](int, std::string* text) {
      // Returning false leaves the text unset and makes the job treat the device's files as not
      // built.
      if (!configOk_) return false;
      *text = kConfigText;
      return true;
    });
  }
  void TearDown() override {
    CKeyControl::GetInstance()->SetSender(nullptr);
    CKeyControl::GetInstance()->SetConfigBuilder(nullptr);
  }
  static int Queue(const wchar_t* mac) {
    KeySendInfo info{};
    SafeWcscpy(info.Mac, 20, mac);
    return CKeyControl::GetInstance()->AddKeySend(&info);
  }
  // Lists the queued MACs in ascending ID order, which shows arrival order; gaps left by removed
  // rows are skipped. Only IDs 1 to 49 are looked at, so a test that uses more IDs needs a higher
  // bound.
  std::string QueuedMacs() const {
    std::string macs;
    for (int id = 1; id < 50; ++id) {
      const std::string mac = site_.Query("select Mac from KeySendList where ID=" + std::to_string(id));
      if (!mac.empty()) macs += mac + ";";
    }
    return macs;
  }
  fs::path MetaFolder() const { return site_.Root() / "DownLoad/ACMeta/A1B2C3D4E5F6"; }
  fs::path ConfigFolder() const { return site_.Root() / "DownLoad/Config/A1B2C3D4E5F6"; }
  // The plain content of an encrypted data file.
  std::string Decrypted(const fs::path& file) const {
    // AesDecryptFile works in place, so it gets a scratch copy: the file under test stays
    // encrypted and its MD5 can still be taken afterwards. The scratch name is reused, hence the
    // overwrite option.
    const fs::path copy = site_.Root() / "decrypted.tmp";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(0, AesDecryptFile(copy.c_str(), GetBuiltInAesKey().c_str()));
    return ReadFileBytes(copy);
  }
  // The XML text of a sent frame's body.
  std::string Body(const SentFrame& sent) const {
    // Zero-filled and one byte longer than the whole frame, so the decrypted body is followed by a
    // terminator and can be returned as a C string.
    std::vector<char> text(sent.frame.size() + 1, 0);
    // The MAC is part of the decryption and is fixed here, so this helper suits only frames sent
    // to A1B2C3D4E5F6.
    DecryptMsgText(sent.frame.data() + kFrameHeaderSize, text.data(), L"A1B2C3D4E5F6",
                   static_cast<int>(sent.frame.size()) - kFrameHeaderSize);
    return text.data();
  }

  orvo::test::SiteFolder site_;
  std::vector<SentFrame> sent_;
  int sendResult_ = 0;
  bool configOk_ = true;
};

TEST_F(KeySendTest, QueueKeepsOneRowPerMacInArrivalOrder) {
  LogCapture log;
  EXPECT_EQ(-1, CKeyControl::GetInstance()->AddKeySend(nullptr));
  EXPECT_EQ(0, Queue(L"A1B2C3D4E5F6"));
  // A repeated MAC is no error: the call returns 0 but adds no row, so four adds leave three rows.
  EXPECT_EQ(0, Queue(L"A1B2C3D4E5F6"));
  EXPECT_EQ(0, Queue(L"B1B2C3D4E5F6"));
  // A quote in the MAC text is a character, not SQL (put into the text it
  // would match every queued row).
  EXPECT_EQ(0, Queue(L"'or''='"));
  EXPECT_EQ("A1B2C3D4E5F6;B1B2C3D4E5F6;'or''=';", QueuedMacs());
  const std::wstring text = log.Text();
  const std::wstring line = L"AddKeySend: ignored, already has same information.";
  EXPECT_NE(std::wstring::npos, text.find(line));
  // The second search starts just past the first hit, proving that the line was logged once:
  // neither the other MAC nor the quoted text counted as a duplicate.
  EXPECT_EQ(std::wstring::npos, text.find(line, text.find(line) + 1));
  KeySendInfo info{};
  EXPECT_EQ(0, CKeySend::GetInstance()->PopKeySend(&info));
  EXPECT_STREQ(L"A1B2C3D4E5F6", info.Mac);
}

TEST_F(KeySendTest, EmptyQueueTouchesNothing) {
  EXPECT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_FALSE(fs::exists(site_.Root() / "DownLoad"));
  EXPECT_TRUE(sent_.empty());
}

// A MAC that can't be served is removed from the queue, unlike a failed build, which is queued
// again. "../../config" has 12 characters, just like a real MAC, so a length check alone would let
// it into a folder path; "A1B2C3D4E5F" has 11.
TEST_F(KeySendTest, UnknownOrMalformedMacIsDroppedWithoutFiles) {
  const struct {
    const wchar_t* mac;
    const wchar_t* line;
  } cases[] = {
      {L"C1C2C3C4C5C6", L"CKeyControl::CheckKeySend:GetDeviceSettingByMac failed."},
      {L"../../config", L"CKeyControl::CheckKeySend:Invalid device MAC"},
      {L"A1B2C3D4E5F", L"CKeyControl::CheckKeySend:Invalid device MAC"},
  };
  for (const auto& c : cases) {
    // A new capture for each case: the last two expect the same line, and a shared log would let
    // one pass on the other's output.
    LogCapture log;
    Queue(c.mac);
    EXPECT_EQ(-1, CKeyControl::GetInstance()->CheckKeySend());
    EXPECT_EQ("", QueuedMacs());
    EXPECT_TRUE(log.Contains(c.line)) << WStringToUtf8(c.mac);
  }
  EXPECT_FALSE(fs::exists(site_.Root() / "DownLoad"));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(KeySendTest, JobWritesEncryptsRecordsAndAnnouncesTheThreeFiles) {
  LogCapture log;
  Queue(L"A1B2C3D4E5F6");
  ASSERT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_EQ("", QueuedMacs());

  // Each "-AES" copy decrypts to its plain file.
  const struct {
    fs::path plain, copy;
    const char* column;
  } files[] = {
      {MetaFolder() / "ACMeta.json", MetaFolder() / "ACMeta-AES.json", "ACMetaMD5"},
      {MetaFolder() / "Schedule.json", MetaFolder() / "Schedule-AES.json", "ScheduleMD5"},
      {ConfigFolder() / "Config.cfg", ConfigFolder() / "Config-AES.cfg", "ConfigMD5"},
  };
  // Stops the test here if nothing was sent, since sent_[0] is read next.
  ASSERT_EQ(1u, sent_.size());
  const std::string body = Body(sent_[0]);
  for (const auto& f : files) {
    EXPECT_EQ(ReadFileBytes(f.plain), Decrypted(f.copy)) << f.copy;
    // The MD5 is taken over the encrypted copy, the file a device downloads, and the same 32
    // digits must appear in the Devices row and in the message.
    const std::string md5 = WStringToUtf8(GetFileMD5String(Utf8ToWString(f.copy.string()).c_str()).GetString());
    EXPECT_EQ(32u, md5.size());
    EXPECT_EQ(md5, site_.Query(std::string("select ") + f.column + " from Devices where ID=1")) << f.column;
    EXPECT_NE(std::string::npos, body.find(md5)) << f.column;
  }
  EXPECT_EQ(2u, ParseJson(ReadFileBytes(files[0].plain))["User"].size());
  EXPECT_EQ(kConfigText, ReadFileBytes(files[2].plain));
  for (const char* url : {"tftp://127.0.0.1/DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json",
                          "tftp://127.0.0.1/DownLoad/ACMeta/A1B2C3D4E5F6/Schedule-AES.json",
                          "tftp://127.0.0.1/DownLoad/Config/A1B2C3D4E5F6/Config-AES.cfg"}) {
    EXPECT_NE(std::string::npos, body.find(url)) << url;
  }
  EXPECT_EQ(L"127.0.0.1", sent_[0].ip);
  EXPECT_TRUE(log.Contains(L"CKeyControl::CheckKeySend:Sending KeySendMsg"));
  // The untouched device keeps its empty MD5 texts.
  EXPECT_EQ("", site_.Query("select ACMetaMD5 from Devices where ID=2"));
}

// Each file and its copy are the bytes the devices always got: recorded for
// this site when the copies were still encrypted from the plain files on
// disk. The MD5 texts stored and sent are the copies'.
TEST_F(KeySendTest, FilesAndCopiesKeepTheirBytesAndMd5Texts) {
  Queue(L"A1B2C3D4E5F6");
  ASSERT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  ASSERT_EQ(1u, sent_.size());
  const std::string body = Body(sent_[0]);
  const struct {
    fs::path plain, copy;
    const char* column;
    // Separate sums for the plain file and the copy show which stage changed: if only the copy's
    // differs, the content is the same and the encryption is not.
    const char* plainMd5;
    const char* copyMd5;
  } files[] = {
      {MetaFolder() / "ACMeta.json", MetaFolder() / "ACMeta-AES.json", "ACMetaMD5", "3ab0856998bf6e31c6a722512ac18c8f",
       "8846373c63d9025a2907acc2e559e305"},
      {MetaFolder() / "Schedule.json", MetaFolder() / "Schedule-AES.json", "ScheduleMD5",
       "8bb32d1463a027be266dd67b40fe66aa", "41efd6f1f693a090d23b7d67f4f59bb3"},
      {ConfigFolder() / "Config.cfg", ConfigFolder() / "Config-AES.cfg", "ConfigMD5", "a21b9a0876879d96b8025f8993fb680a",
       "0cf091aadb0e52e651a4b90c9804e682"},
  };
  const auto md5 = [](const fs::path& path) {
    return WStringToUtf8(GetFileMD5String(Utf8ToWString(path.string()).c_str()).GetString());
  };
  for (const auto& f : files) {
    EXPECT_EQ(f.plainMd5, md5(f.plain)) << f.plain;
    EXPECT_EQ(f.copyMd5, md5(f.copy)) << f.copy;
    EXPECT_EQ(f.copyMd5, site_.Query(std::string("select ") + f.column + " from Devices where ID=1")) << f.column;
    EXPECT_NE(std::string::npos, body.find(f.copyMd5)) << f.column;
  }
}

TEST_F(KeySendTest, AnnouncedFilesCanBeFetchedOverTftp) {
  Queue(L"A1B2C3D4E5F6");
  ASSERT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  TftpServerOptions options;
  options.root = site_.Root().string();
  // Port 0 lets the system choose a free port, so the URL can be built only after Start, from
  // Port().
  options.port = 0;
  auto server = CreateTftpServer(options);
  ASSERT_EQ(0, server->Start());
  const fs::path out = site_.Root() / "fetched.json";
  const std::string url = "tftp://127.0.0.1:" + std::to_string(server->Port()) +
                          "/DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json";
  // curl's own limit of 15 s ends before the 20 s process limit, so a stalled transfer fails with
  // curl's error.
  const auto result = orvo::process::RunAndWait({"curl", "-sS", "--max-time", "15", "-o", out.string(), url},
                                                std::chrono::seconds(20));
  // Stopped before the assertion, which would leave the test early on a failed download.
  server->Stop();
  ASSERT_EQ(0, result.exitCode);
  EXPECT_EQ(ReadFileBytes(MetaFolder() / "ACMeta.json"), Decrypted(out));
  EXPECT_EQ(site_.Query("select ACMetaMD5 from Devices where ID=1"),
            WStringToUtf8(GetFileMD5String(Utf8ToWString(out.string()).c_str()).GetString()));
}

TEST_F(KeySendTest, FailedFileKeepsTheDeviceQueuedBehindTheOthers) {
  LogCapture log;
  Queue(L"A1B2C3D4E5F6");
  Queue(L"B1B2C3D4E5F6");
  configOk_ = false;
  EXPECT_EQ(-1, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_TRUE(log.Contains(L"CKeyControl::CheckKeySend:Building the data files of A1B2C3D4E5F6 failed"));
  // The failed device is now behind the other one, so a device whose files can't be built does not
  // block the queue.
  EXPECT_EQ("B1B2C3D4E5F6;A1B2C3D4E5F6;", QueuedMacs());
  EXPECT_EQ("", site_.Query("select ConfigMD5 from Devices where ID=1"));
  EXPECT_TRUE(sent_.empty());
  configOk_ = true;
  // Two calls for two devices: B1B2C3D4E5F6 first, then the one queued again.
  EXPECT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_EQ("", QueuedMacs());
  EXPECT_EQ(2u, sent_.size());
}

// A failed send is only logged: CheckKeySend still returns 0, the MD5 texts are stored and the
// device leaves the queue, so it is not sent again by itself.
TEST_F(KeySendTest, FailedSendStillRecordsTheNewMd5Texts) {
  LogCapture log;
  sendResult_ = -1;
  Queue(L"A1B2C3D4E5F6");
  EXPECT_EQ(0, CKeyControl::GetInstance()->CheckKeySend());
  EXPECT_TRUE(log.Contains(L"CKeyControl::CheckKeySend:SendTcpMsg failed."));
  EXPECT_FALSE(log.Contains(L"Sending KeySendMsg"));
  EXPECT_EQ(32u, site_.Query("select ACMetaMD5 from Devices where ID=1").size());
  EXPECT_EQ("", QueuedMacs());
}

}  // namespace
