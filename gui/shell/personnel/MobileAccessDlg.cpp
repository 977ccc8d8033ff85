/*
 * Lets an operator pick people from a department tree, gives each a PIN and a key, and then asks
 * for the e-mail addresses that are missing. ShowMobileAccessDialogs runs the two dialogs in turn,
 * and the second opens only if the first closed with 1 and left persons without a valid address.
 * In the issue dialog the ticks held by m_people are the source: the selected list, its count and
 * the persons without e-mail are all rebuilt from them. Issue then reads the IDs back from the
 * list rows, not from the tree, so the rows must carry them.
 */
#include "gui/shell/personnel/MobileAccessDlg.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/authority/Authority.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

namespace {

constexpr wchar_t kPersonnelEmailItemLayout[] = L"PersonnelEmailItem.xml";
constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabPersonnelId[] = L"lab_personnel_id";
constexpr wchar_t kLabName[] = L"lab_name";

CString IdText(int id) {
  CString text;
  text.Format(L"%d", id);
  return text;
}

CLabelUI* MakeRowLabel(LPCTSTR name, const CString& text) {
  auto* label = new CLabelUI();
  if (name) label->SetName(name);
  label->SetAttribute(L"textpadding", L"16,0,0,0");
  label->SetAttribute(L"font", L"3");
  label->SetAttribute(L"endellipsis", L"true");
  label->SetAttribute(L"align", L"left");
  label->SetText(text);
  return label;
}

}  // namespace

// RefreshTree tests for "all" before it compares, so a person without a credential appears under
// "all" alone: with filter 0 this gives -1, which differs from 0, and the person is skipped.
int MobileAccessFilterStatus(const PersonnelInfo& person) {
  return person.MobileAccess.ID == 0 ? -1 : person.MobileAccess.Status;
}

// ------------------------------------------------------------ issue dialog

DUI_BEGIN_MESSAGE_MAP(CIssueMobileAccessDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(kBtnOk, CIssueMobileAccessDlg::OnOk)
DUI_ON_CLICK_CTRNAME(kBtnCancel, COrvoBaseDlg::OnBtnCancelClicked)
DUI_ON_CLICK_CTRNAME(kBtnSearch, CIssueMobileAccessDlg::OnSearch)
DUI_ON_SELECTCHANGED_CTRNAME(kOptionTreeItemCheckbox, CIssueMobileAccessDlg::OnCheckChanged)
DUI_ON_ITEMSELECT_CTRNAME(kComboPairingStatus, CIssueMobileAccessDlg::OnFilterChanged)
DUI_END_MESSAGE_MAP()

CIssueMobileAccessDlg::CIssueMobileAccessDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

void CIssueMobileAccessDlg::InitWindow() {
  // The layout may build the combo under either class name, so both are tried.
  m_pComboStatus = FindControlAs<CComboUI>(m_pm, kComboPairingStatus, L"ComboEx");
  if (!m_pComboStatus) m_pComboStatus = FindControlAs<CComboUI>(m_pm, kComboPairingStatus, L"Combo");
  m_pEditSearch = FindControlAs<CEditUI>(m_pm, kEditSearch, L"Edit");
  m_pTree = FindControlAs<CTreeViewExUI>(m_pm, kTreeAlternative, L"TreeViewEx");
  m_pListSelected = FindControlAs<CListUI>(m_pm, kListSelected, L"List");
  m_pLabCount = FindControlAs<CLabelUI>(m_pm, kLabSelectCount, L"Label");
  m_people.SetTree(m_pTree);
  // The filter starts on its first item ("All" in the layout).
  if (m_pComboStatus && m_pComboStatus->GetCurSel() < 0 && m_pComboStatus->GetCount() > 0)
    m_pComboStatus->SelectItem(0, false, false);
  // The tree goes first because the list is drawn from its ticks; both need the controls found
  // above and the filter's starting item.
  RefreshTree();
  RefreshSelectedList();
}

// Gives -1 when there is no combo, no selection or no "value" on the item. A value of "1" gives 1,
// while text that does not start with a number gives 0, not -1.
int CIssueMobileAccessDlg::Filter() const {
  if (!m_pComboStatus || m_pComboStatus->GetCurSel() < 0) return -1;
  CControlUI* item = m_pComboStatus->GetItemAt(m_pComboStatus->GetCurSel());
  const CDuiString value = item ? item->GetCustomAttribute(L"value") : CDuiString();
  return value.IsEmpty() ? -1 : static_cast<int>(std::wcstol(value.GetData(), nullptr, 10));
}

// Filter and search text are read once, before the build, so every department is judged by the
// same values even though the store is queried per department.
void CIssueMobileAccessDlg::RefreshTree() {
  if (!m_pTree) return;
  const int filter = Filter();
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  PersonTreeStyle style;
  style.checkBoxName = kOptionTreeItemCheckbox;
  style.onlyWithPersons = true;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    m_people.Build(style, [&](const PersonTreeItem& department) {
      std::vector<PersonTreeItem> items;
      for (const PersonnelInfo& p :
           CPersonnelManager::GetInstance()->GetPersonnelWithMobileAccessByDepartment(department.ID, search)) {
        if (filter != -1 && filter != MobileAccessFilterStatus(p)) continue;
        PersonTreeItem item;
        item.ID = p.ID;
        item.PersonnelID = p.PersonnelID;
        item.Name = p.Name;
        items.push_back(std::move(item));
      }
      return items;
    });
  });
  m_pTree->NeedUpdate();
}

