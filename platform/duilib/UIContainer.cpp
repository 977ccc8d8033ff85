/*
 * Implements the containers of the UI tree, which own child controls, place them and search
 * through them. A SetPos call stores the container's own rectangle, derives the client area from
 * it, gives each visible child a rectangle and ends in SetContentSize, which sets the scroll
 * range. Derived containers replace only that placement step: lines share out one axis, tiles fill
 * a grid, and tabs keep one page shown at a time. The child list, insets and scroll state are
 * guarded by DUI_LOCK, which has to be re-entrant because methods holding it call others that take
 * it again.
 */
#include "platform/duilib/UIContainer.h"

#include <algorithm>
#include <cwchar>

#include "platform/duilib/UIManager.h"

using namespace orvo::ui;

namespace {
// Clamps v into [lo, hi] (hi wins when they cross).
LONG Clamp(LONG v, LONG lo, LONG hi) { return std::min(std::max(v, lo), hi); }
}  // namespace

CContainerUI::~CContainerUI() {
  // The list is emptied under the lock but the children are destroyed after it is released, so
  // their teardown runs without this scope's lock and finds the container already empty.
  std::vector<CControlUI*> items;
  {
    DUI_LOCK;
    items.swap(m_items);
  }
  for (CControlUI* c : items) CControlUI::Destroy(c);
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

LPVOID CContainerUI::GetInterface(LPCTSTR name) {
  // A void pointer carries no type, so a caller must cast this result back to IContainerUI and the
  // one below to CContainerUI; the two base addresses may differ.
  if (name && std::wcscmp(name, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
  if (name && std::wcscmp(name, L"Container") == 0) return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  DUI_LOCK;
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  DUI_LOCK;
  auto it = std::find(m_items.begin(), m_items.end(), control);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  {
    DUI_LOCK;
    auto it = std::find(m_items.begin(), m_items.end(), control);
    if (it == m_items.end() || index < 0 || index >= static_cast<int>(m_items.size())) return false;
    // The index is the final position, counted after the control has been taken out. Moving A to 2
    // in [A, B, C] leaves [B, C], then gives [B, C, A]. Since the list is one shorter here, the
    // largest accepted index is a plain append.
    m_items.erase(it);
    m_items.insert(m_items.begin() + index, control);
  }
  NeedUpdate();
  return true;
}

int CContainerUI::GetCount() const {
  DUI_LOCK;
  return static_cast<int>(m_items.size());
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// From a successful call on, the container owns the child: the destructor and RemoveAll destroy
// it. On false the list is unchanged and the caller still owns the control. An index equal to the
// count appends.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control) return false;
  CPaintManagerUI* pm = nullptr;
  bool visible = true;
  {
    DUI_LOCK;
    if (index < 0 || index > static_cast<int>(m_items.size())) return false;
    m_items.insert(m_items.begin() + index, control);
    pm = m_pManager;
    visible = IsVisible();
  }
  control->SetInternVisible(visible);
  // Init is requested only when this container already has a manager. Otherwise the child gets its
  // manager later, when SetManager on this container passes it down.
  control->SetManager(pm, this, pm != nullptr);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  // The qualified call runs this class's RemoveAt even when the object is a derived container.
  return index >= 0 && CContainerUI::RemoveAt(index, doNotDestroy);
}

bool CContainerUI::RemoveAt(int index, bool doNotDestroy) {
  CControlUI* child = nullptr;
  {
    DUI_LOCK;
    if (index < 0 || index >= static_cast<int>(m_items.size())) return false;
    child = m_items[static_cast<size_t>(index)];
    // The child leaves the list before it is detached or destroyed, so no lookup through this
    // container can return it during that work.
    m_items.erase(m_items.begin() + index);
  }
  NeedUpdate();
  if (doNotDestroy) {
    // With doNotDestroy the child passes to the caller. The manager is read from the child and
    // told to reap it first, because the SetManager call below clears that link.
    CPaintManagerUI* pm = child->GetManager();
    if (pm) pm->ReapObjects(child);
    child->SetManager(nullptr, nullptr, false);
  } else {
    CControlUI::Destroy(child);
  }
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  {
    DUI_LOCK;
    // Works like the destructor, but also returns the scroll position to the origin since the
    // container lives on.
    items.swap(m_items);
    m_szScrollPos = SIZE{};
  }
  NeedUpdate();
  for (CControlUI* c : items) CControlUI::Destroy(c);
}

RECT CContainerUI::GetInset() const {
  DUI_LOCK;
  return m_rcInset;
}
void CContainerUI::SetInset(RECT rc) {
  { DUI_LOCK; m_rcInset = rc; }
  NeedUpdate();
}
int CContainerUI::GetChildPadding() const {
  DUI_LOCK;
  return m_iChildPadding;
}
void CContainerUI::SetChildPadding(int padding) {
  { DUI_LOCK; m_iChildPadding = std::max(0, padding); }
  NeedUpdate();
}

SIZE CContainerUI::GetScrollPos() const {
  DUI_LOCK;
  return m_szScrollPos;
}

void CContainerUI::SetScrollPos(SIZE pos) {
  {
    DUI_LOCK;
    // Only the lower bound is enforced here. The upper bound depends on the content size, so
    // SetContentSize applies it during layout.
    m_szScrollPos = SIZE{std::max<LONG>(0, pos.cx), std::max<LONG>(0, pos.cy)};
  }
  NeedUpdate();
}

SIZE CContainerUI::GetScrollRange() const {
  DUI_LOCK;
  return m_szScrollRange;
}

// Called at the end of a layout. The range is the part of the content that does not fit: with a
// client height of 200 and content of 260 it is 60, and a position of 90 drops to 60. Content that
// fits gives a range of 0 and so a position of 0.
void CContainerUI::SetContentSize(SIZE content) {
  DUI_LOCK;
  RECT rc = GetClientPos();
  m_szScrollRange = SIZE{std::max<LONG>(0, content.cx - (rc.right - rc.left)),
                         std::max<LONG>(0, content.cy - (rc.bottom - rc.top))};
  m_szScrollPos.cx = std::min(m_szScrollPos.cx, m_szScrollRange.cx);
  m_szScrollPos.cy = std::min(m_szScrollPos.cy, m_szScrollRange.cy);
}

namespace {
CControlUI* FindByName(CControlUI* c, LPVOID data) {
  return c->GetName() == static_cast<LPCTSTR>(data) ? c : nullptr;
}
}  // namespace

CControlUI* CContainerUI::FindSubControl(LPCTSTR name) {
  if (!name || !*name) return nullptr;
  // The search starts at the children, so the container itself is not matched. Each child is
  // tested before its own descendants, and the first match in list order wins when names repeat.
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = GetItemAt(i);
    if (!c) continue;
    // The cast only satisfies the untyped data parameter; FindByName reads the name and does not
    // write to it.
    CControlUI* found = c->FindControl(FindByName, const_cast<wchar_t*>(name), UIFIND_ALL | UIFIND_ME_FIRST);
    if (found) return found;
  }
  return nullptr;
}

bool CContainerUI::SetSubControlText(LPCTSTR name, LPCTSTR text) {
  CControlUI* c = FindSubControl(name);
  if (!c) return false;
  c->SetText(text);
  return true;
}

void CContainerUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  // The state is read back instead of passing the argument on, so the children receive what
  // IsVisible reports for this container after the change.
  const bool v = IsVisible();
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetInternVisible(v);
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  const bool v = IsVisible();
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetInternVisible(v);
}

void CContainerUI::SetEnabled(bool enable) { CControlUI::SetEnabled(enable); }

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  std::vector<CControlUI*> items;
  {
    DUI_LOCK;
    items = m_items;
  }
  // Children get this container as parent, whatever parent it is given itself, and are attached
  // before it. The loop uses a copy of the list, so it runs without holding this scope's lock.
  for (CControlUI* c : items) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

void CContainerUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  const std::wstring n = name ? name : L"";
  if (n == L"inset") SetInset(ParseRect(value));
  else if (n == L"childpadding") SetChildPadding(ParseInt(value));
  else CControlUI::SetAttribute(name, value);
}

