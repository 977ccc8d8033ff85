/*
 * Implements Win32-style window calls over a table of window records and leaves the actual display
 * to a backend. A window belongs to the thread that creates it: messages from that thread run at
 * once, those from other threads go through a per-thread queue that DispatchPostedMessages drains.
 * The model lock guards the records, the focus and the foreground handle, while each queue has its
 * own mutex. Calls that change a record leave their locked block before they deliver messages,
 * because handlers call back into these functions. Create registers the record and sends
 * WM_CREATE; DestroyWindow sends WM_DESTROY, erases the record and ends with OnFinalMessage.
 */
#include "platform/duilib/UIWindow.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/backend/UIBackend.h"

using orvo::ui::GetBackend;

namespace {

struct WindowRecord {
  // Becomes null when the C++ object goes before its window; messages for the handle are then
  // answered with 0.
  CWindowWnd* wnd = nullptr;
  HWND owner = nullptr;
  std::wstring title;
  std::wstring className;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  // The rectangle SW_RESTORE returns to. It is written only on leaving the normal state.
  RECT normalRect{};
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  bool maximized = false;
  // Set when DestroyWindow starts. IsWindow is false from then on, but the record stays readable
  // until WM_DESTROY has been handled.
  bool destroying = false;
  UINT icon = orvo::ui::kProgramIconResource;
  std::map<std::wstring, HANDLE> props;
  // Ids started and not yet killed, so that DestroyWindow can stop them in the backend.
  std::set<UINT_PTR> timers;
  std::thread::id thread;
};

// Every window, by handle value. Guarded by the model lock.
std::map<uintptr_t, WindowRecord>& Windows() {
  // Built on first use, so a window created during static initialisation still finds a constructed
  // map.
  static std::map<uintptr_t, WindowRecord> windows;
  return windows;
}
// Handles count up and are not handed out again, so map order is creation order and a stale handle
// does not name a newer window.
std::atomic<uintptr_t> g_nextHandle{0x100};
HWND g_focus = nullptr;
HWND g_foreground = nullptr;

// Call with the model lock held. The pointer survives inserts and erasures of other records, as
// std::map does not move its nodes, but it dies with its own record. Look it up again after the
// lock was released.
WindowRecord* Find(HWND hWnd) {
  auto& w = Windows();
  auto it = w.find(reinterpret_cast<uintptr_t>(hWnd));
  return it == w.end() ? nullptr : &it->second;
}

// Queued messages of one thread.
struct QueueItem {
  HWND hWnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // When set, the item is a task and the message fields are ignored.
  std::function<void()> task;
  // Set only for a SendMessageW from another thread, which blocks until the result is stored here.
  std::shared_ptr<std::promise<LRESULT>> reply;
};

struct ThreadQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<QueueItem> items;
  bool quit = false;
};

// Creates the queue on first request, so work can be posted to a thread before it starts to
// dispatch. The shared pointer is used after the map's mutex is released.
std::shared_ptr<ThreadQueue> QueueFor(std::thread::id thread) {
  static std::mutex m;
  static std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
  std::lock_guard<std::mutex> g(m);
  auto& q = queues[thread];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

void Enqueue(std::thread::id thread, QueueItem item) {
  auto q = QueueFor(thread);
  {
    std::lock_guard<std::mutex> g(q->m);
    q->items.push_back(std::move(item));
  }
  q->cv.notify_all();
  // The condition variable reaches only a thread inside WaitForPostedMessage, so the backend is
  // told as well.
  GetBackend()->Wake(thread);
}

bool OnWindowThread(HWND hWnd) { return orvo::ui::GetWindowThread(hWnd) == std::this_thread::get_id(); }

// Sends on the window's own thread, queues from any other.
void Deliver(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Drops notifications once destruction has begun, so no late WM_SIZE or focus message reaches a
  // window being torn down.
  if (!IsWindow(hWnd)) return;
  if (OnWindowThread(hWnd)) DispatchWindowMessage(hWnd, msg, wParam, lParam);
  else PostMessageW(hWnd, msg, wParam, lParam);
}

void NotifyChanged(HWND hWnd) { GetBackend()->WindowChanged(hWnd); }

}  // namespace

