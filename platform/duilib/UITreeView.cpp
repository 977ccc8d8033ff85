/*
 * Shows hierarchies as flat lists of rows, in two ways. In CTreeViewUI the nodes are themselves
 * the rows: each knows its parent and children, and the view keeps a subtree's rows directly below
 * its node's row and hides them on collapse. CTreeViewExUI instead builds the rows itself and
 * hands out CTreeNodeData records that point into a row's controls, with m_rows leading from a row
 * back to its record. In both, the links between nodes and the rows in the list have to change
 * together, so nodes should come and go through the insert and remove methods here.
 */
#include "platform/duilib/UITreeView.h"

#include <algorithm>
#include <cwchar>

#include "platform/duilib/UIManager.h"

using namespace orvo::ui;

namespace {
bool Is(LPCTSTR name, LPCTSTR what) { return name && std::wcscmp(name, what) == 0; }
constexpr int kIndentPerLevel = 16;

// The folder button: selecting it collapses its node, clearing it expands.
class CTreeFolderButtonUI : public COptionUI {
 public:
  explicit CTreeFolderButtonUI(CTreeNodeUI* node) : node_(node) {}
  void Selected(bool selected, bool trigger = true) override {
    // SetItemExpand sets the button too, so an unchanged state ends here without another pass over
    // the subtree.
    if (IsSelected() == selected) return;
    COptionUI::Selected(selected, trigger);
    node_->SetVisibleTag(!selected);
    if (CTreeViewUI* tree = node_->GetTreeView()) tree->UpdateChildVisibility(node_);
  }

 private:
  CTreeNodeUI* node_;
};
}  // namespace

// ---------------------------------------------------------------- CTreeNodeUI

CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* parent) {
  // Builds the row as indent, folder button, check box and label inside one horizontal layout. All
  // parts must exist before the node joins a parent, since AddChildNode sets the indent at once.
  m_pHoriz = new CHorizontalLayoutUI();
  m_pIndent = new CControlUI();
  m_pFolderButton = new CTreeFolderButtonUI(this);
  m_pCheckBox = new COptionUI();
  m_pItemButton = new CLabelUI();
  m_pItemButton->SetAlign(L"left");
  m_pFolderButton->SetFixedWidth(16);
  m_pCheckBox->SetFixedWidth(16);
  m_pCheckBox->SetVisible(false);
  m_pIndent->SetVisible(false);  // shown once the node is below another
  m_pHoriz->CContainerUI::Add(m_pIndent);
  m_pHoriz->CContainerUI::Add(m_pFolderButton);
  m_pHoriz->CContainerUI::Add(m_pCheckBox);
  m_pHoriz->CContainerUI::Add(m_pItemButton);
  // The qualified call matters: this class's own Add would put the layout into m_pHoriz, that is,
  // into itself.
  CContainerUI::Add(m_pHoriz);
  SetFixedHeight(24);
  if (parent) parent->AddChildNode(this);
}

CTreeNodeUI::~CTreeNodeUI() {
  // A node outside any tree owns its child nodes; in a tree the rows do.
  if (!m_pTreeView) {
    std::vector<CTreeNodeUI*> children;
    {
      // The list is taken out under the lock and the children are destroyed after it is released.
      DUI_LOCK;
      children.swap(m_children);
    }
    for (CTreeNodeUI* c : children) CControlUI::Destroy(c);
  }
}

LPCTSTR CTreeNodeUI::GetClass() const { return L"TreeNodeUI"; }
LPVOID CTreeNodeUI::GetInterface(LPCTSTR name) {
  // The views and Add cast the result straight back to CTreeNodeUI, so this must return a pointer
  // of exactly that type. It is also how they tell nodes from ordinary controls.
  if (Is(name, L"TreeNode")) return this;
  return CListContainerElementUI::GetInterface(name);
}

void CTreeNodeUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"itemattr")) m_pItemButton->SetAttributeList(value);
  else if (Is(name, L"folderattr")) m_pFolderButton->SetAttributeList(value);
  else if (Is(name, L"checkboxattr")) {
    m_pCheckBox->SetAttributeList(value);
    // The constructor hides the check box; giving it attributes is what makes it appear.
    m_pCheckBox->SetVisible(true);
  } else if (Is(name, L"text") || Is(name, L"itemtext")) SetItemText(value);
  else CListContainerElementUI::SetAttribute(name, value);
}

