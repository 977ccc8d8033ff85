#pragma once
// Containers and the layouts the toolkit computes itself, the same for every
// backend:
// - CContainerUI: every child fills the client area (position less inset),
//   less its padding, within its fixed size when it has one.
// - CVerticalLayoutUI / CHorizontalLayoutUI: children one after another with
//   the child padding between them; a child with a fixed height (width) keeps
//   it, the others share the rest equally (the last takes the odd pixels);
//   min/max sizes are respected.
// - CTileLayoutUI: a grid of cells, columns fixed (SetFixedColumns) or as many
//   item widths as fit; cells are the item size, or the width divided by the
//   columns and the tallest fixed height of the row.
// - CTabLayoutUI: only the selected child is shown, filling the client area.
// Floating children ("float") are placed at their fixed offset (the "pos"
// attribute) from the container's top left with their fixed size.
// Children that are not visible take no room. Scrolling shifts the children.
#include <vector>

#include "platform/duilib/UIControl.h"

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int index) const = 0;
  virtual int GetItemIndex(CControlUI* control) const = 0;
  virtual bool SetItemIndex(CControlUI* control, int index) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* control) = 0;
  virtual bool AddAt(CControlUI* control, int index) = 0;
  virtual bool Remove(CControlUI* control, bool doNotDestroy = false) = 0;
  virtual bool RemoveAt(int index, bool doNotDestroy = false) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;

  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;
  bool SetItemIndex(CControlUI* control, int index) override;
  int GetCount() const override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  // Removing destroys the child (its OnDestroy runs) unless doNotDestroy.
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;

  RECT GetInset() const;
  void SetInset(RECT rc);
  int GetChildPadding() const;
  void SetChildPadding(int padding);

  SIZE GetScrollPos() const;
  void SetScrollPos(SIZE pos);
  SIZE GetScrollRange() const;  // how far the content reaches past the client area

  // The first descendant with this name (exact, case-sensitive), or null.
  CControlUI* FindSubControl(LPCTSTR name);
  bool SetSubControlText(LPCTSTR name, LPCTSTR text);

  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetEnabled(bool enable = true) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  RECT GetClientPos() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;

 protected:
  // Places a floating child.
  void SetFloatPos(CControlUI* child);
  // Lays children one after another along one axis.
  void LayoutLine(bool vertical);
  // Keeps the scroll range inside the content.
  void SetContentSize(SIZE content);
  std::vector<CControlUI*> VisibleChildren() const;

  std::vector<CControlUI*> m_items;
  RECT m_rcInset{};
  int m_iChildPadding = 0;
  SIZE m_szScrollPos{};
  SIZE m_szScrollRange{};
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CTileLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;

  SIZE GetItemSize() const;
  void SetItemSize(SIZE size);
  int GetFixedColumns() const;
  void SetFixedColumns(int columns);
  int GetColumns() const;  // the columns of the last layout

 protected:
  SIZE m_szItem{};
  int m_nFixedColumns = 0;
  int m_nColumns = 1;
};

class CTabLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  void RemoveAll() override;

  int GetCurSel() const;
  // Shows the page at index (and gives it the focus); with trigger, sends
  // "tabselect" (wParam the new index, lParam the old). False for an index
  // out of range.
  virtual bool SelectItem(int index, bool trigger = true);
  bool SelectItem(CControlUI* control, bool trigger = true);

 protected:
  void ShowOnly(int index);
  int m_iCurSel = -1;
};
