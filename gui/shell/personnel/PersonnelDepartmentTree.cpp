// The department tree of the personnel page: built by code from the
// Department table, with per-node buttons to rename a department, add a
// child and delete a leaf; choosing a node filters the person list to that
// department and every department below it.
#include <algorithm>
#include <functional>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/account/Account.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/AddNodeDlg.h"
#include "gui/shell/personnel/PersonnelManagementView.h"

namespace {

constexpr wchar_t kOverMaxLevelText[] = L"Over the max level,the max level is 10.";
constexpr wchar_t kDeleteDepartmentText[] = L"Are you sure you want to delete this department?";
constexpr wchar_t kHasChildText[] = L"The department contains a sub-department so that can't be deleted.";
constexpr wchar_t kHasPersonText[] = L"The department contains a person so that can't be deleted.";
constexpr wchar_t kDeleteDepartmentFailedText[] = L"Deleting department node failed.";

// Pixels at the tree's right edge that the rows leave to its scroll thumb.
constexpr int kTreeScrollMargin = 8;

// Fonts of the root's label and of the other nodes' labels.
constexpr int kRootFont = 4;
constexpr int kNodeFont = 1;

// "Name (count)": the department's name and the persons in it and below it
// (counts: every department's, read once for the whole tree).
CDuiString NodeLabel(const wchar_t* name, int id, const std::map<int, int>& counts) {
  const auto it = counts.find(id);
  CDuiString label;
  label.Format(L"%s (%d)", name, it == counts.end() ? 0 : it->second);
  return label;
}

CDuiString Decimal(int value) {
  CDuiString text;
  text.Format(L"%d", value);
  return text;
}

}  // namespace

CTreeViewUI* CPersonnelManagementView::TreeOf() const {
  CControlUI* c = FindOwn(kPersonnelTree);
  return c ? static_cast<CTreeViewUI*>(c->GetInterface(L"TreeView")) : nullptr;
}

int CPersonnelManagementView::MeasureLabel(const CDuiString& label, int font) const {
  if (!m_pManager) return 0;
  CDuiString text = label;
  CPaintManagerUI::ProcessMultiLanguageTokens(text);
  HDC dc = m_pManager->GetPaintDC();
  HFONT previous = SelectObject(dc, m_pManager->GetFont(font));
  SetBkMode(dc, TRANSPARENT);
  SIZE size{};
  GetTextExtentPoint32W(dc, text, text.GetLength(), &size);
  SelectObject(dc, previous);
  return size.cx;
}

// What the tree leaves of its width to the rows: the scroll thumb is drawn
// at its right edge. 0 while the tree has not been laid out.
int CPersonnelManagementView::TreeRoom() const {
  CTreeViewUI* tree = TreeOf();
  if (!tree) return 0;
  const RECT rc = tree->GetPos();
  return std::max<int>(0, rc.right - rc.left - kTreeScrollMargin);
}

void CPersonnelManagementView::AddTreeRow(CTreeNodeUI* node, const CDuiString& label, int textWidth, int textStart,
                                          int buttonsFrom, int rowEnd) {
  if (CLabelUI* text = node->GetItemButton()) text->SetEndEllipsis(true);
  m_treeRowOf[node] = m_treeRows.size();
  m_treeRows.push_back(TreeRow{node, label, textWidth, textStart, buttonsFrom, rowEnd});
}

