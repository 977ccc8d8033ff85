/*
 * Shows the authority groups one page at a time and lets the operator search, add, edit and delete
 * them. Control events enter through Notify, which passes each to a handler; those that change the
 * data or the page end in FillList. FillList reads the page size and search text afresh, builds
 * one row helper per group and then updates the page labels. InitView has to run first: until it
 * binds the controls, the list pointer is null and FillList returns at once. A row keeps its
 * group's ID in a label tag, which is how edit and delete get from a clicked button to a group.
 */
#include "gui/access/AccessAuthorityGroupView.h"

#include <stdexcept>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "data/authority/Authority.h"
#include "data/device/DeviceManager.h"
#include "gui/access/AuthorityGroupDlg.h"
#include "gui/access/CommonSelectDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabName[] = L"lab_name";
constexpr wchar_t kLabSchedule[] = L"lab_schedule";
constexpr wchar_t kLabDevice[] = L"lab_device";
constexpr wchar_t kLabPersonnel[] = L"lab_personnel";
constexpr wchar_t kLabPage[] = L"lab_page";
constexpr wchar_t kEditPageGo[] = L"edit_page_go";
constexpr PagerButtons kPagerButtons{L"btn_first_page", L"btn_pre_page", L"btn_next_page", L"btn_last_page",
                                     L"btn_page_go"};
// Serves both as the longest list shown in full and as the number of names kept when there are
// more.
constexpr size_t kPersonsShown = 5;

// Gives null for a null control and for one that is not an option, so callers test only the
// result.
COptionUI* OptionOf(CControlUI* control) {
  return control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

}  // namespace

// Borrows the joining of the select dialog: each link becomes an entry with its flag set to true,
// so that no name is left out.
CString JoinAuthorityNames(const std::vector<AuthorityLinkInfo>& items) {
  std::vector<CommonSelectItem> entries;
  entries.reserve(items.size());
  for (const AuthorityLinkInfo& item : items) entries.push_back({item.ID, CString(item.Name), true});
  return JoinSelectedTexts(entries);
}

CString AuthorityPersonsText(const std::vector<AuthorityLinkInfo>& users) {
  if (users.size() <= kPersonsShown) return JoinAuthorityNames(users);
  const std::vector<AuthorityLinkInfo> first(users.begin(), users.begin() + kPersonsShown);
  CString text;
  // The number is the total, not the rest: seven persons give five names and "(7 persons)". A
  // translated format must keep %s before %d, because the arguments are matched by position, and
  // the cast gives %d the int it expects.
  text.Format(CString(CTranslateManager::GetText(kTextPersonsMore)).GetString(), JoinAuthorityNames(first).GetString(),
              static_cast<int>(users.size()));
  return text;
}

// --------------------------------------------------------------- the row

CAuthorityGroupListItem::CAuthorityGroupListItem(CPaintManagerUI* manager)
    : CListItemBase(manager, kAuthorityGroupListItemLayout) {
  BindButton(kBtnGroupItemEdit);
  BindButton(kBtnGroupItemDelete);
}

void CAuthorityGroupListItem::SetChecked(bool checked) {
  if (COptionUI* check = OptionOf(FindRowControl(kCheckboxAccessGroupItem))) check->Selected(checked, true);
}

// A row whose layout has no checkbox counts as unticked.
bool CAuthorityGroupListItem::IsChecked() const {
  COptionUI* check = OptionOf(FindRowControl(kCheckboxAccessGroupItem));
  return check && check->IsSelected();
}

// The text is for the operator and the tag is what GetID reads, so both are set together: group 42
// shows "42" and carries tag 42. Changing the text alone would leave edit and delete working on
// the former group.
void CAuthorityGroupListItem::SetID(unsigned id) {
  if (CControlUI* label = FindRowControl(kLabId)) {
    CDuiString text;
    text.Format(L"%u", id);
    label->SetText(text);
    label->SetTag(id);
  }
}

int CAuthorityGroupListItem::GetID() const {
  CControlUI* label = FindRowControl(kLabId);
  return label ? static_cast<int>(label->GetTag()) : 0;
}

// A label the layout does not have is skipped, so one absent column does not stop the rest of the
// row from being filled.
void CAuthorityGroupListItem::SetLabel(LPCTSTR name, const CString& text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

void CAuthorityGroupListItem::SetName(const CString& text) { SetLabel(kLabName, text); }
void CAuthorityGroupListItem::SetSchedules(const CString& text) { SetLabel(kLabSchedule, text); }
void CAuthorityGroupListItem::SetDevices(const CString& text) { SetLabel(kLabDevice, text); }
void CAuthorityGroupListItem::SetPersons(const CString& text) { SetLabel(kLabPersonnel, text); }

// --------------------------------------------------------------- the page

CAccessAuthorityGroupView::CAccessAuthorityGroupView(CPaintManagerUI* manager) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  CDialogBuilder builder;
  // A layout that cannot be built leaves the page empty; the lookups in InitView then find
  // nothing.
  if (CControlUI* root = builder.Create(kAccessAuthorityGroupViewLayout, nullptr, nullptr, manager, nullptr)) {
    Add(root);
  }
}

