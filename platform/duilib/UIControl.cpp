/*
 * Keeps the state of one element in a window's control tree, along with the text parsing,
 * rectangle and event helpers it relies on. Setters write their fields under the model lock; those
 * that affect the picture or the layout then call Invalidate or NeedUpdate, which reach the window
 * through the manager and do nothing while the control has none. Attributes come in as text:
 * SetAttributeList splits the pairs and SetAttribute picks the typed setter, with CLabelUI trying
 * its own names before the base ones. Events pass the OnEvent handlers first and then DoEvent,
 * which hands most of them up the chain of parents.
 */
#include "platform/duilib/UIControl.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/duilib/TranslateManager.h"
#include "platform/duilib/UIManager.h"

namespace orvo::ui {

// The function-local static is built on first use, so a control created during static
// initialization can already lock it. It must be recursive: GetTextWidthNeed, for one, holds it
// while calling GetDisplayText, which locks again.
std::recursive_mutex& ModelMutex() {
  static std::recursive_mutex m;
  return m;
}

// Only the exact lower-case word counts: "TRUE", "1" and null all give false.
bool ParseBool(LPCTSTR value) { return value && std::wcscmp(value, L"true") == 0; }

// Parsing stops at the first character that is not part of the number, so "12px" gives 12; text
// with no leading number gives 0.
int ParseInt(LPCTSTR value) {
  if (!value) return 0;
  return static_cast<int>(std::wcstol(value, nullptr, 10));
}

namespace {
// Reads up to `count` comma-separated integers.
void ParseInts(LPCTSTR value, LONG* out, int count) {
  const wchar_t* p = value ? value : L"";
  for (int i = 0; i < count; ++i) {
    wchar_t* end = nullptr;
    out[i] = static_cast<LONG>(std::wcstol(p, &end, 10));
    // No progress means no number was found: this slot has just been set to 0 and the later ones
    // keep what the caller put there, so callers zero the array first. With "4,8" and a count of
    // 4, the third slot stops the loop and the result is 4,8,0,0.
    if (end == p) break;
    p = end;
    while (*p == L',' || *p == L' ') ++p;
  }
}
}  // namespace

RECT ParseRect(LPCTSTR value) {
  LONG v[4] = {0, 0, 0, 0};
  ParseInts(value, v, 4);
  return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(LPCTSTR value) {
  LONG v[2] = {0, 0};
  ParseInts(value, v, 2);
  return SIZE{v[0], v[1]};
}

DWORD ParseColor(LPCTSTR value) {
  if (!value) return 0;
  const wchar_t* p = value;
  while (*p == L' ') ++p;
  // The digits are taken as they stand, with no alpha added: "#FF102030" gives 0xFF102030, while
  // "#102030" gives 0x00102030.
  if (*p == L'#') return static_cast<DWORD>(std::wcstoul(p + 1, nullptr, 16));
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) return static_cast<DWORD>(std::wcstoul(p + 2, nullptr, 16));
  return static_cast<DWORD>(std::wcstoul(p, nullptr, 10));
}

}  // namespace orvo::ui

using namespace orvo::ui;

BOOL PtInRect(const RECT* rc, POINT pt) {
  // Left and top are inside, right and bottom outside, so neighbours never both claim a point:
  // with spans 0..10 and 10..20, x = 10 belongs to the second.
  return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  // Takes the larger of the left/top edges and the smaller of the right/bottom ones: {0,0,10,10}
  // and {5,5,20,20} give {5,5,10,10}. Working in a local lets out be the same rectangle as a or b.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  // Rectangles that are apart or only touch would give an inverted or flat result; it is
  // normalized to all zeros.
  if (r.left >= r.right || r.top >= r.bottom) r = RECT{};
  if (out) *out = r;
  return !IsRectEmpty(&r);
}

BOOL IsRectEmpty(const RECT* rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }

// ---------------------------------------------------------------- CEventSource

void CEventSource::operator+=(FnType fn) {
  // Duplicates are kept, so a function added twice is called twice per raise and needs two
  // removals.
  std::lock_guard<std::mutex> g(m_);
  handlers_.push_back(fn);
}

