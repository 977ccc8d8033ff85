/*
 * Runs the personnel page: a department tree, a paged and searchable person list, and the buttons
 * that add, edit, delete, move, import and export persons. Control notifications enter through
 * Notify, which picks a handler by message type and control name; handlers that change stored data
 * reload afterwards. LoadPage is the common path to the list and combines the pager's position,
 * the search text and the department filter. Refresh must run first, because it looks up the
 * controls the other methods use. The checked-row count and two flags keep the header check box
 * and the row check boxes in step.
 */
#include "gui/shell/personnel/PersonnelManagementView.h"

#include <filesystem>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/AdjustDepartmentDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

namespace {

constexpr wchar_t kSelectObjectsText[] = L"Please select the objects you want to operate.";
constexpr wchar_t kDeleteOneText[] = L"Are you sure you want to delete this person?";
constexpr wchar_t kDeleteManyText[] = L"Are you sure you want to delete these persons?";
constexpr wchar_t kDeleteFailedText[] = L"Failed to delete personnel. Please try again.";
// The whole sentence is the translation key, so the numbers are put in for $1$ and $2$ only after
// the translation lookup.
constexpr wchar_t kDeletedSomeText[] = L"$1$ of $2$ persons deleted.";

// Size of the import/export pop-up, below its button.
constexpr int kFileOperationWidth = 180;
constexpr int kFileOperationHeight = 81;

// Deletes a person's photo from the avatar folder. Only a bare file name is
// taken: a stored name that would lead out of the folder deletes nothing.
void DeletePhoto(const CString& avatar) {
  if (avatar.IsEmpty()) return;
  // The name comes from the stored person record and is joined to a folder path below, so it has
  // to pass this test before any path is built from it.
  if (!IsBareFileName(avatar)) {
    GetLogger()->Error(L"%s:photo name refused: %s", LOG_FUNC, avatar.GetString());
    return;
  }
  const CString path = GetAvatarFolder() + L"/" + avatar;
  // A photo that is already gone is no error, so it returns without a log entry.
  if (!IsFileExist2(path)) return;
  std::error_code ec;
  if (!std::filesystem::remove(path.ToUtf8(), ec))
    GetLogger()->Error(L"%s:cannot delete %s: %S", LOG_FUNC, path.GetString(), ec.message().c_str());
}

}  // namespace

CPersonnelManagementView::CPersonnelManagementView(CPaintManagerUI* manager) {
  m_pManager = manager;
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kPersonnelManagementLayout, nullptr, nullptr, manager, nullptr)) Add(root);
  // From here on the manager calls Notify on this object, so the destructor has to take the
  // registration back.
  if (m_pManager) m_pManager->AddNotifier(this);
}

CPersonnelManagementView::~CPersonnelManagementView() {
  // The manager can outlive this page. Without these calls it would keep sending timer messages
  // and notifications to a destroyed object.
  if (m_pManager) {
    m_pManager->KillTimer(this);
    m_pManager->RemoveNotifier(this);
  }
}

HWND CPersonnelManagementView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

CControlUI* CPersonnelManagementView::FindOwn(LPCTSTR name) const {
  return m_pManager ? m_pManager->FindSubControlByName(const_cast<CPersonnelManagementView*>(this), name) : nullptr;
}

void CPersonnelManagementView::Refresh() {
  // Everything is looked up by name inside this page's own subtree and may be null, so later code
  // tests the pointers before use.
  m_pList = static_cast<CListUI*>(FindOwn(kPersonnelListPersonnel));
  m_pEditSearch = static_cast<CEditUI*>(FindOwn(kPersonnelEditSearch));
  m_pRootNode = nullptr;
  m_pTree = TreeOf();
  m_pComboPage = static_cast<CComboUI*>(FindOwn(kPersonnelComboPage));
  // The combo shows the first page size until the operator picks another.
  if (m_pComboPage && m_pComboPage->GetCurSel() < 0 && m_pComboPage->GetCount() > 0)
    m_pComboPage->SelectItem(m_nLastPageSizeIndex, false, false);
  m_pLabCurrentPage = static_cast<CLabelUI*>(FindOwn(kPersonnelLabCurrentPage));
  m_pEditPageGo = static_cast<CEditUI*>(FindOwn(kPersonnelEditPageGo));
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  m_pHeaderCheckBox = static_cast<COptionUI*>(FindOwn(kPersonnelCheckboxHeaderitem));
  RebuildTree();
  // Comes last because it reads the search box and the page size combo and resets the header check
  // box, all looked up above.
  LoadPage();
}

