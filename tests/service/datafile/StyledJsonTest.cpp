// The data files' own JSON text against jsoncpp's StyledWriter, the writer
// the devices' files have always been made with: the same bytes (with CR LF
// line ends) for awkward texts, 64-bit numbers, nesting, and for whole
// ACInfo.json, ACMeta.json and Schedule.json documents.
#include <gtest/gtest.h>
#include <json/json.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "service/datafile/ACInfo.h"
#include "service/datafile/ACMeta.h"
#include "service/datafile/DataFile.h"
#include "service/datafile/StyledJson.h"
#include "service/util/ServiceUtil.h"
#include "tests/service/datafile/SiteFixture.h"

namespace {

using orvo::test::ReadFileBytes;

// What the files were written as before: StyledWriter's text, LF -> CR LF.
std::string StyledReference(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  const std::string styled = writer.write(root);
#pragma GCC diagnostic pop
  std::string text;
  // Only the line ends of the layout are raw LFs here, because StyledWriter writes a newline
  // inside a text as the two characters \n. An empty object, "{}" and LF, thus becomes "{}" and CR
  // LF.
  for (char c : styled) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// The length is narrowed to 32 bits, so the bytes must stay under 4 GiB for the hash to cover them
// all.
std::string Md5(const std::string& bytes) {
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())))
      .ToUtf8();
}

// Puts the value through the writer under test as the one member of an object. The key and the
// nesting must stay the same as in Reference(), or the comparison fails for reasons other than the
// quoting.
std::string Written(const std::string& value) {
  StyledJsonWriter json;
  json.BeginObject().Key("Name").String(value).EndObject();
  return json.Finish();
}

std::string Reference(const std::string& value) {
  Json::Value root(Json::objectValue);
  // The value is given by its begin and end, not as a C string, so that a zero byte inside it is
  // kept. As a C string, "nul \0 inside" would be cut to its first four bytes.
  root["Name"] = Json::Value(value.data(), value.data() + value.size());
  return StyledReference(root);
}

// Hex for failure messages, since the texts compared hold control bytes and invalid UTF-8 that a
// terminal would garble.
std::string Printable(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    // Exactly two digits, a space and the terminator. The loop variable is unsigned for the same
    // reason: a negative char would be widened and print as ffffff80 instead of 80.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x ", c);
    hex += digits;
  }
  return hex;
}

TEST(StyledJsonTest, TextsAreQuotedAsTheStyledWriterQuotesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain text / with slash",
      "quote \" and backslash \\ and \\\"",
      "\b\f\n\r\t",
      std::string("\x01\x02\x1f\x7f", 4),
      std::string("nul \0 inside", 12),
      "Zo\xc3\xab \xc3\x9cnal",            // two-byte characters
      "\xe6\x9d\xb1\xe4\xba\xac",          // three-byte characters
      "\xf0\x9f\x98\x80 smile",            // beyond the basic plane: a surrogate pair
      "\xef\xbf\xbf\xef\xbf\xbd",          // U+FFFF, U+FFFD
      "cut \xe6\x9d",                      // a sequence cut by the end of the text
      "cut \xf0\x9f\x98",                  // the same, four bytes
      "stray \x80\"x",                     // a continuation byte takes the quote with it
      "\xc0\xaf overlong",                 // over-long forms
      "\xe0\x80\xaf \xf0\x80\x80\xaf",
      "\xed\xa0\x80 surrogate",            // an encoded surrogate
      "\xf8\x88\x80\x80\x80 \xff\xfe",     // no such lead bytes
      "\xf4\x90\x80\x80 above U+10FFFF",
  };
  for (const std::string& text : texts) EXPECT_EQ(Reference(text), Written(text)) << Printable(text);
}