namespace orvo::ui {

// Runs the calling thread's queue until it is empty, including items its handlers add meanwhile,
// and returns how many tasks and messages it took.
int DispatchPostedMessages() {
  auto q = QueueFor(std::this_thread::get_id());
  int count = 0;
  for (;;) {
    QueueItem item;
    {
      // The mutex covers only the removal. Handlers may post to this same queue, which would
      // deadlock on a non-recursive mutex if it were still held.
      std::lock_guard<std::mutex> g(q->m);
      if (q->items.empty()) break;
      item = std::move(q->items.front());
      q->items.pop_front();
    }
    ++count;
    if (item.task) {
      item.task();
      continue;
    }
    LRESULT r = DispatchWindowMessage(item.hWnd, item.msg, item.wParam, item.lParam);
    // Reached even if the window vanished while the item was queued: the dispatch then yields 0,
    // and the sender is released.
    if (item.reply) item.reply->set_value(r);
  }
  return count;
}

// Returns at once if something is already queued, and false on timeout. It removes nothing, so
// DispatchPostedMessages has to follow.
bool WaitForPostedMessage(uint32_t timeoutMs) {
  auto q = QueueFor(std::this_thread::get_id());
  std::unique_lock<std::mutex> g(q->m);
  return q->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !q->items.empty(); });
}

// The task is queued even when the target is the calling thread; it does not run inside this call.
void PostTask(std::thread::id thread, std::function<void()> task) {
  QueueItem item;
  item.task = std::move(task);
  Enqueue(thread, std::move(item));
}

// A default id matches no running thread, so callers read it as "no such window". A window being
// destroyed still reports its thread.
std::thread::id GetWindowThread(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r ? r->thread : std::thread::id();
}

// Lists newest windows first, for example 0x102, 0x101, 0x100. The result is a snapshot: check a
// handle with IsWindow if handlers ran since.
std::vector<HWND> GetThreadWindows(std::thread::id thread) {
  DUI_LOCK;
  std::vector<HWND> out;
  // Handles grow with every new window.
  for (auto it = Windows().rbegin(); it != Windows().rend(); ++it) {
    if (it->second.thread == thread && !it->second.destroying) out.push_back(reinterpret_cast<HWND>(it->first));
  }
  return out;
}

}  // namespace orvo::ui

// ------------------------------------------------------------ Win32 shapes

CWindowWnd* GetWindowObject(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r ? r->wnd : nullptr;
}

// Runs the handler on the calling thread, so callers must already be on the window's thread. The
// lock taken by GetWindowObject is released before the handler starts.
LRESULT DispatchWindowMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* wnd = GetWindowObject(hWnd);
  return wnd ? wnd->HandleMessage(msg, wParam, lParam) : 0;
}

BOOL IsWindow(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r && !r->destroying;
}

BOOL IsWindowVisible(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r && r->visible;
}

BOOL IsWindowEnabled(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r && r->enabled;
}

// As in Win32, the result is the earlier state: TRUE if the window was disabled before the call.
BOOL EnableWindow(HWND hWnd, BOOL enable) {
  BOOL wasDisabled = FALSE;
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r) return FALSE;
    wasDisabled = r->enabled ? FALSE : TRUE;
    r->enabled = enable != FALSE;
  }
  NotifyChanged(hWnd);
  return wasDisabled;
}