RECT CContainerUI::GetClientPos() const {
  DUI_LOCK;
  return RECT{m_rcItem.left + m_rcInset.left, m_rcItem.top + m_rcInset.top, m_rcItem.right - m_rcInset.right,
              m_rcItem.bottom - m_rcInset.bottom};
}

// Hidden children are left out, so they take no room, padding or gap in the layouts. List order is
// kept.
std::vector<CControlUI*> CContainerUI::VisibleChildren() const {
  DUI_LOCK;
  std::vector<CControlUI*> out;
  for (CControlUI* c : m_items) {
    if (c->IsOwnVisible()) out.push_back(c);
  }
  return out;
}

// Floating children are placed against the whole item rectangle, ignoring insets and scrolling. A
// size of 0 reaches to the far edge: in a container from x 10 to 210, an offset of 20 gives a
// width of 180, from 30 to 210.
void CContainerUI::SetFloatPos(CControlUI* child) {
  RECT rc = GetPos();
  SIZE xy = child->GetFixedXY();
  int cx = child->GetFixedWidth();
  int cy = child->GetFixedHeight();
  if (cx == 0) cx = std::max<LONG>(0, rc.right - rc.left - xy.cx);
  if (cy == 0) cy = std::max<LONG>(0, rc.bottom - rc.top - xy.cy);
  LONG left = rc.left + xy.cx;
  LONG top = rc.top + xy.cy;
  child->SetPos(RECT{left, top, left + cx, top + cy}, false);
}

