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
  // Reads the rest of a value whose first event was `first` (nothing more
  // for a scalar): false when the document fails inside it.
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
  };
  enum State : uint8_t { sValue, sArrayStart, sArrayAfterValue, sObjectName, sObjectAfterValue, sDone, sFailed };
  // What a token read is for: decoded as a value, as a member name, or only
  // passed over.
  enum Use : uint8_t { kPass, kAsName, kAsValue };

  bool Fill(size_t need);
  int Peek();
  void SkipSpaces();
  Token ReadToken(Use use);
  bool ScanString(Use use);
  void ScanNumber(char first, Use use);
  bool ScanComment();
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

  State state_ = sValue;
  std::vector<uint8_t> frames_;  // 1: object, 0: array
  uint64_t tokenOffset_ = 0;
  Failure failure_ = kNoFailure;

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
// an object, the fields get its members of their names (*isObject true);
// any other value is passed over (*isObject false, the fields kMissing).
// False when the document fails inside the value.
bool ReadJsonElement(CJsonStreamReader& reader, CJsonStreamReader::Event first, JsonField* fields, size_t count,
                     bool* isObject);

// A field's text as the program's fixed-size text fields take it: the
// wide text (Utf8ToWide) up to its first NUL. A text longer than the kept
// head with no NUL in the head gives at least head.size() / 4 characters,
// more than a field of fewer characters takes, as its whole text would.
std::wstring JsonTextToWide(const JsonText& text);
