/*
 * Runs one window's controls: it turns window messages into control events, passes notifications
 * to the registered notifiers, and keeps focus, hover, capture, timers, fonts and layout state. A
 * message goes through the filters, then HandleMessage picks the target control and SendEvent
 * delivers it. Handlers may destroy controls or change the lists while they run, so lists are
 * copied before calling out, entries are checked again, and deletions wait until the outermost
 * DispatchScope has ended. DUI_LOCK guards the shared state and is taken again by nested calls, so
 * it must be recursive.
 */
#include "platform/duilib/UIManager.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>

#include "platform/duilib/TranslateManager.h"
#include "platform/duilib/UIWindow.h"
#include "platform/duilib/backend/UIBackend.h"
#include "platform/win/Process.h"

using namespace orvo::ui;

namespace orvo::ui {
bool TakeQuitRequest();
bool IsQuitRequested();
}  // namespace orvo::ui

// The measuring context of one window: the font selected into it.
struct PaintDC {
  CPaintManagerUI* manager = nullptr;
  // Null stands for the manager's default font.
  HFONT font = nullptr;
};

namespace {
// A static inside a function is created at first use, so the path can be set or read even while
// other globals are being initialised.
std::mutex& PathMutex() {
  static std::mutex m;
  return m;
}
CDuiString& ResourcePath() {
  static CDuiString path;
  return path;
}

// The name travels as LPVOID; FindSubControlByName casts its const away only to pass it, and it is
// read as const again here.
CControlUI* ByName(CControlUI* c, LPVOID data) { return c->GetName() == static_cast<LPCTSTR>(data) ? c : nullptr; }
CControlUI* HitAny(CControlUI* c, LPVOID) { return c; }

struct ClassSearch {
  const wchar_t* cls;
  int index;
};
CControlUI* ByClass(CControlUI* c, LPVOID data) {
  auto* s = static_cast<ClassSearch*>(data);
  if (std::wcscmp(c->GetClass(), s->cls) != 0) return nullptr;
  // Counts down over the matches: with index 1 the first match lowers it to 0 and the second is
  // returned. A negative index finds nothing.
  return s->index-- == 0 ? c : nullptr;
}

// Answers whether v is still in the list (the list may change while the
// entries are being called).
template <class T>
bool Contains(const std::vector<T*>& list, T* v) {
  DUI_LOCK;
  return std::find(list.begin(), list.end(), v) != list.end();
}
}  // namespace

CPaintManagerUI::CPaintManagerUI() { m_defaultFont.sFontName = L""; }

// The root goes first, since its controls can still call back into the manager or be put on the
// delayed list, which is emptied next. The timers that remain are stopped last.
CPaintManagerUI::~CPaintManagerUI() {
  DestroyRoot();
  DeleteDelayed();
  RemoveAllTimers();
  delete m_pDC;
}

// Setting m_bFirstLayout makes the next UpdateLayout that has a root send "windowinit".
void CPaintManagerUI::Init(HWND hWnd, LPCTSTR name) {
  DUI_LOCK;
  m_hWnd = hWnd;
  m_sName = name;
  m_bFirstLayout = true;
  m_bUpdateNeeded = true;
}

HWND CPaintManagerUI::GetPaintWindow() const {
  DUI_LOCK;
  return m_hWnd;
}

CDuiString CPaintManagerUI::GetName() const {
  DUI_LOCK;
  return m_sName;
}

// Made on first use and kept until the manager is destroyed, so a selected font stays selected
// between calls. The HDC is a cast PaintDC pointer, which SelectObject and GetTextExtentPoint32W
// cast back.
HDC CPaintManagerUI::GetPaintDC() {
  DUI_LOCK;
  if (!m_pDC) m_pDC = new PaintDC{this, nullptr};
  return reinterpret_cast<HDC>(m_pDC);
}

// Takes over the root: a later AttachDialog or the destructor destroys it. The pointer is stored
// before InitControls, so a lookup by name made during initialisation already searches the new
// tree.
bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  DestroyRoot();
  {
    DUI_LOCK;
    m_pRoot = root;
    m_bUpdateNeeded = true;
  }
  return InitControls(root);
}