// Places all non-floating children over one another at the top left of the client area. An
// estimated size of 0 means filling the client area less the child's padding. Minimum and maximum
// sizes are applied last, so they also bind a filling child.
void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  DUI_LOCK;
  RECT client = GetClientPos();
  SIZE scroll = m_szScrollPos;
  SIZE content{};
  for (CControlUI* c : VisibleChildren()) {
    if (c->IsFloat()) {
      SetFloatPos(c);
      continue;
    }
    RECT pad = c->GetPadding();
    SIZE avail{client.right - client.left, client.bottom - client.top};
    SIZE sz = c->EstimateSize(avail);
    LONG cx = sz.cx ? sz.cx : avail.cx - pad.left - pad.right;
    LONG cy = sz.cy ? sz.cy : avail.cy - pad.top - pad.bottom;
    cx = Clamp(cx, c->GetMinWidth(), c->GetMaxWidth());
    cy = Clamp(cy, c->GetMinHeight(), c->GetMaxHeight());
    LONG left = client.left + pad.left - scroll.cx;
    LONG top = client.top + pad.top - scroll.cy;
    c->SetPos(RECT{left, top, left + cx, top + cy}, false);
    // The children overlap, so the content is as large as the largest child with its padding, not
    // their sum.
    content.cx = std::max(content.cx, pad.left + cx + pad.right);
    content.cy = std::max(content.cy, pad.top + cy + pad.bottom);
  }
  SetContentSize(content);
}

