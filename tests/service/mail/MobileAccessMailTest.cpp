/*
 * Drives the mail queue and the import of encrypted status files through their process-wide
 * singletons, against a real database in a folder shared by the tests. A mail runs from a queued
 * credential through OnTimer to a background send, whose outcome lands in NotifyStatus and in the
 * registered observers; WaitIdle is the point after which a test may read those results. Status
 * files are encrypted into the same folder, imported into a map of PIN to status, and checked for
 * what was read and whether the file is gone. A whole-document jsoncpp parser kept here serves as
 * the reference for that import.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/settings/SystemSetting.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "service/mail/MobileAccessControl.h"
#include "service/mail/SmtpControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/records/RecordImport.h"
#include "tests/support/LogCapture.h"
#include "tests/platform/mail/MailParse.h"
#include "tests/platform/mail/SmtpSink.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/records/UploadTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A sender whose Send fails the first `failures` times.
class FakeSender : public ISmtpSender {
 public:
  // The counter belongs to the test because the sender is destroyed by its own Release, and the
  // test still needs the number of sends afterwards. It must outlive the send, so a test waits for
  // idle before letting it go out of scope.
  FakeSender(int failures, std::atomic<int>* sends) : failures_(failures), sends_(sends) {}
  void SetSubject(const wchar_t*) override {}
  void SetContent(const wchar_t*, int) override {}
  void AddAttachment(const wchar_t*) override {}
  bool Send(const wchar_t*) override {
    // The pause keeps a send under way long enough for a test to see IsBusy right after SendMail
    // returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++*sends_;
    // The post-decrement compares the old value: with failures 1 the first call sees 1 and returns
    // false, the second sees 0 and returns true.
    return failures_-- <= 0;
  }
  void Release() override { delete this; }

 private:
  int failures_;
  std::atomic<int>* sends_;
};

// Records what the observer calls deliver and whether the control still counted as busy at that
// moment. The vectors have no lock, so a test reads or clears them while no mail is being sent.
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

// Polls every 10 ms, up to 2000 times for the default timeout, and asks once more at the end, so a
// timeout is told apart from a mail that finished during the last sleep.
bool WaitIdle(int timeoutMs = 20000) {
  for (int i = 0; i < timeoutMs / 10 && CSmtpControl::GetInstance()->IsBusy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !CSmtpControl::GetInstance()->IsBusy();
}

// The search resumes one character after the last hit, so overlapping matches would be counted
// too.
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
    // The executable path is set before a test runs, so that paths taken from it lead into the
    // shared folder, where the logo for the mail is copied next.
    orvo::process::SetExecutablePathForTesting((shared_->Root() / "ORVOServices").wstring());
    fs::create_directories(shared_->Root() / "res");
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "res" / "logo.png", shared_->Root() / "res" / "logo.png");
  }
  static void TearDownTestSuite() {
    // The override is dropped before the folder it points into is deleted.
    orvo::process::SetExecutablePathForTesting(L"");
    delete shared_;
  }
  void SetUp() override {
    folder_ = shared_;
    // Rows that refer to others go first: queue entries before credentials, credentials before
    // their users.
    folder_->Exec("DELETE FROM MobileAccessSendList; DELETE FROM MobileAccess; DELETE FROM User; "
                  "DELETE FROM SystemSetting;");
    // With no factory set the control makes its real SMTP sender, which the loopback tests depend
    // on.
    CSmtpControl::GetInstance()->SetSenderFactoryForTesting(nullptr);
  }
  void TearDown() override {
    // A mail still under way would write its outcome into the tables that the next test has just
    // emptied, so idle comes first. The factory is then cleared because the lambdas installed by
    // tests capture local variables that no longer exist.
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
  // Gives the column as text, so callers compare with "2" or "3". In these tests a delivered mail
  // leaves 2 and one that failed for good leaves 3.
  std::string NotifyStatus(const std::string& pin) {
    return folder_->Query("SELECT NotifyStatus FROM MobileAccess WHERE Pin = '" + pin + "';");
  }
  std::string Queued() { return folder_->Query("SELECT COUNT(*) FROM MobileAccessSendList;"); }
  // Leaves two files in the folder, the encrypted one under the given name and its source with
  // .plain added; a second call with the same name replaces both.
  std::string WriteEncrypted(const std::string& name, const std::string& json) {
    const fs::path plain = folder_->Root() / (name + ".plain");
    const fs::path path = folder_->Root() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the encryption reads the file.
    std::ofstream(plain, std::ios::binary) << json;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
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
  // In each case one of user, password and server is blank and the others are filled, so the
  // refusal can be tied to that single field.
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
  // The settings are complete by now, so the call gets past their check and stops at the missing
  // sender, with a log line of its own.
  CSmtpControl::GetInstance()->SetSenderFactoryForTesting([](const SmtpInfo&) { return nullptr; });
  LogCapture log;
  CSmtpControl::GetInstance()->SendMail(L"k", L"to@example.org", L"s", L"c", nullptr);
  EXPECT_TRUE(log.Contains(L"Create SMTP Sender faild."));
  EXPECT_FALSE(CSmtpControl::GetInstance()->IsBusy());
  EXPECT_EQ(sends.load(), 0);
  EXPECT_TRUE(notify.successes.empty() && notify.failures.empty());
  // The observer is a local, so it has to be unregistered before the test ends. The second call
  // returns false because nothing is left to remove.
  EXPECT_TRUE(CSmtpControl::GetInstance()->RemoveNotify(&notify));
  EXPECT_FALSE(CSmtpControl::GetInstance()->RemoveNotify(&notify));
}

TEST_F(MailTest, RetriesTwiceThenReportsTheOutcomeOnce) {
  SetSmtp(L"u@example.org", L"pw", L"smtp.example.org", 25, L"");  // an empty nick name is fine
  CountingNotify notify;
  CSmtpControl::GetInstance()->AddNotify(&notify);
  CSmtpControl::GetInstance()->AddNotify(&notify);  // registered once
  // At most three attempts are made, and the number logged after a failure is the attempts left.
  // With one failure, the first send logs count:2. and the second succeeds, giving 2 sends; with
  // three, the counts run 2, 1, 0 and the mail is reported as failed.
  struct Case {
    int failures;
    int sends;
    std::vector<std::wstring> failureCounts;
    bool success;
  } cases[] = {{0, 1, {}, true}, {1, 2, {L"count:2."}, true}, {3, 3, {L"count:2.", L"count:1.", L"count:0."}, false}};
  for (const auto& c : cases) {
    // The observer lives across the cases, so its lists are emptied to let the exact comparisons
    // below cover one mail.
    notify.successes.clear();
    notify.failures.clear();
    std::atomic<int> sends{0};
    CSmtpControl::GetInstance()->SetSenderFactoryForTesting(
        [&](const SmtpInfo&) { return new FakeSender(c.failures, &sends); });
    LogCapture log;
    CSmtpControl::GetInstance()->SendMail(L"KEY", L"to@example.org", L"Subject", L"secret content", nullptr);
    EXPECT_TRUE(CSmtpControl::GetInstance()->IsBusy());
    // Nothing below may be read until the mail thread is done with the lists and with sends, which
    // the factory holds by reference.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(sends.load(), c.sends);
    EXPECT_EQ(CountOf(log.Text(), L"Send Email faild, to:to@example.org, subject:Subject, last retry "),
              static_cast<int>(c.failureCounts.size()));
    for (const auto& count : c.failureCounts) EXPECT_TRUE(log.Contains(count)) << c.failures;
    EXPECT_EQ(CountOf(log.Text(), L"Send Email success, to:to@example.org, subject:Subject."), c.success ? 1 : 0);
    // A single entry also shows that adding the observer twice did not make it be told twice.
    EXPECT_EQ(notify.successes, c.success ? std::vector<std::wstring>{L"KEY"} : std::vector<std::wstring>{});
    EXPECT_EQ(notify.failures, c.success ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"KEY"});
    EXPECT_TRUE(notify.busyInside.load());  // busy until the observers have returned
    EXPECT_FALSE(log.Contains(L"secret content"));
  }
  CSmtpControl::GetInstance()->RemoveNotify(&notify);
}

// OnTimer returns 0 when it has started a mail and -1 when it has not, whether the queue offers
// nothing to send or a mail is still under way. One call starts one mail, so two sendable
// credentials need two calls with a wait between them.
TEST_F(MailTest, PinMailReachesALoopbackServer) {
  orvo::test::SmtpSink sink;
  ASSERT_GT(sink.Port(), 0);
  SetSmtp(L"desk@example.org", L"S3cret-pw", L"127.0.0.1", sink.Port());
  auto* control = CMobileAccessControl::GetInstance();
  EXPECT_EQ(control->OnTimer(), -1);  // nothing queued
  AddCredential(1, "123456", "person@example.org", 1, true);
  AddCredential(2, "222222", "other@example.org", 1, true);
  AddCredential(3, "333333", "third@example.org", 2, true);  // not NotifyStatus 1: never mailed

  // Opened before the first mail and read at the end, so the search for secrets covers both mails.
  LogCapture log;
  ASSERT_EQ(control->OnTimer(), 0);
  EXPECT_EQ(control->OnTimer(), -1);  // busy: the next one waits
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(NotifyStatus("123456"), "2");
  // Three rows were queued; the row of a delivered mail is removed, leaving 2 here and 1 after the
  // second mail. The last one belongs to the credential with NotifyStatus 2, which is passed over
  // but not removed.
  EXPECT_EQ(Queued(), "2");
  ASSERT_EQ(control->OnTimer(), 0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(NotifyStatus("222222"), "2");
  EXPECT_EQ(control->OnTimer(), -1);
  EXPECT_EQ(NotifyStatus("333333"), "2");
  EXPECT_EQ(Queued(), "1");

  // The sink counts from 1, so this is the mail of credential 1, sent before that of credential 2.
  const auto mail = orvo::test::ParseMail(sink.Message(1));
  EXPECT_NE(sink.Envelope(1).find("person@example.org"), std::string::npos);
  EXPECT_EQ(mail.headers.at("subject"), "Mobile Access");
  EXPECT_EQ(mail.headers.at("from"), "\"Front Desk\" <desk@example.org>");
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[0].body, control->BuildMailContent(L"123456").ToUtf8());
  EXPECT_NE(mail.parts[0].body.find("<b>PIN: 123456</b>"), std::string::npos);
  EXPECT_NE(mail.parts[0].body.find("src=\"cid:logo.png\" style=\"max-width: 100%; height"), std::string::npos);
  // The id has to equal the name after cid: in the HTML body, or a mail reader could not show the
  // attached logo inside the text.
  EXPECT_EQ(mail.parts[1].headers.at("content-id"), "<logo.png>");
  std::ifstream logo(folder_->Root() / "res" / "logo.png", std::ios::binary);
  // Byte for byte the file on disk, which shows that the encoding used for transport did not alter
  // the binary part.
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
  // Unregistered as soon as the control is idle, before the checks, since the observer is a local
  // of this test.
  CSmtpControl::GetInstance()->RemoveNotify(&notify);
  EXPECT_EQ(refusing.RefusedCount(), 3);
  EXPECT_EQ(CountOf(log.Text(), L"Send Email faild"), 3);
  // The key handed to observers is the PIN, which is how an outcome finds its way back to the
  // credential.
  EXPECT_EQ(notify.failures, std::vector<std::wstring>{L"123456"});
  EXPECT_EQ(NotifyStatus("123456"), "3");
  // A mail that failed for good leaves the queue as well, so a later timer call does not start it
  // again.
  EXPECT_EQ(Queued(), "0");
}

TEST_F(MailTest, UploadedStatusFileAndSingleReports) {
  auto* control = CMobileAccessControl::GetInstance();
  AddCredential(1, "111111", "a@example.org", 0, false);
  AddCredential(2, "222222", "b@example.org", 0, false);

  std::map<CString, int> statuses;
  // The second entry of 222222 replaces the first, and its 1.7 is cut to 1. The number as PIN, the
  // text as status and the bare 7 are skipped without refusing the file, while the entry with no
  // PIN is taken under the empty one.
  const std::string good = WriteEncrypted(
      "good.json", R"({"MobileAccess":[{"Pin":"111111","Status":1},{"Pin":"222222","Status":0},)"
                   R"({"Pin":"222222","Status":1.7},{"Pin":5,"Status":1},{"Pin":"999999","Status":"x"},7,)"
                   R"({"Status":1}], "Other": 1})");
  ASSERT_TRUE(control->ImportMobileAccessFile(CString::FromUtf8(good), &statuses));
  EXPECT_FALSE(std::filesystem::exists(good)) << "no PIN stays on disk in the clear";
  EXPECT_EQ(statuses, (std::map<CString, int>{{L"", 1}, {L"111111", 1}, {L"222222", 1}}));
  // The empty PIN matches no credential here, yet the list update still reports success; a single
  // update of an unknown PIN, further down, reports false.
  EXPECT_TRUE(control->UpdateStatusList(statuses));
  EXPECT_EQ(folder_->Query("SELECT group_concat(Status) FROM MobileAccess ORDER BY ID;"), "1,1");

  // Against the credentials' statuses, only the changes of known PINs are
  // kept (a later entry of a PIN still wins, also when it changes
  // nothing).
  const std::map<CString, int> current = control->GetStatuses();
  EXPECT_EQ(current, (std::map<CString, int>{{L"111111", 1}, {L"222222", 1}}));
  std::map<CString, int> changes;
  // 111111 goes to 0 and then 2, which differs from its current 1 and is kept. 222222 goes to 0
  // and then back to its current 1, so it drops out; 333333 has no credential and drops out too.
  const std::string some = WriteEncrypted(
      "some.json", R"({"MobileAccess":[{"Pin":"111111","Status":0},{"Pin":"222222","Status":0},)"
                   R"({"Pin":"222222","Status":1},{"Pin":"333333","Status":0},{"Pin":"111111","Status":2}]})");
  ASSERT_TRUE(control->ImportMobileAccessFile(CString::FromUtf8(some), &changes, &current));
  EXPECT_EQ(changes, (std::map<CString, int>{{L"111111", 2}}));

  // An object without MobileAccess counts as an empty list and is accepted. The member must be an
  // array and the document an object, otherwise the file is refused; the last case holds good JSON
  // but was not encrypted.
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
  // A missing file is refused in the same way, also when no map is given.
  EXPECT_FALSE(control->ImportMobileAccessFile(CString::FromUtf8((folder_->Root() / "none.json").string()), nullptr));

  EXPECT_TRUE(control->UpdateStatus(L"111111", 0));
  EXPECT_FALSE(control->UpdateStatus(L"000000", 1));
  EXPECT_EQ(folder_->Query("SELECT Status FROM MobileAccess WHERE ID = 1;"), "0");
}

namespace {

// What the import made of a status file's plain content when it parsed it
// whole: accepted or not, the statuses and how many entries were malformed.
struct WholeImport {
  bool ok = false;
  bool threw = false;
  std::map<CString, int> statuses;
  int malformed = 0;
};

// Turns a status value into an int, or returns false for a malformed one. jsoncpp's isDouble is
// also true for integers, so every number takes the first branch, while null gives 0 and booleans
// give 0 or 1 through the second; strings, arrays and objects are refused.
bool WholeStatus(const Json::Value& value, int* status) {
  if (value.isDouble()) {
    // Cutting toward zero comes before the range check, so 2147483647.9 becomes 2147483647 and
    // passes, while 2147483648 fails; -1.7 becomes -1.
    const double number = std::trunc(value.asDouble());
    // The cast of a double outside int's range is undefined, so the range is checked first.
    // Written as a negated conjunction, the test would refuse a NaN as well.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return false;
    *status = static_cast<int>(number);
    return true;
  }
  // Asked before asInt, which throws for a type it cannot convert.
  if (!value.isConvertibleTo(Json::intValue)) return false;
  *status = value.asInt();
  return true;
}

// The reference that the import is compared with: it states in plain steps which documents are
// accepted, which entries count and which are malformed. A result with ok false carries no
// statuses.
WholeImport ImportWhole(const std::string& content) {
  orvo::test::WholeParse parsed = orvo::test::ParseWhole(content);
  WholeImport read;
  read.threw = parsed.result == orvo::test::WholeResult::kThrew;
  const Json::Value& root = parsed.value;
  if (parsed.result != orvo::test::WholeResult::kAccepted || !root.isObject()) return read;
  // A missing member falls back to an empty array and is accepted, whereas a member that is
  // present but not an array is refused just below.
  const Json::Value list = root.get("MobileAccess", Json::Value(Json::arrayValue));
  if (!list.isArray()) return read;
  read.ok = true;
  for (const Json::Value& element : list) {
    // Elements that are not objects are passed over without being counted as malformed.
    if (!element.isObject()) continue;
    const Json::Value pinValue = element.get("Pin", Json::Value(""));
    int status = 0;
    // A missing Pin reads as an empty string and a missing Status as null, hence 0; neither makes
    // the entry malformed.
    if (!pinValue.isString() || !WholeStatus(element.get("Status", Json::Value()), &status)) {
      ++read.malformed;
      continue;
    }
    // Room for 19 characters and the terminator, so a 19-digit PIN just fits. Since the key is
    // built from a terminated buffer, it also ends at an embedded NUL: P, NUL, x becomes P.
    wchar_t pin[20] = {};
    SafeWcscpy(pin, 20, orvo::text::Utf8ToWide(pinValue.asString()).c_str());
    // Assignment rather than insertion, so the last entry of a PIN wins.
    read.statuses[pin] = status;
  }
  return read;
}

std::string Entries(const std::string& elements) { return "{\"MobileAccess\":[" + elements + "]}"; }

// Status files as devices write them, and as they may go wrong.
std::string MakeStatusFile(orvo::test::Chooser& choose) {
  auto below = [&](size_t n) { return choose.Below(n); };
  auto pick = [&](std::initializer_list<std::string> choices) { return choose.Pick(choices); };
  std::string doc = "{";
  // A second MobileAccess member may come before the main list here, or after it near the end, to
  // show which of two equal names counts.
  if (below(10) == 0) doc += "\"MobileAccess\":" + pick({"[{\"Pin\":\"early\",\"Status\":1}]", "5", "{}"}) + ",";
  doc += "\"MobileAccess\":[";
  const size_t count = below(8);
  for (size_t i = 0; i < count; ++i) {
    if (below(10) == 0) {
      doc += pick({"7", "\"x\"", "[]", "null"});
    } else {
      doc += "{";
      // Members are drawn independently, so an entry may lack its PIN or status, or carry one of
      // them twice.
      const size_t members = below(4);
      for (size_t m = 0; m < members; ++m) {
        const bool pin = below(2) == 0;
        doc += pin ? pick({"\"Pin\":", "\"Pin\":", "\"pin\":"}) : pick({"\"Status\":", "\"Status\":", "\"Other\":"});
        // The values sit around the limits of the reference: PINs of 19 and 20 digits, an embedded
        // NUL, wrong types, and numbers just inside and outside the range of int.
        doc += pin ? pick({"\"111111\"", "\"222222\"", "\"\"", "5", "null", "\"1234567890123456789\"",
                           "\"12345678901234567890\"", "\"P\\u00001\"", "\"\\u00e9\u00e9\"", "[]", "true"})
                   : pick({"0", "1", "2", "-1", "1.7", "-1.7", "true", "false", "null", "\"1\"", "[]", "{}",
                           "2147483647.9", "2147483648", "-2147483649", "3000000000", "-0.0", "1e3", "+1"});
        if (m + 1 < members) doc += ",";
      }
      doc += "}";
    }
    // Now and then a comma follows the last element, leaving the array with a trailing one.
    if (i + 1 < count || below(10) == 0) doc += ",";
  }
  doc += "]";
  if (below(10) == 0) doc += ",\"MobileAccess\":" + pick({"[]", "[{\"Pin\":\"late\",\"Status\":2}]", "0", "null"});
  // Leaving out the closing brace gives a document that is cut off at its end.
  doc += below(40) == 0 ? "" : "}";
  if (below(20) == 0) doc += pick({" trailing", "/* c */"});
  return doc;
}

}  // namespace

