/*
 * Shows one toolkit window as a frameless QWidget and turns Qt input into the window messages and
 * control calls the toolkit works with. Geometry, title and visibility flow from the HWND to the
 * widget in SyncFromToolkit, and painting goes from paintEvent through State to PaintClient. Mouse
 * and key events go the other way through Send, while direct changes to controls are queued with
 * RunOnWindowThread, because the window may belong to another thread. Control pointers kept
 * between events can outlive their controls, so they are checked against the tree before use.
 * After input, SyncEditor lays a native Qt text editor over the focused edit or removes it.
 */
#include "platform/duilib/qt/QtWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

#include "platform/duilib/WinImplBase.h"
#include "platform/duilib/qt/DateTimePopup.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/qt/Theme.h"

namespace orvo::ui::qt {

namespace {
// A RECT's right and bottom lie just outside it, so plain differences give the size: left 10 and
// right 30 become width 20, and QRect::right() is then 29.
QRect R(const RECT& rc) { return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }
// Search callback for ControlAlive. The wanted pointer is compared but not dereferenced, so it may
// belong to a control that has been deleted.
CControlUI* Same(CControlUI* c, LPVOID data) { return c == data ? c : nullptr; }
// Decides in mousePressEvent whether a press in the caption strip goes to a control or starts
// dragging the window.
bool Interactive(CControlUI* c) {
  return c && (c->GetInterface(L"Button") || c->GetInterface(L"Edit") || c->GetInterface(L"Combo") ||
               c->GetInterface(L"DateTime") || c->GetInterface(L"ListItem"));
}
// cursor="hand" on a control or one of its ancestors: the pointer becomes a
// hand over it.
bool WantsHandCursor(CControlUI* c) {
  // The search starts at the control itself and ends at the root. A null control skips the loop
  // and gives false.
  for (; c; c = c->GetParent()) {
    if (c->GetCustomAttribute(L"cursor") == L"hand") return true;
  }
  return false;
}
// HexArgb keeps the alpha byte, so see-through theme colours stay see-through in the style sheet.
QString ColorName(CControlUI* c, const wchar_t* key, QColor fallback) { return LookColor(c, key, fallback).name(QColor::HexArgb); }

// What a combo's drop-down keeps of its width beside an item's text: its
// border and padding and the item's padding (PopupStyle).
constexpr int kComboPopupTextInset = 2 * 1 + 2 * 4 + 12 + 24;

// The pop-up menus and pickers follow the theme's colours.
QString PopupStyle(CControlUI* c) {
  // The border, padding and item padding here are the numbers summed in kComboPopupTextInset (2 +
  // 8 + 12 + 24 = 46 pixels). Change both together, or combo texts are shortened at the wrong
  // width.
  return QString(
             "QMenu{background:%1;border:1px solid %2;padding:4px;border-radius:6px;}"
             "QMenu::item{padding:6px 24px 6px 12px;color:%3;border-radius:4px;}"
             "QMenu::item:selected{background:%4;}QMenu::indicator{width:0;}")
      .arg(ColorName(c, L"popupbkcolor", Qt::white), ColorName(c, L"bordercolor", QColor(0xD5, 0xDB, 0xE3)),
           ColorName(c, L"textcolor", Qt::black), ColorName(c, L"selectedbkcolor", QColor(0xE4, 0xED, 0xFD)));
}
}  // namespace

// Gives null for a window whose object is not a WindowImplBase as well as for one without an
// object, so callers test the result before using it.
CPaintManagerUI* ManagerOf(HWND hWnd) {
  auto* w = dynamic_cast<WindowImplBase*>(GetWindowObject(hWnd));
  return w ? w->GetPaintManager() : nullptr;
}

// A posted fn runs after the caller has returned, so callers capture by value and check their
// controls again inside fn.
void RunOnWindowThread(HWND hWnd, std::function<void()> fn) {
  const std::thread::id thread = GetWindowThread(hWnd);
  // A default thread id means that no thread owns the window; fn is then dropped.
  if (thread == std::thread::id()) return;
  if (thread == std::this_thread::get_id()) fn();
  else PostTask(thread, [hWnd, fn] {
      // The window can be destroyed while the task waits in the queue.
      if (IsWindow(hWnd)) fn();
    });
}

// Looks the pointer up in the live tree instead of asking the control, which may no longer exist.
// A null manager, control or root counts as not alive.
bool ControlAlive(CPaintManagerUI* manager, CControlUI* control) {
  if (!manager || !control) return false;
  CControlUI* root = manager->GetRoot();
  return root && root->FindControl(Same, control, UIFIND_ALL) == control;
}

bool IsVeilWindow(HWND hWnd) {
  CPaintManagerUI* pm = ManagerOf(hWnd);
  CControlUI* root = pm ? pm->GetRoot() : nullptr;
  if (!root) return false;
  const DWORD bk = root->GetBkColor();
  // Zero means no background colour, not a fully transparent one. 0x80000000 has alpha 0x80 and
  // makes a veil; 0xFFFFFFFF has alpha 0xFF and does not.
  return bk != 0 && (bk >> 24) < 0xFF;
}

// Draws in client coordinates, so the caller has already moved the painter past the shadow margin.
// Without a paint manager only the background is drawn.
void PaintClient(QPainter& painter, HWND hWnd, const PaintState& state) {
  CPaintManagerUI* pm = ManagerOf(hWnd);
  RECT rc{};
  GetClientRect(hWnd, &rc);
  if (!IsVeilWindow(hWnd)) {
    // A theme colour with alpha 0 would leave the client area unpainted, so white takes its place.
    QColor bk = QColor::fromRgba(orvo::ui::ParseColor(Theme::Get().Lookup({L"Window"}, L"bkcolor").c_str()));
    if (bk.alpha() == 0) bk = Qt::white;
    painter.fillRect(R(rc), bk);
  }
  if (!pm) return;
  // Controls are drawn where the last layout put them, so a pending layout has to run first. On
  // another thread this is left out, and paintEvent posts the layout instead.
  if (GetWindowThread(hWnd) == std::this_thread::get_id()) pm->UpdateLayout();
  PaintWindow(painter, pm, state);
}

ToolkitWindow::ToolkitWindow(HWND hWnd, QWidget* owner, int shadow, bool composed)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), hWnd_(hWnd), margin_(shadow), composed_(composed) {
  // Without tracking, Qt reports moves only while a button is held, and hover, tool tips and the
  // hand cursor would not follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // Where the desktop composes windows, translucent always: shadows and
  // veils need it, and an opaque window fills its whole client area anyway.
  // Elsewhere see-through pixels would show black.
  if (composed_) setAttribute(Qt::WA_TranslucentBackground);
  SyncFromToolkit();
}