// Returns whether the window was visible before. WM_SHOWWINDOW goes out only when visibility
// changes, WM_SIZE on each call for an existing window.
BOOL ShowWindow(HWND hWnd, int cmd) {
  bool wasVisible = false;
  bool visible = false;
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r) return FALSE;
    wasVisible = r->visible;
    // Any command except SW_HIDE counts as visible, SW_MINIMIZE included.
    r->visible = cmd != SW_HIDE;
    const bool wasNormal = !r->minimized && !r->maximized;
    if (cmd == SW_MINIMIZE && !r->minimized) {
      // Saved only from the normal state. A window at 100,100 that is maximized and then minimized
      // keeps 100,100 here, since the second step no longer starts from normal; SW_RESTORE clears
      // both flags and goes straight back there.
      if (wasNormal) r->normalRect = r->rect;
      r->minimized = true;
      // A minimized window is parked far off screen at 160 by 28, which is also the size the
      // WM_SIZE below reports.
      r->rect = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
    } else if (cmd == SW_MAXIMIZE && !r->maximized) {
      if (wasNormal) r->normalRect = r->rect;
      r->minimized = false;
      r->maximized = true;
      r->rect = GetBackend()->GetWorkArea();
    } else if ((cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && !wasNormal) {
      r->minimized = r->maximized = false;
      r->rect = r->normalRect;
    }
    visible = r->visible;
  }
  if (visible != wasVisible) Deliver(hWnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  RECT rc{};
  GetClientRect(hWnd, &rc);
  Deliver(hWnd, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
  NotifyChanged(hWnd);
  return wasVisible ? TRUE : FALSE;
}

HWND SetFocus(HWND hWnd) {
  HWND old = nullptr;
  {
    DUI_LOCK;
    if (hWnd && !Find(hWnd)) return nullptr;
    old = g_focus;
    // No messages when nothing changes, which also ends the recursion if a focus handler sets the
    // same focus again.
    if (old == hWnd) return old;
    // Stored before the messages go out, so a handler calling GetFocus sees the new window.
    g_focus = hWnd;
  }
  if (old) Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) Deliver(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  DUI_LOCK;
  return g_focus;
}

BOOL BringWindowToTop(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  NotifyChanged(hWnd);
  return TRUE;
}

HWND GetWindow(HWND hWnd, UINT cmd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  // The owner is the only relation kept; other commands give null.
  return (r && cmd == GW_OWNER) ? r->owner : nullptr;
}

BOOL GetWindowRect(HWND hWnd, RECT* rc) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !rc) return FALSE;
  *rc = r->rect;
  return TRUE;
}

// Windows have no frame here: the client area is the whole window, moved to 0,0. ClientToScreen,
// ScreenToClient and ResizeClient rely on this.
BOOL GetClientRect(HWND hWnd, RECT* rc) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !rc) return FALSE;
  *rc = RECT{0, 0, r->rect.right - r->rect.left, r->rect.bottom - r->rect.top};
  return TRUE;
}

// The insert-after argument is ignored. WM_SIZE is sent only when the requested size differs from
// the current one, while the backend is notified either way.
BOOL SetWindowPos(HWND hWnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  bool sized = false;
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r) return FALSE;
    RECT rc = r->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Right and bottom must shift before left and top are overwritten. Moving 10,10-110,60 to
      // 30,20 adds 20 and 10, giving 30,20-130,70 with the size unchanged.
      rc.right += x - rc.left;
      rc.bottom += y - rc.top;
      rc.left = x;
      rc.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = (rc.right - rc.left) != cx || (rc.bottom - rc.top) != cy;
      // Negative sizes become 0, and the new left and top are used, so a combined move and resize
      // comes out right.
      rc.right = rc.left + std::max(0, cx);
      rc.bottom = rc.top + std::max(0, cy);
    }
    r->rect = rc;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOW);
  else if (flags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  if (sized) {
    RECT rc{};
    GetClientRect(hWnd, &rc);
    Deliver(hWnd, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
  }
  NotifyChanged(hWnd);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER);
}

