/*
 * Checks CRecordFileReader, which streams access records out of a plain or encrypted upload,
 * against a reference that parses the same content whole with jsoncpp. A content string is written
 * to a temporary folder and read back with Check, which classifies the file and counts its
 * records, then with Next until it ends. The records are flattened to text and compared with those
 * of ReadAsTheImport. The content comes from a table of edge cases, a seeded generator and large
 * fills. Further tests cover damaged and missing files, a file rewritten between Check and Next, a
 * stop from another thread, and peak memory.
 */
#include "service/records/RecordFileReader.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/records/RecordImport.h"
#include "service/util/ServiceUtil.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/records/UploadTestSupport.h"
#include "tests/support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using orvo::test::Show;
using orvo::test::WholeResult;

namespace {

// Given to the reader and to the reference alike, since DeviceMAC does not come from the file's
// content.
constexpr wchar_t kMac[] = L"AABBCCDDEEFF";

// What the import has made of a file's content: jsoncpp's document, then
// each object of the root's "Records" array filled as ImportAccessRecordFile
// fills it before the person lookup.
struct ImportRead {
  // Set to the parser's verdict even when that is a refusal; the records stay empty unless the
  // document was accepted.
  WholeResult result = WholeResult::kRefused;
  std::vector<ServiceAccessRecord> records;
};

// N is deduced from the array, so the bound handed to SafeWcscpy is the field's own size, and
// passing a mere pointer would not compile. A null text is copied as an empty one.
template <size_t N>
void Copy(wchar_t (&field)[N], const wchar_t* text) {
  SafeWcscpy(field, N, text != nullptr ? text : L"");
}

std::wstring MemberText(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isString() ? orvo::text::Utf8ToWide(value.asString()) : std::wstring();
}

// isInt judges the value, not the spelling: 5.0 and 1e3 give 5 and 1000, while 2.5, 3000000000
// (beyond int) and the string "2" give 0.
int MemberInt(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isInt() ? value.asInt() : 0;
}

// The reference for these tests: the whole document is parsed first, and only an accepted one is
// walked for records. A fault after the last record therefore leaves no records at all, and the
// reader's Check has to reach the same verdict.
ImportRead ReadAsTheImport(const std::string& content) {
  orvo::test::WholeParse parsed = orvo::test::ParseWhole(content);
  ImportRead read;
  read.result = parsed.result;
  if (parsed.result != WholeResult::kAccepted) return read;
  Json::Value& root = parsed.value;
  // isObject must come first, because jsoncpp does not allow looking up a name in an array or a
  // string. Where "Records" is no array, the null value used instead makes the loop below run zero
  // times. Of repeated "Records" members the last counts, so an array followed by "Records":5
  // gives nothing.
  const Json::Value records = root.isObject() && root["Records"].isArray() ? root["Records"] : Json::Value();
  for (const Json::Value& item : records) {
    // Elements that are not objects are passed over without leaving a blank record:
    // 1,"x",[],null,true,{"PerID":"A"},[{}] gives one record.
    if (!item.isObject()) continue;
    // Zeroed first, so that UserName and DepartmentID, which nothing here fills, compare as empty
    // and 0 in Text.
    ServiceAccessRecord record{};
    Copy(record.DeviceMAC, kMac);
    Copy(record.PersonnelID, MemberText(item, "PerID").c_str());
    Copy(record.Snapshot, MemberText(item, "PicName").c_str());
    Copy(record.RelayFlag, MemberText(item, "Relay").c_str());
    Copy(record.SecurityRelayFlag, MemberText(item, "SecurityRelay").c_str());
    // Time counts only as a string: for "Time":17 MemberText gives empty text, and the number is
    // lost.
    record.CreateTime = SafeAtoi(orvo::text::WideToUtf8(MemberText(item, "Time")).c_str());
    record.Status = MemberInt(item, "Response");
    record.AccessMode = MemberInt(item, "AccessMode");
    // Type is translated rather than copied; a Type of 2, for example, comes out as verification
    // mode 4.
    record.VerificationMode = FileVerificationMode(MemberInt(item, "Type"));
    read.records.push_back(record);
  }
  return read;
}

// Joins the fields into one line, so that whole lists of records compare with a single EXPECT_EQ
// and a mismatch prints readably. A field added to the record must be added here too, or
// differences in it go unnoticed.
std::string Text(const ServiceAccessRecord& r) {
  using orvo::text::WideToUtf8;
  return WideToUtf8(r.DeviceMAC) + "|" + WideToUtf8(r.PersonnelID) + "|" + WideToUtf8(r.Snapshot) + "|" +
         WideToUtf8(r.RelayFlag) + "|" + WideToUtf8(r.SecurityRelayFlag) + "|" + WideToUtf8(r.UserName) + "|" +
         std::to_string(r.CreateTime) + "|" + std::to_string(r.Status) + "|" + std::to_string(r.AccessMode) + "|" +
         std::to_string(r.VerificationMode) + "|" + std::to_string(r.DepartmentID);
}

// Binary mode keeps the bytes exact, which the check for unchanged files depends on. A file that
// cannot be opened reads as empty.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring()); }
  // The path is set through a free function and so outlives the fixture object; it is cleared
  // here, before folder_ is destroyed.
  void TearDown() override { orvo::process::SetExecutablePathForTesting(L""); }

