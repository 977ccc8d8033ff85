/*
 * Turns clicks and page-size choices into moves of a pager followed by a load. Bind looks the
 * controls up once, and Handle then recognises them by comparing the sender's pointer. The pager
 * and the load callback come in with each call, so the bar itself remembers only its controls and
 * the last page-size index it loaded.
 */
#include "gui/attendance/PagingBar.h"

#include "core/util/StringUtil.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

namespace {

template <class T>
T* Find(CContainerUI* page, LPCTSTR name, LPCTSTR interfaceName) {
  return name && page ? ControlAs<T>(page->FindSubControl(name), interfaceName) : nullptr;
}

}  // namespace

void CPagingBar::Bind(CContainerUI* page, const PagingBarNames& names) {
  m_pBtnFirst = Find<CButtonUI>(page, names.first, L"Button");
  m_pBtnPrevious = Find<CButtonUI>(page, names.previous, L"Button");
  m_pBtnNext = Find<CButtonUI>(page, names.next, L"Button");
  m_pBtnLast = Find<CButtonUI>(page, names.last, L"Button");
  m_pBtnGo = Find<CButtonUI>(page, names.go, L"Button");
  m_pEditPageGo = Find<CEditUI>(page, names.pageGo, L"Edit");
  m_pComboPage = Find<CComboUI>(page, names.pageSize, L"Combo");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  if (m_pComboPage && m_pComboPage->GetCurSel() < 0 && m_pComboPage->GetCount() > 0) {
    m_pComboPage->SelectItem(0, false, false);
  }
}

void CPagingBar::ClearTypedPage() {
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
}

bool CPagingBar::Handle(const TNotifyUI& msg, CPager& pager, const std::function<void()>& load) {
  CControlUI* sender = msg.pSender;
  // Controls that were not found are null as well, so a null sender would match one of them below.
  if (!sender) return false;
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (click && sender == m_pBtnFirst) {
    // The load depends on the pager's answer; the go button further down loads whatever page
    // results.
    if (pager.First()) load();
  } else if (click && sender == m_pBtnPrevious) {
    if (pager.Previous()) load();
  } else if (click && sender == m_pBtnNext) {
    if (pager.Next()) load();
  } else if (click && sender == m_pBtnLast) {
    if (pager.Last()) load();
  } else if (click && sender == m_pBtnGo) {
    const CDuiString typed = m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString();
    const int page = pager.GoTo(typed);
    // A number outside the pages (or none) shows page 1, and says so.
    if (page != WStringToInt(typed.str()) && m_pEditPageGo) m_pEditPageGo->SetText(L"1");
    load();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && m_pComboPage && sender == m_pComboPage) {
    pager.SetPage(1);
    ClearTypedPage();
    const int index = m_pComboPage->GetCurSel();
    // The remembered index starts at -1, so the first choice loads even if it is item 0, which
    // Bind may have preselected. It is updated after load returns, so a load that throws does not
    // count as done.
    if (index != m_nLoadedPageSizeIndex) {
      load();
      m_nLoadedPageSizeIndex = index;
    }
  } else {
    // Also reached when one of the bar's own controls sends a notification of another kind.
    return false;
  }
  return true;
}