TEST(StyledJsonTest, RandomBytesAreQuotedAsTheStyledWriterQuotesThem) {
  // Bytes drawn mostly from the ones that need care.
  static constexpr char kAwkward[] = "\"\\\b\f\n\r\t\x01\x1f\x7f\x80\xbf\xc0\xc3\xdf\xe0\xe6\xed\xef\xf0\xf4\xf7\xf8\xff\0a ";
  // The size comes from the array, not from strlen, so the zero byte near the end stays in the
  // set. The 1 taken off is the literal's own terminator.
  const std::string awkward(kAwkward, sizeof kAwkward - 1);
  // The seed is fixed and the standard defines the numbers mt19937 yields, so every run tests the
  // same texts. The plain remainders below keep it so, while the standard distributions may differ
  // between libraries.
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 9: the empty text occurs, and multi-byte sequences are often cut by
    // the end.
    std::string text(random() % 10, ' ');
    for (char& c : text) {
      // One byte in three is drawn from all 256 values, the others from the awkward set.
      c = random() % 3 == 0 ? static_cast<char>(random() % 256) : awkward[random() % awkward.size()];
    }
    // Stops at the first difference, as one faulty rule would otherwise be reported for a great
    // many of the 20000 texts.
    ASSERT_EQ(Reference(text), Written(text)) << Printable(text);
  }
}

TEST(StyledJsonTest, NumbersAndNestingAreLaidOutAsByTheStyledWriter) {
  Json::Value root(Json::objectValue);
  root["A"] = Json::Value(Json::objectValue);
  root["B"] = Json::Value(Json::arrayValue);
  root["C"] = Json::Value(Json::Int64(INT64_MIN));
  root["D"] = Json::Value(Json::Int64(INT64_MAX));
  root["E"] = Json::Value(Json::UInt64(UINT64_MAX));
  // The cast gives 4294967295, which must appear as a positive number, unlike the -1 of "G".
  root["F"] = Json::Value(Json::UInt(static_cast<uint32_t>(-1)));
  root["G"] = -1;
  root["H"] = 0;
  Json::Value item(Json::objectValue);
  item["in\"ner"] = "x";
  // append() turns the null member into an array and returns the new element, so "k" is set in
  // place.
  item["list"].append(Json::Value(Json::objectValue))["k"] = 1;
  item["list"].append(Json::Value(Json::objectValue))["k"] = 2;
  // An array directly inside an array, with no key between them.
  Json::Value nested(Json::arrayValue);
  nested.append(item);
  root["I"].append(item);
  root["I"].append(nested);

  StyledJsonWriter json;
  auto writeItem = [&] {
    json.BeginObject().Key("in\"ner").String("x").Key("list").BeginArray();
    json.BeginObject().Key("k").Int(1).EndObject().BeginObject().Key("k").Int(2).EndObject();
    json.EndArray().EndObject();
  };
  json.BeginObject();
  json.Key("A").BeginObject().EndObject();
  json.Key("B").BeginArray().EndArray();
  json.Key("C").Int(INT64_MIN).Key("D").Int(INT64_MAX).Key("E").UInt(UINT64_MAX);
  json.Key("F").UInt(static_cast<uint32_t>(-1)).Key("G").Int(-1).Key("H").Int(0);
  json.Key("I").BeginArray();
  writeItem();
  json.BeginArray();
  writeItem();
  json.EndArray();
  json.EndArray().EndObject();
  EXPECT_EQ(StyledReference(root), json.Finish());

  // An empty object as the whole document, where "A" above is one as a member.
  StyledJsonWriter empty;
  EXPECT_EQ(StyledReference(Json::Value(Json::objectValue)), empty.BeginObject().EndObject().Finish());
}

