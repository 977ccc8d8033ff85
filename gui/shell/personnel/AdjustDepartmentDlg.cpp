/*
 * Moves a chain of persons into one department picked from a drop-down. Opening the window writes
 * the names into the text box and fills the combo, keeping a (department ID, item index) pair for
 * each item. The OK button turns the selected index back into an ID through those pairs and hands
 * the whole chain to the personnel manager. SetPersons has to run before the window opens, because
 * both the name text and the preselected department come from the chain.
 */
#include "gui/shell/personnel/AdjustDepartmentDlg.h"

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/DepartmentOrder.h"

DUI_BEGIN_MESSAGE_MAP(CAdjustDepartmentDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CAdjustDepartmentDlg::OnControlClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMSELECT, CAdjustDepartmentDlg::OnDepartmentChosen)
DUI_END_MESSAGE_MAP()

CAdjustDepartmentDlg::CAdjustDepartmentDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

void CAdjustDepartmentDlg::InitWindow() {
  m_pEdtPerson = static_cast<CRichEditUI*>(m_pm.FindControl(kEdtPerson));
  m_pCmbDepartment = static_cast<CComboUI*>(m_pm.FindControl(kCmbDepartment));
  FillPersonText();
  FillDepartments();
}

// "Name(personnel ID)" of each person, joined with the ideographic comma.
void CAdjustDepartmentDlg::FillPersonText() {
  if (!m_pWalk) return;
  CString text;
  // The walk pointer itself is advanced and ends null, so the text is built once for each
  // SetPersons call. m_pFirst stays on the head for OnMove.
  for (; m_pWalk; m_pWalk = m_pWalk->next) {
    CString person;
    person.Format(L"%s(%s)", m_pWalk->Name, m_pWalk->PersonnelID);
    if (text.IsEmpty()) {
      text = person;
    } else {
      CString joined;
      joined.Format(L"%s\u3001%s", text.GetString(), person.GetString());
      text = joined;
    }
  }
  if (m_pEdtPerson) m_pEdtPerson->SetText(text);
}

void CAdjustDepartmentDlg::FillDepartments() {
  // Emptied before the read, so if the read fails no old pair is left and OnMove finds no
  // department to move to.
  m_departments.clear();
  if (!m_pCmbDepartment) return;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    DepartmentInfo* head = CAccountManager::GetInstance()->GetDepartmentList();
    // The names are copied into the result here, so the list can be freed on the next line before
    // the combo is filled.
    const std::vector<ListedDepartment> listed = DepartmentsInTreeOrder(head);
    CAccountManager::GetInstance()->FreeDepartmentList(head);
    // The first person's department is preselected; with no persons, -1 is passed as the chosen
    // ID.
    m_departments = ListDepartmentsIn(m_pCmbDepartment, listed, m_pFirst ? m_pFirst->DepartmentID : -1);
  });
}

void CAdjustDepartmentDlg::OnDepartmentChosen(TNotifyUI& msg) {
  if (m_pCmbDepartment && msg.pSender == m_pCmbDepartment) m_pCmbDepartment->SetToolTip(m_pCmbDepartment->GetText());
}

void CAdjustDepartmentDlg::OnControlClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnMove();
    Close(1);
    return;
  }
  if (name == kBtnCancel || name == L"closebtn") {
    Close(2);
    return;
  }
  COrvoBaseDlg::OnClick(msg);
}

// All or none (the store moves the whole chain in one transaction); a
// failure is reported and the dialog still closes with 1.
void CAdjustDepartmentDlg::OnMove() {
  if (!m_pCmbDepartment || !m_pFirst) return;
  const int index = m_pCmbDepartment->GetCurSel();
  // 0 means nothing matched, as with an index of -1 when no item is selected. With pairs (7, 0)
  // and (9, 1), index 1 gives department 9.
  int department = 0;
  for (const auto& [id, itemIndex] : m_departments) {
    if (itemIndex == index) department = id;
  }
  if (department == 0) return;
  if (CPersonnelManager::GetInstance()->SetPersonnelDepartment(m_pFirst, department) < 0)
    ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Modify operate failed.", MB_OK);
}
