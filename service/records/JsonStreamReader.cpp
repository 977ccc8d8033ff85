#include "service/records/JsonStreamReader.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "platform/text/Unicode.h"

namespace {

// Significant digits kept of a number's decimal form: more than the 767 a
// double's rounding can depend on, so the rest only tells whether a digit
// that is not zero follows (kept as one more digit).
constexpr size_t kKeptDigits = 800;
// A decimal exponent this far out is an overflow or an underflow for any
// number of kept digits.
constexpr int64_t kExponentLimit = 100000;
constexpr int64_t kExponentSaturation = 1000000000000000;

// The "C" locale, so that numbers read the same in any locale.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool JsonNumber::IsInt() const {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  switch (type) {
    case kInt: return i >= kMin && i <= kMax;
    case kUInt: return u <= static_cast<uint64_t>(kMax);
    case kReal: {
      double whole = 0;
      return d >= kMin && d <= kMax && std::modf(d, &whole) == 0.0;
    }
  }
  return false;
}

int JsonNumber::AsInt() const {
  switch (type) {
    case kInt: return static_cast<int>(i);
    case kUInt: return static_cast<int>(u);
    case kReal: return static_cast<int>(d);
  }
  return 0;
}

double JsonNumber::AsDouble() const {
  switch (type) {
    case kInt: return static_cast<double>(i);
    case kUInt: return static_cast<double>(u);
    case kReal: return d;
  }
  return 0;
}

CJsonStreamReader::CJsonStreamReader(Source source, size_t textCap, size_t outerDepth)
    : source_(std::move(source)),
      buf_(std::make_unique_for_overwrite<char[]>(kChunk)),
      documentStart_(outerDepth == 0),
      outerDepth_(outerDepth),
      textCap_(textCap) {
  frames_.reserve(64);
  text_.head.reserve(std::min<size_t>(textCap_, 4096));
  digits_.reserve(kKeptDigits + 1);
}

CJsonStreamReader::~CJsonStreamReader() = default;

// Makes `need` bytes readable at pos_ unless the input ends first.
bool CJsonStreamReader::Fill(size_t need) {
  if (end_ - pos_ >= need) return true;
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    bufOffset_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < need && !eof_) {
    const ptrdiff_t n = source_(buf_.get() + end_, kChunk - end_);
    if (n <= 0) {
      eof_ = true;
      sourceFailed_ = n < 0;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }
  return end_ >= need;
}

inline int CJsonStreamReader::Peek() {
  if (pos_ < end_ || Fill(1)) return static_cast<unsigned char>(buf_[pos_]);
  return -1;
}

void CJsonStreamReader::SkipSpaces() {
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_ || !Fill(1)) return;
  }
}

bool CJsonStreamReader::Match(const char* rest, size_t length) {
  if (!Fill(length) || std::memcmp(buf_.get() + pos_, rest, length) != 0) return false;
  pos_ += length;
  return true;
}

void CJsonStreamReader::Emit(const char* data, size_t size) {
  text_.size += size;
  if (text_.head.size() < textCap_) text_.head.append(data, std::min(size, textCap_ - text_.head.size()));
  if (activeSink_ != nullptr) activeSink_->Append(data, size);
}

