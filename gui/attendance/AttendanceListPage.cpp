/*
 * Keeps one page of records on show and turns the window's notifications into work on it. Dispatch
 * picks a paging, search, tick, delete or dialog step, and the steps that need other rows go
 * through LoadPage. That takes the search text and page size from the controls, lets the pager
 * call the derived page's ReadPage and ReadCount, then empties the list and has AddRows build it
 * again. Row items live with their rows, so no pointer to one may be used after a LoadPage.
 * BindControls has to run first, as LoadPage does nothing without a list.
 */
#include "gui/attendance/AttendanceListPage.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"

// ------------------------------------------------------------ CAttendanceListItem

CAttendanceListItem::CAttendanceListItem(CPaintManagerUI* manager, LPCTSTR rowLayout, const AttendanceListNames& names)
    : CListItemBase(manager, rowLayout) {
  // A control that is missing, or of another kind, leaves the member null, and the accessors below
  // then do nothing or answer false or 0.
  if (CControlUI* box = FindRowControl(names.rowCheckBox)) {
    m_pCheckBox = static_cast<COptionUI*>(box->GetInterface(L"Option"));
  }
  if (CControlUI* id = FindRowControl(names.rowId)) m_pId = static_cast<CLabelUI*>(id->GetInterface(L"Label"));
  // Makes this item the tag of the row's controls, which is how RowOf gets from a clicked button
  // or a changed check box back to the row.
  BindButton(names.rowCheckBox);
  BindButton(names.rowEdit);
  BindButton(names.rowDelete);
}

void CAttendanceListItem::SetChecked(bool checked) {
  if (m_pCheckBox) m_pCheckBox->Selected(checked, true);
}

bool CAttendanceListItem::IsChecked() const { return m_pCheckBox && m_pCheckBox->IsSelected(); }

int CAttendanceListItem::GetId() const { return m_pId ? static_cast<int>(m_pId->GetTag()) : 0; }

void CAttendanceListItem::SetIdLabel(int id, const CString& text) {
  if (!m_pId) return;
  m_pId->SetTag(static_cast<UINT_PTR>(id));
  m_pId->SetText(text);
}

void CAttendanceListItem::SetLabel(LPCTSTR name, const CString& text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

// ------------------------------------------------------------ CAttendanceListPage

CAttendanceListPage::CAttendanceListPage(CPaintManagerUI* manager, LPCTSTR layout, const AttendanceListNames& names,
                                         const AttendanceListTexts& texts, AttendanceListRules rules)
    : CAttendancePage(manager, layout), m_names(names), m_texts(texts), m_rules(rules) {}

void CAttendanceListPage::InitPage() {
  // Binding comes first, so when the load fails the controls are already bound and a later Refresh
  // or search can try again.
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    BindControls();
    LoadPage();
  });
}

void CAttendanceListPage::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { LoadPage(); });
}

void CAttendanceListPage::BindControls() {
  // A button the layout lacks stays null and matches nothing in Dispatch, because Notify drops
  // notifications without a sender.
  m_pBtnNew = FindPageControl<CButtonUI>(m_names.btnNew, L"Button");
  m_pBtnDelete = FindPageControl<CButtonUI>(m_names.btnDelete, L"Button");
  m_pBtnSearch = FindPageControl<CButtonUI>(m_names.btnSearch, L"Button");
  m_pBtnReset = FindPageControl<CButtonUI>(m_names.btnReset, L"Button");
  m_pBtnFirstPage = FindPageControl<CButtonUI>(m_names.btnFirstPage, L"Button");
  m_pBtnPrevPage = FindPageControl<CButtonUI>(m_names.btnPrevPage, L"Button");
  m_pBtnNextPage = FindPageControl<CButtonUI>(m_names.btnNextPage, L"Button");
  m_pBtnLastPage = FindPageControl<CButtonUI>(m_names.btnLastPage, L"Button");
  m_pBtnPageGo = FindPageControl<CButtonUI>(m_names.btnPageGo, L"Button");
  m_pLabCount = FindPageControl<CLabelUI>(m_names.labCount, L"Label");
  m_pLabPage = FindPageControl<CLabelUI>(m_names.labPage, L"Label");
  m_pList = FindPageControl<CListUI>(m_names.list, L"List");
  m_pEditSearch = FindPageControl<CEditUI>(m_names.editSearch, L"Edit");
  m_pCheckAll = FindPageControl<COptionUI>(m_names.checkAll, L"Option");
  m_pEditPageGo = FindPageControl<CEditUI>(m_names.editPageGo, L"Edit");
  m_pComboPage = FindPageControl<CComboUI>(m_names.comboPage, L"Combo");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  // The first page size is on show before the operator chooses one.
  if (m_pComboPage && m_pComboPage->GetCurSel() < 0 && m_pComboPage->GetCount() > 0) {
    m_pComboPage->SelectItem(0, false, false);
  }
}