// An array whose elements are written by fragments (as on other threads)
// and joined in order reads as one written whole, for the splits that
// matter: all in one fragment, the first element alone, one per element.
TEST(StyledJsonTest, ArrayWrittenInFragmentsIsLaidOutAsOneWrittenWhole) {
  constexpr int kElements = 4;
  Json::Value root(Json::objectValue);
  for (int i = 0; i < kElements; ++i) {
    Json::Value& element = root["List"].append(Json::Value(Json::objectValue));
    element["N"] = i;
    element["Sub"].append(Json::Value(Json::objectValue))["T"] = "ü" + std::to_string(i);
  }
  root["Z"] = 1;
  // The counts of each split must add up to kElements, since the reference holds that many
  // elements.
  const std::vector<std::vector<int>> splits = {{kElements}, {1, kElements - 1}, {1, 1, 1, 1}};
  for (const std::vector<int>& split : splits) {
    StyledJsonWriter json;
    json.BeginObject().Key("List").BeginArray();
    // The text up to the opened array is moved out and cleared from the writer, which keeps its
    // place in the nesting. Without the clearing, Finish() below would return this head again and
    // it would stand in the result twice.
    std::string text(json.Text());
    json.ClearText();
    int written = 0;
    for (const int count : split) {
      // The fragment is told how many elements stand before it. In the split 1 and 3 these are 0
      // and then 1: the joined text needs a comma before the second fragment's first element, but
      // none before the very first.
      StyledJsonWriter fragment = json.Fragment(written);
      for (int i = written; i < written + count; ++i) {
        fragment.BeginObject().Key("N").Int(i).Key("Sub").BeginArray();
        fragment.BeginObject().Key("T").String("ü" + std::to_string(i)).EndObject();
        fragment.EndArray().EndObject();
      }
      text += fragment.Text();
      written += count;
    }
    // This writer has seen none of the elements itself, so it must be told of them before
    // EndArray(). An array with elements is closed on a line of its own, while an empty one is
    // laid out as [].
    json.AddElements(written);
    json.EndArray().Key("Z").Int(1).EndObject();
    text += json.Finish();
    EXPECT_EQ(StyledReference(root), text) << split.size() << " fragments";
  }
}

// Whole files written by the stores for records full of awkward values,
// against the same records put through jsoncpp.
class StyledJsonFileTest : public ::testing::Test {
 protected:
  CString Path(const char* name) const { return Utf8ToWString((site_.Root() / name).string()).c_str(); }
  std::string Read(const char* name) const { return ReadFileBytes(site_.Root() / name); }

  orvo::test::SiteFolder site_;
};

// The mask as relay digits, lowest bit first, with bits from count upwards ignored. Mask 5 gives
// "13", mask 10 gives "24", and 0xFF with a count of 4 gives "1234". Mask 0 gives an empty text.
std::string Digits(int mask, int count) {
  std::string digits;
  for (int bit = 0; bit < count; ++bit) {
    if (mask & (1 << bit)) digits += static_cast<char>('1' + bit);
  }
  return digits;
}

// The document expected for these users. The order of the assignments does not matter, as jsoncpp
// sorts the keys. Arrays come into being with their first append, so without users there is no
// "User" key at all, and a user without schedules has no "ScheduleRelay".
Json::Value ACInfoReference(const std::vector<ACUserInfo>& users) {
  const std::string avatarUrl = WStringToUtf8(GetAvatarUrl(GetDataFileLocalIP()).GetString());
  Json::Value root(Json::objectValue);
  root["UserType"] = 1;
  for (const ACUserInfo& user : users) {
    Json::Value item(Json::objectValue);
    item["ID"] = user.ID;
    item["PerID"] = user.PerID;
    item["Name"] = user.Name;
    // The floor goes out as text and as an unsigned number: -2 becomes "4294967294".
    item["LiftFloorNum"] = std::to_string(static_cast<unsigned>(user.Floor));
    item["Card"] = user.Card;
    item["PriKey"] = user.PriKey;
    // The address decides for both members: with an empty one the MD5 text is left out too, even
    // if it is set. The fingerprint below follows the same rule.
    if (user.Avatar[0] != 0) {
      // The cut counts bytes, so it may split a UTF-8 character. The broken rest then has to be
      // quoted as jsoncpp quotes it.
      item["FaceUrl"] = (avatarUrl + user.Avatar).substr(0, 255);
      item["FaceMD5"] = user.AvatarMD5;
    }
    if (user.FPUrl[0] != 0) {
      item["FPUrl"] = user.FPUrl;
      item["FPMD5"] = user.FPMD5;
    }
    item["ValTerm"] = 2;
    item["WebRelay"] = static_cast<Json::UInt>(user.WebRelay);
    Json::Value access(Json::objectValue);
    access["Pin"] = user.Pin;
    access["Key"] = user.Key;
    item["MobileAccess"].append(access);
    for (const ScheduleRelayInfo& schedule : user.Schedules) {
      Json::Value relay(Json::objectValue);
      relay["ScheduleID"] = std::to_string(schedule.ScheduleID);
      relay["Relay"] = Digits(schedule.RelayMask, 4);
      relay["SecurityRelay"] = Digits(schedule.SecurityRelayMask, 2);
      item["ScheduleRelay"].append(relay);
    }
    root["User"].append(item);
  }
  return root;
}