void CJsonStreamReader::EmitCodePoint(uint32_t cp) {
  char out[4];
  size_t n = 0;
  if (cp <= 0x7F) {
    out[n++] = static_cast<char>(cp);
  } else if (cp <= 0x7FF) {
    out[n++] = static_cast<char>(0xC0 | (cp >> 6));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out[n++] = static_cast<char>(0xE0 | (cp >> 12));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out[n++] = static_cast<char>(0xF0 | (cp >> 18));
    out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  Emit(out, n);
}

// After the opening quote. The token ends at the first '"' that no
// backslash stands before (a backslash takes the character after it,
// whatever it is); false when the input ends first. Its inside is decoded
// apart from that rule, as the whole-document parser does: an escape that
// is cut or wrong leaves textOk_ false.
bool CJsonStreamReader::ScanString(Use use) {
  enum Decode { dNormal, dEscape, dHex, dPairBackslash, dPairU, dPairHex, dStopped };
  bool decoding = use != kPass;
  if (decoding) {
    text_.head.clear();
    text_.size = 0;
    textOk_ = true;
  }
  Decode d = dNormal;
  uint32_t hex = 0;
  uint32_t high = 0;
  int count = 0;
  bool afterBackslash = false;
  for (;;) {
    if (pos_ == end_ && !Fill(1)) {
      textOk_ = false;
      return false;
    }
    if (!afterBackslash && (!decoding || d == dNormal)) {
      // A run of plain characters at once.
      const char* p = buf_.get() + pos_;
      const char* e = buf_.get() + end_;
      const char* q = p;
      while (q < e && *q != '"' && *q != '\\') ++q;
      if (decoding && q > p) Emit(p, static_cast<size_t>(q - p));
      pos_ += static_cast<size_t>(q - p);
      if (q == e) continue;
    }
    const char c = buf_[pos_++];
    if (afterBackslash) {
      afterBackslash = false;
    } else if (c == '"') {
      break;
    } else if (c == '\\') {
      afterBackslash = true;
    }
    if (!decoding) continue;
    int v = 0;
    switch (d) {
      case dNormal:
        if (c == '"') {
          d = dStopped;  // the parser stops decoding at a bare quote
        } else if (c == '\\') {
          d = dEscape;
        } else {
          Emit(&c, 1);
        }
        break;
      case dEscape:
        d = dNormal;
        switch (c) {
          case '"': case '/': case '\\': Emit(&c, 1); break;
          case 'b': Emit("\b", 1); break;
          case 'f': Emit("\f", 1); break;
          case 'n': Emit("\n", 1); break;
          case 'r': Emit("\r", 1); break;
          case 't': Emit("\t", 1); break;
          case 'u':
            d = dHex;
            hex = 0;
            count = 0;
            break;
          default: decoding = textOk_ = false; break;
        }
        break;
      case dHex:
      case dPairHex:
        v = HexValue(c);
        if (v < 0) {
          decoding = textOk_ = false;
          break;
        }
        hex = hex * 16 + static_cast<uint32_t>(v);
        if (++count < 4) break;
        if (d == dPairHex) {
          // The second half's low ten bits, whatever its high ones are.
          EmitCodePoint(0x10000 + ((high & 0x3FF) << 10) + (hex & 0x3FF));
          d = dNormal;
        } else if (hex >= 0xD800 && hex <= 0xDBFF) {
          high = hex;
          d = dPairBackslash;
        } else {
          EmitCodePoint(hex);
          d = dNormal;
        }
        break;
      case dPairBackslash:
        if (c == '\\') {
          d = dPairU;
        } else {
          decoding = textOk_ = false;
        }
        break;
      case dPairU:
        if (c == 'u') {
          d = dPairHex;
          hex = 0;
          count = 0;
        } else {
          decoding = textOk_ = false;
        }
        break;
      case dStopped:
        break;
    }
  }
  // An escape the closing quote cuts short.
  if (decoding && d != dNormal && d != dStopped) textOk_ = false;
  return true;
}

// The characters of a number token after its first one: digits, then a
// '.' and digits, then 'e' or 'E', a sign and digits, each part optional.
// Decoded for a value: an optional '-' and digits only are an integer when
// they fit 64 bits (signed, or unsigned above the signed range); anything
// else is a double when it has a digit before the exponent, digits in the
// exponent when it has one, and stays finite.
void CJsonStreamReader::ScanNumber(char first, Use use) {
  const bool negative = first == '-';
  bool intOk = first != '+';
  bool intLimit = false;
  uint64_t value = 0;
  const uint64_t threshold = negative ? uint64_t{922337203685477580} : uint64_t{1844674407370955161};
  const uint64_t lastDigit = negative ? 8 : 5;
  bool mantissa = false;
  bool nonzero = false;
  bool sticky = false;
  int64_t intDigits = 0;   // significant digits before the point
  int64_t fracZeros = 0;   // zeros after the point before the first other digit
  bool hasExponent = false;
  bool exponentDigit = false;
  bool exponentNegative = false;
  int64_t exponent = 0;
  digits_.clear();
  auto keep = [&](char c) {
    if (digits_.size() < kKeptDigits) {
      digits_ += c;
    } else if (c != '0') {
      sticky = true;
    }
  };
  auto integral = [&](char c) {
    const auto digit = static_cast<uint64_t>(c - '0');
    mantissa = true;
    if (nonzero || c != '0') {
      nonzero = true;
      ++intDigits;
      keep(c);
    }
    if (!intOk) return;
    if (intLimit) {
      intOk = false;  // a digit after the one that reached the limit
    } else if (value >= threshold) {
      if (value > threshold || digit > lastDigit) {
        intOk = false;
      } else {
        value = value * 10 + digit;
        intLimit = true;
      }
    } else {
      value = value * 10 + digit;
    }
  };
  if (first >= '0' && first <= '9') integral(first);
  int c = Peek();
  for (; c >= '0' && c <= '9'; c = Peek()) {
    ++pos_;
    integral(static_cast<char>(c));
  }
  if (c == '.') {
    ++pos_;
    intOk = false;
    for (c = Peek(); c >= '0' && c <= '9'; c = Peek()) {
      ++pos_;
      mantissa = true;
      if (nonzero) {
        keep(static_cast<char>(c));
      } else if (c == '0') {
        ++fracZeros;
      } else {
        nonzero = true;
        keep(static_cast<char>(c));
      }
    }
  }
  if (c == 'e' || c == 'E') {
    ++pos_;
    intOk = false;
    hasExponent = true;
    c = Peek();
    if (c == '+' || c == '-') {
      ++pos_;
      exponentNegative = c == '-';
      c = Peek();
    }
    for (; c >= '0' && c <= '9'; c = Peek()) {
      ++pos_;
      exponentDigit = true;
      if (exponent < kExponentSaturation) exponent = exponent * 10 + (c - '0');
    }
  }
  if (use == kPass) return;
  numberOk_ = true;
  if (intOk) {
    if (negative) {
      number_.type = JsonNumber::kInt;
      number_.i = -static_cast<int64_t>(value / 10) * 10 - static_cast<int64_t>(value % 10);
    } else if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      number_.type = JsonNumber::kInt;
      number_.i = static_cast<int64_t>(value);
    } else {
      number_.type = JsonNumber::kUInt;
      number_.u = value;
    }
    return;
  }
  if (!mantissa || (hasExponent && !exponentDigit)) {
    numberOk_ = false;
    return;
  }
  double d = negative ? -0.0 : 0.0;
  if (nonzero) {
    // 0.<digits> times ten to the power, rounded once by the C library as
    // the whole token would be.
    int64_t power = (intDigits > 0 ? intDigits : -fracZeros) + (exponentNegative ? -exponent : exponent);
    power = std::clamp(power, -kExponentLimit, kExponentLimit);
    if (sticky) digits_ += '1';
    std::string text = negative ? "-0." : "0.";
    text += digits_;
    text += 'e';
    text += std::to_string(power);
    d = strtod_l(text.c_str(), nullptr, CLocale());
  }
  if (std::isinf(d)) {
    numberOk_ = false;
    return;
  }
  number_.type = JsonNumber::kReal;
  number_.d = d;
}

