#pragma once
// Reads a JSON document as a stream of events (pull style) with memory
// bounded whatever its size: an input chunk of 64 KiB, the first bytes of
// the current string up to a cap the caller sets, and one byte per open
// container (at most 1000).
//
// It takes exactly what the service's whole-document parser (jsoncpp 1.9.5
// with the CharReaderBuilder defaults) takes, and gives the same values:
//   - white space is ' ', '\t', '\r' and '\n'; a UTF-8 byte order mark at
//     the very start is passed over; /* */ and // comments stand where that
//     parser lets them (not between a member's name and its ':', not in an
//     empty array, not after an array's trailing ',');
//   - a ',' may end an array or an object; after a member's value and one or
//     more comments, the token that follows is passed over whatever it is
//     unless it is '}' (that parser's own way);
//   - a member that comes again wins over the earlier one (the caller sees
//     both, in order);
//   - strings are unescaped to the same bytes: \" \\ \/ \b \f \n \r \t and
//     \uXXXX (a high surrogate takes the next six characters as \uXXXX and
//     joins its low ten bits, whatever they are); raw bytes, control
//     characters and NULs are kept as they are; any other escape is an
//     error;
//   - numbers: an optional '-' and digits are a 64-bit integer (signed, or
//     unsigned above the signed range) when they fit, else a double; '+',
//     leading zeros, a bare '-' (0), a '.' without digits after it and an
//     exponent are taken as that parser takes them; a value a double cannot
//     hold is an error;
//   - true, false and null; nothing else (no NaN, no single quotes);
//   - a NUL byte where a token starts ends the input there;
//   - the root value may be of any kind; what follows it is not read;
//   - a value inside 1000 open containers is an error (kTooDeep: the whole-
//     document parser throws there).
// An error anywhere is found where it stands; nothing is read after it.
//
// The work of a call can be bounded whatever the input holds (a long run of
// white space, a string or number of megabytes, many comments): after Allow,
// the reader takes at most that many bytes of input (and the few of a short
// token it began) before Next returns kMore, in the middle of a token if need
// be; after the next Allow, Next goes on where it stopped and gives what it
// would have given in one call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The decoded text of a string or member name, as far as it is kept: its
// first bytes up to the reader's cap and its whole length.
struct JsonText {
  std::string head;
  uint64_t size = 0;
  bool Whole() const { return head.size() == size; }
  bool Is(std::string_view text) const { return size == text.size() && head == text; }
};

// A number as the whole-document parser holds it.
struct JsonNumber {
  enum Type : uint8_t { kInt, kUInt, kReal };
  Type type = kInt;
  int64_t i = 0;   // kInt
  uint64_t u = 0;  // kUInt
  double d = 0;    // kReal
  // Whether it is a 32-bit integer (a whole double in range too) and its
  // value then, as Json::Value isInt and asInt say.
  bool IsInt() const;
  int AsInt() const;
  double AsDouble() const;
};

// Takes a string value's decoded text, piece by piece, however long it is.
class IJsonTextSink {
 public:
  virtual ~IJsonTextSink() = default;
  virtual void Clear() = 0;
  virtual void Append(const char* data, size_t size) = 0;
};

class CJsonStreamReader {
 public:
  enum Event : uint8_t {
    kObjectBegin,
    kObjectEnd,
    kArrayBegin,
    kArrayEnd,
    kKey,  // a member's name (Text); its value's events follow
    kString,
    kNumber,
    kTrue,
    kFalse,
    kNull,
    kDone,   // the root value is complete
    kError,  // GetFailure says why; kError from then on
    kMore,   // the bytes Allow gave are taken: nothing more until the next Allow
  };
  enum Failure : uint8_t { kNoFailure, kSyntax, kTooDeep, kSourceFailed };

  // Fills buf with up to size bytes: how many, 0 at the end of the input,
  // -1 when it cannot be read.
  using Source = std::function<ptrdiff_t(char* buf, size_t size)>;
  // The nesting the whole-document parser allows: a value inside this many
  // open containers is refused.
  static constexpr size_t kMaxDepth = 1000;
  static constexpr size_t kChunk = size_t{64} << 10;