// Safe to repeat after any change of the HWND, since everything is read afresh. If the window's
// rectangle cannot be read, the widget stays as it is.
void ToolkitWindow::SyncFromToolkit() {
  RECT rc{};
  if (!GetWindowRect(hWnd_, &rc)) return;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // The widget is larger than the toolkit window by the shadow margin on each side: a window at
  // (100,100) sized 400x300 with margin 10 gives a widget at (90,90) sized 420x320.
  const QRect frame(rc.left - margin_, rc.top - margin_, w + 2 * margin_, h + 2 * margin_);
  // Compared before setGeometry, which would make the two equal and hide a move from the backdrop
  // test below.
  const bool moved = frame != geometry();
  if (w > 0 && h > 0) setGeometry(frame);
  wchar_t title[256] = {};
  GetWindowTextW(hWnd_, title, 256);
  setWindowTitle(QString::fromWCharArray(title));
  SyncIcon();
  setEnabled(IsWindowEnabled(hWnd_));
  bool visible = IsWindowVisible(hWnd_) && w > 0 && h > 0;
  // The backdrop is taken before the veil is shown, and again after a move, when it is about to
  // reappear or when there is no picture yet. Other syncs reuse the picture.
  if (!composed_ && visible && IsVeilWindow(hWnd_) && (moved || !isVisible() || backdrop_.isNull())) {
    // An opaque veil over no window of the program would only hide the
    // desktop: it stays away.
    if (!TakeBackdrop()) visible = false;
  }
  if (visible != isVisible()) setVisible(visible);
  update();
}

void ToolkitWindow::SyncIcon() {
  std::wstring file = IconResourceFile(GetWindowIconResource(hWnd_));
  if (file.empty()) file = IconResourceFile(kProgramIconResource);
  // Syncs are frequent, so the icon is loaded again only when its file name changes.
  if (file == iconFile_) return;
  iconFile_ = file;
  const QString path = QString::fromStdWString(file);
  // A missing file gives a null icon, which also clears one set earlier.
  const QIcon icon = QFileInfo::exists(path) ? QIcon(path) : QIcon();
  setWindowIcon(icon);
  // Qt's own top-level windows (file dialogs) show the program's icon too.
  if (QGuiApplication::windowIcon().isNull() && !icon.isNull()) QGuiApplication::setWindowIcon(icon);
}

