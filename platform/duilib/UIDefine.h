#pragma once
// Notifications, events, the interfaces windows and pages implement, and the
// message maps that bind handlers to notifications by type and control name.
#include <mutex>
#include <vector>

#include "platform/duilib/UIBase.h"

class CControlUI;
class CPaintManagerUI;

// The notify types the toolkit raises.
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMDBCLICK L"itemdbclick"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_DATETIMECHANGED L"datetimechanged"
#define DUI_MSGTYPE_TABSELECT L"tabselect"
#define DUI_MSGTYPE_ITEMEXPAND L"itemexpand"

// One notification: what happened (sType) to which control (pSender).
struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;  // the sender's (or an ancestor's) "virtualwnd" attribute
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Low-level input and life events delivered to one control (DoEvent).
enum EVENTTYPE_UI {
  UIEVENT_UNKNOWN = 0,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSELEAVE,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_KEYDOWN,
  UIEVENT_CHAR,
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
};

struct TEventUI {
  int Type = UIEVENT_UNKNOWN;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{};
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Control flags (GetControlFlags) and FindControl flags.
#define UIFLAG_TABSTOP 0x00000001
#define UIFLAG_SETCURSOR 0x00000002
#define UIFLAG_WANTRETURN 0x00000004
#define UIFIND_ALL 0x00000000
#define UIFIND_VISIBLE 0x00000001
#define UIFIND_ENABLED 0x00000002
#define UIFIND_HITTEST 0x00000004
#define UIFIND_TOP_FIRST 0x00000008
#define UIFIND_ME_FIRST 0x80000000

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, LPVOID);

// A list of handlers of one control event (OnInit, OnDestroy, OnSize,
// OnEvent). Each handler gets the event's argument (the control, or the
// TEventUI for OnEvent); calling the source runs them in order and answers
// false as soon as one answers false. Handlers may be added and removed from
// inside a handler.
class CEventSource {
 public:
  using FnType = bool (*)(void*);
  void operator+=(FnType fn);
  void operator-=(FnType fn);
  bool operator()(void* param);
  bool IsEmpty() const;

 private:
  mutable std::mutex m_;
  std::vector<FnType> handlers_;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees every message of a window before the toolkit handles it; setting
// bHandled stops the message there.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Asked by the layout builder for every element it does not know.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Message maps: a static table per class of {notify type, control name (empty
// for any control), signature, handler}, ended by an entry of signature 0,
// and a record {function giving the base class's record or null, entries}.
class CNotifyPump;
// A map entry's handler: a thunk that casts the pump to the class that
// declared the member and calls it. Converting the member pointer itself to
// the pump's type, across a second base class, is what the undefined-
// behaviour sanitizer rejects; casting the object keeps every call checked.
using DUI_PMSG = void (*)(CNotifyPump* pump, TNotifyUI& msg);

enum DuiSig { DuiSig_end = 0, DuiSig_vn = 2 };

struct DUI_MSGMAP_ENTRY {
  const wchar_t* sMsgType;
  const wchar_t* sCtrlName;
  UINT nSig;
  DUI_PMSG pfn;
};

struct DUI_MSGMAP {
  const DUI_MSGMAP* (*pfnGetBaseMap)();
  const DUI_MSGMAP_ENTRY* lpEntries;
};

// Dispatches a notification through the class's message map: in each map of
// the chain, starting with the most derived, an entry naming the sender is
// taken before an entry with an empty name of the same type; the first map
// that has a matching entry handles it.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool NotifyPump(TNotifyUI& msg);

 protected:
  virtual const DUI_MSGMAP* GetMessageMap() const;
  static const DUI_MSGMAP* _GetBaseMessageMap();
  static const DUI_MSGMAP messageMap;
  static const DUI_MSGMAP_ENTRY _messageEntries[];
};

#define DUI_DECLARE_MESSAGE_MAP()                              \
 protected:                                                    \
  static const DUI_MSGMAP_ENTRY _messageEntries[];             \
  static const DUI_MSGMAP messageMap;                          \
  static const DUI_MSGMAP* _GetBaseMessageMap();               \
  const DUI_MSGMAP* GetMessageMap() const override;            \
                                                               \
 public:

// A map whose chain ends here.
#define DUI_BASE_BEGIN_MESSAGE_MAP(theClass)                                        \
  const DUI_MSGMAP* theClass::_GetBaseMessageMap() { return nullptr; }              \
  const DUI_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; } \
  const DUI_MSGMAP theClass::messageMap = {&theClass::_GetBaseMessageMap, &theClass::_messageEntries[0]}; \
  const DUI_MSGMAP_ENTRY theClass::_messageEntries[] = {

// A map chained to the base class's map.
#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                  \
  const DUI_MSGMAP* theClass::_GetBaseMessageMap() { return &baseClass::messageMap; } \
  const DUI_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; } \
  const DUI_MSGMAP theClass::messageMap = {&theClass::_GetBaseMessageMap, &theClass::_messageEntries[0]}; \
  const DUI_MSGMAP_ENTRY theClass::_messageEntries[] = {

#define DUI_END_MESSAGE_MAP() \
  {L"", L"", DuiSig_end, nullptr}};

namespace orvo::ui {
template <typename>
struct NotifyMemberClass;
template <typename C>
struct NotifyMemberClass<void (C::*)(TNotifyUI&)> {
  using type = C;
};
template <auto Member>
void InvokeNotifyMember(CNotifyPump* pump, TNotifyUI& msg) {
  using Class = typename NotifyMemberClass<decltype(Member)>::type;
  (static_cast<Class*>(pump)->*Member)(msg);
}
}  // namespace orvo::ui

#define DUI_ON_MSGTYPE(msgtype, memberFxn) {msgtype, L"", DuiSig_vn, &orvo::ui::InvokeNotifyMember<&memberFxn>},
#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn) \
  {msgtype, ctrname, DuiSig_vn, &orvo::ui::InvokeNotifyMember<&memberFxn>},
#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)
#define DUI_ON_KILLFOCUS_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_KILLFOCUS, ctrname, memberFxn)
#define DUI_ON_TEXTCHANGED_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_TEXTCHANGED, ctrname, memberFxn)
#define DUI_ON_ITEMSELECT_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_ITEMSELECT, ctrname, memberFxn)
#define DUI_ON_TIMER() DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, OnTimer)
