#include "core/util/StringUtil.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <regex>

#include "core/util/Lock.h"

TEST(SafeWcscpy, CopiesOnlyWhatFitsWithItsTerminator) {
  struct Case {
    const wchar_t* src;
    int expected;
  } cases[] = {
      {L"123456789012345", 0},    // 15 characters + terminator = 16
      {L"1234567890123456", -1},  // 16 characters do not fit
      {L"", 0},
  };
  for (const auto& c : cases) {
    wchar_t dst[16];
    std::wmemcpy(dst, L"untouched", 10);
    EXPECT_EQ(SafeWcscpy(dst, 16, c.src), c.expected) << c.src;
    EXPECT_STREQ(dst, c.expected == 0 ? c.src : L"untouched");
  }
  wchar_t dst[4] = L"abc";
  EXPECT_EQ(SafeWcscpy(nullptr, 4, L"x"), -1);
  EXPECT_EQ(SafeWcscpy(dst, 4, nullptr), -1);
  EXPECT_STREQ(dst, L"abc");
}

TEST(FormatWString, FollowsTheWideConventions) {
  EXPECT_EQ(FormatWString(nullptr), L"");
  EXPECT_EQ(FormatWString(L"%s=%d", L"key", 42), L"key=42");
  EXPECT_EQ(FormatWString(L"%S|%c|%I64d", "narrow", L'w', static_cast<long long>(1) << 40), L"narrow|w|1099511627776");
  EXPECT_EQ(FormatWString(L"%04X-%5.1f%%", 0xBEEFu, 2.25), L"BEEF-  2.2%");
  const std::wstring longText(5000, L'x');
  EXPECT_EQ(FormatWString(L"%s!", longText.c_str()).size(), 5001u);
}

TEST(WStringToInt, CRulesWithSaturation) {
  struct Case {
    const wchar_t* text;
    int value;
  } cases[] = {{L"  42abc", 42},        {L"-17", -17},          {L"+8", 8},     {L"abc", 0}, {L"", 0},
               {L"99999999999", INT_MAX}, {L"-99999999999", INT_MIN}, {L"2147483647", INT_MAX}, {L"-2147483648", INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(WStringToInt(c.text), c.value) << c.text;
  EXPECT_EQ(IntToWString(-5), L"-5");
  EXPECT_EQ(UIntToWString(4294967295u), L"4294967295");
}

TEST(CompareWide, OrdinalByUtf16Units) {
  EXPECT_EQ(CompareWide(nullptr, L"a"), -1);
  EXPECT_EQ(CompareWide(L"a", nullptr), -1);
  EXPECT_EQ(CompareWide(L"B", L"a"), -1);  // 0x42 < 0x61
  EXPECT_EQ(CompareWide(L"ab", L"a"), 1);
  EXPECT_EQ(CompareWide(L"same", L"same"), 0);
  // A character outside the BMP is a surrogate pair (0xD83D...) and sorts
  // below U+FF01 in UTF-16 order although its code point is larger.
  EXPECT_EQ(CompareWide(L"\U0001F600", L"\uFF01"), -1);
}

TEST(SplitWString, DropsEmptyPieces) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(SplitWString(L"a,,b,", L","), (V{L"a", L"b"}));
  EXPECT_EQ(SplitWString(L",", L","), V{});
  EXPECT_EQ(SplitWString(L"", L","), V{});
  EXPECT_EQ(SplitWString(L"abc", L","), V{L"abc"});
  EXPECT_EQ(SplitWString(L"x@@y", L"@"), (V{L"x", L"y"}));
}

TEST(CreateGuidString, UpperCaseWithDashesAndUnique) {
  const std::wstring a = CreateGuidString();
  const std::wstring b = CreateGuidString();
  EXPECT_TRUE(std::regex_match(a, std::wregex(L"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << a;
  EXPECT_NE(a, b);
}

TEST(IsValidEmail, PlausibilityTable) {
  struct Case {
    const wchar_t* address;
    bool valid;
  } cases[] = {
      {L"john.doe_1-x@example.com", true},
      {L"a@b.c", true},
      {L"a@example", false},      // no dot in the domain
      {L"a@example.", false},     // only dot is the last character
      {L"jo hn@example.com", false},
      {L"a@@example.com", true},  // the empty piece is dropped
      {L"@example.com", false},   // one piece
      {L"a@b@c.com", false},      // three pieces
      {L"\u00e9@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address;
}

TEST(Utf8, RoundTripsAndReplacesInvalidInput) {
  const std::wstring text = L"Tür \u4e2d\u6587 \U0001F600";
  EXPECT_EQ(Utf8ToWString(WStringToUtf8(text)), text);
  EXPECT_EQ(WStringToUtf8(L"\u00fc"), "\xc3\xbc");
  struct Case {
    std::string bytes;
    std::wstring wide;
  } invalid[] = {
      {"a\xff" "b", L"a\uFFFDb"},               // a byte that never starts a sequence
      {"\xc3", L"\uFFFD"},                       // cut sequence at the end
      {"\xc3(", L"\uFFFD("},                     // broken continuation
      {"\xc0\xaf", L"\uFFFD\uFFFD"},             // overlong form
      {"\xed\xa0\x80", L"\uFFFD"},               // encoded surrogate
      {std::string("ab\0cd", 5), L"ab"},         // stops at the first zero byte
  };
  for (const auto& c : invalid) EXPECT_EQ(Utf8ToWString(c.bytes), c.wide);
  EXPECT_EQ(WStringToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

TEST(Utf8, FixedBuffers) {
  char buf3[3];
  EXPECT_EQ(WideToUtf8(L"\u00fc", buf3, 3), 3);  // two bytes + terminator
  EXPECT_STREQ(buf3, "\xc3\xbc");
  char buf2[2];
  EXPECT_EQ(WideToUtf8(L"\u00fc", buf2, 2), 0);
  EXPECT_STREQ(buf2, "");  // no half character
  EXPECT_EQ(WideToUtf8(nullptr, buf2, 2), -1);
  EXPECT_EQ(WideToUtf8(L"x", buf2, 0), -1);

  wchar_t wbuf[4];
  EXPECT_EQ(Utf8ToWide("abcdef", wbuf, 4), 0);
  EXPECT_STREQ(wbuf, L"abc");  // cut and terminated within the size
  EXPECT_EQ(Utf8ToWide("\xe4\xb8\xad", wbuf, 4), 0);
  EXPECT_STREQ(wbuf, L"\u4e2d");
  EXPECT_EQ(Utf8ToWide(nullptr, wbuf, 4), -1);
  EXPECT_EQ(Utf8ToWide("x", wbuf, 0), -1);
}

TEST(CriticalLock, IsReentrantOnItsThread) {
  CCriticalLock lock;
  CAutoLock outer(&lock);
  CAutoLock inner(&lock);  // the same thread may lock again
  SUCCEED();
}