void CEventSource::operator-=(FnType fn) {
  std::lock_guard<std::mutex> g(m_);
  // Removes the first match only; a function that was never added is ignored.
  auto it = std::find(handlers_.begin(), handlers_.end(), fn);
  if (it != handlers_.end()) handlers_.erase(it);
}

bool CEventSource::operator()(void* param) {
  std::vector<FnType> copy;
  {
    std::lock_guard<std::mutex> g(m_);
    // The handlers run from a copy with m_ released, because m_ is not recursive and a handler may
    // add or remove handlers on this same source. One added during a raise is first called on the
    // next raise.
    copy = handlers_;
  }
  for (FnType fn : copy) {
    {
      // A handler removed by an earlier handler is not called.
      std::lock_guard<std::mutex> g(m_);
      if (std::find(handlers_.begin(), handlers_.end(), fn) == handlers_.end()) continue;
    }
    // The first handler to return false ends the raise and later ones are skipped. With no
    // handlers the answer is true, so the default action goes ahead.
    if (!fn(param)) return false;
  }
  return true;
}

bool CEventSource::IsEmpty() const {
  std::lock_guard<std::mutex> g(m_);
  return handlers_.empty();
}

// ------------------------------------------------------------------ CControlUI

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // Covers a control deleted directly rather than through Destroy. By now the derived parts are
  // gone, so handlers see only the base object; the flag keeps OnDestroy from being raised a
  // second time.
  if (!m_bDestroyRaised) {
    m_bDestroyRaised = true;
    OnDestroy(this);
  }
  DUI_LOCK;
  if (m_pManager) m_pManager->ReapObjects(this);
}

void CControlUI::Destroy(CControlUI* control) {
  if (!control) return;
  if (!control->m_bDestroyRaised) {
    // Set before the handlers run, so neither a nested Destroy nor the destructor raises the event
    // again.
    control->m_bDestroyRaised = true;
    control->OnDestroy(control);
  }
  CPaintManagerUI* pm = control->GetManager();
  // A true answer means the manager has taken over the deletion, so deleting here as well would
  // free the control twice. Either way the caller must treat the pointer as gone.
  if (pm && pm->DeferDelete(control)) return;
  delete control;
}

CDuiString CControlUI::GetName() const {
  DUI_LOCK;
  return m_sName;
}

void CControlUI::SetName(LPCTSTR name) {
  DUI_LOCK;
  m_sName = name;
}

LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

// Derived classes test their own name first and fall back to this one. The result is untyped, so
// the caller must cast it to the class that belongs to the name asked for.
LPVOID CControlUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"Control") == 0) return this;
  return nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

CPaintManagerUI* CControlUI::GetManager() const {
  DUI_LOCK;
  return m_pManager;
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  bool runInit = false;
  {
    DUI_LOCK;
    m_pManager = manager;
    m_pParent = parent;
    // m_bInited is never cleared here, so a control that is detached and later joins another
    // manager is not initialized again. A call with init false leaves the flag alone, and a later
    // call can still run Init.
    if (init && manager && !m_bInited) {
      m_bInited = true;
      runInit = true;
    }
  }
  // Called after this function's own lock is released, with manager and parent already set, so
  // Init and its handlers can use both.
  if (runInit) Init();
}

CControlUI* CControlUI::GetParent() const {
  DUI_LOCK;
  return m_pParent;
}

CDuiString CControlUI::GetText() const {
  DUI_LOCK;
  return m_sText;
}

void CControlUI::SetText(LPCTSTR text) {
  {
    DUI_LOCK;
    // Setting the same text again causes no redraw; null compares as empty text.
    if (m_sText == (text ? text : L"")) return;
    m_sText = text;
  }
  Invalidate();
}

