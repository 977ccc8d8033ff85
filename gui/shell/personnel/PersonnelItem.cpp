/*
 * Wraps one row of the person list, built from the row layout, so that page code can read and
 * write its cells without knowing control names. The row's controls are its only storage: a getter
 * reads back what a setter wrote into a label, its tag or the check box. A label the layout lacks
 * is skipped on writing and reads as empty text or 0. A free function turns a person's
 * verification bits into display text.
 */
#include "gui/shell/personnel/PersonnelItem.h"

#include "core/util/StringUtil.h"
#include "gui/shell/framework/ControlNames.h"

CPersonnelItem::CPersonnelItem(CPaintManagerUI* manager) : CListItemBase(manager, kPersonnelItemLayout) {
  m_pCheckBox = static_cast<COptionUI*>(FindRowControl(kPersonnelLstCheckboxPersonnelItem));
  m_pBtnEdit = static_cast<CButtonUI*>(FindRowControl(kPersonnelLstBtnOperationEdit));
  m_pBtnDelete = static_cast<CButtonUI*>(FindRowControl(kPersonnelLstBtnOperationDelete));
  BindButton(kPersonnelLstCheckboxPersonnelItem);
  BindButton(kPersonnelLstBtnOperationEdit);
  BindButton(kPersonnelLstBtnOperationDelete);
}

void CPersonnelItem::SetLabel(LPCTSTR name, LPCTSTR text) {
  if (CControlUI* label = FindRowControl(name)) label->SetText(text);
}

CDuiString CPersonnelItem::GetLabel(LPCTSTR name) const {
  CControlUI* label = FindRowControl(name);
  return label ? label->GetText() : CDuiString();
}

// Writes the label directly instead of through SetLabel because the ID is kept twice: as text for
// display and as the tag, which GetID reads without parsing.
void CPersonnelItem::SetID(unsigned id) {
  CControlUI* label = FindRowControl(kPersonnelLstLabId);
  if (!label) return;
  CDuiString text;
  text.Format(L"%u", id);
  label->SetText(text);
  label->SetTag(id);
}

unsigned CPersonnelItem::GetID() const {
  CControlUI* label = FindRowControl(kPersonnelLstLabId);
  return label ? static_cast<unsigned>(label->GetTag()) : 0;
}

void CPersonnelItem::SetPersonnelID(LPCTSTR text) { SetLabel(kPersonnelLstLabPersonnelId, text); }
CDuiString CPersonnelItem::GetPersonnelID() const { return GetLabel(kPersonnelLstLabPersonnelId); }
void CPersonnelItem::SetName(LPCTSTR text) { SetLabel(kPersonnelLstLabName, text); }
CDuiString CPersonnelItem::GetName() const { return GetLabel(kPersonnelLstLabName); }
void CPersonnelItem::SetDepartmentName(LPCTSTR text) { SetLabel(kPersonnelLstLabDepartmentName, text); }
void CPersonnelItem::SetVerificationMode(LPCTSTR text) { SetLabel(kPersonnelLstLabVerificationMode, text); }
void CPersonnelItem::SetCreatedTime(LPCTSTR text) { SetLabel(kPersonnelLstLabCreatedTime, text); }

void CPersonnelItem::SetDepartmentID(unsigned id) {
  CDuiString text;
  text.Format(L"%u", id);
  SetLabel(kPersonnelLstLabDepartmentId, text);
}

// The ID has no tag here, so it is parsed back from the "%u" text that SetDepartmentID wrote.
int CPersonnelItem::GetDepartmentID() const { return WStringToInt(GetLabel(kPersonnelLstLabDepartmentId).str()); }

void CPersonnelItem::SetChecked(bool checked) {
  // The second argument raises the select-changed notification, so a caller that sets many rows
  // must expect its own handler to run for each.
  if (m_pCheckBox) m_pCheckBox->Selected(checked, true);
}

bool CPersonnelItem::IsChecked() const { return m_pCheckBox && m_pCheckBox->IsSelected(); }

CDuiString VerificationText(int verification) {
  static constexpr struct {
    int bit;
    const wchar_t* word;
  } kWords[] = {{0x1, L"Face"}, {0x2, L"Card"}, {0x4, L"Code"}, {0x10, L"BLE"}};
  CDuiString text;
  for (const auto& w : kWords) {
    if (verification & w.bit) text += CTranslateManager::GetText(w.word) + L"/";
  }
  // Each word was added with a "/" behind it, so 0x13 gives "Face/Card/BLE/" and loses the last
  // character here. With no known bit set, as for 0x8, the text is empty and must not be cut.
  if (!text.IsEmpty()) text = text.Left(text.GetLength() - 1);
  return text;
}
