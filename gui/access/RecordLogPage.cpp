/*
 * Runs the common part of a record log page: binding controls, loading records a page at a time,
 * ticking rows, and deleting or clearing records. BindShared has to run first; a derived page
 * supplies LoadRows and passes notices to helpers such as HandlePagingClick and SyncSelectAll.
 * Paging, deletes and a successful clear lead to LoadCurrentPage, where m_pager sets the offset
 * and LoadRows adds the rows. The helpers are not cached: Rows finds them again through the list's
 * items, so ticks and IDs come from the controls themselves.
 */
#include "gui/access/RecordLogPage.h"

#include <cwchar>

#include "core/log/Logger.h"
#include "gui/access/AccessTexts.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/Pictures.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// ------------------------------------------------------------- helpers

CComboExUI* FindPageCombo(CContainerUI* page, LPCTSTR name) {
  auto* combo = FindPageControl<CComboExUI>(page, name, L"ComboEx");
  if (combo && combo->GetCurSel() < 0) combo->SelectItem(0, false, false);
  return combo;
}

// The fields are zero-padded and run from year to second, so two such texts compare in time order.
CString DateTimeControlText(CDateTimeUI* control) {
  if (!control) return CString();
  return COleDateTime(control->GetTime()).Format(L"%Y-%m-%d %H:%M:%S");
}

// Keeps today's date from the local clock and replaces only the time of day. The values must be in
// range: they are cast to WORD as given.
void SetToday(CDateTimeUI* control, int hour, int minute, int second) {
  if (!control) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  now.wHour = static_cast<WORD>(hour);
  now.wMinute = static_cast<WORD>(minute);
  now.wSecond = static_cast<WORD>(second);
  now.wMilliseconds = 0;
  control->SetTime(&now);
}

// ------------------------------------------------------------- the row

CRecordRowItem::CRecordRowItem(CPaintManagerUI* manager, LPCTSTR rowLayout, LPCTSTR checkName, LPCTSTR idLabelName)
    : CListItemBase(manager, rowLayout), m_checkName(checkName), m_idLabelName(idLabelName) {}

// m_checkName is a stored pointer, not a copy, so the string given to the constructor must outlive
// the row; the same holds for m_idLabelName.
COptionUI* CRecordRowItem::CheckBox() const {
  CControlUI* c = FindRowControl(m_checkName);
  return c ? static_cast<COptionUI*>(c->GetInterface(L"Option")) : nullptr;
}

// A row without a check box counts as unticked, so DeleteCheckedRows passes it over.
bool CRecordRowItem::IsChecked() const {
  COptionUI* box = CheckBox();
  return box && box->IsSelected();
}

void CRecordRowItem::SetCheck(bool state) {
  if (COptionUI* box = CheckBox()) box->Selected(state, true);
}

// Reads the tag set by SetId, not the text, so a changed label text leaves the ID intact.
int CRecordRowItem::GetId() const {
  CControlUI* label = FindRowControl(m_idLabelName);
  return label ? static_cast<int>(label->GetTag()) : -1;
}

void CRecordRowItem::SetId(int id) {
  CControlUI* label = FindRowControl(m_idLabelName);
  if (!label) return;
  CString text;
  text.Format(L"%d", id);
  label->SetText(text);
  label->SetTag(static_cast<UINT_PTR>(id));
}

void CRecordRowItem::SetLabel(LPCTSTR name, const CString& text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

CString CRecordRowItem::GetLabel(LPCTSTR name) const {
  CControlUI* label = FindRowControl(name);
  return label ? CString(label->GetText().str()) : CString();
}

// ------------------------------------------------------------- the page

CRecordLogPage::CRecordLogPage(CPaintManagerUI* manager, LPCTSTR layout, const RecordLogControlNames& names,
                               int defaultPageSize)
    : CBaseView(manager), m_pager(defaultPageSize), m_names(names) {
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(layout, nullptr, nullptr, manager, nullptr)) Add(root);
}

LPVOID CRecordLogPage::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"RecordLogPage") == 0) return this;
  return CBaseView::GetInterface(name);
}

HWND CRecordLogPage::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

