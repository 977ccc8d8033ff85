/*
 * Keeps the index, owner and selection of list and combo items in step with their container. A
 * press on a row goes from HandleRowEvent through Select to the owner's SelectItem, where
 * MoveSelection updates both rows' flags and the owner's m_iCurSel together. The selected flag is
 * stored in the item as well as the index in the owner, so after an insertion or removal
 * ReindexItemsFrom can find the selection again at its new place. State changes happen under
 * DUI_LOCK.
 */
#include "platform/duilib/UIList.h"

#include <cwchar>

#include "platform/duilib/UIManager.h"

using namespace orvo::ui;

namespace {
bool Is(LPCTSTR name, LPCTSTR what) { return name && std::wcscmp(name, what) == 0; }

// GetInterface answers a void pointer, so the cast back must name exactly the type that the rows
// return for "ListItem". Plain controls in a list give null.
IListItemUI* AsItem(CControlUI* c) { return c ? static_cast<IListItemUI*>(c->GetInterface(L"ListItem")) : nullptr; }

// Moves an owner's selection to `index` (-1 for none): deselects the old
// item, selects the new one. Answers the old index, or -2 when nothing
// changed or the index is out of range.
int MoveSelection(CContainerUI* owner, int& curSel, int index) {
  DUI_LOCK;
  // -1 is let through because it means no selection. Failure is -2 and not -1, since -1 is a valid
  // old index: going from no selection to row 0 answers -1.
  if (index < -1 || index >= owner->GetCount()) return -2;
  if (index >= 0 && !AsItem(owner->GetItemAt(index))) return -2;
  if (index == curSel) return -2;
  const int old = curSel;
  // With no old selection this asks for item -1 and relies on getting null for it; the same holds
  // for the new item when the selection is cleared.
  if (IListItemUI* item = AsItem(owner->GetItemAt(old))) item->SetSelectedState(false);
  curSel = index;
  if (IListItemUI* item = AsItem(owner->GetItemAt(index))) item->SetSelectedState(true);
  return old;
}

// Gives the items from `from` on their index and owner again after an
// insertion or removal there; the items before it kept theirs. So appending
// a row costs the same however long the list is.
void ReindexItemsFrom(CContainerUI* owner, IListOwnerUI* listOwner, int& curSel, int from) {
  DUI_LOCK;
  if (from < 0) from = 0;
  // A selection at or after the change may have moved, so it is forgotten here and found again by
  // its flag. With row 3 selected, an insertion at 1 makes it 4 and a removal at 1 makes it 2. A
  // selection before the change is kept.
  if (curSel >= from) curSel = -1;
  const int count = owner->GetCount();
  for (int i = from; i < count; ++i) {
    IListItemUI* item = AsItem(owner->GetItemAt(i));
    if (!item) continue;
    item->SetIndex(i);
    item->SetOwner(listOwner);
    if (item->IsSelected()) curSel = i;
  }
}
}  // namespace

// ------------------------------------------------------------ CListItemState

int CListItemState::GetIndex() const {
  DUI_LOCK;
  return index_;
}
void CListItemState::SetIndex(int index) {
  DUI_LOCK;
  index_ = index;
}
IListOwnerUI* CListItemState::GetOwner() const {
  DUI_LOCK;
  return owner_;
}
void CListItemState::SetOwner(IListOwnerUI* owner) {
  DUI_LOCK;
  owner_ = owner;
}
bool CListItemState::IsSelected() const {
  DUI_LOCK;
  return selected_;
}
// The lock is released before Invalidate, which calls out of this class.
void CListItemState::SetSelectedState(bool selected) {
  {
    DUI_LOCK;
    selected_ = selected;
  }
  self_->Invalidate();
}

// Without an owner only the flag changes and no notification is sent. Deselecting a row that is
// not the current one leaves the owner's selection alone.
bool CListItemState::Select(bool select, bool trigger) {
  IListOwnerUI* owner = GetOwner();
  if (!owner) {
    SetSelectedState(select);
    return true;
  }
  const int index = GetIndex();
  if (select) return owner->SelectItem(index, false, trigger);
  if (owner->GetCurSel() == index) return owner->SelectItem(-1, false, trigger);
  return true;
}

// False passes the event on to the row's base class, which is what a disabled row does. On a press
// the selection moves first, so handlers of "itemclick" already see the new row selected.
bool CListItemState::HandleRowEvent(TEventUI& event) {
  if (!self_->IsEnabled()) return false;
  CPaintManagerUI* pm = self_->GetManager();
  if (event.Type == UIEVENT_BUTTONDOWN) {
    Select(true, true);
    if (pm) pm->SendNotify(self_, DUI_MSGTYPE_ITEMCLICK);
    return true;
  }
  if (event.Type == UIEVENT_DBLCLICK) {
    if (pm) pm->SendNotify(self_, DUI_MSGTYPE_ITEMDBCLICK);
    return true;
  }
  // The release is swallowed because the base class did not see the press that belongs to it.
  return event.Type == UIEVENT_BUTTONUP;
}

// ------------------------------------------------------------ row kinds

