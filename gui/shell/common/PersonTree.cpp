/*
 * Builds a tree of departments and persons from the stores, and filters, searches and ticks it.
 * Each node's tag holds a heap record that the node does not free itself, so records are deleted
 * before their nodes are removed, or by a destroy handler that SetTree registers on the control.
 * CPersonTree also keeps maps from IDs to nodes; Build fills them, Filter walks them, and Clear
 * empties them together with the tree. Checks and lookups by PersonnelID walk the nodes instead.
 */
#include "gui/shell/common/PersonTree.h"

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "data/personnel/Personnel.h"

namespace {

// Calls fn on a node before its children, and not on the starting node itself; a null node starts
// at the roots. The child count is read once per level, so fn must not add or remove nodes.
void ForEachBelow(CTreeViewExUI* tree, CTreeNodeData* node, const std::function<void(CTreeNodeData*)>& fn) {
  const int count = node ? node->GetChildCount() : tree->GetRootCount();
  for (int i = 0; i < count; ++i) {
    CTreeNodeData* child = node ? node->GetChild(i) : tree->GetRootNode(i);
    fn(child);
    ForEachBelow(tree, child, fn);
  }
}

// Frees the records of a tree that goes away with its window.
bool FreeRecordsOnDestroy(void* control) {
  // The event passes an untyped pointer, so it goes back to CControlUI first and is then asked for
  // its tree interface; a control without one is left alone.
  auto* tree = control ? static_cast<CTreeViewExUI*>(static_cast<CControlUI*>(control)->GetInterface(L"TreeViewEx"))
                       : nullptr;
  if (!tree) return false;
  ForEachBelow(tree, nullptr, [](CTreeNodeData* n) {
    delete GetPersonTreeItem(n);
    // A zero tag makes GetPersonTreeItem answer null afterwards instead of a freed record.
    n->SetTag(0);
  });
  return true;
}

bool Contains(const CString& text, const CString& part) { return text.str().find(part.str()) != std::wstring::npos; }

}  // namespace

PersonTreeItem* GetPersonTreeItem(CTreeNodeData* node) {
  return node ? reinterpret_cast<PersonTreeItem*>(node->GetTag()) : nullptr;
}

void FreeTreeNodeData(CTreeViewExUI* tree, CTreeNodeData* node) {
  if (!tree) return;
  // Runs before any node is removed, since the tags are the only owners of the records. The record
  // of the starting node itself is kept. The maps of a CPersonTree are not updated here, so its
  // Clear empties them itself.
  ForEachBelow(tree, node, [](CTreeNodeData* n) {
    delete GetPersonTreeItem(n);
    n->SetTag(0);
  });
  if (!node) {
    tree->RemoveAll();
    return;
  }
  while (node->GetChildCount() > 0) tree->RemoveNode(node->GetChild(node->GetChildCount() - 1));
}

CTreeNodeData* FindPersonNode(CTreeViewExUI* tree, const CString& personnelId, int kind) {
  if (!tree) return nullptr;
  CTreeNodeData* found = nullptr;
  std::function<void(CTreeNodeData*)> search = [&](CTreeNodeData* node) {
    const int count = node ? node->GetChildCount() : tree->GetRootCount();
    // Testing found in the loop also stops the outer levels once a deeper call has a match.
    for (int i = 0; i < count && !found; ++i) {
      CTreeNodeData* child = node ? node->GetChild(i) : tree->GetRootNode(i);
      const PersonTreeItem* item = GetPersonTreeItem(child);
      if (item && item->Kind == kind && item->PersonnelID == personnelId) {
        found = child;
        return;
      }
      search(child);
    }
  };
  search(nullptr);
  return found;
}

void SetChildNodesVisible(CTreeNodeData* node, bool visible, bool recurse) {
  if (!node) return;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    CTreeNodeData* child = node->GetChild(i);
    child->SetVisible(visible);
    if (recurse) SetChildNodesVisible(child, visible, true);
  }
}

void SetParentNodesVisible(CTreeNodeData* node, bool visible, bool recurse) {
  // The climb ends at a node without a parent; the node's own visibility is not touched.
  if (!node || !node->GetParent()) return;
  node->GetParent()->SetVisible(visible);
  if (recurse) SetParentNodesVisible(node->GetParent(), visible, true);
}