CDuiString CControlUI::GetDisplayText() const {
  CDuiString text;
  bool trans = false;
  {
    DUI_LOCK;
    // Text and flag are copied together under the lock, and the translation then works on the copy
    // without holding it. The token pass runs even when automatic translation is off.
    text = m_sText;
    trans = m_bAutoTrans;
  }
  if (trans) text = CTranslateManager::GetText(text);
  CPaintManagerUI::ProcessMultiLanguageTokens(text);
  return text;
}

void CControlUI::SetAutoTransText(bool on) {
  {
    DUI_LOCK;
    m_bAutoTrans = on;
  }
  Invalidate();
}

bool CControlUI::IsAutoTransText() const {
  DUI_LOCK;
  return m_bAutoTrans;
}

CDuiString CControlUI::GetToolTip() const {
  bool autoTip = false;
  {
    DUI_LOCK;
    // An explicit tool tip wins; the displayed text, translated where that applies, is used only
    // when none is set.
    if (!m_sToolTip.IsEmpty()) return m_sToolTip;
    autoTip = m_bAutoToolTip;
  }
  return autoTip ? GetDisplayText() : CDuiString();
}

void CControlUI::SetToolTip(LPCTSTR text) {
  DUI_LOCK;
  m_sToolTip = text;
}

void CControlUI::SetAutoToolTip(bool on) {
  DUI_LOCK;
  m_bAutoToolTip = on;
}

bool CControlUI::IsVisible() const {
  DUI_LOCK;
  return m_bVisible && m_bInternVisible;
}

bool CControlUI::IsOwnVisible() const {
  DUI_LOCK;
  return m_bVisible;
}

void CControlUI::SetVisible(bool visible) {
  {
    DUI_LOCK;
    // An unchanged flag returns early and so spares the window a new layout.
    if (m_bVisible == visible) return;
    m_bVisible = visible;
  }
  // A control that becomes hidden gives up the focus, so that keyboard input does not stay with
  // something out of sight.
  if (!visible && IsFocused()) m_pManager->SetFocus(nullptr);
  NeedParentUpdate();
}

// Unlike SetVisible, this neither skips an unchanged value nor asks for a new layout.
void CControlUI::SetInternVisible(bool visible) {
  {
    DUI_LOCK;
    m_bInternVisible = visible;
  }
  if (!visible && IsFocused()) m_pManager->SetFocus(nullptr);
}

bool CControlUI::IsEnabled() const {
  DUI_LOCK;
  return m_bEnabled;
}

void CControlUI::SetEnabled(bool enable) {
  {
    DUI_LOCK;
    if (m_bEnabled == enable) return;
    m_bEnabled = enable;
  }
  Invalidate();
}

bool CControlUI::IsFocused() const {
  DUI_LOCK;
  return m_pManager && m_pManager->GetFocus() == this;
}

void CControlUI::SetFocus() {
  CPaintManagerUI* pm = GetManager();
  if (pm) pm->SetFocus(this);
}

UINT_PTR CControlUI::GetTag() const {
  DUI_LOCK;
  return m_pTag;
}

void CControlUI::SetTag(UINT_PTR tag) {
  DUI_LOCK;
  m_pTag = tag;
}

CDuiString CControlUI::GetUserData() const {
  DUI_LOCK;
  return m_sUserData;
}

void CControlUI::SetUserData(LPCTSTR text) {
  DUI_LOCK;
  m_sUserData = text;
}

CDuiString CControlUI::GetVirtualWnd() const {
  DUI_LOCK;
  if (!m_sVirtualWnd.IsEmpty()) return m_sVirtualWnd;
  // Each level asks its parent in turn, re-entering the lock; the first non-empty name wins and a
  // root without one ends the search with an empty string.
  return m_pParent ? m_pParent->GetVirtualWnd() : CDuiString();
}

void CControlUI::SetVirtualWnd(LPCTSTR name) {
  DUI_LOCK;
  m_sVirtualWnd = name;
}

void CControlUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // Names match exactly, including case. The test for the "image" ending comes after the specific
  // names: "normalimage" goes to SetImage under its full name, while plain "image" is too short
  // and becomes a custom attribute.
  const std::wstring n = name ? name : L"";
  const wchar_t* v = value ? value : L"";
  if (n == L"name") SetName(v);
  else if (n == L"text") SetText(v);
  else if (n == L"tooltip") SetToolTip(v);
  else if (n == L"autotooltip") SetAutoToolTip(ParseBool(v));
  else if (n == L"autotranstext") SetAutoTransText(ParseBool(v));
  else if (n == L"userdata") SetUserData(v);
  else if (n == L"virtualwnd") SetVirtualWnd(v);
  else if (n == L"visible") SetVisible(ParseBool(v));
  else if (n == L"enabled") SetEnabled(ParseBool(v));
  else if (n == L"float") SetFloat(ParseBool(v));
  else if (n == L"pos") {
    // "10,20,110,50" gives offset 10,20, width 100 and height 30. An inverted rectangle is clamped
    // to 0 because SetFixedWidth and SetFixedHeight ignore negative values and would keep the old
    // size.
    RECT rc = ParseRect(v);
    SetFixedXY(SIZE{rc.left, rc.top});
    SetFixedWidth(std::max<LONG>(0, rc.right - rc.left));
    SetFixedHeight(std::max<LONG>(0, rc.bottom - rc.top));
  } else if (n == L"padding") SetPadding(ParseRect(v));
  else if (n == L"width") SetFixedWidth(ParseInt(v));
  else if (n == L"height") SetFixedHeight(ParseInt(v));
  else if (n == L"minwidth") SetMinWidth(ParseInt(v));
  else if (n == L"maxwidth") SetMaxWidth(ParseInt(v));
  else if (n == L"minheight") SetMinHeight(ParseInt(v));
  else if (n == L"maxheight") SetMaxHeight(ParseInt(v));
  else if (n == L"bkcolor") SetBkColor(ParseColor(v));
  else if (n == L"bordercolor") SetBorderColor(ParseColor(v));
  else if (n == L"bordersize") SetBorderSize(ParseInt(v));
  else if (n == L"bkimage") SetBkImage(v);
  else if (n.size() > 5 && n.compare(n.size() - 5, 5, L"image") == 0) SetImage(n.c_str(), v);
  else AddCustomAttribute(n.c_str(), v);
}

void CControlUI::SetAttributeList(LPCTSTR list) {
  // name="value" pairs; values may use ' or " as quotes.
  const wchar_t* p = list ? list : L"";
  while (*p) {
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n') ++p;
    if (!*p) break;
    std::wstring name;
    while (*p && *p != L'=' && *p != L' ') name.push_back(*p++);
    while (*p == L' ') ++p;
    // A malformed pair ends the parsing here, as does an unquoted value below; the pairs before it
    // stay applied.
    if (*p != L'=') break;
    ++p;
    while (*p == L' ') ++p;
    wchar_t quote = *p;
    if (quote != L'"' && quote != L'\'') break;
    ++p;
    std::wstring value;
    while (*p && *p != quote) {
      // A backslash is dropped only in front of the quote character in use, so "a\"b" yields a"b,
      // while the backslash in "C:\dir" is kept.
      if (*p == L'\\' && p[1] == quote) ++p;
      value.push_back(*p++);
    }
    // Without a closing quote the value runs to the end of the list and is still applied.
    if (*p == quote) ++p;
    SetAttribute(name.c_str(), value.c_str());
  }
}

void CControlUI::AddCustomAttribute(LPCTSTR name, LPCTSTR value) {
  // An empty name is ignored; an existing name is overwritten, and a null value is kept as empty
  // text.
  if (!name || !*name) return;
  DUI_LOCK;
  m_custom[name] = value ? value : L"";
}

CDuiString CControlUI::GetCustomAttribute(LPCTSTR name) const {
  DUI_LOCK;
  auto it = m_custom.find(name ? name : L"");
  // A missing attribute and one stored as empty text both come back empty.
  return it == m_custom.end() ? CDuiString() : CDuiString(it->second);
}

bool CControlUI::RemoveCustomAttribute(LPCTSTR name) {
  DUI_LOCK;
  return m_custom.erase(name ? name : L"") > 0;
}

