#include "service/records/JsonStreamReader.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/service/records/UploadTestSupport.h"

using namespace std::string_literals;

namespace {

using Result = orvo::test::WholeResult;
using Parsed = orvo::test::WholeParse;
using orvo::test::Name;
using orvo::test::ParseWhole;
using orvo::test::Show;

// A reader's events, each call given `allowance` bytes (0: no bound). A
// call that runs out returns kMore and the next goes on; none takes more
// than the allowance and the rest of a short token it began ("false").
class Events {
 public:
  static constexpr uint64_t kShortTokenRest = 4;

  Events(CJsonStreamReader& reader, uint64_t allowance) : reader_(reader), allowance_(allowance) {}
  CJsonStreamReader::Event Next() {
    if (allowance_ == 0) return reader_.Next();
    for (;;) {
      const uint64_t from = reader_.Offset();
      reader_.Allow(allowance_);
      const CJsonStreamReader::Event event = reader_.Next();
      ++calls_;
      if (reader_.Offset() - from > allowance_ + kShortTokenRest) ++overdrawn_;
      if (event != CJsonStreamReader::kMore) return event;
    }
  }
  const CJsonStreamReader& Reader() const { return reader_; }
  // The calls made, and those that took more than they were allowed.
  uint64_t Calls() const { return calls_; }
  uint64_t Overdrawn() const { return overdrawn_; }