std::vector<CTreeNodeData*> CollectCheckedNodes(CTreeViewExUI* tree) {
  std::vector<CTreeNodeData*> checked;
  if (!tree) return checked;
  ForEachBelow(tree, nullptr, [&](CTreeNodeData* n) {
    if (n->IsChecked()) checked.push_back(n);
  });
  return checked;
}

// ------------------------------------------------------------------ CPersonTree

CPersonTree::CPersonTree(CTreeViewExUI* tree) { SetTree(tree); }

// The maps are emptied because their nodes belong to the former tree. That tree keeps its destroy
// handler, so its records are still freed with it.
void CPersonTree::SetTree(CTreeViewExUI* tree) {
  m_pTree = tree;
  m_departments.clear();
  m_persons.clear();
  if (!tree) return;
  // Removing the handler before adding it keeps one registration when the same tree is set twice.
  tree->OnDestroy -= &FreeRecordsOnDestroy;
  tree->OnDestroy += &FreeRecordsOnDestroy;
}

// The label is created here and not put into a container, so the caller has to add it to one or
// delete it.
CLabelUI* MakeChosenPersonLabel(LPCTSTR name, const CString& text, int width) {
  auto* label = new CLabelUI;
  if (width > 0) label->SetFixedWidth(width);
  if (name) label->SetName(name);
  label->SetText(text);
  label->SetAttribute(L"textpadding", L"16,0,0,0");
  label->SetAttribute(L"font", L"3");
  label->SetAttribute(L"endellipsis", L"true");
  label->SetAttribute(L"align", L"left");
  return label;
}

void CPersonTree::Clear() {
  FreeTreeNodeData(m_pTree, nullptr);
  m_departments.clear();
  m_persons.clear();
}

void CPersonTree::Build(const PersonTreeStyle& style, const PersonSource& persons) {
  if (!m_pTree) return;
  // Old nodes and map entries must go first: AddDepartments skips a department whose ID is still
  // in the map.
  Clear();
  PersonSource source = persons;
  if (!source) {
    source = [](const PersonTreeItem& department) {
      std::vector<PersonTreeItem> items;
      for (const PersonnelNameInfo& p : CPersonnelManager::GetInstance()->GetPersonnelNamesByDepartment(department.ID)) {
        PersonTreeItem item;
        item.Kind = kTreeNodePerson;
        item.ID = p.ID;
        item.DepartmentID = department.ID;
        item.PersonnelID = p.PersonnelID;
        item.Name = p.Name;
        item.DepartmentName = department.Name;
        items.push_back(std::move(item));
      }
      return items;
    };
  }
  AddDepartments(nullptr, 0, style, source);
}

CTreeNodeData* CPersonTree::AddNode(CTreeNodeData* parent, PersonTreeItem* record, const PersonTreeStyle& style) {
  CTreeNodeData* node = m_pTree->InsertNode(parent, record->Name);
  // From here the record is reached through the tag and freed with the tree's records.
  node->SetTag(reinterpret_cast<UINT_PTR>(record));
  node->SetHeight(style.nodeHeight);
  node->SetCheckBoxAttributeList(style.checkBoxAttributes);
  node->SetCheckBoxName(style.checkBoxName);
  node->SetTextAttributeList(style.textAttributes);
  // A name longer than its row ends in "…" inside the row; the whole name
  // shows as the row's tool tip.
  if (CLabelUI* text = node->GetTextLabel()) {
    text->SetEndEllipsis(true);
    text->SetToolTip(record->Name);
  }
  if (!style.enabled) {
    node->SetEnabled(false);
    node->SetCheckBoxEnabled(false);
  }
  return node;
}

