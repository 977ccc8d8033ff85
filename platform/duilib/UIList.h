#pragma once
// Lists and combos: an owner (CListUI, CComboUI) keeps a current selection
// among its items; items are list elements (IListItemUI). A click on a row
// selects it ("itemselect" from the owner, wParam the new index, lParam the
// old) and raises "itemclick" from the row; a double click "itemdbclick".
#include "platform/duilib/UIContainer.h"

class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual int GetCurSel() const = 0;
  virtual bool SelectItem(int index, bool takeFocus = false, bool trigger = true) = 0;
};

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int index) = 0;
  virtual IListOwnerUI* GetOwner() const = 0;
  virtual void SetOwner(IListOwnerUI* owner) = 0;
  virtual bool IsSelected() const = 0;
  // Through the owner: selecting an item selects it in its list or combo.
  virtual bool Select(bool select = true, bool trigger = true) = 0;
  virtual void SetSelectedState(bool selected) = 0;  // the owner's bookkeeping only
};

// The item state shared by the row kinds.
class CListItemState : public IListItemUI {
 public:
  explicit CListItemState(CControlUI* self) : self_(self) {}
  int GetIndex() const override;
  void SetIndex(int index) override;
  IListOwnerUI* GetOwner() const override;
  void SetOwner(IListOwnerUI* owner) override;
  bool IsSelected() const override;
  bool Select(bool select = true, bool trigger = true) override;
  void SetSelectedState(bool selected) override;
  // Clicks on the row: true when the event was a row event it handled.
  bool HandleRowEvent(TEventUI& event);

 private:
  CControlUI* self_;
  int index_ = -1;
  IListOwnerUI* owner_ = nullptr;
  bool selected_ = false;
};

// A one-line text row, also the usual combo item. Its indent ("indent"
// attribute, pixels, 0 by default) shows its text that much further right
// than the other rows, in a list and in a combo's drop-down: a level of a
// tree shown as a list.
class CListLabelElementUI : public CLabelUI, public CListItemState {
 public:
  CListLabelElementUI() : CListItemState(this) {}
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void DoEvent(TEventUI& event) override;

  int GetIndent() const;
  // Below 0 is 0.
  void SetIndent(int pixels);

 private:
  int m_nIndent = 0;
};

// A row holding any controls (each fills the row, as in a container).
class CListContainerElementUI : public CContainerUI, public CListItemState {
 public:
  CListContainerElementUI() : CListItemState(this) {}
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void DoEvent(TEventUI& event) override;
};

// A row whose controls stand side by side (a horizontal layout).
class CListHBoxElementUI : public CListContainerElementUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

// The item bookkeeping of a list or combo over its container kind: items
// get their index and owner, the selection follows removals.
template <class Base>
class CListOwnerUI : public Base, public IListOwnerUI {
 public:
  bool Add(CControlUI* control) override { return AddAt(control, this->GetCount()); }
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override {
    const int index = this->GetItemIndex(control);
    return index >= 0 && CListOwnerUI::RemoveAt(index, doNotDestroy);
  }
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;
  // A list element's own index when it is an item of this owner.
  int GetItemIndex(CControlUI* control) const override;

  int GetCurSel() const override;
  // Index -1 clears the selection. Sends "itemselect" (wParam the new index,
  // lParam the old) when the selection changed and trigger is true.
  bool SelectItem(int index, bool takeFocus = false, bool trigger = true) override;

 protected:
  int m_iCurSel = -1;
};

// A vertical list of rows. Rows that are not list elements may be added too
// (they are laid out but cannot be selected).
class CListUI : public CListOwnerUI<CVerticalLayoutUI> {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
};

// A drop-down choice. Its items are list elements (usually
// CListLabelElementUI) kept in the combo and shown by the backend when the
// combo opens; the combo's text is the selected item's text.
class CComboUI : public CListOwnerUI<CContainerUI> {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  bool Activate() override;
  CDuiString GetText() const override;
};

class CComboExUI : public CComboUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  // Appends a CListLabelElementUI with this text and tag; answers its index.
  int AddString(LPCTSTR text, UINT_PTR tag = 0);
};