  // The default name is reused, so each call replaces the file of the call before. The temporary
  // stream closes at the end of its statement, so the content is on disk when the path is
  // returned.
  fs::path Plain(const std::string& content, const char* name = "plain.json") {
    const fs::path path = folder_.Root() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // Writes to another default name than Plain, so that both forms of one content can exist side by
  // side. The checks are EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value.
  fs::path Encrypted(const std::string& content, const char* name = "rec.json") {
    AesDataFileBuilder file(GetBuiltInAesKey().c_str());
    EXPECT_TRUE(file.Append(content.data(), content.size()));
    EXPECT_TRUE(file.Finish());
    const std::vector<unsigned char> bytes = file.File();
    const fs::path path = folder_.Root() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The reader against the import's own reading, for the file at path
  // whose content (plain) is given; with a budget, each call of Next is
  // allowed that many bytes of the file.
  void ExpectAsTheImport(const fs::path& path, const std::string& content, uint64_t budget = 0) {
    const ImportRead expected = ReadAsTheImport(content);
    CRecordFileReader reader(CString::FromUtf8(path.string()), kMac);
    const CRecordFileReader::CheckResult check = reader.Check();
    // Each verdict of the whole parser has one counterpart in Check. An ASSERT that fails here
    // leaves only this helper, which is why the loops that call it look at HasFatalFailure
    // afterwards.
    switch (expected.result) {
      case WholeResult::kAccepted: ASSERT_EQ(check, CRecordFileReader::CheckResult::kRecordFile) << Show(content); break;
      case WholeResult::kRefused: ASSERT_EQ(check, CRecordFileReader::CheckResult::kNotRecordFile) << Show(content); break;
      case WholeResult::kThrew: ASSERT_EQ(check, CRecordFileReader::CheckResult::kTooDeep) << Show(content); break;
    }
    if (check != CRecordFileReader::CheckResult::kRecordFile) return;
    // The count is compared before the first Next: Check alone must already know it.
    EXPECT_EQ(reader.RecordCount(), expected.records.size()) << Show(content);
    const std::vector<std::string> got = budget == 0 ? ReadRecords(reader) : ReadInBudgets(reader, budget).records;
    // Next ends the same way after the last record and after a failure, so only Failed tells a
    // complete list from a broken one.
    EXPECT_FALSE(reader.Failed()) << Show(content);
    std::vector<std::string> want;
    for (const ServiceAccessRecord& r : expected.records) want.push_back(Text(r));
    EXPECT_EQ(want, got) << Show(content) << " budget " << budget;
  }

  static std::vector<std::string> ReadRecords(CRecordFileReader& reader) {
    std::vector<std::string> got;
    // One object serves for all calls, so a field that Next left over from the record before would
    // show up in the next line of text.
    ServiceAccessRecord record;
    while (reader.Next(&record)) got.push_back(Text(record));
    return got;
  }

  // Every call ends in a record, in a lack of budget or in the end, so calls equals the records
  // plus mores plus one.
  struct BudgetRead {
    std::vector<std::string> records;
    uint64_t calls = 0;
    uint64_t mores = 0;  // calls that ran out of their budget before a record
  };
  // The records, each call given `budget` bytes of the file.
  static BudgetRead ReadInBudgets(CRecordFileReader& reader, uint64_t budget) {
    BudgetRead read;
    ServiceAccessRecord record;
    for (;;) {
      // Next counts this down, so it is refilled for each call; what a returned record leaves over
      // is not carried into the next one.
      uint64_t left = budget;
      const CRecordFileReader::Read result = reader.Next(&record, &left);
      ++read.calls;
      // The budget is unsigned, so a reader that subtracted too much would wrap round to a huge
      // number and fail here.
      EXPECT_LE(left, budget);
      if (result == CRecordFileReader::Read::kEnd) return read;
      if (result == CRecordFileReader::Read::kRecord) {
        read.records.push_back(Text(record));
      } else {
        // Stopping without a record is allowed only once the budget is used up. A reader that gave
        // up earlier could keep a caller looping with little or no progress.
        EXPECT_EQ(left, 0u) << "a call ended short of its budget without a record";
        ++read.mores;
      }
    }
  }

  // Every file below the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Root())) {
      // (The log is the logger's.)
      if (entry.path().parent_path().filename() != "log" && entry.path().filename() != "log") {
        files.push_back(entry.path().string());
      }
    }
    // Directory iteration has no fixed order; sorting lets the lists from before and after a
    // reading be compared directly.
    std::sort(files.begin(), files.end());
    return files;
  }

