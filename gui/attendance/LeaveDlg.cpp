/*
 * Stores a span of leave for each chosen person. InitWindow fills the leave types, loads the entry
 * and then builds the person picker; each step uses what the one before it left behind. Tree and
 * filter events go to the picker, which keeps the list of chosen persons current. Save takes the
 * persons from that list, checks the input and does its writes inside one savepoint.
 */
#include "gui/attendance/LeaveDlg.h"

#include "core/log/Logger.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/Leave.h"
#include "gui/attendance/AttendanceLeaveView.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

const PersonPickerNames kPickerNames = {L"checkbox_tree_item", L"label_list_item_id", L"label_list_item_personnelID"};

CString MinuteText(const SYSTEMTIME& st) {
  return FormatWString(L"%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute).c_str();
}

// Today's date at the given time, with seconds and milliseconds cleared so that no part of the
// current time is left over.
SYSTEMTIME Today(int hour, int minute) {
  SYSTEMTIME st{};
  COleDateTime::GetCurrentTime().GetAsSystemTime(st);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = st.wMilliseconds = 0;
  return st;
}

// Copies text into a fixed field; false when it does not fit.
template <size_t N>
bool CopyField(wchar_t (&field)[N], const CString& text) {
  // The length must stay below N to leave room for the terminating null: a field of 20 characters
  // takes at most 19.
  if (static_cast<size_t>(text.GetLength()) >= N) return false;
  SafeWcscpy(field, N, text.GetString());
  return true;
}

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CLeaveDlg, CAttendanceDlg)
DUI_ON_CLICK_CTRNAME(L"btn_filter_alternative", CLeaveDlg::OnFilter)
DUI_ON_SELECTCHANGED_CTRNAME(L"checkbox_tree_item", CLeaveDlg::OnTreeCheck)
DUI_END_MESSAGE_MAP()

CLeaveDlg::CLeaveDlg(int leaveId, HWND owner) : CAttendanceDlg(owner), m_nLeaveId(leaveId), m_picker(kPickerNames) {}

void CLeaveDlg::InitWindow() {
  m_pCombo = FindControlAs<CComboUI>(m_pm, L"leave_combo", L"Combo");
  m_pBegin = FindControlAs<CDateTimeUI>(m_pm, L"leave_date_begin", L"DateTime");
  m_pEnd = FindControlAs<CDateTimeUI>(m_pm, L"leave_date_end", L"DateTime");
  m_pRemarks = FindControlAs<CEditUI>(m_pm, L"leave_edit_remarks", L"Edit");
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) title->SetText(m_nLeaveId < 1 ? L"Add Leave" : L"Modify Leave");
  bool loaded = true;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    // The type items must exist before LoadLeave, which finds the stored type by comparing item
    // tags.
    FillLeaveTypeItems(m_pCombo, 0);
    // Must run before the picker is built: it sets m_sPersonnelId, and a non-empty one makes the
    // tree and the filter read-only.
    loaded = LoadLeave();
    CListUI* chosen = FindControlAs<CListUI>(m_pm, L"leave_list", L"List");
    m_picker.Build(FindControlAs<CTreeViewExUI>(m_pm, L"leave_tree_alternative", L"TreeViewEx"), chosen,
                   FindControlAs<CLabelUI>(m_pm, L"SelectedCount", L"Label"),
                   FindControlAs<CEditUI>(m_pm, L"edit_filter_alternative", L"Edit"),
                   FindControlAs<CButtonUI>(m_pm, L"btn_filter_alternative", L"Button"), !m_sPersonnelId.IsEmpty());
    if (chosen && !m_sPersonnelId.IsEmpty()) chosen->SetEnabled(false);
    if (!m_sPersonnelId.IsEmpty()) m_picker.Choose(m_sPersonnelId);
    // Needed in both modes, since a new entry also has to show its count of zero chosen persons.
    m_picker.RefreshChosen();
  });
  if (!loaded) {
    // While the dialog is not visible yet, the message box takes the parent window as its owner
    // instead.
    ShowMessageBox(IsWindowVisible(GetHWND()) ? GetHWND() : GetParentWnd(), kCaptionConfirmation,
                   L"Failed to get leave managerment, please try again", MB_OK);
    Close(IDOK);
  }
}

