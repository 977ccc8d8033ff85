#pragma once
// The service's whole-document JSON parse (jsoncpp, CharReaderBuilder
// defaults, the whole stream at once), which the stream readers are
// compared with.
#include <json/json.h>

#include <exception>
#include <sstream>
#include <string>

namespace orvo::test {

// What a parse of a document came to: the parser throws where a value is
// nested too deep.
enum class WholeResult { kAccepted, kRefused, kThrew };

inline const char* Name(WholeResult r) {
  switch (r) {
    case WholeResult::kAccepted: return "accepted";
    case WholeResult::kRefused: return "refused";
    case WholeResult::kThrew: return "threw";
  }
  return "?";
}

struct WholeParse {
  WholeResult result = WholeResult::kRefused;
  Json::Value value;
};

// (The mobile-access import's allowComments is the default too.)
inline WholeParse ParseWhole(const std::string& doc) {
  Json::CharReaderBuilder builder;
  std::istringstream in(doc);
  WholeParse parsed;
  std::string errors;
  try {
    parsed.result = Json::parseFromStream(builder, in, &parsed.value, &errors) ? WholeResult::kAccepted
                                                                                : WholeResult::kRefused;
  } catch (const std::exception&) {
    parsed.result = WholeResult::kThrew;
  }
  return parsed;
}

// A document's bytes for a failure message: printable ASCII as it is, the
// rest in hex, the first 160 bytes.
inline std::string Show(const std::string& doc) {
  std::string out;
  for (const char c : doc.substr(0, 160)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return doc.size() > 160 ? out + "..." : out;
}

}  // namespace orvo::test