  orvo::test::ProgramFolder folder_;
};

// "count" stays 1 whatever the elements are, as in Records("") with none, so a reader that relied
// on it for the number of records would fail.
std::string Records(const std::string& elements) { return "{\"count\":1,\"Records\":[" + elements + "]}"; }

}  // namespace

// Record files where the import has a way of its own: the same records,
// plain and encrypted.
TEST_F(RecordFileReaderTest, RecordsAreTheImportsRecords) {
  const std::string longText(5000, 'p');
  // PerID is tried with these 63 characters and with one more, to meet both sides of the field's
  // limit.
  const std::string fits63(63, 'x');
  // 63 characters of four UTF-8 bytes each, 252 bytes in all. A reader that measured the field's
  // limit in bytes would drop or cut a text that the import keeps whole.
  const std::string emoji63 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  // The nesting cases sit on the parser's limit. The root object and the "Records" array are two
  // containers, so 998 more make 1000, which is accepted, and 999 more make 1001, which is too
  // deep. With a record object around them, 997 arrays also make 1000, but the 1 inside them is
  // then a value within 1000 containers, and that is already too deep.
  const std::string cases[] = {
      // Where the records are.
      "{}", "[]", "[{\"PerID\":\"P1\"}]", "\"Records\"", "{\"Records\":{\"PerID\":\"P1\"}}", "{\"Records\":\"x\"}",
      "{\"Records\":null}", "{\"Records\":[{\"PerID\":\"A\"}],\"Records\":5}",
      "{\"Records\":5,\"Records\":[{\"PerID\":\"B\"}]}", "{\"Records\":[{\"PerID\":\"A\"}],\"Records\":[{\"PerID\":\"C\"}]}",
      "{\"records\":[{\"PerID\":\"A\"}],\"Records \":[{}]}", "{\"Records\\u0000\":[{\"PerID\":\"A\"}]}",
      "{\"x\":{\"Records\":[{\"PerID\":\"A\"}]}}", Records(""), Records("1,\"x\",[],null,true,{\"PerID\":\"A\"},[{}]"),
      "{\"Records\":[{\"PerID\":\"A\"}]} trailing garbage", "{\"Records\":[{\"PerID\":\"A\"}]", "{\"Records\":[{\"PerID\":\"A\"},]}",
      "/* head */ {\"Records\" :[ {\"PerID\":\"A\" /* c */ \"skipped\" , \"Type\":2} // c\n]}",
      "\xEF\xBB\xBF{\"Records\":[{\"PerID\":\"A\"}]}", "",
      // Members: texts that fit or not, NULs, bad bytes, escapes, duplicates, nested values.
      Records("{\"PerID\":\"" + fits63 + "\",\"Relay\":\"" + std::string(31, 'r') + "\",\"SecurityRelay\":\"" +
              std::string(32, 's') + "\"}"),
      Records("{\"PerID\":\"" + fits63 + "y\",\"PicName\":\"" + std::string(255, 'n') + "\"}"),
      Records("{\"PerID\":\"" + longText + "\",\"PicName\":\"" + longText + "\"}"),
      Records("{\"PerID\":\"" + emoji63 + "\"}"), Records("{\"PerID\":\"" + emoji63 + "a\"}"),
      Records("{\"PerID\":\"" + std::string(63, '\xFF') + "\",\"Relay\":\"\xC3\"}"),
      Records("{\"PerID\":\"P\\u0000xyz\",\"PicName\":\"" + longText + "\\u0000b\"}"),
      Records("{\"PerID\":\"\\u00e9\\uD83D\\uDE00\\uDC00\\t\"}"),
      Records("{\"PerID\":\"A\",\"PerID\":5}"), Records("{\"PerID\":5,\"PerID\":\"B\"}"),
      Records("{\"PerID\":{\"PerID\":\"inner\"},\"Type\":[2],\"Relay\":[\"1\"],\"Other\":{\"Records\":[{}]}}"),
      Records("{\"perid\":\"lower\",\"PerID \":\"space\",\"Type\":101}"),
      // Time: atoi of a string only.
      Records("{\"Time\":\"1719792000\"},{\"Time\":\"  42\"},{\"Time\":\"\\t-17x\"},{\"Time\":\"+5\"},{\"Time\":17}"),
      Records("{\"Time\":\"0000000000000000000000123\"},{\"Time\":\"99999999999999999999\"},{\"Time\":\"-9999999999999999999\"}"),
      Records("{\"Time\":\"2147483648\"},{\"Time\":\"4294967297\"},{\"Time\":\"12\\u00003\"},{\"Time\":\"\"},{\"Time\":\"-\"}"),
      Records("{\"Time\":\"\xC2\xA0" "5\"},{\"Time\":\"\\u000b7\"},{\"Time\":\"\\f8\"},{\"Time\":\" \\n\\r 9 \"},{\"Time\":null}"),
      Records("{\"Time\":\"" + std::string(5000, ' ') + "77\"},{\"Time\":\"-" + std::string(5000, '0') + "9\"}"),
      Records("{\"Time\":\"" + std::string(5000, '1') + "\"},{\"Time\":\"1\",\"Time\":\"2\"},{\"Time\":\"1\",\"Time\":2}"),
      // Integers as the document's values say.
      Records("{\"Response\":5.0,\"AccessMode\":1e3,\"Type\":2},{\"Response\":3000000000,\"AccessMode\":-0.0,\"Type\":3}"),
      Records("{\"Response\":true,\"AccessMode\":\"2\",\"Type\":null},{\"Response\":2.5,\"AccessMode\":-2147483648,\"Type\":4.0}"),
      Records("{\"Response\":-2147483649,\"AccessMode\":1e-400,\"Type\":6},{\"Response\":-,\"Type\":+101}"),
      Records("{\"Response\":18446744073709551615,\"Type\":7},{\"Type\":1e2},{\"Type\":0.101e3}"),
      // Refused or too deep.
      Records("{\"PerID\":\"\\q\"}"), Records("{\"Time\":1e400}"), Records("{\"PerID\" :: 1}"),
      "{\"Records\":[" + std::string(998, '[') + std::string(998, ']') + "]}",
      "{\"Records\":[" + std::string(999, '[') + std::string(999, ']') + "]}",
      "{\"Records\":[{\"a\":" + std::string(997, '[') + "1" + std::string(997, ']') + "}]}",
      "{\"Records\":[{\"a\":" + std::string(998, '[') + "1" + std::string(998, ']') + "}]}",
  };
  for (const std::string& content : cases) {
    // Each content is read four times: encrypted and plain, first without a bound and then with 1
    // and 6 bytes a call, so that calls stop inside names, escapes and numbers.
    ExpectAsTheImport(Encrypted(content), content);
    ExpectAsTheImport(Plain(content), content);
    // Read again a byte or a few a call.
    ExpectAsTheImport(Encrypted(content), content, 1);
    ExpectAsTheImport(Plain(content), content, 6);
    if (HasFatalFailure()) return;
  }
}

