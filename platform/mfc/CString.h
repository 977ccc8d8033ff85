/*
 * Wraps one std::wstring in a class that converts implicitly from and to const wchar_t*, so it can
 * stand where either is expected. Null pointers given to the constructors, assignments and
 * operators here count as empty text. The small members are inline, while the rest work on the
 * same s_ elsewhere. The many operator overloads exist largely because of the two-way conversion,
 * which would otherwise leave mixed expressions ambiguous.
 */
#pragma once
// CString: the MFC-style wide string the program's code is written with,
// over std::wstring. Indexes and lengths count characters. Formats follow
// the Windows wide conventions ("%s" is a wide text, see WideFormat.h);
// arguments are plain values, so pass texts as GetString() or c_str().
#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

class CString {
 public:
  CString() = default;
  CString(const wchar_t* s) : s_(s ? s : L"") {}            // NOLINT(google-explicit-constructor)
  // Reads len characters without looking for a terminator, so s must hold that many; nulls among
  // them are kept. A negative len gives an empty string.
  CString(const wchar_t* s, int len) : s_(s ? std::wstring(s, len > 0 ? static_cast<size_t>(len) : 0) : std::wstring()) {}
  CString(const std::wstring& s) : s_(s) {}                 // NOLINT(google-explicit-constructor)
  CString(std::wstring&& s) : s_(std::move(s)) {}           // NOLINT(google-explicit-constructor)
  CString(std::wstring_view s) : s_(s) {}                   // NOLINT(google-explicit-constructor)
  // CString(L'-', 3) is "---"; a repeat of zero or less gives an empty string.
  CString(wchar_t ch, int repeat = 1) : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}

  static CString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

  // Access
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // The pointer is never null, but holds just until the string is changed or destroyed.
  const wchar_t* GetString() const { return s_.c_str(); }
  // Does not apply to the variable arguments of Format, where the compiler has no target type to
  // convert to; pass GetString() there.
  operator const wchar_t*() const { return s_.c_str(); }  // NOLINT(google-explicit-constructor)
  const std::wstring& str() const { return s_; }
  // Gives direct write access; s_ is the whole state, so no length or cache has to be brought up
  // to date afterwards.
  std::wstring& str() { return s_; }
  // Throws std::out_of_range for a bad index. A negative one turns into a huge size_t and throws
  // as well, and so does the length itself: the terminator cannot be read this way.
  wchar_t GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, wchar_t ch) { s_.at(static_cast<size_t>(i)) = ch; }
  wchar_t operator[](int i) const { return GetAt(i); }
  wchar_t operator[](size_t i) const { return s_.at(i); }

  // Formatting
  void Format(const wchar_t* format, ...);
  void AppendFormat(const wchar_t* format, ...);
  void FormatV(const wchar_t* format, va_list args);

  // Extraction
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const wchar_t* set) const;
  CString SpanExcluding(const wchar_t* set) const;
  // start is both the position to search from and the place where the next call goes on.
  CString Tokenize(const wchar_t* delimiters, int& start) const;

  // Searching (-1 when not found)
  int Find(wchar_t ch, int start = 0) const;
  int Find(const wchar_t* sub, int start = 0) const;
  int ReverseFind(wchar_t ch) const;
  int FindOneOf(const wchar_t* set) const;

  // Changing
  int Replace(wchar_t oldCh, wchar_t newCh);
  int Replace(const wchar_t* oldText, const wchar_t* newText);
  int Remove(wchar_t ch);
  // Insert and Delete return the new length, whereas Replace and Remove return how many hits they
  // handled.
  int Insert(int index, wchar_t ch);
  int Insert(int index, const wchar_t* text);
  int Delete(int index, int count = 1);
  CString& Trim();
  CString& Trim(wchar_t ch);
  CString& Trim(const wchar_t* set);
  CString& TrimLeft();
  CString& TrimLeft(wchar_t ch);
  CString& TrimLeft(const wchar_t* set);
  CString& TrimRight();
  CString& TrimRight(wchar_t ch);
  CString& TrimRight(const wchar_t* set);
  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  void Append(const wchar_t* text) { if (text) s_ += text; }
  void AppendChar(wchar_t ch) { s_.push_back(ch); }

  // Comparing: <0, 0, >0
  int Compare(const wchar_t* other) const;
  int CompareNoCase(const wchar_t* other) const;

  CString& operator=(const wchar_t* s) { s_ = s ? s : L""; return *this; }
  CString& operator=(const std::wstring& s) { s_ = s; return *this; }
  CString& operator=(wchar_t ch) { s_.assign(1, ch); return *this; }
  CString& operator+=(const CString& o) { s_ += o.s_; return *this; }
  CString& operator+=(const wchar_t* o) { if (o) s_ += o; return *this; }
  CString& operator+=(const std::wstring& o) { s_ += o; return *this; }
  CString& operator+=(wchar_t ch) { s_.push_back(ch); return *this; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.s_ + (b ? b : L"")); }
  friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? std::wstring(a) : std::wstring()) + b.s_); }
  // Without this overload, text + L'x' would be ambiguous: the built-in pointer addition, reached
  // through operator const wchar_t*, would compete with joining two CStrings.
  friend CString operator+(const CString& a, wchar_t b) { return CString(a.s_ + b); }
  friend CString operator+(wchar_t a, const CString& b) { return CString(std::wstring(1, a) + b.s_); }
  friend CString operator+(const CString& a, const std::wstring& b) { return CString(a.s_ + b); }

  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  // Compares the texts, not the addresses. The exact match also keeps the built-in pointer
  // comparison from competing.
  friend bool operator==(const CString& a, const wchar_t* b) { return a.s_ == (b ? b : L""); }
  friend bool operator==(const wchar_t* a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
  friend bool operator!=(const wchar_t* a, const CString& b) { return !(b == a); }
  // Orders by character value, so case matters: "B" sorts before "a".
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }
  friend bool operator>(const CString& a, const CString& b) { return a.s_ > b.s_; }
  friend bool operator<=(const CString& a, const CString& b) { return a.s_ <= b.s_; }
  friend bool operator>=(const CString& a, const CString& b) { return a.s_ >= b.s_; }

 private:
  // May hold null characters; code that goes through the pointer sees the text up to the first
  // one.
  std::wstring s_;
};

using CStringW = CString;

// Test frameworks print a CString as its UTF-8 text.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }

// Hashes the same string that operator== compares, so equal CStrings get equal hashes, as keys of
// unordered containers require. Texts differing in case are different keys.
template <>
struct std::hash<CString> {
  size_t operator()(const CString& s) const noexcept { return std::hash<std::wstring>()(s.str()); }
};
