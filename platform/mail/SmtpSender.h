#pragma once
// The mail sender library: one sender object per mail, made by
// CreateSmtpSender with the account and the server, filled with subject,
// content and attachments, and sent over SMTP with libcurl.
//
// The mail is a MIME message: multipart/related with the content (HTML or
// plain text, UTF-8) first and each attachment after it. An image attachment
// is an inline part whose Content-ID is its file name, so HTML content shows
// it with <img src="cid:logo.png">. From carries the nick name, and the
// Subject and names are encoded words, so no header can be broken by the
// texts.
//
// The connection must be encrypted: port 465 speaks SMTPS, every other port
// must offer STARTTLS, and the server's certificate and name are checked.
// Only a server on the loopback interface (localhost, 127.0.0.0/8, ::1) may
// be spoken to in the clear. The sender writes no log lines: the content,
// the password and whatever the mail carries stay out of every log.
#include <cstdint>
#include <string>
#include <vector>

class ISmtpSender {
 public:
  virtual void SetSubject(const wchar_t* subject) = 0;
  // html 1: the content is HTML, 0: plain text.
  virtual void SetContent(const wchar_t* content, int html) = 0;
  virtual void AddAttachment(const wchar_t* path) = 0;
  // Sends the mail to one recipient and blocks until the server has taken
  // it (true) or the attempt failed (false).
  virtual bool Send(const wchar_t* recipient) = 0;
  // Destroys the sender.
  virtual void Release() = 0;

 protected:
  virtual ~ISmtpSender() = default;
};

// A sender for the account on the server, or null when the server name is
// empty. Port 0 means 25.
ISmtpSender* CreateSmtpSender(const wchar_t* userName, const wchar_t* password, const wchar_t* nickName,
                              const wchar_t* server, uint16_t port);

namespace orvo::mail {

// One file of a mail.
struct MailAttachment {
  std::string fileName;     // UTF-8, no folder
  std::string contentType;  // e.g. "image/png"
  std::string bytes;
};

struct MailMessage {
  std::string fromAddress;  // UTF-8
  std::string fromName;
  std::string to;
  std::string subject;
  std::string content;
  bool html = true;
  std::vector<MailAttachment> attachments;
};

// The message text (headers and body, CRLF line ends). Empty when an
// address holds a line break or angle bracket.
std::string BuildMimeMessage(const MailMessage& message, const std::string& boundary, const std::string& date);
// "=?UTF-8?B?...?=" for a text with anything but printable ASCII, the text
// itself otherwise.
std::string EncodeHeaderWord(const std::string& text);
std::string Base64Lines(const std::string& bytes);
// True for localhost and literal loopback addresses.
bool IsLoopbackHost(const std::string& host);
// The content type of an attachment by its extension.
std::string ContentTypeOf(const std::string& fileName);

}  // namespace orvo::mail