 private:
  CJsonStreamReader& reader_;
  const uint64_t allowance_;
  uint64_t calls_ = 0;
  uint64_t overdrawn_ = 0;
};

// Builds the value of the events that begin with `first`.
bool Build(Events& events, CJsonStreamReader::Event first, Json::Value* out) {
  const CJsonStreamReader& reader = events.Reader();
  switch (first) {
    case CJsonStreamReader::kObjectBegin:
      *out = Json::Value(Json::objectValue);
      for (;;) {
        const auto event = events.Next();
        if (event == CJsonStreamReader::kObjectEnd) return true;
        if (event != CJsonStreamReader::kKey || !reader.Text().Whole()) return false;
        const std::string name = reader.Text().head;
        Json::Value member;
        if (!Build(events, events.Next(), &member)) return false;
        (*out)[name] = member;  // a name that comes again replaces the earlier value
      }
    case CJsonStreamReader::kArrayBegin:
      *out = Json::Value(Json::arrayValue);
      for (;;) {
        const auto event = events.Next();
        if (event == CJsonStreamReader::kArrayEnd) return true;
        Json::Value element;
        if (!Build(events, event, &element)) return false;
        out->append(element);
      }
    case CJsonStreamReader::kString:
      if (!reader.Text().Whole()) return false;
      *out = Json::Value(reader.Text().head);
      return true;
    case CJsonStreamReader::kNumber: {
      const JsonNumber& n = reader.Number();
      if (n.type == JsonNumber::kInt) *out = Json::Value(static_cast<Json::Int64>(n.i));
      if (n.type == JsonNumber::kUInt) *out = Json::Value(static_cast<Json::UInt64>(n.u));
      if (n.type == JsonNumber::kReal) *out = Json::Value(n.d);
      return true;
    }
    case CJsonStreamReader::kTrue: *out = Json::Value(true); return true;
    case CJsonStreamReader::kFalse: *out = Json::Value(false); return true;
    case CJsonStreamReader::kNull: *out = Json::Value(); return true;
    default: return false;
  }
}

struct Streamed {
  Parsed parsed;
  uint64_t calls = 0;
  uint64_t overdrawn = 0;
};

// The same document through the stream reader, its input given `piece`
// bytes at a time, each call allowed `allowance` bytes (0: no bound).
Streamed ParseStreamed(const std::string& doc, size_t piece, uint64_t allowance = 0) {
  CJsonStreamReader reader(orvo::test::PieceSource(doc, piece), doc.size() + 1);
  Events events(reader, allowance);
  Streamed streamed;
  Parsed& parsed = streamed.parsed;
  if (Build(events, events.Next(), &parsed.value) && events.Next() == CJsonStreamReader::kDone) {
    parsed.result = Result::kAccepted;
  } else {
    parsed.result = reader.GetFailure() == CJsonStreamReader::kTooDeep ? Result::kThrew : Result::kRefused;
  }
  streamed.calls = events.Calls();
  streamed.overdrawn = events.Overdrawn();
  return streamed;
}

// Equal kinds and values, strings byte for byte, doubles bit for bit.
bool Same(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::realValue: {
      const double x = a.asDouble();
      const double y = b.asDouble();
      return std::memcmp(&x, &y, sizeof(x)) == 0;
    }
    case Json::stringValue: return a.asString() == b.asString();
    case Json::arrayValue:
      if (a.size() != b.size()) return false;
      for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) return false;
      }
      return true;
    case Json::objectValue: {
      if (a.getMemberNames() != b.getMemberNames()) return false;
      for (const std::string& name : a.getMemberNames()) {
        if (!Same(a[name], b[name])) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// The stream reader against the whole-document parser, for the input given
// whole, a byte at a time and in pieces of `piece` bytes, each call of the
// reader without a bound, or allowed a byte or a few (so that it stops
// inside every kind of token and between any two).
void ExpectAsWhole(const std::string& doc, size_t piece = 7) {
  const Parsed whole = ParseWhole(doc);
  const struct {
    size_t size;
    uint64_t allowance;
  } ways[] = {{doc.size() + 1, 0}, {1, 0}, {piece, 0}, {doc.size() + 1, 1}, {1, 2}, {piece, 1 + piece % 5}};
  for (const auto& way : ways) {
    const Streamed streamed = ParseStreamed(doc, way.size, way.allowance);
    ASSERT_EQ(Name(whole.result), Name(streamed.parsed.result))
        << Show(doc) << " in pieces of " << way.size << ", allowed " << way.allowance;
    EXPECT_EQ(streamed.overdrawn, 0u) << Show(doc) << " allowed " << way.allowance;
    if (whole.result == Result::kAccepted) {
      EXPECT_TRUE(Same(whole.value, streamed.parsed.value))
          << Show(doc) << " allowed " << way.allowance << "\n whole:    " << whole.value.toStyledString()
          << " streamed: " << streamed.parsed.value.toStyledString();
    }
  }
}

// The exact decimal text of 2^-1075, half the smallest double, and of
// three times it: points where rounding turns on the 750th digit.
std::string HalfwayText(int times) {
  std::string digits = std::to_string(times);  // times * 5^1075, little end first
  std::reverse(digits.begin(), digits.end());
  for (int i = 0; i < 1075; ++i) {
    int carry = 0;
    for (char& d : digits) {
      const int v = (d - '0') * 5 + carry;
      d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    for (; carry > 0; carry /= 10) digits += static_cast<char>('0' + carry % 10);
  }
  std::reverse(digits.begin(), digits.end());
  return "0." + std::string(1075 - digits.size(), '0') + digits;
}

std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += open;
  doc += inner;
  for (int i = 0; i < depth; ++i) doc += close;
  return doc;
}

}  // namespace

// Documents where the whole-document parser has a way of its own; each is
// read the same (accepted, refused or too deep, and the same values), and
// the column says what that parser does, so that a table where both refuse
// everything cannot pass.
TEST(JsonStreamReader, EdgeCasesReadAsTheWholeDocumentParserReadsThem) {
  const Result A = Result::kAccepted, R = Result::kRefused, T = Result::kThrew;
  struct Case {
    std::string doc;
    Result expected;
  } cases[] = {
      // White space, comments and what may stand around the root value.
      {"", R}, {" \t\r\n", R}, {"\xEF\xBB\xBF{\"a\":1}", A}, {"\xEF\xBB\xBF", R},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", R}, {"\xEF\xBB[1]", R}, {"[1 \f ,2]", R}, {"[\x0b" "1]", R},
      {"/*c*/ [1]", A}, {"// c\n[1]", A}, {"/*c*/", R}, {"{} /* open", A}, {"[1]/*c*/garbage", A},
      {"{\"a\":1}garbage", A}, {"[1]]", A}, {"truex", A}, {"123abc", A}, {"1.5.3", A}, {"\"x\"", A},
      {"{\"a\":1}\0junk"s, A}, {"\0[1]"s, R}, {"[1\0]"s, R}, {"[\"a\0b\"]"s, A},
      {"[1 // c\n]", A}, {"[1 // c\r\n, 2]", A}, {"[1 // c\r2]", R}, {"[1 /*/ 2 */ ]", A}, {"[1 /*/]", R},
      {"[1 /*/", R}, {"{\"a\":1 /*/}", R}, {"[1 /x ]", R},
      // Commas, names and the token after comments in an object.
      {"[ ]", A}, {"[1, ]", A}, {"[1,,]", R}, {"[,]", R}, {"[ /*c*/ ]", R}, {"[1, /*c*/ ]", R},
      {"[/**/1/**/]", A}, {"[1/**/,/**/2/**/]", A}, {"{\"a\":1,}", A}, {"{,}", R}, {"{\"a\":1,,}", R},
      {"{ , \"a\":1}", R}, {"{ /**/ }", A}, {"{\"a\":1 , /**/ }", A}, {"{\"a\" /*c*/ :1}", R},
      {"{\"a\":/**/2}", A}, {"{\"a\":}", R}, {"{:1}", R}, {"{\"a\"}", R}, {"{\"a\":1 \"b\":2}", R},
      {"{\"a\":1 /**/ \"b\" \"c\":2}", A}, {"{\"a\":1 /**/ @ \"c\":2}", A}, {"{\"a\":1 /**/ { \"c\":2}", A},
      {"{\"a\":1 /**/ ] \"c\":2}", A}, {"{\"a\":1 /**/ \"x\"}", A}, {"{\"a\":1 /**/ \"b\" :2}", R},
      {"{\"a\":1 /**/ 'n \"c\":2}", R}, {"{\"a\":1 /**/ ' \"c\":2}", A}, {"{\"a\":1 /**/ -I \"c\":2}", A},
      {"{\"a\":1 /**/ \0 \"c\":2}"s, A}, {"{\"a\":1 /**/ nul \"c\":2}", R}, {"{\"a\":1 /**/ /\0 \"c\":2}"s, A},
      {"{\"a\":1 /**/ /* x \"c\":2}", R}, {"{\"a\":1 /**/ \"b\\q\" \"c\":2}", A},
      {"{\"a\":1 /**/ 1e \"c\":2}", A}, {"{\"a\":1 /**/ -x \"c\":2}", R}, {"{\"a\":1 /**/ \"open", R},
      {"{\"a\":1,\"a\":[1,2]}", A}, {"{\"a\":{\"x\":1},\"a\":2}", A}, {"{\"\":1,\"\\u0000\":2,\"a\\u0000b\":3}", A},
      {"['a']", R}, {"[nul]", R}, {"[NaN]", R}, {"[Infinity]", R}, {"[-Infinity]", R},
      // Escapes and surrogates.
      {"[\"\\/\\b\\f\\n\\r\\t\\\\\\\"\"]", A}, {"[\"\\q\"]", R}, {"[\"\\U0041\"]", R}, {"[\"\\u\"]", R},
      {"[\"\\u12\"]", R}, {"[\"\\u00e9\\u00C9\"]", A}, {"[\"\\u0000x\"]", A}, {"[\"\\uD83D\\uDE00\"]", A},
      {"[\"\\uDBFF\\uDFFF\"]", A}, {"[\"\\uD800\\u0041\"]", A}, {"[\"\\uD800\\uD800\"]", A},
      {"[\"\\uDC00\"]", A}, {"[\"\\uD800\"]", R}, {"[\"\\uD800\\u\"]", R}, {"[\"\\uD800xxxxxx\"]", R},
      {"[\"\\uD800\\\\u0041\"]", R}, {"[\"\\uD800\\u00zz\"]", R}, {"[\"abc\\\"]", R}, {"[\"\\", R},
      {"[\"\xC3\xA9\xFF\xFE\x01\x1F\"]", A}, {"[\"\\u12\\\"x\"]", R},
      // Numbers: integers, reals, exponents, out of range, negative zero.
      {"[-]", A}, {"[+1]", A}, {"[+]", R}, {"[-I]", R}, {"[01]", A}, {"[-007]", A}, {"[-0]", A}, {"[-0.0]", A},
      {"[1.]", A}, {"[1e]", R}, {"[1e+]", R}, {"[1.e5]", A}, {"[-e5]", R}, {"[-.5]", A}, {"[+.5]", A},
      {"[-.]", R}, {"[.5]", R}, {"[5.0]", A}, {"[1e3]", A}, {"[1E+5]", A}, {"[0.1e-2]", A}, {"[1e400]", R},
      {"[-1e400]", R}, {"[1e-400]", A}, {"[-1e-400]", A}, {"[4e-320]", A}, {"[1.7976931348623157e308]", A},
      {"[1.7976931348623159e308]", R}, {"[2147483647]", A}, {"[2147483648]", A}, {"[-2147483648]", A},
      {"[-2147483649]", A}, {"[3000000000]", A}, {"[9223372036854775807]", A}, {"[9223372036854775808]", A},
      {"[18446744073709551615]", A}, {"[18446744073709551616]", A}, {"[-9223372036854775808]", A},
      {"[-9223372036854775809]", A}, {"[-18446744073709551615]", A}, {"[1e0000000000000000000003]", A},
      {"[0." + std::string(2000, '0') + "1]", A}, {"[1" + std::string(400, '0') + "]", R},
      {"[" + std::string(3000, '0') + "7]", A}, {"[1." + std::string(1500, '0') + "1]", A},
      {"[9007199254740993" + std::string(900, '0') + "1e-900]", A},
      {"[" + std::string(1000, '9') + "e-1000]", A}, {"[1e-" + std::string(30, '9') + "]", A},
      {"[" + HalfwayText(1) + "]", A}, {"[" + HalfwayText(1) + std::string(100, '0') + "1]", A},
      {"[" + HalfwayText(3) + "]", A}, {"[" + HalfwayText(3) + "1]", A}, {"[-" + HalfwayText(3) + "0001]", A},
      {"[179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286"
       "416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571"
       "366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.9]", A},
      {"[179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286"
       "416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571"
       "366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792]", R},
      // Nesting: the whole-document parser throws for a value inside 1000 containers.
      {Nested("[", "", "]", 999), A}, {Nested("[", "", "]", 1000), A}, {Nested("[", "1", "]", 999), A},
      {Nested("[", "1", "]", 1000), T}, {Nested("[", "", "]", 1001), T}, {Nested("{\"a\":", "1", "}", 999), A},
      {Nested("{\"a\":", "1", "}", 1000), T}, {Nested("{\"a\":", "{}", "}", 999), A},
      {Nested("[", "[1,", "]", 999), T}, {Nested("[", ",", "]", 1000), T},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(c.expected), Name(ParseWhole(c.doc).result)) << Show(c.doc);
    ExpectAsWhole(c.doc);
  }
}

