#pragma once
// Every page of the main window sees every notification of the window, and
// several pages use the same control names (checkbox_item, btn_confirm,
// lab_page, ...). A page acts only on senders inside its own subtree, and
// recovers a row's helper with a type check, so a tick on another page's
// row never reaches this page as one of its own rows:
//
//   void CMyPage::Notify(TNotifyUI& msg) {
//     if (!IsInSubtree(this, msg.pSender)) return;
//     if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && msg.pSender->GetName() == L"checkbox_item") {
//       if (CMyRowItem* row = RowItemOf<CMyRowItem>(this, msg.pSender)) OnRowTicked(row);
//     }
//   }
#include <vector>

#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

// What a page answers when an action on ticked rows finds none ticked.
inline constexpr wchar_t kSelectObjectsText[] = L"Please select the objects you want to operate.";

// Whether control is root or lies below it (false for a null one).
bool IsInSubtree(const CControlUI* root, const CControlUI* control);

// A control inside a page (or row) by name, as the kind its interface
// names ("Edit", "List", ...); null when it is missing or of another kind.
template <class T>
T* FindSubControlAs(CContainerUI* root, LPCTSTR name, LPCTSTR kind) {
  CControlUI* control = root ? root->FindSubControl(name) : nullptr;
  return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
}

// The helper of the row that `sender` (a row, or a control of a row bound
// to its helper) belongs to, when the sender lies inside `page` and the
// helper is a Row; null otherwise. The nearest control from the sender up
// whose tag is a living row helper decides; tags holding anything else are
// passed over.
template <class Row>
Row* RowItemOf(const CControlUI* page, CControlUI* sender) {
  if (!IsInSubtree(page, sender)) return nullptr;
  for (CControlUI* c = sender; c && c != page; c = c->GetParent()) {
    if (CListItemBase* item = CListItemBase::FromLiveTag(c)) return dynamic_cast<Row*>(item);
  }
  return nullptr;
}

// The helpers of a list's rows that are of type Row, in list order (rows of
// another kind are passed over).
template <class Row>
std::vector<Row*> RowItemsOf(CListUI* list) {
  std::vector<Row*> rows;
  if (!list) return rows;
  for (int i = 0; i < list->GetCount(); ++i) {
    if (auto* row = dynamic_cast<Row*>(CListItemBase::FromLiveTag(list->GetItemAt(i)))) rows.push_back(row);
  }
  return rows;
}

// The ticked ones of those rows (Row has IsChecked), in list order.
template <class Row>
std::vector<Row*> TickedRowItemsOf(CListUI* list) {
  std::vector<Row*> rows = RowItemsOf<Row>(list);
  std::erase_if(rows, [](Row* row) { return !row->IsChecked(); });
  return rows;
}

// Whether the list has rows and each of its rows of type Row is ticked.
template <class Row>
bool AllRowItemsTicked(CListUI* list) {
  if (!list || list->GetCount() == 0) return false;
  for (Row* row : RowItemsOf<Row>(list)) {
    if (!row->IsChecked()) return false;
  }
  return true;
}