RECT CControlUI::GetPos() const {
  DUI_LOCK;
  return m_rcItem;
}

RECT CControlUI::GetClientPos() const { return GetPos(); }

void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  bool sized = false;
  {
    DUI_LOCK;
    // An inverted rectangle collapses to zero size at its left/top corner, so the width and height
    // read later are not negative.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    // Compares sizes, not positions: going from {0,0,50,20} to {10,0,60,20} is only a move and
    // raises no OnSize.
    sized = (rc.right - rc.left) != (m_rcItem.right - m_rcItem.left) ||
            (rc.bottom - rc.top) != (m_rcItem.bottom - m_rcItem.top);
    m_rcItem = rc;
  }
  if (needInvalidate) Invalidate();
  // Raised after the new rectangle is stored, so handlers read the new size from the control.
  if (sized) OnSize(this);
}

int CControlUI::GetWidth() const {
  DUI_LOCK;
  return m_rcItem.right - m_rcItem.left;
}
int CControlUI::GetHeight() const {
  DUI_LOCK;
  return m_rcItem.bottom - m_rcItem.top;
}
int CControlUI::GetX() const {
  DUI_LOCK;
  return m_rcItem.left;
}
int CControlUI::GetY() const {
  DUI_LOCK;
  return m_rcItem.top;
}