bool ToolkitWindow::TakeBackdrop() {
  // Dropped first, so that a failed attempt leaves no outdated picture for PaintOpaqueVeil.
  backdrop_ = QPixmap();
  RECT rc{};
  if (!GetWindowRect(hWnd_, &rc)) return false;
  const QRect frame(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  // The window it belongs to, else the one it lies exactly over (the
  // unowned mask of a wait dialog).
  auto* covered = dynamic_cast<ToolkitWindow*>(parentWidget());
  if (!covered || !covered->isVisible()) covered = QtBackend::Instance().FindCovered(frame, this);
  if (!covered) return false;
  const int m = covered->Margin();
  // Turns the veil's screen rectangle into the covered window's client coordinates. With that
  // widget at (90,90) and margin 10 its client area starts at (100,100), so a veil at (150,120)
  // lies at (50,20).
  const QRect inCovered = frame.translated(-(covered->geometry().left() + m), -(covered->geometry().top() + m));
  // grab works in widget coordinates, so the margin is added back: (50,20) becomes (60,30). It
  // renders the widget itself rather than copying the screen, so windows lying above do not get
  // into the picture.
  backdrop_ = covered->grab(inCovered.translated(m, m));
  return !backdrop_.isNull();
}

void ToolkitWindow::PaintOpaqueVeil(QPainter& p) {
  // The covered window as it was, under the veil's own colour: darkened,
  // as a composed veil looks.
  if (!backdrop_.isNull()) p.drawPixmap(0, 0, backdrop_);
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  CControlUI* root = pm ? pm->GetRoot() : nullptr;
  // The root colour is partly transparent, so this fill blends with the picture beneath instead of
  // replacing it.
  if (root) p.fillRect(rect(), QColor::fromRgba(root->GetBkColor()));
}

// Takes a position inside the widget. With margin 10, x = 12.7 becomes 2, and a point in the
// shadow at x = 4 becomes -6, outside the client area.
POINT ToolkitWindow::ToClient(QPointF pos) const {
  return POINT{static_cast<LONG>(pos.x()) - margin_, static_cast<LONG>(pos.y()) - margin_};
}

// On the window's own thread the message has been handled when this returns, so code after it sees
// the result. From another thread it is merely queued, and its effects come later.
void ToolkitWindow::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (GetWindowThread(hWnd_) == std::this_thread::get_id()) SendMessageW(hWnd_, msg, wParam, lParam);
  else PostMessageW(hWnd_, msg, wParam, lParam);
}

CControlUI* ToolkitWindow::Alive(CControlUI* c) { return ControlAlive(ManagerOf(hWnd_), c) ? c : nullptr; }

// Besides building the state, this clears remembered pointers whose controls have left the tree,
// so the painter is not given deleted controls.
PaintState ToolkitWindow::State() {
  PaintState st;
  st.hover = hover_ = Alive(hover_);
  st.pressed = pressed_ = Alive(pressed_);
  st.editing = editing_ = static_cast<CEditUI*>(Alive(editing_));
  return st;
}

void ToolkitWindow::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter p(this);
  if (!composed_ && IsVeilWindow(hWnd_)) {
    PaintOpaqueVeil(p);
    return;
  }
  if (composed_) {
    // Source mode overwrites the old pixels. With normal blending a transparent fill would change
    // nothing, and earlier shadows would build up.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (margin_ > 0 && !IsVeilWindow(hWnd_)) {
    PaintShadow(p, rect().adjusted(margin_, margin_, -margin_, -margin_), margin_);
  }
  // From here on the painter's origin is the client area's corner, matching the coordinates of the
  // controls.
  p.translate(margin_, margin_);
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  const std::thread::id thread = GetWindowThread(hWnd_);
  if (pm && thread != std::this_thread::get_id() && pm->IsUpdateNeeded()) {
    // The layout runs on the window's own thread, which draws again after.
    const HWND h = hWnd_;
    // The task captures the handle and not this, because the widget may be gone when it runs.
    // Invalidate then asks for a repaint with the new layout.
    PostTask(thread, [h] {
      if (CPaintManagerUI* m = ManagerOf(h)) m->UpdateLayout();
      QtBackend::Instance().Invalidate(h);
    });
  }
  PaintClient(p, hWnd_, State());
}

void ToolkitWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const POINT pt = ToClient(e->position());
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  if (!pm) return;
  // The hit test uses the controls' positions, so a pending layout is applied first.
  if (GetWindowThread(hWnd_) == std::this_thread::get_id()) pm->UpdateLayout();
  CControlUI* hit = pm->FindControl(pt);
  const RECT caption = pm->GetCaptionRect();
  // A press in the caption strip away from interactive controls moves the window. The toolkit gets
  // no button message for it, and mouseReleaseEvent sends none either.
  if (caption.bottom > 0 && pt.y >= 0 && pt.y < caption.bottom && !Interactive(hit)) {
    dragging_ = true;
    // Distance from the widget's corner to the pointer, kept for the whole drag: a press at
    // (300,210) on a widget at (290,200) gives (10,10).
    dragOffset_ = e->globalPosition().toPoint() - pos();
    return;
  }
  pressed_ = hit;
  // Remembers the list around the pressed row for MoveListSelection, which the arrow keys use. A
  // row without a list above it resets this to null.
  if (hit && hit->GetInterface(L"ListItem")) {
    CControlUI* owner = hit->GetParent();
    while (owner && !owner->GetInterface(L"List")) owner = owner->GetParent();
    lastList_ = owner;
  }
  Send(WM_LBUTTONDOWN, 0, MAKELPARAM(pt.x, pt.y));
  if (auto* cal = hit ? static_cast<CCalendarUI*>(hit->GetInterface(L"Calendar")) : nullptr) {
    // The hit is worked out now, from the position of the press; the queued task carries the
    // result, not the point.
    const CalendarHit where = HitTestCalendar(cal, pt);
    RunOnWindowThread(hWnd_, [pm, cal, where] {
      if (!ControlAlive(pm, cal)) return;
      if (where.kind == CalendarHit::kDay) {
        cal->ToggleDay(where.day);
      } else if (where.kind != CalendarHit::kNone) {
        SYSTEMTIME d = cal->GetDate();
        // Plain ints let the month step outside 1 to 12 before it wraps: December 2024 plus one is
        // month 13, which becomes January 2025, and January minus one is month 0, which becomes
        // December of the year before.
        int month = d.wMonth + (where.kind == CalendarHit::kNext ? 1 : -1), year = d.wYear;
        if (month < 1) month = 12, --year;
        if (month > 12) month = 1, ++year;
        d.wYear = static_cast<WORD>(year);
        d.wMonth = static_cast<WORD>(month);
        cal->SetDate(d);
      }
    });
  }
  // Comes after the button message, since handling that can move the focus. The click position
  // lets a newly opened line editor put its caret under the pointer.
  SyncEditor(e->position().toPoint());
  update();
}

void ToolkitWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (dragging_) {
    dragging_ = false;
    return;
  }
  const POINT pt = ToClient(e->position());
  // Taken before the message is sent and pressed_ is cleared, to be compared with what lies under
  // the pointer afterwards.
  CControlUI* pressed = Alive(pressed_);
  Send(WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  pressed_ = nullptr;
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  CControlUI* hit = pm ? pm->FindControl(pt) : nullptr;
  // hit was looked up after the message was handled, so comparing it first avoids calling into a
  // pressed control which the handler removed. Releasing over a different control opens nothing.
  if (pressed && hit == pressed && pressed->IsEnabled()) {
    if (auto* combo = static_cast<CComboUI*>(pressed->GetInterface(L"Combo"))) OpenCombo(combo);
    else if (auto* dt = static_cast<CDateTimeUI*>(pressed->GetInterface(L"DateTime"))) OpenDateTime(dt);
  }
  SyncEditor();
  update();
}

void ToolkitWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const POINT pt = ToClient(e->position());
  // Qt sends this event in place of the second press. pressed_ therefore stays null, and the
  // release that follows does not open a combo or picker again.
  Send(WM_LBUTTONDBLCLK, 0, MAKELPARAM(pt.x, pt.y));
  update();
}

void ToolkitWindow::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) {
    const QPoint to = e->globalPosition().toPoint() - dragOffset_;
    // Moves the toolkit window rather than the widget. The margin is added because its rectangle
    // excludes the shadow, the reverse of SyncFromToolkit; SWP_NOSIZE makes the zero sizes
    // ignored.
    SetWindowPos(hWnd_, nullptr, to.x() + margin_, to.y() + margin_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return;
  }
  const POINT pt = ToClient(e->position());
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  CControlUI* hit = pm ? pm->FindControl(pt) : nullptr;
  // Tool tip, cursor and repaint are touched only when the control under the pointer changes, not
  // on every move. The old pointer is just compared here, so it may be out of date.
  if (hit != hover_) {
    hover_ = hit;
    setToolTip(hit ? QString::fromStdWString(hit->GetToolTip().str()) : QString());
    if (WantsHandCursor(hit)) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    update();
  }
}

void ToolkitWindow::leaveEvent(QEvent*) {
  // With hover cleared, coming back to the same control counts as a change and sets its tool tip
  // and cursor again.
  hover_ = nullptr;
  unsetCursor();
  update();
}