// A node becomes a child with a row of its own, while any other control is placed inside this
// node's row.
bool CTreeNodeUI::Add(CControlUI* control) {
  if (!control) return false;
  if (auto* node = static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode"))) return AddChildNode(node);
  return m_pHoriz->Add(control);
}

bool CTreeNodeUI::AddChildNode(CTreeNodeUI* node) { return AddChildNode(node, GetCountChild()); }

// The index counts children, not rows, and may equal the child count to append. The parent link is
// set first because both the indent and the place of the new row are worked out from it.
bool CTreeNodeUI::AddChildNode(CTreeNodeUI* node, int index) {
  if (!node || node == this) return false;
  CTreeViewUI* tree = nullptr;
  {
    DUI_LOCK;
    if (index < 0 || index > static_cast<int>(m_children.size())) return false;
    m_children.insert(m_children.begin() + index, node);
    node->m_pParentNode = this;
    tree = m_pTreeView;
  }
  node->SetLevelIndent();
  if (tree) {
    tree->InsertSubtreeRows(node);
    // Only the new subtree needs the visibility rule; the siblings keep it.
    node->SetVisible(IsOwnVisible() && GetVisibleTag());
    // If this node is collapsed or hidden, the new child was just hidden too, and this passes that
    // on to its descendants.
    tree->UpdateChildVisibility(node);
  }
  return true;
}

// In a tree the view does the work, because the rows of the whole subtree must go as well. Outside
// a tree the node is unlinked and destroyed here; one that is not a child is left alone and the
// answer is false.
bool CTreeNodeUI::RemoveChildNode(CTreeNodeUI* node) {
  CTreeViewUI* tree = GetTreeView();
  if (tree) return tree->Remove(node);
  {
    DUI_LOCK;
    auto it = std::find(m_children.begin(), m_children.end(), node);
    if (it == m_children.end()) return false;
    m_children.erase(it);
  }
  CControlUI::Destroy(node);
  return true;
}

int CTreeNodeUI::GetCountChild() const {
  DUI_LOCK;
  return static_cast<int>(m_children.size());
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
  DUI_LOCK;
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return m_children[static_cast<size_t>(index)];
}

bool CTreeNodeUI::IsHasChild() const { return GetCountChild() > 0; }

CTreeNodeUI* CTreeNodeUI::GetParentNode() const {
  DUI_LOCK;
  return m_pParentNode;
}

int CTreeNodeUI::GetTreeLevel() const {
  DUI_LOCK;
  int level = 0;
  for (CTreeNodeUI* p = m_pParentNode; p; p = p->m_pParentNode) ++level;
  return level;
}

CTreeViewUI* CTreeNodeUI::GetTreeView() const {
  DUI_LOCK;
  return m_pTreeView;
}

void CTreeNodeUI::SetTreeView(CTreeViewUI* tree) {
  DUI_LOCK;
  m_pTreeView = tree;
}

// Runs down the whole subtree, since a node that gains a parent shifts the level of everything
// below it. A node two levels down gets 2 * 16 = 32 pixels.
void CTreeNodeUI::SetLevelIndent() {
  m_pIndent->SetFixedWidth(GetTreeLevel() * kIndentPerLevel);
  // A width of 0 would stretch; a top-level node has no indent at all.
  m_pIndent->SetVisible(GetTreeLevel() > 0);
  for (int i = 0; i < GetCountChild(); ++i) GetChildNode(i)->SetLevelIndent();
}

CDuiString CTreeNodeUI::GetItemText() const { return m_pItemButton->GetText(); }
void CTreeNodeUI::SetItemText(LPCTSTR text) { m_pItemButton->SetText(text); }

bool CTreeNodeUI::GetVisibleTag() const {
  DUI_LOCK;
  return m_bVisibleTag;
}

// Only records whether the children should show; UpdateChildVisibility applies it to the rows.
void CTreeNodeUI::SetVisibleTag(bool visible) {
  DUI_LOCK;
  m_bVisibleTag = visible;
}

// ---------------------------------------------------------------- CTreeViewUI

LPCTSTR CTreeViewUI::GetClass() const { return L"TreeViewUI"; }
LPVOID CTreeViewUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"TreeView")) return this;
  return CListUI::GetInterface(name);
}