// Lays children out along one axis in two passes: the first measures, the second places. The
// lambdas map main and cross axis to height and width, so both directions share the code. A main
// size of 0 marks a stretching child. For example, with 301 pixels, one child of 50, two
// stretching ones and gaps of 5, 60 are fixed and 241 remain: the stretching children get 120 and
// 121.
void CContainerUI::LayoutLine(bool vertical) {
  DUI_LOCK;
  RECT client = GetClientPos();
  const LONG mainAvail = vertical ? client.bottom - client.top : client.right - client.left;
  const LONG crossAvail = vertical ? client.right - client.left : client.bottom - client.top;
  auto mainOf = [vertical](SIZE s) { return vertical ? s.cy : s.cx; };
  auto crossOf = [vertical](SIZE s) { return vertical ? s.cx : s.cy; };
  auto padBefore = [vertical](RECT p) { return vertical ? p.top : p.left; };
  auto padAfter = [vertical](RECT p) { return vertical ? p.bottom : p.right; };
  auto crossPadBefore = [vertical](RECT p) { return vertical ? p.left : p.top; };
  auto crossPadAfter = [vertical](RECT p) { return vertical ? p.right : p.bottom; };
  auto minMain = [vertical](CControlUI* c) { return vertical ? c->GetMinHeight() : c->GetMinWidth(); };
  auto maxMain = [vertical](CControlUI* c) { return vertical ? c->GetMaxHeight() : c->GetMaxWidth(); };
  auto minCross = [vertical](CControlUI* c) { return vertical ? c->GetMinWidth() : c->GetMinHeight(); };
  auto maxCross = [vertical](CControlUI* c) { return vertical ? c->GetMaxWidth() : c->GetMaxHeight(); };

  std::vector<CControlUI*> kids;
  for (CControlUI* c : VisibleChildren()) {
    if (c->IsFloat()) SetFloatPos(c);
    else kids.push_back(c);
  }
  SIZE avail{client.right - client.left, client.bottom - client.top};
  // First pass: the room the fixed children take, and how many stretch.
  LONG fixedTotal = 0;
  int stretch = 0;
  // Along a line, what fixed-width texts need beyond their width, and what
  // the stretching texts need of their share.
  std::vector<LONG> grow(kids.size(), 0);
  LONG growTotal = 0;
  LONG stretchNeed = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    CControlUI* c = kids[i];
    RECT pad = c->GetPadding();
    LONG m = mainOf(c->EstimateSize(avail));
    if (m == 0) ++stretch;
    else fixedTotal += Clamp(m, minMain(c), maxMain(c));
    fixedTotal += padBefore(pad) + padAfter(pad);
    if (vertical) continue;
    const LONG need = c->GetTextWidthNeed();
    if (m == 0) {
      stretchNeed += need;
    } else if (need > 0) {
      const LONG now = Clamp(m, minMain(c), maxMain(c));
      // Growth is what the text needs beyond the current width, capped by the child's maximum; a
      // child already wide enough gets 0.
      grow[i] = std::max<LONG>(0, std::min<LONG>(need, maxMain(c)) - now);
      growTotal += grow[i];
    }
  }
  if (!kids.empty()) fixedTotal += static_cast<LONG>(kids.size() - 1) * m_iChildPadding;
  // Texts grow into the room left, all of it when it suffices, else each
  // by its part of it.
  const LONG room = std::max<LONG>(0, mainAvail - fixedTotal - stretchNeed);
  if (growTotal > room) {
    LONG given = 0;
    for (LONG& g : grow) {
      // With 30 pixels of room and wishes of 40 and 20, the children get 20 and 10. The product is
      // formed in 64 bits so that it cannot overflow a LONG, and division rounds down, so the
      // total handed out stays within the room.
      g = static_cast<LONG>(static_cast<long long>(g) * room / growTotal);
      given += g;
    }
    growTotal = given;
  }
  fixedTotal += growTotal;
  const LONG rest = std::max<LONG>(0, mainAvail - fixedTotal);
  const LONG share = stretch ? rest / stretch : 0;
  // The remainder of the division goes to the last stretching child, so that the shares add up to
  // exactly the rest.
  LONG oddPixels = stretch ? rest - share * stretch : 0;

  const SIZE scroll = m_szScrollPos;
  LONG pos = (vertical ? client.top - scroll.cy : client.left - scroll.cx);
  LONG crossExtent = 0;
  int stretchSeen = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    CControlUI* c = kids[i];
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(avail);
    LONG m = mainOf(sz);
    if (m == 0) {
      ++stretchSeen;
      m = share + (stretchSeen == stretch ? oddPixels : 0);
    } else {
      m = Clamp(m, minMain(c), maxMain(c)) + grow[i];
    }
    // A stretching child is bounded only here, after the shares are fixed, so pixels it gives up
    // or takes extra are not redistributed to the others.
    m = Clamp(m, minMain(c), maxMain(c));
    LONG x = crossOf(sz);
    const LONG crossRoom = crossAvail - crossPadBefore(pad) - crossPadAfter(pad);
    if (x == 0) x = crossRoom;
    // Across a column, a fixed-width text grows as far as the column goes.
    else if (vertical) x = std::max(x, std::min<LONG>(c->GetTextWidthNeed(), crossRoom));
    x = Clamp(x, minCross(c), maxCross(c));
    LONG start = pos + padBefore(pad);
    LONG crossStart = (vertical ? client.left - scroll.cx : client.top - scroll.cy) + crossPadBefore(pad);
    RECT rc = vertical ? RECT{crossStart, start, crossStart + x, start + m} : RECT{start, crossStart, start + m, crossStart + x};
    c->SetPos(rc, false);
    pos = start + m + padAfter(pad) + m_iChildPadding;
    crossExtent = std::max(crossExtent, crossPadBefore(pad) + x + crossPadAfter(pad));
  }
  // Subtracting the scrolled start makes the extent independent of the scroll position. The loop
  // adds a gap after each child, so the one after the last is taken off again.
  LONG mainExtent = (vertical ? pos - (client.top - scroll.cy) : pos - (client.left - scroll.cx));
  if (!kids.empty()) mainExtent -= m_iChildPadding;
  SetContentSize(vertical ? SIZE{crossExtent, mainExtent} : SIZE{mainExtent, crossExtent});
}

