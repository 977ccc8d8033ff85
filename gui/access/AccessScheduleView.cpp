/*
 * Shows the stored schedules as a searchable, paged list and lets the operator add, edit and
 * delete them. InitView must run before the page is used: it binds the controls and loads the
 * first page. Notify then routes clicks, ticks and selections to the handlers, which end in
 * EditSchedule, DeleteSchedules or FillList. A row keeps its schedule's ID in the tag of its ID
 * label, and edits and deletes work from that ID, not from the text shown. FillList builds the
 * rows anew from the database, using the pager and the search text.
 */
#include "gui/access/AccessScheduleView.h"

#include <stdexcept>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "data/authority/Authority.h"
#include "data/personnel/Personnel.h"
#include "data/schedule/Schedule.h"
#include "gui/access/ScheduleDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabType[] = L"lab_type";
constexpr wchar_t kLabSchedule[] = L"lab_schedule";
constexpr wchar_t kLabDate[] = L"lab_date";
constexpr wchar_t kLabDayOfWeek[] = L"lab_day_of_week";
constexpr wchar_t kLabTime[] = L"lab_time";
// Upper limit on the characters of a Weekly text that ScheduleWeekdayText looks at; what follows
// is ignored.
constexpr int kWeeklyReadLength = 9;
constexpr PagerButtons kSchedulePagerButtons{kSchduleBtnFirstPage, kSchduleBtnPrePage, kSchduleBtnNextPage,
                                             kSchduleBtnLastPage, kSchduleBtnPageGo};

constexpr wchar_t kTextSelectSchedules[] = L"Please select the objects you want to operate.";
constexpr wchar_t kTextConfirmDeleteSchedules[] = L"Are you sure you want to perform the delete operation?";

// The day names of the Weekly digits "0" (Sunday) to "6" (Saturday).
const wchar_t* const kDayNames[7] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thur", L"Fri", L"Sat"};

// Puts "---" between the two ends of a range; with both ends empty the cell still shows "---".
CString Joined(const wchar_t* first, const wchar_t* second) {
  CString text(first);
  text += L"---";
  text += second;
  return text;
}

}  // namespace

// Turns the Weekly digits into translated day names in stored order: "135" gives the names for
// Mon, Wed and Fri, parted by commas. Digits are neither sorted nor made unique, so "11" names
// Monday twice. A text that is not empty but holds no digit from 0 to 6 gives an empty result, not
// "---".
CDuiString ScheduleWeekdayText(const CString& weekly) {
  if (weekly.IsEmpty()) return CTranslateManager::GetText(L"---");
  CDuiString text;
  const CString read = weekly.Left(kWeeklyReadLength);
  for (int i = 0; i < read.GetLength(); ++i) {
    const wchar_t c = read[i];
    // A stored text may hold anything (imports, hand edits): only the
    // digits of the week days have a name.
    if (c < L'0' || c > L'6') continue;
    // Tests the result, not the index, so a skipped character leaves no stray comma: "81" gives
    // just Monday.
    if (!text.IsEmpty()) text += L",";
    text += CTranslateManager::GetText(kDayNames[c - L'0']);
  }
  return text;
}

// A type outside the three known ones gives an empty text, so the row still appears, with a blank
// type cell.
CDuiString ScheduleTypeText(int type) {
  switch (type) {
    case kScheduleNormal: return L"Normal Schedule";
    case kScheduleWeekly: return L"Weekly Schedule";
    case kScheduleDaily: return L"Daily Schedule";
    default: return CDuiString();
  }
}

// --------------------------------------------------------------- the row

CScheduleListItem::CScheduleListItem(CPaintManagerUI* manager) : CListItemBase(manager, kScheduleListItemLayout) {
  BindButton(kBtnScheduleItemDelete);
  BindButton(kBtnScheduleItemEdit);
}

