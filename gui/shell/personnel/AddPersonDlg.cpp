/*
 * Adds a person or edits a stored one, including the photo, the mobile access PIN and the
 * authority groups. ShowModal first reads the person, departments and groups; InitWindow then
 * copies them into working members and controls, and events change only those. Save reads the
 * controls back, runs the checks, copies a new photo into the avatar folder and passes a complete
 * record to WriteInTransaction. The data as loaded stays in m_loaded, since later steps compare
 * against it to see what changed. Files and store are kept in step by order: a new photo is copied
 * before the store is written, and the old one is deleted only afterwards.
 */
#include "gui/shell/personnel/AddPersonDlg.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/account/Account.h"
#include "data/account/StoreHelpers.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/face/FaceDetectionControl.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "platform/mfc/OleDateTime.h"

namespace {

constexpr int kWebRelayItems = 51;  // 0 to 50
constexpr int kFloorItems = 129;    // 0 to 128
constexpr int kPersonnelIdMaxLength = 63;
constexpr UINT kPersonnelIdDelayMs = 100;
constexpr DWORD kDisabledIdTextColor = 0xFF6B6B6B;
constexpr wchar_t kDisabledIdBackground[] = L"file='RecheckInBk.png' corner='4,4,4,4'";
constexpr wchar_t kDateFormat[] = L"%Y-%m-%d";

// The e-mail question and the texts of this dialog. The spaces after
// "The", "has" and "already" of the two "already existed" texts are
// no-break spaces.
constexpr wchar_t kIdCharactersText[] = L"Personnel ID can only contain digits and letters.";
constexpr wchar_t kIdMissingText[] = L"Please enter the personnel ID.";
constexpr wchar_t kNameMissingText[] = L"Please enter the personnel name.";
constexpr wchar_t kNoDepartmentText[] = L"Please create a department first.";
constexpr wchar_t kIdExistsText[] = L"The\u00A0personnel ID has\u00A0already\u00A0existed.";
constexpr wchar_t kKeyLengthText[] = L"The PrivateKey Only 2-8 bits are supported.";
constexpr wchar_t kKeyExistsText[] = L"The private key has already existed.";
constexpr wchar_t kCardExistsText[] = L"The card number has already existed.";
constexpr wchar_t kPinFormatText[] = L"The mobile access PIN must be six digits.";
constexpr wchar_t kPinExistsText[] = L"The mobile access has already existed.";
constexpr wchar_t kPinWithoutEmailText[] =
    L"The mobile access PIN will not be sent, when the email address field is left blank.";
constexpr wchar_t kPhotoCopyFailedText[] = L"The photo has\u00A0already\u00A0existed.";
constexpr wchar_t kModifyFailedText[] = L"Modify personnel failed.";
constexpr wchar_t kAddFailedText[] = L"Add personnel failed.";
constexpr wchar_t kDeleteFailedText[] = L"Delete personnel failed.";
constexpr wchar_t kCheckingFaceText[] = L"Checking the face, please wait!";

// A store step that failed: the message the save shows for it.
struct SaveFailure {
  CString message;
};

// Runs a store step; a negative answer or a store error becomes that
// step's failure.
template <class Step>
void SaveStep(const wchar_t* message, Step&& step) {
  // Stays false when the step throws, so an exception and a false answer take the same path below.
  bool ok = false;
  try {
    ok = step();
  } catch (...) {
    ok = false;
  }
  // Thrown rather than returned, so the remaining steps are skipped and WriteInTransaction is left
  // before its savepoint is released.
  if (!ok) throw SaveFailure{message};
}

// Copies a text into a record field; a text that does not fit leaves the
// field empty, as every store record does.
template <size_t N>
void CopyField(wchar_t (&field)[N], const CString& text) {
  field[0] = L'\0';
  SafeWcscpy(field, N, text.GetString());
}

// A date control's date in the stored form.
CString DateText(CDateTimeUI* control) {
  // Only the day counts, so the time is set to zero. The fifth of March 2021 gives "2021-03-05",
  // with month and day padded to two digits.
  const SYSTEMTIME st = control->GetTime();
  return COleDateTime(st.wYear, st.wMonth, st.wDay, 0, 0, 0).Format(kDateFormat);
}

// Shows a stored date; false when the text is no date the control can show.
bool ShowStoredDate(CDateTimeUI* control, const wchar_t* text) {
  COleDateTime date;
  SYSTEMTIME st{};
  // The control is set only after both conversions succeeded, so a false answer leaves it
  // untouched. InitWindow turns that answer into the "keep" flag of the date.
  if (!control || !date.ParseDateTime(text, VAR_DATEVALUEONLY) || !date.GetAsSystemTime(st)) return false;
  control->SetTime(&st);
  return true;
}

// The tag of a combo's selected item; 0 without a selection.
int SelectedTag(CComboExUI* combo) {
  // A tag is read instead of the index because FillNumberCombo stores the number itself there;
  // GetCurSel is negative when nothing is selected.
  if (!combo || combo->GetCurSel() < 0) return 0;
  CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  return item ? static_cast<int>(item->GetTag()) : 0;
}

// Fills a combo with items "0" .. count - 1, each tagged with its number.
void FillNumberCombo(CComboExUI* combo, int count) {
  if (!combo) return;
  combo->RemoveAll();
  // With a count of 51 the items run from "0" to "50", and the item showing "7" carries tag 7,
  // which SelectByTag looks for and SelectedTag gives back.
  for (int i = 0; i < count; ++i) {
    auto* item = new CListLabelElementUI();
    CString text;
    text.Format(L"%d", i);
    item->SetText(text);
    item->SetTag(static_cast<UINT_PTR>(i));
    item->SetAutoTransText(true);
    combo->Add(item);
  }
}

// Selects the first item tagged with value, without notification.
void SelectByTag(CComboExUI* combo, int value) {
  if (!combo) return;
  for (int i = 0; i < combo->GetCount(); ++i) {
    CControlUI* item = combo->GetItemAt(i);
    if (item && static_cast<int>(item->GetTag()) == value) {
      combo->SelectItem(i, false, false);
      return;
    }
  }
}

// The photo file name's part before ".png".
CString PhotoStem(const CString& name) {
  // The copy into the avatar folder appends ".png" itself, so the ending must go first: "a.png"
  // and "a.PNG" both give "a", while "a.jpg" is returned whole.
  return name.Right(4).CompareNoCase(L".png") == 0 ? name.Left(name.GetLength() - 4) : name;
}

}  // namespace