// Depth-first search. A failed visibility, enabled or hit test rules out the whole subtree, so a
// child reaching outside its parent is not hit there. With UIFIND_HITTEST, data must point to a
// POINT. This container is offered to proc before its children with UIFIND_ME_FIRST, otherwise
// after them.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (flags & UIFIND_HITTEST) {
    RECT rc = GetPos();
    if (!PtInRect(&rc, *static_cast<POINT*>(data))) return nullptr;
  }
  if (flags & UIFIND_ME_FIRST) {
    CControlUI* me = proc(this, data);
    if (me) return me;
  }
  std::vector<CControlUI*> items;
  {
    DUI_LOCK;
    items = m_items;
  }
  // Reversing the copy asks the last children first and leaves the real order alone.
  if (flags & UIFIND_TOP_FIRST) std::reverse(items.begin(), items.end());
  for (CControlUI* c : items) {
    CControlUI* found = c->FindControl(proc, data, flags);
    if (found) return found;
  }
  if (!(flags & UIFIND_ME_FIRST)) return proc(this, data);
  return nullptr;
}

// ------------------------------------------------------------ line layouts

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }
LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"VerticalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}
void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  // Calls the base control directly, bypassing the container's overlapping placement. It comes
  // first because LayoutLine works from the item rectangle.
  CControlUI::SetPos(rc, needInvalidate);
  LayoutLine(true);
}

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }
LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"HorizontalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}
// Along a row, LayoutLine also widens fixed-width texts into free space, which it does not do
// along a column's height.
void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  LayoutLine(false);
}

// ------------------------------------------------------------- tile layout

LPCTSTR CTileLayoutUI::GetClass() const { return L"TileLayoutUI"; }
LPVOID CTileLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"TileLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CTileLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  const std::wstring n = name ? name : L"";
  if (n == L"itemsize") SetItemSize(ParseSize(value));
  else if (n == L"columns") SetFixedColumns(ParseInt(value));
  else CContainerUI::SetAttribute(name, value);
}

SIZE CTileLayoutUI::GetItemSize() const {
  DUI_LOCK;
  return m_szItem;
}
void CTileLayoutUI::SetItemSize(SIZE size) {
  { DUI_LOCK; m_szItem = size; }
  NeedUpdate();
}
int CTileLayoutUI::GetFixedColumns() const {
  DUI_LOCK;
  return m_nFixedColumns;
}
void CTileLayoutUI::SetFixedColumns(int columns) {
  { DUI_LOCK; m_nFixedColumns = std::max(0, columns); }
  NeedUpdate();
}
int CTileLayoutUI::GetColumns() const {
  DUI_LOCK;
  return m_nColumns;
}

void CTileLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  DUI_LOCK;
  RECT client = GetClientPos();
  const LONG width = client.right - client.left;
  const LONG gap = m_iChildPadding;
  int cols = m_nFixedColumns;
  // The gap is added to the width because the last column has none after it: a width of 320 with
  // items of 100 and gaps of 10 gives 330 / 110 = 3 columns. The count must stay at least 1, since
  // it is a divisor below and the step of the row loop.
  if (cols <= 0) cols = m_szItem.cx > 0 ? static_cast<int>(std::max<LONG>(1, (width + gap) / (m_szItem.cx + gap))) : 1;
  m_nColumns = cols;
  // Without an item width the columns share the client width less the gaps: (320 - 20) / 3 = 100.
  // A set item width is kept even when the columns then exceed the client area, which shows up as
  // scroll range.
  const LONG cellW = m_szItem.cx > 0 ? m_szItem.cx : std::max<LONG>(0, (width - (cols - 1) * gap) / cols);

  std::vector<CControlUI*> kids;
  for (CControlUI* c : VisibleChildren()) {
    if (c->IsFloat()) SetFloatPos(c);
    else kids.push_back(c);
  }
  LONG top = client.top - m_szScrollPos.cy;
  LONG contentH = 0;
  for (size_t rowStart = 0; rowStart < kids.size(); rowStart += static_cast<size_t>(cols)) {
    const size_t rowEnd = std::min(kids.size(), rowStart + static_cast<size_t>(cols));
    LONG cellH = m_szItem.cy;
    // Without an item height each row finds its own, from its tallest fixed-height child with
    // padding, so rows can differ. If that yields nothing, the cell is as high as it is wide.
    if (cellH <= 0) {
      for (size_t i = rowStart; i < rowEnd; ++i) {
        RECT pad = kids[i]->GetPadding();
        cellH = std::max<LONG>(cellH, kids[i]->GetFixedHeight() + pad.top + pad.bottom);
      }
      if (cellH <= 0) cellH = cellW;
    }
    for (size_t i = rowStart; i < rowEnd; ++i) {
      CControlUI* c = kids[i];
      RECT pad = c->GetPadding();
      LONG left = client.left - m_szScrollPos.cx + static_cast<LONG>(i - rowStart) * (cellW + gap);
      // A child's own fixed size takes precedence over the cell's, so it may reach beyond the
      // cell.
      LONG cx = c->GetFixedWidth() ? c->GetFixedWidth() : cellW - pad.left - pad.right;
      LONG cy = c->GetFixedHeight() ? c->GetFixedHeight() : cellH - pad.top - pad.bottom;
      c->SetPos(RECT{left + pad.left, top + pad.top, left + pad.left + cx, top + pad.top + cy}, false);
    }
    top += cellH + gap;
    // No gap is counted after the last row: 7 children in 3 columns with rows of 50 and gaps of 10
    // give 60 + 60 + 50 = 170.
    contentH += cellH + (rowEnd < kids.size() ? gap : 0);
  }
  SetContentSize(SIZE{cols * cellW + (cols - 1) * gap, contentH});
}

// -------------------------------------------------------------- tab layout

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }
LPVOID CTabLayoutUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"TabLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CTabLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // Selecting through the attribute sends no notification.
  if (name && std::wcscmp(name, L"selectedid") == 0) SelectItem(ParseInt(value), false);
  else CContainerUI::SetAttribute(name, value);
}

// An index of -1, as left by removing the last page, hides whatever is there.
void CTabLayoutUI::ShowOnly(int index) {
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
  NeedUpdate();
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  int sel;
  {
    DUI_LOCK;
    // The first page added becomes the selected one. After that the selection stays with its page:
    // inserting at 0 while page 1 is selected makes it page 2. No notification is sent.
    if (m_iCurSel < 0) m_iCurSel = 0;
    else if (index <= m_iCurSel && GetCount() > 1) ++m_iCurSel;
    sel = m_iCurSel;
  }
  ShowOnly(sel);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
  int sel;
  {
    DUI_LOCK;
    // Removing an earlier page moves the index down with the selected page. Removing the selected
    // page selects the one that follows, or the new last page if there is none, and an emptied
    // layout ends at -1. The branches exclude each other so that the index drops only once: with
    // page 2 of 3 selected, removing page 0 gives 1.
    if (m_iCurSel >= GetCount()) m_iCurSel = GetCount() - 1;
    else if (index < m_iCurSel) --m_iCurSel;
    sel = m_iCurSel;
  }
  ShowOnly(sel);
  return true;
}

void CTabLayoutUI::RemoveAll() {
  { DUI_LOCK; m_iCurSel = -1; }
  CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const {
  DUI_LOCK;
  return m_iCurSel;
}

// Selecting the current page succeeds without focus change or notification. Otherwise the new page
// is shown before it is given focus, and "tabselect" carries the new index and then the old one.
// It is sent after the lock scope ends, with the selection already updated.
bool CTabLayoutUI::SelectItem(int index, bool trigger) {
  int old;
  {
    DUI_LOCK;
    if (index < 0 || index >= GetCount()) return false;
    if (index == m_iCurSel) return true;
    old = m_iCurSel;
    m_iCurSel = index;
  }
  ShowOnly(index);
  CControlUI* page = GetItemAt(index);
  if (page && GetManager()) page->SetFocus();
  if (trigger) SendNotify(DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(index), old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool trigger) {
  // A control that is not a page yields -1 and therefore false.
  int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index, trigger);
}

// The overlapping placement suits pages: they share one client area, and only the visible one is
// placed.
void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) { CContainerUI::SetPos(rc, needInvalidate); }
