// The one name check of persons and departments: which names show nothing.
#include <gtest/gtest.h>

#include "gui/shell/personnel/NameCheck.h"

namespace {

// White space of every kind, controls, format characters and the other
// characters fonts draw as nothing make no name, alone or together; one
// visible character among them does.
TEST(NameCheckTest, ANameMustHoldAVisibleCharacter) {
  const struct {
    const wchar_t* name;
    bool blank;
  } kNames[] = {
      {L"", true},
      {L" \t\r\n", true},
      {L"\u00A0\u2007\u202F", true},                   // no-break spaces
      {L"\u1680\u2003\u205F\u3000", true},             // ogham, em, mathematical, ideographic spaces
      {L"\u2028\u2029", true},                         // line and paragraph separators
      {L"\u200B\u200C\u200D\u2060\uFEFF", true},       // zero-width characters, byte-order mark
      {L"\u200E\u200F\u202A\u202E\u2066\u2069", true}, // direction marks, embeddings, isolates
      {L"\u00AD\u034F\u061C\u180E", true},             // soft hyphen, grapheme joiner, letter mark, vowel separator
      {L"\u115F\u3164\uFFA0", true},                   // Hangul fillers
      {L"\uFE0F\U000E0001\U000E0041", true},           // variation selector, tag characters
      {L"\x01\x1F\x7F\u0085", true},                   // control characters
      {L"\u200BA", false},
      {L"\u00A0Ada\u00A0", false},
      {L"\u00DCnal", false},
      {L"\u674E", false},
      {L"\U0001F600", false},
      {L"-", false},
  };
  for (const auto& c : kNames) {
    const CString name(c.name);
    std::string codes;
    for (wchar_t ch : name.str()) codes += " U+" + std::to_string(static_cast<unsigned>(ch));
    EXPECT_EQ(IsBlankName(name), c.blank) << codes;
    EXPECT_EQ(IsValidPersonName(name), !c.blank) << codes;
  }
}

}  // namespace