  // textCap: the bytes of a string kept in Text (the rest is decoded and
  // counted). outerDepth: containers around the root value when the reader
  // starts on a value inside a document (its start is then no document
  // start: no byte order mark is looked for).
  CJsonStreamReader(Source source, size_t textCap, size_t outerDepth = 0);
  ~CJsonStreamReader();
  CJsonStreamReader(const CJsonStreamReader&) = delete;
  CJsonStreamReader& operator=(const CJsonStreamReader&) = delete;

  Event Next();
  // From here on Next takes at most `bytes` more bytes of input (and the
  // rest of a short token, at most four bytes) before it returns kMore.
  // Without a call the input is taken without a bound.
  void Allow(uint64_t bytes);
  // The bytes of input taken so far (what a token read in part took too).
  uint64_t Offset() const { return bufOffset_ + pos_; }
  // Reads the rest of a value whose first event was `first` (nothing more
  // for a scalar): false when the document fails inside it, and when the
  // bytes Allow gave run out first (CJsonElementReader goes on instead).
  bool SkipValue(Event first);
  // After kKey and kString.
  const JsonText& Text() const { return text_; }
  // After kNumber.
  const JsonNumber& Number() const { return number_; }
  // The next string value's text also goes, whole, to sink (when the next
  // value is no string, the sink is forgotten).
  void SetTextSink(IJsonTextSink* sink) { sink_ = sink; }
  // Containers open after the last event (the root's own included).
  size_t Depth() const { return frames_.size(); }
  // The offset in the input of the last event's token (its first byte).
  uint64_t TokenOffset() const { return tokenOffset_; }
  Failure GetFailure() const { return failure_; }

 private:
  enum Token : uint8_t {
    tObjectBegin, tObjectEnd, tArrayBegin, tArrayEnd, tString, tNumber, tTrue, tFalse, tNull,
    tComment, tComma, tColon, tEnd, tError,
    tMore,  // the allowance ran out before the token (or inside a long one)
  };
  enum State : uint8_t {
    sValue, sArrayStart, sArrayAfterValue, sObjectName, sObjectColon, sObjectAfterValue, sObjectAfterComment,
    sDone, sFailed,
  };
  // What a token read is for: decoded as a value, as a member name, or only
  // passed over.
  enum Use : uint8_t { kPass, kAsName, kAsValue };
  // The tokens that may be of any length, read over as many calls as the
  // allowance takes.
  enum Long : uint8_t { lNone, lString, lNumber, lComment };
  // How a long token's scan stands: at its end (or cut), or stopped by the
  // allowance.
  enum Scan : uint8_t { kScanned, kCut, kStopped };
  // Where the decoding of a string stands.
  enum Decode : uint8_t { dNormal, dEscape, dHex, dPairBackslash, dPairU, dPairHex, dStopped };
  struct StringScan {
    bool decoding = false;
    bool afterBackslash = false;
    Decode decode = dNormal;
    int count = 0;
    uint32_t hex = 0;
    uint32_t high = 0;
  };
  struct NumberScan {
    enum Part : uint8_t { kIntegral, kFraction, kExponentSign, kExponent };
    Part part = kIntegral;
    bool negative = false;
    bool intOk = false;
    bool intLimit = false;
    bool mantissa = false;
    bool nonzero = false;
    bool sticky = false;
    bool hasExponent = false;
    bool exponentDigit = false;
    bool exponentNegative = false;
    uint64_t value = 0;
    uint64_t threshold = 0;  // the value a last digit may still follow
    uint64_t lastDigit = 0;  // the greatest digit that may then follow
    int64_t intDigits = 0;  // significant digits before the point
    int64_t fracZeros = 0;  // zeros after the point before the first other digit
    int64_t exponent = 0;
  };
  enum CommentPart : uint8_t { cSlash, cBlock, cLine };