// ------------------------------------------------------------ notifications

void CPersonnelManagementView::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // The manager hands every notifier the messages of the whole window, so those from controls
  // outside this page are dropped here.
  if (!IsInSubtree(this, sender)) return;
  const CDuiString name = sender->GetName();
  const CDuiString& type = msg.sType;

  if (type == DUI_MSGTYPE_SELECTCHANGED) {
    if (name == kPersonnelCheckboxHeaderitem) {
      CheckAllRows(static_cast<COptionUI*>(sender)->IsSelected());
      m_bInCheckAll = false;
    } else if (name == kPersonnelLstCheckboxPersonnelItem) {
      // Row changes made by CheckAllRows are ignored, since that method sets the count itself.
      // Counting them here as well would count each row twice.
      if (!m_bInCheckAll && m_pList && m_pList->GetCount() > 0) OnRowCheckChanged(sender);
    }
    return;
  }
  if (type == DUI_MSGTYPE_CLICK) {
    if (name == kPersonnelBtnUnfold) {
      ExpandRoot();
    } else if (name == kPersonnelBtnFold) {
      CollapseRoot();
    } else if (name == kPersonnelBtnNew) {
      OnAddPerson();
    } else if (name == kPersonnelBtnDelete) {
      OnDeleteChecked();
    } else if (name == kPersonnelBtnExport) {
      OnFileOperation(kFileOperationExport, kPersonnelBtnExport);
    } else if (name == kPersonnelBtnImport) {
      OnFileOperation(kFileOperationImport, kPersonnelBtnImport);
    } else if (name == kPersonnelBtnAdjustDepment) {
      OnMovePersons();
    } else if (name == kPersonnelTreeEdit || name == kPersonnelTreeBtnEdit) {
      OnRenameDepartment(sender);
    } else if (name == kPersonnelTreeAdd || name == kPersonnelTreeBtnAdd) {
      OnAddDepartment(sender);
    } else if (name == kPersonnelTreeDel || name == kPersonnelTreeBtnDel) {
      OnDeleteDepartment(sender);
    } else if (name == kPersonnelLstBtnOperationEdit) {
      OnEditPerson(sender);
    } else if (name == kPersonnelLstBtnOperationDelete) {
      OnDeleteRow(sender);
    } else if (name == kPersonnelBtnReset) {
      // Only clears the box. The list keeps its rows until the next LoadPage, which reads the box
      // again.
      if (m_pEditSearch) m_pEditSearch->SetText(L"");
    } else if (name == kPersonnelBtnSearch) {
      OnSearch();
    } else if (name == kPersonnelBtnFirstPage || name == kPersonnelBtnPrePage || name == kPersonnelBtnNextPage ||
               name == kPersonnelBtnLastPage || name == kPersonnelBtnPageGo) {
      OnPaging(name);
    } else if (name == kPersonnelBtnMobileAccess || msg.sVirtualWnd == kPersonnelBtnMobileAccess) {
      OnMobileAccess();
    }
    return;
  }
  if (type == DUI_MSGTYPE_ITEMSELECT) {
    if (name == kPersonnelComboPage) {
      OnPageSizeChanged();
    } else if (name == kPersonnelTree) {
      OnTreeSelect();
    }
    return;
  }
  if (type == DUI_MSGTYPE_ITEMDBCLICK) {
    // The name alone is not enough: the sender must also be a list container element, so that a
    // double click opens the editor only for a real row.
    if (name == kPersonItemName && sender->GetInterface(L"ListContainerElement")) OnEditPerson(sender);
    return;
  }
  if (type == DUI_MSGTYPE_TIMER && sender == this) OnTimer(static_cast<UINT>(msg.wParam));
}

// ---------------------------------------------------------------- the list