// Status files give what the import gave when it parsed them whole; an
// encrypted file is removed once read, and the malformed entries of a file
// are told in one line with their count. A document nested too deep (which
// the whole parse threw on, leaving the decrypted file behind) is refused
// and removed too.
TEST_F(MailTest, StatusFilesReadAsTheWholeDocumentImportReadThem) {
  auto* control = CMobileAccessControl::GetInstance();
  // Written by hand for cases that chance may miss. The two with nested brackets add 997 and 998
  // arrays to the object, array and object around them, reaching depths of 1000 and 1001, one on
  // either side of the accepted depth.
  std::vector<std::string> docs = {
      "", "{}", "[]", "\"MobileAccess\"", "{\"MobileAccess\":null}", "{\"MobileAccess\":{}}", Entries(""),
      Entries("{\"Pin\":\"1\",\"Status\":1}") + " trailing", "\xEF\xBB\xBF" + Entries("{\"Pin\":\"1\",\"Status\":1}"),
      "/* c */" + Entries("{\"Pin\":\"1\" /* c */,\"Status\":2} // c\n"),
      "{\"MobileAccess\":[{\"Pin\":\"1\",\"Status\":1}],\"MobileAccess\":[{\"Pin\":\"2\",\"Status\":2}]}",
      "{\"MobileAccess\":[{\"Pin\":\"1\",\"Status\":1}],\"MobileAccess\":5}",
      "{\"MobileAccess\":5,\"MobileAccess\":[{\"Pin\":\"2\",\"Status\":2}]}",
      "{\"MobileAccess\":[{\"Pin\":\"1\",\"Status\":\"x\"}],\"MobileAccess\":[{\"Pin\":\"2\",\"Status\":2}]}",
      Entries("{\"Pin\":\"1\",\"Status\":1.7},{\"Pin\":\"2\",\"Status\":-1.7},{\"Pin\":\"3\",\"Status\":2147483647.9},"
              "{\"Pin\":\"4\",\"Status\":2147483648},{\"Pin\":\"5\",\"Status\":-2147483648.5},"
              "{\"Pin\":\"6\",\"Status\":-2147483649},{\"Pin\":\"7\",\"Status\":3000000000},{\"Pin\":\"8\",\"Status\":-0.0}"),
      Entries("{\"Pin\":\"1\",\"Status\":true},{\"Pin\":\"2\",\"Status\":false},{\"Pin\":\"3\",\"Status\":null},"
              "{\"Pin\":\"4\"},{\"Pin\":\"5\",\"Status\":\"1\"},{\"Pin\":\"6\",\"Status\":[]},{\"Pin\":\"7\",\"Status\":{}},"
              "{\"Pin\":\"8\",\"Status\":1e3},{\"Pin\":\"9\",\"Status\":18446744073709551615}"),
      Entries("{\"Status\":1},{\"Pin\":5,\"Status\":1},{\"Pin\":null,\"Status\":1},{\"Pin\":[\"1\"],\"Status\":1},"
              "{\"Pin\":\"1234567890123456789\",\"Status\":3},{\"Pin\":\"12345678901234567890\",\"Status\":4},"
              "{\"Pin\":\"P\\u0000x\",\"Status\":5},{\"Pin\":\"" + std::string(5000, '9') + "\",\"Status\":6}"),
      Entries("{\"Pin\":\"1\",\"Status\":1,\"Pin\":\"2\"},{\"Pin\":\"3\",\"Status\":\"x\",\"Status\":4},7,\"x\",[],null"),
      Entries("{\"Pin\":\"1\",\"Status\":1e400}"), Entries("{\"Pin\":\"\\q\",\"Status\":1}"),
      Entries("{\"Pin\":\"1\",\"Nested\":" + std::string(997, '[') + std::string(997, ']') + "}"),
      Entries("{\"Pin\":\"1\",\"Nested\":" + std::string(998, '[') + std::string(998, ']') + "}"),
  };
  // A fixed seed gives the same 600 documents in each run, so a failure can be repeated.
  orvo::test::Chooser choose(4242);
  for (int i = 0; i < 600; ++i) docs.push_back(MakeStatusFile(choose));
  int accepted = 0;
  for (const std::string& doc : docs) {
    const WholeImport expected = ImportWhole(doc);
    accepted += expected.ok ? 1 : 0;
    const std::string path = WriteEncrypted("status.json", doc);
    // The map starts with an entry of its own, to show that an import adds to what the caller
    // holds and that a refused file leaves it unchanged.
    std::map<CString, int> statuses{{L"kept", 9}};
    LogCapture log;
    EXPECT_EQ(control->ImportMobileAccessFile(CString::FromUtf8(path), &statuses), expected.ok) << orvo::test::Show(doc);
    EXPECT_FALSE(fs::exists(path)) << orvo::test::Show(doc);
    std::map<CString, int> want = expected.statuses;
    // The entry stays at 9 unless the document itself names that PIN.
    want[L"kept"] = want.count(L"kept") != 0 ? want[L"kept"] : 9;
    if (!expected.ok) want = {{L"kept", 9}};
    EXPECT_EQ(statuses, want) << orvo::test::Show(doc);
    // However many entries are malformed, an accepted file yields one line. The list with mixed
    // status types has four of them (the string, the array, the object and the number too large),
    // so its line must read ": 4 entries of ".
    const std::vector<std::wstring> lines = log.MarksOf(L"are malformed and skipped");
    EXPECT_EQ(lines.size(), expected.ok && expected.malformed > 0 ? 1u : 0u) << orvo::test::Show(doc);
    if (expected.ok && expected.malformed > 0) {
      EXPECT_TRUE(log.Contains(L": " + std::to_wstring(expected.malformed) + L" entries of ")) << orvo::test::Show(doc);
    }
    // Without a map, only the decision.
    const std::string again = WriteEncrypted("status.json", doc);
    EXPECT_EQ(control->ImportMobileAccessFile(CString::FromUtf8(again), nullptr), expected.ok) << orvo::test::Show(doc);
  }
  // Guards the comparison itself: if nearly every document were refused, the loop would pass while
  // hardly testing how entries are read.
  EXPECT_GT(accepted, 300);
}