namespace {

// Record files as devices write them, and as they may go wrong.
class RecordFileMaker : orvo::test::Chooser {
 public:
  // The tests pass a fixed seed, so that a failing document can be produced again.
  explicit RecordFileMaker(uint32_t seed) : Chooser(seed) {}

  // Builds a root object around a "Records" member and spoils it now and then. The harmful choices
  // have low odds, because a single bad token refuses the whole document and leaves no records to
  // compare.
  std::string Make() {
    std::string doc = "{";
    if (Chance(20)) doc += "\"count\":" + std::to_string(Below(100)) + ",";
    // An earlier member of the same name, which the real one after it must replace, including any
    // record already seen in it.
    if (Chance(10)) doc += "\"Records\":" + Pick({"5", "[{\"PerID\":\"early\"}]", "null", "{}"}) + ",";
    doc += Pick({"\"Records\":", "\"Records\" : ", "\"Records\":/**/ "});
    if (Chance(5)) {
      doc += Pick({"{}", "\"x\"", "7"});
    } else {
      doc += '[';
      const size_t count = Below(10);
      for (size_t i = 0; i < count; ++i) {
        Element(doc);
        // A comma after the last element is accepted by the parser, while a missing one between
        // two elements refuses the document; both are produced.
        if (i + 1 < count || Chance(10)) doc += Chance(98) ? ", " : " ";
      }
      doc += ']';
    }
    // Here the later member wins: "[]" or "0" takes back all the records written above.
    if (Chance(10)) doc += ",\"Records\":" + Pick({"[]", "[{\"PerID\":\"late\",\"Type\":2}]", "0"});
    doc += Chance(98) ? "}" : "";
    if (Chance(5)) doc += Pick({" garbage", "\n", "]", "\0x"s});
    // doc begins with "{" and is not empty here, so Below is not asked for a number under zero.
    if (Chance(3)) doc.resize(Below(doc.size()));
    return doc;
  }

