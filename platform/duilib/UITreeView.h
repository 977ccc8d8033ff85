#pragma once
// Trees.
// - CTreeViewUI / CTreeNodeUI: a list whose rows are nodes. A node row holds,
//   side by side, an indent of 16 pixels per level, its folder button (an
//   option: selected means collapsed), its check box (hidden unless shown)
//   and its item (an option carrying the node's text). Controls added to a
//   node go into that row; nodes added to a node become its children.
//   Collapsing a node hides all rows below it; expanding shows again the
//   descendants whose ancestors are all expanded.
// - CTreeViewExUI / CTreeNodeData: a check tree of plain node records, each
//   shown as one row (indent, check box, text label). Ticking a node's check
//   box sends "selectchanged" from that check box; nothing else is ticked with
//   it. The tree owns the node records (not their user data or tags).
#include <map>
#include <vector>

#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"

class CTreeViewUI;

class CTreeNodeUI : public CListContainerElementUI {
 public:
  explicit CTreeNodeUI(CTreeNodeUI* parent = nullptr);
  ~CTreeNodeUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  // A node goes in as a child node; any other control into the node's row.
  bool Add(CControlUI* control) override;

  bool AddChildNode(CTreeNodeUI* node);
  bool AddChildNode(CTreeNodeUI* node, int index);
  bool RemoveChildNode(CTreeNodeUI* node);
  int GetCountChild() const;
  CTreeNodeUI* GetChildNode(int index) const;
  bool IsHasChild() const;
  CTreeNodeUI* GetParentNode() const;
  int GetTreeLevel() const;  // 0 for a top-level node
  CTreeViewUI* GetTreeView() const;
  void SetTreeView(CTreeViewUI* tree);

  CDuiString GetItemText() const;
  void SetItemText(LPCTSTR text);
  // The visible tag: whether this node's children are shown (expanded).
  bool GetVisibleTag() const;
  void SetVisibleTag(bool visible);

  COptionUI* GetFolderButton() const { return m_pFolderButton; }
  COptionUI* GetCheckBox() const { return m_pCheckBox; }
  CLabelUI* GetItemButton() const { return m_pItemButton; }
  CHorizontalLayoutUI* GetTreeNodeHoriznotal() const { return m_pHoriz; }

 protected:
  friend class CTreeViewUI;
  CTreeNodeUI* m_pParentNode = nullptr;
  CTreeViewUI* m_pTreeView = nullptr;
  std::vector<CTreeNodeUI*> m_children;
  bool m_bVisibleTag = true;
  void SetLevelIndent();
  CHorizontalLayoutUI* m_pHoriz = nullptr;
  CControlUI* m_pIndent = nullptr;
  COptionUI* m_pFolderButton = nullptr;
  COptionUI* m_pCheckBox = nullptr;
  CLabelUI* m_pItemButton = nullptr;
};

class CTreeViewUI : public CListUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  // Adding a node adds it with its whole subtree at the end of the rows.
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  // Removing a node removes its subtree too.
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;

  // Expands or collapses the node (null: every node).
  void SetItemExpand(bool expand, CTreeNodeUI* node = nullptr);
  // Re-applies the visibility rule below this node.
  void UpdateChildVisibility(CTreeNodeUI* node);

 protected:
  friend class CTreeNodeUI;
  // Inserts node's subtree rows right after the last row of its parent's
  // subtree (or at the end for a top-level node).
  void InsertSubtreeRows(CTreeNodeUI* node);
  int LastRowOfSubtree(CTreeNodeUI* node) const;
};

class CTreeViewExUI;

class CTreeNodeData {
 public:
  CTreeNodeData* GetParent() const;
  int GetChildCount() const;
  CTreeNodeData* GetChild(int index) const;
  int GetLevel() const;

  CDuiString GetText() const;
  void SetText(LPCTSTR text);
  UINT_PTR GetTag() const;
  void SetTag(UINT_PTR tag);
  void* GetUserData() const;
  void SetUserData(void* data);

  bool IsVisible() const;
  void SetVisible(bool visible);
  bool IsEnabled() const;
  void SetEnabled(bool enable);
  int GetHeight() const;
  void SetHeight(int height);

  // The check box: shown once it is given attributes or a name.
  bool IsChecked() const;
  // Ticks or clears the box; with notify, "selectchanged" is sent when the
  // state changed.
  void SetChecked(bool checked, bool notify);
  void SetCheckBoxAttributeList(LPCTSTR list);
  void SetCheckBoxName(LPCTSTR name);
  void SetCheckBoxEnabled(bool enable);
  void SetTextAttributeList(LPCTSTR list);

  CListHBoxElementUI* GetRow() const { return m_pRow; }
  COptionUI* GetCheckBox() const { return m_pCheckBox; }
  CLabelUI* GetTextLabel() const { return m_pText; }

 private:
  friend class CTreeViewExUI;
  CTreeNodeData() = default;
  CTreeNodeData* m_pParent = nullptr;
  std::vector<CTreeNodeData*> m_children;
  UINT_PTR m_tag = 0;
  void* m_pUserData = nullptr;
  CListHBoxElementUI* m_pRow = nullptr;
  CControlUI* m_pIndent = nullptr;
  COptionUI* m_pCheckBox = nullptr;
  CLabelUI* m_pText = nullptr;
};

class CTreeViewExUI : public CListUI {
 public:
  ~CTreeViewExUI() override;
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;

  // A new node at the end of parent's children (top level for null).
  CTreeNodeData* InsertNode(CTreeNodeData* parent, LPCTSTR text);
  // Removes the node and everything below it.
  void RemoveNode(CTreeNodeData* node);
  void RemoveAll() override;
  int GetRootCount() const;
  CTreeNodeData* GetRootNode(int index) const;
  // The node whose row holds this control (its check box, label or row).
  CTreeNodeData* GetNodeFromControl(CControlUI* control) const;

 private:
  void ForgetSubtree(CTreeNodeData* node);
  std::vector<CTreeNodeData*> m_roots;
  std::map<CControlUI*, CTreeNodeData*> m_rows;
};