// The manager holds a plain pointer to this page, so it has to be taken back before the page is
// gone.
CAccessAuthorityGroupView::~CAccessAuthorityGroupView() {
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

HWND CAccessAuthorityGroupView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

void CAccessAuthorityGroupView::InitView() {
  // Inside this page only: the device page uses the same paging names.
  m_pList = FindSubControlAs<CListUI>(this, kListAccessGroup, L"List");
  m_pEditSearch = FindSubControlAs<CEditUI>(this, kEditAccessGroupSearch, L"Edit");
  m_pCheckAll = FindSubControlAs<COptionUI>(this, kCheckboxAccessGroupCheckall, L"Option");
  m_pEditPageGo = FindSubControlAs<CEditUI>(this, kEditPageGo, L"Edit");
  m_pComboPage = FindSubControlAs<CComboUI>(this, kGroupComboPage, L"Combo");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  if (m_pComboPage) {
    // An entry must be chosen before FillList below takes the page size from the combo.
    if (m_pComboPage->GetCurSel() < 0) m_pComboPage->SelectItem(0, false, false);
    m_nPageSizeIndex = m_pComboPage->GetCurSel();
  }
  FillList();
}

void CAccessAuthorityGroupView::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // Every page of the window hears every notification: only this page's
  // own controls count.
  if (!sender || !IsInSubtree(this, sender)) return;
  const CDuiString& type = msg.sType;
  // The rows repeat the same control names, so a name tells only the kind of control; the handlers
  // find the row from the sender.
  const CDuiString name = sender->GetName();
  const bool click = type == DUI_MSGTYPE_CLICK;
  const bool changed = type == DUI_MSGTYPE_SELECTCHANGED;

  // The sender is not null here, so a match also proves that the box has been bound.
  if (changed && sender == m_pCheckAll) return CheckAllRows(m_pCheckAll->IsSelected());
  if (click && name == kBtnAccessGroupNew) return AddGroup();
  if (click && name == kBtnAccessGroupDelete) return DeleteSelectedGroups();
  if (click && name == kBtnAccessGroupSearch) {
    // The new result may have fewer pages than the old one, so the search starts at page 1 and the
    // typed page number is dropped.
    m_pager.SetPage(1);
    if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
    return Refresh();
  }
  if (click && name == kBtnAccessGroupReset) return ResetSearch();
  if (changed && name == kCheckboxAccessGroupItem) {
    COptionUI* check = OptionOf(sender);
    return OnRowCheckChanged(check && check->IsSelected());
  }
  if (click && name == kBtnGroupItemEdit) return EditGroup(sender);
  if (click && name == kBtnGroupItemDelete) return DeleteGroup(sender);
  // Takes every click not handled above, so a new named button has to be tested before this
  // branch.
  if (click) {
    // A number outside the pages shows page 1 and says so in the edit.
    if (PagerClick(m_pager, name, kPagerButtons, m_pEditPageGo, L"1")) FillList();
    return;
  }
  if (type == DUI_MSGTYPE_ITEMSELECT && sender == m_pComboPage) {
    if (PageSizeChanged(m_pager, m_pComboPage, m_pEditPageGo, m_nPageSizeIndex)) {
      FillList();
      m_nPageSizeIndex = m_pComboPage->GetCurSel();
    }
    return;
  }
  if (type == DUI_MSGTYPE_ITEMDBCLICK && name == kGroupListItem) EditGroupByItem(sender);
}

std::vector<CAuthorityGroupListItem*> CAccessAuthorityGroupView::Rows() const {
  return RowItemsOf<CAuthorityGroupListItem>(m_pList);
}

// Only the groups of the shown page have rows, so groups on other pages are not ticked and
// DeleteSelectedGroups does not touch them.
void CAccessAuthorityGroupView::CheckAllRows(bool checked) {
  for (CAuthorityGroupListItem* row : Rows()) row->SetChecked(checked);
}

// Stored groups are opened with their row's ID; 0 stands for a group that does not exist yet.
void CAccessAuthorityGroupView::AddGroup() { OpenGroupDialog(0); }

void CAccessAuthorityGroupView::Refresh() { FillList(); }