// Every row as wide as the widest label with its buttons, but no wider than
// the tree. A label that does not fit is cut with "…": at the tree's edge,
// and before the node's buttons while they show; it shows whole as its tool
// tip.
void CPersonnelManagementView::FitTreeRows(int room) {
  m_nFittedRoom = room;
  m_nTreeWidth = 0;
  for (TreeRow& row : m_treeRows) {
    row.widthAlone = row.textWidth;
    row.widthWithButtons = row.textWidth;
    if (room > 0) {
      row.widthAlone = std::clamp(room - row.textStart, 1, row.textWidth);
      row.widthWithButtons = std::clamp(room - row.rowEnd, 1, row.textWidth);
    }
    if (CLabelUI* text = row.node->GetItemButton()) {
      text->SetToolTip(row.widthWithButtons < row.textWidth ? row.label.GetString() : L"");
    }
    const int x = row.widthWithButtons + row.buttonsFrom;
    const LPCTSTR buttons[] = {kPersonnelTreeEdit, kPersonnelTreeAdd, kPersonnelTreeDel};
    bool shown = false;
    for (int i = 0; i < 3; ++i) {
      CControlUI* button = m_pManager ? m_pManager->FindSubControlByName(row.node, buttons[i]) : nullptr;
      if (!button) continue;
      CDuiString pos;
      pos.Format(L"%d,3,%d,23", x + 32 * i, x + 32 * i + 20);
      button->SetAttribute(L"pos", pos);
      shown = shown || button->IsVisible();
    }
    ShowTreeRowLabel(row, shown);
    m_nTreeWidth = std::max(m_nTreeWidth, row.widthWithButtons + row.rowEnd);
  }
  if (room > 0) m_nTreeWidth = std::min(m_nTreeWidth, room);
  CTreeViewUI* tree = TreeOf();
  for (int i = 0; tree && i < tree->GetCount(); ++i) {
    CControlUI* item = tree->GetItemAt(i);
    if (item && item->IsVisible()) item->SetAttribute(L"width", Decimal(m_nTreeWidth));
  }
}

// The label as wide as it fits (its own width when that fits: the label
// then takes the rest of the row).
void CPersonnelManagementView::ShowTreeRowLabel(const TreeRow& row, bool withButtons) {
  CLabelUI* text = row.node->GetItemButton();
  if (!text) return;
  const int width = withButtons ? row.widthWithButtons : row.widthAlone;
  text->SetFixedWidth(width < row.textWidth ? width : 0);
}

void CPersonnelManagementView::SetPos(RECT rc, bool needInvalidate) {
  CContainerUI::SetPos(rc, needInvalidate);
  const int room = TreeRoom();
  if (room > 0 && room != m_nFittedRoom && !m_treeRows.empty()) FitTreeRows(room);
}

CButtonUI* CPersonnelManagementView::AddNodeButton(CTreeNodeUI* node, LPCTSTR name, LPCTSTR image, int x, int id,
                                                   bool sized) {
  auto* button = new CButtonUI();
  CDuiString normal;
  normal.Format(L"%s_normal.png", image);
  CDuiString hot;
  hot.Format(L"%s_hot.png", image);
  button->SetAttribute(L"normalimage", normal);
  button->SetAttribute(L"hotimage", hot);
  button->SetAttribute(L"float", L"true");
  if (sized) {
    button->SetAttribute(L"width", L"20");
    button->SetAttribute(L"height", L"20");
  }
  CDuiString pos;
  pos.Format(L"%d,3,%d,23", x, x + 20);
  button->SetAttribute(L"pos", pos);
  button->SetName(name);
  button->SetTag(static_cast<UINT_PTR>(id));
  button->SetVisible(false);
  node->Add(button);
  return button;
}

void CPersonnelManagementView::RebuildTree() {
  m_nTreeWidth = 0;
  m_treeRows.clear();
  m_treeRowOf.clear();
  // The nodes go with the rebuild: nothing may point at them any more.
  m_pHoveredNode = nullptr;
  m_bHoverTimerFired = false;
  m_pRootNode = nullptr;
  CTreeViewUI* tree = TreeOf();
  m_pTree = tree;
  if (!tree) return;
  tree->RemoveAll();
  RunGuarded(Owner(), LOG_FUNC, [&] {
    const std::vector<DepartmentItem> roots = CAccountManager::GetInstance()->GetChildDepartments(0);
    if (roots.empty()) {
      m_nRootDepartment = 0;
      return;
    }
    const DepartmentItem& root = roots.front();
    m_nRootDepartment = root.ID;
    const std::map<int, int> counts = CAccountManager::GetInstance()->GetPersonnelCountsOfDepartmentTrees();
    const CDuiString label = NodeLabel(root.Name, root.ID, counts);

    auto* node = new CTreeNodeUI();
    node->SetAttribute(L"height", L"26");
    node->SetAttribute(L"itemattr", L"font=\"4\"");
    node->GetFolderButton()->SetFixedWidth(28);
    node->SetAttribute(L"folderattr",
                       L"width=\"28\" normalimage=\"file='treeview_expand.png' dest='14,9,22,17'\" "
                       L"selectedimage=\"file='treeview_narrow.png' dest='14,9,22,17'\"");
    node->SetItemText(label);
    node->SetName(kPersonnelDepartMent);

    const int w = MeasureLabel(label, kRootFont);
    m_nTreeWidth = std::max(m_nTreeWidth, w + 108);
    tree->Add(node);
    AddNodeButton(node, kPersonnelTreeEdit, L"tree_edt", w + 56, root.ID, false);
    AddNodeButton(node, kPersonnelTreeAdd, L"tree_add", w + 88, root.ID, true);
    node->SetTag(static_cast<UINT_PTR>(root.ID));
    node->SetAttribute(L"width", Decimal(m_nTreeWidth));
    AddTreeRow(node, label, w, 28, 56, 108);
    m_pRootNode = node;

    std::set<int> visited{root.ID};
    AddChildNodes(node, root.ID, 1, visited, counts);
  });
  FitTreeRows(TreeRoom());
  tree->SetScrollPos(SIZE{0, 0});
}

