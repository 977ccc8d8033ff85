#pragma once
// The department and person check tree of the picker dialogs (mobile
// access, authority group, shift schedule, leave): departments with their
// sub-departments and persons, every node a check box and a record held as
// the node's tag. The records belong to the tree: FreeTreeNodeData frees
// those of a subtree, and whatever is left goes with the tree control when
// its window is destroyed, so a dialog never frees them after its window.
#include <functional>
#include <map>
#include <vector>

#include "platform/duilib/UIlib.h"

enum : int { kTreeNodeDepartment = 1, kTreeNodePerson = 2 };

// The record of one node.
struct PersonTreeItem {
  int Kind = 0;          // kTreeNodeDepartment or kTreeNodePerson
  int ID = 0;            // the department's ID, or the person's User.ID
  int DepartmentID = 0;  // the department itself, or the person's department
  int ParentID = 0;      // a department's parent department
  bool Leaf = false;     // a department that holds no sub-departments
  CString PersonnelID;   // persons only
  CString Name;          // the department's or person's name (the node's text)
  CString DepartmentName;
};

// The check box the pickers give every node: 29 x 26, the drawn box at
// 10,6-24,20.
inline constexpr wchar_t kPersonTreeCheckBoxStyle[] =
    L"height=\"26\" width=\"29\" normalimage=\"file='ButtonCheckboxOff.png' dest='10,6,24,20'\" "
    L"selectedimage=\"file='ButtonCheckboxON.png' dest='10,6,24,20'\"";

// How the nodes are made.
struct PersonTreeStyle {
  CString checkBoxName = L"option_tree_item_checkbox";
  CString checkBoxAttributes = kPersonTreeCheckBoxStyle;
  CString textAttributes = L"font=\"3\"";
  int nodeHeight = 26;
  // false: every node and check box disabled (a dialog's edit mode).
  bool enabled = true;
  // true: a department shows only once a person was added below it.
  bool onlyWithPersons = false;
};

// The node's record (null for a node without one).
PersonTreeItem* GetPersonTreeItem(CTreeNodeData* node);

// Frees the records of the nodes below node, depth first (the whole tree
// for null), then removes those nodes. A null tree does nothing.
void FreeTreeNodeData(CTreeViewExUI* tree, CTreeNodeData* node);
// The first node, depth first from the top-level nodes, whose record has
// this kind and exactly this PersonnelID; null for none.
CTreeNodeData* FindPersonNode(CTreeViewExUI* tree, const CString& personnelId, int kind = kTreeNodePerson);
// Every child of the node (and, with recurse, every descendant) gets the
// visibility; a null node does nothing.
void SetChildNodesVisible(CTreeNodeData* node, bool visible, bool recurse);
// The node's parent (and, with recurse, every further ancestor) gets the
// visibility; a null node does nothing.
void SetParentNodesVisible(CTreeNodeData* node, bool visible, bool recurse);
// The ticked nodes of the whole tree, depth first, a node before its
// children.
std::vector<CTreeNodeData*> CollectCheckedNodes(CTreeViewExUI* tree);

// A label of a chosen-person row (the list beside a picker's tree): the
// text left-aligned with 16 pixels before it, font 3, cut with an
// ellipsis; a fixed width when width is above 0 (else the room left), a
// name when given.
CLabelUI* MakeChosenPersonLabel(LPCTSTR name, const CString& text, int width);

class CPersonTree {
 public:
  // The persons shown under one department, in the order shown.
  using PersonSource = std::function<std::vector<PersonTreeItem>(const PersonTreeItem& department)>;

  explicit CPersonTree(CTreeViewExUI* tree = nullptr);
  void SetTree(CTreeViewExUI* tree);
  CTreeViewExUI* GetTree() const { return m_pTree; }

  // Empties the tree and builds it: the departments whose parent is 0 at
  // the top, under each department first its sub-departments (unless it is
  // a leaf) and then its persons; each department once, whatever its rows
  // say about their parents. Departments come from the department
  // store in its order; persons from `persons`, by default every person of
  // the department in the order of their IDs. Store errors pass to the
  // caller (its store guard); the tree then holds what was built so far.
  void Build(const PersonTreeStyle& style, const PersonSource& persons = {});
  // Frees every record and empties the tree and the maps.
  void Clear();

  CTreeNodeData* FindDepartmentNode(int departmentId) const;
  CTreeNodeData* FindPersonNodeByID(int userId) const;
  const std::map<int, CTreeNodeData*>& DepartmentNodes() const { return m_departments; }
  const std::map<int, CTreeNodeData*>& PersonNodes() const { return m_persons; }

  // The shared tree filter. Empty text: every node shown. Otherwise every
  // node is hidden, then each department (in ascending ID) whose name holds
  // the text (case-sensitive) and that is still hidden is shown with its
  // ancestors and its whole subtree, then each person (in ascending ID)
  // whose name holds it and that is still hidden is shown with its
  // ancestors.
  void Filter(const CString& text);
  // The records of the ticked person nodes, depth first.
  std::vector<PersonTreeItem*> CheckedPersons() const;
  // Follows a change of a node's check box (the sender of its
  // "selectchanged"): a department's state goes to every department and
  // person below it, hidden ones too, without a notification each, so the
  // dialog rebuilds its list of chosen persons once. A person's box
  // changes nothing else; a control outside the tree does nothing.
  void FollowCheck(CControlUI* checkBox);

 private:
  // Adds the departments below parentId; a department already in the tree
  // (damaged rows whose parents run in a circle) is left out, so the build
  // ends.
  void AddDepartments(CTreeNodeData* parent, int parentId, const PersonTreeStyle& style, const PersonSource& persons);
  CTreeNodeData* AddNode(CTreeNodeData* parent, PersonTreeItem* record, const PersonTreeStyle& style);

  CTreeViewExUI* m_pTree = nullptr;
  std::map<int, CTreeNodeData*> m_departments;
  std::map<int, CTreeNodeData*> m_persons;
};