void CPersonTree::AddDepartments(CTreeNodeData* parent, int parentId, const PersonTreeStyle& style,
                                 const PersonSource& persons) {
  for (const DepartmentItem& d : CAccountManager::GetInstance()->GetChildDepartments(parentId)) {
    if (m_departments.count(d.ID)) {
      GetLogger()->Error(L"%s:department %d is below itself", L"CPersonTree::AddDepartments", d.ID);
      continue;
    }
    auto* record = new PersonTreeItem();
    record->Kind = kTreeNodeDepartment;
    record->ID = d.ID;
    record->DepartmentID = d.ID;
    record->ParentID = d.ParmentID;
    record->Leaf = d.LeafNode == 1;
    record->Name = d.Name;
    record->DepartmentName = d.Name;
    CTreeNodeData* node = AddNode(parent, record, style);
    // Hidden at first; the loop after each added person shows the department and its hidden
    // ancestors again.
    if (style.onlyWithPersons) node->SetVisible(false);
    // Entered before the recursion below, so a department that turns up again under itself is
    // found in the map and skipped; entered later, the recursion would not end.
    m_departments[d.ID] = node;
    if (!record->Leaf) AddDepartments(node, d.ID, style, persons);
    // Runs after the sub-departments, which puts persons below them in the tree. Kind and
    // DepartmentID are overwritten whatever the source filled in, so a custom source may leave
    // them out.
    for (PersonTreeItem& person : persons(*record)) {
      auto* personRecord = new PersonTreeItem(std::move(person));
      personRecord->Kind = kTreeNodePerson;
      personRecord->DepartmentID = d.ID;
      if (personRecord->DepartmentName.IsEmpty()) personRecord->DepartmentName = d.Name;
      // Keyed by the record's ID: a second node with the same ID replaces the first in the map,
      // while both stay in the tree.
      m_persons[personRecord->ID] = AddNode(node, personRecord, style);
      // The department and every hidden ancestor show once a person is in.
      for (CTreeNodeData* up = node; up && !up->IsVisible(); up = up->GetParent()) up->SetVisible(true);
    }
  }
}

CTreeNodeData* CPersonTree::FindDepartmentNode(int departmentId) const {
  auto it = m_departments.find(departmentId);
  return it == m_departments.end() ? nullptr : it->second;
}

CTreeNodeData* CPersonTree::FindPersonNodeByID(int userId) const {
  auto it = m_persons.find(userId);
  return it == m_persons.end() ? nullptr : it->second;
}

void CPersonTree::Filter(const CString& text) {
  if (!m_pTree) return;
  const bool all = text.IsEmpty();
  // Resets every node to one state, so the visibility tests below see only what this call has
  // shown.
  for (int i = 0; i < m_pTree->GetRootCount(); ++i) {
    CTreeNodeData* top = m_pTree->GetRootNode(i);
    top->SetVisible(all);
    SetChildNodesVisible(top, all, true);
  }
  if (all) return;
  for (const auto& [id, node] : m_departments) {
    const PersonTreeItem* item = GetPersonTreeItem(node);
    // A visible node was already shown by an earlier match. With matching department 3 below
    // matching department 8, 3 comes first and shows 8 as its ancestor; 8 is then skipped and does
    // not open its whole subtree.
    if (!item || node->IsVisible() || !Contains(item->Name, text)) continue;
    node->SetVisible(true);
    SetParentNodesVisible(node, true, true);
    SetChildNodesVisible(node, true, true);
  }
  // Comes after the departments, so persons below a matching department are already visible and
  // are passed over.
  for (const auto& [id, node] : m_persons) {
    const PersonTreeItem* item = GetPersonTreeItem(node);
    if (!item || node->IsVisible() || !Contains(item->Name, text)) continue;
    node->SetVisible(true);
    SetParentNodesVisible(node, true, true);
  }
}

// The pointers still belong to the tree and are valid only until their records are freed, as by
// Clear or the next Build.
std::vector<PersonTreeItem*> CPersonTree::CheckedPersons() const {
  std::vector<PersonTreeItem*> persons;
  for (CTreeNodeData* node : CollectCheckedNodes(m_pTree)) {
    PersonTreeItem* item = GetPersonTreeItem(node);
    if (item && item->Kind == kTreeNodePerson) persons.push_back(item);
  }
  return persons;
}

void CPersonTree::FollowCheck(CControlUI* checkBox) {
  CTreeNodeData* node = m_pTree && checkBox ? m_pTree->GetNodeFromControl(checkBox) : nullptr;
  const PersonTreeItem* item = GetPersonTreeItem(node);
  // A null node gives a null item, so the first test also protects the use of node. The last test
  // ignores other controls of the row, which lead to the same node but are not its check box.
  if (!item || item->Kind != kTreeNodeDepartment || node->GetCheckBox() != checkBox) return;
  const bool checked = node->IsChecked();
  ForEachBelow(m_pTree, node, [checked](CTreeNodeData* below) { below->SetChecked(checked, false); });
}