RECT CControlUI::GetPadding() const {
  DUI_LOCK;
  return m_rcPadding;
}
void CControlUI::SetPadding(RECT rc) {
  { DUI_LOCK; m_rcPadding = rc; }
  NeedParentUpdate();
}
SIZE CControlUI::GetFixedXY() const {
  DUI_LOCK;
  return m_cXY;
}
void CControlUI::SetFixedXY(SIZE xy) {
  { DUI_LOCK; m_cXY = xy; }
  NeedParentUpdate();
}
int CControlUI::GetFixedWidth() const {
  DUI_LOCK;
  return m_cxyFixed.cx;
}
void CControlUI::SetFixedWidth(int cx) {
  // A negative width is ignored and the old one kept, whereas the minimum and maximum setters turn
  // negative values into 0.
  if (cx < 0) return;
  { DUI_LOCK; m_cxyFixed.cx = cx; }
  NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const {
  DUI_LOCK;
  return m_cxyFixed.cy;
}
void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  { DUI_LOCK; m_cxyFixed.cy = cy; }
  NeedParentUpdate();
}
int CControlUI::GetMinWidth() const {
  DUI_LOCK;
  return m_cxyMin.cx;
}
void CControlUI::SetMinWidth(int cx) {
  { DUI_LOCK; m_cxyMin.cx = std::max(0, cx); }
  NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const {
  DUI_LOCK;
  return m_cxyMax.cx;
}
void CControlUI::SetMaxWidth(int cx) {
  { DUI_LOCK; m_cxyMax.cx = std::max(0, cx); }
  NeedParentUpdate();
}
int CControlUI::GetMinHeight() const {
  DUI_LOCK;
  return m_cxyMin.cy;
}
void CControlUI::SetMinHeight(int cy) {
  { DUI_LOCK; m_cxyMin.cy = std::max(0, cy); }
  NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const {
  DUI_LOCK;
  return m_cxyMax.cy;
}
void CControlUI::SetMaxHeight(int cy) {
  { DUI_LOCK; m_cxyMax.cy = std::max(0, cy); }
  NeedParentUpdate();
}
bool CControlUI::IsFloat() const {
  DUI_LOCK;
  return m_bFloat;
}
void CControlUI::SetFloat(bool floatCtrl) {
  { DUI_LOCK; m_bFloat = floatCtrl; }
  NeedParentUpdate();
}

// The available size is not used here; an axis without a fixed size comes back as 0 for the layout
// to stretch.
SIZE CControlUI::EstimateSize(SIZE) {
  DUI_LOCK;
  return m_cxyFixed;
}

int CControlUI::GetTextWidthNeed() { return 0; }

DWORD CControlUI::GetBkColor() const {
  DUI_LOCK;
  return m_dwBkColor;
}
void CControlUI::SetBkColor(DWORD color) {
  { DUI_LOCK; m_dwBkColor = color; }
  Invalidate();
}
DWORD CControlUI::GetBorderColor() const {
  DUI_LOCK;
  return m_dwBorderColor;
}
void CControlUI::SetBorderColor(DWORD color) {
  { DUI_LOCK; m_dwBorderColor = color; }
  Invalidate();
}
int CControlUI::GetBorderSize() const {
  DUI_LOCK;
  return m_nBorderSize;
}
void CControlUI::SetBorderSize(int size) {
  { DUI_LOCK; m_nBorderSize = size; }
  Invalidate();
}
// The background image shares the m_images map under the key "bkimage", so GetImage and SetImage
// with that key reach the same entry.
CDuiString CControlUI::GetBkImage() const { return GetImage(L"bkimage"); }
void CControlUI::SetBkImage(LPCTSTR image) { SetImage(L"bkimage", image); }

CDuiString CControlUI::GetImage(LPCTSTR key) const {
  DUI_LOCK;
  auto it = m_images.find(key ? key : L"");
  return it == m_images.end() ? CDuiString() : CDuiString(it->second);
}

void CControlUI::SetImage(LPCTSTR key, LPCTSTR image) {
  {
    DUI_LOCK;
    // Setting an empty image keeps the key with an empty value, which GetImage answers just like a
    // missing key.
    m_images[key ? key : L""] = image ? image : L"";
  }
  Invalidate();
}

void CControlUI::Init() {
  // DoInit comes first so that OnInit handlers find the control's own setup finished.
  DoInit();
  OnInit(this);
}

void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event) {
  if (OnEvent(&event)) DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
  // Focus changes concern this control alone: they redraw it and are not passed up.
  if (event.Type == UIEVENT_SETFOCUS || event.Type == UIEVENT_KILLFOCUS) {
    Invalidate();
    return;
  }
  // Everything else goes up to the parent, as mouse wheels and keys do.
  CControlUI* parent = GetParent();
  // Calls the parent's DoEvent rather than Event, so the parent's OnEvent handlers do not see
  // events passed up from a child. Timer events stay with their control, and the climb ends at a
  // control without a parent.
  if (parent && event.Type != UIEVENT_TIMER) parent->DoEvent(event);
}

// This version tests only the control itself. With UIFIND_HITTEST, data must point to a POINT, and
// the same pointer is then handed to proc.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST)) {
    RECT rc = GetPos();
    if (!PtInRect(&rc, *static_cast<POINT*>(data))) return nullptr;
  }
  return proc(this, data);
}

void CControlUI::Invalidate() {
  CPaintManagerUI* pm = GetManager();
  if (pm) pm->Invalidate();
}

void CControlUI::NeedUpdate() {
  CPaintManagerUI* pm = GetManager();
  if (pm) pm->NeedUpdate();
}

void CControlUI::NeedParentUpdate() { NeedUpdate(); }

void CControlUI::SendNotify(LPCTSTR type, WPARAM wParam, LPARAM lParam) {
  CPaintManagerUI* pm = GetManager();
  // A control outside a window has nobody to notify, so the notification is dropped.
  if (pm) pm->SendNotify(this, type, wParam, lParam);
}

// -------------------------------------------------------------------- CLabelUI

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }

LPVOID CLabelUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"Label") == 0) return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  const std::wstring n = name ? name : L"";
  // Names unknown here go to the base, whose "text" branch calls the virtual SetText and so ends
  // up in the label's override.
  if (n == L"font") SetFont(ParseInt(value));
  else if (n == L"textcolor") SetTextColor(ParseColor(value));
  else if (n == L"disabledtextcolor") SetDisabledTextColor(ParseColor(value));
  else if (n == L"textpadding") SetTextPadding(ParseRect(value));
  else if (n == L"align") SetAlign(value);
  else if (n == L"endellipsis") SetEndEllipsis(ParseBool(value));
  else if (n == L"multiline") SetMultiLine(ParseBool(value));
  else CControlUI::SetAttribute(name, value);
}