void CScheduleListItem::SetID(int id) {
  if (CControlUI* label = FindRowControl(kLabId)) {
    CDuiString text;
    text.Format(L"%u", static_cast<unsigned>(id));
    label->SetText(text);
    // GetID reads this tag back, so a row must get its ID here before it can be edited or deleted.
    label->SetTag(static_cast<UINT_PTR>(id));
  }
  // The built-in schedule can be neither opened nor deleted.
  for (LPCTSTR name : {kBtnScheduleItemEdit, kBtnScheduleItemDelete}) {
    if (CControlUI* button = FindRowControl(name)) button->SetEnabled(id != kDefaultScheduleID);
  }
}

void CScheduleListItem::SetType(int type) {
  if (CControlUI* label = FindRowControl(kLabType)) {
    label->SetText(ScheduleTypeText(type));
    label->SetTag(static_cast<UINT_PTR>(type));
  }
}

void CScheduleListItem::SetLabel(LPCTSTR name, const CString& text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

int CScheduleListItem::GetID() const {
  CControlUI* label = FindRowControl(kLabId);
  return label ? static_cast<int>(label->GetTag()) : 0;
}

// A row whose check box cannot be found counts as not checked, so it is left out of a delete and
// keeps the check-all box clear.
bool CScheduleListItem::IsChecked() const {
  CControlUI* control = FindRowControl(kCheckboxAccessScheduleItem);
  auto* check = control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
  return check && check->IsSelected();
}

void CScheduleListItem::SetChecked(bool checked) {
  CControlUI* control = FindRowControl(kCheckboxAccessScheduleItem);
  if (auto* check = control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr) {
    // Unlike the silent update in OnItemCheckChanged, this asks for the change to be notified.
    check->Selected(checked, true);
  }
}

// --------------------------------------------------------------- the page

CAccessScheduleView::CAccessScheduleView(CPaintManagerUI* manager) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessScheduleViewLayout, nullptr, nullptr, manager, nullptr)) Add(root);
}

CAccessScheduleView::~CAccessScheduleView() {
  // The manager holds a plain pointer to this page, so it must be taken back before the page is
  // gone.
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

HWND CAccessScheduleView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

void CAccessScheduleView::InitView() {
  m_pList = FindSubControlAs<CListUI>(this, kListAccessSchedule, L"List");
  m_pEditSearch = FindSubControlAs<CEditUI>(this, kEditAccessScheduleSearch, L"Edit");
  m_pCheckAll = FindSubControlAs<COptionUI>(this, kCheckboxAccessScheduleCheckall, L"Option");
  m_pEditPageGo = FindSubControlAs<CEditUI>(this, kSchduleEditPageGo, L"Edit");
  m_pComboPage = FindSubControlAs<CComboUI>(this, kSchduleComboPage, L"Combo");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  if (m_pComboPage) {
    // A combo with nothing selected gets its first entry, so the page size has a selection to come
    // from. The index is then kept as the value the next selection is compared with.
    if (m_pComboPage->GetCurSel() < 0) m_pComboPage->SelectItem(0, false, false);
    m_nPageSizeIndex = m_pComboPage->GetCurSel();
  }
  // Comes last because it reads the list, the search edit and the combo bound above.
  FillList();
}

void CAccessScheduleView::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // Only this page's own controls count (other pages use the same names).
  if (!sender || !IsInSubtree(this, sender)) return;
  const CDuiString& type = msg.sType;
  const CDuiString name = sender->GetName();
  const bool click = type == DUI_MSGTYPE_CLICK;

  // The sender is known not to be null here, so a match also proves that m_pCheckAll is bound.
  if (type == DUI_MSGTYPE_SELECTCHANGED && sender == m_pCheckAll) return SetAllChecked(m_pCheckAll->IsSelected());
  if (click && name == kBtnAccessScheduleNew) return AddSchedule();
  if (click && name == kBtnAccessScheduleDelete) return DeleteSelectedSchedules();
  if (click && name == kBtnAccessScheduleSearch) {
    // The new search may have fewer pages than the one shown, so it starts again at page 1.
    m_pager.SetPage(1);
    if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
    return Reload();
  }
  if (click && name == kBtnAccessScheduleReset) {
    if (m_pEditSearch) m_pEditSearch->SetText(L"");
    return ResetSearch();
  }
  if (type == DUI_MSGTYPE_SELECTCHANGED && name == kCheckboxAccessScheduleItem) {
    auto* check = static_cast<COptionUI*>(sender->GetInterface(L"Option"));
    return OnItemCheckChanged(check && check->IsSelected());
  }
  if (click && name == kBtnScheduleItemEdit) return EditScheduleOfRow(sender);
  if (click && name == kBtnScheduleItemDelete) return DeleteScheduleOfRow(sender);
  if (type == DUI_MSGTYPE_ITEMDBCLICK && name == kItemSchedule) {
    if (CScheduleListItem* item = RowItemOf<CScheduleListItem>(this, sender)) OnItemDoubleClick(item);
    return;
  }
  // Takes every click not handled above, so a new button needs its branch before this one. The
  // list is read again only when the pager reports that it must be.
  if (click) {
    // A number outside the pages shows page 1 and empties the edit.
    if (PagerClick(m_pager, name, kSchedulePagerButtons, m_pEditPageGo, L"")) FillList();
    return;
  }
  if (type == DUI_MSGTYPE_ITEMSELECT && sender == m_pComboPage) {
    if (PageSizeChanged(m_pager, m_pComboPage, m_pEditPageGo, m_nPageSizeIndex)) {
      FillList();
      // Stored only once a change has been taken up, so that the next selection is compared with
      // the size in use.
      m_nPageSizeIndex = m_pComboPage->GetCurSel();
    }
  }
}

