#pragma once
// The paging bar of an attendance list page: first, previous, next and last
// page, a typed page with its go button and a page-size choice, driving the
// page's CPager. The page binds the bar's controls once and hands it every
// notification of its own subtree; the bar moves the pager and asks the
// page to load when the page to show changed.
#include <functional>

#include "gui/shell/common/Pager.h"
#include "platform/duilib/UIlib.h"

struct PagingBarNames {
  LPCTSTR first;     // CButtonUI ...
  LPCTSTR previous;
  LPCTSTR next;
  LPCTSTR last;
  LPCTSTR go;
  LPCTSTR pageGo;    // CEditUI, digits only
  LPCTSTR pageSize;  // CComboUI; item texts start with the page size and "/"
};

class CPagingBar {
 public:
  // Finds the controls below `page` (a null name: the bar has no such
  // control); the first page size is on show before the operator chooses.
  void Bind(CContainerUI* page, const PagingBarNames& names);
  // The page size on show (the pager's when there is no choice).
  int PageSize(int fallback) const { return CPager::PageSizeOf(m_pComboPage, fallback); }
  // Clears the typed page (a new search or page size starts at page 1).
  void ClearTypedPage();
  // A notification of one of the bar's controls moves `pager` and calls
  // `load` when there is a page to show; true when the sender was the bar's.
  bool Handle(const TNotifyUI& msg, CPager& pager, const std::function<void()>& load);

  CEditUI* GetPageGoEdit() const { return m_pEditPageGo; }

 private:
  CButtonUI* m_pBtnFirst = nullptr;
  CButtonUI* m_pBtnPrevious = nullptr;
  CButtonUI* m_pBtnNext = nullptr;
  CButtonUI* m_pBtnLast = nullptr;
  CButtonUI* m_pBtnGo = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CComboUI* m_pComboPage = nullptr;
  int m_nLoadedPageSizeIndex = -1;
};