// Accepts 1 to 63 ASCII letters and digits. The ranges are compared directly because a
// locale-aware test would also let accented letters or full-width digits through: "A12" passes,
// "A-12" and an empty text do not. OnTextChangedEvent uses it while typing, and Save uses it again
// for a new person.
bool IsValidPersonnelID(const CString& text) {
  if (text.IsEmpty() || text.GetLength() > kPersonnelIdMaxLength) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t c = text[i];
    const bool ascii = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!ascii) return false;
  }
  return true;
}

bool IsValidMobileAccessPin(const CString& text) {
  // The length is tested first, so the loop never reads past the text. The PIN is kept as text, so
  // leading zeros count: "012345" passes, "12345" does not.
  if (text.GetLength() != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
  }
  return true;
}

// These three notifications are handled by this class; the others go on to the map of
// COrvoBaseDlg.
DUI_BEGIN_MESSAGE_MAP(CAddPersonDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CAddPersonDlg::OnClickEvent)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TEXTCHANGED, CAddPersonDlg::OnTextChangedEvent)
DUI_ON_MSGTYPE(DUI_MSGTYPE_DATETIMECHANGED, CAddPersonDlg::OnDateTimeChanged)
DUI_END_MESSAGE_MAP()

CAddPersonDlg::CAddPersonDlg(int mode, HWND parent) : COrvoBaseDlg(L"", parent), m_nMode(mode) {}

CAddPersonDlg::~CAddPersonDlg() = default;

// A detector set on the dialog takes precedence over the shared instance.
CFaceDetectionControl* CAddPersonDlg::Face() {
  return m_pFaceDetection ? m_pFaceDetection : CFaceDetectionControl::GetInstance();
}

void CAddPersonDlg::Message(const CString& text, UINT type) {
  ShowMessageBox(GetHWND(), kCaptionConfirmation, text, type);
}

int CAddPersonDlg::Ask(const CString& text) { return ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OKCANCEL); }

// ------------------------------------------------------------------ loading

bool CAddPersonDlg::LoadGroups(const CString& search, std::vector<AuthorityGroupInfo>* groups,
                               std::vector<int>* assigned) {
  // This runs before the dialog has a window (from LoadStored) as well as while it is shown (from
  // SearchGroups), so the owner of an error message is chosen at call time.
  const HWND owner = IsWindow(GetHWND()) ? GetHWND() : GetParentWnd();
  return RunGuarded(owner, LOG_FUNC, [&] {
    // Both reads go into locals, and the caller's lists change only when both succeeded. A failed
    // search therefore leaves the caller without half of a result. For a new person the assigned
    // list is empty.
    std::vector<int> ids;
    if (m_nPersonID > 0) ids = CAuthorityManager::GetInstance()->GetAuthorityIDsOfUser(m_nPersonID);
    std::vector<AuthorityGroupInfo> all = CAuthorityManager::GetInstance()->GetAllAuthorities(search);
    *assigned = std::move(ids);
    *groups = std::move(all);
  });
}

// Collects what InitWindow will show. The person and the departments are read into locals and
// reach the members only after the groups were read too; a false answer makes ShowModal give up
// before a window exists.
bool CAddPersonDlg::LoadStored() {
  PersonnelInfo person;
  std::vector<ListedDepartment> departments;
  const bool read = RunGuarded(GetParentWnd(), LOG_FUNC, [&] {
    if (m_nPersonID > 0) {
      CPersonnelManager::GetInstance()->GetPersonnelByID(m_nPersonID, &person);
      CPersonnelManager::GetInstance()->GetMobileAccessByUser(m_nPersonID, &person.MobileAccess);
    }
    // The department list is owned by the account manager's allocation: it is flattened into a
    // vector here and must be handed back with FreeDepartmentList, after which head may not be
    // used.
    DepartmentInfo* head = CAccountManager::GetInstance()->GetDepartmentList();
    departments = DepartmentsInTreeOrder(head);
    CAccountManager::GetInstance()->FreeDepartmentList(head);
  });
  if (!read || !LoadGroups(m_sSearchText, &m_groups, &m_assigned)) return false;
  m_loaded = person;
  m_departments = std::move(departments);
  return true;
}

// The data must be loaded before the window is created, because InitWindow fills the controls from
// the members that LoadStored sets.
int CAddPersonDlg::ShowModal() {
  // Nothing is shown over data that could not be read: an edit would
  // otherwise store empty fields and drop the person's groups.
  if (!LoadStored()) return IDCANCEL;
  return ShowModalClamped();
}