// After the '/'.
bool CJsonStreamReader::ScanComment() {
  const int c = Peek();
  if (c < 0) return false;
  ++pos_;
  if (c == '*') {
    // Ends at "*/", or with the input when its last character is '/'.
    while (Fill(2)) {
      const char ch = buf_[pos_++];
      if (ch == '*' && buf_[pos_] == '/') break;
    }
    const int last = Peek();
    if (last < 0) return false;
    ++pos_;
    return last == '/';
  }
  if (c != '/') return false;
  for (;;) {
    const int ch = Peek();
    if (ch < 0) return true;
    ++pos_;
    if (ch == '\n') return true;
    if (ch == '\r') {
      if (Peek() == '\n') ++pos_;
      return true;
    }
  }
}

CJsonStreamReader::Token CJsonStreamReader::ReadToken(Use use) {
  SkipSpaces();
  tokenOffset_ = bufOffset_ + pos_;
  const int c = Peek();
  if (c < 0) return tEnd;
  ++pos_;
  switch (static_cast<char>(c)) {
    case '{': return tObjectBegin;
    case '}': return tObjectEnd;
    case '[': return tArrayBegin;
    case ']': return tArrayEnd;
    case '"': return ScanString(use) ? tString : tError;
    case '/': return ScanComment() ? tComment : tError;
    case '-':
    case '+':
      // "-I" and "+I" would begin infinities, which are not taken.
      if (Peek() == 'I') {
        ++pos_;
        return tError;
      }
      ScanNumber(static_cast<char>(c), use);
      return tNumber;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      ScanNumber(static_cast<char>(c), use);
      return tNumber;
    case 't': return Match("rue", 3) ? tTrue : tError;
    case 'f': return Match("alse", 4) ? tFalse : tError;
    case 'n': return Match("ull", 3) ? tNull : tError;
    case ',': return tComma;
    case ':': return tColon;
    case '\0': return tEnd;
    default: return tError;
  }
}

