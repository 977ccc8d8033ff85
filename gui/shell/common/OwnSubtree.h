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
#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

// Whether control is root or lies below it (false for a null one).
bool IsInSubtree(const CControlUI* root, const CControlUI* control);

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
