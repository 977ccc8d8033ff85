/*
 * Decides whether a name is acceptable by asking ICU about each character, with the blank test
 * built on the single-character test and the person-name test on both.
 */
#include "gui/shell/personnel/NameCheck.h"

#include <unicode/uchar.h>

bool IsInvisibleCharacter(wchar_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (cp < 0 || cp > 0x10FFFF) return false;  // not a character: shown as U+FFFD
  if (u_isUWhiteSpace(cp) || u_isspace(cp)) return true;
  const int8_t type = u_charType(cp);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
         u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool IsBlankName(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i)
    if (!IsInvisibleCharacter(text[i])) return false;
  // Empty text skips the loop and counts as blank too.
  return true;
}

bool IsValidPersonName(const CString& text) {
  return !IsBlankName(text) && text.GetLength() <= kPersonNameMaxLength;
}