// Reads each ticked person afresh from the store, so the row and the e-mail check use the current
// record and not the tree's copy. Someone who can't be read gets no row, is not counted and so is
// not issued anything.
void CIssueMobileAccessDlg::RefreshSelectedList() {
  if (m_pListSelected) m_pListSelected->RemoveAll();
  m_personsWithoutEmail.clear();
  int rows = 0;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    for (const PersonTreeItem* item : m_people.CheckedPersons()) {
      PersonnelInfo person;
      if (CPersonnelManager::GetInstance()->GetPersonnelByPersonnelID(item->PersonnelID, &person) != 0) continue;
      if (m_pListSelected) {
        auto* row = new CListHBoxElementUI();
        row->SetFixedHeight(30);
        CLabelUI* id = MakeRowLabel(L"label_id", IdText(person.ID));
        id->SetTag(static_cast<UINT_PTR>(person.ID));
        row->Add(id);
        row->Add(MakeRowLabel(L"label_personnel_id", person.PersonnelID));
        row->Add(MakeRowLabel(nullptr, person.Name));
        row->Add(MakeRowLabel(nullptr, person.DepartmentName));
        // Issue takes the user ID from this tag and the personnel ID from the user data below; a
        // row without them would be issued to the wrong person.
        row->SetTag(static_cast<UINT_PTR>(person.ID));
        row->SetUserData(person.PersonnelID);
        m_pListSelected->Add(row);
      }
      ++rows;
      if (!IsValidEmail(person.Email)) m_personsWithoutEmail.push_back(person);
    }
  });
  if (m_pLabCount) {
    // The count's form ("%d selected") is a text of the program, translated.
    const CDuiString format = m_pLabCount->GetCustomAttribute(L"textformat");
    // The format is translated first and filled in afterwards: "%d selected" with three rows reads
    // "3 selected". Without a format the label is emptied.
    CString text;
    if (!format.IsEmpty()) text.Format(CTranslateManager::GetText(format), rows);
    m_pLabCount->SetText(text);
  }
}

void CIssueMobileAccessDlg::OnSearch(TNotifyUI&) {
  RefreshTree();
  RefreshSelectedList();
}

void CIssueMobileAccessDlg::OnFilterChanged(TNotifyUI&) {
  RefreshTree();
  RefreshSelectedList();
}

void CIssueMobileAccessDlg::OnCheckChanged(TNotifyUI& msg) {
  // A ticked department chooses everyone below it, as in every person tree.
  m_people.FollowCheck(msg.pSender);
  RefreshSelectedList();
}

// An empty list closes with 2, which the entry point treats like a cancel. The check also
// guarantees Issue a list control to read.
void CIssueMobileAccessDlg::OnOk(TNotifyUI&) {
  if (!m_pListSelected || m_pListSelected->GetCount() == 0) {
    Close(2);
    return;
  }
  Issue();
}