BOOL ClientToScreen(HWND hWnd, POINT* pt) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !pt) return FALSE;
  pt->x += r->rect.left;
  pt->y += r->rect.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, POINT* pt) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !pt) return FALSE;
  pt->x -= r->rect.left;
  pt->y -= r->rect.top;
  return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR text, int maxCount) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !text || maxCount <= 0) return 0;
  // maxCount includes the terminator: "Settings" with maxCount 5 gives "Sett" and returns 4.
  const int n = std::min<int>(maxCount - 1, static_cast<int>(r->title.size()));
  r->title.copy(text, static_cast<size_t>(n));
  text[n] = L'\0';
  return n;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR text) {
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r) return FALSE;
    r->title = text ? text : L"";
  }
  NotifyChanged(hWnd);
  return TRUE;
}

// A null argument matches anything. Among several matches the oldest window wins, as the map runs
// from the lowest handle.
HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  DUI_LOCK;
  for (auto& [id, r] : Windows()) {
    if (r.destroying) continue;
    if (className && r.className != className) continue;
    if (title && r.title != title) continue;
    return reinterpret_cast<HWND>(id);
  }
  return nullptr;
}

BOOL IsIconic(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r && r->minimized;
}

BOOL SetForegroundWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  {
    DUI_LOCK;
    g_foreground = hWnd;
  }
  GetBackend()->ActivateWindow(hWnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  DUI_LOCK;
  // g_foreground is not cleared on destruction, so it is checked on reading. IsWindow takes the
  // model lock again, which therefore has to be re-entrant.
  return IsWindow(g_foreground) ? g_foreground : nullptr;
}

// Stores the bare handle and replaces an earlier value of that name. The record does not free it,
// so the data stays the caller's to release.
BOOL SetPropW(HWND hWnd, LPCWSTR name, HANDLE data) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !name) return FALSE;
  r->props[name] = data;
  return TRUE;
}

HANDLE GetPropW(HWND hWnd, LPCWSTR name) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !name) return nullptr;
  auto it = r->props.find(name);
  return it == r->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hWnd, LPCWSTR name) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  if (!r || !name) return nullptr;
  auto it = r->props.find(name);
  if (it == r->props.end()) return nullptr;
  HANDLE h = it->second;
  r->props.erase(it);
  return h;
}

// TRUE means queued, not handled. If the window is gone when its turn comes, the message does
// nothing.
BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::thread::id thread = orvo::ui::GetWindowThread(hWnd);
  if (thread == std::thread::id()) return FALSE;
  QueueItem item;
  item.hWnd = hWnd;
  item.msg = msg;
  item.wParam = wParam;
  item.lParam = lParam;
  Enqueue(thread, std::move(item));
  return TRUE;
}

// From another thread this blocks until the window's thread drains its queue. Do not call it with
// the model lock held: that thread needs the lock to find the window, and both would wait forever.
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::thread::id thread = orvo::ui::GetWindowThread(hWnd);
  if (thread == std::thread::id()) return 0;
  if (thread == std::this_thread::get_id()) return DispatchWindowMessage(hWnd, msg, wParam, lParam);
  QueueItem item;
  item.hWnd = hWnd;
  item.msg = msg;
  item.wParam = wParam;
  item.lParam = lParam;
  item.reply = std::make_shared<std::promise<LRESULT>>();
  // The future must be taken before the item, and its reply pointer with it, is moved into the
  // queue.
  auto answer = item.reply->get_future();
  Enqueue(thread, std::move(item));
  return answer.get();
}

// Marks only the calling thread's queue and drops the exit code.
void PostQuitMessage(int) {
  auto q = QueueFor(std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> g(q->m);
    q->quit = true;
  }
  // Wakes a loop that waits for messages, so it sees the request.
  orvo::ui::PostTask(std::this_thread::get_id(), [] {});
}