CControlUI* CPaintManagerUI::GetRoot() const {
  DUI_LOCK;
  return m_pRoot;
}

void CPaintManagerUI::DestroyRoot() {
  CControlUI* root = nullptr;
  {
    DUI_LOCK;
    root = m_pRoot;
    m_pRoot = nullptr;
    // Cleared together with the root, so nothing run by the destruction can reach the old tree
    // through the manager.
    m_pFocus = m_pHover = m_pCapture = nullptr;
  }
  CControlUI::Destroy(root);
}

// Without an explicit parent the control keeps the one it has. True tells SetManager to initialise
// the controls, where the layout builder passes false.
bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (!control) return false;
  control->SetManager(this, parent ? parent : control->GetParent(), true);
  NeedUpdate();
  return true;
}

namespace {
// The message that deletes the controls waiting for the delayed cleanup.
constexpr UINT kDelayedCleanupMessage = WM_USER + 0x7E01;

// Collects every control of a subtree (FindControl callback).
CControlUI* CollectControl(CControlUI* control, LPVOID data) {
  static_cast<std::vector<CControlUI*>*>(data)->push_back(control);
  // Null tells the search to go on, so it walks the whole subtree instead of stopping at the first
  // control.
  return nullptr;
}
}  // namespace

// Scopes nest, for instance when a handler sends a notification, and m_nDispatch counts how many
// are open.
CPaintManagerUI::DispatchScope::DispatchScope(CPaintManagerUI* pm) : pm_(pm) { ++pm_->m_nDispatch; }

CPaintManagerUI::DispatchScope::~DispatchScope() {
  // Only the outermost scope asks for the cleanup. It posts a message instead of deleting here, so
  // the callers still on the stack can finish with their controls first.
  if (--pm_->m_nDispatch > 0) return;
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    if (pm_->m_delayedCleanup.empty()) return;
    hWnd = pm_->m_hWnd;
  }
  ::PostMessageW(hWnd, kDelayedCleanupMessage, 0, 0);
}

// True means the manager has taken the control and will delete it later; on false the caller still
// owns it. It refuses when nothing is being dispatched, during the cleanup itself, and without a
// window, where no message could start the cleanup.
bool CPaintManagerUI::DeferDelete(CControlUI* control) {
  if (!control || m_nDispatch.load() == 0) return false;
  {
    DUI_LOCK;
    if (m_bCleaningUp || !m_hWnd) return false;
  }
  // Out of the tree now: no focus, hover, capture or timer keeps pointing
  // into the subtree while it waits.
  std::vector<CControlUI*> subtree;
  control->FindControl(CollectControl, &subtree, UIFIND_ALL);
  for (CControlUI* c : subtree) ReapObjects(c);
  // Reaped separately, so the control is covered even if the search reports only its descendants.
  // Doing it twice changes nothing.
  ReapObjects(control);
  DUI_LOCK;
  m_delayedCleanup.push_back(control);
  return true;
}

// The list is swapped out under the lock and the controls are deleted outside it. While
// m_bCleaningUp is set, DeferDelete refuses, so controls torn down by these destructors are not
// queued again.
void CPaintManagerUI::DeleteDelayed() {
  std::vector<CControlUI*> controls;
  {
    DUI_LOCK;
    controls.swap(m_delayedCleanup);
    m_bCleaningUp = true;
  }
  for (CControlUI* c : controls) delete c;
  DUI_LOCK;
  m_bCleaningUp = false;
}