  bool Fill(size_t need);
  int Peek();
  bool Spent() const { return Offset() >= stopAt_; }
  // The bytes at hand that the allowance lets the reader take.
  size_t Room() const {
    const uint64_t left = stopAt_ > Offset() ? stopAt_ - Offset() : 0;
    return left < end_ - pos_ ? static_cast<size_t>(left) : end_ - pos_;
  }
  bool SkipSpaces();
  Token ReadToken(Use use);
  void StartString(Use use);
  Scan ScanString();
  void StartNumber(char first);
  void Integral(char c);
  void KeepDigit(char c);
  bool ScanNumber();
  void FinishNumber();
  Scan ScanComment();
  bool Match(const char* rest, size_t length);
  void Emit(const char* data, size_t size);
  void EmitCodePoint(uint32_t cp);
  void AfterValue();
  Event Fail(Failure failure);

  Source source_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t bufOffset_ = 0;  // input offset of buf_[0]
  bool eof_ = false;
  bool sourceFailed_ = false;
  bool started_ = false;
  const bool documentStart_;
  const size_t outerDepth_;
  const size_t textCap_;

  uint64_t stopAt_ = UINT64_MAX;  // the input offset Allow lets the reader reach

  State state_ = sValue;
  std::vector<uint8_t> frames_;  // 1: object, 0: array
  uint64_t tokenOffset_ = 0;
  uint64_t nameOffset_ = 0;  // of the member name whose ':' is being read
  Failure failure_ = kNoFailure;

  // The long token begun and not yet whole, and what it is read for.
  Long long_ = lNone;
  Use longUse_ = kPass;
  StringScan string_;
  NumberScan numberScan_;
  CommentPart comment_ = cSlash;

  JsonText text_;
  bool textOk_ = false;    // the last string token decoded without error
  IJsonTextSink* sink_ = nullptr;
  IJsonTextSink* activeSink_ = nullptr;
  JsonNumber number_;
  bool numberOk_ = false;  // the last number token holds a value
  std::string digits_;     // significant digits of a number's double form
};

// A member of an array's element that a reader wants. ReadJsonElement
// fills it as the whole-document parser would hold that element: kMissing
// when it has no member of the name, else the kind and value of the last
// member of the name.
struct JsonField {
  enum Kind : uint8_t { kMissing, kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  JsonField(std::string_view fieldName, IJsonTextSink* textSink = nullptr) : name(fieldName), sink(textSink) {}
  std::string_view name;
  // Gets each string value of the member whole, cleared before each.
  IJsonTextSink* sink;
  Kind kind = kMissing;
  JsonText text;  // kString
  JsonNumber number;  // kNumber
};

// Reads one value of a document (its first event already read): when it is
// an object, the fields get its members of their names (IsObject true); any
// other value is passed over (IsObject false, the fields kMissing). Read goes
// as far as the reader's allowance (CJsonStreamReader::Allow) lets it, and
// the next Read goes on from there with the same fields.
class CJsonElementReader {
 public:
  enum Result { kRead, kMore, kFailed };

  void Start(const CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields, size_t count);
  // kRead once the value is read whole, kFailed when the document fails
  // inside it, kMore when the allowance ran out first.
  Result Read(CJsonStreamReader& reader);
  bool IsObject() const { return object_; }

 private:
  JsonField* fields_ = nullptr;
  size_t count_ = 0;
  bool object_ = false;
  bool failed_ = false;
  bool done_ = false;
  // A member's name was read: its value comes next, for field_ (null when
  // no field has that name).
  bool value_ = false;
  JsonField* field_ = nullptr;
  // A container being passed over: until the reader's depth is skipTo_ again.
  bool skipping_ = false;
  size_t skipTo_ = 0;
};

// The same at once, for a reader without an allowance: false when the
// document fails inside the value.
bool ReadJsonElement(CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields, size_t count,
                     bool* isObject);

// A field's text as the program's fixed-size text fields take it: the
// wide text (Utf8ToWide) up to its first NUL. A text longer than the kept
// head with no NUL in the head gives at least head.size() / 4 characters,
// more than a field of fewer characters takes, as its whole text would.
std::wstring JsonTextToWide(const JsonText& text);