// A device's SyncMobileAccess that names no regular file of at most an
// upload's size is answered as missing (1): nothing of it is read, and it
// is left as it is (what a link names too). The same name as an ordinary
// status file is hashed and read: another MD5 text keeps it (2), its own
// has its statuses taken and the file removed (0).
TEST_F(MailTest, ASyncedStatusFileIsReadOnlyWhenItIsARegularFileWithinTheUploadLimit) {
  auto* control = CMobileAccessControl::GetInstance();
  AddCredential(1, "111111", "a@example.org", 0, false);
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Kept outside Upload as the source for what is planted, so its content can be compared after
  // each attempt.
  const fs::path outside = WriteEncrypted("outside.json", R"({"MobileAccess":[{"Pin":"111111","Status":1}]})");
  const std::string content = read(outside);
  const fs::path upload = folder_->Root() / "Upload";
  for (const auto& c : orvo::test::kNotAnUploads) {
    SCOPED_TRACE(c.what);
    const orvo::test::PlantedUpload planted = orvo::test::PlantNotAnUpload(
        c.kind, upload, "AABBCCDDEEFF", "status.json", outside, content, GetUploadSizeLimit());
    const std::string before = orvo::test::DescribeEntry(planted.entry);
    std::map<CString, int> statuses;
    EXPECT_EQ(control->SyncMobileAccessFile(L"status.json", L"AABBCCDDEEFF", CString::FromUtf8(planted.md5),
                                            &statuses),
              1);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(orvo::test::DescribeEntry(planted.entry), before);
    if (!planted.kept.empty()) EXPECT_EQ(read(planted.kept), content);
    // The next kind of entry is planted under the same name, so the device's folder is cleared
    // first.
    fs::remove_all(upload / "AABBCCDDEEFF");
  }
  const fs::path file = upload / "AABBCCDDEEFF" / "status.json";
  fs::create_directories(file.parent_path());
  fs::copy_file(outside, file);
  // Taken from the file as it lies on disk, in encrypted form.
  const CString md5 = GetFileMD5String(CString::FromUtf8(file.string()));
  std::map<CString, int> statuses;
  // The mismatch is tried first because it keeps the file; a matching call removes it, and there
  // would be nothing left to compare.
  EXPECT_EQ(control->SyncMobileAccessFile(L"status.json", L"AABBCCDDEEFF", CString(std::wstring(32, L'0')), &statuses), 2);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(control->SyncMobileAccessFile(L"status.json", L"AABBCCDDEEFF", md5, &statuses), 0);
  EXPECT_EQ(statuses, (std::map<CString, int>{{L"111111", 1}}));
  EXPECT_FALSE(fs::exists(file));
}