void CJsonStreamReader::AfterValue() {
  if (frames_.empty()) {
    state_ = sDone;
  } else {
    state_ = frames_.back() != 0 ? sObjectAfterValue : sArrayAfterValue;
  }
}

CJsonStreamReader::Event CJsonStreamReader::Fail(Failure failure) {
  state_ = sFailed;
  failure_ = sourceFailed_ ? kSourceFailed : failure;
  return kError;
}

CJsonStreamReader::Event CJsonStreamReader::Next() {
  if (!started_) {
    started_ = true;
    if (documentStart_ && Fill(3) && std::memcmp(buf_.get() + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
  }
  for (;;) {
    // Whatever the input gave before it failed is not trusted.
    if (sourceFailed_ && state_ != sFailed) return Fail(kSourceFailed);
    Token t = tError;
    switch (state_) {
      case sValue:
        if (outerDepth_ + frames_.size() + 1 > kMaxDepth) return Fail(kTooDeep);
        activeSink_ = sink_;
        sink_ = nullptr;
        do {
          t = ReadToken(kAsValue);
        } while (t == tComment);
        activeSink_ = nullptr;
        if (sourceFailed_) continue;
        switch (t) {
          case tObjectBegin:
            frames_.push_back(1);
            state_ = sObjectName;
            return kObjectBegin;
          case tArrayBegin:
            frames_.push_back(0);
            state_ = sArrayStart;
            return kArrayBegin;
          case tString:
            if (!textOk_) return Fail(kSyntax);
            AfterValue();
            return kString;
          case tNumber:
            if (!numberOk_) return Fail(kSyntax);
            AfterValue();
            return kNumber;
          case tTrue: AfterValue(); return kTrue;
          case tFalse: AfterValue(); return kFalse;
          case tNull: AfterValue(); return kNull;
          default: return Fail(kSyntax);
        }
      case sArrayStart:
        // Right after '[' or ',', only white space may stand before ']'.
        SkipSpaces();
        if (Peek() == ']') {
          tokenOffset_ = bufOffset_ + pos_;
          ++pos_;
          frames_.pop_back();
          AfterValue();
          return kArrayEnd;
        }
        state_ = sValue;
        continue;
      case sArrayAfterValue:
        do {
          t = ReadToken(kPass);
        } while (t == tComment);
        if (sourceFailed_) continue;
        if (t == tComma) {
          state_ = sArrayStart;
          continue;
        }
        if (t != tArrayEnd) return Fail(kSyntax);
        frames_.pop_back();
        AfterValue();
        return kArrayEnd;
      case sObjectName: {
        do {
          t = ReadToken(kAsName);
        } while (t == tComment);
        if (sourceFailed_) continue;
        if (t == tObjectEnd) {
          frames_.pop_back();
          AfterValue();
          return kObjectEnd;
        }
        // The whole-document parser throws on a name of 2^30 bytes or more.
        if (t != tString || !textOk_ || text_.size >= (uint64_t{1} << 30)) return Fail(kSyntax);
        const uint64_t nameOffset = tokenOffset_;
        if (ReadToken(kPass) != tColon) return Fail(kSyntax);
        tokenOffset_ = nameOffset;
        state_ = sValue;
        return kKey;
      }
      case sObjectAfterValue:
        t = ReadToken(kPass);
        if (t != tObjectEnd && t != tComma && t != tComment) return Fail(kSyntax);
        // After comments, the next token is passed over unless it is '}'.
        while (t == tComment) t = ReadToken(kPass);
        if (t == tObjectEnd) {
          frames_.pop_back();
          AfterValue();
          return kObjectEnd;
        }
        state_ = sObjectName;
        continue;
      case sDone: return kDone;
      case sFailed: return kError;
    }
  }
}

bool CJsonStreamReader::SkipValue(Event first) {
  if (first == kError) return false;
  if (first != kObjectBegin && first != kArrayBegin) return true;
  const size_t depth = frames_.size() - 1;
  for (;;) {
    const Event event = Next();
    if (event == kError) return false;
    if ((event == kObjectEnd || event == kArrayEnd) && frames_.size() == depth) return true;
  }
}

bool ReadJsonElement(CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields, size_t count,
                     bool* isObject) {
  for (size_t i = 0; i < count; ++i) fields[i].kind = JsonField::kMissing;
  *isObject = first == CJsonStreamReader::kObjectBegin;
  if (!*isObject) return reader.SkipValue(first);
  for (;;) {
    CJsonStreamReader::Event event = reader.Next();
    if (event == CJsonStreamReader::kObjectEnd) return true;
    if (event != CJsonStreamReader::kKey) return false;
    JsonField* field = nullptr;
    for (size_t i = 0; i < count && field == nullptr; ++i) {
      if (reader.Text().Is(fields[i].name)) field = &fields[i];
    }
    if (field != nullptr && field->sink != nullptr) {
      field->sink->Clear();
      reader.SetTextSink(field->sink);
    }
    event = reader.Next();
    if (field == nullptr) {
      if (!reader.SkipValue(event)) return false;
      continue;
    }
    switch (event) {
      case CJsonStreamReader::kString:
        field->kind = JsonField::kString;
        field->text = reader.Text();
        break;
      case CJsonStreamReader::kNumber:
        field->kind = JsonField::kNumber;
        field->number = reader.Number();
        break;
      case CJsonStreamReader::kTrue: field->kind = JsonField::kTrue; break;
      case CJsonStreamReader::kFalse: field->kind = JsonField::kFalse; break;
      case CJsonStreamReader::kNull: field->kind = JsonField::kNull; break;
      case CJsonStreamReader::kObjectBegin:
      case CJsonStreamReader::kArrayBegin:
        field->kind = event == CJsonStreamReader::kObjectBegin ? JsonField::kObject : JsonField::kArray;
        if (!reader.SkipValue(event)) return false;
        break;
      default: return false;
    }
  }
}

std::wstring JsonTextToWide(const JsonText& text) {
  std::string_view head = text.head;
  const size_t nul = head.find('\0');
  if (nul != std::string_view::npos) head = head.substr(0, nul);
  return orvo::text::Utf8ToWide(head);
}
