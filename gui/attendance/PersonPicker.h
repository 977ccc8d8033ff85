#pragma once
// The person choice of the schedule and leave dialogs: the department and
// person check tree (a ticked department chooses everyone below it), the
// list of the chosen persons beside it with their count, and the tree
// filter. The dialog owns the controls; the picker fills them.
#include <vector>

#include "gui/shell/common/PersonTree.h"
#include "platform/duilib/UIlib.h"

// The names of the controls and row labels of one dialog's person choice.
struct PersonPickerNames {
  LPCTSTR checkBox;       // the check box of every tree node
  LPCTSTR rowId;          // label of a chosen-person row: the person's ID
  LPCTSTR rowPersonnelId; // label of a chosen-person row: the PersonnelID
};

class CPersonPicker {
 public:
  explicit CPersonPicker(const PersonPickerNames& names) : m_names(names) {}

  // Binds the controls (any may be null) and builds the tree; in read-only
  // form every node and check box is disabled and the filter controls are
  // too. Store errors pass to the caller.
  void Build(CTreeViewExUI* tree, CListUI* chosen, CLabelUI* count, CEditUI* filterEdit, CButtonUI* filterButton,
             bool readOnly);
  // Ticks the person's node (with notification); false when the tree has
  // no such person.
  bool Choose(const CString& personnelId);
  // Fills the chosen-person list and the count from the ticked person nodes.
  void RefreshChosen();
  // A tree node's box changed (the sender of its "selectchanged"): a
  // department's state goes to everyone below it, then the chosen list is
  // filled again.
  void OnTreeCheck(CControlUI* checkBox);
  // The tree filter with the filter edit's text.
  void Filter();
  // The PersonnelIDs of the chosen-person rows, in order, empty ones skipped.
  std::vector<CString> ChosenPersons() const;
  CPersonTree& Tree() { return m_tree; }

 private:
  PersonPickerNames m_names;
  CPersonTree m_tree;
  CListUI* m_pChosen = nullptr;
  CLabelUI* m_pCount = nullptr;
  CEditUI* m_pFilterEdit = nullptr;
};