 private:
  void Element(std::string& doc) {
    if (Chance(8)) {
      doc += Pick({"1", "\"x\"", "[]", "null", "[{\"PerID\":\"nested\"}]", "true"});
      return;
    }
    doc += '{';
    const size_t members = Below(9);
    for (size_t i = 0; i < members; ++i) {
      doc += Pick({"\"PerID\"", "\"PicName\"", "\"Relay\"", "\"SecurityRelay\"", "\"Time\"", "\"Response\"",
                   "\"AccessMode\"", "\"Type\"", "\"Other\"", "\"perid\"", "\"Per\\u0049D\""});
      doc += ':';
      Value(doc);
      // The parser passes over one token that follows a comment after a member's value, so "skip"
      // must be taken neither as a name nor as an error.
      if (Chance(5)) doc += Pick({" /**/ \"skip\"", " // c\n"});
      if (i + 1 < members || Chance(10)) doc += Chance(99) ? "," : "";
    }
    doc += Chance(99) ? "}" : "";
  }

  // Half of the values are strings, as two of the four draws fall to the default; the rest are
  // numbers and other kinds, which the text fields must read as empty.
  void Value(std::string& doc) {
    switch (Below(4)) {
      case 0:
        doc += Chance(97) ? Pick({"0", "1", "2", "3", "4", "6", "101", "-1", "5.0", "1e3", "2.5", "-0.0", "3000000000",
                                  "-2147483648", "2147483648", "01", "-", "+7", "1.", "18446744073709551616"})
                          : Pick({"1e400", "1e", "--1"});
        break;
      case 1: doc += Pick({"true", "false", "null", "{\"a\":[1,{\"b\":\"c\"}]}", "[1,2]", "[]", "{}"}); break;
      default: {
        doc += '"';
        switch (Below(6)) {
          case 0: doc += std::to_string(Below(2000000000)); break;
          case 1: doc += Pick({"  12", "-5", "+0009", "12abc", "", " ", "99999999999999999999", "\\u00001", "\\t3"}); break;
          // Lengths of 60 to 67 fall on both sides of the 63 characters tried in the table above.
          case 2: doc += std::string(60 + Below(8), static_cast<char>('a' + Below(26))); break;
          case 3:
            doc += Chance(95) ? Pick({"\\u00e9t\\u00e9", "\\uD83D\\uDE00", "\xFF\xFE", "\\u0000", "\\\"q\\\""})
                              : Pick({"\\q", "\\uD800"});
            break;
          case 4: doc += std::string(Below(300), 'n'); break;
          default: doc += Pick({"P1", "Ada", "snap.jpg", "1", "12", "0", "1719792000"}); break;
        }
        doc += '"';
      }
    }
  }

};

}  // namespace