void CAccessAuthorityGroupView::ResetSearch() {
  // The list keeps what it shows; the next fill uses the empty text.
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

// Keeps the select-all box in step with the rows. With 15 of 16 rows ticked, ticking the last one
// sets the box; unticking any row clears it without looking at the others.
void CAccessAuthorityGroupView::OnRowCheckChanged(bool checked) {
  if (!m_pCheckAll || !m_pList) return;
  // The second argument keeps the box from sending its own change notice. With a notice, unticking
  // one row would come back through Notify as CheckAllRows(false) and untick all the others.
  m_pCheckAll->Selected(checked && AllRowItemsTicked<CAuthorityGroupListItem>(m_pList), false);
}

void CAccessAuthorityGroupView::EditGroup(CControlUI* button) {
  if (CAuthorityGroupListItem* row = RowItemOf<CAuthorityGroupListItem>(this, button)) OpenGroupDialog(row->GetID());
}

// The row and its buttons carry the same helper as their tag, so the row itself can be passed
// where a button is expected.
void CAccessAuthorityGroupView::EditGroupByItem(CControlUI* row) { EditGroup(row); }

void CAccessAuthorityGroupView::OpenGroupDialog(int groupId) {
  CAuthorityGroupDlg dialog(groupId, Owner());
  // Only a result of 1 reloads the list, on the current page; any other way of closing the dialog
  // leaves the rows and their ticks alone.
  if (dialog.ShowModal() == 1) FillList();
}

void CAccessAuthorityGroupView::DeleteSelectedGroups() {
  // The IDs are collected before the question, so a yes applies to the rows that were ticked when
  // the button was clicked.
  std::vector<int> ids;
  for (CAuthorityGroupListItem* row : TickedRowItemsOf<CAuthorityGroupListItem>(m_pList)) ids.push_back(row->GetID());
  if (ids.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kSelectObjectsText, MB_OK);
    return;
  }
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteGroups, MB_YESNO) != IDYES) return;
  DeleteGroups(ids);
}

void CAccessAuthorityGroupView::DeleteGroup(CControlUI* button) {
  CAuthorityGroupListItem* row = RowItemOf<CAuthorityGroupListItem>(this, button);
  if (!row) return;
  // The ID is copied while the row is sure to exist. The message box lets other messages run, and
  // a refill in that time would remove the row, so the pointer is not used after it.
  const int id = row->GetID();
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteGroups, MB_YESNO) != IDYES) return;
  DeleteGroups({id});
}

void CAccessAuthorityGroupView::DeleteGroups(const std::vector<int>& ids) {
  // One transaction: the devices of every group are marked while their
  // links still exist, then the groups go with all their link rows. A
  // failure leaves every group and every mark as it was.
  enum Step { kMark, kDelete } step = kMark;
  // The step variable lives outside the transaction and is captured by reference, so it still
  // tells how far the work got after the changes are rolled back.
  const bool deleted = RunLogged(LOG_FUNC, [&] {
    RunInTransactionOrThrow([&] {
      for (int id : ids) {
        // A negative result is turned into an exception because only leaving the transaction by a
        // throw undoes it. If group 3 is marked and group 7 fails, the mark of group 3 goes too.
        if (CDeviceManager::GetInstance()->SetDeviceFlagByAuthority(id) < 0) {
          throw std::runtime_error("marking the group's devices failed");
        }
      }
      // Reached only when every group has been marked; from here on a failure is reported as a
      // failed deletion.
      step = kDelete;
      if (CAuthorityManager::GetInstance()->DeleteAuthorityByVector(ids) < 0) {
        throw std::runtime_error("deleting the groups failed");
      }
    });
  });
  if (!deleted) {
    ShowMessageBox(Owner(), kCaptionConfirmation,
                   step == kMark ? kTextGetDeviceGroupFailed : kTextDeleteAuthorityFailed, MB_OK);
  }
  // Runs after success and failure alike, so the rows again show what the store holds.
  FillList();
}

// --------------------------------------------------------------- the list

void CAccessAuthorityGroupView::FillList() {
  if (!m_pList) return;
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, kAuthorityGroupDefaultPageSize));
  // One copy of the text serves both the page query and the count, so the rows and the number of
  // pages belong to the same search.
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  CAuthorityManager* groups = CAuthorityManager::GetInstance();
  // Handed to the pager, which supplies the offset and count and gets back the number of rows
  // really added.
  const auto fillRows = [&](int offset, int count) {
    m_pList->RemoveAll();
    // New rows start unticked, so the box must too. It is cleared after RemoveAll, when a change
    // notice finds no rows to act on.
    if (m_pCheckAll) m_pCheckAll->Selected(false, true);
    int shown = 0;
    for (const AuthorityGroupInfo& group : groups->GetAuthorityList(offset, count, search)) {
      auto* row = new CAuthorityGroupListItem(m_pManager);
      // A helper without a row control cannot be added to the list, so nothing else would free it;
      // it is deleted here and not counted as shown.
      if (!row->GetRow()) {
        delete row;
        continue;
      }
      row->SetID(static_cast<unsigned>(group.ID));
      row->SetName(group.Name);
      row->SetSchedules(JoinAuthorityNames(group.ScheduleLinks));
      row->SetDevices(JoinAuthorityNames(group.DeviceLinks));
      row->SetPersons(AuthorityPersonsText(group.UserLinks));
      m_pList->Add(row->GetRow());
      ++shown;
    }
    return shown;
  };
  if (!RunGuarded(Owner(), LOG_FUNC, [&] { m_pager.Load(fillRows, [&] { return groups->GetAuthorityCount(search); }); })) {
    // A failed read shows no rows.
    m_pList->RemoveAll();
  }
  // Also runs after a failed read, so the labels are refreshed together with the emptied list.
  UpdatePageLabels();
}

void CAccessAuthorityGroupView::UpdatePageLabels() {
  ShowPagerLabels(this, m_pList, m_pager, kLabPageCount, kLabPage);
}