void CPersonnelManagementView::LoadPage() {
  // Without a list there is nothing to fill, and FillRows uses m_pList without testing it.
  if (!m_pList) return;
  // The box is read on every load, not just by the search button, so text typed but not yet
  // searched for also takes effect on paging or after an edit.
  m_sSearch = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, kPersonnelDefaultPageSize));
  RunGuarded(Owner(), LOG_FUNC, [&] {
    // The pager gets two callbacks, one that fills the rows of a range and one that counts all
    // matches. Both must use the same search text and department filter, or the page count would
    // not fit the rows shown.
    m_pager.Load([&](int offset, int count) { return FillRows(offset, count); },
                 [&] { return CPersonnelManager::GetInstance()->GetPersonnelCount(m_sSearch, &m_departmentFilter); });
  });
  // New rows start unchecked, so header and count go back to the start. SetHeaderChecked keeps the
  // header's notification from reaching the rows.
  SetHeaderChecked(false);
  m_nCheckedCount = 0;
  ShowPageLabels();
}

int CPersonnelManagementView::FillRows(int offset, int count) {
  const std::vector<PersonnelBaseInfo> persons =
      CPersonnelManager::GetInstance()->GetPersonnelList(offset, count, m_sSearch, &m_departmentFilter);
  // The old rows go only after the query has returned, so a query that throws leaves the previous
  // page on display.
  m_pList->RemoveAll();
  for (const PersonnelBaseInfo& person : persons) {
    auto* item = new CPersonnelItem(m_pManager);
    // A helper lives as long as its row. If the layout gave no row, nothing else will free the
    // helper, so it is deleted here and the person is left out of the page.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetID(static_cast<unsigned>(person.ID));
    item->SetPersonnelID(person.PersonnelID);
    item->SetName(person.Name);
    item->SetDepartmentName(person.DepartmentName);
    item->SetVerificationMode(VerificationText(person.Verification));
    item->SetCreatedTime(person.Desc);
    // Kept in the row so that OnMovePersons can pass on each person's department without another
    // query.
    item->SetDepartmentID(static_cast<unsigned>(person.DepartmentID));
    m_pList->Add(item->GetRow());
  }
  // Reports the rows really added, which can be fewer than the persons read when a row could not
  // be built.
  return m_pList->GetCount();
}

void CPersonnelManagementView::ShowPageLabels() {
  // A reload would otherwise keep the scroll offset of the previous page.
  if (m_pList) m_pList->SetScrollPos(SIZE{0, 0});
  CDuiString text;
  text.Format(L"%d", m_pager.GetTotal());
  if (CControlUI* count = FindOwn(kPersonnelLabPageCount)) count->SetText(text);
  text.Format(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount());
  if (m_pLabCurrentPage) m_pLabCurrentPage->SetText(text);
}

void CPersonnelManagementView::ReloadAll() {
  LoadPage();
  RebuildTree();
  Reselect();
}

void CPersonnelManagementView::OnPaging(const CDuiString& name) {
  bool load = false;
  if (name == kPersonnelBtnFirstPage) {
    load = m_pager.First();
  } else if (name == kPersonnelBtnPrePage) {
    load = m_pager.Previous();
  } else if (name == kPersonnelBtnNextPage) {
    load = m_pager.Next();
  } else if (name == kPersonnelBtnLastPage) {
    load = m_pager.Last();
  } else if (name == kPersonnelBtnPageGo) {
    const CDuiString typed = m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString();
    const int page = m_pager.GoTo(typed);
    // When the jump ends on page 1, the box is made to say so, whatever was typed.
    if (page == 1 && m_pEditPageGo) m_pEditPageGo->SetText(L"1");
    // The go button reloads even if the page stays the same, while the other four reload only when
    // the pager returns true.
    load = true;
  }
  if (load) LoadPage();
}

void CPersonnelManagementView::OnPageSizeChanged() {
  if (!m_pComboPage) return;
  // A page number means other rows under another size: page 3 holds persons 21 to 30 at ten per
  // page, but 101 to 150 at fifty. The list therefore starts again at page 1.
  m_pager.SetPage(1);
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
  const int index = m_pComboPage->GetCurSel();
  if (index != m_nLastPageSizeIndex) {
    LoadPage();
    m_nLastPageSizeIndex = index;
  }
}