// Numbers are integers or not, and which, as Json::Value says.
TEST(JsonStreamReader, NumbersAreIntsAsTheWholeDocumentParserTellsThem) {
  for (const char* text : {"0", "-0", "-0.0", "5.0", "1e3", "1E+9", "1e10", "2147483647", "2147483648", "-2147483648",
                           "-2147483649", "3000000000", "2147483647.5", "-2147483648.0", "-2147483648.5", "0.5",
                           "-0.5", "1e-400", "18446744073709551615", "+7", "-", "12345678901234567890123"}) {
    const std::string doc = std::string("[") + text + "]";
    const Parsed whole = ParseWhole(doc);
    ASSERT_EQ(whole.result, Result::kAccepted) << text;
    CJsonStreamReader reader(orvo::test::PieceSource(doc), 64);
    ASSERT_EQ(reader.Next(), CJsonStreamReader::kArrayBegin);
    ASSERT_EQ(reader.Next(), CJsonStreamReader::kNumber) << text;
    const JsonNumber& n = reader.Number();
    EXPECT_EQ(whole.value[0].isInt(), n.IsInt()) << text;
    if (n.IsInt()) EXPECT_EQ(whole.value[0].asInt(), n.AsInt()) << text;
    EXPECT_EQ(whole.value[0].asDouble(), n.AsDouble()) << text;
  }
}