// Must run before InitWindow writes to any of these controls. A pointer can be null, which is why
// the other methods test it before use; keep that test when adding code.
void CAddPersonDlg::FindControls() {
  m_pEditSearch = FindControlAs<CEditUI>(m_pm, kAddpersonEditSearch, L"Edit");
  m_pEditID = FindControlAs<CEditUI>(m_pm, kAddpersonEditId, L"Edit");
  m_pEditEmail = FindControlAs<CEditUI>(m_pm, kAddpersonEditEmail, L"Edit");
  m_pEditKey = FindControlAs<CEditUI>(m_pm, kAddpersonEditKey, L"Edit");
  m_pEditName = FindControlAs<CEditUI>(m_pm, kAddpersonEditName, L"Edit");
  m_pEditPhone = FindControlAs<CEditUI>(m_pm, kAddpersonEditPhone, L"Edit");
  m_pEditCertNumber = FindControlAs<CEditUI>(m_pm, kAddpersonEditCertyNum, L"Edit");
  m_pEditCard = FindControlAs<CEditUI>(m_pm, kAddpersonEditCard, L"Edit");
  m_pLabPhoto = FindControlAs<CLabelUI>(m_pm, kLabPhoto, L"Label");
  m_pComboDepartment = FindControlAs<CComboExUI>(m_pm, kPersonnelComboDep, L"ComboEx");
  m_pComboGender = FindControlAs<CComboExUI>(m_pm, kPersonnelComboGender, L"ComboEx");
  m_pComboCertType = FindControlAs<CComboExUI>(m_pm, kAddpersonEditCertyType, L"ComboEx");
  m_pDateHire = FindControlAs<CDateTimeUI>(m_pm, kAddpersonDateHire, L"DateTime");
  m_pDateBirthday = FindControlAs<CDateTimeUI>(m_pm, kAddpersonDateBirthday, L"DateTime");
  m_pEditMobileAccess = FindControlAs<CEditUI>(m_pm, kEditMobileAccess, L"Edit");
  m_pLabPairing = FindControlAs<CLabelUI>(m_pm, kLabPairingStatus, L"Label");
  m_pComboWebRelay = FindControlAs<CComboExUI>(m_pm, kPersonnelComboWebRelay, L"ComboEx");
  m_pComboFloor = FindControlAs<CComboExUI>(m_pm, kPersonnelComboFloor, L"ComboEx");
}

void CAddPersonDlg::InitWindow() {
  if (CLabelUI* title = FindControlAs<CLabelUI>(m_pm, kLabelTitle, L"Label"))
    title->SetText(m_nMode == 0 ? L"Add Personnel" : L"Modify Personnel");
  m_pGroupList = FindControlAs<CListUI>(m_pm, kAddPersonnelList, L"List");
  m_pHeaderBox = FindControlAs<COptionUI>(m_pm, kCheckboxHeaderitem, L"Option");

  // The person's ID decides between adding and editing. The mode given to the constructor only
  // picks the title above.
  const bool editing = m_nPersonID > 0;
  if (editing) {
    // Save and WriteInTransaction branch on this flag: with 1 they update the person and skip the
    // checks on the ID that cannot be edited.
    m_nEditFlag = 1;
    m_sIDText = m_loaded.PersonnelID;
    m_sName = m_loaded.Name;
    m_sEmail = m_loaded.Email;
    m_sPhone = m_loaded.MobilePhone;
    m_sCertificateNumber = m_loaded.CertificateNumber;
    m_sPrivateKey = m_loaded.PriviteKey;
    m_sCardNumber = m_loaded.CardNumber;
    m_nDepartmentID = m_loaded.DepartmentID;
    // The key and card as loaded are kept beside the editable ones, so that Save looks for
    // duplicates only when they changed. Otherwise the person's own stored key would count as
    // taken.
    m_sPrevPrivateKey = m_loaded.PriviteKey;
    m_sPrevCardNumber = m_loaded.CardNumber;
    // A file name without a source path means the picture already lies in the avatar folder.
    // ImportPhoto sets both, and Save copies a file only when the source path is set.
    if (m_loaded.Avatar[0] != L'\0') m_sPhotoFileName = m_loaded.Avatar;
  }
  FindControls();

  FillNumberCombo(m_pComboWebRelay, kWebRelayItems);
  FillNumberCombo(m_pComboFloor, kFloorItems);
  if (!editing) {
    if (m_pComboWebRelay) m_pComboWebRelay->SelectItem(0, false, true);
    if (m_pComboFloor) m_pComboFloor->SelectItem(0, false, true);
  } else {
    SelectByTag(m_pComboWebRelay, m_loaded.WebRelay);
    SelectByTag(m_pComboFloor, m_loaded.Floor);
  }

  // Save checks only the length of the private key, so the restriction to digits comes from this
  // edit.
  if (m_pEditKey) m_pEditKey->SetNumberOnly(true);
  if (m_pEditID) {
    m_pEditID->SetText(m_sIDText);
    if (editing) {
      m_pEditID->SetEnabled(false);
      m_pEditID->SetTextColor(kDisabledIdTextColor);
      m_pEditID->SetBkImage(kDisabledIdBackground);
    }
  }
  if (m_pEditName) m_pEditName->SetText(m_sName);
  if (m_pEditEmail) m_pEditEmail->SetText(m_sEmail);
  if (m_pEditPhone) m_pEditPhone->SetText(m_sPhone);
  if (m_pEditCertNumber) m_pEditCertNumber->SetText(m_sCertificateNumber);
  if (m_pEditKey) m_pEditKey->SetText(m_sPrivateKey);
  if (m_pEditCard) m_pEditCard->SetText(m_sCardNumber);
  if (m_pEditMobileAccess) m_pEditMobileAccess->SetText(m_loaded.MobileAccess.Pin);
  if (m_pLabPairing)
    m_pLabPairing->SetText(CPersonnelManager::GetInstance()->GetMobileAccessStatusText(m_loaded.MobileAccess.Status));
  if (m_pEditSearch) m_pEditSearch->SetText(m_sSearchText);

  // Set from the stored values before the combos are touched: when a combo ends up without a
  // selection, ReadControls leaves these members alone and the stored value is written back.
  m_nGender = m_loaded.Gender;
  m_nCertificateType = m_loaded.CertificateType;
  // The stored gender and certificate type are positions in their combos, so they are selected by
  // index, unlike the web relay and the floor, which go by tag.
  if (m_pComboGender) m_pComboGender->SelectItem(m_loaded.Gender, false, true);
  if (m_pComboCertType) m_pComboCertType->SelectItem(m_loaded.CertificateType, false, true);

  if (editing) {
    // A stored date the control cannot show stays as stored until the
    // operator picks a date: it is never replaced by today's date unseen.
    m_bKeepHireDate = !ShowStoredDate(m_pDateHire, m_loaded.HireDate);
    m_bKeepBirthday = !ShowStoredDate(m_pDateBirthday, m_loaded.Birthday);
  }

  // Needs m_nDepartmentID, which was set from the loaded person above, to select the right item.
  FillDepartmentCombo();
  FillGroupList(m_groups, m_assigned);
  SetHeaderFromGroups(m_groups, m_assigned, false);

  if (!m_sPhotoFileName.IsEmpty()) {
    // The stored name is joined to the avatar folder only when it is a plain file name; any other
    // name is logged and no picture is loaded for it.
    if (IsBareFileName(m_sPhotoFileName)) {
      ShowPhoto(GetAvatarFolder() + L"/" + m_sPhotoFileName);
    } else {
      GetLogger()->Warn(L"%s: The stored photo name %s is not shown.", LOG_FUNC, m_sPhotoFileName.GetString());
    }
  }
}

