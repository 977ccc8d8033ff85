/*
 * Wraps a text for a LIKE search anywhere in a column: 50% becomes %50\%%, with its own sign
 * literal.
 */
#include "data/record/StoreSql.h"

CString ContainsPattern(const CString& text) {
  std::wstring pattern = L"%";
  pattern.reserve(text.str().size() + 2);
  for (wchar_t ch : text.str()) {
    if (ch == L'%' || ch == L'_' || ch == L'\\') pattern.push_back(L'\\');
    pattern.push_back(ch);
  }
  pattern.push_back(L'%');
  return CString(std::move(pattern));
}