namespace {

// Small documents, most of them near JSON, with the ways a device's file
// (or a hostile one) may go wrong.
class DocumentMaker : orvo::test::Chooser {
 public:
  explicit DocumentMaker(uint32_t seed) : Chooser(seed) {}

  std::string Make() {
    std::string doc;
    if (Chance(5)) doc += "\xEF\xBB\xBF";
    Space(doc);
    Value(doc, 0);
    Space(doc);
    if (Chance(10)) doc += Pick({"garbage", "]", "}", ",1", "\0x"s, "/*", "  "});
    // A document cut anywhere.
    if (Chance(8) && !doc.empty()) doc.resize(Below(doc.size()));
    return doc;
  }

 private:
  void Space(std::string& doc) {
    while (Chance(30)) {
      doc += Pick({" ", "\t", "\r\n", "\n", "/* c */", "/**/", "// line\n", "/*/ x */", "/*\n*/", "\f", "/x"});
    }
  }

  void Value(std::string& doc, int depth) {
    const size_t kind = depth > 4 ? 2 + Below(4) : Below(6);
    switch (kind) {
      case 0: Object(doc, depth); break;
      case 1: Array(doc, depth); break;
      case 2: String(doc); break;
      case 3: Number(doc); break;
      case 4: doc += Pick({"true", "false", "null", "tru", "nul", "truex", "True", "NaN", "-Infinity", "'x'", "-", "+"}); break;
      default: doc += Chance(70) ? Pick({"0", "1", "-1", "\"s\""}) : Pick({"@", ",", ":", "}", "]", "\0"s, ""});
    }
  }

