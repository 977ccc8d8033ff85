/*
 * Implements the searching, cutting and editing of the wide string, all on the single member s_.
 * Positions are ints: the extracting and inserting methods clamp them into the text, while the
 * searches answer -1 for a start outside it. Extracting methods return new strings and leave the
 * object alone; editing methods change it and return a count, the new length or the object itself
 * for chaining. Formatting and UTF-8 conversion are handed to the text library.
 */
#include "platform/mfc/CString.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/text/Unicode.h"
#include "platform/text/WideFormat.h"

namespace {

// wcschr also finds the set's terminating null, so without the last test a null character inside
// the text would belong to every set. A null set holds nothing.
bool InSet(wchar_t ch, const wchar_t* set) { return set && std::wcschr(set, ch) != nullptr && ch != 0; }

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

CString CString::FromUtf8(std::string_view utf8) { return CString(orvo::text::Utf8ToWide(utf8)); }

std::string CString::ToUtf8() const { return orvo::text::WideToUtf8(s_); }

// The new text is built before s_ is replaced, so an argument may point into this same string.
void CString::FormatV(const wchar_t* format, va_list args) { s_ = orvo::text::VFormatWide(format, args); }

void CString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  s_ += orvo::text::VFormatWide(format, args);
  va_end(args);
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // first is clamped before count, whose limit depends on it. On "hello", Mid(3, 10) gives "lo",
  // and Mid(-2, 3) gives "hel": a negative start moves to 0 without shortening count.
  first = Clamp(first, 0, GetLength());
  count = Clamp(count, 0, GetLength() - first);
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  count = Clamp(count, 0, GetLength());
  return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(const wchar_t* set) const {
  size_t i = 0;
  while (i < s_.size() && InSet(s_[i], set)) ++i;
  return CString(s_.substr(0, i));
}

CString CString::SpanExcluding(const wchar_t* set) const {
  size_t i = 0;
  while (i < s_.size() && !InSet(s_[i], set)) ++i;
  return CString(s_.substr(0, i));
}

// Call with start at 0 and repeat until start is -1. On "a,,b" with "," the calls give "a" (start
// 2), "b" (start 4), then an empty string and -1. Runs of delimiters are skipped, so no empty
// token is returned between them.
CString CString::Tokenize(const wchar_t* delimiters, int& start) const {
  if (start < 0 || start >= GetLength()) {
    start = -1;
    return CString();
  }
  size_t i = static_cast<size_t>(start);
  while (i < s_.size() && InSet(s_[i], delimiters)) ++i;
  if (i >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t j = i;
  while (j < s_.size() && !InSet(s_[j], delimiters)) ++j;
  // The last token leaves start at the length, not -1, so a loop that stops at -1 still handles
  // that token.
  start = static_cast<int>(j < s_.size() ? j + 1 : j);
  return CString(s_.substr(i, j - i));
}

int CString::Find(wchar_t ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  auto pos = s_.find(ch, static_cast<size_t>(start));
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const wchar_t* sub, int start) const {
  // Unlike the character search, start may equal the length here, so an empty text is found at the
  // end: Find(L"", 3) on "abc" is 3.
  if (!sub || start < 0 || start > GetLength()) return -1;
  auto pos = s_.find(sub, static_cast<size_t>(start));
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const {
  auto pos = s_.rfind(ch);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const wchar_t* set) const {
  if (!set) return -1;
  auto pos = s_.find_first_of(set);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Replace(wchar_t oldCh, wchar_t newCh) {
  int n = 0;
  for (auto& c : s_) {
    if (c == oldCh) {
      c = newCh;
      ++n;
    }
  }
  return n;
}

// The search goes on behind each hit in the old text and never sees inserted text, so replacing
// "a" with "aa" ends. "aaa" with "aa" to "b" gives "ba" and 1. An empty oldText changes nothing; a
// null newText deletes the hits.
int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
  if (!oldText || !*oldText) return 0;
  const std::wstring from(oldText);
  const std::wstring to(newText ? newText : L"");
  int n = 0;
  std::wstring out;
  size_t pos = 0;
  while (true) {
    size_t hit = s_.find(from, pos);
    if (hit == std::wstring::npos) break;
    out.append(s_, pos, hit - pos);
    out += to;
    pos = hit + from.size();
    ++n;
  }
  if (n) {
    out.append(s_, pos, std::wstring::npos);
    s_ = std::move(out);
  }
  return n;
}

int CString::Remove(wchar_t ch) {
  const auto before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, wchar_t ch) {
  index = Clamp(index, 0, GetLength());
  s_.insert(s_.begin() + index, ch);
  return GetLength();
}

int CString::Insert(int index, const wchar_t* text) {
  index = Clamp(index, 0, GetLength());
  if (text) s_.insert(static_cast<size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // A negative index becomes 0 with count unchanged, so Delete(-2, 3) on "hello" leaves "lo"; a
  // count past the end removes the rest.
  if (index < 0) index = 0;
  if (index < GetLength() && count > 0) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && std::iswspace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && std::iswspace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}

CString& CString::TrimLeft(const wchar_t* set) {
  size_t i = 0;
  while (i < s_.size() && InSet(s_[i], set)) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight(const wchar_t* set) {
  size_t n = s_.size();
  while (n > 0 && InSet(s_[n - 1], set)) --n;
  s_.resize(n);
  return *this;
}

CString& CString::TrimLeft(wchar_t ch) {
  // A null character makes an empty set, so nothing is trimmed.
  const wchar_t set[2] = {ch, 0};
  return TrimLeft(set);
}

CString& CString::TrimRight(wchar_t ch) {
  const wchar_t set[2] = {ch, 0};
  return TrimRight(set);
}

// The right end goes first, leaving fewer characters to move when the left end is erased.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(wchar_t ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const wchar_t* set) { return TrimRight(set).TrimLeft(set); }

CString& CString::MakeUpper() {
  // Maps character by character under the C locale, so the length never changes.
  for (auto& c : s_) c = static_cast<wchar_t>(std::towupper(c));
  return *this;
}

CString& CString::MakeLower() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towlower(c));
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

int CString::Compare(const wchar_t* other) const { return s_.compare(other ? other : L""); }

int CString::CompareNoCase(const wchar_t* other) const {
  const wchar_t* a = s_.c_str();
  const wchar_t* b = other ? other : L"";
  // A shorter text meets its null first and sorts lower, so neither pointer runs past its end.
  // Text behind an embedded null is not compared, unlike in Compare.
  for (;; ++a, ++b) {
    const auto ca = std::towlower(*a);
    const auto cb = std::towlower(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}
