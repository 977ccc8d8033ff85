/*
 * Helpers of the workbook model that build values, resolve styles, measure texts and convert cell
 * names. Styles resolve from the cell outward, each layer filling only what the nearer ones left
 * unset. Column letters are read and written as base-26 digits from 1 to 26, with no zero digit.
 * The functions keep no state between calls.
 */
#include "platform/excel/ExcelBook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace orvo::excel {

ExcelVariant NumberVariant(double value) {
  ExcelVariant v;
  v.kind = ExcelVariant::Kind::Number;
  v.number = value;
  wchar_t buffer[40];
  // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 reads "0.3", while number keeps
  // the full double.
  std::swprintf(buffer, 40, L"%.15g", value);
  v.text = buffer;
  return v;
}

ExcelVariant TextVariant(std::wstring text) {
  ExcelVariant v;
  v.kind = ExcelVariant::Kind::Text;
  v.text = std::move(text);
  return v;
}

double TextWidth(const std::wstring& text) {
  double widest = 0, width = 0;
  for (wchar_t ch : text) {
    if (ch == L'\n') {
      widest = std::max(widest, width);
      width = 0;
      continue;
    }
    const bool wide = (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0xA4CF) ||
                      (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
                      (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0xFF00 && ch <= 0xFF60) ||
                      (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x20000 && ch <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  // The last line has no line break after it, so it is compared here.
  return std::max(widest, width);
}

// A character's width of margin; the spreadsheet limit is 255.
double FittedWidth(double textWidth) { return std::min(255.0, std::max(textWidth + 1.0, 2.0)); }

CellStyle CellStyle::Over(const CellStyle& under) const {
  CellStyle result = *this;
  if (!result.numberFormat) result.numberFormat = under.numberFormat;
  if (!result.fillRgb) result.fillRgb = under.fillRgb;
  // None counts as unset, so a cell cannot switch off a border that its column or sheet sets.
  if (result.top == BorderLine::None) result.top = under.top;
  if (result.bottom == BorderLine::None) result.bottom = under.bottom;
  if (result.left == BorderLine::None) result.left = under.left;
  if (result.right == BorderLine::None) result.right = under.right;
  return result;
}

CellStyle ExcelSheet::EffectiveStyle(int row, int column) const {
  CellStyle style;
  auto cell = cells.find({row, column});
  if (cell != cells.end()) style = cell->second.style;
  // The column must come before the sheet, because Over never replaces a part already set.
  if (const CellStyle* col = columnStyles.Find(column)) style = style.Over(*col);
  return style.Over(sheetStyle);
}

// Null means no cell is stored; a cell with only a format gives an Empty value. The pointer leads
// into the map and dies with its cell.
const ExcelVariant* ExcelSheet::Value(int row, int column) const {
  auto cell = cells.find({row, column});
  return cell == cells.end() ? nullptr : &cell->second.value;
}

bool ParseCellName(const std::wstring& name, int* row, int* column) {
  size_t i = 0;
  if (i < name.size() && name[i] == L'$') ++i;
  long long c = 0;
  size_t letters = 0;
  for (; i < name.size(); ++i, ++letters) {
    wchar_t ch = name[i];
    if (ch >= L'a' && ch <= L'z') ch = static_cast<wchar_t>(ch - L'a' + L'A');
    if (ch < L'A' || ch > L'Z') break;
    c = c * 26 + (ch - L'A' + 1);
    // Checking at each letter also keeps c from overflowing on long names: "XFD" gives 16384 and
    // passes, "XFE" fails.
    if (c > kMaxColumns) return false;
  }
  if (letters == 0) return false;
  if (i < name.size() && name[i] == L'$') ++i;
  long long r = 0;
  size_t digits = 0;
  for (; i < name.size(); ++i, ++digits) {
    const wchar_t ch = name[i];
    if (ch < L'0' || ch > L'9') return false;
    r = r * 10 + (ch - L'0');
    if (r > kMaxRows) return false;
  }
  // Row 0 is refused, and the outputs are written only on success.
  if (digits == 0 || r < 1) return false;
  *row = static_cast<int>(r);
  *column = static_cast<int>(c);
  return true;
}

std::wstring ColumnName(int column) {
  std::wstring name;
  while (column > 0) {
    // Subtracting 1 maps 1..26 to A..Z: 52 gives rest 25 (Z), then 51 / 26 = 1 (A), so "AZ". Zero
    // or less gives an empty name.
    const int rest = (column - 1) % 26;
    name.insert(name.begin(), static_cast<wchar_t>(L'A' + rest));
    column = (column - 1) / 26;
  }
  return name;
}

}  // namespace orvo::excel