void CAddPersonDlg::FillDepartmentCombo() {
  if (!m_pComboDepartment) return;
  // The returned pairs link each department ID to its item index in the combo. ReadControls needs
  // them to turn the selection back into an ID, and Save takes an empty list to mean that there is
  // no department yet.
  m_departmentPairs = ListDepartmentsIn(m_pComboDepartment, m_departments, m_nDepartmentID);
}

void CAddPersonDlg::AddGroupRow(const AuthorityGroupInfo& group, bool checked) {
  if (!m_pGroupList) return;
  CDialogBuilder builder;
  CControlUI* row = builder.Create(kAddPersonDlgItemLayout, nullptr, nullptr, &m_pm, nullptr);
  if (!row) return;
  // This text is more than display: CheckedGroups parses it back into the number of the group to
  // store, so it must stay a plain decimal ID.
  if (CControlUI* id = m_pm.FindSubControlByName(row, kLabId)) {
    CString text;
    text.Format(L"%d", group.ID);
    id->SetText(text);
  }
  if (CControlUI* name = m_pm.FindSubControlByName(row, kLabName)) {
    CString text;
    text.Format(L"%s", group.Name);
    name->SetText(text);
  }
  m_pGroupList->Add(row);
  // The box starts out as the layout gives it, so only an assigned group has to be ticked.
  if (checked) {
    CControlUI* box = m_pm.FindSubControlByName(row, kCheckboxDeviceItem);
    if (auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr) option->Selected(true, true);
  }
}

void CAddPersonDlg::FillGroupList(const std::vector<AuthorityGroupInfo>& groups, const std::vector<int>& assigned) {
  if (!m_pGroupList) return;
  // Assigned groups are added at once and the others afterwards, each part in the order given.
  // Groups 1, 2, 3, 4 with 2 and 4 assigned show as 2, 4, 1, 3. The pointers refer into groups,
  // which must not change until the second loop is done.
  std::vector<const AuthorityGroupInfo*> others;
  for (const AuthorityGroupInfo& group : groups) {
    if (std::find(assigned.begin(), assigned.end(), group.ID) != assigned.end()) {
      AddGroupRow(group, true);
    } else {
      others.push_back(&group);
    }
  }
  for (const AuthorityGroupInfo* group : others) AddGroupRow(*group, false);
}

void CAddPersonDlg::SetHeaderFromGroups(const std::vector<AuthorityGroupInfo>& groups, const std::vector<int>& assigned,
                                        bool clearWithNotification) {
  if (!m_pHeaderBox) return;
  // An empty list does not count as "all", so the header is not ticked over no rows. With groups
  // 1, 2, 3 and only 1 and 3 assigned, group 2 clears the flag.
  bool all = !groups.empty();
  for (const AuthorityGroupInfo& group : groups) {
    if (std::find(assigned.begin(), assigned.end(), group.ID) == assigned.end()) all = false;
  }
  if (all) {
    m_pHeaderBox->Selected(true, false);
  } else if (clearWithNotification) {
    m_pHeaderBox->Selected(false, true);
  }
}

void CAddPersonDlg::ShowPhoto(const CString& path) {
  if (m_pLabPhoto) m_pLabPhoto->SetBkImage(path);
}

// ------------------------------------------------------------------ events

LRESULT CAddPersonDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER && wParam == kPersonnelIdTimer) {
    // Stopped before the message is shown: a Windows timer repeats, and the message loop of the
    // box would deliver the next tick and open a second box.
    KillTimer(GetHWND(), kPersonnelIdTimer);
    Message(kIdCharactersText);
  }
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