void ToolkitWindow::wheelEvent(QWheelEvent* e) {
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  if (!pm) return;
  CControlUI* c = pm->FindControl(ToClient(e->position()));
  // One notch is 120 units: turning up gives -48 pixels, towards the top, and turning down gives
  // +48.
  const int step = -e->angleDelta().y() / 120 * 48;
  if (auto* rich = c ? static_cast<CRichEditUI*>(c->GetInterface(L"RichEdit")) : nullptr) {
    // A multi-line edit scrolls its own text; at the bottom it follows the
    // end again.
    const RichEditScroll scroll = GetRichEditScroll(rich);
    if (scroll.range <= 0) return;
    const int pos = std::clamp(scroll.pos + step, 0, scroll.range);
    RunOnWindowThread(hWnd_, [pm, rich, pos, end = pos >= scroll.range] {
      if (!ControlAlive(pm, rich)) return;
      if (end) rich->EndDown();
      else rich->SetScrollPos(SIZE{0, pos});
    });
    return;
  }
  CContainerUI* box = nullptr;
  // Picks the nearest container around the pointer that has something to scroll. One whose content
  // fits is passed over, so the wheel acts on the container outside it.
  for (; c; c = c->GetParent()) {
    auto* cont = static_cast<CContainerUI*>(c->GetInterface(L"Container"));
    if (cont && cont->GetScrollRange().cy > 0) {
      box = cont;
      break;
    }
  }
  if (!box) return;
  RunOnWindowThread(hWnd_, [pm, box, step] {
    if (!ControlAlive(pm, box)) return;
    // The position is read inside the task, so several notches queued for another thread add up
    // instead of starting from the same old value.
    SIZE pos = box->GetScrollPos();
    pos.cy = std::clamp<LONG>(pos.cy + step, 0, box->GetScrollRange().cy);
    box->SetScrollPos(pos);
  });
}

namespace {
WPARAM VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Space: return 0x20;
    default:
      // Qt's codes for digits and letters equal the Windows virtual-key codes, so they pass
      // through unchanged: Key_A is 0x41 in both. Zero for other keys means that no WM_KEYDOWN is
      // sent.
      if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return static_cast<WPARAM>(key);
      return 0;
  }
}
}  // namespace

void ToolkitWindow::keyPressEvent(QKeyEvent* e) {
  const WPARAM vk = VirtualKey(e->key());
  if (vk) Send(WM_KEYDOWN, vk, 0);
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) MoveListSelection(e->key() == Qt::Key_Up ? -1 : 1);
  // Backspace's text is a control character, which the loop below leaves out, so its WM_CHAR is
  // sent here.
  if (e->key() == Qt::Key_Backspace) Send(WM_CHAR, VK_BACK, 0);
  const QString text = e->text();
  for (QChar ch : text) {
    // Drops control characters such as the carriage return of Enter; the toolkit gets Enter as
    // WM_KEYDOWN alone.
    if (ch.unicode() >= 0x20 && ch.unicode() != 0x7F) Send(WM_CHAR, ch.unicode(), 0);
  }
  SyncEditor();
  update();
}

void ToolkitWindow::closeEvent(QCloseEvent* e) {
  // The toolkit decides: the window goes when its WM_CLOSE handling says so.
  e->ignore();
  Send(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void ToolkitWindow::changeEvent(QEvent* e) {
  // The focus test leaves out activations of a window that already has the toolkit focus, so focus
  // is not set twice.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && GetFocus() != hWnd_) {
    const HWND h = hWnd_;
    RunOnWindowThread(h, [h] {
      if (IsWindowEnabled(h)) {
        ::SetFocus(h);
        return;
      }
      // A disabled window is the owner of an open modal window (a dialog,
      // a pop-up menu): it takes no focus, and the activation passes on to
      // the window that has it. Without a window manager the desktop may
      // activate the owner when its pop-up appears; the pop-up, which
      // closes when it loses the focus, stays.
      const HWND focus = ::GetFocus();
      if (focus && focus != h && IsWindowVisible(focus) && IsWindowEnabled(focus)) {
        QtBackend::Instance().ActivateWindow(focus);
      }
    });
  }
  QWidget::changeEvent(e);
}

bool ToolkitWindow::event(QEvent* e) {
  // QWidget::event discards mouse presses on a disabled widget, so mousePressEvent would not see
  // this click; it has to be caught here.
  if (e->type() == QEvent::MouseButtonPress && !isEnabled()) {
    // A click on a window that waits for a window it owns (a dialog, a
    // pop-up menu): the focus passes to it for a moment, which dismisses a
    // pop-up that closes when it loses the focus, with or without a window
    // manager; a dialog gets the focus back.
    const HWND h = hWnd_;
    RunOnWindowThread(h, [h] {
      const HWND focus = ::GetFocus();
      bool waitsForIt = false;
      // Climbs from the focused window through its owners. If C is owned by B and B by A, a click
      // on A while C has the focus goes to B, then A, and matches. An unrelated focus window
      // leaves everything alone.
      for (HWND w = focus ? GetWindow(focus, GW_OWNER) : nullptr; w && !waitsForIt; w = GetWindow(w, GW_OWNER)) {
        waitsForIt = w == h;
      }
      if (!waitsForIt) return;
      ::SetFocus(h);
      // Losing the focus may have closed or hidden the pop-up, so its state is read again before
      // the focus goes back.
      if (IsWindow(focus) && IsWindowVisible(focus) && IsWindowEnabled(focus)) {
        ::SetFocus(focus);
        QtBackend::Instance().ActivateWindow(focus);
      }
    });
  }
  return QWidget::event(e);
}

// Qt calls this for Tab and Shift+Tab. Returning true tells it that the focus move is done, so it
// does not step through child widgets, and the toolkit's own tab stops decide.
bool ToolkitWindow::focusNextPrevChild(bool next) {
  FocusNext(!next);
  return true;
}

void ToolkitWindow::FocusNext(bool backwards) {
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  if (!pm || !pm->GetRoot()) return;
  std::vector<CControlUI*> stops;
  // The callback returns null for every control so that the search does not stop at a match; the
  // stops are gathered in tree order, which is the tab order.
  pm->GetRoot()->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        if (c->IsVisible() && c->IsEnabled() && (c->GetControlFlags() & UIFLAG_TABSTOP)) {
          static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
        }
        return nullptr;
      },
      &stops, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
  if (stops.empty()) return;
  auto it = std::find(stops.begin(), stops.end(), pm->GetFocus());
  size_t i = it == stops.end() ? 0 : static_cast<size_t>(it - stops.begin());
  // Wraps at both ends. Adding the size before subtracting keeps the unsigned index from going
  // below zero: with three stops, going back from 0 gives (0 + 2) % 3 = 2. If the focus is on none
  // of them, either direction starts at the first.
  if (it != stops.end()) i = backwards ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
  CControlUI* target = stops[i];
  RunOnWindowThread(hWnd_, [pm, target] {
    if (ControlAlive(pm, target)) pm->SetFocus(target);
  });
  SyncEditor();
  update();
}