// Collects the row objects of the page now shown, in list order. List entries that do not lead
// back to a CScheduleListItem are skipped, and an unbound list gives an empty result. Check-all
// and the delete of checked rows therefore reach the current page only.
std::vector<CScheduleListItem*> CAccessScheduleView::Rows() const {
  std::vector<CScheduleListItem*> rows;
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    if (auto* item = dynamic_cast<CScheduleListItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)))) {
      rows.push_back(item);
    }
  }
  return rows;
}

// The wanted state comes in as a value because each row's own notice leads to OnItemCheckChanged,
// which may rewrite the check-all box while the loop is still running.
void CAccessScheduleView::SetAllChecked(bool checked) {
  for (CScheduleListItem* row : Rows()) row->SetChecked(checked);
}

// As -1 is not above 0, EditSchedule looks up no record and opens the editor of the current
// default kind.
void CAccessScheduleView::AddSchedule() { EditSchedule(-1); }

void CAccessScheduleView::Reload() { FillList(); }

void CAccessScheduleView::ResetSearch() {
  // The list keeps what it shows; the next search, paging or reload uses
  // the empty text.
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CAccessScheduleView::OnItemCheckChanged(bool selected) {
  if (!m_pCheckAll) return;
  bool all = selected;
  for (CScheduleListItem* row : Rows()) all = all && row->IsChecked();
  // Set without a notice: otherwise clearing one row would clear the check-all box, and
  // SetAllChecked would then clear the other rows too.
  m_pCheckAll->Selected(all, false);
}

void CAccessScheduleView::EditScheduleOfRow(CControlUI* control) {
  if (CScheduleListItem* item = RowItemOf<CScheduleListItem>(this, control)) EditSchedule(item->GetID());
}

void CAccessScheduleView::OnItemDoubleClick(CScheduleListItem* item) {
  if (item) EditSchedule(item->GetID());
}

void CAccessScheduleView::DeleteScheduleOfRow(CControlUI* control) {
  CScheduleListItem* item = RowItemOf<CScheduleListItem>(this, control);
  if (!item) return;
  const int id = item->GetID();
  // SetID already disables the button of this row; the test here keeps the rule independent of the
  // button's state.
  if (id == kDefaultScheduleID) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kTextBuiltInScheduleKept, MB_OK);
    return;
  }
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteSchedules, MB_YESNO) != IDYES) return;
  DeleteSchedules({id});
}

