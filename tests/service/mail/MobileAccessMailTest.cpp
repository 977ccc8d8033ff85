#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/db/ThreadDB.h"
#include "data/settings/SystemSetting.h"
#include "platform/win/Process.h"
#include "service/mail/MobileAccessControl.h"
#include "service/mail/SmtpControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/support/LogCapture.h"
#include "tests/platform/mail/MailParse.h"
#include "tests/platform/mail/SmtpSink.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace fs = std::filesystem;

namespace {

// A sender whose Send fails the first `failures` times.
class FakeSender : public ISmtpSender {
 public:
  FakeSender(int failures, std::atomic<int>* sends) : failures_(failures), sends_(sends) {}
  void SetSubject(const wchar_t*) override {}
  void SetContent(const wchar_t*, int) override {}
  void AddAttachment(const wchar_t*) override {}
  bool Send(const wchar_t*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++*sends_;
    return failures_-- <= 0;
  }
  void Release() override { delete this; }

 private:
  int failures_;
  std::atomic<int>* sends_;
};

class CountingNotify : public ISmtpNotify {
 public:
  void OnSendSuccess(const CString& key) override {
    busyInside = CSmtpControl::GetInstance()->IsBusy();
    successes.push_back(key.str());
  }
  void OnSendFailed(const CString& key) override {
    busyInside = CSmtpControl::GetInstance()->IsBusy();
    failures.push_back(key.str());
  }
  std::vector<std::wstring> successes;
  std::vector<std::wstring> failures;
  std::atomic<bool> busyInside{false};
};

bool WaitIdle(int timeoutMs = 20000) {
  for (int i = 0; i < timeoutMs / 10 && CSmtpControl::GetInstance()->IsBusy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !CSmtpControl::GetInstance()->IsBusy();
}

int CountOf(const std::wstring& text, const std::wstring& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The mail thread keeps its own database connection for the life of the
// process, so every test of this program shares one program folder; each
// test starts from empty tables.
class MailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new orvo::test::ProgramFolder();
    orvo::process::SetExecutablePathForTesting((shared_->Root() / "ORVOServices").wstring());
    fs::create_directories(shared_->Root() / "res");
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "res" / "logo.png", shared_->Root() / "res" / "logo.png");
  }
  static void TearDownTestSuite() {
    orvo::process::SetExecutablePathForTesting(L"");
    delete shared_;
  }
  void SetUp() override {
    folder_ = shared_;
    folder_->Exec("DELETE FROM MobileAccessSendList; DELETE FROM MobileAccess; DELETE FROM User; "
                  "DELETE FROM SystemSetting;");
    CSmtpControl::GetInstance()->SetSenderFactoryForTesting(nullptr);
  }
  void TearDown() override {
    WaitIdle();
    CSmtpControl::GetInstance()->SetSenderFactoryForTesting(nullptr);
  }
  void SetSmtp(const wchar_t* user, const wchar_t* password, const wchar_t* server, int port,
               const wchar_t* nick = L"Front Desk") {
    SmtpInfo info;
    info.NickName = nick;
    info.UserName = user;
    info.Password = password;
    info.Server = server;
    info.Port = port;
    ASSERT_TRUE(::CSystemSetting::GetInstance()->SetSmtpInfo(info));
  }
  // A person with a credential; queued when notifyStatus is 1 and queue is set.
  void AddCredential(int id, const std::string& pin, const std::string& email, int notifyStatus, bool queue) {
    const std::string n = std::to_string(id);
    folder_->Exec("INSERT INTO User(ID, PersonnelID, Name, Email) VALUES(" + n + ", 'P" + n + "', 'Person " + n +
                  "', '" + email + "');");
    folder_->Exec("INSERT INTO MobileAccess(ID, UserID, Pin, Key, Status, NotifyStatus) VALUES(" + n + ", " + n +
                  ", '" + pin + "', 'K', 0, " + std::to_string(notifyStatus) + ");");
    if (queue) folder_->Exec("INSERT INTO MobileAccessSendList(MobileAccessID) VALUES(" + n + ");");
  }
  std::string NotifyStatus(const std::string& pin) {
    return folder_->Query("SELECT NotifyStatus FROM MobileAccess WHERE Pin = '" + pin + "';");
  }
  std::string Queued() { return folder_->Query("SELECT COUNT(*) FROM MobileAccessSendList;"); }
  std::string WriteEncrypted(const std::string& name, const std::string& json) {
    const fs::path plain = folder_->Root() / (name + ".plain");
    const fs::path path = folder_->Root() / name;
    std::ofstream(plain, std::ios::binary) << json;
    EXPECT_EQ(AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), path.c_str()), 0);
    return path.string();
  }
  static orvo::test::ProgramFolder* shared_;
  orvo::test::ProgramFolder* folder_ = nullptr;
};
orvo::test::ProgramFolder* MailTest::shared_ = nullptr;

}  // namespace