// Needs the built layout. A null name in m_names or a missing control leaves its pointer null,
// which the later code tests for.
void CRecordLogPage::BindShared() {
  m_pList = FindPageControl<CListUI>(this, m_names.list, L"List");
  m_pCheckAll = FindPageControl<COptionUI>(this, m_names.checkAll, L"Option");
  m_pEditSearch = FindPageControl<CEditUI>(this, m_names.searchEdit, L"Edit");
  m_pTimeFrom = FindPageControl<CDateTimeUI>(this, m_names.timeFrom, L"DateTime");
  m_pTimeTo = FindPageControl<CDateTimeUI>(this, m_names.timeTo, L"DateTime");
  m_pLabTotal = FindPageControl<CLabelUI>(this, m_names.labTotal, L"Label");
  m_pLabPage = FindPageControl<CLabelUI>(this, m_names.labPage, L"Label");
  // The page-size combo shows the size the page starts with.
  m_pComboPage = FindPageCombo(this, m_names.comboPage);
  m_pEditPageGo = FindPageControl<CEditUI>(this, m_names.editPageGo, L"Edit");
  m_pBtnFirst = FindPageControl<CButtonUI>(this, m_names.btnFirst, L"Button");
  m_pBtnPrevious = FindPageControl<CButtonUI>(this, m_names.btnPrevious, L"Button");
  m_pBtnNext = FindPageControl<CButtonUI>(this, m_names.btnNext, L"Button");
  m_pBtnLast = FindPageControl<CButtonUI>(this, m_names.btnLast, L"Button");
  m_pBtnPageGo = FindPageControl<CButtonUI>(this, m_names.btnPageGo, L"Button");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  ResetTimeRange();
  m_bBound = true;
}

void CRecordLogPage::ResetTimeRange() {
  SetToday(m_pTimeFrom, 0, 0, 0);
  SetToday(m_pTimeTo, 23, 59, 59);
}

CString CRecordLogPage::TimeFromText() const { return DateTimeControlText(m_pTimeFrom); }
CString CRecordLogPage::TimeToText() const { return DateTimeControlText(m_pTimeTo); }
CString CRecordLogPage::SearchText() const { return m_pEditSearch ? CString(m_pEditSearch->GetText().str()) : CString(); }

void CRecordLogPage::EmptySearch() {
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CRecordLogPage::EmptyPageGo() {
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
}

bool CRecordLogPage::IsOwnNotice(const TNotifyUI& msg) const { return msg.pSender && IsInSubtree(this, msg.pSender); }

// Compares the name only; whether the sender lies in this page is for IsOwnNotice to tell.
bool CRecordLogPage::IsRowCheck(CControlUI* sender) const {
  return sender && m_names.rowCheck && sender->GetName() == m_names.rowCheck;
}

std::vector<CRecordRowItem*> CRecordLogPage::Rows() const {
  std::vector<CRecordRowItem*> rows;
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    if (auto* row = dynamic_cast<CRecordRowItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)))) {
      rows.push_back(row);
    }
  }
  return rows;
}

// The item must not be null. After false it is gone and the caller must not touch it.
bool CRecordLogPage::AddRow(CRecordRowItem* item) {
  if (!item->GetRow() || !m_pList) {
    delete item;
    return false;
  }
  m_pList->Add(item->GetRow());
  return true;
}

void CRecordLogPage::LoadCurrentPage() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  if (m_pCheckAll) m_pCheckAll->Selected(false, false);
  // Set before Load, so offset and count follow the combo's present choice.
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, m_pager.GetDefaultPageSize()));
  bool failed = false;
  int total = 0;
  m_pager.Load(
      [&](int offset, int count) {
        m_pList->RemoveAll();
        int rows = 0;
        total = 0;
        // On a store error the rows are dropped, but total keeps whatever LoadRows stored before
        // it failed, so the labels can still show it.
        if (!RunLogged(LOG_FUNC, [&] { rows = LoadRows(offset, count, &total); })) {
          failed = true;
          m_pList->RemoveAll();
          rows = 0;
        }
        return rows;
      },
      [&] { return total; });
  ShowPageLabels();
  if (failed) ShowDatabaseErrorBox(Owner());
}

void CRecordLogPage::ShowPageLabels() {
  if (m_pList) m_pList->SetScrollPos(SIZE{0, 0});
  if (m_pLabTotal) {
    CString total;
    total.Format(L"%d", m_pager.GetTotal());
    m_pLabTotal->SetText(total);
  }
  if (m_pLabPage) {
    CString page;
    page.Format(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount());
    m_pLabPage->SetText(page);
  }
}