// Generated record files read as the import reads them.
TEST_F(RecordFileReaderTest, GeneratedRecordFilesReadAsTheImportReadsThem) {
  RecordFileMaker maker(77031);
  size_t records = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string content = maker.Make();
    // Counted from the reference and not from the reader, so the check at the end measures how
    // much the generated files really hold.
    records += ReadAsTheImport(content).records.size();
    const fs::path path = i % 4 == 0 ? Encrypted(content) : Plain(content);
    ExpectAsTheImport(path, content);
    // The budget runs from 1 to 9 bytes. As 4 and 9 share no factor, each budget meets encrypted
    // and plain files alike.
    ExpectAsTheImport(path, content, 1 + i % 9);
    if (HasFatalFailure()) return;
  }
  // Keeps the comparison from passing emptily, should a change to the maker cause most documents
  // to be refused.
  EXPECT_GT(records, 1200u);
}

// Whatever stands between two records (elements that are no records,
// members of a record that are none of its fields, values of its fields
// that go far beyond what they keep, comments, white space), a call of Next
// walks no more than its budget of it: a short budget takes many calls,
// and the records are those read without one, plain and encrypted.
TEST_F(RecordFileReaderTest, WhatStandsBetweenRecordsIsWalkedABudgetAtATime) {
  constexpr size_t kFill = size_t{256} << 10;
  constexpr uint64_t kBudget = 300;
  // Appends whole units until the size is reached, so the fill may run slightly over but is not
  // cut inside a token.
  auto repeat = [](const std::string& unit) {
    std::string fill;
    while (fill.size() < kFill) fill += unit;
    return fill;
  };
  // 990 arrays inside the root, "Records" and a record make 993 containers, within the limit. One
  // such value is 1980 bytes, so with 300 bytes a call the reader has to stop and resume deep
  // inside it.
  const std::string deep = std::string(990, '[') + std::string(990, ']');
  const std::string first = "{\"PerID\":\"A\",\"Type\":2}";
  const std::string last = "{\"PerID\":\"B\",\"Time\":\"1719792000\"}";
  // Each fill stands between two known records, so one lost or read twice at a pause changes the
  // list. In "long number" the 2 is followed by kFill zeros and the exponent -kFill, which makes
  // exactly 2: the digits cannot be dropped without counting them.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"zeros", Records(first + "," + repeat("0,") + last)},
      {"other elements", Records(first + "," + repeat("[],\"x\",null,[[{}]],") + last)},
      {"deep members", Records(first + ",{\"PerID\":\"C\"," + repeat("\"x\":" + deep + ",") + "\"Type\":3}," + last)},
      {"many keys", Records(first + ",{" + repeat("\"k\":0,") + "\"PerID\":\"C\"}," + last)},
      {"fields again", Records(first + ",{" + repeat("\"PerID\":\"x\",\"Response\":1.5,") + "\"PerID\":\"C\"}," + last)},
      {"long texts", Records(first + ",{\"PerID\":\"" + std::string(kFill, 'p') + "\",\"Time\":\"" +
                             std::string(kFill, ' ') + "17\"}," + last)},
      {"long number", Records(first + ",{\"Type\":2" + std::string(kFill, '0') + "e-" + std::to_string(kFill) + "}," + last)},
      {"comments", Records(first + "," + repeat("/* c */ // c\n") + last)},
      {"white space", Records(first + "," + std::string(kFill, ' ') + last)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImportRead expected = ReadAsTheImport(c.content);
    ASSERT_EQ(expected.result, WholeResult::kAccepted);
    ASSERT_GE(expected.records.size(), 2u);
    std::vector<std::string> want;
    for (const ServiceAccessRecord& r : expected.records) want.push_back(Text(r));
    for (const fs::path& path : {Plain(c.content), Encrypted(c.content)}) {
      CRecordFileReader reader(CString::FromUtf8(path.string()), kMac);
      ASSERT_EQ(reader.Check(), CRecordFileReader::CheckResult::kRecordFile);
      const BudgetRead read = ReadInBudgets(reader, kBudget);
      EXPECT_FALSE(reader.Failed());
      EXPECT_EQ(read.records, want);
      // No call walked more than its budget and the rest of a short token:
      // the array took at least as many calls as those go into it.
      EXPECT_GE(read.calls, c.content.size() / (kBudget + 4)) << path;
      // Calls that found a record, calls that ran out and the one that met the end must add up to
      // all calls.
      EXPECT_EQ(read.calls, read.mores + want.size() + 1) << path;
    }
  }
}

