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

void CJsonStreamReader::Allow(uint64_t bytes) {
  stopAt_ = bytes > UINT64_MAX - Offset() ? UINT64_MAX : Offset() + bytes;
}

// Passes over white space: false when the allowance ran out first (more of
// it may follow).
inline bool CJsonStreamReader::SkipSpaces() {
  // Most tokens follow the one before at once.
  if (pos_ < end_ && !IsSpace(buf_[pos_]) && !Spent()) return true;
  for (;;) {
    const size_t stop = pos_ + Room();
    while (pos_ < stop && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < stop) return true;
    if (Spent()) return false;
    if (!Fill(1)) return true;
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

// After the opening quote.
inline void CJsonStreamReader::StartString(Use use) {
  string_ = StringScan{};
  string_.decoding = use != kPass;
  if (string_.decoding) {
    text_.head.clear();
    text_.size = 0;
    textOk_ = true;
  }
}

// The token ends at the first '"' that no backslash stands before (a
// backslash takes the character after it, whatever it is); kCut when the
// input ends first. Its inside is decoded apart from that rule, as the
// whole-document parser does: an escape that is cut or wrong leaves textOk_
// false.
CJsonStreamReader::Scan CJsonStreamReader::ScanString() {
  StringScan& s = string_;
  for (;;) {
    if (Spent()) return kStopped;
    if (pos_ == end_ && !Fill(1)) {
      textOk_ = false;
      return kCut;
    }
    if (!s.afterBackslash && (!s.decoding || s.decode == dNormal)) {
      // A run of plain characters at once.
      const char* p = buf_.get() + pos_;
      const char* e = p + Room();
      const char* q = p;
      while (q < e && *q != '"' && *q != '\\') ++q;
      if (s.decoding && q > p) Emit(p, static_cast<size_t>(q - p));
      pos_ += static_cast<size_t>(q - p);
      if (q == e) continue;
    }
    const char c = buf_[pos_++];
    if (s.afterBackslash) {
      s.afterBackslash = false;
    } else if (c == '"') {
      break;
    } else if (c == '\\') {
      s.afterBackslash = true;
    }
    if (!s.decoding) continue;
    int v = 0;
    switch (s.decode) {
      case dNormal:
        if (c == '"') {
          s.decode = dStopped;  // the parser stops decoding at a bare quote
        } else if (c == '\\') {
          s.decode = dEscape;
        } else {
          Emit(&c, 1);
        }
        break;
      case dEscape:
        s.decode = dNormal;
        switch (c) {
          case '"': case '/': case '\\': Emit(&c, 1); break;
          case 'b': Emit("\b", 1); break;
          case 'f': Emit("\f", 1); break;
          case 'n': Emit("\n", 1); break;
          case 'r': Emit("\r", 1); break;
          case 't': Emit("\t", 1); break;
          case 'u':
            s.decode = dHex;
            s.hex = 0;
            s.count = 0;
            break;
          default: s.decoding = textOk_ = false; break;
        }
        break;
      case dHex:
      case dPairHex:
        v = HexValue(c);
        if (v < 0) {
          s.decoding = textOk_ = false;
          break;
        }
        s.hex = s.hex * 16 + static_cast<uint32_t>(v);
        if (++s.count < 4) break;
        if (s.decode == dPairHex) {
          // The second half's low ten bits, whatever its high ones are.
          EmitCodePoint(0x10000 + ((s.high & 0x3FF) << 10) + (s.hex & 0x3FF));
          s.decode = dNormal;
        } else if (s.hex >= 0xD800 && s.hex <= 0xDBFF) {
          s.high = s.hex;
          s.decode = dPairBackslash;
        } else {
          EmitCodePoint(s.hex);
          s.decode = dNormal;
        }
        break;
      case dPairBackslash:
        if (c == '\\') {
          s.decode = dPairU;
        } else {
          s.decoding = textOk_ = false;
        }
        break;
      case dPairU:
        if (c == 'u') {
          s.decode = dPairHex;
          s.hex = 0;
          s.count = 0;
        } else {
          s.decoding = textOk_ = false;
        }
        break;
      case dStopped:
        break;
    }
  }
  // An escape the closing quote cuts short.
  if (s.decoding && s.decode != dNormal && s.decode != dStopped) textOk_ = false;
  return kScanned;
}

// A number token: its first character, then digits, a '.' and digits, 'e'
// or 'E', a sign and digits, each part optional. Decoded for a value: an
// optional '-' and digits only are an integer when they fit 64 bits
// (signed, or unsigned above the signed range); anything else is a double
// when it has a digit before the exponent, digits in the exponent when it
// has one, and stays finite.
inline void CJsonStreamReader::StartNumber(char first) {
  NumberScan& n = numberScan_;
  n = NumberScan{};
  n.negative = first == '-';
  n.intOk = first != '+';
  n.threshold = n.negative ? uint64_t{922337203685477580} : uint64_t{1844674407370955161};
  n.lastDigit = n.negative ? 8 : 5;
  digits_.clear();
  if (first >= '0' && first <= '9') Integral(first);
}

inline void CJsonStreamReader::KeepDigit(char c) {
  if (digits_.size() < kKeptDigits) {
    digits_ += c;
  } else if (c != '0') {
    numberScan_.sticky = true;
  }
}

inline void CJsonStreamReader::Integral(char c) {
  NumberScan& n = numberScan_;
  const auto digit = static_cast<uint64_t>(c - '0');
  n.mantissa = true;
  if (n.nonzero || c != '0') {
    n.nonzero = true;
    ++n.intDigits;
    KeepDigit(c);
  }
  if (!n.intOk) return;
  if (n.intLimit) {
    n.intOk = false;  // a digit after the one that reached the limit
  } else if (n.value >= n.threshold) {
    if (n.value > n.threshold || digit > n.lastDigit) {
      n.intOk = false;
    } else {
      n.value = n.value * 10 + digit;
      n.intLimit = true;
    }
  } else {
    n.value = n.value * 10 + digit;
  }
}

// The characters after the first: false when the allowance ran out before
// the token's end.
inline bool CJsonStreamReader::ScanNumber() {
  NumberScan& n = numberScan_;
  for (;;) {
    const size_t stop = pos_ + Room();
    if (pos_ == stop) {
      if (Spent()) return false;
      if (!Fill(1)) return true;  // the input ends the number
      continue;
    }
    for (; pos_ < stop; ++pos_) {
      const char c = buf_[pos_];
      const bool digit = c >= '0' && c <= '9';
      switch (n.part) {
        case NumberScan::kIntegral:
          if (digit) {
            Integral(c);
            continue;
          }
          if (c == '.') {
            n.intOk = false;
            n.part = NumberScan::kFraction;
            continue;
          }
          break;
        case NumberScan::kFraction:
          if (digit) {
            n.mantissa = true;
            if (n.nonzero) {
              KeepDigit(c);
            } else if (c == '0') {
              ++n.fracZeros;
            } else {
              n.nonzero = true;
              KeepDigit(c);
            }
            continue;
          }
          break;
        case NumberScan::kExponentSign:
          n.part = NumberScan::kExponent;
          if (c == '+' || c == '-') {
            n.exponentNegative = c == '-';
            continue;
          }
          [[fallthrough]];
        case NumberScan::kExponent:
          if (!digit) return true;
          n.exponentDigit = true;
          if (n.exponent < kExponentSaturation) n.exponent = n.exponent * 10 + (c - '0');
          continue;
      }
      // After the digits before or after the point: an exponent, or the end.
      if (c != 'e' && c != 'E') return true;
      n.intOk = false;
      n.hasExponent = true;
      n.part = NumberScan::kExponentSign;
    }
  }
}

inline void CJsonStreamReader::FinishNumber() {
  const NumberScan& n = numberScan_;
  numberOk_ = true;
  if (n.intOk) {
    if (n.negative) {
      number_.type = JsonNumber::kInt;
      number_.i = -static_cast<int64_t>(n.value / 10) * 10 - static_cast<int64_t>(n.value % 10);
    } else if (n.value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      number_.type = JsonNumber::kInt;
      number_.i = static_cast<int64_t>(n.value);
    } else {
      number_.type = JsonNumber::kUInt;
      number_.u = n.value;
    }
    return;
  }
  if (!n.mantissa || (n.hasExponent && !n.exponentDigit)) {
    numberOk_ = false;
    return;
  }
  double d = n.negative ? -0.0 : 0.0;
  if (n.nonzero) {
    // 0.<digits> times ten to the power, rounded once by the C library as
    // the whole token would be.
    int64_t power = (n.intDigits > 0 ? n.intDigits : -n.fracZeros) + (n.exponentNegative ? -n.exponent : n.exponent);
    power = std::clamp(power, -kExponentLimit, kExponentLimit);
    if (n.sticky) digits_ += '1';
    std::string text = n.negative ? "-0." : "0.";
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

// After the '/': kCut when it begins no comment, or a block comment the
// input cuts.
CJsonStreamReader::Scan CJsonStreamReader::ScanComment() {
  if (comment_ == cSlash) {
    if (Spent()) return kStopped;
    const int c = Peek();
    if (c < 0) return kCut;
    ++pos_;
    if (c != '*' && c != '/') return kCut;
    comment_ = c == '*' ? cBlock : cLine;
  }
  if (comment_ == cBlock) {
    // Ends at "*/", or with the input when its last character is '/'.
    for (;;) {
      if (Spent()) return kStopped;
      if (!Fill(2)) break;
      const char ch = buf_[pos_++];
      if (ch == '*' && buf_[pos_] == '/') break;
    }
    const int last = Peek();
    if (last < 0) return kCut;
    ++pos_;
    return last == '/' ? kScanned : kCut;
  }
  for (;;) {
    if (Spent()) return kStopped;
    const int ch = Peek();
    if (ch < 0) return kScanned;
    ++pos_;
    if (ch == '\n') return kScanned;
    if (ch == '\r') {
      if (Peek() == '\n') ++pos_;
      return kScanned;
    }
  }
}

CJsonStreamReader::Token CJsonStreamReader::ReadToken(Use use) {
  if (long_ == lNone) {
    if (!SkipSpaces()) return tMore;
    tokenOffset_ = bufOffset_ + pos_;
    const int c = Peek();
    if (c < 0) return tEnd;
    ++pos_;
    switch (static_cast<char>(c)) {
      case '{': return tObjectBegin;
      case '}': return tObjectEnd;
      case '[': return tArrayBegin;
      case ']': return tArrayEnd;
      case '"':
        StartString(use);
        long_ = lString;
        break;
      case '/':
        comment_ = cSlash;
        long_ = lComment;
        break;
      case '-':
      case '+':
        // "-I" and "+I" would begin infinities, which are not taken.
        if (Peek() == 'I') {
          ++pos_;
          return tError;
        }
        StartNumber(static_cast<char>(c));
        long_ = lNumber;
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        StartNumber(static_cast<char>(c));
        long_ = lNumber;
        break;
      case 't': return Match("rue", 3) ? tTrue : tError;
      case 'f': return Match("alse", 4) ? tFalse : tError;
      case 'n': return Match("ull", 3) ? tNull : tError;
      case ',': return tComma;
      case ':': return tColon;
      case '\0': return tEnd;
      default: return tError;
    }
    longUse_ = use;
  }
  // A token that may be long, begun now or in an earlier call.
  Scan scan = kScanned;
  Token token = tError;
  switch (long_) {
    case lString:
      scan = ScanString();
      token = tString;
      break;
    case lNumber:
      scan = ScanNumber() ? kScanned : kStopped;
      if (scan == kScanned && longUse_ != kPass) FinishNumber();
      token = tNumber;
      break;
    case lComment:
      scan = ScanComment();
      token = tComment;
      break;
    case lNone:
      break;
  }
  if (scan == kStopped) return tMore;
  long_ = lNone;
  return scan == kScanned ? token : tError;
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

// A call that meets the end of its allowance returns kMore in the state it
// was in; the next one reads on from there (the long token begun, the
// comments before a token passed over).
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
        // The sink set for this value, kept while it is read over calls.
        if (sink_ != nullptr) {
          activeSink_ = sink_;
          sink_ = nullptr;
        }
        do {
          t = ReadToken(kAsValue);
        } while (t == tComment);
        if (t == tMore) return kMore;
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
        if (!SkipSpaces()) return kMore;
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
        if (t == tMore) return kMore;
        if (sourceFailed_) continue;
        if (t == tComma) {
          state_ = sArrayStart;
          continue;
        }
        if (t != tArrayEnd) return Fail(kSyntax);
        frames_.pop_back();
        AfterValue();
        return kArrayEnd;
      case sObjectName:
        do {
          t = ReadToken(kAsName);
        } while (t == tComment);
        if (t == tMore) return kMore;
        if (sourceFailed_) continue;
        if (t == tObjectEnd) {
          frames_.pop_back();
          AfterValue();
          return kObjectEnd;
        }
        // The whole-document parser throws on a name of 2^30 bytes or more.
        if (t != tString || !textOk_ || text_.size >= (uint64_t{1} << 30)) return Fail(kSyntax);
        nameOffset_ = tokenOffset_;
        state_ = sObjectColon;
        [[fallthrough]];
      case sObjectColon:
        t = ReadToken(kPass);
        if (t == tMore) return kMore;
        if (t != tColon) return Fail(kSyntax);
        tokenOffset_ = nameOffset_;
        state_ = sValue;
        return kKey;
      case sObjectAfterValue:
      case sObjectAfterComment:
        t = ReadToken(kPass);
        if (t == tMore) return kMore;
        if (state_ == sObjectAfterValue && t != tObjectEnd && t != tComma && t != tComment) return Fail(kSyntax);
        // After comments, the next token is passed over unless it is '}'.
        while (t == tComment) {
          state_ = sObjectAfterComment;
          t = ReadToken(kPass);
          if (t == tMore) return kMore;
        }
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
  if (first == kError || first == kMore) return false;
  if (first != kObjectBegin && first != kArrayBegin) return true;
  const size_t depth = frames_.size() - 1;
  for (;;) {
    const Event event = Next();
    if (event == kError || event == kMore) return false;
    if ((event == kObjectEnd || event == kArrayEnd) && frames_.size() == depth) return true;
  }
}

void CJsonElementReader::Start(const CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields,
                               size_t count) {
  fields_ = fields;
  count_ = count;
  for (size_t i = 0; i < count; ++i) fields[i].kind = JsonField::kMissing;
  object_ = first == CJsonStreamReader::kObjectBegin;
  failed_ = first == CJsonStreamReader::kError || first == CJsonStreamReader::kMore;
  value_ = false;
  field_ = nullptr;
  // Any other container is passed over whole, a scalar is read already.
  skipping_ = first == CJsonStreamReader::kArrayBegin;
  skipTo_ = skipping_ ? reader.Depth() - 1 : 0;
  done_ = !object_ && !skipping_;
}

CJsonElementReader::Result CJsonElementReader::Read(CJsonStreamReader& reader) {
  using Reader = CJsonStreamReader;
  for (;;) {
    if (failed_) return kFailed;
    if (skipping_) {
      for (;;) {
        const Reader::Event event = reader.Next();
        if (event == Reader::kMore) return kMore;
        if (event == Reader::kError) {
          failed_ = true;
          return kFailed;
        }
        if ((event == Reader::kObjectEnd || event == Reader::kArrayEnd) && reader.Depth() == skipTo_) break;
      }
      skipping_ = false;
      if (!object_) done_ = true;
    }
    if (done_) return kRead;
    Reader::Event event = Reader::kError;
    if (!value_) {
      event = reader.Next();
      if (event == Reader::kMore) return kMore;
      if (event == Reader::kObjectEnd) {
        done_ = true;
        return kRead;
      }
      if (event != Reader::kKey) {
        failed_ = true;
        return kFailed;
      }
      field_ = nullptr;
      for (size_t i = 0; i < count_ && field_ == nullptr; ++i) {
        if (reader.Text().Is(fields_[i].name)) field_ = &fields_[i];
      }
      if (field_ != nullptr && field_->sink != nullptr) {
        field_->sink->Clear();
        reader.SetTextSink(field_->sink);
      }
      value_ = true;
    }
    event = reader.Next();
    if (event == Reader::kMore) return kMore;
    value_ = false;
    const bool container = event == Reader::kObjectBegin || event == Reader::kArrayBegin;
    if (container) {
      skipping_ = true;
      skipTo_ = reader.Depth() - 1;
    }
    if (field_ == nullptr) {
      failed_ = event == Reader::kError;
      continue;
    }
    switch (event) {
      case Reader::kString:
        field_->kind = JsonField::kString;
        field_->text = reader.Text();
        break;
      case Reader::kNumber:
        field_->kind = JsonField::kNumber;
        field_->number = reader.Number();
        break;
      case Reader::kTrue: field_->kind = JsonField::kTrue; break;
      case Reader::kFalse: field_->kind = JsonField::kFalse; break;
      case Reader::kNull: field_->kind = JsonField::kNull; break;
      case Reader::kObjectBegin: field_->kind = JsonField::kObject; break;
      case Reader::kArrayBegin: field_->kind = JsonField::kArray; break;
      default: failed_ = true; break;
    }
  }
}

bool ReadJsonElement(CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields, size_t count,
                     bool* isObject) {
  CJsonElementReader element;
  element.Start(reader, first, fields, count);
  const CJsonElementReader::Result result = element.Read(reader);
  *isObject = element.IsObject();
  return result == CJsonElementReader::kRead;
}

std::wstring JsonTextToWide(const JsonText& text) {
  std::string_view head = text.head;
  const size_t nul = head.find('\0');
  if (nul != std::string_view::npos) head = head.substr(0, nul);
  return orvo::text::Utf8ToWide(head);
}