template <size_t N>
void Set(char (&field)[N], const std::string& value) {
  // Strictly less, to leave room for the terminator copied below. On failure the assertion leaves
  // only this function: the test is marked failed but goes on with the field unchanged.
  ASSERT_LT(value.size(), N);
  std::memcpy(field, value.c_str(), value.size() + 1);
}

TEST_F(StyledJsonFileTest, UserFileMatchesTheStyledWriter) {
  std::vector<ACUserInfo> users(3);  // zero-filled
  ACUserInfo& odd = users[0];
  odd.ID = INT_MAX;
  odd.WebRelay = -1;
  odd.Floor = -2;
  Set(odd.PerID, "P\"1\\\x01\t");
  Set(odd.Name, "Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80 \xe6\x9d");  // ends in a cut character
  Set(odd.Card, "");
  Set(odd.PriKey, "\x7f\x1b");
  // A face name long enough for its address to be cut at 255 bytes,
  // inside a three-byte character.
  std::string face = "x";
  while (face.size() < 238) face += "\xe6\x9d\xb1";
  // The loop ends at 238 bytes, 1 + 79 * 3. After an address prefix of 33 bytes, 222 of them fit:
  // the "x", 73 whole characters and 2 bytes of the next.
  Set(odd.Avatar, face);
  Set(odd.AvatarMD5, "0123456789abcdef0123456789abcdef");
  Set(odd.FPUrl, "tftp://10.0.0.9/fp/\"odd\".dat");
  Set(odd.FPMD5, "\n");
  Set(odd.Pin, "00\r\n");
  Set(odd.Key, "k\xc3\xa9y");
  // Relay masks with bits beyond the four relays, with none and with a gap, and schedule IDs down
  // to the lowest int.
  odd.Schedules = {{1, 0xFF, 3}, {-5, 0, 0}, {INT_MIN, 10, 2}};

  // Such a user still gets one "MobileAccess" entry, with empty Pin and Key.
  users[1].ID = -7;  // every text empty, no schedule

  ACUserInfo& plain = users[2];
  plain.ID = 3;
  Set(plain.PerID, "P003");
  Set(plain.Name, "Carol");
  Set(plain.Avatar, "carol.jpg");
  plain.Schedules = {{2, 5, 1}};

  // The user file is written encrypted; its plain text is compared.
  ASSERT_EQ(0, CACInfo::GetInstance()->CreateACInfoFile(Path("ACInfo-AES.json"), users));
  EXPECT_EQ(StyledReference(ACInfoReference(users)), orvo::test::DecryptFileBytes(site_.Root() / "ACInfo-AES.json"));
  // Written over the file just made, so nothing of the longer former content may remain.
  ASSERT_EQ(0, CACInfo::GetInstance()->CreateACInfoFile(Path("ACInfo-AES.json"), {}));
  EXPECT_EQ(StyledReference(ACInfoReference({})), orvo::test::DecryptFileBytes(site_.Root() / "ACInfo-AES.json"));
  // Enough users for the text to be encrypted in several pieces.
  std::vector<ACUserInfo> many(3000, plain);
  // The users are otherwise equal, so their IDs are what shows a piece lost, repeated or out of
  // order.
  for (size_t i = 0; i < many.size(); ++i) many[i].ID = static_cast<int>(i);
  ASSERT_EQ(0, CACInfo::GetInstance()->CreateACInfoFile(Path("ACInfo-AES.json"), many));
  EXPECT_EQ(StyledReference(ACInfoReference(many)), orvo::test::DecryptFileBytes(site_.Root() / "ACInfo-AES.json"));
}