bool CTreeViewUI::Add(CControlUI* control) {
  auto* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!node) return CListUI::Add(control);
  InsertSubtreeRows(node);
  return true;
}

// The index applies only to controls that are not nodes; a node's place follows from its parent.
bool CTreeViewUI::AddAt(CControlUI* control, int index) {
  auto* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!node) return CListUI::AddAt(control, index);
  InsertSubtreeRows(node);
  return true;
}

int CTreeViewUI::LastRowOfSubtree(CTreeNodeUI* node) const {
  // A subtree's rows lie together, right after its node's row, so the last
  // row belongs to the subtree of the child whose row comes last.
  int last = GetItemIndex(node);
  CTreeNodeUI* lastChild = nullptr;
  for (int i = node->GetCountChild() - 1; i >= 0; --i) {
    CTreeNodeUI* child = node->GetChildNode(i);
    // A child that is linked but has no row yet gives a negative index and so is passed over,
    // which is the case for a node just being inserted.
    const int row = GetItemIndex(child);
    if (row > last) {
      last = row;
      lastChild = child;
    }
  }
  // With the node at row 3 and children at rows 4 and 6, the search goes on below the child at 6;
  // if that one has a child at row 7, the answer is 7.
  return lastChild ? LastRowOfSubtree(lastChild) : last;
}

void CTreeViewUI::InsertSubtreeRows(CTreeNodeUI* node) {
  // A node that already has a row is left where it is.
  if (GetItemIndex(node) >= 0) return;
  node->SetTreeView(this);
  CTreeNodeUI* parent = node->GetParentNode();
  int pos = GetCount();
  // With the parent at row 1 and its only shown child at row 2, the new row goes to 3. Without a
  // parent in the list it goes to the end.
  if (parent && GetItemIndex(parent) >= 0) pos = LastRowOfSubtree(parent) + 1;
  // Calls the base class directly, as this class's AddAt would lead back here without end. The
  // node's row goes in before its children's, because they are placed relative to it.
  CListUI::AddAt(node, pos);
  for (int i = 0; i < node->GetCountChild(); ++i) InsertSubtreeRows(node->GetChildNode(i));
}

// Removes a node together with its subtree. A node without a row in this list is refused with
// false before any link is touched.
bool CTreeViewUI::Remove(CControlUI* control, bool doNotDestroy) {
  auto* node = control ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
  if (!node) return CListUI::Remove(control, doNotDestroy);
  if (GetItemIndex(node) < 0) return false;
  if (CTreeNodeUI* parent = node->GetParentNode()) {
    DUI_LOCK;
    auto& siblings = parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  }
  // Children first, so every row is removed while its parent still exists.
  while (node->GetCountChild() > 0) Remove(node->GetChildNode(node->GetCountChild() - 1), doNotDestroy);
  return CListUI::Remove(node, doNotDestroy);
}

// Goes through Remove so that a node's descendants leave along with its row.
bool CTreeViewUI::RemoveAt(int index, bool doNotDestroy) { return Remove(GetItemAt(index), doNotDestroy); }

void CTreeViewUI::RemoveAll() { CListUI::RemoveAll(); }

// A null node stands for all top-level nodes; nodes deeper down keep their own expanded or
// collapsed state.
void CTreeViewUI::SetItemExpand(bool expand, CTreeNodeUI* node) {
  if (!node) {
    for (int i = 0; i < GetCount(); ++i) {
      auto* n = static_cast<CTreeNodeUI*>(GetItemAt(i)->GetInterface(L"TreeNode"));
      if (n && !n->GetParentNode()) SetItemExpand(expand, n);
    }
    return;
  }
  node->SetVisibleTag(expand);
  // The button is selected when collapsed, hence the negation, and no notification is triggered.
  // If it already has this state, Selected returns early, so the tag and the rows are also set
  // here.
  node->GetFolderButton()->Selected(!expand, false);
  UpdateChildVisibility(node);
  if (expand) return;
  for (int i = 0; i < node->GetCountChild(); ++i) UpdateChildVisibility(node->GetChildNode(i));
}