TEST_F(MailTest, IncompleteSettingsSendNothing) {
  CountingNotify notify;
  CSmtpControl::GetInstance()->AddNotify(&notify);
  std::atomic<int> sends{0};
  CSmtpControl::GetInstance()->SetSenderFactoryForTesting([&](const SmtpInfo&) { return new FakeSender(0, &sends); });
  struct Case {
    const wchar_t *user, *password, *server;
  } cases[] = {{L"", L"pw", L"smtp.example.org"}, {L"u@example.org", L"", L"smtp.example.org"},
               {L"u@example.org", L"pw", L""}};
  for (const auto& c : cases) {
    SetSmtp(c.user, c.password, c.server, 25);
    LogCapture log;
    CSmtpControl::GetInstance()->SendMail(L"k", L"to@example.org", L"s", L"c", nullptr);
    EXPECT_TRUE(log.Contains(L"SMTP INFO Is not correct."));
    EXPECT_FALSE(CSmtpControl::GetInstance()->IsBusy());
  }
  // No sender can be made.
  SetSmtp(L"u@example.org", L"pw", L"smtp.example.org", 25);
  CSmtpControl::GetInstance()->SetSenderFactoryForTesting([](const SmtpInfo&) { return nullptr; });
  LogCapture log;
  CSmtpControl::GetInstance()->SendMail(L"k", L"to@example.org", L"s", L"c", nullptr);
  EXPECT_TRUE(log.Contains(L"Create SMTP Sender faild."));
  EXPECT_FALSE(CSmtpControl::GetInstance()->IsBusy());
  EXPECT_EQ(sends.load(), 0);
  EXPECT_TRUE(notify.successes.empty() && notify.failures.empty());
  EXPECT_TRUE(CSmtpControl::GetInstance()->RemoveNotify(&notify));
  EXPECT_FALSE(CSmtpControl::GetInstance()->RemoveNotify(&notify));
}

TEST_F(MailTest, RetriesTwiceThenReportsTheOutcomeOnce) {
  SetSmtp(L"u@example.org", L"pw", L"smtp.example.org", 25, L"");  // an empty nick name is fine
  CountingNotify notify;
  CSmtpControl::GetInstance()->AddNotify(&notify);
  CSmtpControl::GetInstance()->AddNotify(&notify);  // registered once
  struct Case {
    int failures;
    int sends;
    std::vector<std::wstring> failureCounts;
    bool success;
  } cases[] = {{0, 1, {}, true}, {1, 2, {L"count:2."}, true}, {3, 3, {L"count:2.", L"count:1.", L"count:0."}, false}};
  for (const auto& c : cases) {
    notify.successes.clear();
    notify.failures.clear();
    std::atomic<int> sends{0};
    CSmtpControl::GetInstance()->SetSenderFactoryForTesting(
        [&](const SmtpInfo&) { return new FakeSender(c.failures, &sends); });
    LogCapture log;
    CSmtpControl::GetInstance()->SendMail(L"KEY", L"to@example.org", L"Subject", L"secret content", nullptr);
    EXPECT_TRUE(CSmtpControl::GetInstance()->IsBusy());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(sends.load(), c.sends);
    EXPECT_EQ(CountOf(log.Text(), L"Send Email faild, to:to@example.org, subject:Subject, last retry "),
              static_cast<int>(c.failureCounts.size()));
    for (const auto& count : c.failureCounts) EXPECT_TRUE(log.Contains(count)) << c.failures;
    EXPECT_EQ(CountOf(log.Text(), L"Send Email success, to:to@example.org, subject:Subject."), c.success ? 1 : 0);
    EXPECT_EQ(notify.successes, c.success ? std::vector<std::wstring>{L"KEY"} : std::vector<std::wstring>{});
    EXPECT_EQ(notify.failures, c.success ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"KEY"});
    EXPECT_TRUE(notify.busyInside.load());  // busy until the observers have returned
    EXPECT_FALSE(log.Contains(L"secret content"));
  }
  CSmtpControl::GetInstance()->RemoveNotify(&notify);
}