void CAccessScheduleView::DeleteSelectedSchedules() {
  // The built-in schedule is never deleted: the operator is told so rather
  // than asked about a delete that would leave it in place.
  std::vector<int> ids;
  bool builtIn = false;
  for (CScheduleListItem* row : Rows()) {
    if (!row->IsChecked()) continue;
    if (row->GetID() == kDefaultScheduleID) {
      builtIn = true;
    } else {
      ids.push_back(row->GetID());
    }
  }
  // With only the built-in schedule checked the operator reads that it is kept; with nothing
  // checked, that a selection is needed. If the built-in one is checked together with 5 and 7, ids
  // holds 5 and 7 and the question changes to the one about the others.
  if (ids.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, builtIn ? kTextBuiltInScheduleKept : kTextSelectSchedules, MB_OK);
    return;
  }
  const wchar_t* question = builtIn ? kTextConfirmDeleteOtherSchedules : kTextConfirmDeleteSchedules;
  if (ShowMessageBox(Owner(), kCaptionConfirmation, question, MB_YESNO) != IDYES) return;
  DeleteSchedules(ids);
}

// Callers leave the built-in schedule out of ids: the loops skip it, but the list goes to
// DeleteScheduleByVector as it stands.
void CAccessScheduleView::DeleteSchedules(const std::vector<int>& ids) {
  const HWND owner = Owner();
  // Every schedule is checked first: one that a group uses stops the whole
  // delete before anything is written.
  for (int id : ids) {
    if (id == kDefaultScheduleID) continue;
    bool used = false;
    // Any count other than zero means in use. If the count cannot be read the delete ends here,
    // with nothing written.
    if (!RunGuarded(owner, LOG_FUNC, [&] { used = CAuthorityManager::GetInstance()->GetAuthorityCountBySchedule(id); })) {
      return;
    }
    if (used) {
      ShowMessageBox(owner, kCaptionConfirmation, kTextScheduleInUse, MB_OK);
      return;
    }
  }
  // Then one transaction: the persons' stamps, the group links and the rows
  // go together or not at all.
  enum Step { kBegin, kMetaTime, kAuthority, kDelete } step = kBegin;
  const bool deleted = RunLogged(LOG_FUNC, [&] {
    RunInTransactionOrThrow([&] {
      for (int id : ids) {
        if (id == kDefaultScheduleID) continue;
        // Set before each call so that the message after a failure can name the stage. It moves
        // back for each schedule: with 5 and 7, a failure while stamping for 7 leaves kMetaTime,
        // although 5 had already reached kAuthority.
        step = kMetaTime;
        if (CPersonnelManager::GetInstance()->UpdateMetaTimeBySchedule(id) < 0) {
          // The managers report failure by a negative number; only an exception makes the
          // transaction give up the writes already done and RunLogged return false.
          throw std::runtime_error("stamping the persons failed");
        }
        step = kAuthority;
        if (CAuthorityManager::GetInstance()->DeleteAuthorityScheduleBySchedule(id) < 0) {
          throw std::runtime_error("deleting the group links failed");
        }
      }
      step = kDelete;
      if (CScheduleManager::GetInstance()->DeleteScheduleByVector(ids) < 0) {
        throw std::runtime_error("deleting the schedules failed");
      }
    });
  });
  if (!deleted) {
    // A failure before the first schedule leaves kBegin, which shares the last text with kDelete
    // and also goes on to reload the list.
    const wchar_t* text = step == kMetaTime    ? kTextModifyScheduleMetaTimeFailed
                          : step == kAuthority ? kTextDeleteScheduleAuthorityFailed
                                               : kTextDeleteScheduleFailed;
    ShowMessageBox(owner, kCaptionConfirmation, text, MB_OK);
    // Only a failure of the deletion itself shows the list again.
    if (step == kMetaTime || step == kAuthority) return;
  }
  FillList();
}