// Builds the children of a node, depth first. depth is the level of the
// children (1 below the root). A department met before (a cycle in damaged
// data) and levels deeper than the deepest allowed are not built, so a
// damaged table never keeps the page busy.
void CPersonnelManagementView::AddChildNodes(CTreeNodeUI* parent, int parentId, int depth, std::set<int>& visited,
                                             const std::map<int, int>& counts) {
  if (depth >= kMaxDepartmentLevel) return;
  for (const DepartmentItem& child : CAccountManager::GetInstance()->GetChildDepartments(parentId)) {
    if (!visited.insert(child.ID).second) {
      GetLogger()->Error(L"%s:department %d is below itself", LOG_FUNC, child.ID);
      continue;
    }
    const CDuiString label = NodeLabel(child.Name, child.ID, counts);
    auto* node = new CTreeNodeUI();
    node->SetAttribute(L"height", L"26");
    node->SetAttribute(L"itemattr", L"font=\"1\"");
    node->SetItemText(label);
    const int w = MeasureLabel(label, kNodeFont);
    const int parentDepth = WStringToInt(parent->GetUserData().str());
    m_nTreeWidth = std::max(m_nTreeWidth, w + 16 * parentDepth + 150);
    const int x = w + 16 * parentDepth + 66;
    parent->AddChildNode(node);
    AddNodeButton(node, kPersonnelTreeEdit, L"tree_edt", x, child.ID, false);
    AddNodeButton(node, kPersonnelTreeAdd, L"tree_add", x + 32, child.ID, true);
    node->SetTag(static_cast<UINT_PTR>(child.ID));
    node->SetUserData(Decimal(depth));
    AddTreeRow(node, label, w, 16 * parentDepth + 42, 16 * parentDepth + 66,
               child.LeafNode != 1 ? 16 * parentDepth + 118 : 16 * parentDepth + 150);
    node->GetFolderButton()->SetFixedWidth(26);
    if (child.LeafNode != 1) {
      node->SetAttribute(L"folderattr",
                         L"width=\"26\" normalimage=\"file='treeview_expand.png' dest='12,9,20,17'\" "
                         L"selectedimage=\"file='treeview_narrow.png' dest='12,9,20,17'\"");
      AddChildNodes(node, child.ID, depth + 1, visited, counts);
    } else {
      AddNodeButton(node, kPersonnelTreeDel, L"tree_delete", x + 64, child.ID, true);
    }
  }
}

std::vector<CTreeNodeUI*> CPersonnelManagementView::AllNodes() const {
  std::vector<CTreeNodeUI*> nodes;
  std::function<void(CTreeNodeUI*)> walk = [&](CTreeNodeUI* node) {
    nodes.push_back(node);
    for (int i = 0; i < node->GetCountChild(); ++i) walk(node->GetChildNode(i));
  };
  if (m_pRootNode) walk(m_pRootNode);
  return nodes;
}