// Makes the manager forget one control, but not its children; DeferDelete calls it for each
// control of the subtree.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
  std::vector<UINT_PTR> dead;
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    if (m_pFocus == control) m_pFocus = nullptr;
    if (m_pHover == control) m_pHover = nullptr;
    if (m_pCapture == control) m_pCapture = nullptr;
    for (Delivery* delivery : m_deliveries) {
      // Tells a SendNotify that is still running for this sender to stop before its next notifier.
      if (delivery->sender == control) delivery->senderGone = true;
    }
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      if (it->control == control) {
        dead.push_back(it->windowTimerId);
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
    hWnd = m_hWnd;
  }
  // The window timers are stopped after the lock is released, by the ids collected above.
  for (UINT_PTR id : dead) ::KillTimer(hWnd, id);
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR name) const {
  CControlUI* root = GetRoot();
  if (!root || !name || !*name) return nullptr;
  return root->FindControl(ByName, const_cast<wchar_t*>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

// Finds the control under a point, counting only visible and enabled ones. Mouse messages choose
// their target with it.
CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  CControlUI* root = GetRoot();
  if (!root) return nullptr;
  return root->FindControl(HitAny, &pt, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

// A null parent means the whole tree. The parent itself is searched too, so it is the answer when
// it bears the name.
CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCTSTR name) const {
  if (!parent) parent = GetRoot();
  if (!parent || !name || !*name) return nullptr;
  return parent->FindControl(ByName, const_cast<wchar_t*>(name), UIFIND_ALL | UIFIND_ME_FIRST);
}

// The class name is compared with GetClass, so a text row is found as "ListLabelElementUI" and not
// by its layout name. The index counts from 0 in search order.
CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index) const {
  if (!parent) parent = GetRoot();
  if (!parent || !className) return nullptr;
  ClassSearch search{className, index};
  return parent->FindControl(ByClass, &search, UIFIND_ALL | UIFIND_ME_FIRST);
}

// A notifier is listed once; adding it again answers false and does not lead to double delivery.
bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  DUI_LOCK;
  if (!notifier || std::find(m_notifiers.begin(), m_notifiers.end(), notifier) != m_notifiers.end()) return false;
  m_notifiers.push_back(notifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  DUI_LOCK;
  auto it = std::find(m_notifiers.begin(), m_notifiers.end(), notifier);
  if (it == m_notifiers.end()) return false;
  m_notifiers.erase(it);
  return true;
}

// Delivers to the notifiers in the order they were added. An async message is copied and queued
// for the window's thread, because the caller's msg may be gone by then; if the window has no
// thread, it is delivered right here.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  if (async) {
    HWND hWnd = GetPaintWindow();
    std::thread::id thread = GetWindowThread(hWnd);
    if (thread != std::thread::id()) {
      TNotifyUI copy = msg;
      PostTask(thread, [this, copy, hWnd]() mutable {
        // The window may have been destroyed while the task waited, in which case the notification
        // is dropped.
        if (IsWindow(hWnd)) SendNotify(copy, false);
      });
      return;
    }
  }
  DispatchScope dispatch(this);
  msg.dwTimestamp = static_cast<DWORD>(GetBackend()->NowMs());
  // A value set by the caller is kept; only an empty one is filled in from the sender.
  if (msg.pSender && msg.sVirtualWnd.IsEmpty()) msg.sVirtualWnd = msg.pSender->GetVirtualWnd();
  std::vector<INotifyUI*> notifiers;
  {
    DUI_LOCK;
    // Notifiers added by a handler are not in this copy and get the next notification, not this
    // one.
    notifiers = m_notifiers;
  }
  // Delivered in turn until a notifier destroys the sender: later ones
  // would be handed a dangling control.
  Delivery delivery{msg.pSender, false};
  {
    DUI_LOCK;
    // A list and not a single pointer, because a handler can send another notification while this
    // one is running.
    m_deliveries.push_back(&delivery);
  }
  struct Done {
    CPaintManagerUI* pm;
    Delivery* delivery;
    // A destructor takes the entry out on every way out of the function, also when a handler
    // throws; otherwise the list would keep a pointer into a dead stack frame.
    ~Done() {
      DUI_LOCK;
      pm->m_deliveries.erase(std::find(pm->m_deliveries.begin(), pm->m_deliveries.end(), delivery));
    }
  } done{this, &delivery};
  for (INotifyUI* n : notifiers) {
    bool deliver = false;
    {
      DUI_LOCK;
      if (delivery.senderGone) break;
      // A notifier removed by an earlier one may already be destroyed, so it is looked up again
      // before it is called. The call itself is made without the lock.
      deliver = Contains(m_notifiers, n);
    }
    if (deliver) n->Notify(msg);
  }
}