bool CLeaveDlg::LoadLeave() {
  // The default span is the whole of today, 00:00 to 23:59. When modifying, each end is replaced
  // only if its stored text gives a valid time.
  const SYSTEMTIME begin = Today(0, 0);
  const SYSTEMTIME end = Today(23, 59);
  if (m_pBegin) m_pBegin->SetTime(&begin);
  if (m_pEnd) m_pEnd->SetTime(&end);
  int index = 0;
  if (m_nLeaveId >= 1) {
    LeaveInfo info;
    if (CLeaveManager::GetInstance()->GetLeaveByID(m_nLeaveId, &info) < 0) return false;
    SYSTEMTIME st{};
    if (COleDateTime start = StringToDateTime(info.StartTime); IsDateTimeValid(start) && start.GetAsSystemTime(st) &&
                                                                m_pBegin) {
      m_pBegin->SetTime(&st);
    }
    if (COleDateTime stop = StringToDateTime(info.EndTime); IsDateTimeValid(stop) && stop.GetAsSystemTime(st) && m_pEnd) {
      m_pEnd->SetTime(&st);
    }
    if (m_pRemarks) m_pRemarks->SetText(info.Remarks);
    m_sPersonnelId = info.PerID;
    // Starting from -1 means that a stored type missing from the combo selects nothing here,
    // instead of falling back to the first item as a new entry does.
    index = -1;
    for (int i = 0; m_pCombo && i < m_pCombo->GetCount(); ++i) {
      if (static_cast<int>(m_pCombo->GetItemAt(i)->GetTag()) == info.Type) {
        index = i;
        break;
      }
    }
  }
  if (m_pCombo && index >= 0 && index < m_pCombo->GetCount()) m_pCombo->SelectItem(index, false, false);
  return true;
}

// The type ID travels in the item's tag, not in its position. No selection gives 0, which Save
// refuses along with negative values.
int CLeaveDlg::GetSelectedLeaveType() const {
  const int index = m_pCombo ? m_pCombo->GetCurSel() : -1;
  CControlUI* item = index >= 0 ? m_pCombo->GetItemAt(index) : nullptr;
  return item ? static_cast<int>(item->GetTag()) : 0;
}

void CLeaveDlg::OnFilter(TNotifyUI&) { m_picker.Filter(); }

void CLeaveDlg::OnTreeCheck(TNotifyUI& msg) {
  RunGuarded(GetHWND(), LOG_FUNC, [&] { m_picker.OnTreeCheck(msg.pSender); });
}

void CLeaveDlg::Save() {
  const CString start = m_pBegin ? MinuteText(m_pBegin->GetTime()) : CString();
  const CString end = m_pEnd ? MinuteText(m_pEnd->GetTime()) : CString();
  // The padded texts compare in time order, so "2024-05-01 09:00" is below "2024-05-01 18:00".
  // Seconds are not part of the text, and a start and end in the same minute pass.
  if (start > end) {
    ShowMessage(L"The end time of leave cannot be earlier than start time of leave.");
    return;
  }
  const std::vector<CString> persons = m_picker.ChosenPersons();
  if (persons.empty()) {
    ShowMessage(L"Please select at least one person.");
    return;
  }
  const int type = GetSelectedLeaveType();
  if (type <= 0) {
    ShowMessage(L"Please select the leave type.");
    return;
  }
  LeaveInfo entry;
  entry.Type = type;
  CopyField(entry.StartTime, start);
  CopyField(entry.EndTime, end);
  CopyField(entry.Remarks, m_pRemarks ? CString(m_pRemarks->GetText()) : CString());
  // The new entries first, then the modified one goes: all or nothing.
  const bool kept = orvo::store::RunInSavepoint([&] {
    // Each person gets a copy of the shared entry that differs only in PerID. Modifying one
    // person's leave is thus one insert and one delete, while adding for three persons is three
    // inserts. Any failed step throws, which ends the work before later steps run and leaves kept
    // false.
    for (const CString& person : persons) {
      LeaveInfo row = entry;
      if (!CopyField(row.PerID, person) || CLeaveManager::GetInstance()->InsertLeave(&row) < 0)
        throw std::runtime_error("leave insert failed");
    }
    if (m_nLeaveId >= 1 && CLeaveManager::GetInstance()->DeleteLeave(m_nLeaveId) < 0)
      throw std::runtime_error("leave delete failed");
  });
  if (!kept) {
    ShowMessage(L"Save data faild!");
    return;
  }
  Close(IDOK);
}
