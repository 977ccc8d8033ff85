#pragma once
// The paging state of a paged list page: page size, current page (from 1),
// total and page count, and the loading rule every page shares.
//
//   m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPageSize, 16));
//   m_pager.Load([&](int offset, int count) { return FillRows(offset, count); },
//                [&] { return CountRows(); });
//   ShowLabels(m_pager.GetPage(), m_pager.GetPageCount(), m_pager.GetTotal());
//
// The rules: a page size is never below 1 (a combo text without a positive
// number in front gives the page's default); the page count is the total
// divided by the page size rounded up, at least 1; a page that came back
// empty while the total is above 0 moves to the last page and loads once
// more (never again, and never at page 1); "go to" outside 1..page count
// (0, empty, not a number, too large) shows page 1.
#include <functional>

#include "platform/duilib/UIlib.h"

class CPager {
 public:
  explicit CPager(int defaultPageSize = 16);

  // The number in front of the first "/" of a page-size text ("16/Page");
  // `fallback` when there is none or it is below 1.
  static int ParsePageSize(const CDuiString& text, int fallback);
  // The page size a page-size combo chooses: its chosen item's attribute
  // "max_count" when it has one, else the number of its text; `fallback`
  // without a combo, a chosen item or a positive number.
  static int PageSizeOf(CComboUI* combo, int fallback);

  int GetDefaultPageSize() const { return m_nDefaultSize; }
  int GetPageSize() const { return m_nPageSize; }
  // Below 1 gives the default.
  void SetPageSize(int size);
  int GetPage() const { return m_nPage; }
  // Clamped to 1..page count.
  void SetPage(int page);
  int GetTotal() const { return m_nTotal; }
  void SetTotal(int total);
  int GetPageCount() const;
  // The first row of the current page: (page - 1) x page size.
  int GetOffset() const;

  // Paging buttons: true when the page changed (the caller loads it).
  bool First();
  bool Previous();
  bool Next();
  bool Last();
  // The page of a typed page number (1 for anything outside 1..page count);
  // the page always loads.
  int GoTo(const CDuiString& text);

  // Loads the current page: load(offset, count) fills the list and answers
  // how many rows it shows, count() answers the total. When the page came
  // back empty, the total is above 0 and the page is not 1, the page moves
  // to the last one and loads once more. Answers the rows shown.
  int Load(const std::function<int(int offset, int count)>& load, const std::function<int()>& count);

 private:
  int m_nDefaultSize;
  int m_nPageSize;
  int m_nPage = 1;
  int m_nTotal = 0;
};

// The names of a page's paging buttons.
struct PagerButtons {
  LPCTSTR first;
  LPCTSTR previous;
  LPCTSTR next;
  LPCTSTR last;
  LPCTSTR go;
};

// A click on one of a page's paging buttons (by the sender's name; the
// caller has made sure the sender is the page's own): moves the pager and
// answers true when the page must be loaded. "Go" takes the number typed
// in goEdit; a number outside the pages shows page 1 and puts
// outsideText into the edit. Any other name does nothing.
bool PagerClick(CPager& pager, const CDuiString& name, const PagerButtons& buttons, CEditUI* goEdit,
                LPCTSTR outsideText);

// The page-size combo's "itemselect": back to page 1 with an empty
// go-to edit; true when the chosen item is not the one the last fill used
// (the caller loads, then keeps the combo's index in *lastIndex).
bool PageSizeChanged(CPager& pager, CComboUI* combo, CEditUI* goEdit, int lastIndex);

// After a fill: the list scrolled to the top, the page's label of the
// total ("%d") and of the page ("%d/%d", page and page count), each found
// inside the page (null names are passed over).
void ShowPagerLabels(CContainerUI* page, CListUI* list, const CPager& pager, LPCTSTR countLabel, LPCTSTR pageLabel);