  void Object(std::string& doc, int depth) {
    doc += '{';
    const size_t members = Below(5);
    for (size_t i = 0; i < members; ++i) {
      Space(doc);
      if (Chance(95)) {
        doc += Pick({"\"a\"", "\"b\"", "\"a\"", "\"\"", "\"a\\u0000\"", "\"\\u0061\"", "\"k\\q\"", "'a'", "a", "1"});
      }
      Space(doc);
      if (Chance(95)) doc += ':';
      Space(doc);
      Value(doc, depth + 1);
      Space(doc);
      // The token after comments may be anything.
      if (Chance(8)) doc += Pick({"/**/ \"x\" ", "/**/ @", "// c\n 7 ", "/**/ {", "/**/ :"});
      if (i + 1 < members || Chance(15)) doc += Chance(95) ? "," : "";
    }
    Space(doc);
    if (Chance(97)) doc += '}';
  }

  void Array(std::string& doc, int depth) {
    doc += '[';
    const size_t elements = Below(5);
    for (size_t i = 0; i < elements; ++i) {
      Space(doc);
      Value(doc, depth + 1);
      Space(doc);
      if (i + 1 < elements || Chance(15)) doc += Chance(95) ? "," : "";
    }
    Space(doc);
    if (Chance(97)) doc += ']';
  }

  void String(std::string& doc) {
    doc += '"';
    const size_t parts = Below(6);
    for (size_t i = 0; i < parts; ++i) {
      switch (Below(6)) {
        case 0: doc += Pick({"abc", "Ada", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}); break;
        case 1: doc += Pick({"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"}); break;
        case 2: doc += Pick({"\\u0041", "\\u00e9", "\\u20AC", "\\u0000", "\\uD83D\\uDE00", "\\uDC00", "\\uFFFF"}); break;
        case 3: doc += Pick({"\\uD800", "\\uD800\\u0041", "\\u12", "\\uZZZZ", "\\q", "\\", "\\uD800x", "\\uD800\\\\u0041"}); break;
        case 4: doc += Pick({"\xFF", "\x80", "\xC3", "\x01", "\x1F", "\0"s, "\t", "\n"}); break;
        default: doc += std::string(Below(40), static_cast<char>('a' + Below(26))); break;
      }
    }
    if (Chance(97)) doc += '"';
  }

