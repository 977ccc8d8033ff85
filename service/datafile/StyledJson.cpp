#include "service/datafile/StyledJson.h"

#include <cassert>
#include <charconv>
#include <string_view>

namespace {

constexpr size_t kIndent = 3;
constexpr unsigned kReplacementCharacter = 0xFFFD;

bool NeedsEscaping(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c > 0x7F; }

// The code point of the UTF-8 sequence at *s, reading up to end, as the
// styled writer decodes it: the lead byte alone decides the length (so a
// stray continuation byte takes the next byte with it), continuation bytes
// are not checked, and a sequence that runs past the end, an over-long form
// or an encoded surrogate gives U+FFFD. *s is left on the sequence's last
// byte, except for a sequence that runs past the end (left on its lead).
unsigned DecodeUtf8(const char*& s, const char* end) {
  const unsigned lead = static_cast<unsigned char>(*s);
  if (lead < 0x80) return lead;
  auto next = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])) & 0x3F; };
  if (lead < 0xE0) {
    if (end - s < 2) return kReplacementCharacter;
    const unsigned code = ((lead & 0x1F) << 6) | next(1);
    s += 1;
    return code < 0x80 ? kReplacementCharacter : code;
  }
  if (lead < 0xF0) {
    if (end - s < 3) return kReplacementCharacter;
    const unsigned code = ((lead & 0x0F) << 12) | (next(1) << 6) | next(2);
    s += 2;
    if (code >= 0xD800 && code <= 0xDFFF) return kReplacementCharacter;
    return code < 0x800 ? kReplacementCharacter : code;
  }
  if (lead < 0xF8) {
    if (end - s < 4) return kReplacementCharacter;
    const unsigned code = ((lead & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
    s += 3;
    return code < 0x10000 ? kReplacementCharacter : code;
  }
  return kReplacementCharacter;
}

void AppendUnicodeEscape(std::string* out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                          kHex[code & 0xF]};
  out->append(escape, sizeof escape);
}

template <typename Integer>
void AppendInteger(std::string* out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

}  // namespace

void AppendStyledJsonString(std::string* out, std::string_view value) {
  const char* c = value.data();
  const char* const end = c + value.size();
  // Plain ASCII runs are copied as they stand.
  const char* plain = c;
  while (plain != end && !NeedsEscaping(static_cast<unsigned char>(*plain))) ++plain;
  *out += '"';
  out->append(c, plain);
  for (c = plain; c != end; ++c) {
    switch (*c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default: {
        unsigned code = DecodeUtf8(c, end);
        if (code < 0x20) {
          AppendUnicodeEscape(out, code);
        } else if (code < 0x80) {
          *out += static_cast<char>(code);
        } else if (code < 0x10000) {
          AppendUnicodeEscape(out, code);
        } else {
          // Beyond the basic plane: a surrogate pair.
          code -= 0x10000;
          AppendUnicodeEscape(out, 0xD800 + ((code >> 10) & 0x3FF));
          AppendUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
        }
      } break;
    }
  }
  *out += '"';
}

void StyledJsonWriter::NewLine(size_t depth) {
  // A line break with the indent of the usual depths in one append.
  static constexpr std::string_view kBreak = "\r\n                                    ";
  const size_t indent = depth * kIndent;
  if (indent + 2 <= kBreak.size()) {
    text_.append(kBreak.data(), indent + 2);
  } else {
    text_.append("\r\n");
    text_.append(indent, ' ');
  }
}

// Before a value: in an array, the separator and the element's own line;
// in an object the member's key has placed it already.
void StyledJsonWriter::BeginValue(bool scalar) {
  if (levels_.empty()) return;
  Level& parent = levels_.back();
  if (!parent.array) return;
  assert(!scalar && "arrays of plain values are laid out on one line by the styled writer");
  (void)scalar;
  if (parent.count++ > 0) text_ += ',';
  NewLine(levels_.size());
}

StyledJsonWriter& StyledJsonWriter::BeginObject() {
  BeginValue(false);
  text_ += '{';
  levels_.push_back(Level{false, 0, {}});
  return *this;
}

StyledJsonWriter& StyledJsonWriter::BeginArray() {
  BeginValue(false);
  text_ += '[';
  levels_.push_back(Level{true, 0, {}});
  return *this;
}

// An empty container stays on its line ("{}", "[]"); otherwise the closing
// bracket gets a line of its own at the container's indent.
void StyledJsonWriter::Close(char bracket) {
  assert(!levels_.empty());
  const bool empty = levels_.back().count == 0;
  levels_.pop_back();
  assert((!empty || levels_.empty() || !levels_.back().array) &&
         "arrays holding empty containers are laid out on one line by the styled writer");
  if (!empty) NewLine(levels_.size());
  text_ += bracket;
}

StyledJsonWriter& StyledJsonWriter::EndObject() {
  assert(!levels_.empty() && !levels_.back().array);
  Close('}');
  return *this;
}

StyledJsonWriter& StyledJsonWriter::EndArray() {
  assert(!levels_.empty() && levels_.back().array);
  Close(']');
  return *this;
}

StyledJsonWriter& StyledJsonWriter::Key(std::string_view name) {
  assert(!levels_.empty() && !levels_.back().array);
  Level& level = levels_.back();
#ifndef NDEBUG
  assert((level.count == 0 || level.lastKey < name) && "members must come sorted by name");
  level.lastKey.assign(name);
#endif
  if (level.count++ > 0) text_ += ',';
  NewLine(levels_.size());
  AppendStyledJsonString(&text_, name);
  text_.append(" : ");
  return *this;
}

StyledJsonWriter& StyledJsonWriter::String(std::string_view value) {
  BeginValue(true);
  AppendStyledJsonString(&text_, value);
  return *this;
}

StyledJsonWriter& StyledJsonWriter::Int(int64_t value) {
  BeginValue(true);
  AppendInteger(&text_, value);
  return *this;
}

StyledJsonWriter& StyledJsonWriter::UInt(uint64_t value) {
  BeginValue(true);
  AppendInteger(&text_, value);
  return *this;
}

StyledJsonWriter StyledJsonWriter::Fragment(size_t before) const {
  assert(!levels_.empty() && levels_.back().array);
  StyledJsonWriter fragment;
  fragment.levels_ = levels_;
  fragment.levels_.back().count = before;
  return fragment;
}

void StyledJsonWriter::AddElements(size_t count) {
  assert(!levels_.empty() && levels_.back().array);
  levels_.back().count += count;
}

std::string StyledJsonWriter::Finish() {
  assert(levels_.empty());
  text_.append("\r\n");
  std::string text = std::move(text_);
  text_.clear();
  return text;
}
