/*
 * Carries a choice of persons from ticks in a tree to rows in a list, and from those rows to the
 * IDs a dialog saves. Build must come first, since it binds the tree and the controls that the
 * other methods use. ChosenPersons reads the rows and not the ticks, so RefreshChosen has to
 * follow a change of ticks before the result is current.
 */
#include "gui/attendance/PersonPicker.h"

#include "core/util/StringUtil.h"

void CPersonPicker::Build(CTreeViewExUI* tree, CListUI* chosen, CLabelUI* count, CEditUI* filterEdit,
                          CButtonUI* filterButton, bool readOnly) {
  m_pChosen = chosen;
  m_pCount = count;
  m_pFilterEdit = filterEdit;
  if (filterEdit) filterEdit->SetEnabled(!readOnly);
  if (filterButton) filterButton->SetEnabled(!readOnly);
  m_tree.SetTree(tree);
  PersonTreeStyle style;
  style.checkBoxName = m_names.checkBox;
  style.enabled = !readOnly;
  m_tree.Build(style);
  if (tree) tree->NeedUpdate();
}

bool CPersonPicker::Choose(const CString& personnelId) {
  CTreeNodeData* node = FindPersonNode(m_tree.GetTree(), personnelId, kTreeNodePerson);
  if (!node) return false;
  node->SetChecked(true, true);
  return true;
}

void CPersonPicker::RefreshChosen() {
  if (m_pChosen) m_pChosen->RemoveAll();
  int rows = 0;
  for (const PersonTreeItem* person : m_tree.CheckedPersons()) {
    // Counted before the check for a list, so the number is right even when only the count label
    // exists.
    ++rows;
    if (!m_pChosen) continue;
    auto* row = new CListHBoxElementUI;
    row->SetFixedHeight(30);
    CLabelUI* id = MakeChosenPersonLabel(m_names.rowId, FormatWString(L"%d", person->ID).c_str(), 58);
    id->SetTag(static_cast<UINT_PTR>(person->ID));
    row->Add(id);
    row->Add(MakeChosenPersonLabel(m_names.rowPersonnelId, person->PersonnelID, 132));
    row->Add(MakeChosenPersonLabel(nullptr, person->Name, 0));
    row->Add(MakeChosenPersonLabel(nullptr, person->DepartmentName, 130));
    // The list holds the row from here on, until the RemoveAll of the next refresh drops it.
    m_pChosen->Add(row);
  }
  if (!m_pCount) return;
  // The count's form ("%d selected") is a text of the program, translated.
  const CDuiString format = m_pCount->GetCustomAttribute(L"textformat");
  // With three ticked persons, "%d selected" becomes "3 selected". A translation has to keep the
  // one %d, because rows is passed for it; a label without the attribute gets an empty text.
  m_pCount->SetText(format.IsEmpty() ? L"" : FormatWString(CTranslateManager::GetText(format).GetString(), rows).c_str());
}

void CPersonPicker::OnTreeCheck(CControlUI* checkBox) {
  // Must precede the refresh, so that the persons below a ticked department are ticked when the
  // list is filled.
  m_tree.FollowCheck(checkBox);
  RefreshChosen();
}

void CPersonPicker::Filter() { m_tree.Filter(m_pFilterEdit ? CString(m_pFilterEdit->GetText()) : CString()); }

std::vector<CString> CPersonPicker::ChosenPersons() const {
  std::vector<CString> persons;
  if (!m_pChosen) return persons;
  for (int i = 0; i < m_pChosen->GetCount(); ++i) {
    auto* row = static_cast<CContainerUI*>(m_pChosen->GetItemAt(i)->GetInterface(L"Container"));
    // Found by the same label name that RefreshChosen gave it, so both places must use the same
    // member of m_names.
    CControlUI* label = row ? row->FindSubControl(m_names.rowPersonnelId) : nullptr;
    if (label && !label->GetText().IsEmpty()) persons.push_back(CString(label->GetText()));
  }
  return persons;
}