void CPersonnelManagementView::OnSearch() {
  // A new search may match fewer pages than the current position, so it starts at the first one.
  m_pager.SetPage(1);
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
  LoadPage();
}

// ----------------------------------------------------------- check boxes

void CPersonnelManagementView::CheckAllRows(bool value) {
  m_bInCheckAll = true;
  // m_bSettingHeader means that SetHeaderChecked moved the header, not the operator. Take ten
  // checked rows of which one is unchecked: the count falls to 9 and the header is cleared.
  // Without this test that clearing would come back here and uncheck the other nine.
  if (!m_bSettingHeader && m_pList) {
    const int rows = m_pList->GetCount();
    for (int i = 0; i < rows; ++i) {
      if (auto* item = RowItemOf<CPersonnelItem>(this, m_pList->GetItemAt(i))) item->SetChecked(value);
    }
    // Set in one go, because the notifications raised by SetChecked above were ignored while
    // m_bInCheckAll was true.
    m_nCheckedCount = value ? rows : 0;
  }
  m_bInCheckAll = false;
}

void CPersonnelManagementView::OnRowCheckChanged(CControlUI* sender) {
  auto* item = RowItemOf<CPersonnelItem>(this, sender);
  if (!item) return;
  // Counts by difference, so it must run exactly once per change of a row's box; the flag test in
  // Notify sees to that for bulk changes.
  m_nCheckedCount += item->IsChecked() ? 1 : -1;
  SetHeaderChecked(m_nCheckedCount >= m_pList->GetCount());
}

void CPersonnelManagementView::SetHeaderChecked(bool value) {
  // The flag covers just the call below, which raises the header's notification. It protects the
  // rows only because that notification is handled before Selected returns.
  m_bSettingHeader = true;
  if (m_pHeaderCheckBox) m_pHeaderCheckBox->Selected(value, true);
  m_bSettingHeader = false;
  if (value && m_pList) m_nCheckedCount = m_pList->GetCount();
}

// Asks the check boxes themselves rather than trusting m_nCheckedCount. The pointers belong to the
// rows and are dead after the next LoadPage, so callers must copy what they need before reloading.
std::vector<CPersonnelItem*> CPersonnelManagementView::CheckedRows() const {
  std::vector<CPersonnelItem*> rows;
  if (!m_pList) return rows;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    auto* item = RowItemOf<CPersonnelItem>(this, m_pList->GetItemAt(i));
    if (item && item->IsChecked()) rows.push_back(item);
  }
  return rows;
}

// --------------------------------------------------------------- persons

void CPersonnelManagementView::OnAddPerson() {
  // Opens with the selected department and 0 for the person, as none exists yet. The page reloads
  // whatever the dialog answers, unlike OnEditPerson, which reloads only on 1.
  ShowPersonDialog(Owner(), kPersonDialogAdd, m_nSelectedDepartment, 0);
  ReloadAll();
}

void CPersonnelManagementView::OnEditPerson(CControlUI* sender) {
  auto* item = RowItemOf<CPersonnelItem>(this, sender);
  if (!item) return;
  if (ShowPersonDialog(Owner(), kPersonDialogEdit, 0, static_cast<int>(item->GetID())) == 1) ReloadAll();
}

void CPersonnelManagementView::OnDeleteRow(CControlUI* sender) {
  auto* item = RowItemOf<CPersonnelItem>(this, sender);
  if (!item) return;
  // Copied before the box opens, so nothing after it depends on the row still being there.
  const int id = static_cast<int>(item->GetID());
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kDeleteOneText, MB_YESNO) != IDYES) return;
  DeletePersons({id});
}

void CPersonnelManagementView::OnDeleteChecked() {
  const std::vector<CPersonnelItem*> rows = CheckedRows();
  if (rows.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kSelectObjectsText, MB_OK);
    return;
  }
  // Plain IDs are handed on instead of rows, because DeletePersons reloads the list and thereby
  // destroys them.
  std::vector<int> ids;
  for (CPersonnelItem* row : rows) ids.push_back(static_cast<int>(row->GetID()));
  if (ShowMessageBox(Owner(), kCaptionConfirmation, ids.size() > 1 ? kDeleteManyText : kDeleteOneText, MB_YESNO) !=
      IDYES)
    return;
  DeletePersons(ids);
}