void CPaintManagerUI::SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam, LPARAM lParam, bool async) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, async);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
  DUI_LOCK;
  if (!filter || std::find(m_preFilters.begin(), m_preFilters.end(), filter) != m_preFilters.end()) return false;
  m_preFilters.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
  DUI_LOCK;
  auto it = std::find(m_preFilters.begin(), m_preFilters.end(), filter);
  if (it == m_preFilters.end()) return false;
  m_preFilters.erase(it);
  return true;
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  DUI_LOCK;
  if (!filter || std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end()) return false;
  m_filters.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  DUI_LOCK;
  auto it = std::find(m_filters.begin(), m_filters.end(), filter);
  if (it == m_filters.end()) return false;
  m_filters.erase(it);
  return true;
}

namespace {
// Runs the filters in order until one sets handled; only then is lRes written. The list comes by
// reference so that Contains checks the live list while the loop walks a copy, and a filter
// removed by an earlier one is skipped.
bool RunFilters(std::vector<IMessageFilterUI*>& list, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  std::vector<IMessageFilterUI*> copy;
  {
    DUI_LOCK;
    copy = list;
  }
  for (IMessageFilterUI* f : copy) {
    if (!Contains(list, f)) continue;
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  return false;
}
}  // namespace

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  return RunFilters(m_preFilters, uMsg, wParam, lParam, lRes);
}

// Null is allowed and does nothing, so callers can pass an empty hover or capture without testing
// it.
void CPaintManagerUI::SendEvent(CControlUI* control, int type, POINT pt, WPARAM wParam, LPARAM lParam, wchar_t key) {
  if (!control) return;
  TEventUI e;
  e.Type = type;
  e.pSender = control;
  e.ptMouse = pt;
  e.wParam = wParam;
  e.lParam = lParam;
  e.chKey = key;
  e.dwTimestamp = static_cast<DWORD>(GetBackend()->NowMs());
  control->Event(e);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  // Handled before a DispatchScope is opened: the scope would raise m_nDispatch to at least 1, and
  // the cleanup would not run.
  if (uMsg == kDelayedCleanupMessage) {
    // Only once no handling of this window is in progress (a modal loop
    // inside a handler also runs this queue); the last one to end asks
    // again.
    if (m_nDispatch.load() == 0) DeleteDelayed();
    lRes = 0;
    return true;
  }
  DispatchScope dispatch(this);
  return HandleMessage(uMsg, wParam, lParam, lRes);
}

