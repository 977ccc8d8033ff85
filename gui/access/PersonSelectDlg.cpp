/*
 * Lets the operator pick one person from a paged, searchable list and keeps the choice for the
 * caller. InitWindow binds the controls and fills the list; a search or a paging button then moves
 * m_pager and calls FillList, which reads one page of persons, rebuilds the rows and updates
 * labels and buttons. OK and a double click both find the row's helper through its tag, copy the
 * person with Take and close with 1.
 */
#include "gui/access/PersonSelectDlg.h"

#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// ---------------------------------------------------------------- the row

CPersonSelectListItem::CPersonSelectListItem(CPaintManagerUI* manager, const PersonnelBaseInfo& person)
    : CListItemBase(manager, kPersonSelectListItemLayout), m_person(person) {
  Fill();
}

// Works on m_person, the row's own copy, so the getters still answer after the vector read in
// FillList is gone.
void CPersonSelectListItem::Fill() {
  if (CControlUI* id = FindRowControl(kPersonLabId)) {
    CString text;
    text.Format(L"%d", m_person.ID);
    id->SetText(text);
    id->SetTag(static_cast<UINT_PTR>(m_person.ID));
  }
  if (CControlUI* c = FindRowControl(kPersonLabLocation)) c->SetText(m_person.DepartmentName);
  if (CControlUI* c = FindRowControl(kPersonLabPersonnelId)) c->SetText(m_person.PersonnelID);
  if (CControlUI* c = FindRowControl(kPersonLabName)) c->SetText(m_person.Name);
}

// ---------------------------------------------------------------- the dialog

DUI_BEGIN_MESSAGE_MAP(CPersonSelectDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(kPersonBtnSearch, CPersonSelectDlg::OnBtnSearchClicked)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kPersonEditName, CPersonSelectDlg::OnBtnSearchClicked)
DUI_ON_CLICK_CTRNAME(L"btn_ok", CPersonSelectDlg::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CPersonSelectDlg::OnBtnCancelClicked)
DUI_ON_ITEMSELECT_CTRNAME(kListPerson, CPersonSelectDlg::OnListItemSelect)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_ITEMDBCLICK, kItemPerson, CPersonSelectDlg::OnItemDoubleClick)
DUI_ON_CLICK_CTRNAME(kPersonBtnFirstPage, CPersonSelectDlg::OnBtnFirstPageClicked)
DUI_ON_CLICK_CTRNAME(kPersonBtnPrePage, CPersonSelectDlg::OnBtnPrePageClicked)
DUI_ON_CLICK_CTRNAME(kPersonBtnNextPage, CPersonSelectDlg::OnBtnNextPageClicked)
DUI_ON_CLICK_CTRNAME(kPersonBtnLastPage, CPersonSelectDlg::OnBtnLastPageClicked)
DUI_ON_CLICK_CTRNAME(kPersonBtnPageGo, CPersonSelectDlg::OnBtnPageGoClicked)
DUI_END_MESSAGE_MAP()

CPersonSelectDlg::CPersonSelectDlg(HWND owner) : COrvoBaseDlg(nullptr, owner) {}

void CPersonSelectDlg::InitWindow() {
  // Binding comes first: FillList returns at once while m_pList is null.
  BindControls();
  FillList();
}

void CPersonSelectDlg::BindControls() {
  m_pList = FindControlAs<CListUI>(m_pm, kListPerson, L"List");
  m_pEditName = FindControlAs<CEditUI>(m_pm, kPersonEditName, L"Edit");
  m_pBtnFirst = FindControlAs<CButtonUI>(m_pm, kPersonBtnFirstPage, L"Button");
  m_pBtnPrevious = FindControlAs<CButtonUI>(m_pm, kPersonBtnPrePage, L"Button");
  m_pBtnNext = FindControlAs<CButtonUI>(m_pm, kPersonBtnNextPage, L"Button");
  m_pBtnLast = FindControlAs<CButtonUI>(m_pm, kPersonBtnLastPage, L"Button");
  m_pEditPageGo = FindControlAs<CEditUI>(m_pm, kPersonEditPageGo, L"Edit");
  m_pBtnPageGo = FindControlAs<CButtonUI>(m_pm, kPersonBtnPageGo, L"Button");
}

// Read anew on each fill, so turning a page also applies text typed since the last search.
CString CPersonSelectDlg::GetSearchText() const {
  return m_pEditName ? CString(m_pEditName->GetText().str()) : CString();
}