  void Number(std::string& doc) {
    std::string n;
    if (Chance(30)) n += Pick({"-", "-", "+"});
    const size_t digits = Chance(5) ? 20 + Below(900) : Below(12);
    for (size_t i = 0; i < digits; ++i) n += static_cast<char>('0' + (i == 0 && Chance(70) ? 1 + Below(9) : Below(10)));
    if (Chance(25)) {
      n += '.';
      const size_t fraction = Chance(5) ? Below(900) : Below(6);
      for (size_t i = 0; i < fraction; ++i) n += static_cast<char>('0' + Below(10));
    }
    if (Chance(20)) {
      n += Pick({"e", "E"});
      if (Chance(50)) n += Pick({"+", "-"});
      const size_t exponent = Below(5);
      for (size_t i = 0; i < exponent; ++i) n += static_cast<char>('0' + Below(10));
    }
    if (Chance(5)) n += Pick({".", "e", "x", "-1", "I"});
    doc += n.empty() ? "0" : n;
  }
};

}  // namespace

// Generated documents, read the same as the whole-document parser reads
// them, whole, a byte at a time and in pieces.
TEST(JsonStreamReader, GeneratedDocumentsReadAsTheWholeDocumentParserReadsThem) {
  DocumentMaker maker(20240917);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string doc = maker.Make();
    if (ParseWhole(doc).result == Result::kAccepted) ++accepted;
    ExpectAsWhole(doc, 1 + static_cast<size_t>(i % 61));
    if (HasFatalFailure()) return;
  }
  // Both kinds are well represented.
  EXPECT_GT(accepted, 800);
  EXPECT_LT(accepted, 3200);
}

// A string is kept up to the cap, its whole length counted and its whole
// text given to a sink; what follows it is read as usual.
TEST(JsonStreamReader, LongStringsAreKeptUpToTheCap) {
  struct Collect : IJsonTextSink {
    void Clear() override { text.clear(); }
    void Append(const char* data, size_t size) override { text.append(data, size); }
    std::string text;
  } sink;
  std::string longText;
  for (int i = 0; i < 300000; ++i) longText += static_cast<char>('a' + i % 26);
  const std::string doc = "{\"k\":\"" + longText + "\\u00e9\",\"" + longText + "\":[\"" + longText + "\"],\"z\":1}";
  CJsonStreamReader reader(orvo::test::PieceSource(doc), 100);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kObjectBegin);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kKey);
  EXPECT_TRUE(reader.Text().Is("k"));
  reader.SetTextSink(&sink);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kString);
  EXPECT_EQ(reader.Text().head, longText.substr(0, 100));
  EXPECT_EQ(reader.Text().size, longText.size() + 2);
  EXPECT_FALSE(reader.Text().Whole());
  EXPECT_EQ(sink.text, longText + "\xC3\xA9");
  // A name is capped alike; the sink took only the value it was set for.
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kKey);
  EXPECT_EQ(reader.Text().size, longText.size());
  EXPECT_FALSE(reader.Text().Is(longText.substr(0, 100)));
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kArrayBegin);
  EXPECT_EQ(reader.Depth(), 2u);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kString);
  EXPECT_EQ(sink.text, longText + "\xC3\xA9");
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kArrayEnd);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kKey);
  EXPECT_TRUE(reader.Text().Is("z"));
  EXPECT_EQ(reader.TokenOffset(), doc.rfind("\"z\""));
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kNumber);
  ASSERT_EQ(reader.Next(), CJsonStreamReader::kObjectEnd);
  EXPECT_EQ(reader.Next(), CJsonStreamReader::kDone);
  EXPECT_EQ(reader.Next(), CJsonStreamReader::kDone);
}

