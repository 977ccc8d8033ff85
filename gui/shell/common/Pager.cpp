/*
 * Turns a page size, a page number and a row total into offsets and page counts, and connects them
 * to a page's buttons and combo. A click or a size change only moves the page number; the caller
 * then runs Load and shows the labels. Setting the total leaves the page number alone, so it can
 * lie past the end until Load corrects it.
 */
#include "gui/shell/common/Pager.h"

#include <algorithm>
#include <climits>
#include <cwctype>

namespace {
// The decimal number at the start of the text (spaces before it skipped);
// 0 when there is none, INT_MAX when it is larger.
int LeadingNumber(const CDuiString& text) {
  const std::wstring& s = text.str();
  size_t i = 0;
  while (i < s.size() && std::iswspace(s[i])) ++i;
  long long value = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    any = true;
    // Capped after each digit, so a long run of digits stays at INT_MAX and the next
    // multiplication by ten still fits in long long.
    value = std::min<long long>(value * 10 + (s[i] - L'0'), INT_MAX);
  }
  return any ? static_cast<int>(value) : 0;
}
}  // namespace

CPager::CPager(int defaultPageSize)
    : m_nDefaultSize(defaultPageSize > 0 ? defaultPageSize : 16), m_nPageSize(m_nDefaultSize) {}

int CPager::ParsePageSize(const CDuiString& text, int fallback) {
  const int size = LeadingNumber(text);
  return size > 0 ? size : fallback;
}

int CPager::PageSizeOf(CComboUI* combo, int fallback) {
  if (!combo) return fallback;
  CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  if (!item) return fallback;
  const CDuiString maxCount = item->GetCustomAttribute(L"max_count");
  if (!maxCount.IsEmpty()) return ParsePageSize(maxCount, fallback);
  return ParsePageSize(item->GetText(), fallback);
}

void CPager::SetPageSize(int size) { m_nPageSize = size > 0 ? size : m_nDefaultSize; }

void CPager::SetPage(int page) { m_nPage = std::clamp(page, 1, GetPageCount()); }

void CPager::SetTotal(int total) { m_nTotal = std::max(total, 0); }

int CPager::GetPageCount() const {
  // Adding size - 1 rounds up: 33 rows at 16 give (33 + 15) / 16 = 3 pages, and 0 rows give 0,
  // raised to 1. The sum is 64-bit because a total near INT_MAX would overflow an int.
  const long long pages = (static_cast<long long>(m_nTotal) + m_nPageSize - 1) / m_nPageSize;
  return static_cast<int>(std::max<long long>(pages, 1));
}

int CPager::GetOffset() const {
  const long long offset = static_cast<long long>(m_nPage - 1) * m_nPageSize;
  return static_cast<int>(std::min<long long>(offset, INT_MAX));
}

bool CPager::First() {
  if (m_nPage == 1) return false;
  m_nPage = 1;
  return true;
}

bool CPager::Previous() {
  if (m_nPage <= 1) return false;
  --m_nPage;
  return true;
}

bool CPager::Next() {
  if (m_nPage >= GetPageCount()) return false;
  ++m_nPage;
  return true;
}

bool CPager::Last() {
  // Compared for equality, so a page left past the end by a smaller total moves back too.
  if (m_nPage == GetPageCount()) return false;
  m_nPage = GetPageCount();
  return true;
}

int CPager::GoTo(const CDuiString& text) {
  const int n = LeadingNumber(text);
  m_nPage = n >= 1 && n <= GetPageCount() ? n : 1;
  return m_nPage;
}

int CPager::Load(const std::function<int(int offset, int count)>& load, const std::function<int()>& count) {
  // The rows load before the total is counted, so the offset comes from the page as it stood; only
  // the new total tells whether an empty page lies past the end.
  int rows = load(GetOffset(), m_nPageSize);
  SetTotal(count());
  if (rows == 0 && m_nTotal > 0 && m_nPage > 1) {
    // Rows were deleted or the filters changed: show the last page there is.
    const int last = GetPageCount();
    if (last != m_nPage) {
      m_nPage = last;
      rows = load(GetOffset(), m_nPageSize);
    }
  }
  // Reached with no second load, for example page 3 with no rows and a total of 0: the page count
  // is 1, so the number returns to 1.
  if (m_nPage > GetPageCount()) m_nPage = 1;
  return rows;
}

bool PagerClick(CPager& pager, const CDuiString& name, const PagerButtons& buttons, CEditUI* goEdit,
                LPCTSTR outsideText) {
  if (name == buttons.first) return pager.First();
  if (name == buttons.previous) return pager.Previous();
  if (name == buttons.next) return pager.Next();
  if (name == buttons.last) return pager.Last();
  if (name == buttons.go) {
    const CDuiString typed = goEdit ? goEdit->GetText() : CDuiString();
    // GoTo answers 1 both for a typed 1 and for a refused number, so the text is parsed again to
    // tell them apart. With 5 pages, "7" shows page 1 and gets outsideText, while "1" stays as
    // typed.
    if (pager.GoTo(typed) == 1 && CPager::ParsePageSize(typed, 0) != 1 && goEdit) goEdit->SetText(outsideText);
    return true;
  }
  return false;
}

bool PageSizeChanged(CPager& pager, CComboUI* combo, CEditUI* goEdit, int lastIndex) {
  pager.SetPage(1);
  if (goEdit) goEdit->SetText(L"");
  // The page is already back at 1 even when this answers false.
  return combo && combo->GetCurSel() != lastIndex;
}

void ShowPagerLabels(CContainerUI* page, CListUI* list, const CPager& pager, LPCTSTR countLabel, LPCTSTR pageLabel) {
  if (list) list->SetScrollPos(SIZE{0, 0});
  if (!page) return;
  CDuiString text;
  if (CControlUI* count = countLabel ? page->FindSubControl(countLabel) : nullptr) {
    text.Format(L"%d", pager.GetTotal());
    count->SetText(text);
  }
  if (CControlUI* label = pageLabel ? page->FindSubControl(pageLabel) : nullptr) {
    text.Format(L"%d/%d", pager.GetPage(), pager.GetPageCount());
    label->SetText(text);
  }
}