// The device's folder Upload/<MAC> is replaced by a link to a folder
// outside Upload after its status file's path was chosen: the file the
// link reaches is neither read nor removed, and a file read before the
// swap is not removed through the link either (a second name of it outside
// stays).
TEST_F(MailTest, AStatusFileIsNeitherReadNorRemovedThroughALinkInItsFoldersPlace) {
  auto* control = CMobileAccessControl::GetInstance();
  AddCredential(1, "111111", "a@example.org", 0, false);
  const fs::path upload = folder_->Root() / "Upload";
  const fs::path own = upload / "AABBCCDDEEFF";
  const fs::path elsewhere = folder_->Root() / "elsewhere";
  // Starts from a fresh folder each time, since the rename in swap needs its target to be free. On
  // the second call the device's folder is still a link, and remove_all deletes a link without
  // touching what it points to.
  const auto plant = [&] {
    fs::remove_all(own);
    fs::remove_all(elsewhere);
    fs::create_directories(own);
    fs::copy_file(WriteEncrypted("status.json", R"({"MobileAccess":[{"Pin":"111111","Status":1}]})"),
                  own / "status.json");
    const CString path = GetUploadedFilePath(L"status.json", L"AABBCCDDEEFF");
    EXPECT_EQ(path.ToUtf8(), (own / "status.json").string());
    return path;
  };
  // The folder moved outside Upload and a link put in its place.
  const auto swap = [&] {
    fs::rename(own, elsewhere);
    fs::create_symlink(elsewhere, own);
  };

  const CString path = plant();
  swap();
  std::map<CString, int> statuses;
  EXPECT_FALSE(control->ImportMobileAccessFile(path, &statuses));
  EXPECT_TRUE(statuses.empty());
  CRegularFile::Refusal refusal = CRegularFile::Refusal::kNone;
  EXPECT_FALSE(OpenUploadedFile(path, &refusal).IsOpen());
  // The refusal is given as not regular, although the file at the end of the link is an ordinary
  // one: the link within the path is what counts.
  EXPECT_EQ(refusal, CRegularFile::Refusal::kNotRegular);
  const auto text = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(orvo::test::DescribeEntry(own), "a link to " + elsewhere.string());
  // WriteEncrypted left its own copy in the program folder, which serves as the unchanged original
  // here.
  EXPECT_EQ(text(elsewhere / "status.json"), text(folder_->Root() / "status.json"));

  const CString again = plant();
  // Opened while the folder is still the real one, so the handle refers to the right file when the
  // name is redirected below.
  const CRegularFile read = OpenUploadedFile(again);
  ASSERT_TRUE(read.IsOpen());
  fs::create_directories(elsewhere);
  // A hard link makes the name reached through the link the very same file as the opened one.
  // Comparing file identities would therefore not tell them apart, and the removal has to notice
  // the link in the path.
  fs::create_hard_link(own / "status.json", elsewhere / "status.json");
  fs::rename(own, folder_->Root() / "moved");
  fs::create_symlink(elsewhere, own);
  CMobileAccessControl::RemoveReadUpload(again, read);
  EXPECT_TRUE(fs::exists(elsewhere / "status.json"));
  // Removes the link itself. The cleanup matters because later tests use the same program folder.
  fs::remove(own);
  fs::remove_all(folder_->Root() / "moved");
  fs::remove_all(elsewhere);
}