void CPersonnelManagementView::ShowNodeButtons(CTreeNodeUI* node, bool show) {
  if (!node || !m_pManager) return;
  for (LPCTSTR name : {kPersonnelTreeEdit, kPersonnelTreeAdd, kPersonnelTreeDel}) {
    if (CControlUI* button = m_pManager->FindSubControlByName(node, name)) button->SetVisible(show);
  }
  const auto row = m_treeRowOf.find(node);
  if (row != m_treeRowOf.end()) ShowTreeRowLabel(m_treeRows[row->second], show);
}

void CPersonnelManagementView::HideAllNodeButtons() {
  for (CTreeNodeUI* node : AllNodes()) ShowNodeButtons(node, false);
}

// ------------------------------------------------------------- selection

void CPersonnelManagementView::OnTreeSelect() {
  m_departmentFilter.clear();
  CTreeViewUI* tree = TreeOf();
  if (!tree) return;
  CControlUI* selected = tree->GetItemAt(tree->GetCurSel());
  auto* node = selected ? static_cast<CTreeNodeUI*>(selected->GetInterface(L"TreeNode")) : nullptr;
  if (!node) return;
  m_bFirstCollected = true;
  CollectDepartments(node);
  m_pager.SetPage(1);
  LoadPage();
  HideAllNodeButtons();
  ShowNodeButtons(node, true);
}

void CPersonnelManagementView::CollectDepartments(CTreeNodeUI* node) {
  const int id = static_cast<int>(node->GetTag());
  m_departmentFilter.push_back(id);
  if (m_bFirstCollected) {
    m_nSelectedDepartment = id;
    m_bFirstCollected = false;
  }
  for (int i = 0; i < node->GetCountChild(); ++i) CollectDepartments(node->GetChildNode(i));
}

void CPersonnelManagementView::Reselect() {
  if (m_nSelectedDepartment == 0) return;
  for (CTreeNodeUI* node : AllNodes()) {
    if (static_cast<int>(node->GetTag()) == m_nSelectedDepartment) node->Select(true, true);
  }
}

void CPersonnelManagementView::ExpandRoot() {
  if (m_pRootNode && m_pRootNode->IsHasChild() && m_pRootNode->GetTreeView() && m_pRootNode->GetFolderButton()) {
    m_pRootNode->GetFolderButton()->Selected(false, true);
    m_pRootNode->SetVisibleTag(true);
    m_pRootNode->GetTreeView()->SetItemExpand(true, m_pRootNode);
  }
  Reselect();
}

void CPersonnelManagementView::CollapseRoot() {
  if (m_pRootNode && m_pRootNode->IsHasChild() && m_pRootNode->GetTreeView() && m_pRootNode->GetFolderButton() &&
      !m_pRootNode->GetFolderButton()->IsSelected()) {
    m_pRootNode->GetFolderButton()->Selected(true, true);
    m_pRootNode->SetVisibleTag(false);
    m_pRootNode->GetTreeView()->SetItemExpand(false, m_pRootNode);
  }
}

// ------------------------------------------------------- pointer tracking

void CPersonnelManagementView::OnMouseMove(WPARAM, LPARAM lParam, BOOL&) {
  CTreeViewUI* tree = TreeOf();
  if (!tree) return;
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const RECT treeRect = tree->GetPos();
  if (!PtInRect(&treeRect, pt)) {
    HideAllNodeButtons();
    return;
  }
  CTreeNodeUI* node = nullptr;
  for (int i = 0; i < tree->GetCount() && !node; ++i) {
    CControlUI* item = tree->GetItemAt(i);
    if (!item || !item->IsVisible()) continue;
    const RECT rc = item->GetPos();
    if (PtInRect(&rc, pt)) node = static_cast<CTreeNodeUI*>(item->GetInterface(L"TreeNode"));
  }
  if (!node) return;
  if (node != m_pHoveredNode) {
    m_bHoverTimerFired = false;
    m_pHoveredNode = node;
    if (m_pManager) {
      m_pManager->KillTimer(this, kPersonnelHoverTimer);
      m_pManager->SetTimer(this, kPersonnelHoverTimer, 0);
    }
    return;
  }
  if (!m_bHoverTimerFired) return;
  m_bHoverTimerFired = false;
  m_pHoveredNode = nullptr;
  HideAllNodeButtons();
  ShowNodeButtons(node, true);
}