void CAttendanceListPage::LoadPage() {
  if (!m_pList) return;
  // Kept in the member so that GetSearchText answers the text of the latest load, not what has
  // been typed since.
  if (m_pEditSearch) m_sSearch = m_pEditSearch->GetText();
  const CString search = m_sSearch;
  // Must come before Load, which hands ReadPage its offset and count.
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, m_pager.GetPageSize()));
  // Both reads first: a database error leaves the rows on show as they were.
  m_pager.Load([&](int offset, int count) { return ReadPage(offset, count, search); },
               [&] { return ReadCount(search); });
  m_pList->RemoveAll();
  // This notifies, so SetAllChecked(false) may run from here. The list is empty at this point, so
  // it finds no rows; after AddRows it would walk the new ones.
  SetCheckAll(false, true);
  AddRows();
  AfterLoad();
  UpdatePageLabels();
}

void CAttendanceListPage::UpdatePageLabels() {
  // A newly loaded page starts at its first row, even if the previous one was scrolled down.
  if (m_pList) m_pList->SetScrollPos(SIZE{0, 0});
  if (m_pLabCount) m_pLabCount->SetText(FormatWString(L"%d", m_pager.GetTotal()).c_str());
  if (m_pLabPage) m_pLabPage->SetText(FormatWString(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount()).c_str());
}

// Takes the row item over in every case: it is also deleted when the page has no list, so the
// caller must not touch it after the call.
void CAttendanceListPage::AddRow(CAttendanceListItem* row) {
  if (!row) return;
  if (!m_pList || !row->GetControl()) {
    delete row;
    return;
  }
  m_pList->Add(row->GetControl());
}

CAttendanceListItem* CAttendanceListPage::RowOf(CControlUI* control) const {
  return RowItemOf<CAttendanceListItem>(this, control);
}

void CAttendanceListPage::SetCheckAll(bool checked, bool notify) {
  if (m_pCheckAll) m_pCheckAll->Selected(checked, notify);
}

std::vector<CAttendanceListItem*> CAttendanceListPage::GetCheckedItems() const {
  std::vector<CAttendanceListItem*> rows;
  if (!m_pList) return rows;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    // An entry whose tag is no attendance row item gives null here and is skipped.
    auto* row = dynamic_cast<CAttendanceListItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)));
    if (row && row->IsChecked()) rows.push_back(row);
  }
  return rows;
}

bool CAttendanceListPage::AreAllRowsChecked() const {
  // An empty list counts as not all ticked, so the check-all box does not get ticked over no rows.
  if (!m_pList || m_pList->GetCount() == 0) return false;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    auto* row = dynamic_cast<CAttendanceListItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)));
    if (row && !row->IsChecked()) return false;
  }
  return true;
}

// Works from a copy of the box's state. On pages whose check-all box follows the rows, each ticked
// row can notify and set that box again while the loop runs, and the remaining rows must still get
// the value asked for.
void CAttendanceListPage::SetAllChecked(bool checked) {
  if (!m_pList) return;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    if (auto* row = dynamic_cast<CAttendanceListItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)))) {
      row->SetChecked(checked);
    }
  }
}

void CAttendanceListPage::AddItem() {
  // A close code other than 1 means nothing was saved, so the rows, their ticks and the scroll
  // position stay as they are.
  if (ShowDialog(nullptr) == 1) LoadPage();
}

void CAttendanceListPage::EditItem(CButtonUI* button) {
  if (CAttendanceListItem* row = RowOf(button); row && ShowDialog(row) == 1) LoadPage();
}

void CAttendanceListPage::OpenItem(CAttendanceListItem* row) {
  if (row && ShowDialog(row) == 1) LoadPage();
}

bool CAttendanceListPage::CanDelete(const std::vector<CAttendanceListItem*>&, bool) { return true; }

// Asks the operator first, then the page's own CanDelete, and deletes only when both agree. One
// ticked row gets the singular question, two or more the plural one.
void CAttendanceListPage::DeleteCheckedItems() {
  const std::vector<CAttendanceListItem*> rows = GetCheckedItems();
  if (rows.empty()) {
    ShowMessage(kSelectObjectsText);
    return;
  }
  if (ShowMessage(rows.size() > 1 ? m_texts.deleteMany : m_texts.deleteOne, MB_YESNO) != IDYES) return;
  if (!CanDelete(rows, false)) return;
  // The IDs are copied out of the row items, so DeleteRecords needs no row pointers.
  std::vector<int> ids;
  for (CAttendanceListItem* row : rows) ids.push_back(row->GetId());
  const bool deleted = DeleteRecords(ids);
  if (!deleted) ShowMessage(m_texts.deleteFailed);
  if (deleted || m_rules.reloadAfterFailedBatchDelete) LoadPage();
}