void ToolkitWindow::MoveListSelection(int step) {
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  // Works on the list whose row was last pressed, if that is still in the tree; otherwise the
  // arrow keys change no selection.
  CControlUI* list = Alive(lastList_);
  auto* owner = list ? static_cast<IListOwnerUI*>(list->GetInterface(L"IListOwner")) : nullptr;
  if (!owner) return;
  auto* cont = static_cast<CContainerUI*>(list->GetInterface(L"Container"));
  RunOnWindowThread(hWnd_, [pm, list, owner, cont, step] {
    if (!ControlAlive(pm, list)) return;
    // Read on the window's thread, so queued key presses follow one another. If no row qualifies
    // in that direction, the selection stays. With -1 as the current row, Down tries row 0 and Up
    // tries nothing.
    int i = owner->GetCurSel();
    // Skips rows that are hidden (collapsed tree nodes) or not selectable.
    for (int n = i + step; n >= 0 && n < cont->GetCount(); n += step) {
      CControlUI* row = cont->GetItemAt(n);
      if (row->IsVisible() && row->IsEnabled() && row->GetInterface(L"ListItem")) {
        owner->SelectItem(n, false, true);
        break;
      }
    }
  });
}

// ---------------------------------------------------------------- editors

void ToolkitWindow::SyncEditor(QPoint click) {
  // Setting the editor's text below raises signals whose handlers lead back here; the flag stops
  // that loop.
  if (syncingEditor_) return;
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  CControlUI* focus = pm ? pm->GetFocus() : nullptr;
  auto* edit = focus ? static_cast<CEditUI*>(focus->GetInterface(L"Edit")) : nullptr;
  // Edits that cannot be typed into, and edits in a disabled window, get no native editor and are
  // shown by the painter alone.
  if (edit && (!edit->IsVisible() || !edit->IsEnabled() || edit->IsReadOnly() || !isEnabled())) edit = nullptr;
  // Rebuilds when another edit has the focus, when the edited control is gone, or when the editor
  // widget was destroyed while editing_ is still set.
  if (edit != Alive(editing_) || (editing_ && !line_ && !text_)) {
    CloseEditor();
    if (edit) OpenEditor(edit, click);
    return;
  }
  if (!edit) return;
  // Follow the control: its place, and its text when code changed it.
  const QRect area = R(ControlTextRect(edit)).translated(margin_, margin_);
  const QString want = QString::fromStdWString(edit->GetText().str());
  syncingEditor_ = true;
  if (line_) {
    // Horizontally the editor keeps to the text area, but vertically it fills the control less one
    // pixel at top and bottom: top 20, height 30 and margin 10 give top 31 and height 28.
    line_->setGeometry(area.left(), R(edit->GetPos()).top() + margin_ + 1, area.width(), R(edit->GetPos()).height() - 2);
    line_->setEchoMode(edit->IsPasswordMode() ? QLineEdit::Password : QLineEdit::Normal);
    // setText moves the caret to the end and clears the undo history, so it is called only when
    // the texts differ.
    if (line_->text() != want) line_->setText(want);
  } else if (text_) {
    text_->setGeometry(area);
    if (text_->toPlainText() != want) text_->setPlainText(want);
  }
  syncingEditor_ = false;
}