bool CRecordLogPage::HandlePagingClick(CControlUI* sender, bool goClearsEdit) {
  // Without this test a null sender would equal the null pointer of a button the layout lacks.
  if (!sender) return false;
  if (sender == m_pBtnFirst) {
    if (m_pager.First()) LoadCurrentPage();
  } else if (sender == m_pBtnPrevious) {
    if (m_pager.Previous()) LoadCurrentPage();
  } else if (sender == m_pBtnNext) {
    if (m_pager.Next()) LoadCurrentPage();
  } else if (sender == m_pBtnLast) {
    if (m_pager.Last()) LoadCurrentPage();
  } else if (sender == m_pBtnPageGo) {
    const CDuiString typed = m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString();
    // With 4 pages, a typed 3 gives page 3 and the edit is left alone; a typed 9 gives page 1,
    // which differs from 9, so the edit is rewritten.
    const int page = m_pager.GoTo(typed);
    // A number outside the pages (0, none, too large) went to page 1.
    if (CPager::ParsePageSize(typed, 0) != page && m_pEditPageGo) m_pEditPageGo->SetText(goClearsEdit ? L"" : L"1");
    LoadCurrentPage();
  } else {
    return false;
  }
  return true;
}

void CRecordLogPage::OnPageSizeChosen() {
  if (!m_pComboPage) return;
  m_pager.SetPage(1);
  EmptyPageGo();
  const int choice = m_pComboPage->GetCurSel();
  // m_nPageSizeChoice starts at -1, so the first choice loads even if the combo already showed
  // that item.
  if (choice == m_nPageSizeChoice) return;
  m_nPageSizeChoice = choice;
  LoadCurrentPage();
}

// SetCheck raises a notice per row. Without the flag, ticking the first of three rows could reach
// SyncSelectAll while two are still clear, and the select-all box would be cleared in mid-run.
void CRecordLogPage::SetAllRowsChecked(bool state) {
  m_bApplyingSelectAll = true;
  for (CRecordRowItem* row : Rows()) row->SetCheck(state);
  m_bApplyingSelectAll = false;
}

// One cleared row settles the answer without a scan. With 5 of 6 rows ticked the box stays clear;
// the sixth ticks it. No notice is raised, as it would look like a click on select-all and change
// every row.
void CRecordLogPage::SyncSelectAll(bool rowState) {
  if (!m_pCheckAll || !m_pList) return;
  if (!rowState) {
    m_pCheckAll->Selected(false, false);
    return;
  }
  bool all = true;
  for (CRecordRowItem* row : Rows()) all = all && row->IsChecked();
  m_pCheckAll->Selected(all, false);
}

bool CRecordLogPage::IsSelectAllChecked() const { return m_pCheckAll && m_pCheckAll->IsSelected(); }

void CRecordLogPage::DeleteCheckedRows(const std::function<bool(const std::vector<int>&)>& remove, LPCTSTR failText) {
  std::vector<int> ids;
  // The list holds the loaded page only, so records on other pages are not deleted.
  for (CRecordRowItem* row : Rows()) {
    if (row->IsChecked()) ids.push_back(row->GetId());
  }
  if (ids.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kTextSelectObjects, MB_OK);
    return;
  }
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDelete, MB_YESNO) != IDYES) return;
  bool removed = false;
  if (!RunLogged(LOG_FUNC, [&] { removed = remove(ids); })) removed = false;
  if (!removed) ShowMessageBox(Owner(), kCaptionConfirmation, failText, MB_OK);
  // Reloaded after a failure too, since some of the records may already be gone.
  LoadCurrentPage();
}

void CRecordLogPage::ClearAllRecords(const std::function<bool()>& clear, LPCTSTR failText) {
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmClearAll, MB_YESNO) != IDYES) return;
  // Clearing a large table takes a while: a worker does it behind the wait
  // dialog.
  bool cleared = false;
  // clear runs on the worker, so it must not touch the page's controls. The lambdas use locals by
  // reference, which relies on the call returning only when the worker is done. A store error
  // inside RunLogged leaves cleared false.
  RunWithWaitDialog(Owner(), kTextClearing, [&] { RunLogged(LOG_FUNC, [&] { cleared = clear(); }); });
  if (!cleared) {
    ShowMessageBox(Owner(), kCaptionConfirmation, failText, MB_OK);
    return;
  }
  LoadCurrentPage();
}

// The text of the snapshot label names the picture to open; a button that belongs to no row opens
// nothing.
void CRecordLogPage::OpenRowSnapshot(CControlUI* button, LPCTSTR snapshotLabel) {
  auto* row = RowItemOf<CRecordRowItem>(this, button);
  if (!row) return;
  OpenUploadedPicture(Owner(), row->GetLabel(snapshotLabel));
}