// A file that is not an encrypted data file, or a damaged one, is refused
// and left as it came.
TEST_F(MailTest, AStatusFileThatDoesNotDecryptStays) {
  auto* control = CMobileAccessControl::GetInstance();
  const std::string content = Entries("{\"Pin\":\"1\",\"Status\":1}");
  const fs::path plain = folder_->Root() / "plain.json";
  std::ofstream(plain, std::ios::binary) << content;
  std::ifstream in(WriteEncrypted("damaged.json", content), std::ios::binary);
  std::string damaged((std::istreambuf_iterator<char>(in)), {});
  // One byte is overwritten in place, so the file keeps its length and the damage lies in its
  // content alone.
  damaged[7] = 0x70;
  const fs::path damagedPath = folder_->Root() / "damaged.json";
  std::ofstream(damagedPath, std::ios::binary | std::ios::trunc) << damaged;
  LogCapture log;
  for (const fs::path& path : {plain, damagedPath}) {
    std::map<CString, int> statuses;
    EXPECT_FALSE(control->ImportMobileAccessFile(CString::FromUtf8(path.string()), &statuses)) << path;
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  // Existence is not enough here: the bytes must be unchanged too, which shows that a failed
  // decryption wrote nothing back.
  std::ifstream check(damagedPath, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(check)), {}), damaged);
  // Both files are refused, but this line is expected once for the two together.
  EXPECT_EQ(log.MarksOf(L" Receive data error").size(), 1u);
}