// However long a token or a run of them (a string, a name, a number, a
// comment, white space, comments after a member), a call takes no more than
// its allowance (and the rest of a short token): the document is read over
// many calls and read as it is read whole.
TEST(JsonStreamReader, LongTokensAreReadOverCallsEachWithinItsAllowance) {
  constexpr size_t kLong = size_t{1} << 20;
  constexpr uint64_t kAllowance = 4096;
  const std::string text(kLong, 't');
  const std::string spaces(kLong, ' ');
  std::string comments;
  while (comments.size() < kLong) comments += "/**/ ";
  const std::string docs[] = {
      "{\"k\":\"" + text + "\"}",
      "{\"" + text + "\":1}",
      "[1" + std::string(kLong, '0') + "e-" + std::to_string(kLong) + "]",
      "[0." + std::string(kLong, '0') + "1]",
      "/*" + text + "*/ [1]",
      "//" + text + "\n[1]",
      "{\"a\"" + spaces + ":1}",
      "[" + spaces + "1" + spaces + "]",
      "{\"a\":1 " + comments + "\"passed over\" \"b\":2}",
      "[\"" + std::string(kLong / 2, 'e') + "\\u00e9\\uD83D\\uDE00\\\"" + std::string(kLong / 2, 'e') + "\"]",
  };
  for (const std::string& doc : docs) {
    const Parsed whole = ParseWhole(doc);
    ASSERT_EQ(Name(whole.result), Name(Result::kAccepted)) << Show(doc);
    const Streamed streamed = ParseStreamed(doc, SIZE_MAX, kAllowance);
    ASSERT_EQ(Name(streamed.parsed.result), Name(Result::kAccepted)) << Show(doc);
    EXPECT_TRUE(Same(whole.value, streamed.parsed.value)) << Show(doc);
    EXPECT_EQ(streamed.overdrawn, 0u) << Show(doc);
    EXPECT_GE(streamed.calls, doc.size() / (kAllowance + Events::kShortTokenRest)) << Show(doc);
  }

  // A string read over calls goes to its sink whole.
  struct Collect : IJsonTextSink {
    void Clear() override { text.clear(); }
    void Append(const char* data, size_t size) override { text.append(data, size); }
    std::string text;
  } sink;
  const std::string doc = "{\"k\":/* c */\"" + text + "\\u00e9\",\"z\":\"zz\"}";
  CJsonStreamReader reader(orvo::test::PieceSource(doc), 100);
  Events events(reader, kAllowance);
  ASSERT_EQ(events.Next(), CJsonStreamReader::kObjectBegin);
  ASSERT_EQ(events.Next(), CJsonStreamReader::kKey);
  reader.SetTextSink(&sink);
  ASSERT_EQ(events.Next(), CJsonStreamReader::kString);
  EXPECT_GE(events.Calls(), kLong / kAllowance);
  EXPECT_EQ(sink.text, text + "\xC3\xA9");
  EXPECT_EQ(reader.Text().head, text.substr(0, 100));
  EXPECT_EQ(reader.Text().size, kLong + 2);
  // The sink took only the value it was set for.
  ASSERT_EQ(events.Next(), CJsonStreamReader::kKey);
  ASSERT_EQ(events.Next(), CJsonStreamReader::kString);
  EXPECT_EQ(sink.text, text + "\xC3\xA9");
  ASSERT_EQ(events.Next(), CJsonStreamReader::kObjectEnd);
  EXPECT_EQ(events.Next(), CJsonStreamReader::kDone);
  EXPECT_EQ(events.Overdrawn(), 0u);
}

// A source that fails is an error wherever it happens, also where the
// document read so far would be complete, and also for a reader allowed a
// byte a call; so is one that ends early.
TEST(JsonStreamReader, ASourceThatFailsIsAnError) {
  const std::string doc = "{\"Records\":[1,2,3]}";
  for (const uint64_t allowance : {0, 1}) {
    for (size_t failAt = 0; failAt <= doc.size(); ++failAt) {
      size_t at = 0;
      CJsonStreamReader reader(
          [&](char* buf, size_t size) -> ptrdiff_t {
            if (at >= failAt) return -1;
            const size_t n = std::min({size, failAt - at, size_t{1}});
            std::memcpy(buf, doc.data() + at, n);
            at += n;
            return static_cast<ptrdiff_t>(n);
          },
          64);
      Events events(reader, allowance);
      CJsonStreamReader::Event event = CJsonStreamReader::kNull;
      while (event != CJsonStreamReader::kError && event != CJsonStreamReader::kDone) event = events.Next();
      if (failAt < doc.size()) {
        EXPECT_EQ(event, CJsonStreamReader::kError) << failAt << " allowed " << allowance;
        EXPECT_EQ(reader.GetFailure(), CJsonStreamReader::kSourceFailed) << failAt << " allowed " << allowance;
      }
      EXPECT_EQ(events.Next(), event);
    }
  }
}