LPCTSTR CListLabelElementUI::GetClass() const { return L"ListLabelElementUI"; }
LPVOID CListLabelElementUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListLabelElement")) return this;
  // The cast matters: with two base classes the IListItemUI part can lie at another address than
  // the row, and AsItem reads the pointer as IListItemUI.
  if (Is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Is(name, L"ListElement")) return this;
  return CLabelUI::GetInterface(name);
}
void CListLabelElementUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (name && std::wstring(name) == L"indent") SetIndent(orvo::ui::ParseInt(value));
  else CLabelUI::SetAttribute(name, value);
}
void CListLabelElementUI::DoEvent(TEventUI& event) {
  if (!HandleRowEvent(event)) CLabelUI::DoEvent(event);
}
int CListLabelElementUI::GetIndent() const {
  DUI_LOCK;
  return m_nIndent;
}
void CListLabelElementUI::SetIndent(int pixels) {
  { DUI_LOCK; m_nIndent = pixels > 0 ? pixels : 0; }
  Invalidate();
}

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }
LPVOID CListContainerElementUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListContainerElement")) return this;
  if (Is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  if (Is(name, L"ListElement")) return this;
  return CContainerUI::GetInterface(name);
}
void CListContainerElementUI::DoEvent(TEventUI& event) {
  if (!HandleRowEvent(event)) CContainerUI::DoEvent(event);
}

LPCTSTR CListHBoxElementUI::GetClass() const { return L"ListHBoxElementUI"; }
LPVOID CListHBoxElementUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ListHBoxElement")) return this;
  return CListContainerElementUI::GetInterface(name);
}
void CListHBoxElementUI::SetPos(RECT rc, bool needInvalidate) {
  // Goes straight to CControlUI to set the box without the container's own layout, then places the
  // children in a line.
  CControlUI::SetPos(rc, needInvalidate);
  LayoutLine(false);
}

// ---------------------------------------------------------------- list owners

template <class Base>
bool CListOwnerUI<Base>::AddAt(CControlUI* control, int index) {
  if (IListItemUI* item = AsItem(control)) {
    // A row that comes from another list may still be flagged selected; left so, ReindexItemsFrom
    // would take it for this owner's selection. The index is given only after the insertion
    // succeeded.
    item->SetSelectedState(false);
    item->SetOwner(this);
  }
  if (!Base::AddAt(control, index)) return false;
  ReindexItemsFrom(this, this, m_iCurSel, index);
  return true;
}

template <class Base>
int CListOwnerUI<Base>::GetItemIndex(CControlUI* control) const {
  // A list element knows its own index; anything else is searched for.
  if (IListItemUI* item = AsItem(control)) {
    DUI_LOCK;
    const int index = item->GetIndex();
    // The stored index counts only if this owner still has the control at that place; otherwise
    // the base class searches.
    if (item->GetOwner() == this && this->GetItemAt(index) == control) return index;
  }
  return Base::GetItemIndex(control);
}

// Removing the selected row leaves nothing selected, and no "itemselect" is sent for it.
template <class Base>
bool CListOwnerUI<Base>::RemoveAt(int index, bool doNotDestroy) {
  {
    DUI_LOCK;
    if (index == m_iCurSel) m_iCurSel = -1;
  }
  if (!Base::RemoveAt(index, doNotDestroy)) return false;
  ReindexItemsFrom(this, this, m_iCurSel, index);
  this->Invalidate();
  return true;
}

template <class Base>
void CListOwnerUI<Base>::RemoveAll() {
  {
    DUI_LOCK;
    m_iCurSel = -1;
  }
  Base::RemoveAll();
  this->Invalidate();
}

template <class Base>
int CListOwnerUI<Base>::GetCurSel() const {
  DUI_LOCK;
  return m_iCurSel;
}

template <class Base>
bool CListOwnerUI<Base>::SelectItem(int index, bool takeFocus, bool trigger) {
  const int old = MoveSelection(this, m_iCurSel, index);
  // Selecting the current row again is a success without a notification. With three rows and row 1
  // current, 1 answers true and 5 answers false.
  if (old == -2) return index == GetCurSel();
  this->Invalidate();
  if (takeFocus) this->SetFocus();
  // A cleared selection arrives as -1 cast to the unsigned WPARAM, so a handler must cast it back
  // to int.
  if (trigger) this->SendNotify(DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), old);
  return true;
}

// The template's bodies are in this file, so a further container kind needs its own line here.
template class CListOwnerUI<CVerticalLayoutUI>;
template class CListOwnerUI<CContainerUI>;

// -------------------------------------------------------------------- CListUI

LPCTSTR CListUI::GetClass() const { return L"ListUI"; }
LPVOID CListUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"List")) return this;
  if (Is(name, L"IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

// ------------------------------------------------------------------- CComboUI

LPCTSTR CComboUI::GetClass() const { return L"ComboUI"; }
LPVOID CComboUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Combo")) return this;
  if (Is(name, L"IListOwner")) return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

void CComboUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // These three are kept as custom attributes and do not reach the container's SetAttribute.
  if (Is(name, L"textpadding") || Is(name, L"font") || Is(name, L"textcolor")) AddCustomAttribute(name, value);
  else CContainerUI::SetAttribute(name, value);
}

// The items live in the drop-down, not in the combo's box.
void CComboUI::SetPos(RECT rc, bool needInvalidate) { CControlUI::SetPos(rc, needInvalidate); }

bool CComboUI::Activate() {
  if (!CControlUI::Activate()) return false;
  SendNotify(DUI_MSGTYPE_CLICK);
  return true;
}

// With no selection the lookup is for item -1, and the null it expects gives an empty text.
CDuiString CComboUI::GetText() const {
  DUI_LOCK;
  CControlUI* item = GetItemAt(m_iCurSel);
  return item ? item->GetText() : CDuiString();
}

LPCTSTR CComboExUI::GetClass() const { return L"ComboExUI"; }
LPVOID CComboExUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"ComboEx")) return this;
  return CComboUI::GetInterface(name);
}

// The item belongs to the combo once added. Its index comes from the item itself, which Add has
// just set.
int CComboExUI::AddString(LPCTSTR text, UINT_PTR tag) {
  auto* item = new CListLabelElementUI();
  item->SetText(text);
  item->SetTag(tag);
  Add(item);
  return GetItemIndex(item);
}