namespace orvo::ui {
// Used by CPaintManagerUI::MessageLoop: true once PostQuitMessage ran on this
// thread; clears the flag.
bool TakeQuitRequest() {
  auto q = QueueFor(std::this_thread::get_id());
  std::lock_guard<std::mutex> g(q->m);
  const bool quit = q->quit;
  q->quit = false;
  return quit;
}
// Only looks at the flag, so a later TakeQuitRequest still finds it.
bool IsQuitRequested() {
  auto q = QueueFor(std::this_thread::get_id());
  std::lock_guard<std::mutex> g(q->m);
  return q->quit;
}
}  // namespace orvo::ui

// The id is recorded before the backend starts the timer. Setting the same id again keeps one
// entry, and the callback argument is unused.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC) {
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r) return 0;
    r->timers.insert(id);
  }
  GetBackend()->SetTimer(hWnd, id, elapseMs);
  return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR id) {
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    // The backend is called only for ids that are registered, so killing a timer twice returns
    // FALSE the second time.
    if (!r || r->timers.erase(id) == 0) return FALSE;
  }
  GetBackend()->KillTimer(hWnd, id);
  return TRUE;
}

int GetSystemMetrics(int index) {
  const RECT screen = GetBackend()->GetScreenRect();
  const RECT work = GetBackend()->GetWorkArea();
  switch (index) {
    case SM_CXSCREEN: return screen.right - screen.left;
    case SM_CYSCREEN: return screen.bottom - screen.top;
    // The full-screen metrics come from the work area, not from the whole screen.
    case SM_CXFULLSCREEN: return work.right - work.left;
    case SM_CYFULLSCREEN: return work.bottom - work.top;
    default: return 0;
  }
}

// From another thread the work is only queued, and TRUE comes back while the window may still
// exist.
BOOL DestroyWindow(HWND hWnd) {
  std::thread::id thread = orvo::ui::GetWindowThread(hWnd);
  if (thread == std::thread::id()) return FALSE;
  if (thread != std::this_thread::get_id()) {
    orvo::ui::PostTask(thread, [hWnd] { DestroyWindow(hWnd); });
    return TRUE;
  }
  CWindowWnd* wnd = nullptr;
  std::vector<HWND> owned;
  {
    DUI_LOCK;
    WindowRecord* r = Find(hWnd);
    if (!r || r->destroying) return FALSE;
    // Set before any handler runs, so a nested DestroyWindow from a WM_DESTROY handler returns at
    // the check above.
    r->destroying = true;
    wnd = r->wnd;
    for (auto& [id, other] : Windows()) {
      // Handles are collected first because destroying an owned window erases map entries and runs
      // handlers, which must not happen during this iteration.
      if (other.owner == hWnd && !other.destroying) owned.push_back(reinterpret_cast<HWND>(id));
    }
  }
  // Owned windows go first, as they cannot outlive their owner.
  for (HWND o : owned) DestroyWindow(o);
  // The record is still in the table here, so the handler can read its rectangle, title and
  // properties.
  if (wnd) wnd->HandleMessage(WM_DESTROY, 0, 0);
  std::set<UINT_PTR> timers;
  {
    DUI_LOCK;
    // Looked up anew, since handlers ran without this lock and may have started or killed timers.
    WindowRecord* r = Find(hWnd);
    if (r) timers = r->timers;
    Windows().erase(reinterpret_cast<uintptr_t>(hWnd));
    if (g_focus == hWnd) g_focus = nullptr;
  }
  for (UINT_PTR id : timers) GetBackend()->KillTimer(hWnd, id);
  GetBackend()->WindowDestroyed(hWnd);
  if (wnd) {
    // Cleared before OnFinalMessage, which may delete the object: its destructor then finds no
    // window and returns. Do not touch wnd after that call.
    wnd->m_hWnd = nullptr;
    wnd->OnFinalMessage(hWnd);
  }
  return TRUE;
}