void CAddPersonDlg::OnClickEvent(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  if (!sender) return;
  const CDuiString name = sender->GetName();
  if (name == kBtnOk) {
    Save();
  } else if (name == kPersonnelBtnSearch) {
    SearchGroups();
  } else if (name == kBtnCancel) {
    Close(IDCANCEL);
  } else if (name == kBtnBrowser) {
    ImportPhoto();
  } else if (name == kBtnReset) {
    ResetPhoto();
  } else if (name == kBtnGenerateMobileAccess) {
    GenerateMobileAccess();
  } else if (name == kBtnClearMobileAccess) {
    // Every row's box carries this same name, so the sender itself tells which row was clicked.
    ClearMobileAccess();
  } else if (name == kCheckboxDeviceItem) {
    // A click comes before the box changes: the opposite of its state now
    // is the state it takes.
    if (auto* box = static_cast<COptionUI*>(sender->GetInterface(L"Option"))) OnGroupChecked(box, !box->IsSelected());
  } else if (sender == m_pHeaderBox) {
    // The click arrives before the header changes too, so the rows get the opposite of its present
    // state.
    CheckAllGroups(!m_pHeaderBox->IsSelected());
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CAddPersonDlg::OnTextChangedEvent(TNotifyUI& msg) {
  // The notification comes from every edit of the dialog; only the personnel ID is checked while
  // it is typed.
  if (!msg.pSender || !m_pEditID || msg.pSender->GetName() != m_pEditID->GetName()) return;
  const CString text = m_pEditID->GetText().str();
  // The operator may empty the field. m_sIDText is not cleared with it, so a wrong character typed
  // next brings the last valid ID back. Save reads the field again and sees the real text.
  if (text.IsEmpty()) return;
  if (IsValidPersonnelID(text)) {
    // Remembers the last valid text for the step below: after "A1", typing "-" gives "A1-", which
    // is refused and set back to "A1".
    m_sIDText = text;
    return;
  }
  // Any other character is taken back at once; the reason follows shortly.
  m_pEditID->SetText(m_sIDText);
  // Setting a timer with the same ID replaces the pending one, so several wrong characters within
  // 100 ms lead to one message.
  SetTimer(GetHWND(), kPersonnelIdTimer, kPersonnelIdDelayMs, nullptr);
}

void CAddPersonDlg::OnDateTimeChanged(TNotifyUI& msg) {
  // Once the operator picks a date, the control's date is stored instead of the one that could not
  // be shown.
  if (msg.pSender && msg.pSender == m_pDateHire) m_bKeepHireDate = false;
  if (msg.pSender && msg.pSender == m_pDateBirthday) m_bKeepBirthday = false;
}

void CAddPersonDlg::SearchGroups() {
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText().str()) : m_sSearchText;
  std::vector<AuthorityGroupInfo> groups;
  std::vector<int> assigned;
  // A failed read returns before anything changes, so the rows, the header and the remembered
  // search text still belong together.
  if (!LoadGroups(search, &groups, &assigned)) return;
  m_sSearchText = search;
  if (m_pGroupList) m_pGroupList->RemoveAll();
  FillGroupList(groups, assigned);
  SetHeaderFromGroups(groups, assigned, true);
}

void CAddPersonDlg::CheckAllGroups(bool value) {
  if (!m_pGroupList) return;
  for (int i = 0; i < m_pGroupList->GetCount(); ++i) {
    CControlUI* box = m_pm.FindSubControlByName(m_pGroupList->GetItemAt(i), kCheckboxDeviceItem);
    // The header is not set here; its own click changes it after this method returns.
    if (auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr) option->Selected(value, true);
  }
}

void CAddPersonDlg::OnGroupChecked(COptionUI* box, bool value) {
  if (!m_pHeaderBox || !m_pGroupList || !box) return;
  // One unticked row is enough to clear the header, so the other rows need not be looked at.
  if (!value) {
    m_pHeaderBox->Selected(false, false);
    return;
  }
  bool otherUnchecked = false;
  for (int i = 0; i < m_pGroupList->GetCount(); ++i) {
    CControlUI* other = m_pm.FindSubControlByName(m_pGroupList->GetItemAt(i), kCheckboxDeviceItem);
    auto* option = other ? static_cast<COptionUI*>(other->GetInterface(L"Option")) : nullptr;
    // The clicked box is left out because it still shows its old state. With three rows, two
    // ticked and the third just clicked, no other row is unticked and the header becomes ticked.
    if (option && option != box && !option->IsSelected()) otherUnchecked = true;
  }
  m_pHeaderBox->Selected(!otherUnchecked, false);
}

void CAddPersonDlg::GenerateMobileAccess() {
  if (m_pEditMobileAccess) {
    // A store error gives an empty text, and the PIN in the edit then stays as it is. The new PIN
    // is only shown here; it is stored by Save.
    const CString pin = RunGuardedValue<CString>(
        GetHWND(), LOG_FUNC, [] { return CPersonnelManager::GetInstance()->GenerateUniquePin(); }, CString());
    if (!pin.IsEmpty()) m_pEditMobileAccess->SetText(pin);
  }
  // Status 0 is what WriteInTransaction stores for a new PIN, so the label already shows the
  // status the person will have.
  if (m_pLabPairing) m_pLabPairing->SetText(CPersonnelManager::GetInstance()->GetMobileAccessStatusText(0));
}

void CAddPersonDlg::ClearMobileAccess() {
  // Only the edit is emptied. For a person who has a stored PIN, Save passes the empty text on and
  // WriteInTransaction deletes the stored access.
  if (m_pEditMobileAccess) m_pEditMobileAccess->SetText(L"");
}

void CAddPersonDlg::ResetPhoto() {
  if (m_sPhotoFileName.IsEmpty()) return;
  // Name and source path are cleared together. Save then stores no avatar, and removes the
  // previous file after the record is written; until then Cancel keeps the photo.
  m_sPhotoFileName.Empty();
  m_sPhotoSourcePath.Empty();
  ShowPhoto(kNoPhotoImage);
}

void CAddPersonDlg::ImportPhoto() {
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, L"Picture Files(*.jpg;*.jpeg;*.png)|*.jpg;*.jpeg;*.png||",
                  GetHWND());
  // Held in a variable because lpstrTitle stores only the pointer, which must stay valid until
  // DoModal returns.
  const CString title = CTranslateManager::GetText(L"Import Picture").str();
  dlg.m_ofn.lpstrTitle = title;
  if (dlg.DoModal() != IDOK) return;
  const CString chosen = dlg.GetPathName();
  const CString crop = GetExeFolder() + L"/" + kFacePictureCropName;

  // The engine reads models and runs its networks: a worker does it while
  // the wait dialog shows.
  CFaceDetectionControl* face = Face();
  // Written by the worker and read by this thread; it starts at -1 so that nothing but an explicit
  // 1 counts as success.
  std::atomic<int> result{-1};
  CWaitDlg wait(GetHWND());
  wait.SetMessage(CTranslateManager::GetText(kCheckingFaceText).str());
  std::thread worker([&] {
    result = face->RegisterFacePhoto(chosen, crop);
    // Ends the modal wait, so the result must be written before this call.
    wait.SetState(kWaitFinished);
  });
  wait.ShowModal();
  // The worker uses this method's locals by reference, so it must be joined before any return
  // below.
  worker.join();

  if (result != 1) {
    // The photo shown (and saved) stays as it was.
    Message(face->GetRegisterResultText(result));
    return;
  }
  m_sPhotoSourcePath = crop;
  // Only a proposed name, built from the time. The crop stays in the program folder until Save
  // copies it, and the copy may get another name when this one is taken.
  m_sPhotoFileName.Format(L"%s.png", GetTimeStampString().GetString());
  if (m_pLabPhoto) {
    // The crop keeps its name: the cached picture of the older crop goes.
    m_pLabPhoto->SetBkImage(L"");
    CPaintManagerUI::RemoveImage(m_sPhotoSourcePath);
    m_pLabPhoto->SetBkImage(m_sPhotoSourcePath);
  }
}

