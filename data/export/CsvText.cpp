/*
 * Builds CSV lines field by field and gathers them as UTF-8 in a buffer that goes to the file in
 * blocks. Open comes first, because it resets the buffer to the byte-order mark; then Header, the
 * rows and Commit. One flag carries the first failure through to Commit, which then discards the
 * file.
 */
#include "data/export/CsvText.h"

#include "platform/text/Unicode.h"

namespace orvo::csv {

namespace {

bool IsPlainNumber(const std::wstring& text) {
  size_t i = (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= L'0' && text[i] <= L'9') {
      digits = true;
    } else if (text[i] == L'.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // At least one digit is needed: "-3.5" passes, while "-" and "+." do not.
  return digits;
}

bool StartsLikeFormula(const std::wstring& text) {
  if (text.empty()) return false;
  const wchar_t first = text[0];
  if (first != L'=' && first != L'+' && first != L'-' && first != L'@') return false;
  return !IsPlainNumber(text);
}

constexpr size_t kFlushBytes = 1 << 20;

}  // namespace

CCsvLine& CCsvLine::Data(const CString& value, Quote quote) {
  std::wstring text = value.str();
  if (StartsLikeFormula(text)) text.insert(text.begin(), L'\'');
  Append(std::move(text), quote);
  return *this;
}

CCsvLine& CCsvLine::Text(const CString& value, Quote quote) {
  Append(value.str(), quote);
  return *this;
}

void CCsvLine::Append(std::wstring value, Quote quote) {
  // A flag is used because an empty first field leaves text_ empty and must still be followed by a
  // comma.
  if (!first_) text_ += L',';
  first_ = false;
  const bool needsQuotes = value.find_first_of(L",\"\r\n") != std::wstring::npos;
  if (quote == Quote::AsNeeded && !needsQuotes) {
    text_ += value;
    return;
  }
  text_ += L'"';
  for (wchar_t ch : value) {
    // The value a"b comes out as "a""b".
    if (ch == L'"') text_ += L'"';
    text_ += ch;
  }
  text_ += L'"';
}

bool CCsvFile::Open() {
  ok_ = file_.Open(orvo::text::WideToUtf8(path_.str()));
  buffer_ = "\xEF\xBB\xBF";
  return ok_;
}

void CCsvFile::Header(const CCsvLine& line) { buffer_ += orvo::text::WideToUtf8(line.str()); }

void CCsvFile::Row(const CCsvLine& line) {
  buffer_ += "\r\n";
  buffer_ += orvo::text::WideToUtf8(line.str());
  if (buffer_.size() >= kFlushBytes) Flush();
}

void CCsvFile::Flush() {
  // After a failed write nothing more is written, but the buffer is still emptied so that it
  // cannot grow.
  if (ok_ && !buffer_.empty()) ok_ = file_.Write(buffer_);
  buffer_.clear();
}

bool CCsvFile::Commit() {
  Flush();
  if (!ok_) {
    file_.Discard();
    return false;
  }
  return file_.Commit();
}

}  // namespace orvo::csv