// ----------------------------------------------------------------- CWindowWnd

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
  // A window must not outlive its object. The derived parts are gone, so the
  // record forgets this object before the window is destroyed.
  HWND h = m_hWnd.load();
  if (!h) return;
  {
    DUI_LOCK;
    WindowRecord* r = Find(h);
    if (r && r->wnd == this) r->wnd = nullptr;
  }
  // With the record detached, neither WM_DESTROY nor OnFinalMessage is called on this object. On
  // another thread the queued task holds just the handle.
  DestroyWindow(h);
}

// Call while the derived object is still whole. On the window's thread the normal destruction
// runs, handlers included; from another thread the object is detached first, and the window goes
// later without calling it.
void CWindowWnd::DestroyOnDelete() {
  HWND h = m_hWnd.load();
  if (!IsWindow(h)) return;
  if (OnWindowThread(h)) {
    DestroyWindow(h);
    return;
  }
  {
    DUI_LOCK;
    WindowRecord* r = Find(h);
    if (r && r->wnd == this) r->wnd = nullptr;
  }
  m_hWnd = nullptr;
  DestroyWindow(h);
}

HWND CWindowWnd::GetHWND() const { return m_hWnd.load(); }
CWindowWnd::operator HWND() const { return m_hWnd.load(); }

LPCTSTR CWindowWnd::GetSuperClassName() const { return nullptr; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT& rc) {
  return Create(parent, name, style, exStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

HWND CWindowWnd::Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
  // An object has one window at a time; a second Create returns the live one and ignores the
  // arguments.
  if (IsWindow(m_hWnd.load())) return m_hWnd.load();
  HWND h = reinterpret_cast<HWND>(g_nextHandle.fetch_add(1));
  {
    DUI_LOCK;
    WindowRecord r;
    r.wnd = this;
    // An owner that is gone or being destroyed is dropped, leaving the window unowned.
    r.owner = IsWindow(parent) ? parent : nullptr;
    r.title = name ? name : L"";
    const wchar_t* cls = GetWindowClassName();
    r.className = cls ? cls : L"";
    r.style = style;
    r.exStyle = exStyle;
    // CW_USEDEFAULT turns into 0 for position and size alike, so such a window stays empty until
    // it is resized.
    const int left = x == CW_USEDEFAULT ? 0 : x;
    const int top = y == CW_USEDEFAULT ? 0 : y;
    r.rect = RECT{left, top, left + (cx == CW_USEDEFAULT ? 0 : cx), top + (cy == CW_USEDEFAULT ? 0 : cy)};
    r.enabled = !(style & WS_DISABLED);
    r.thread = std::this_thread::get_id();
    Windows()[reinterpret_cast<uintptr_t>(h)] = std::move(r);
  }
  // Set before WM_CREATE so that the handler can already use its own handle.
  m_hWnd = h;
  m_nCloseCode = static_cast<UINT>(-1);
  GetBackend()->WindowCreated(h);
  if (HandleMessage(WM_CREATE, 0, 0) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed the window, and perhaps this object, so only locals
  // are used from here on.
  if ((style & WS_VISIBLE) && IsWindow(h)) {
    ::ShowWindow(h, (style & WS_MAXIMIZE) ? SW_MAXIMIZE : SW_SHOW);
  }
  return IsWindow(h) ? h : nullptr;
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle) {
  return Create(parent, name, style, exStyle, 0, 0, 0, 0);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  HWND h = m_hWnd.load();
  if (!IsWindow(h)) return;
  ::ShowWindow(h, show ? SW_SHOW : SW_HIDE);
  if (show && takeFocus) ::SetFocus(h);
}

// Disables the owner and runs a nested loop until the window is gone, then returns the close code.
// The object must outlive its window here, because the code is read from it.
UINT CWindowWnd::ShowModal() {
  HWND h = m_hWnd.load();
  if (!IsWindow(h)) return static_cast<UINT>(-1);
  HWND owner = ::GetWindow(h, GW_OWNER);
  // Remembered so that an owner already disabled, say by an outer modal window, is not enabled
  // when this one ends.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(true, true);
  GetBackend()->ModalLoopStarting(h);
  GetBackend()->RunLoop([h] { return !IsWindow(h); });
  if (IsWindow(h)) {
    // The loop gave up without a Close (a backend's safety limit).
    m_nCloseCode = static_cast<UINT>(-1);
    DestroyWindow(h);
  }
  if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
  // DestroyWindow clears the focus if the closed window had it. The owner takes it only then, not
  // when another window holds it.
  if (owner && IsWindow(owner) && !::GetFocus()) ::SetFocus(owner);
  return m_nCloseCode.load();
}

void CWindowWnd::Close(UINT ret) {
  HWND h = m_hWnd.load();
  // Posted rather than sent, so the caller finishes before the window goes. The return value
  // travels in wParam to m_nCloseCode.
  if (IsWindow(h)) ::PostMessageW(h, WM_CLOSE, ret, 0);
}

void CWindowWnd::CenterWindow() {
  HWND h = m_hWnd.load();
  RECT rc{};
  if (!GetWindowRect(h, &rc)) return;
  const RECT work = GetBackend()->GetWorkArea();
  RECT area = work;
  HWND owner = ::GetWindow(h, GW_OWNER);
  RECT ownerRc{};
  if (owner && IsWindowVisible(owner) && GetWindowRect(owner, &ownerRc) && ownerRc.right > ownerRc.left) area = ownerRc;
  const int w = rc.right - rc.left;
  const int hgt = rc.bottom - rc.top;
  // With an owner spanning 100 to 500 and a window 200 wide, x is 100 + (400 - 200) / 2 = 200.
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - hgt) / 2;
  // The left and top limits are applied last, so an oversized window keeps its top left corner in
  // view: 1200 wide in a work area of 0 to 1000 gives -100, then -200, then 0.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - hgt));
  SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// A negative argument keeps that dimension: 300, -1 changes only the width.
void CWindowWnd::ResizeClient(int cx, int cy) {
  HWND h = m_hWnd.load();
  RECT rc{};
  if (!GetClientRect(h, &rc)) return;
  if (cx >= 0) rc.right = cx;
  if (cy >= 0) rc.bottom = cy;
  SetWindowPos(h, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOMOVE | SWP_NOZORDER);
}

void CWindowWnd::SetIcon(UINT resourceId) {
  const HWND h = m_hWnd.load();
  {
    DUI_LOCK;
    WindowRecord* r = Find(h);
    if (!r) return;
    r->icon = resourceId;
  }
  NotifyChanged(h);
}

namespace orvo::ui {

std::wstring IconResourceFile(UINT resourceId) {
  // Only the program icon has a file; other ids give an empty path.
  if (resourceId != kProgramIconResource) return std::wstring();
  return CPaintManagerUI::GetInstancePath().str() + L"res/ORVO.png";
}

UINT GetWindowIconResource(HWND hWnd) {
  DUI_LOCK;
  WindowRecord* r = Find(hWnd);
  return r ? r->icon : 0;
}

}  // namespace orvo::ui

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd.load(), msg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(m_hWnd.load(), msg, wParam, lParam);
}

// Default handling for messages that derived classes pass on.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  HWND h = m_hWnd.load();
  switch (uMsg) {
    case WM_CLOSE:
      // Stored before the destruction, since OnFinalMessage may delete this object.
      m_nCloseCode = static_cast<UINT>(wParam);
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      // Win32 reserves the low four bits of a system command, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: ::ShowWindow(h, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ::ShowWindow(h, SW_MAXIMIZE); break;
        case SC_RESTORE: ::ShowWindow(h, SW_RESTORE); break;
        case SC_CLOSE: ::PostMessageW(h, WM_CLOSE, 0, 0); break;
        default: break;
      }
      return 0;
    default:
      return 0;
  }
}

// The last call DestroyWindow makes on the object, with the old handle as argument; an override
// may delete the object here.
void CWindowWnd::OnFinalMessage(HWND) {}