// Children show only if the node itself shows and is expanded. If A is collapsed, its child B is
// hidden, and B's children follow even when B is expanded. B's tag is not touched, so expanding A
// again brings back the earlier picture.
void CTreeViewUI::UpdateChildVisibility(CTreeNodeUI* node) {
  const bool shown = node->IsOwnVisible() && node->GetVisibleTag();
  for (int i = 0; i < node->GetCountChild(); ++i) {
    CTreeNodeUI* child = node->GetChildNode(i);
    // Must come before the recursion, which reads the child's own visibility.
    child->SetVisible(shown);
    UpdateChildVisibility(child);
  }
}

// --------------------------------------------------------------- CTreeNodeData

CTreeNodeData* CTreeNodeData::GetParent() const {
  DUI_LOCK;
  return m_pParent;
}
int CTreeNodeData::GetChildCount() const {
  DUI_LOCK;
  return static_cast<int>(m_children.size());
}
CTreeNodeData* CTreeNodeData::GetChild(int index) const {
  DUI_LOCK;
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return m_children[static_cast<size_t>(index)];
}
int CTreeNodeData::GetLevel() const {
  DUI_LOCK;
  int level = 0;
  for (CTreeNodeData* p = m_pParent; p; p = p->m_pParent) ++level;
  return level;
}
CDuiString CTreeNodeData::GetText() const { return m_pText->GetText(); }
void CTreeNodeData::SetText(LPCTSTR text) { m_pText->SetText(text); }
UINT_PTR CTreeNodeData::GetTag() const {
  DUI_LOCK;
  return m_tag;
}
void CTreeNodeData::SetTag(UINT_PTR tag) {
  DUI_LOCK;
  m_tag = tag;
}
void* CTreeNodeData::GetUserData() const {
  DUI_LOCK;
  return m_pUserData;
}
void CTreeNodeData::SetUserData(void* data) {
  DUI_LOCK;
  m_pUserData = data;
}
bool CTreeNodeData::IsVisible() const { return m_pRow->IsOwnVisible(); }
void CTreeNodeData::SetVisible(bool visible) { m_pRow->SetVisible(visible); }
bool CTreeNodeData::IsEnabled() const { return m_pRow->IsEnabled(); }
// The check box is not included; SetCheckBoxEnabled controls it separately.
void CTreeNodeData::SetEnabled(bool enable) {
  m_pRow->SetEnabled(enable);
  m_pText->SetEnabled(enable);
}
int CTreeNodeData::GetHeight() const { return m_pRow->GetFixedHeight(); }
void CTreeNodeData::SetHeight(int height) { m_pRow->SetFixedHeight(height); }
bool CTreeNodeData::IsChecked() const { return m_pCheckBox->IsSelected(); }
void CTreeNodeData::SetChecked(bool checked, bool notify) { m_pCheckBox->Selected(checked, notify); }
// InsertNode creates the check box hidden, so setting its attributes or its name also shows it.
void CTreeNodeData::SetCheckBoxAttributeList(LPCTSTR list) {
  m_pCheckBox->SetAttributeList(list);
  m_pCheckBox->SetVisible(true);
}
void CTreeNodeData::SetCheckBoxName(LPCTSTR name) {
  m_pCheckBox->SetName(name);
  m_pCheckBox->SetVisible(true);
}
void CTreeNodeData::SetCheckBoxEnabled(bool enable) { m_pCheckBox->SetEnabled(enable); }
void CTreeNodeData::SetTextAttributeList(LPCTSTR list) { m_pText->SetAttributeList(list); }

// --------------------------------------------------------------- CTreeViewExUI

CTreeViewExUI::~CTreeViewExUI() {
  for (CTreeNodeData* root : m_roots) ForgetSubtree(root);
}

LPCTSTR CTreeViewExUI::GetClass() const { return L"TreeViewExUI"; }
LPVOID CTreeViewExUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"TreeViewEx")) return this;
  return CListUI::GetInterface(name);
}

