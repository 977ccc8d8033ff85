/*
 * Runs the life of a report page: a load takes the filters from the controls, reads one page of
 * lines and their count, then empties the list and refills it from what was read. Derived pages
 * supply the filters, the reads and the rows, while m_pager holds the page position that both the
 * reads and the page labels use. Notifications go to the page's own handler first and to the
 * shared search, reset, paging and check-box lines only when that handler declines. BindControls
 * has to run before the first load, because a load without a bound list does nothing.
 */
#include "gui/attendance/ReportPage.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "gui/shell/common/LongWork.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"

// ------------------------------------------------------------ CReportRowItem

CReportRowItem::CReportRowItem(CPaintManagerUI* manager, LPCTSTR rowLayout) : CListItemBase(manager, rowLayout) {
  // A row layout without the check box leaves m_pCheckBox null: SetChecked then does nothing and
  // IsChecked answers false.
  if (CControlUI* box = FindRowControl(kRowCheckBox)) {
    m_pCheckBox = static_cast<COptionUI*>(box->GetInterface(L"Option"));
    BindButton(kRowCheckBox);
  }
}

void CReportRowItem::SetChecked(bool checked, bool notify) {
  if (m_pCheckBox) m_pCheckBox->Selected(checked, notify);
}

bool CReportRowItem::IsChecked() const { return m_pCheckBox && m_pCheckBox->IsSelected(); }

void CReportRowItem::SetLabel(LPCTSTR name, const CString& text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

// ------------------------------------------------------------ CReportPage

CReportPage::CReportPage(CPaintManagerUI* manager, LPCTSTR layout, const ReportPageNames& names)
    : CAttendancePage(manager, layout), m_names(names) {}

void CReportPage::BindControls() {
  m_pBtnSearch = BindShared<CButtonUI>(m_names.btnSearch, L"Button");
  m_pBtnReset = BindShared<CButtonUI>(m_names.btnReset, L"Button");
  m_pLabCount = BindShared<CLabelUI>(m_names.labCount, L"Label");
  m_pLabPage = BindShared<CLabelUI>(m_names.labPage, L"Label");
  m_pList = BindShared<CListUI>(m_names.list, L"List");
  m_pEditSearch = BindShared<CEditUI>(m_names.editSearch, L"Edit");
  m_pCheckAll = BindShared<COptionUI>(m_names.checkAll, L"Option");
  // The names are passed by position, in the order first, previous, next, last, go, page edit,
  // page-size combo.
  m_paging.Bind(this, {m_names.btnFirstPage, m_names.btnPrevPage, m_names.btnNextPage, m_names.btnLastPage,
                       m_names.btnPageGo, m_names.editPageGo, m_names.comboPage});
}

void CReportPage::LoadPage() {
  if (!m_pList) return;
  // Filters and page size are taken here on the calling thread, since the reads below may run on a
  // worker that must not touch controls.
  ReadFilters();
  m_pager.SetPageSize(m_paging.PageSize(m_pager.GetPageSize()));
  // Both reads first: a database error leaves the rows on show as they were.
  // A page that came back empty moves to the last page and reads once more.
  const auto read = [&] {
    m_pager.Load([&](int offset, int count) { return ReadPage(offset, count); }, [&] { return ReadCount(); });
  };
  if (IsLongLoad()) {
    RunLongWork(GetOwnerWindow(), kLoadingText, read);
  } else {
    read();
  }
  // OnListCleared runs between emptying and refilling, so a check-all box reset there with
  // notification finds no rows and cannot change the ticks of the new ones.
  m_pList->RemoveAll();
  OnListCleared();
  ShowRows();
  UpdatePageLabels();
}

void CReportPage::UpdatePageLabels() {
  if (m_pList) m_pList->SetScrollPos(SIZE{0, 0});
  if (m_pLabCount) m_pLabCount->SetText(FormatWString(L"%d", m_pager.GetTotal()).c_str());
  if (m_pLabPage) m_pLabPage->SetText(FormatWString(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount()).c_str());
}

void CReportPage::AddRow(CReportRowItem* row) {
  if (!row) return;
  // The row item is owned here until its row is in the list, so one that cannot be placed is
  // deleted.
  if (!m_pList || !row->GetRow()) {
    delete row;
    return;
  }
  m_pList->Add(row->GetRow());
}

CReportRowItem* CReportPage::RowOf(CControlUI* control) const { return RowItemOf<CReportRowItem>(this, control); }

void CReportPage::SetCheckAll(bool checked, bool notify) {
  if (m_pCheckAll) m_pCheckAll->Selected(checked, notify);
}

std::vector<CReportRowItem*> CReportPage::GetCheckedItems() const {
  return TickedRowItemsOf<CReportRowItem>(m_pList);
}

bool CReportPage::AreAllRowsChecked() const {
  return AllRowItemsTicked<CReportRowItem>(m_pList);
}

void CReportPage::SetAllChecked(bool checked) {
  const bool notify = RowTicksNotify();
  for (CReportRowItem* row : RowItemsOf<CReportRowItem>(m_pList)) row->SetChecked(checked, notify);
}

void CReportPage::OnItemCheckChanged(CReportRowItem* row) {
  // Silent, because a notifying change would come back through SetAllChecked: unticking one row of
  // five would clear the other four as well.
  if (row) SetCheckAll(AreAllRowsChecked(), false);
}

void CReportPage::Search() {
  // Back to page 1 before loading, as the old page number belongs to the previous filter's result.
  m_pager.SetPage(1);
  m_paging.ClearTypedPage();
  LoadPage();
}

void CReportPage::ResetSearch() {
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CReportPage::Notify(TNotifyUI& msg) {
  if (!msg.pSender || !IsInSubtree(this, msg.pSender)) return;
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    if (!OnNotify(msg)) DispatchShared(msg);
  });
}

bool CReportPage::DispatchShared(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  // Paging sees the message first; once it has handled one, none of the lines below run.
  if (m_paging.Handle(msg, m_pager, [this] { LoadPage(); })) return true;
  if (click && IsOwnControl(sender, m_pBtnSearch)) {
    Search();
  } else if (click && IsOwnControl(sender, m_pBtnReset)) {
    ResetSearch();
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsOwnControl(sender, m_pCheckAll)) {
    SetAllChecked(m_pCheckAll->IsSelected());
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && m_pCheckAll && sender->GetName() == kRowCheckBox) {
    OnItemCheckChanged(RowOf(sender));
  } else {
    return false;
  }
  return true;
}