// An encrypted file gives its plain content and any other its bytes as they
// are; a damaged data file is no record file; nothing is written.
TEST_F(RecordFileReaderTest, EncryptedPlainAndDamagedFiles) {
  LogCapture log;
  const std::string content = Records("{\"PerID\":\"P1\",\"Type\":2,\"Time\":\"1719792000\"}");
  const fs::path encrypted = Encrypted(content);
  const std::string encryptedBytes = ReadAll(encrypted);
  std::string damaged = encryptedBytes;
  damaged[7] = static_cast<char>(0xF0);  // a stated length its body does not hold
  const fs::path damagedPath = Plain(damaged, "damaged.json");
  const fs::path plain = Plain(content);
  // Taken once the three files exist and before any reader runs, so that a file a reader made
  // would show as a difference.
  const std::vector<std::string> files = Files();
  struct Case {
    fs::path path;
    CRecordFileReader::CheckResult check;
    AesDataFileKind kind;
    size_t records;
  } cases[] = {
      {encrypted, CRecordFileReader::CheckResult::kRecordFile, AesDataFileKind::kEncrypted, 1},
      {plain, CRecordFileReader::CheckResult::kRecordFile, AesDataFileKind::kForeign, 1},
      {damagedPath, CRecordFileReader::CheckResult::kNotRecordFile, AesDataFileKind::kDamaged, 0},
      {folder_.Root() / "missing.json", CRecordFileReader::CheckResult::kUnreadable, AesDataFileKind::kForeign, 0},
  };
  for (const Case& c : cases) {
    CRecordFileReader reader(CString::FromUtf8(c.path.string()), kMac);
    EXPECT_EQ(reader.Check(), c.check) << c.path;
    EXPECT_EQ(reader.Kind(), c.kind) << c.path;
    // Next is called even where Check found no record file; it must then give nothing.
    size_t records = 0;
    ServiceAccessRecord record;
    for (; reader.Next(&record); ++records) {
      EXPECT_STREQ(record.PersonnelID, L"P1");
      EXPECT_EQ(record.VerificationMode, 4);
      EXPECT_EQ(record.CreateTime, 1719792000);
    }
    EXPECT_EQ(records, c.records) << c.path;
  }
  // The four readings together leave one such entry, although two of them, the damaged and the
  // missing file, end without a record file.
  EXPECT_EQ(log.MarksOf(L" Receive data error").size(), 1u);
  // The files are as they came, and no other file was made.
  EXPECT_EQ(ReadAll(encrypted), encryptedBytes);
  EXPECT_EQ(ReadAll(damagedPath), damaged);
  EXPECT_EQ(ReadAll(plain), content);
  EXPECT_EQ(Files(), files);
}

// Next reads the array again: a file changed in place after Check fails it
// (also when it is read a few bytes a call), and a reader stopped from
// another thread says so.
TEST_F(RecordFileReaderTest, AFileChangedAfterCheckOrAStopFailsTheReading) {
  // Longer than what the reader holds at once, so the array is read again
  // from the file.
  const std::string pad = ",\"pad\":\"" + std::string(size_t{200} << 10, 'p') + "\"}";
  // Check counts three records here. The rewritten contents hold two, four, and an array cut off
  // in its third element, so none of them agrees with that count.
  const std::string three = "{\"Records\":[{\"PerID\":\"A\"},{\"PerID\":\"B\"},{\"PerID\":\"C\"}]" + pad;
  for (const std::string& changed :
       {"{\"Records\":[{\"PerID\":\"A\"},{\"PerID\":\"B\"}]" + pad,
        "{\"Records\":[{\"PerID\":\"A\"},{\"PerID\":\"B\"},{},{}]" + pad, "{\"Records\":[{\"PerID\":\"A\"},{\"Per"s}) {
    for (const uint64_t budget : {0, 4}) {
      // Written anew for each budget, because the pass before left the changed content under this
      // name.
      const fs::path path = Encrypted(three);
      CRecordFileReader reader(CString::FromUtf8(path.string()), kMac);
      ASSERT_EQ(reader.Check(), CRecordFileReader::CheckResult::kRecordFile);
      ASSERT_EQ(reader.RecordCount(), 3u);
      // Written over in place (the same file, truncated): the reader holds it.
      ASSERT_EQ(Encrypted(changed), path);
      ServiceAccessRecord record;
      const size_t read = budget == 0 ? ReadRecords(reader).size() : ReadInBudgets(reader, budget).records.size();
      EXPECT_TRUE(reader.Failed()) << Show(changed) << " after " << read << ", budget " << budget;
      // The failure lasts: a further call must not start giving records again.
      EXPECT_FALSE(reader.Next(&record));
    }
  }

  const fs::path path = Encrypted(three);
  CRecordFileReader stopped(CString::FromUtf8(path.string()), kMac);
  // The join makes the stop complete before Check begins, so the outcome does not depend on
  // timing.
  std::thread([&] { stopped.Stop(); }).join();
  EXPECT_EQ(stopped.Check(), CRecordFileReader::CheckResult::kStopped);
  CRecordFileReader reader(CString::FromUtf8(path.string()), kMac);
  ASSERT_EQ(reader.Check(), CRecordFileReader::CheckResult::kRecordFile);
  ServiceAccessRecord record;
  ASSERT_TRUE(reader.Next(&record));
  std::thread([&] { reader.Stop(); }).join();
  // The record at hand may still come; the reading ends as stopped.
  while (reader.Next(&record)) {
  }
  EXPECT_TRUE(reader.Stopped());
  // A stop counts as a failure too, so a caller that wants to tell the two apart has to ask
  // Stopped as well.
  EXPECT_TRUE(reader.Failed());
}

