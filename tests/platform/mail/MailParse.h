/*
 * Turns the text of a mail back into headers and decoded parts so that tests can compare them with
 * what was sent. ParseMail reads the top headers, takes the boundary from the content type and
 * cuts the rest at each occurrence of it; ReadHeaders and DecodeBase64 then handle each piece.
 * Without a quoted boundary the result has headers but no parts.
 */
#pragma once
// Test helper: a small reader of the MIME messages the sender writes
// (headers, multipart/related parts with base64 bodies).
#include <openssl/evp.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvo::test {

struct MailPart {
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                             // decoded
};

struct ParsedMail {
  std::map<std::string, std::string> headers;
  std::vector<MailPart> parts;
};

inline std::string DecodeBase64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ') clean += c;
  std::string out(clean.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. "YWI=" gives n = 3 with one '=', so the
  // size is cut to 2 and "ab" remains.
  size_t pad = 0;
  while (pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// "=?UTF-8?B?...?=" decoded; other texts as they stand.
inline std::string DecodeWord(const std::string& text) {
  // Ten characters of prefix and the two of the closing "?=" are cut away, 12 in all.
  if (text.rfind("=?UTF-8?B?", 0) == 0 && text.size() > 12) return DecodeBase64(text.substr(10, text.size() - 12));
  return text;
}

inline std::map<std::string, std::string> ReadHeaders(std::istringstream& in) {
  std::map<std::string, std::string> headers;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = line.substr(colon + 2);
  }
  return headers;
}

inline ParsedMail ParseMail(const std::string& text) {
  ParsedMail mail;
  std::istringstream in(text);
  mail.headers = ReadHeaders(in);
  const std::string type = mail.headers["content-type"];
  const auto at = type.find("boundary=\"");
  if (at == std::string::npos) return mail;
  const std::string boundary = "--" + type.substr(at + 10, type.find('"', at + 10) - at - 10);
  const std::string rest = text.substr(static_cast<size_t>(in.tellg()));
  size_t pos = rest.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    if (rest.compare(pos, 2, "--") == 0) break;
    const size_t next = rest.find(boundary, pos);
    // The 2 skips the line break after the boundary. For a last piece with no boundary behind it,
    // next is npos and substr stops at the end of the text. The line break before the next
    // boundary stays in the body, and DecodeBase64 drops it.
    std::istringstream part(rest.substr(pos + 2, next - pos - 2));
    MailPart p;
    p.headers = ReadHeaders(part);
    std::string body((std::istreambuf_iterator<char>(part)), {});
    p.body = DecodeBase64(body);
    mail.parts.push_back(p);
    pos = next;
  }
  return mail;
}

}  // namespace orvo::test