// Copies what it needs from the controls first, then generates and stores on a worker thread that
// touches no list or tree. The worker reports through outcome, which is acted on after the join.
void CIssueMobileAccessDlg::Issue() {
  struct Row {
    int userId;
    CString personnelId;
  };
  std::vector<Row> rows;
  for (int i = 0; i < m_pListSelected->GetCount(); ++i) {
    CControlUI* row = m_pListSelected->GetItemAt(i);
    rows.push_back({static_cast<int>(row->GetTag()), CString(row->GetUserData())});
  }

  enum class Outcome { kIssued, kNoPins, kNotIssued, kFailed };
  // Starts as failed, so a run that ends before setting an outcome is reported as a failure.
  std::atomic<Outcome> outcome{Outcome::kFailed};
  CString notIssued;  // the personnel IDs of the persons left without a credential
  CWaitDlg wait(GetHWND());
  wait.SetMessage(CTranslateManager::GetText(kGeneratingPinsText).str());
  // The worker captures locals by reference; the join below keeps them alive for as long as it
  // runs.
  std::thread worker([&] {
    RunLogged(L"CIssueMobileAccessDlg::Issue", [&] {
      CPersonnelManager* personnel = CPersonnelManager::GetInstance();
      const std::set<CString> pins = personnel->GenerateUniquePins(static_cast<int>(rows.size()));
      // The PINs come as a set, so duplicates can't hide a shortage: four PINs for five rows stops
      // here, before the savepoint is opened. It also keeps the iterator below from running past
      // the end.
      if (pins.size() < rows.size()) {
        outcome = Outcome::kNoPins;
        return;
      }
      std::list<MobileAccessInfo> credentials;
      auto pin = pins.begin();
      for (const Row& row : rows) {
        MobileAccessInfo credential;
        credential.UserID = row.userId;
        credential.Status = 0;
        credential.NotifyStatus = 0;
        credential.Pin = *pin++;
        // The key is made from the PIN, so the PIN must be assigned first.
        credential.Key = personnel->GenerateMobileAccessKey(row.personnelId, credential.Pin);
        credentials.push_back(credential);
      }
      // All or none: when the store reports a credential it could not
      // issue, the whole batch goes back and the operator is told whose.
      orvo::store::CSavepoint transaction;
      const MobileAccessIssueResult result = personnel->IssueMobileAccess(credentials);
      if (!result.AllIssued()) {
        for (int user : result.notIssued) {
          // Users are named by personnel ID; one that is not in the batch falls back to the
          // numeric user ID.
          const auto row = std::find_if(rows.begin(), rows.end(), [user](const Row& r) { return r.userId == user; });
          if (!notIssued.IsEmpty()) notIssued += L", ";
          notIssued += row != rows.end() ? row->personnelId : CString(IdText(user));
        }
        GetLogger()->Error(L"%s:mobile access could not be issued to %s; nothing was issued.",
                           L"CIssueMobileAccessDlg::Issue", notIssued.GetString());
        outcome = Outcome::kNotIssued;
        return;
      }
      // Only issued credentials reach the devices: their groups' devices
      // are marked for the next push.
      std::set<int> groups;
      // The set marks a group once however many of the issued persons share it.
      for (const MobileAccessInfo& credential : credentials)
        for (int group : CAuthorityManager::GetInstance()->GetAuthorityIDsOfUser(credential.UserID))
          groups.insert(group);
      for (int group : groups) CDeviceManager::GetInstance()->SetDeviceFlagByAuthority(group);
      // Released only after the devices are marked, so an exception while marking leaves the
      // savepoint unreleased and the credentials go back too.
      transaction.Release();
      outcome = Outcome::kIssued;
    });
    // Stands outside the logged body so that its early returns also reach it; otherwise the wait
    // dialog would stay up.
    wait.SetState(kWaitFinished);
  });
  wait.ShowModal();
  // Needed before notIssued is read, since the worker writes it without a lock, and because
  // destroying a joinable thread ends the program.
  worker.join();

  switch (outcome.load()) {
    case Outcome::kNoPins:
      ShowMessageBox(GetHWND(), kCaptionConfirmation, kNotEnoughPinsText, MB_OK);
      return;
    case Outcome::kNotIssued: {
      CDuiString text = CTranslateManager::GetText(kNotIssuedText);
      text.Replace(L"$1$", notIssued.GetString());
      ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK);
      return;
    }
    case Outcome::kFailed:
      ShowMessageBox(GetHWND(), kCaptionConfirmation, kIssueFailedText, MB_OK);
      return;
    case Outcome::kIssued:
      Close(1);
      return;
  }
}

// ------------------------------------------------------------ e-mail list

CPersonnelEmailItem::CPersonnelEmailItem(CPaintManagerUI* manager) : CListItemBase(manager, kPersonnelEmailItemLayout) {
  // The tag leads from the edit back to this helper when its text changes.
  if (CControlUI* edit = FindRowControl(kEditEmail)) edit->SetTag(reinterpret_cast<UINT_PTR>(this));
}