void ToolkitWindow::OpenEditor(CEditUI* edit, QPoint click) {
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  // Set before the SyncEditor call below, which would otherwise take the edit for a new one and
  // open it again.
  editing_ = edit;
  const QFont font = MakeFont(pm->GetFontInfo(ControlFontId(edit)));
  const QString css = QString("background:transparent;border:none;padding:0;color:%1;selection-background-color:%2;selection-color:%1;")
                          .arg(ColorName(edit, L"textcolor", Qt::black), ColorName(edit, L"selectedbkcolor", QColor(0xE4, 0xED, 0xFD)));
  const QString text = QString::fromStdWString(edit->GetText().str());
  syncingEditor_ = true;
  if (edit->IsMultiLine()) {
    auto* t = new QPlainTextEdit(this);
    t->setFrameStyle(QFrame::NoFrame);
    t->setStyleSheet("QPlainTextEdit{" + css + "}");
    // Qt's default document margin would shift the text away from where the painter draws it.
    t->document()->setDocumentMargin(0);
    t->setFont(font);
    t->setPlainText(text);
    t->moveCursor(QTextCursor::End);
    connect(t, &QPlainTextEdit::textChanged, this, [this, t] {
      // textChanged also fires when SyncEditor sets the text, and the flag keeps that from being
      // reported as typing. The line edit uses textEdited, which fires for the user's edits alone.
      if (!syncingEditor_) EditorChanged(t->toPlainText(), t->textCursor().position());
    });
    text_ = t;
  } else {
    auto* l = new QLineEdit(this);
    l->setFrame(false);
    l->setStyleSheet("QLineEdit{" + css + "lineedit-password-character:9679;}");
    l->setFont(font);
    l->setText(text);
    // The limit is capped while still unsigned, so a huge value cannot turn negative in the cast:
    // 100 stays 100 and 100000 becomes 32767.
    l->setMaxLength(static_cast<int>(std::min<UINT>(edit->GetMaxChar(), 32767)));
    l->setEchoMode(edit->IsPasswordMode() ? QLineEdit::Password : QLineEdit::Normal);
    // The pattern also matches an empty text, so the field can be cleared. The line edit is the
    // validator's parent and deletes it.
    if (edit->IsNumberOnly()) l->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), l));
    const CDuiString align = edit->GetAlign();
    l->setAlignment((align == L"right" ? Qt::AlignRight : align == L"center" ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    connect(l, &QLineEdit::textEdited, this, [this, l](const QString& s) { EditorChanged(s, l->cursorPosition()); });
    connect(l, &QLineEdit::cursorPositionChanged, this, [this, l](int, int) {
      if (syncingEditor_ || !Alive(editing_)) return;
      // Keeps the toolkit's selection equal to the native one. With nothing selected, both ends
      // are the caret position.
      const int start = l->hasSelectedText() ? l->selectionStart() : l->cursorPosition();
      const int end = l->hasSelectedText() ? l->selectionEnd() : l->cursorPosition();
      CEditUI* e = editing_;
      RunOnWindowThread(hWnd_, [pm = ManagerOf(hWnd_), e, start, end] {
        if (ControlAlive(pm, e)) e->SetSel(start, end);
      });
    });
    // Enter and Escape are left to the window (QLineEdit passes them on).
    line_ = l;
  }
  syncingEditor_ = false;
  // Now that editing_ and the widget are both set, this call just places the editor, before it is
  // shown.
  SyncEditor();
  QWidget* w = line_ ? static_cast<QWidget*>(line_.data()) : static_cast<QWidget*>(text_.data());
  w->show();
  w->setFocus(Qt::MouseFocusReason);
  if (line_) {
    // Selecting everything wins over the click. Otherwise the click is moved from widget to editor
    // coordinates to find the caret; the default x of -1, used when no click opened the editor,
    // leaves the caret at the end.
    if (edit->IsAutoSelAll()) line_->selectAll();
    else if (click.x() >= 0) line_->setCursorPosition(line_->cursorPositionAt(click - line_->pos()));
  }
}