void CAccessScheduleView::EditSchedule(int id) {
  // Needed besides the disabled Edit button, because a double click on the row arrives here as
  // well.
  if (id == kDefaultScheduleID) return;
  if (id > 0) {
    CScheduleManager* schedules = CScheduleManager::GetInstance();
    ScheduleInfo* record = nullptr;
    RunLogged(LOG_FUNC, [&] { record = schedules->GetScheduleByID(id); });
    if (record) {
      // Editor kinds run opposite to the stored types: type 0 gives kind 2, 1 gives 1 and 2 gives
      // 0. With a type out of range, or a record that could not be read, the kind stays as it was.
      if (record->Type >= kScheduleNormal && record->Type <= kScheduleDaily) m_nEditorKind = 2 - record->Type;
      schedules->FreeScheduleList(record);
    }
  }
  {
    // The inner block ends the mask's life before the list is loaded again.
    CMaskPanelWnd mask(Owner());
    mask.ShowMask(true);
    const HWND parent = IsWindow(mask.GetHWND()) ? mask.GetHWND() : Owner();
    while (m_bKeepEditing) {
      std::unique_ptr<CScheduleDlgBase> dialog = MakeScheduleDialog(m_nEditorKind, id, parent);
      const int result = dialog->ShowModal();
      // Switching the kind closes the dialog and opens another for the same ID on the next pass.
      // Any other result, cancel included, ends the loop.
      if (result == 1 && dialog->IsKindSwitchRequested()) {
        m_nEditorKind = dialog->GetRequestedKind();
      } else {
        m_bKeepEditing = false;
      }
    }
  }
  // Both members outlive the call: without this the next edit would skip the loop and open
  // nothing, and a new schedule would start with the kind used last.
  m_bKeepEditing = true;
  m_nEditorKind = kEditorDaily;
  FillList();
}

// --------------------------------------------------------------- the list

void CAccessScheduleView::FillList() {
  if (!m_pList) return;
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, kScheduleDefaultPageSize));
  // Read once and used for both the rows and the count, so that the page total matches the rows
  // listed.
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  CScheduleManager* schedules = CScheduleManager::GetInstance();
  const auto fillRows = [&](int offset, int count) {
    m_pList->RemoveAll();
    // Comes after RemoveAll, so a notice from the box finds no rows to change.
    if (m_pCheckAll) m_pCheckAll->Selected(false, true);
    ScheduleInfo* page = schedules->GetScheduleList(offset, count, search, CString(), true);
    int shown = 0;
    for (const ScheduleInfo* record = page; record; record = record->next) {
      auto* item = new CScheduleListItem(m_pManager);
      // An item without a row cannot join the list, so it is deleted here and not counted as
      // shown.
      if (!item->GetRow()) {
        delete item;
        continue;
      }
      item->SetID(record->ID);
      item->SetType(record->Type);
      item->SetLabel(kLabSchedule, record->Name);
      item->SetLabel(kLabDate, Joined(record->DateStart, record->DateEnd));
      item->SetLabel(kLabDayOfWeek, ScheduleWeekdayText(record->Weekly));
      item->SetLabel(kLabTime, Joined(record->TimeStart, record->TimeEnd));
      m_pList->Add(item->GetRow());
      ++shown;
    }
    // Takes the head of the chain, which is why the loop walks with a pointer of its own.
    schedules->FreeScheduleList(page);
    return shown;
  };
  RunGuarded(Owner(), LOG_FUNC,
             [&] { m_pager.Load(fillRows, [&] { return schedules->GetScheduleCount(search); }); });
  // Runs whether or not the load succeeded, so the labels follow the pager's state in both cases.
  UpdatePageLabels();
}

void CAccessScheduleView::UpdatePageLabels() {
  ShowPagerLabels(this, m_pList, m_pager, kSchdulePageCount, kSchduleLabPage);
}