// ------------------------------------------------------------------ saving

void CAddPersonDlg::ReadControls() {
  if (m_pEditID) m_sIDText = m_pEditID->GetText().str();
  if (m_pEditName) m_sName = m_pEditName->GetText().str();
  if (m_pComboDepartment) {
    const int index = m_pComboDepartment->GetCurSel();
    // The pairs are searched for the selected index; when none matches, for example without a
    // selection, the department stays as it was.
    for (const auto& [id, item] : m_departmentPairs) {
      if (item == index) m_nDepartmentID = id;
    }
  }
  // A stored index the combo has no item for stays as stored.
  if (m_pComboGender && m_pComboGender->GetCurSel() >= 0) m_nGender = m_pComboGender->GetCurSel();
  if (m_pEditEmail) m_sEmail = m_pEditEmail->GetText().str();
  if (m_pEditPhone) m_sPhone = m_pEditPhone->GetText().str();
  if (m_pComboCertType && m_pComboCertType->GetCurSel() >= 0) m_nCertificateType = m_pComboCertType->GetCurSel();
  if (m_pEditCertNumber) m_sCertificateNumber = m_pEditCertNumber->GetText().str();
  // With the flag set, the stored text is written back exactly as loaded instead of the date the
  // control happens to show.
  if (m_pDateHire) m_sHireDate = m_bKeepHireDate ? CString(m_loaded.HireDate) : DateText(m_pDateHire);
  if (m_pDateBirthday) m_sBirthday = m_bKeepBirthday ? CString(m_loaded.Birthday) : DateText(m_pDateBirthday);
  if (m_pEditKey) m_sPrivateKey = m_pEditKey->GetText().str();
  if (m_pEditCard) m_sCardNumber = m_pEditCard->GetText().str();
}

std::vector<int> CAddPersonDlg::CheckedGroups() {
  std::vector<int> groups;
  if (!m_pGroupList) return groups;
  for (int i = 0; i < m_pGroupList->GetCount(); ++i) {
    CControlUI* row = m_pGroupList->GetItemAt(i);
    CControlUI* box = row ? m_pm.FindSubControlByName(row, kCheckboxDeviceItem) : nullptr;
    auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr;
    CControlUI* id = row ? m_pm.FindSubControlByName(row, kLabId) : nullptr;
    // The group's number comes from the row's ID label, filled by AddGroupRow. A row lacking the
    // box or the label is passed over.
    if (option && option->IsSelected() && id) groups.push_back(WStringToInt(id->GetText().str()));
  }
  return groups;
}