// Creates the record and its row, as the last child of parent or, with null, as the last root. The
// returned record belongs to the view and is valid until the node or one of its ancestors is
// removed.
CTreeNodeData* CTreeViewExUI::InsertNode(CTreeNodeData* parent, LPCTSTR text) {
  auto* node = new CTreeNodeData();
  node->m_pParent = parent;
  node->m_pRow = new CListHBoxElementUI();
  node->m_pRow->SetFixedHeight(24);
  node->m_pIndent = new CControlUI();
  node->m_pCheckBox = new COptionUI();
  node->m_pCheckBox->SetFixedWidth(16);
  node->m_pCheckBox->SetVisible(false);
  node->m_pText = new CLabelUI();
  node->m_pText->SetAlign(L"left");
  node->m_pText->SetText(text);
  node->m_pRow->Add(node->m_pIndent);
  node->m_pRow->Add(node->m_pCheckBox);
  node->m_pRow->Add(node->m_pText);
  int pos = GetCount();
  {
    DUI_LOCK;
    if (parent) {
      // After the last row of the parent's subtree.
      CTreeNodeData* last = parent;
      while (!last->m_children.empty()) last = last->m_children.back();
      // With the parent at row 2, its last child at 3 and that one's last child at 4, the new row
      // goes to 5. This must be computed before the node is linked, or the walk would end at the
      // new node, which has no row yet.
      pos = GetItemIndex(last->m_pRow) + 1;
      parent->m_children.push_back(node);
    } else {
      m_roots.push_back(node);
    }
    m_rows[node->m_pRow] = node;
  }
  node->m_pIndent->SetFixedWidth(node->GetLevel() * kIndentPerLevel);
  node->m_pIndent->SetVisible(node->GetLevel() > 0);
  CListUI::AddAt(node->m_pRow, pos);
  return node;
}

// Deletes the records and their m_rows entries, children first, but not the row controls. It
// leaves m_roots and the parent's child list alone, so callers can loop over those and must clean
// them up themselves.
void CTreeViewExUI::ForgetSubtree(CTreeNodeData* node) {
  for (CTreeNodeData* c : node->m_children) ForgetSubtree(c);
  m_rows.erase(node->m_pRow);
  delete node;
}

void CTreeViewExUI::RemoveNode(CTreeNodeData* node) {
  if (!node) return;
  // The rows are collected first, because the records that point to them are deleted before the
  // rows are removed.
  std::vector<CControlUI*> rows;
  {
    DUI_LOCK;
    std::vector<CTreeNodeData*> stack{node};
    while (!stack.empty()) {
      CTreeNodeData* n = stack.back();
      stack.pop_back();
      rows.push_back(n->m_pRow);
      for (CTreeNodeData* c : n->m_children) stack.push_back(c);
    }
    // The sibling list is reached through the node, so the unlinking has to precede ForgetSubtree.
    auto& siblings = node->m_pParent ? node->m_pParent->m_children : m_roots;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    ForgetSubtree(node);
  }
  // By now the rows are gone from m_rows, so a lookup made while a row is being removed cannot
  // yield a deleted record.
  for (CControlUI* row : rows) CListUI::Remove(row);
}

void CTreeViewExUI::RemoveAll() {
  {
    DUI_LOCK;
    // Records go before the controls, in the same order as in RemoveNode.
    for (CTreeNodeData* root : m_roots) ForgetSubtree(root);
    m_roots.clear();
    m_rows.clear();
  }
  CListUI::RemoveAll();
}

int CTreeViewExUI::GetRootCount() const {
  DUI_LOCK;
  return static_cast<int>(m_roots.size());
}

CTreeNodeData* CTreeViewExUI::GetRootNode(int index) const {
  DUI_LOCK;
  if (index < 0 || index >= static_cast<int>(m_roots.size())) return nullptr;
  return m_roots[static_cast<size_t>(index)];
}

// Climbs from the control through its parents to the first one that is a known row, so a click on
// a check box or label leads to its node. Null, or a control outside the rows, gives null.
CTreeNodeData* CTreeViewExUI::GetNodeFromControl(CControlUI* control) const {
  DUI_LOCK;
  for (CControlUI* c = control; c; c = c->GetParent()) {
    auto it = m_rows.find(c);
    if (it != m_rows.end()) return it->second;
  }
  return nullptr;
}
