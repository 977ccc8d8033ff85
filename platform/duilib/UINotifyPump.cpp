/*
 * Routes a notification to a handler through message maps, tables of entries linked from the map
 * GetMessageMap returns to its base maps. NotifyPump searches them in that order with FindEntry
 * and stops at the first map that has a handler, so an entry of a derived map hides a matching one
 * further down. CNotifyPump's own empty map ends the chain.
 */
#include <cwchar>

#include "platform/duilib/UIControl.h"

namespace {
bool Same(const wchar_t* a, const CDuiString& b) { return a && b == a; }

// Finds the handler of one map for the notification: an entry naming the
// sender first, else one for any control.
const DUI_MSGMAP_ENTRY* FindEntry(const DUI_MSGMAP_ENTRY* entries, const TNotifyUI& msg, const CDuiString& sender) {
  const DUI_MSGMAP_ENTRY* anyControl = nullptr;
  for (const DUI_MSGMAP_ENTRY* e = entries; e && e->nSig != DuiSig_end; ++e) {
    if (!Same(e->sMsgType, msg.sType)) continue;
    const bool named = e->sCtrlName && *e->sCtrlName;
    // A named entry wins even when it stands after a general one; among general entries the first
    // is kept.
    if (named && !sender.IsEmpty() && sender == e->sCtrlName) return e;
    if (!named && !anyControl) anyControl = e;
  }
  return anyControl;
}
}  // namespace

const DUI_MSGMAP_ENTRY CNotifyPump::_messageEntries[] = {{L"", L"", DuiSig_end, nullptr}};
const DUI_MSGMAP CNotifyPump::messageMap = {&CNotifyPump::_GetBaseMessageMap, &CNotifyPump::_messageEntries[0]};

const DUI_MSGMAP* CNotifyPump::_GetBaseMessageMap() { return nullptr; }
const DUI_MSGMAP* CNotifyPump::GetMessageMap() const { return &CNotifyPump::messageMap; }

bool CNotifyPump::NotifyPump(TNotifyUI& msg) {
  const CDuiString sender = msg.pSender ? msg.pSender->GetName() : CDuiString();
  for (const DUI_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    const DUI_MSGMAP_ENTRY* entry = FindEntry(map->lpEntries, msg, sender);
    if (!entry || !entry->pfn) continue;
    if (entry->nSig == DuiSig_vn) entry->pfn(this, msg);
    return true;
  }
  return false;
}