// True means the message is used up and lRes holds the answer; false leaves it for further
// handling.
bool CPaintManagerUI::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (RunFilters(m_filters, uMsg, wParam, lParam, lRes)) return true;
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (uMsg) {
    case WM_TIMER: {
      CControlUI* control = nullptr;
      UINT id = 0;
      {
        DUI_LOCK;
        for (const ControlTimer& t : m_timers) {
          // The message carries the window's timer id, which is turned back into the control and
          // the id it chose. A timer removed while its message was queued is no longer found and
          // is ignored.
          if (t.windowTimerId == wParam) {
            control = t.control;
            id = t.id;
            break;
          }
        }
      }
      if (!control) return false;
      SendEvent(control, UIEVENT_TIMER, POINT{}, id);
      SendNotify(control, DUI_MSGTYPE_TIMER, id, 0);
      lRes = 0;
      return true;
    }
    case WM_SIZE:
      NeedUpdate();
      return false;
    case WM_SHOWWINDOW:
      if (wParam) UpdateLayout();
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // The hit test needs current positions, so a pending layout is done first.
      UpdateLayout();
      CControlUI* control = FindControl(pt);
      if (!control) return false;
      if (control->GetControlFlags() & UIFLAG_TABSTOP) SetFocus(control);
      {
        DUI_LOCK;
        // Remembers the pressed control, so that the release goes to it even when the pointer has
        // moved off it.
        m_pCapture = control;
      }
      SendEvent(control, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pt, wParam, lParam);
      return true;
    }
    case WM_LBUTTONUP: {
      CControlUI* control = nullptr;
      {
        DUI_LOCK;
        control = m_pCapture;
        // Cleared before the event is sent, so a handler already finds the capture free.
        m_pCapture = nullptr;
      }
      if (!control) control = FindControl(pt);
      SendEvent(control, UIEVENT_BUTTONUP, pt, wParam, lParam);
      return control != nullptr;
    }
    case WM_MOUSEMOVE: {
      UpdateLayout();
      CControlUI* control = FindControl(pt);
      CControlUI* old = nullptr;
      {
        DUI_LOCK;
        old = m_pHover;
        // Stored before the leave and enter events, so handlers see the new hover. When the
        // pointer enters from empty space, old is null and only the new control gets an event.
        m_pHover = control;
      }
      if (old != control) {
        SendEvent(old, UIEVENT_MOUSELEAVE, pt);
        SendEvent(control, UIEVENT_MOUSEENTER, pt);
      }
      SendEvent(control, UIEVENT_MOUSEMOVE, pt, wParam, lParam);
      return false;
    }
    case WM_SETCURSOR: {
      CControlUI* control = nullptr;
      {
        DUI_LOCK;
        control = m_pHover;
      }
      if (!control) return false;
      SendEvent(control, UIEVENT_SETCURSOR, pt, wParam, lParam);
      return true;
    }
    case WM_KEYDOWN:
    case WM_CHAR: {
      // Keys go to the focused control wherever the pointer is; with no focus the message is left
      // unhandled.
      CControlUI* control = GetFocus();
      if (!control) return false;
      SendEvent(control, uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN : UIEVENT_CHAR, POINT{}, wParam, lParam,
                static_cast<wchar_t>(wParam));
      return true;
    }
    default:
      return false;
  }
}

// Two controls may both use timer 1, so each pair of control and id gets its own window timer id.
// Setting the same pair again reuses that id, which restarts the timer with the new period instead
// of adding a second one.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timerId, UINT elapseMs) {
  if (!control) return false;
  UINT_PTR windowId = 0;
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    hWnd = m_hWnd;
    for (const ControlTimer& t : m_timers) {
      if (t.control == control && t.id == timerId) windowId = t.windowTimerId;
    }
    // 0 stands for not found, so m_nextTimerId must not hand it out.
    if (!windowId) {
      windowId = m_nextTimerId++;
      m_timers.push_back(ControlTimer{control, timerId, windowId});
    }
  }
  return ::SetTimer(hWnd, windowId, elapseMs, nullptr) != 0;
}

// Answers false for a pair that has no timer, without calling the window.
bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timerId) {
  UINT_PTR windowId = 0;
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    hWnd = m_hWnd;
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      if (it->control == control && it->id == timerId) {
        windowId = it->windowTimerId;
        m_timers.erase(it);
        break;
      }
    }
  }
  return windowId && ::KillTimer(hWnd, windowId);
}

void CPaintManagerUI::KillTimer(CControlUI* control) { ReapObjects(control); }

void CPaintManagerUI::RemoveAllTimers() {
  std::vector<ControlTimer> timers;
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    // Swapping empties the list first, so a timer message still queued finds no control.
    timers.swap(m_timers);
    hWnd = m_hWnd;
  }
  for (const ControlTimer& t : timers) ::KillTimer(hWnd, t.windowTimerId);
}

CControlUI* CPaintManagerUI::GetFocus() const {
  DUI_LOCK;
  return m_pFocus;
}