// Each person is deleted in a transaction of its own (with the marks of the
// devices that must forget them and their attendance rows); a photo goes
// only once its person is gone. The page then shows what is stored and
// says how many of the persons could be deleted when not all.
void CPersonnelManagementView::DeletePersons(const std::vector<int>& ids) {
  int deleted = 0;
  const bool ran = RunGuarded(Owner(), LOG_FUNC, [&] {
    for (int id : ids) {
      // Has to be read first: once the person is deleted, the record that names the photo is gone.
      const CString avatar = CPersonnelManager::GetInstance()->GetAvatar(id);
      // A negative result means this person was not deleted. The loop goes on with the others, and
      // the photo stays because its person does.
      if (CPersonnelManager::GetInstance()->DeletePersonnel(id) < 0) {
        GetLogger()->Error(L"%s:person %d not deleted", LOG_FUNC, id);
        continue;
      }
      ++deleted;
      DeletePhoto(avatar);
    }
  });
  ReloadAll();
  // A run that the guard reports as failed gets no count message here; the list has been reloaded
  // all the same, since some persons may already be deleted.
  if (!ran || deleted == static_cast<int>(ids.size())) return;
  if (ids.size() == 1) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kDeleteFailedText, MB_OK);
    return;
  }
  CString text = CTranslateManager::GetText(kDeletedSomeText);
  text.Replace(L"$1$", IntToWString(deleted).c_str());
  text.Replace(L"$2$", IntToWString(static_cast<int>(ids.size())).c_str());
  ShowMessageBox(Owner(), kCaptionConfirmation, text, MB_OK);
}

void CPersonnelManagementView::OnMovePersons() {
  // The chain of checked persons, in list order; a text that does not fit
  // its field stays empty.
  std::vector<PersonnelNode> chain;
  for (CPersonnelItem* row : CheckedRows()) {
    PersonnelNode node{};
    node.ID = static_cast<int>(row->GetID());
    node.DepartmentID = row->GetDepartmentID();
    SafeWcscpy(node.PersonnelID, 32, row->GetPersonnelID());
    SafeWcscpy(node.Name, 64, row->GetName());
    chain.push_back(node);
  }
  if (chain.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kSelectObjectsText, MB_OK);
    return;
  }
  // Linked only after the vector is complete, because push_back may move the nodes and leave
  // earlier pointers dangling. The last node keeps the null next from its initialization, which
  // ends the chain. The vector must outlive the dialog, which is given a pointer into it.
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].next = &chain[i + 1];
  CAdjustDepartmentDlg dlg(Owner());
  dlg.SetPersons(&chain.front());
  // Any answer other than 1 leaves tree and list as they are, including the checked rows, so the
  // operator can try again.
  if (dlg.ShowModal() != 1) return;
  RebuildTree();
  LoadPage();
  Reselect();
}

void CPersonnelManagementView::OnFileOperation(int mode, LPCTSTR buttonName) {
  CControlUI* button = FindOwn(buttonName);
  if (!button) return;
  const RECT pos = button->GetPos();
  POINT topLeft{pos.left, pos.top};
  POINT bottomRight{pos.right, pos.bottom};
  // GetPos gives coordinates inside the window, but the pop-up is placed on the screen.
  ClientToScreen(Owner(), &topLeft);
  ClientToScreen(Owner(), &bottomRight);
  RECT popup{};
  popup.left = topLeft.x;
  // Left edges line up, with the pop-up starting one pixel below the button. A button whose lower
  // left corner is at (100, 200) on the screen gives left 100, top 201, right 280 and bottom 282.
  popup.top = bottomRight.y + 1;
  popup.right = popup.left + kFileOperationWidth;
  popup.bottom = popup.top + kFileOperationHeight;
  ShowPersonnelFileOperation(Owner(), mode, popup);
  // An import can add persons, so list and tree are read again; an export changes nothing that is
  // shown.
  if (mode == kFileOperationImport) ReloadAll();
}

void CPersonnelManagementView::OnMobileAccess() {
  // Only the list is read again, and only when the dialogs return true; the department tree is
  // left alone.
  if (ShowMobileAccessDialogs(Owner())) LoadPage();
}