// Writes the person, the PIN and the groups as one unit. It answers an empty text on success and
// otherwise the message to show; it shows nothing itself. Each write runs as a SaveStep with its
// own message, and the savepoint is released only after the last one.
CString CAddPersonDlg::WriteInTransaction(PersonnelInfo& record, const CString& pin, const std::vector<int>& groups) {
  CPersonnelManager* personnel = CPersonnelManager::GetInstance();
  CAuthorityManager* authority = CAuthorityManager::GetInstance();
  CDeviceManager* devices = CDeviceManager::GetInstance();
  const CString loadedPin = m_loaded.MobileAccess.Pin;
  try {
    orvo::store::CSavepoint transaction;
    // For an edit this is already the person's number; for an add the insert below replaces it,
    // and the group rows need the new one.
    int personId = record.ID;
    if (m_nEditFlag == 1) {
      SaveStep(kModifyFailedText, [&] { return personnel->UpdatePersonnel(&record) >= 0; });
      // Three cases for an edit: an emptied PIN deletes the stored access, a different PIN
      // replaces it, and an unchanged one writes nothing, so its pairing status is kept.
      if (pin.IsEmpty() && !loadedPin.IsEmpty()) {
        SaveStep(kModifyFailedText, [&] { return personnel->DeleteMobileAccessByUser(m_loaded.MobileAccess.UserID); });
      } else if (!pin.IsEmpty() && pin != loadedPin) {
        // Starts from the loaded record so that fields not set here carry over. Both statuses go
        // back to 0, and the key is made again because it depends on the PIN.
        MobileAccessInfo credential = m_loaded.MobileAccess;
        credential.UserID = m_nPersonID;
        credential.Status = 0;
        credential.NotifyStatus = 0;
        credential.Pin = pin;
        credential.Key = personnel->GenerateMobileAccessKey(m_sIDText, pin);
        SaveStep(kModifyFailedText, [&] { return personnel->UpsertMobileAccess(credential); });
      }
      // The devices of the groups the person leaves learn it too.
      SaveStep(kDeleteFailedText, [&] {
        // The groups must be read and their devices flagged before the delete, as afterwards the
        // store no longer knows which groups the person had.
        for (int group : authority->GetAuthorityIDsOfUser(personId)) devices->SetDeviceFlagByAuthority(group);
        return authority->DeleteUserAuthorityByUser(personId) >= 0;
      });
    } else {
      SaveStep(kAddFailedText, [&] {
        if (pin.IsEmpty()) {
          // Without a PIN the person is inserted with no mobile access record at all.
          personId = personnel->InsertPersonnel(&record, nullptr);
        } else {
          MobileAccessInfo credential;
          credential.Status = 0;
          credential.NotifyStatus = 0;
          credential.Pin = pin;
          credential.Key = personnel->GenerateMobileAccessKey(m_sIDText, pin);
          personId = personnel->InsertPersonnel(&record, &credential);
        }
        return personId >= 0;
      });
    }
    for (int group : groups) {
      // An edit removed all assignments above, so every ticked group is inserted again, including
      // those the person had before. The devices of each are flagged for the change.
      SaveStep(kAddFailedText, [&] {
        if (authority->InsertUserAuthority(personId, group) < 0) return false;
        devices->SetDeviceFlagByAuthority(group);
        return true;
      });
    }
    SaveStep(m_nEditFlag == 1 ? kModifyFailedText : kAddFailedText, [&] {
      // Runs as a step of its own, so that an error while releasing also reaches the operator as a
      // failed save.
      transaction.Release();
      return true;
    });
    return CString();
  } catch (const SaveFailure& failure) {
    return failure.message;
  } catch (...) {
    // Catches what is thrown outside a step, such as while opening the savepoint or generating the
    // key for a changed PIN.
    return m_nEditFlag == 1 ? kModifyFailedText : kAddFailedText;
  }
}