// The old control gets its event and notification before the new one. A null control just clears
// the focus.
void CPaintManagerUI::SetFocus(CControlUI* control) {
  CControlUI* old = nullptr;
  {
    DUI_LOCK;
    // Together with storing the pointer before any event, this ends the recursion when a focus
    // handler sets the focus to the same control again.
    if (m_pFocus == control) return;
    old = m_pFocus;
    m_pFocus = control;
  }
  if (old) {
    SendEvent(old, UIEVENT_KILLFOCUS, POINT{});
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  if (control) {
    SendEvent(control, UIEVENT_SETFOCUS, POINT{});
    SendNotify(control, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic, bool isDefault) {
  DUI_LOCK;
  TFontInfo f;
  f.id = id;
  f.sFontName = name;
  // A size of 0 or less, such as from a missing attribute, becomes 12.
  f.iSize = size > 0 ? size : 12;
  f.bBold = bold;
  f.bUnderline = underline;
  f.bItalic = italic;
  m_fonts[id] = f;
  if (isDefault) {
    m_defaultFont = f;
    // The default is a separate copy with id -1, so adding another font later under the same id
    // does not change it.
    m_defaultFont.id = -1;
  }
}

// The handle points at the manager's own entry, so it must not outlive the manager, and adding the
// id again changes the font behind it. An unknown id gives the default font.
HFONT CPaintManagerUI::GetFont(int id) {
  DUI_LOCK;
  auto it = m_fonts.find(id);
  return it == m_fonts.end() ? &m_defaultFont : &it->second;
}

TFontInfo CPaintManagerUI::GetFontInfo(int id) const {
  DUI_LOCK;
  auto it = m_fonts.find(id);
  return it == m_fonts.end() ? m_defaultFont : it->second;
}

SIZE CPaintManagerUI::GetTextExtent(LPCTSTR text, int fontId) {
  // GetFontInfo answers a copy, so the measuring runs without the lock.
  return GetBackend()->MeasureText(GetFontInfo(fontId), text ? text : L"");
}

// Keyed by layout element name, such as "Button"; a second list for the same name replaces the
// first.
void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR list) {
  DUI_LOCK;
  if (controlName) m_defaults[controlName] = list ? list : L"";
}

CDuiString CPaintManagerUI::GetDefaultAttributeList(LPCTSTR controlName) const {
  DUI_LOCK;
  auto it = m_defaults.find(controlName ? controlName : L"");
  return it == m_defaults.end() ? CDuiString() : CDuiString(it->second);
}

SIZE CPaintManagerUI::GetInitSize() const {
  DUI_LOCK;
  return m_szInit;
}
void CPaintManagerUI::SetInitSize(int cx, int cy) {
  DUI_LOCK;
  m_szInit = SIZE{cx, cy};
}
SIZE CPaintManagerUI::GetMinInfo() const {
  DUI_LOCK;
  return m_szMin;
}
void CPaintManagerUI::SetMinInfo(int cx, int cy) {
  DUI_LOCK;
  m_szMin = SIZE{cx, cy};
}
SIZE CPaintManagerUI::GetMaxInfo() const {
  DUI_LOCK;
  return m_szMax;
}
void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
  DUI_LOCK;
  m_szMax = SIZE{cx, cy};
}
RECT CPaintManagerUI::GetCaptionRect() const {
  DUI_LOCK;
  return m_rcCaption;
}
void CPaintManagerUI::SetCaptionRect(RECT rc) {
  DUI_LOCK;
  m_rcCaption = rc;
}

// For changes that can move controls: besides asking for a repaint it makes the next UpdateLayout
// place the tree again. Before Init there is no window, and only the flag and the count change.
void CPaintManagerUI::NeedUpdate() {
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    m_bUpdateNeeded = true;
    ++m_changes;
    hWnd = m_hWnd;
  }
  if (hWnd) GetBackend()->Invalidate(hWnd);
}

// For changes of look only; the layout stays valid. The count still rises, so GetChangeCount shows
// both kinds of change.
void CPaintManagerUI::Invalidate() {
  HWND hWnd = nullptr;
  {
    DUI_LOCK;
    ++m_changes;
    hWnd = m_hWnd;
  }
  if (hWnd) GetBackend()->Invalidate(hWnd);
}

bool CPaintManagerUI::IsUpdateNeeded() const {
  DUI_LOCK;
  return m_bUpdateNeeded;
}

uint64_t CPaintManagerUI::GetChangeCount() const {
  DUI_LOCK;
  return m_changes;
}