// A 64 MiB status file is read with the process's peak memory growing by
// a small part of it (its entries name a few PINs again and again).
TEST_F(MailTest, ALargeStatusFileIsReadWithBoundedMemory) {
  const fs::path path = folder_->Root() / "large.json";
  orvo::test::WriteLargeUpload(path.string(), [](const auto& put) {
    put("{\"MobileAccess\":[");
    std::string batch;
    // 500 entries repeat three PINs, so the result stays tiny however long the file is. The last
    // ones of a batch are 497, 498 and 499, giving 100002 status 1, 100000 status 0 and 100001
    // status 1; the closing entry then sets 100002 to 7.
    for (int i = 0; i < 500; ++i) {
      batch += "{\"Pin\":\"" + std::to_string(100000 + i % 3) + "\",\"Status\":" + std::to_string(i % 2) + "},";
    }
    // Each entry in a batch ends with a comma, so whole batches can follow one another until 64
    // MiB are reached, and the entry after them closes the list without one.
    for (size_t written = 0; written < (size_t{64} << 20); written += batch.size()) put(batch);
    put("{\"Pin\":\"100002\",\"Status\":7}]}");
  });
  // Reset after the file is written, so that producing it does not count toward the peak being
  // measured.
  const long before = orvo::test::ResetPeakKb();
  // Without a working reset, an earlier high peak would hide the growth and the limit below would
  // pass for nothing.
  ASSERT_LE(orvo::test::StatusKb("VmHWM:"), before + 1024) << "the peak was reset";
  std::map<CString, int> statuses;
  ASSERT_TRUE(CMobileAccessControl::GetInstance()->ImportMobileAccessFile(CString::FromUtf8(path.string()), &statuses));
  EXPECT_EQ(statuses, (std::map<CString, int>{{L"100000", 0}, {L"100001", 1}, {L"100002", 7}}));
  if (orvo::test::kPeakTellsWhatIsKept) {
    // The limit of 32 MiB is half the file's size, so holding the whole document in memory would
    // exceed it.
    EXPECT_LT(orvo::test::StatusKb("VmHWM:") - before, 32 * 1024) << "peak growth in KiB";
  }
  EXPECT_FALSE(fs::exists(path));
}
