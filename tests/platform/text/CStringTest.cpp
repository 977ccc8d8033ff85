/*
 * Checks the project's CString against fixed expected values, starting with the translation of
 * Windows wide format strings that Format relies on to take MFC-style arguments. The later tests
 * cover clamped extraction, searching and editing in place, tokenizing and UTF-8 conversion. Each
 * test builds its own strings, but inside a test the edits accumulate, so the order of the checks
 * matters.
 */
#include "platform/mfc/CString.h"

#include <gtest/gtest.h>

#include "platform/mfc/DuiString.h"
#include "platform/text/WideFormat.h"

TEST(WideFormat, TranslatesWindowsConventions) {
  // In a Windows wide format %s takes a wide text and %S a narrow one; the standard functions read
  // a plain %s as narrow, hence %ls and %s.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"%s", L"%ls"},         {L"%-10s|%c", L"%-10ls|%lc"}, {L"%S", L"%s"},       {L"%hs", L"%s"},
      {L"%ls %ws", L"%ls %ls"}, {L"%I64d %I64u", L"%lld %llu"}, {L"%I32d", L"%d"},    {L"100%%", L"100%%"},
      {L"%08x", L"%08x"},      {L"%.*s", L"%.*ls"},           {L"%Id", L"%zd"},      {L"%lu", L"%lu"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvo::text::TranslateWideFormat(c.in), c.out) << c.in;
  EXPECT_EQ(orvo::text::TranslateWideFormat(nullptr), L"");
}

TEST(CString, FormatTakesWideTexts) {
  CString name(L"Front door");
  CString s;
  s.Format(L"%s (%d) %.2f %S", name.GetString(), 7, 1.5, "utf");
  EXPECT_EQ(s, L"Front door (7) 1.50 utf");
  s.AppendFormat(L"|%04d", 42);
  EXPECT_EQ(s, L"Front door (7) 1.50 utf|0042");
  s.Format(L"%s", L"\u4e2d\u6587\U0001F600");
  EXPECT_EQ(s.GetLength(), 3);  // characters, not UTF-16 units
}

TEST(CString, ExtractionClampsLikeMfc) {
  const CString s(L"0123456789");
  EXPECT_EQ(s.Mid(3), L"3456789");
  EXPECT_EQ(s.Mid(3, 2), L"34");
  EXPECT_EQ(s.Mid(8, 10), L"89");
  EXPECT_EQ(s.Mid(20), L"");
  // A negative start moves to 0 and the count stays whole: three characters, not the one left of
  // the range -2 to 0.
  EXPECT_EQ(s.Mid(-2, 3), L"012");
  EXPECT_EQ(s.Left(3), L"012");
  EXPECT_EQ(s.Left(30), L"0123456789");
  EXPECT_EQ(s.Right(2), L"89");
  EXPECT_EQ(s.Right(-1), L"");
}

TEST(CString, SearchAndChange) {
  CString s(L"a,b,,c");
  EXPECT_EQ(s.Find(L','), 1);
  EXPECT_EQ(s.Find(L',', 2), 3);
  EXPECT_EQ(s.Find(L"b,"), 2);
  EXPECT_EQ(s.Find(L"zz"), -1);
  EXPECT_EQ(s.ReverseFind(L','), 4);
  // The earliest position in the text wins, not the order of the set: b at 2 comes before c at 5.
  EXPECT_EQ(s.FindOneOf(L"cb"), 2);
  EXPECT_EQ(s.Replace(L",", L";;"), 3);
  EXPECT_EQ(s, L"a;;b;;;;c");
  EXPECT_EQ(s.Replace(L'c', L'C'), 1);
  EXPECT_EQ(s.Remove(L';'), 6);
  EXPECT_EQ(s, L"abC");
  s.Insert(1, L"--");
  s.Delete(0);
  EXPECT_EQ(s, L"--bC");
  CString t(L"  \tpadded \r\n");
  EXPECT_EQ(t.Trim(), L"padded");
  CString u(L"xxmidxx");
  EXPECT_EQ(u.TrimLeft(L'x'), L"midxx");
  EXPECT_EQ(u.TrimRight(L"x"), L"mid");
  EXPECT_EQ(CString(L"MiXed").MakeUpper(), L"MIXED");
  EXPECT_EQ(CString(L"MiXed").MakeLower(), L"mixed");
  EXPECT_EQ(CString(L"abc").CompareNoCase(L"ABC"), 0);
  EXPECT_LT(CString(L"abc").CompareNoCase(L"ABD"), 0);
  EXPECT_GT(CString(L"b").Compare(L"a"), 0);
}

TEST(CString, TokenizeSkipsEmptyTokens) {
  const CString s(L",a,,bc,");
  int pos = 0;
  std::vector<std::wstring> tokens;
  // The loop tests pos, not the token: the call that finds no further token sets it to -1.
  for (CString tok = s.Tokenize(L",", pos); pos != -1; tok = s.Tokenize(L",", pos)) tokens.push_back(tok.str());
  EXPECT_EQ(tokens, (std::vector<std::wstring>{L"a", L"bc"}));
}

TEST(CString, Utf8Boundary) {
  const CString s = CString::FromUtf8("T\xc3\xbcr");
  EXPECT_EQ(s, L"T\u00fcr");
  EXPECT_EQ(s.ToUtf8(), "T\xc3\xbcr");
  const CDuiString d(L"skin/");
  EXPECT_STREQ(d.GetData(), L"skin/");
}