void CPersonSelectDlg::FillList() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  const CString search = GetSearchText();
  CPersonnelManager* people = CPersonnelManager::GetInstance();
  bool failed = false;
  int total = 0;
  m_pager.Load(
      [&](int offset, int count) {
        // Emptied on each call, so a pager that asks twice within one Load does not stack one page
        // on another.
        m_pList->RemoveAll();
        std::vector<PersonnelBaseInfo> persons;
        // Rows and count are read before any row is added. If the count fails after the list was
        // read, persons already holds data, hence the clear below: a failure shows no rows and a
        // total of 0.
        if (!RunLogged(LOG_FUNC, [&] {
              persons = people->GetPersonnelList(offset, count, search, nullptr);
              total = people->GetPersonnelCount(search, nullptr);
            })) {
          failed = true;
          total = 0;
          persons.clear();
        }
        int added = 0;
        for (const PersonnelBaseInfo& person : persons) {
          auto* item = new CPersonSelectListItem(&m_pm, person);
          // Without a built row there is nothing to add, so the helper is deleted and not counted.
          if (!item->GetRow()) {
            delete item;
            continue;
          }
          m_pList->Add(item->GetRow());
          ++added;
        }
        return added;
      },
      [&] { return total; });
  UpdatePageControls();
  UpdateOkButton();
  // Told after Load, so the box comes up once however often the loader ran, with labels and
  // buttons already updated.
  if (failed) ShowDatabaseErrorBox(GetHWND());
}

void CPersonSelectDlg::UpdatePageControls() {
  CString text;
  text.Format(L"%u", static_cast<unsigned>(m_pager.GetPage()));
  if (CControlUI* page = m_pm.FindControl(kPersonLabCurPage)) page->SetText(text);
  text.Format(L"%u", static_cast<unsigned>(m_pager.GetPageCount()));
  if (CControlUI* count = m_pm.FindControl(kPersonLabPageCount)) count->SetText(text);
  // On page 1 of 3 only next and last are enabled, on page 3 of 3 only first and previous; on page
  // 1 of 1 all four are off.
  const bool notFirst = m_pager.GetPage() > 1;
  const bool notLast = m_pager.GetPage() < m_pager.GetPageCount();
  if (m_pBtnFirst) m_pBtnFirst->SetEnabled(notFirst);
  if (m_pBtnPrevious) m_pBtnPrevious->SetEnabled(notFirst);
  if (m_pBtnNext) m_pBtnNext->SetEnabled(notLast);
  if (m_pBtnLast) m_pBtnLast->SetEnabled(notLast);
}

// Runs after each fill as well as on a selection, since a refill removes the row that was
// selected.
void CPersonSelectDlg::UpdateOkButton() {
  if (CControlUI* ok = m_pm.FindControl(L"btn_ok")) ok->SetEnabled(m_pList && m_pList->GetCurSel() >= 0);
}

void CPersonSelectDlg::Take(const CPersonSelectListItem& item) {
  m_nSelectedId = item.GetId();
  m_sSelectedName = item.GetName();
  m_sSelectedPersonnelId = item.GetPersonnelId();
}

// Also run by Return in the name edit. The page goes back to 1 because the old number belonged to
// the previous result.
void CPersonSelectDlg::OnBtnSearchClicked(TNotifyUI&) {
  m_pager.SetPage(1);
  FillList();
}

void CPersonSelectDlg::OnBtnOkClicked(TNotifyUI&) {
  // Without a chosen row nothing is taken and the dialog stays: the caller
  // would otherwise copy empty texts over what the operator typed.
  CControlUI* row = m_pList ? m_pList->GetItemAt(m_pList->GetCurSel()) : nullptr;
  auto* item = dynamic_cast<CPersonSelectListItem*>(CListItemBase::FromLiveTag(row));
  if (!item) return;
  Take(*item);
  Close(1);
}

void CPersonSelectDlg::OnListItemSelect(TNotifyUI&) { UpdateOkButton(); }

// Takes the row that sent the notice, not the list's current selection.
void CPersonSelectDlg::OnItemDoubleClick(TNotifyUI& msg) {
  auto* item = dynamic_cast<CPersonSelectListItem*>(CListItemBase::FromLiveTag(msg.pSender));
  if (!item) return;
  Take(*item);
  Close(1);
}

void CPersonSelectDlg::OnBtnFirstPageClicked(TNotifyUI& msg) {
  if (msg.pSender != m_pBtnFirst) return;
  m_pager.SetPage(1);
  FillList();
}

void CPersonSelectDlg::OnBtnPrePageClicked(TNotifyUI& msg) {
  if (msg.pSender != m_pBtnPrevious || !m_pager.Previous()) return;
  FillList();
}

void CPersonSelectDlg::OnBtnNextPageClicked(TNotifyUI& msg) {
  if (msg.pSender != m_pBtnNext || !m_pager.Next()) return;
  FillList();
}

void CPersonSelectDlg::OnBtnLastPageClicked(TNotifyUI& msg) {
  if (msg.pSender != m_pBtnLast) return;
  // The count is the one known from the last load; FillList then reads rows and total afresh.
  m_pager.SetPage(m_pager.GetPageCount());
  FillList();
}

void CPersonSelectDlg::OnBtnPageGoClicked(TNotifyUI& msg) {
  if (msg.pSender != m_pBtnPageGo) return;
  // The typed page, held to the pages there are (0 and below: the first).
  m_pager.SetPage(CPager::ParsePageSize(m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString(), 1));
  FillList();
  // Written back after the fill, so the edit shows the page the pager settled on, not the number
  // typed.
  if (m_pEditPageGo) {
    CString text;
    text.Format(L"%u", static_cast<unsigned>(m_pager.GetPage()));
    m_pEditPageGo->SetText(text);
  }
}