// A site of a few thousand users: the "ALL" user file, whose text is made
// a batch at a time while the rows are read and encrypted piece by piece as
// it grows, is the styled writer's text of its own content, with every user
// once and in ID order; the meta file's copy decrypts to the meta file.
TEST_F(StyledJsonFileTest, LargeSiteFilesAreWholeAndInOrder) {
  // Adds the IDs 101 to 3100. Even ones join group 1 and odd ones group 3, both carried by device
  // 1, so all 3000 are authorised there.
  site_.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 3100) "
      "INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, MetaTime, WebRelay, Floor) "
      "SELECT i, 'P' || i, 'N\u00e4me \"' || i || '\"', '9' || i, i, CASE WHEN i % 3 = 0 THEN 'f' || i || '.jpg' "
      "ELSE '' END, 'md5', 1700000000 + i, i % 2, i % 7 FROM n;"
      "INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, 1 + 2 * (ID % 2) FROM User WHERE ID > 100;");
  ACIDRequestInfo request{};
  SafeWcscpy(request.ACID, 2048, L"ALL");
  CString md5;
  ASSERT_EQ(0, CACInfoControl::GetInstance()->OnRequestACID(&request, L"A1B2C3D4E5F6", Path("ACInfo-AES.json"), &md5));
  const std::string text = orvo::test::DecryptFileBytes(site_.Root() / "ACInfo-AES.json");
  const Json::Value root = orvo::test::ParseJson(text);
  // Parsing and writing again gives the same bytes only if the layout and the key order are right.
  // The texts are compared inside EXPECT_TRUE to keep them out of the failure message, as
  // EXPECT_EQ would print both.
  EXPECT_TRUE(text == StyledReference(root)) << "the user file is not whole styled text";
  // The 3000 added persons with Alice and Bob. Carol and Dave have no group on this device.
  ASSERT_EQ(3002u, root["User"].size());
  for (Json::ArrayIndex i = 0; i < root["User"].size(); ++i) {
    // Indexes 0 and 1 are the IDs 1 and 2. From there the offset is 99: index 2 is ID 101 and
    // index 3001 is ID 3100.
    ASSERT_EQ(i < 2 ? static_cast<int>(i) + 1 : static_cast<int>(i) + 99, root["User"][i]["ID"].asInt()) << i;
  }
  EXPECT_EQ("N\u00e4me \"3100\"", root["User"][3001]["Name"].asString());
  EXPECT_EQ(Md5(Read("ACInfo-AES.json")), md5.ToUtf8());

  // The same md5 variable is filled again, now with the text for the encrypted copy and not for
  // the plain file.
  ASSERT_EQ(0, CACMetaManager::GetInstance()->BuildACMetaFile(1, Path("ACMeta.json"), Path("ACMeta-AES.json"), &md5));
  EXPECT_TRUE(Read("ACMeta.json") == orvo::test::DecryptFileBytes(site_.Root() / "ACMeta-AES.json"));
  EXPECT_EQ(Md5(Read("ACMeta-AES.json")), md5.ToUtf8());
  EXPECT_EQ(3002u, orvo::test::ParseJson(Read("ACMeta.json"))["User"].size());
}