TEST_F(MailTest, PinMailReachesALoopbackServer) {
  orvo::test::SmtpSink sink;
  ASSERT_GT(sink.Port(), 0);
  SetSmtp(L"desk@example.org", L"S3cret-pw", L"127.0.0.1", sink.Port());
  auto* control = CMobileAccessControl::GetInstance();
  EXPECT_EQ(control->OnTimer(), -1);  // nothing queued
  AddCredential(1, "123456", "person@example.org", 1, true);
  AddCredential(2, "222222", "other@example.org", 1, true);
  AddCredential(3, "333333", "third@example.org", 2, true);  // not NotifyStatus 1: never mailed

  LogCapture log;
  ASSERT_EQ(control->OnTimer(), 0);
  EXPECT_EQ(control->OnTimer(), -1);  // busy: the next one waits
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(NotifyStatus("123456"), "2");
  EXPECT_EQ(Queued(), "2");
  ASSERT_EQ(control->OnTimer(), 0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(NotifyStatus("222222"), "2");
  EXPECT_EQ(control->OnTimer(), -1);
  EXPECT_EQ(NotifyStatus("333333"), "2");
  EXPECT_EQ(Queued(), "1");

  const auto mail = orvo::test::ParseMail(sink.Message(1));
  EXPECT_NE(sink.Envelope(1).find("person@example.org"), std::string::npos);
  EXPECT_EQ(mail.headers.at("subject"), "Mobile Access");
  EXPECT_EQ(mail.headers.at("from"), "\"Front Desk\" <desk@example.org>");
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[0].body, control->BuildMailContent(L"123456").ToUtf8());
  EXPECT_NE(mail.parts[0].body.find("<b>PIN: 123456</b>"), std::string::npos);
  EXPECT_NE(mail.parts[0].body.find("src=\"cid:logo.png\" style=\"max-width: 100%; height"), std::string::npos);
  EXPECT_EQ(mail.parts[1].headers.at("content-id"), "<logo.png>");
  std::ifstream logo(folder_->Root() / "res" / "logo.png", std::ios::binary);
  EXPECT_EQ(mail.parts[1].body, std::string(std::istreambuf_iterator<char>(logo), {}));
  EXPECT_NE(sink.Envelope(2).find("other@example.org"), std::string::npos);
  // Neither PIN nor password nor content reaches the log.
  for (const wchar_t* secret : {L"123456", L"222222", L"S3cret-pw", L"authentication code"})
    EXPECT_FALSE(log.Contains(secret)) << secret;
}

TEST_F(MailTest, RefusedThreeTimesMarksTheMailFailed) {
  orvo::test::SmtpSink refusing(true);
  SetSmtp(L"desk@example.org", L"pw", L"localhost", refusing.Port());
  AddCredential(1, "123456", "person@example.org", 1, true);
  CountingNotify notify;
  CSmtpControl::GetInstance()->AddNotify(&notify);
  LogCapture log;
  ASSERT_EQ(CMobileAccessControl::GetInstance()->OnTimer(), 0);
  ASSERT_TRUE(WaitIdle());
  CSmtpControl::GetInstance()->RemoveNotify(&notify);
  EXPECT_EQ(refusing.RefusedCount(), 3);
  EXPECT_EQ(CountOf(log.Text(), L"Send Email faild"), 3);
  EXPECT_EQ(notify.failures, std::vector<std::wstring>{L"123456"});
  EXPECT_EQ(NotifyStatus("123456"), "3");
  EXPECT_EQ(Queued(), "0");
}

TEST_F(MailTest, UploadedStatusFileAndSingleReports) {
  auto* control = CMobileAccessControl::GetInstance();
  AddCredential(1, "111111", "a@example.org", 0, false);
  AddCredential(2, "222222", "b@example.org", 0, false);

  std::map<CString, int> statuses;
  const std::string good = WriteEncrypted(
      "good.json", R"({"MobileAccess":[{"Pin":"111111","Status":1},{"Pin":"222222","Status":0},)"
                   R"({"Pin":"222222","Status":1.7},{"Pin":5,"Status":1},{"Pin":"999999","Status":"x"},7,)"
                   R"({"Status":1}], "Other": 1})");
  ASSERT_TRUE(control->ImportMobileAccessFile(CString::FromUtf8(good), &statuses));
  EXPECT_FALSE(std::filesystem::exists(good)) << "no PIN stays on disk in the clear";
  EXPECT_EQ(statuses, (std::map<CString, int>{{L"", 1}, {L"111111", 1}, {L"222222", 1}}));
  EXPECT_TRUE(control->UpdateStatusList(statuses));
  EXPECT_EQ(folder_->Query("SELECT group_concat(Status) FROM MobileAccess ORDER BY ID;"), "1,1");

  struct Case {
    const char* json;
    bool encrypted;
    bool ok;
  } cases[] = {{R"({"MobileAccess":[]})", true, true},  {R"({"Other":[]})", true, true},
               {R"({"MobileAccess":{}})", true, false}, {"not json", true, false},
               {R"([1,2])", true, false},               {R"({"MobileAccess":[]})", false, false}};
  for (const auto& c : cases) {
    std::string path = (folder_->Root() / "case.json").string();
    if (c.encrypted) {
      path = WriteEncrypted("case.json", c.json);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.json;
    }
    std::map<CString, int> found;
    EXPECT_EQ(control->ImportMobileAccessFile(CString::FromUtf8(path), &found), c.ok) << c.json;
    EXPECT_TRUE(found.empty()) << c.json;
    // Decrypted, it is removed whatever it held; a file that is not an
    // encrypted upload is left as it was.
    EXPECT_EQ(std::filesystem::exists(path), !c.encrypted) << c.json;
  }
  EXPECT_FALSE(control->ImportMobileAccessFile(CString::FromUtf8((folder_->Root() / "none.json").string()), nullptr));

  EXPECT_TRUE(control->UpdateStatus(L"111111", 0));
  EXPECT_FALSE(control->UpdateStatus(L"000000", 1));
  EXPECT_EQ(folder_->Query("SELECT Status FROM MobileAccess WHERE ID = 1;"), "0");
}