void CPersonnelEmailItem::SetPerson(const PersonnelInfo& person) {
  if (CControlUI* id = FindRowControl(kLabId)) {
    id->SetText(IdText(person.ID));
    id->SetTag(static_cast<UINT_PTR>(person.ID));
  }
  if (CControlUI* pid = FindRowControl(kLabPersonnelId)) pid->SetText(person.PersonnelID);
  if (CControlUI* name = FindRowControl(kLabName)) name->SetText(person.Name);
  if (CControlUI* email = FindRowControl(kEditEmail)) email->SetText(person.Email);
  // Cleared last, so a change mark set while the edit is being filled does not survive.
  m_bChanged = false;
}

int CPersonnelEmailItem::GetID() const {
  CControlUI* id = FindRowControl(kLabId);
  return id ? static_cast<int>(id->GetTag()) : 0;
}

CString CPersonnelEmailItem::GetEmail() const {
  CControlUI* email = FindRowControl(kEditEmail);
  return email ? CString(email->GetText()) : CString();
}

DUI_BEGIN_MESSAGE_MAP(CPersonnelEmailDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(kBtnOk, CPersonnelEmailDlg::OnOk)
DUI_ON_CLICK_CTRNAME(kBtnCancel, COrvoBaseDlg::OnBtnCancelClicked)
DUI_ON_TEXTCHANGED_CTRNAME(kEditEmail, CPersonnelEmailDlg::OnEmailChanged)
DUI_END_MESSAGE_MAP()

CPersonnelEmailDlg::CPersonnelEmailDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

void CPersonnelEmailDlg::InitWindow() {
  m_pList = FindControlAs<CListUI>(m_pm, kListEmail, L"List");
  Fill();
}

// May be called before the window exists: Fill adds rows only once both the list control and the
// persons are known, and InitWindow calls it again.
void CPersonnelEmailDlg::SetPersonList(const std::list<PersonnelInfo>& persons) {
  m_pPersons = &persons;
  Fill();
}

void CPersonnelEmailDlg::Fill() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  if (!m_pPersons) return;
  for (const PersonnelInfo& person : *m_pPersons) {
    auto* item = new CPersonnelEmailItem(&m_pm);
    // Without a row nothing would be added to the list, so the helper is deleted here.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetPerson(person);
    m_pList->Add(item->GetRow());
  }
}

void CPersonnelEmailDlg::OnEmailChanged(TNotifyUI& msg) {
  if (auto* item = dynamic_cast<CPersonnelEmailItem*>(CListItemBase::FromLiveTag(msg.pSender))) item->SetChanged(true);
}

// Works in two passes: all rows are checked first, so the question is asked at most once, and then
// only the changed addresses are collected. A declined question or a failed save leaves the dialog
// open with the typed text.
void CPersonnelEmailDlg::OnOk(TNotifyUI&) {
  if (!m_pList || m_pList->GetCount() == 0) {
    Close(1);
    return;
  }
  std::vector<CPersonnelEmailItem*> items;
  bool allValid = true;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    auto* item = dynamic_cast<CPersonnelEmailItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)));
    if (!item) continue;
    items.push_back(item);
    if (!IsValidEmail(item->GetEmail())) allValid = false;
  }
  if (!allValid && ShowMessageBox(GetHWND(), kCaptionConfirmation, kEmptyEmailQuestion, 1) != 1) return;
  std::map<int, CString> emails;
  for (CPersonnelEmailItem* item : items)
    if (item->IsChanged()) emails[item->GetID()] = item->GetEmail();
  if (!emails.empty()) {
    bool saved = false;
    auto save = [&] { saved = CPersonnelManager::GetInstance()->UpdatePersonnelEmail(emails); };
    if (!RunGuarded(GetHWND(), LOG_FUNC, save)) return;
    if (!saved) {
      ShowMessageBox(GetHWND(), kCaptionConfirmation, kDatabaseErrorText, MB_OK);
      return;
    }
  }
  Close(1);
}

// ------------------------------------------------------------ entry point

bool ShowMobileAccessDialogs(HWND parent) {
  // One mask covers the page under both dialogs.
  CMaskPanelWnd mask(parent);
  mask.ShowMask(true);
  // Without a mask window the page itself owns the dialogs.
  HWND owner = mask.GetHWND() ? mask.GetHWND() : parent;
  CIssueMobileAccessDlg issue(owner);
  if (issue.ShowModal() != 1) return false;
  if (!issue.GetPersonsWithoutEmail().empty()) {
    CPersonnelEmailDlg email(owner);
    // Passes a reference into the issue dialog, which therefore has to outlive this one.
    email.SetPersonList(issue.GetPersonsWithoutEmail());
    email.ShowModal();
  }
  // True even if the e-mail dialog was cancelled, because the credentials are already stored.
  return true;
}