// A 64 MiB encrypted file, with a record whose texts are megabytes long and
// a megabyte comment, is read whole with the process's peak memory growing
// by a small part of it.
TEST_F(RecordFileReaderTest, ALargeFileIsReadWithBoundedMemory) {
  const fs::path path = folder_.Root() / "large.json";
  constexpr size_t kTarget = size_t{64} << 20;
  const std::string record =
      "{\"PerID\":\"P00001\",\"PicName\":\"20240701/AABBCCDDEEFF/snapshot-000001.jpg\",\"Relay\":\"1\","
      "\"SecurityRelay\":\"0\",\"Time\":\"1719792000\",\"Response\":0,\"AccessMode\":1,\"Type\":2}";
  uint64_t records = 0;
  // The content is handed over in pieces, so the test does not build the 64 MiB document in one
  // string.
  orvo::test::WriteLargeUpload(path.string(), [&](const auto& put) {
    put("{\"count\":1,\"Records\":[");
    // A record with texts far longer than any field, and a long comment.
    put("{\"PerID\":\"" + std::string(size_t{8} << 20, 'x') + "\",\"Time\":\"" + std::string(size_t{4} << 20, ' ') +
        "1234\"}, /*" + std::string(size_t{4} << 20, '*') + "*/");
    ++records;
    std::string batch;
    // Starts from what was put above: 8 MiB of PerID, 4 MiB of spaces and 4 MiB of comment make
    // the 16 MiB, and 64 bytes roughly stand for the text around them.
    for (size_t written = (size_t{16} << 20) + 64; written < kTarget; written += batch.size()) {
      batch.clear();
      for (int i = 0; i < 1000; ++i, ++records) batch += record + ",";
      put(batch);
    }
    // Each batch ends in a comma, so this last record closes the array without a trailing one.
    put(record + "]}");
    ++records;
  });
  ASSERT_GE(fs::file_size(path), kTarget);

  // The peak is measured from here on.
  const long before = orvo::test::ResetPeakKb();
  ASSERT_GT(before, 0);
  ASSERT_LE(orvo::test::StatusKb("VmHWM:"), before + 1024) << "the peak was reset";
  CRecordFileReader reader(CString::FromUtf8(path.string()), kMac);
  ASSERT_EQ(reader.Check(), CRecordFileReader::CheckResult::kRecordFile);
  EXPECT_EQ(reader.RecordCount(), records);
  ServiceAccessRecord r;
  ASSERT_TRUE(reader.Next(&r));
  // A text too long for its field leaves it empty instead of cut short.
  EXPECT_STREQ(r.PersonnelID, L"");
  // The digits come after 4 MiB of spaces, which the conversion skips as leading white space, so
  // the value must be found without keeping the text.
  EXPECT_EQ(r.CreateTime, 1234);
  // Starts at 1 for the long record read just above.
  uint64_t read = 1;
  for (; reader.Next(&r); ++read) {
    ASSERT_STREQ(r.PersonnelID, L"P00001");
    ASSERT_EQ(r.VerificationMode, 4);
  }
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(read, records);
  const long growth = orvo::test::StatusKb("VmHWM:") - before;
  if (orvo::test::kPeakTellsWhatIsKept) {
    // The limit of 32 MiB is half the file's size, so a reader that held the whole content in
    // memory would exceed it.
    EXPECT_LT(growth, 32 * 1024) << "peak growth in KiB";
  }
}