// Deletes the button's own row whatever is ticked, and tells CanDelete so with true. Unlike the
// ticked delete, a failure leaves the rows untouched by default.
void CAttendanceListPage::DeleteItem(CButtonUI* button) {
  CAttendanceListItem* row = RowOf(button);
  if (!row) return;
  if (ShowMessage(m_texts.deleteOne, MB_YESNO) != IDYES) return;
  if (!CanDelete({row}, true)) return;
  const bool deleted = DeleteRecord(row->GetId());
  if (!deleted) ShowMessage(m_texts.deleteFailed);
  if (deleted || m_rules.reloadAfterFailedDelete) LoadPage();
}

void CAttendanceListPage::Search() {
  if (!m_rules.searchKeepsPage) {
    // The old page number belongs to the old result: from page 4, a search with three matches
    // would otherwise ask for rows beyond them. The number typed in the page box is cleared for
    // the same reason.
    m_pager.SetPage(1);
    if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
  }
  LoadPage();
}

void CAttendanceListPage::ResetSearch() {
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CAttendanceListPage::OnItemCheckChanged(CAttendanceListItem* row) {
  // Must stay silent. With five rows ticked, clearing one clears the check-all box; if that
  // notified, SetAllChecked(false) would clear the other four as well.
  if (row) SetCheckAll(AreAllRowsChecked(), false);
}

// With five pages, typing 3 goes to page 3 and leaves the box alone. Typing 9 makes the pager
// answer 1, which differs from 9, so the box is set to 1 before the load.
void CAttendanceListPage::GoToPage() {
  const CDuiString typed = m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString();
  const int page = m_pager.GoTo(typed);
  // A number outside the pages (or none) shows page 1, and says so.
  if (page != WStringToInt(typed.str()) && m_pEditPageGo) m_pEditPageGo->SetText(L"1");
  LoadPage();
}

void CAttendanceListPage::OnPageSizeChosen() {
  m_pager.SetPage(1);
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
  const int index = m_pComboPage->GetCurSel();
  if (index != m_nLoadedPageSizeIndex) {
    LoadPage();
    // Recorded only after the load: if LoadPage throws, the old index stays and choosing the same
    // size again retries. The starting value -1 equals no item, so the first choice loads.
    m_nLoadedPageSizeIndex = index;
  }
}

void CAttendanceListPage::Notify(TNotifyUI& msg) {
  // The page hears the whole window, and row controls are matched by name, so senders outside this
  // page have to be dropped before Dispatch.
  if (!msg.pSender || !IsInSubtree(this, msg.pSender)) return;
  if (m_rules.onlyWhileVisible && !IsVisible()) return;
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { Dispatch(msg); });
}

// The page's own controls are matched by pointer, the row controls by name, since every row
// repeats them. The paging buttons load only when the pager answers true.
void CAttendanceListPage::Dispatch(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  const CDuiString name = sender->GetName();
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  const bool selectChanged = msg.sType == DUI_MSGTYPE_SELECTCHANGED;
  auto asButton = [](CControlUI* c) { return static_cast<CButtonUI*>(c->GetInterface(L"Button")); };

  if (click && sender == m_pBtnFirstPage) {
    if (m_pager.First()) LoadPage();
  } else if (click && sender == m_pBtnPrevPage) {
    if (m_pager.Previous()) LoadPage();
  } else if (click && sender == m_pBtnNextPage) {
    if (m_pager.Next()) LoadPage();
  } else if (click && sender == m_pBtnLastPage) {
    if (m_pager.Last()) LoadPage();
  } else if (click && sender == m_pBtnPageGo) {
    GoToPage();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && m_pComboPage && sender == m_pComboPage) {
    OnPageSizeChosen();
  } else if (click && name == m_names.rowDelete) {
    DeleteItem(asButton(sender));
  } else if (click && name == m_names.rowEdit) {
    EditItem(asButton(sender));
  } else if (msg.sType == DUI_MSGTYPE_ITEMDBCLICK && m_rules.openOnDoubleClick && name == m_names.rowRoot) {
    OpenItem(RowOf(sender));
  } else if (click && sender == m_pBtnNew) {
    AddItem();
  } else if (click && sender == m_pBtnDelete) {
    DeleteCheckedItems();
  } else if (selectChanged && m_pCheckAll && sender == m_pCheckAll) {
    // Also reached when code sets the box with notification on, as LoadPage does, not just by the
    // operator's click.
    SetAllChecked(m_pCheckAll->IsSelected());
  } else if (click && sender == m_pBtnSearch) {
    Search();
  } else if (click && sender == m_pBtnReset) {
    ResetSearch();
  } else if (selectChanged && m_rules.checkAllFollowsRows && name == m_names.rowCheckBox) {
    OnItemCheckChanged(RowOf(sender));
  }
}
