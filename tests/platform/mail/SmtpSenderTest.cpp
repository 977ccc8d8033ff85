/*
 * Tests the mail text on its own and then the sender against a real SMTP server process. The
 * MimeMessage tests call BuildMimeMessage and the host and content type helpers directly. The
 * MailFiles tests create a sender, give it subject, content and attachments, call Send, and look
 * at what SmtpSink stored or refused. ParseMail reads the mail back in both groups, so the checks
 * compare decoded headers and bodies and not raw text.
 */
#include "platform/mail/SmtpSender.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/mail/MailParse.h"
#include "tests/platform/mail/SmtpSink.h"

using namespace orvo::mail;
using orvo::test::ParseMail;

namespace {

// A sender released at the end of the scope.
struct SenderPtr {
  // May be null, since CreateSmtpSender returns null for settings it refuses. Do not copy a
  // SenderPtr: both copies would release the same sender.
  ISmtpSender* p;
  ~SenderPtr() {
    if (p) p->Release();
  }
  ISmtpSender* operator->() const { return p; }
};

// The machine's first IPv4 address other than loopback, "" when none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface can be listed without an address, so the null check has to come before the
    // family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    // Uses the sender's own loopback test, so the address found is one that the sender treats as
    // remote.
    if (!IsLoopbackHost(text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

// Gives each test a new temporary folder with a small logo file in it, and removes the folder
// afterwards.
class MailFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvo-mailfiles-XXXXXX";
    root_ = mkdtemp(pattern);
    logo_ = root_ / "logo.png";
    // The length is given because the data holds zero bytes, at which a plain literal would end.
    std::ofstream(logo_, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-logo-bytes", 24);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
  std::filesystem::path logo_;
};

}  // namespace

TEST(MimeMessage, RelatedPartsEncodedHeadersAndInlineImage) {
  MailMessage message;
  message.fromAddress = "sender@example.org";
  message.fromName = "Zutrittsbüro";
  message.to = "someone@example.org";
  message.subject = "Zugang – PIN";
  message.content = "<b>PIN: 123456</b><img src=\"cid:logo.png\">";
  // The content names this image by cid, and it is expected inline with a content id. The text
  // file below is not referred to and is expected as an ordinary attachment without one.
  message.attachments.push_back({"logo.png", "image/png", std::string("\x89PNG\0\1", 6)});
  message.attachments.push_back({"notes.txt", "application/octet-stream", "abc"});
  // Boundary and date are passed in, so the text does not depend on chance or the clock.
  const std::string text = BuildMimeMessage(message, "BOUNDARY", "Mon, 01 Jul 2024 00:00:00 +0000");
  const auto mail = ParseMail(text);
  EXPECT_EQ(orvo::test::DecodeWord(mail.headers.at("subject")), message.subject);
  // rfind with position 0 tests only the start of the text. The name has a letter outside ASCII
  // and must be encoded, while the address after it stays readable.
  EXPECT_EQ(mail.headers.at("from").rfind("=?UTF-8?B?", 0), 0u);
  EXPECT_NE(mail.headers.at("from").find("<sender@example.org>"), std::string::npos);
  EXPECT_EQ(mail.headers.at("to"), "<someone@example.org>");
  EXPECT_EQ(mail.headers.at("content-type").rfind("multipart/related;", 0), 0u);
  ASSERT_EQ(mail.parts.size(), 3u);
  EXPECT_EQ(mail.parts[0].headers.at("content-type"), "text/html; charset=UTF-8");
  EXPECT_EQ(mail.parts[0].body, message.content);
  EXPECT_EQ(mail.parts[1].headers.at("content-id"), "<logo.png>");
  EXPECT_EQ(mail.parts[1].headers.at("content-disposition").rfind("inline;", 0), 0u);
  EXPECT_EQ(mail.parts[1].body, message.attachments[0].bytes);
  EXPECT_EQ(mail.parts[2].headers.count("content-id"), 0u);
  EXPECT_EQ(mail.parts[2].headers.at("content-disposition").rfind("attachment;", 0), 0u);

  // A plain nick name is quoted; a line break in an address refuses the mail.
  message.fromName = "Front \"Desk\"";
  EXPECT_NE(BuildMimeMessage(message, "B", "d").find("From: \"Front \\\"Desk\\\"\" <sender@example.org>\r\n"),
            std::string::npos);
  // Refusal shows as an empty text. Without it, the first address would add a Bcc header of its
  // own, and the second would close the angle bracket early.
  for (const char* bad : {"a@b.org\r\nBcc: x@y.org", "a@b.org>", ""}) {
    message.to = bad;
    EXPECT_TRUE(BuildMimeMessage(message, "B", "d").empty()) << bad;
  }
}

TEST(MimeMessage, LoopbackHostsAndContentTypes) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  // Near misses: a neighbouring address block, another IPv6 address, and a name that only begins
  // with localhost.
  for (const char* host : {"smtp.example.org", "10.0.0.1", "128.0.0.1", "::2", "localhost.example.org", ""})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  EXPECT_EQ(ContentTypeOf("Logo.PNG"), "image/png");
  EXPECT_EQ(ContentTypeOf("a.jpeg"), "image/jpeg");
  EXPECT_EQ(ContentTypeOf("a.bin"), "application/octet-stream");
  // Without a host no sender is made.
  EXPECT_EQ(CreateSmtpSender(L"u", L"p", L"n", L"", 25), nullptr);
}

TEST_F(MailFiles, SendsToALoopbackServer) {
  orvo::test::SmtpSink sink;
  // The port stays 0 when the server did not start, and going on would only blame the sender.
  ASSERT_GT(sink.Port(), 0);
  SenderPtr sender{CreateSmtpSender(L"desk@example.org", L"secret", L"Front Desk", L"127.0.0.1",
                                    static_cast<uint16_t>(sink.Port()))};
  ASSERT_NE(sender.p, nullptr);
  sender->SetSubject(L"Mobile Access");
  sender->SetContent(L"<b>PIN: 654321</b><img src=\"cid:logo.png\">", 1);
  sender->AddAttachment(logo_.wstring().c_str());
  ASSERT_TRUE(sender->Send(L"person@example.org"));
  // Message waits for the file to appear, so the server may store the mail a little after Send has
  // returned.
  const auto mail = ParseMail(sink.Message(1));
  EXPECT_NE(sink.Envelope(1).find("person@example.org"), std::string::npos);
  EXPECT_NE(sink.Envelope(1).find("FROM desk@example.org"), std::string::npos);
  EXPECT_EQ(mail.headers.at("subject"), "Mobile Access");
  EXPECT_EQ(mail.headers.at("from"), "\"Front Desk\" <desk@example.org>");
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[0].body, "<b>PIN: 654321</b><img src=\"cid:logo.png\">");
  std::ifstream in(logo_, std::ios::binary);
  // The whole file must come back byte for byte, including the zero bytes written in SetUp.
  EXPECT_EQ(mail.parts[1].body, std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(mail.parts[1].headers.at("content-id"), "<logo.png>");
}

TEST_F(MailFiles, FailuresAreReportedAsFalse) {
  {
    // Declared before the sender, so the sender is released before the server is stopped.
    orvo::test::SmtpSink refusing(true);
    SenderPtr sender{CreateSmtpSender(L"desk@example.org", L"secret", L"", L"127.0.0.1",
                                      static_cast<uint16_t>(refusing.Port()))};
    sender->SetSubject(L"s");
    sender->SetContent(L"c", 1);
    EXPECT_FALSE(sender->Send(L"person@example.org"));
    EXPECT_EQ(refusing.RefusedCount(), 1);
  }
  orvo::test::SmtpSink sink;
  {
    // A missing attachment: nothing is sent.
    SenderPtr sender{CreateSmtpSender(L"desk@example.org", L"secret", L"", L"localhost",
                                      static_cast<uint16_t>(sink.Port()))};
    // AddAttachment gives no result that is checked here; the missing file has to make Send fail.
    sender->AddAttachment((root_ / "missing.png").wstring().c_str());
    EXPECT_FALSE(sender->Send(L"person@example.org"));
  }
  // A server away from loopback must offer TLS; this one does not.
  const std::string address = NonLoopbackAddress();
  // On a machine with loopback alone this part is skipped and the test can still pass.
  if (!address.empty()) {
    orvo::test::SmtpSink remote(false, address);
    // Widening char by char is enough, since the address has only digits and dots.
    SenderPtr sender{CreateSmtpSender(L"desk@example.org", L"secret", L"", std::wstring(address.begin(), address.end()).c_str(),
                                      static_cast<uint16_t>(remote.Port()))};
    sender->SetContent(L"c", 1);
    EXPECT_FALSE(sender->Send(L"person@example.org"));
    EXPECT_EQ(remote.MessageCount(), 0);
  }
  // Covers the missing attachment: false from Send is not enough, the server must not have
  // received anything either.
  EXPECT_EQ(sink.MessageCount(), 0);
}