void CLabelUI::SetText(LPCTSTR text) {
  CControlUI::SetText(text);
  // A text that may widen the control lays the window out again.
  bool grows = false;
  {
    DUI_LOCK;
    // Only a translated text with a fixed width can need widening; a width of 0 is stretched by
    // the layout anyway. The base call returns early for an unchanged text, but this check still
    // runs.
    grows = m_bAutoTrans && m_cxyFixed.cx > 0;
  }
  if (grows) NeedUpdate();
}

int CLabelUI::GetTextWidthNeed() {
  DUI_LOCK;
  // 0 tells the layout to keep the given width. Without a manager there is nothing to measure the
  // text with.
  if (!m_bAutoTrans || m_bEndEllipsis || m_bMultiLine || !m_pManager) return 0;
  // Edits, pickers, hour cells and list rows show what they hold.
  if (GetInterface(L"Edit") || GetInterface(L"DateTime") || GetInterface(L"Led") || GetInterface(L"ListItem")) return 0;
  const CDuiString text = GetDisplayText();
  if (text.IsEmpty()) return 0;
  // The cached width holds only for the same shown text, font and manager. A language change
  // alters the shown text and so leads to a new measurement; the stored manager pointer is only
  // compared.
  if (text != m_sMeasuredText || m_iFont != m_iMeasuredFont || m_pManager != m_pMeasuredManager) {
    m_sMeasuredText = text;
    m_iMeasuredFont = m_iFont;
    m_pMeasuredManager = m_pManager;
    m_nMeasuredWidth = m_pManager->GetTextExtent(text, m_iFont).cx;
  }
  // Padding is added outside the cache, so changing it needs no new measurement: a text 80 wide
  // with 4 on each side needs 88.
  return m_nMeasuredWidth + m_rcTextPadding.left + m_rcTextPadding.right;
}

int CLabelUI::GetFont() const {
  DUI_LOCK;
  return m_iFont;
}
// Asks for a redraw only; since the font is part of the measuring key, the next layout measures
// the text again.
void CLabelUI::SetFont(int index) {
  { DUI_LOCK; m_iFont = index; }
  Invalidate();
}
DWORD CLabelUI::GetTextColor() const {
  DUI_LOCK;
  return m_dwTextColor;
}
void CLabelUI::SetTextColor(DWORD color) {
  { DUI_LOCK; m_dwTextColor = color; }
  Invalidate();
}
DWORD CLabelUI::GetDisabledTextColor() const {
  DUI_LOCK;
  return m_dwDisabledTextColor;
}
void CLabelUI::SetDisabledTextColor(DWORD color) {
  { DUI_LOCK; m_dwDisabledTextColor = color; }
  Invalidate();
}
RECT CLabelUI::GetTextPadding() const {
  DUI_LOCK;
  return m_rcTextPadding;
}
void CLabelUI::SetTextPadding(RECT rc) {
  { DUI_LOCK; m_rcTextPadding = rc; }
  Invalidate();
}
CDuiString CLabelUI::GetAlign() const {
  DUI_LOCK;
  return m_sAlign;
}
void CLabelUI::SetAlign(LPCTSTR align) {
  { DUI_LOCK; m_sAlign = align; }
  Invalidate();
}
bool CLabelUI::IsEndEllipsis() const {
  DUI_LOCK;
  return m_bEndEllipsis;
}
// Turning this on makes GetTextWidthNeed answer 0, as multi-line does, but only a redraw is
// requested, so the width changes at the next layout.
void CLabelUI::SetEndEllipsis(bool on) {
  { DUI_LOCK; m_bEndEllipsis = on; }
  Invalidate();
}
bool CLabelUI::IsMultiLine() const {
  DUI_LOCK;
  return m_bMultiLine;
}
void CLabelUI::SetMultiLine(bool on) {
  { DUI_LOCK; m_bMultiLine = on; }
  Invalidate();
}
