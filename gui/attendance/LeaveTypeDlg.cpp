/*
 * Adds or renames a leave type through a single name field. InitWindow shows the stored name when
 * there is one, and Save takes a separate path for a new type and for an existing one. Both paths
 * refuse a name already in use before they write.
 */
#include "gui/attendance/LeaveTypeDlg.h"

#include "core/log/Logger.h"
#include "data/attendance/LeaveType.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {
constexpr wchar_t kEditName[] = L"edit_name";
constexpr wchar_t kLeaveTypeExistsText[] = L"The leave type name has already existed.";
}  // namespace

CLeaveTypeDlg::CLeaveTypeDlg(int leaveTypeId, HWND owner) : CAttendanceDlg(owner), m_nLeaveTypeId(leaveTypeId) {}

void CLeaveTypeDlg::InitWindow() {
  m_pEditName = FindControlAs<CEditUI>(m_pm, kEditName, L"Edit");
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) {
    title->SetText(m_nLeaveTypeId > 0 ? L"Modify Leave Type" : L"Add Leave Type");
  }
  // The title is set before this return, so it is right even when the skin has no name field.
  if (!m_pEditName) return;
  m_pEditName->SetText(L"");
  if (m_nLeaveTypeId <= 0) return;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    LeaveTypeInfo info;
    if (CLeaveTypeManager::GetInstance()->GetLeaveTypeByID(static_cast<unsigned>(m_nLeaveTypeId), &info)) {
      m_pEditName->SetText(info.Name);
    }
  });
}

void CLeaveTypeDlg::Save() {
  if (!m_pEditName) return;
  const CString name = m_pEditName->GetText();
  if (name.IsEmpty()) {
    ShowMessage(L"Please enter the leave type name.");
    return;
  }
  CLeaveTypeManager* types = CLeaveTypeManager::GetInstance();
  if (m_nLeaveTypeId <= 0) {
    if (types->GetLeaveTypeCountByName(name)) {
      ShowMessage(kLeaveTypeExistsText);
      return;
    }
    if (types->InsertLeaveType(name) < 0) {
      ShowMessage(L"Adding leave type failed.");
      return;
    }
    Close(IDOK);
    return;
  }
  LeaveTypeInfo stored;
  // The name is read again at save time, so the comparison uses what the store holds now and not
  // what was shown on opening.
  const bool found = types->GetLeaveTypeByID(static_cast<unsigned>(m_nLeaveTypeId), &stored);
  // This has to come before the count, which would otherwise find the type's own unchanged name
  // and report it as taken.
  if (found && name == stored.Name) {
    Close(IDCANCEL);  // nothing changed, nothing to write
    return;
  }
  if (types->GetLeaveTypeCountByName(name)) {
    ShowMessage(kLeaveTypeExistsText);
    return;
  }
  // Success is a true result here, whereas InsertLeaveType above signals failure with a negative
  // one.
  if (!types->UpdateLeaveType(m_nLeaveTypeId, name)) {
    ShowMessage(L"Modifying leave type failed.");
    return;
  }
  Close(IDOK);
}