void CPersonnelManagementView::OnTimer(UINT id) {
  if (id != kPersonnelHoverTimer) return;
  m_bHoverTimerFired = true;
  if (m_pManager) m_pManager->KillTimer(this, kPersonnelHoverTimer);
}

// --------------------------------------------------------- departments

// The department a node button stands for; a button without one (a layout's
// own button) stands for the root.
int CPersonnelManagementView::ButtonDepartment(CControlUI* sender) const {
  const int id = static_cast<int>(sender->GetTag());
  return id != 0 ? id : (m_nRootDepartment != 0 ? m_nRootDepartment : 1);
}

void CPersonnelManagementView::OnRenameDepartment(CControlUI* sender) {
  CAddNodeDlg dlg(1, Owner());
  dlg.SetDepartmentID(ButtonDepartment(sender));
  dlg.SetAddFlag(0);
  if (dlg.ShowModal() != 1) return;
  Refresh();
  Reselect();
}

void CPersonnelManagementView::OnAddDepartment(CControlUI* sender) {
  const int parent = ButtonDepartment(sender);
  int level = 0;
  if (!RunGuarded(Owner(), LOG_FUNC, [&] { level = CAccountManager::GetInstance()->GetDepartmentLevel(parent); }))
    return;
  if (level > kMaxDepartmentLevel - 1) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kOverMaxLevelText, MB_OK);
    return;
  }
  CAddNodeDlg dlg(0, Owner());
  dlg.SetDepartmentID(parent);
  if (dlg.ShowModal() != 1) return;
  Refresh();
  Reselect();
}

// The department of a node's parent node; the root's for a node without
// one (or not in the tree).
int CPersonnelManagementView::ParentDepartmentOf(int department) const {
  for (CTreeNodeUI* node : AllNodes()) {
    if (static_cast<int>(node->GetTag()) != department) continue;
    if (CTreeNodeUI* parent = node->GetParentNode()) return static_cast<int>(parent->GetTag());
    break;
  }
  return m_nRootDepartment;
}

void CPersonnelManagementView::OnDeleteDepartment(CControlUI* sender) {
  const int department = static_cast<int>(sender->GetTag());
  const int parent = ParentDepartmentOf(department);
  // A department that cannot go says so at once; only one that can is
  // asked about.
  int result = kDeleteDepartmentFailed;
  if (!RunGuarded(Owner(), LOG_FUNC, [&] {
        const std::vector<int> childIds = CAccountManager::GetInstance()->GetChildDepartmentIDs(department);
        if (childIds.size() >= 2) result = kDeleteDepartmentHasChild;
        else if (CPersonnelManager::GetInstance()->GetPersonnelCount(CString(), &childIds) >= 1)
          result = kDeleteDepartmentHasPerson;
        else result = kDeleteDepartmentDone;
      }))
    return;
  if (result == kDeleteDepartmentDone) {
    if (ShowMessageBox(Owner(), kCaptionConfirmation, kDeleteDepartmentText, MB_YESNO) != IDYES) return;
    // The store makes both checks again inside its transaction: a person
    // or a sub-department added while the question was open keeps the
    // department.
    if (!RunGuarded(Owner(), LOG_FUNC,
                    [&] { result = CAccountManager::GetInstance()->DeleteLeafDepartment(department); }))
      return;
  }
  switch (result) {
    case kDeleteDepartmentDone:
      // The chosen department went: its parent (or the root) is chosen
      // instead, so the list shows what the tree shows.
      if (m_nSelectedDepartment == department) {
        m_nSelectedDepartment = parent;
        m_departmentFilter.clear();
      }
      Refresh();
      Reselect();
      return;
    case kDeleteDepartmentHasChild:
      ShowMessageBox(Owner(), kCaptionConfirmation, kHasChildText, MB_OK);
      return;
    case kDeleteDepartmentHasPerson:
      ShowMessageBox(Owner(), kCaptionConfirmation, kHasPersonText, MB_OK);
      return;
    default:
      ShowMessageBox(Owner(), kCaptionConfirmation, kDeleteDepartmentFailedText, MB_OK);
      return;
  }
}
