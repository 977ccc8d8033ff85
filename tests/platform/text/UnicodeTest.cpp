#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

using namespace orvo::text;

TEST(Utf16, RoundTripWithSurrogatePairs) {
  const std::wstring text = L"A\u00e9\u4e2d\U0001F600";
  const std::u16string u16 = WideToUtf16(text);
  EXPECT_EQ(u16, (std::u16string{u'A', u'\u00e9', u'\u4e2d', 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToWide(u16), text);
  // A lone surrogate is replaced in both directions.
  EXPECT_EQ(Utf16ToWide(std::u16string{0xDC00, u'x'}), L"\uFFFDx");
  EXPECT_EQ(WideToUtf16(std::wstring(1, static_cast<wchar_t>(0xDFFF))), std::u16string(1, 0xFFFD));
}

TEST(Utf16, LittleEndianBytes) {
  EXPECT_EQ(WideToUtf16LeBytes(L"AB"), std::string("A\0B\0", 4));
  const char record[] = {'h', 0, 'i', 0, 0, 0, 'x', 0};
  EXPECT_EQ(Utf16LeBytesToWide(record, 4), L"hi");  // stops at the zero unit
  EXPECT_EQ(Utf16LeBytesToWide(record, 1), L"h");   // or at the field's size
}