// Runs in a fixed order: read the controls, check, ask, build the record, copy the photo, write
// the store, delete the old photo, close. Each early return leaves the dialog open with the
// operator's entries.
void CAddPersonDlg::Save() {
  ReadControls();
  CPersonnelManager* personnel = CPersonnelManager::GetInstance();
  const CString pin = m_pEditMobileAccess ? CString(m_pEditMobileAccess->GetText().str()) : CString();
  // An unchanged PIN skips the format and duplicate checks as well as the e-mail question; it
  // would otherwise be found as its own duplicate.
  const bool newPin = !pin.IsEmpty() && pin != m_loaded.MobileAccess.Pin;

  // The checks: each failure keeps the dialog open and writes nothing.
  CString refusal;
  // The chain stops at the first refusal, so one message is shown at a time. The checks ask the
  // store about the ID, key, card and PIN; when such a query fails, the guard answers false and
  // the save ends without writing.
  const bool checked = RunGuarded(GetHWND(), LOG_FUNC, [&] {
    if (m_sIDText.IsEmpty()) {
      refusal = kIdMissingText;
    } else if (m_nEditFlag == 0 && !IsValidPersonnelID(m_sIDText)) {
      // (An edit cannot change the ID; a stored one of another form stays.)
      refusal = kIdCharactersText;
    } else if (!IsValidPersonName(m_sName)) {
      // (The name edit takes at most 63 characters, so this is an empty or
      // blank one: a name of spaces would show as no name at all.)
      refusal = kNameMissingText;
    } else if (m_departmentPairs.empty()) {
      refusal = kNoDepartmentText;
    } else if (m_nEditFlag == 0 && personnel->GetPersonnelCountByPersonnelID(m_sIDText)) {
      refusal = kIdExistsText;
    } else if (!m_sPrivateKey.IsEmpty() && (m_sPrivateKey.GetLength() < 2 || m_sPrivateKey.GetLength() > 8)) {
      refusal = kKeyLengthText;
    } else if (!m_sPrivateKey.IsEmpty() && m_sPrivateKey != m_sPrevPrivateKey &&
               personnel->GetPersonnelCountByPrivateKey(m_sPrivateKey, 0)) {
      refusal = kKeyExistsText;
    } else if (!m_sCardNumber.IsEmpty() && m_sCardNumber != m_sPrevCardNumber &&
               personnel->GetPersonnelCountByCardNumber(m_sCardNumber, 0)) {
      refusal = kCardExistsText;
    } else if (newPin && !IsValidMobileAccessPin(pin)) {
      refusal = kPinFormatText;
    } else if (newPin && personnel->GetMobileAccessCountByPin(pin)) {
      refusal = kPinExistsText;
    }
  });
  if (!checked) return;
  if (!refusal.IsEmpty()) {
    Message(refusal);
    return;
  }
  // Asked before anything is written: Cancel leaves everything as it was.
  if (newPin && !IsValidEmail(m_sEmail) && Ask(kPinWithoutEmailText) != IDOK) return;

  PersonnelInfo record;
  if (m_nEditFlag == 1) {
    // What the dialog does not show stays as stored (a fingerprint
    // reference above all).
    record.ID = m_nPersonID;
    record.Type = m_loaded.Type;
    CopyField(record.FPUrl, m_loaded.FPUrl);
    CopyField(record.FPMD5, m_loaded.FPMD5);
    CopyField(record.Desc, m_loaded.Desc);
    CopyField(record.Reserved, m_loaded.Reserved);
  }
  CopyField(record.PersonnelID, m_sIDText);
  CopyField(record.Name, m_sName);
  record.Gender = m_nGender;
  record.DepartmentID = m_nDepartmentID;
  CopyField(record.Email, m_sEmail);
  CopyField(record.MobilePhone, m_sPhone);
  record.CertificateType = m_nCertificateType;
  CopyField(record.CertificateNumber, m_sCertificateNumber);
  CopyField(record.HireDate, m_sHireDate);
  CopyField(record.Birthday, m_sBirthday);
  CopyField(record.PriviteKey, m_sPrivateKey);
  CopyField(record.CardNumber, m_sCardNumber);
  // The tag is the stored number itself; without a selection it is 0.
  record.WebRelay = SelectedTag(m_pComboWebRelay);
  record.Floor = SelectedTag(m_pComboFloor);

  // A new photo goes into the avatar folder as a new file: another person's
  // photo of the same second is never replaced.
  CString newPhotoFile;
  if (!m_sPhotoFileName.IsEmpty()) {
    // Set only for a newly imported picture, or again after a failed save. A stored photo skips
    // the copy and keeps its name.
    if (!m_sPhotoSourcePath.IsEmpty()) {
      std::error_code ec;
      // The error code is not examined: if the folder cannot be made, the copy below fails and
      // that is reported.
      std::filesystem::create_directories(GetAvatarFolder().ToUtf8(), ec);
      newPhotoFile = CopyFileAsNew(m_sPhotoSourcePath, GetAvatarFolder(), PhotoStem(m_sPhotoFileName), L".png");
      if (newPhotoFile.IsEmpty()) {
        GetLogger()->Error(L"%s: Cannot copy %s into %s.", LOG_FUNC, m_sPhotoSourcePath.GetString(),
                           GetAvatarFolder().GetString());
        m_sPhotoFileName.Empty();
        m_sPhotoSourcePath.Empty();
        Message(kPhotoCopyFailedText);
        return;
      }
      // The name actually used is taken over, since the copy may have had to avoid an existing
      // file. Clearing the source path marks the photo as lying in the avatar folder.
      m_sPhotoFileName = newPhotoFile;
      m_sPhotoSourcePath.Empty();
    }
    CopyField(record.Avatar, m_sPhotoFileName);
    if (IsBareFileName(m_sPhotoFileName)) {
      CString path;
      path.Format(L"%s/%s", GetAvatarFolder().GetString(), m_sPhotoFileName.GetString());
      // The digest is taken from the file in the avatar folder, after the copy, so it describes
      // exactly the file the record names.
      CopyField(record.AvatarMD5, GetFileMD5String(path));
    }
    // The stored photo, untouched by this edit, whose file cannot be read
    // (gone from the avatar folder): its stored digest stays, so that the
    // devices' data is not taken as changed by an edit of other fields.
    if (record.AvatarMD5[0] == 0 && newPhotoFile.IsEmpty() && m_nEditFlag == 1 &&
        m_sPhotoFileName == CString(m_loaded.Avatar)) {
      CopyField(record.AvatarMD5, m_loaded.AvatarMD5);
    }
  }

  // One bit for each means of identification the record holds. The bits are taken from the
  // record's fields rather than the entered texts, so a text that did not fit sets none. A photo
  // and a card give 0x1 | 0x2 = 0x3; adding a private key gives 0x7.
  record.Verification = (record.Avatar[0] ? 0x1 : 0) | (record.CardNumber[0] ? 0x2 : 0) |
                        (record.PriviteKey[0] ? 0x4 : 0) | (record.FPUrl[0] ? 0x8 : 0) |
                        (pin.IsEmpty() ? 0 : kVerificationMobileAccess);

  // The old photo file is still in place at this point, so a failed write leaves the stored person
  // with the photo it names.
  const CString failure = WriteInTransaction(record, pin, CheckedGroups());
  if (!failure.IsEmpty()) {
    // Nothing was stored: the new photo file is not kept either (the dialog
    // keeps its crop, so the next save copies it again).
    if (!newPhotoFile.IsEmpty()) {
      std::error_code ec;
      std::filesystem::remove((GetAvatarFolder() + L"/" + newPhotoFile).ToUtf8(), ec);
      // Save cleared the source path after copying. Without setting it again, the next attempt
      // would take the removed file for one already in the avatar folder.
      m_sPhotoSourcePath = GetExeFolder() + L"/" + kFacePictureCropName;
    }
    GetLogger()->Error(L"%s: %s", LOG_FUNC, failure.GetString());
    Message(failure);
    return;
  }

  // The replaced photo goes only now that the person no longer names it, and
  // only when its stored name is a file of the avatar folder.
  const CString oldPhoto = m_loaded.Avatar;
  // True for an edit whose photo was replaced or reset; an unchanged name keeps its file. A failed
  // deletion is ignored, because the person is already stored.
  if (m_nPersonID > 0 && !oldPhoto.IsEmpty() && oldPhoto != m_sPhotoFileName) {
    if (!IsBareFileName(oldPhoto)) {
      GetLogger()->Warn(L"%s: The stored photo name %s is not deleted.", LOG_FUNC, oldPhoto.GetString());
    } else if (IsFileExist2(GetAvatarFolder() + L"/" + oldPhoto)) {
      std::error_code ec;
      std::filesystem::remove((GetAvatarFolder() + L"/" + oldPhoto).ToUtf8(), ec);
    }
  }
  Close(IDOK);
}
