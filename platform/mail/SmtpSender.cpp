/*
 * Composes a mail as MIME text in memory and uploads it over SMTP with libcurl. CreateSmtpSender
 * makes the sender object, whose setters just store UTF-8 copies; the work happens in Send. Send
 * reads the attachment files, lets BuildMimeMessage produce the whole text, then runs one blocking
 * transfer in which ReadMessage hands that text to libcurl piece by piece. Attachment files must
 * therefore still exist when Send is called. A failure at any of these steps comes back as false,
 * with no reason attached.
 */
#include "platform/mail/SmtpSender.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/text/Unicode.h"

namespace orvo::mail {

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, plus a terminating null, hence the
// + 1; the resize to the returned length drops that null. The 76 is the longest base64 line MIME
// allows: 58 bytes encode to 80 characters, giving lines of 76 and 4. Each line ends in CRLF, so a
// boundary can follow directly. Empty input gives no line.
std::string Base64Lines(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  std::string lines;
  for (size_t at = 0; at < encoded.size(); at += 76) lines += encoded.substr(at, 76) + "\r\n";
  return lines;
}

std::string EncodeHeaderWord(const std::string& text) {
  // A byte of a multi-byte UTF-8 character fails one of the two tests whether char is signed or
  // not, and control characters fail too. "é" (C3 A9) thus becomes "=?UTF-8?B?w6k=?=".
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (plain) return text;
  std::string encoded = Base64Lines(text);
  // Base64Lines breaks its output for a body; a header value has to stay on one line, so the
  // breaks come out again.
  encoded.erase(std::remove(encoded.begin(), encoded.end(), '\r'), encoded.end());
  encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
  return "=?UTF-8?B?" + encoded + "?=";
}

bool IsLoopbackHost(const std::string& host) {
  std::string name = host;
  // inet_pton takes a bare address, so "[::1]" is reduced to "::1" first.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost" || lower == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Looks at the last extension, in any case: "logo.PNG" is image/png, "a.png.zip" is not an image.
// A type starting with "image/" also makes BuildMimeMessage send the part inline with a
// Content-ID, so adding one here changes more than the label.
std::string ContentTypeOf(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".gif") return "image/gif";
  if (extension == ".bmp") return "image/bmp";
  return "application/octet-stream";
}

namespace {

// Angle brackets count as breaks because the checked values are written between "<" and ">", where
// one inside would end the value early.
bool HasHeaderBreak(const std::string& text) {
  return text.find_first_of("\r\n<>") != std::string::npos;
}

// A quoted file name for a MIME parameter.
std::string FileNameParameter(const std::string& name) {
  std::string safe;
  // A quote or backslash would upset the quoted parameter and a line break would end the header,
  // so each becomes an underscore.
  for (char c : name) safe += (c == '"' || c == '\\' || c == '\r' || c == '\n') ? '_' : c;
  return "\"" + EncodeHeaderWord(safe) + "\"";
}

}  // namespace

// The empty result is the failure signal Send tests for; an empty recipient gives it too. The
// boundary cannot occur inside a part's body, since base64 text has no "-" and the delimiter lines
// start with two.
std::string BuildMimeMessage(const MailMessage& message, const std::string& boundary, const std::string& date) {
  if (HasHeaderBreak(message.fromAddress) || HasHeaderBreak(message.to) || message.to.empty()) return {};
  std::string text;
  text += "Date: " + date + "\r\n";
  text += "From: ";
  if (!message.fromName.empty()) {
    std::string name = message.fromName;
    // Done before the encoding test, so a line break alone does not force an encoded word:
    // "Shop\nNews" goes out as "Shop News" in quotes.
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // A plain name is quoted; anything else is an encoded word.
    const std::string word = EncodeHeaderWord(name);
    if (word == name) {
      std::string quoted;
      for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      text += "\"" + quoted + "\" ";
    } else {
      text += word + " ";
    }
  }
  text += "<" + message.fromAddress + ">\r\n";
  text += "To: <" + message.to + ">\r\n";
  std::string subject = message.subject;
  std::replace_if(subject.begin(), subject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  text += "Subject: " + EncodeHeaderWord(subject) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  // The type parameter names the type of the first part, so it must agree with the Content-Type
  // written for the content below.
  text += "Content-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"" +
          (message.html ? "text/html" : "text/plain") + "\"\r\n";
  text += "\r\n";
  text += "--" + boundary + "\r\n";
  text += std::string("Content-Type: ") + (message.html ? "text/html" : "text/plain") + "; charset=UTF-8\r\n";
  text += "Content-Transfer-Encoding: base64\r\n\r\n";
  text += Base64Lines(message.content);
  for (const auto& attachment : message.attachments) {
    const bool image = attachment.contentType.rfind("image/", 0) == 0;
    text += "--" + boundary + "\r\n";
    text += "Content-Type: " + attachment.contentType + "; name=" + FileNameParameter(attachment.fileName) + "\r\n";
    text += "Content-Transfer-Encoding: base64\r\n";
    // An image whose name holds a line break or angle bracket is still sent, but without an ID
    // that HTML content could refer to.
    if (image && !HasHeaderBreak(attachment.fileName)) text += "Content-ID: <" + attachment.fileName + ">\r\n";
    text += std::string("Content-Disposition: ") + (image ? "inline" : "attachment") +
            "; filename=" + FileNameParameter(attachment.fileName) + "\r\n\r\n";
    text += Base64Lines(attachment.bytes);
  }
  text += "--" + boundary + "--\r\n";
  return text;
}

namespace {

// Gives two digits per byte, so the 12 bytes Send asks for make 24 characters of its boundary.
std::string RandomHex(int bytes) {
  std::vector<unsigned char> random(static_cast<size_t>(bytes));
  RAND_bytes(random.data(), bytes);
  std::string hex;
  char two[3];
  for (unsigned char b : random) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// The day and month names are spelled out here because strftime would take them from the current
// locale, while mail dates are English. The "+0000" holds because gmtime_r yields UTC.
std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Borrows the text, which must outlive the transfer; offset is the number of bytes already handed
// over and never passes the text's size.
struct UploadCursor {
  const std::string* text;
  size_t offset;
};

// libcurl calls this until it returns 0, which means the end of the mail. With 40000 bytes and
// room for 16384 the calls return 16384, 16384, 7232 and 0.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* cursor = static_cast<UploadCursor*>(user);
  const size_t room = size * count;
  const size_t left = cursor->text->size() - cursor->offset;
  const size_t n = std::min(room, left);
  std::copy_n(cursor->text->data() + cursor->offset, n, buffer);
  cursor->offset += n;
  return n;
}

// Send leaves the stored fields as they are, so a second call sends the same content and
// attachments to another recipient.
class CurlSmtpSender : public ISmtpSender {
 public:
  CurlSmtpSender(std::string user, std::string password, std::string nick, std::string server, uint16_t port)
      : user_(std::move(user)), password_(std::move(password)), nick_(std::move(nick)), server_(std::move(server)),
        port_(port == 0 ? 25 : port) {}

  void SetSubject(const wchar_t* subject) override { subject_ = orvo::text::WideToUtf8(subject ? subject : L""); }
  void SetContent(const wchar_t* content, int html) override {
    content_ = orvo::text::WideToUtf8(content ? content : L"");
    html_ = html != 0;
  }
  void AddAttachment(const wchar_t* path) override {
    if (path != nullptr && *path != L'\0') attachments_.push_back(orvo::text::WideToUtf8(path));
  }
  bool Send(const wchar_t* recipient) override;
  // Requires an object made with new, as CreateSmtpSender does; the pointer is dead afterwards.
  // The private destructor keeps outside code from deleting it or placing it on the stack.
  void Release() override { delete this; }

 private:
  ~CurlSmtpSender() override {
    // The password does not outlive the sender in freed memory.
    std::fill(password_.begin(), password_.end(), '\0');
  }

  std::string user_;
  std::string password_;
  std::string nick_;
  std::string server_;
  uint16_t port_;
  std::string subject_;
  std::string content_;
  bool html_ = true;
  std::vector<std::string> attachments_;
};

bool CurlSmtpSender::Send(const wchar_t* recipient) {
  static std::once_flag once;
  // Global setup runs once per process, even when several threads send their first mail together;
  // the others wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  MailMessage message;
  message.fromAddress = user_;
  message.fromName = nick_;
  message.to = orvo::text::WideToUtf8(recipient ? recipient : L"");
  message.subject = subject_;
  message.content = content_;
  message.html = html_;
  for (const auto& path : attachments_) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;  // a mail without its attachment is not sent
    MailAttachment attachment;
    attachment.fileName = std::filesystem::path(path).filename().string();
    attachment.contentType = ContentTypeOf(attachment.fileName);
    attachment.bytes.assign(std::istreambuf_iterator<char>(in), {});
    message.attachments.push_back(std::move(attachment));
  }
  const std::string text = BuildMimeMessage(message, "=_orvo_" + RandomHex(12), MailDate());
  if (text.empty()) return false;

  // The message is complete before the handle exists, so the early returns above have no libcurl
  // object to release.
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  const bool loopback = IsLoopbackHost(server_);
  // A colon marks a bare IPv6 address, which needs brackets in a URL to keep its colons apart from
  // the port: "::1" becomes "[::1]".
  const std::string host = server_.find(':') != std::string::npos && server_.front() != '[' ? "[" + server_ + "]"
                                                                                            : server_;
  const std::string url = (port_ == 465 ? "smtps://" : "smtp://") + host + ":" + std::to_string(port_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // CURLUSESSL_ALL fails the transfer when the server offers no STARTTLS, so the login is not sent
  // in the clear.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(loopback ? CURLUSESSL_NONE : CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!user_.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  }
  // The account name doubles as the envelope sender and the From address, so it has to be a mail
  // address.
  const std::string from = "<" + user_ + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  // The list copies the string, so the temporary may go; libcurl keeps just the list's pointer, so
  // it is freed after the transfer.
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  UploadCursor cursor{&text, 0};
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(curl, CURLOPT_READDATA, &cursor);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

}  // namespace
}  // namespace orvo::mail

// A null account, password or nick name becomes an empty text, and an empty account makes Send
// skip the login. The caller owns the result and ends it with Release.
ISmtpSender* CreateSmtpSender(const wchar_t* userName, const wchar_t* password, const wchar_t* nickName,
                              const wchar_t* server, uint16_t port) {
  using orvo::text::WideToUtf8;
  if (server == nullptr || *server == L'\0') return nullptr;
  return new orvo::mail::CurlSmtpSender(WideToUtf8(userName ? userName : L""), WideToUtf8(password ? password : L""),
                                        WideToUtf8(nickName ? nickName : L""), WideToUtf8(server), port);
}