TEST_F(StyledJsonFileTest, MetaAndScheduleFilesMatchTheStyledWriter) {
  std::vector<UserMetaInfo> metas(2);  // the second one empty
  Set(metas[0].PerID, "P\xc3\xa9\"\\");
  Set(metas[0].Meta, "1700000001");
  Json::Value metaRoot(Json::objectValue);
  for (const UserMetaInfo& meta : metas) {
    Json::Value item(Json::objectValue);
    item["Meta"] = meta.Meta;
    item["PerID"] = meta.PerID;
    metaRoot["User"].append(item);
  }
  metaRoot["UserType"] = 1;
  ASSERT_EQ(0, CACMeta::GetInstance()->CreateACMetaFile(Path("ACMeta.json"), metas));
  EXPECT_EQ(StyledReference(metaRoot), Read("ACMeta.json"));

  std::vector<ACScheduleInfo> schedules(2);
  schedules[0].ID = 1;
  // Expected in the file as 4294967295, by the unsigned cast in the reference below.
  schedules[0].Type = -1;
  schedules[0].Name = L"Fr\u00fch \"shift\"\t\U0001F600";
  schedules[0].Weekly = L"1111100";
  schedules[0].DateStart = L"2024-01-01";
  schedules[0].DateEnd = L"2024-12-31";
  schedules[0].TimeStart = L"08:00";
  schedules[0].TimeEnd = L"18:00";
  schedules[1].ID = 2;
  // Only a start time, so the "Daily" text is expected to be empty and not "08:00-".
  schedules[1].TimeStart = L"08:00";
  std::list<ACHolidayInfo> holidays(2);
  holidays.front().Name = L"\u65b0\u5e74";
  holidays.front().IsRepeatByYear = true;
  // Unlike a schedule's range, a date pair with one end empty is still written, with an empty
  // "Begin".
  holidays.front().Dates = {{L"2024-01-01", L"2024-01-02"}, {L"", L"\\"}};
  holidays.back().Name = L"";

  Json::Value scheduleRoot(Json::objectValue);
  auto utf8 = [](const CString& text) { return WStringToUtf8(text.GetString()); };
  auto range = [&](const CString& a, const CString& b) {
    return a.IsEmpty() || b.IsEmpty() ? std::string() : utf8(a) + "-" + utf8(b);
  };
  for (const ACScheduleInfo& schedule : schedules) {
    Json::Value item(Json::objectValue);
    item["ID"] = static_cast<Json::UInt>(schedule.ID);
    item["Type"] = static_cast<Json::UInt>(schedule.Type);
    item["Date"] = range(schedule.DateStart, schedule.DateEnd);
    item["Daily"] = range(schedule.TimeStart, schedule.TimeEnd);
    item["Weekly"] = utf8(schedule.Weekly);
    item["Name"] = utf8(schedule.Name);
    scheduleRoot["Schedule"].append(item);
  }
  for (const ACHolidayInfo& holiday : holidays) {
    Json::Value item(Json::objectValue);
    item["Name"] = utf8(holiday.Name);
    item["RepeatByYear"] = holiday.IsRepeatByYear ? 1 : 0;
    // A holiday without dates never reaches the append, so it has no "DateSlot" key, as the second
    // one here.
    for (const auto& [begin, end] : holiday.Dates) {
      Json::Value slot(Json::objectValue);
      slot["Begin"] = utf8(begin);
      slot["End"] = utf8(end);
      item["DateSlot"].append(slot);
    }
    scheduleRoot["Holiday"].append(item);
  }
  scheduleRoot["UserType"] = 1;
  ASSERT_EQ(0, CACMeta::GetInstance()->CreateScheduleFile(Path("Schedule.json"), schedules, holidays));
  EXPECT_EQ(StyledReference(scheduleRoot), Read("Schedule.json"));
}

}  // namespace