// Layout is lazy: several NeedUpdate calls lead to one pass here. Without a root or a window it
// returns with the flags still set, so the work is done once both are there.
void CPaintManagerUI::UpdateLayout() {
  CControlUI* root = nullptr;
  bool first = false;
  {
    DUI_LOCK;
    if (!m_pRoot || !m_hWnd) return;
    if (!m_bUpdateNeeded && !m_bFirstLayout) return;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    // Cleared before SetPos, so a control that calls NeedUpdate while being placed gets another
    // pass later.
    m_bUpdateNeeded = false;
    first = m_bFirstLayout;
    m_bFirstLayout = false;
    root = m_pRoot;
    root->SetPos(rc, false);
  }
  // Sent after the first placing, so handlers of "windowinit" find the controls with their
  // positions, and outside the lock.
  if (first) SendNotify(root, DUI_MSGTYPE_WINDOWINIT);
}

// The trailing slash lets callers append a file name directly: for "/opt/app/tool" it answers
// "/opt/app/".
CDuiString CPaintManagerUI::GetInstancePath() {
  std::filesystem::path exe(orvo::process::ExecutablePath());
  return CDuiString(exe.parent_path().wstring() + L"/");
}

CDuiString CPaintManagerUI::GetCurrentPath() {
  std::error_code ec;
  // The overload with an error code does not report a failure by throwing.
  return CDuiString(std::filesystem::current_path(ec).wstring() + L"/");
}

CDuiString CPaintManagerUI::GetResourcePath() {
  std::lock_guard<std::mutex> g(PathMutex());
  return ResourcePath();
}

void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
  std::lock_guard<std::mutex> g(PathMutex());
  ResourcePath() = path;
  // "res" is stored as "res/" because names are appended without a separator. An empty path stays
  // empty; a slash would turn relative names into absolute ones.
  if (!ResourcePath().IsEmpty() && ResourcePath()[ResourcePath().GetLength() - 1] != L'/') ResourcePath() += L'/';
}

// Replaces each %[key] with its translation. In "a%[x]b" the token starts at 1 and ends at 4, so
// the key is the one character at 3 and four characters are replaced; with "Hi" the text becomes
// "aHib" and the search goes on at 3. A token without a closing bracket is left as it is.
void CPaintManagerUI::ProcessMultiLanguageTokens(CDuiString& text) {
  std::wstring& s = text.str();
  size_t pos = 0;
  while ((pos = s.find(L"%[", pos)) != std::wstring::npos) {
    const size_t end = s.find(L']', pos + 2);
    if (end == std::wstring::npos) break;
    CDuiString translated = CTranslateManager::GetText(CDuiString(s.substr(pos + 2, end - pos - 2)));
    s.replace(pos, end - pos + 1, translated.str());
    // Skips the inserted text, so a translation that itself contains %[ is not expanded again and
    // cannot loop forever.
    pos += static_cast<size_t>(translated.GetLength());
  }
}

void CPaintManagerUI::MessageLoop() {
  // The loop gets IsQuitRequested as its end condition; TakeQuitRequest is called once it has
  // returned.
  GetBackend()->RunLoop([] { return IsQuitRequested(); });
  TakeQuitRequest();
}

// ---------------------------------------------------------- measuring DCs

HFONT SelectObject(HDC dc, HFONT font) {
  auto* pdc = reinterpret_cast<PaintDC*>(dc);
  if (!pdc) return nullptr;
  DUI_LOCK;
  HFONT old = pdc->font;
  pdc->font = font;
  return old;
}

// Measuring needs no background mode, so nothing is stored.
int SetBkMode(HDC, int) { return OPAQUE; }

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  auto* pdc = reinterpret_cast<PaintDC*>(dc);
  if (!pdc || !size) return FALSE;
  TFontInfo font;
  {
    DUI_LOCK;
    // The font is copied under the lock, so the measuring below can run without it. Id -1 asks for
    // the manager's default font.
    font = pdc->font ? *pdc->font : pdc->manager->GetFontInfo(-1);
  }
  // The length is a count of characters and text must hold that many. A negative length is cut to
  // 0 and measures an empty string; it does not mean up to the terminator.
  std::wstring s = text ? std::wstring(text, static_cast<size_t>(std::max(0, length))) : std::wstring();
  *size = GetBackend()->MeasureText(font, s);
  return TRUE;
}