void ToolkitWindow::CloseEditor() {
  // Cleared first, so that editor signals raised during the focus change below find no edit to
  // write to.
  editing_ = nullptr;
  // Hiding a focused editor would make Qt move the focus on by itself.
  if ((line_ || text_) && isVisible()) setFocus(Qt::OtherFocusReason);
  if (line_) {
    line_->hide();
    // This can run inside one of the editor's own signals, through EditorChanged and SyncEditor,
    // so the widget must outlive the current call.
    line_->deleteLater();
  }
  if (text_) {
    text_->hide();
    text_->deleteLater();
  }
  // Deletion comes later, so the QPointers would still hold the old widget; clearing them now lets
  // OpenEditor start with neither set.
  line_ = nullptr;
  text_ = nullptr;
}

void ToolkitWindow::EditorChanged(const QString& text, int cursor) {
  CEditUI* edit = static_cast<CEditUI*>(Alive(editing_));
  if (!edit) return;
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  // Copied into a string of its own, because the task may run after the editor's text has changed
  // or the editor is gone.
  const std::wstring value = text.toStdWString();
  RunOnWindowThread(hWnd_, [pm, edit, value, cursor] {
    if (!ControlAlive(pm, edit)) return;
    edit->InputText(value.c_str());
    // Follows InputText, because the caret position refers to the new text.
    edit->SetSel(cursor, cursor);
  });
  // The digits-only and length rules may have changed the text.
  SyncEditor();
}

// ---------------------------------------------------------------- pop-ups

void ToolkitWindow::OpenCombo(CComboUI* combo) {
  QMenu menu(this);
  menu.setStyleSheet(PopupStyle(combo));
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  const QFont font = MakeFont(pm->GetFontInfo(ControlFontId(combo)));
  menu.setFont(font);
  menu.setToolTipsVisible(true);
  // The drop-down is as wide as the combo: a text that does not fit ends in
  // "…" and shows whole as its tool tip. An item's indent is kept as
  // blanks before its text.
  const QRect r = R(combo->GetPos()).translated(margin_, margin_);
  const QFontMetrics fm(font);
  // A combo 200 pixels wide leaves 154 for the text after the 46 of the inset. The minimum of 1
  // keeps a very narrow combo from giving zero or less.
  const int room = std::max(1, r.width() - kComboPopupTextInset);
  const int blank = std::max(1, fm.horizontalAdvance(QLatin1Char(' ')));
  const int current = combo->GetCurSel();
  for (int i = 0; i < combo->GetCount(); ++i) {
    CControlUI* item = combo->GetItemAt(i);
    const QString text = QString::fromStdWString(item->GetDisplayText().str());
    auto* element = static_cast<CListLabelElementUI*>(item->GetInterface(L"ListLabelElement"));
    const int indent = element ? element->GetIndent() : 0;
    // Rounds the indent to the nearest number of blanks, at most what fits: indent 20 with blanks
    // 4 wide gives (20 + 2) / 4 = 5. An item without the label interface gets none.
    const QString lead(std::min((indent + blank / 2) / blank, room / blank), QLatin1Char(' '));
    // The blanks use up part of the room: 154 less 20 leaves 134 for the text.
    const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(1, room - fm.horizontalAdvance(lead)));
    // "&" would mark a shortcut letter.
    QAction* a = menu.addAction(QString(lead + shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (shown != text) a->setToolTip(text);
    // The index identifies the choice, since two items may show the same text once shortened.
    a->setData(i);
    a->setEnabled(item->IsEnabled());
    if (i == current) menu.setActiveAction(a);
  }
  menu.setFixedWidth(r.width());
  // QRect::bottom() is the last row inside the combo, so +3 leaves a gap of two pixels. exec runs
  // its own event loop until the menu closes and gives null if nothing was chosen; the combo can
  // vanish meanwhile, hence the check in the task below.
  QAction* chosen = menu.exec(mapToGlobal(QPoint(r.left(), r.bottom() + 3)));
  if (!chosen) return;
  const int index = chosen->data().toInt();
  RunOnWindowThread(hWnd_, [pm, combo, index] {
    if (ControlAlive(pm, combo)) combo->SelectItem(index, false, true);
  });
  update();
}

void ToolkitWindow::OpenDateTime(CDateTimeUI* picker) {
  const QRect r = R(picker->GetPos()).translated(margin_, margin_);
  DateTimePopup popup(this, picker, mapToGlobal(QPoint(r.left(), r.bottom() + 3)));
  SYSTEMTIME v{};
  // Run returns false when there is no date to take over, and the control then keeps its value.
  if (!popup.Run(&v)) return;
  CPaintManagerUI* pm = ManagerOf(hWnd_);
  // v is captured by value, because the task may run on another thread after this function has
  // returned.
  RunOnWindowThread(hWnd_, [pm, picker, v] {
    if (ControlAlive(pm, picker)) picker->InputTime(v);
  });
  update();
}

}  // namespace orvo::ui::qt
