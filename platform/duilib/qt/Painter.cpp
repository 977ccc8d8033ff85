/*
 * Paints a window's control tree with QPainter and answers the layout questions that must agree
 * with the picture. PaintWindow starts at the root, and DrawControl picks a drawing function by
 * class name or interface, then goes on to the children with a narrowed clip. Colours and sizes
 * come from the control itself first, then from the theme through the names StyleChain builds, and
 * for some colours from built-in values. Calendar layout, text rectangles and rich edit scrolling
 * are worked out in one place each and shared, so hit tests and measurements match what is drawn.
 * Loaded images sit in one cache behind a mutex.
 */
#include "platform/duilib/qt/Painter.h"

#include <QDate>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UITreeView.h"
#include "platform/duilib/qt/Theme.h"

namespace orvo::ui::qt {

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }
QString Q(const CDuiString& s) { return QString::fromStdWString(s.str()); }
// RECT's right and bottom lie just outside the area, while QRect::right() is the last column
// inside. A RECT from 10 to 30 becomes width 20 with right() 29, which is why code below adds 1 to
// right() and bottom() when it needs the outer edge.
QRect R(const RECT& rc) { return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }
bool Is(CControlUI* c, const wchar_t* iface) { return c && c->GetInterface(iface) != nullptr; }

// Gives the theme section for a control. The order matters: the ListItem test comes before the
// label and container tests, so an item that is also one of those takes the item look. An option
// with a group is a radio button, one without is a check box.
const wchar_t* KindOf(CControlUI* c) {
  const std::wstring cls = c->GetClass();
  if (cls == L"ButtonUI") return L"Button";
  if (cls == L"OptionUI") return static_cast<COptionUI*>(c)->GetGroup().IsEmpty() ? L"CheckBox" : L"Radio";
  if (cls == L"EditUI") return L"Edit";
  if (cls == L"RichEditUI") return L"RichEdit";
  if (cls == L"ComboUI" || cls == L"ComboExUI") return L"Combo";
  if (cls == L"ListUI" || cls == L"TreeViewUI" || cls == L"TreeViewExUI") return L"List";
  if (Is(c, L"ListItem")) return L"ListItem";
  if (cls == L"CalendarUI") return L"Calendar";
  if (cls == L"DateTimeUI") return L"DateTime";
  if (cls == L"LedUI") return L"Led";
  if (cls == L"LabelUI") return L"Label";
  if (Is(c, L"IContainer")) return L"Container";
  return L"Control";
}

QColor ParseQColor(const std::wstring& v) {
  // An invalid colour stands for "not set"; callers test isValid before they replace what they
  // already have.
  if (v.empty()) return {};
  return QColor::fromRgba(orvo::ui::ParseColor(v.c_str()));
}

// The built-in look, used when the theme file does not say.
const std::map<std::wstring, QColor>& Fallbacks() {
  static const std::map<std::wstring, QColor> f = {
      {L"textcolor", QColor(0x1F, 0x29, 0x33)}, {L"disabledtextcolor", QColor(0x9A, 0xA5, 0xB1)},
      {L"bordercolor", QColor(0xD5, 0xDB, 0xE3)}, {L"accentcolor", QColor(0x2F, 0x6F, 0xEB)},
      {L"focusbordercolor", QColor(0x2F, 0x6F, 0xEB)}, {L"selectedbkcolor", QColor(0xE4, 0xED, 0xFD)},
      {L"hotbkcolor", QColor(0xF0, 0xF3, 0xF7)}, {L"mutedcolor", QColor(0x6B, 0x77, 0x85)},
      {L"trackcolor", QColor(0xE6, 0xEA, 0xEF)}, {L"linecolor", QColor(0xEC, 0xEF, 0xF3)},
  };
  return f;
}

std::wstring Look(CControlUI* c, const std::wstring& key) { return Theme::Get().Lookup(StyleChain(c), key); }

// Unlike ParseQColor(Look(...)), this also tries the built-in colours. Use it where something has
// to be drawn, and the plain form where a missing entry should change nothing. A key known to
// neither still gives an invalid colour.
QColor ThemeColor(CControlUI* c, const std::wstring& key) {
  QColor q = ParseQColor(Look(c, key));
  if (q.isValid()) return q;
  auto it = Fallbacks().find(key);
  return it == Fallbacks().end() ? QColor() : it->second;
}

// ---------------------------------------------------------------- images

// Image files read so far, by full path: a picture is read once.
std::mutex& ImageCacheMutex() {
  static std::mutex m;
  return m;
}
std::map<std::wstring, QImage>& ImageCache() {
  static std::map<std::wstring, QImage> cache;
  return cache;
}

// A spec without a file attribute is taken as the file name itself. A path that starts with "/" is
// used as it stands, others are looked up under the resource path.
QImage LoadImage(const std::wstring& spec) {
  std::wstring file = spec;
  const auto attrs = ParseAttributeList(spec);
  if (auto it = attrs.find(L"file"); it != attrs.end()) file = it->second;
  if (file.empty()) return {};
  std::wstring path = file[0] == L'/' ? file : (CPaintManagerUI::GetResourcePath() + file.c_str()).str();
  // Held while the file is read as well, so two threads asking for the same new picture do not
  // both load it.
  std::lock_guard<std::mutex> g(ImageCacheMutex());
  auto& cache = ImageCache();
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  QImage img(Q(path));
  // A failed load is stored too, as a null image, so a missing file is not tried again at each
  // paint. DropCachedImage clears the entry.
  cache[path] = img;
  return img;
}

// Draws an image spec: a file name, or "file='x.png'" with the optional
// dest='l,t,r,b' (the target inside the control, from its top left),
// source='l,t,r,b' (a part of the image) and corner='l,t,r,b' (edges kept
// unscaled while the middle stretches).
bool DrawImage(QPainter& p, const QRect& r, const CDuiString& spec) {
  // The result tells the caller whether a picture stands in for its own drawing. False means no
  // spec or no readable image, and callers then draw a frame or an indicator instead.
  if (spec.IsEmpty()) return false;
  QImage img = LoadImage(spec.str());
  if (img.isNull()) return false;
  const auto attrs = ParseAttributeList(spec.str());
  auto rectOf = [&attrs](const wchar_t* key, RECT* out) {
    auto it = attrs.find(key);
    if (it == attrs.end()) return false;
    *out = orvo::ui::ParseRect(it->second.c_str());
    return true;
  };
  RECT rc{};
  QRect target = r;
  // For a control at (100, 50), dest='4,4,20,20' gives a 16 by 16 target at (104, 54).
  if (rectOf(L"dest", &rc)) target = QRect(r.left() + rc.left, r.top() + rc.top, rc.right - rc.left, rc.bottom - rc.top);
  QRect source = img.rect();
  // Cut to the image, so a source reaching past its edge cannot ask for pixels that do not exist.
  if (rectOf(L"source", &rc)) source = QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top) & img.rect();
  // There is an image but nothing to show of it; true keeps the caller from drawing its fallback.
  if (target.isEmpty() || source.isEmpty()) return true;
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  RECT corner{};
  // The OR is zero just when all four corner sizes are zero, and then a plain stretch is enough.
  if (!rectOf(L"corner", &corner) || (corner.left | corner.top | corner.right | corner.bottom) == 0) {
    p.drawImage(target, img, source);
    p.restore();
    return true;
  }
  // Nine parts: the corners keep their size, the edges stretch along, the
  // middle both ways.
  const int sl = std::min<int>(corner.left, source.width()), sr = std::min<int>(corner.right, source.width() - sl);
  const int st = std::min<int>(corner.top, source.height()), sb = std::min<int>(corner.bottom, source.height() - st);
  // Corners shrink when the target is too small, the left and top ones being served first. With
  // corners of 10 and a target 15 wide, the left keeps 10, the right gets 5 and the middle is
  // empty.
  const int tl = std::min(sl, target.width()), tr = std::min(sr, target.width() - tl);
  const int tt = std::min(st, target.height()), tb = std::min(sb, target.height() - tt);
  // Four cut lines per axis bound three columns and three rows. A 30 wide source with corners of
  // 10 is cut at 0, 10, 20, 30; a 100 wide target at 0, 10, 90, 100, so the middle 10 pixels
  // stretch over 80.
  const int sx[4] = {source.left(), source.left() + sl, source.right() + 1 - sr, source.right() + 1};
  const int sy[4] = {source.top(), source.top() + st, source.bottom() + 1 - sb, source.bottom() + 1};
  const int tx[4] = {target.left(), target.left() + tl, target.right() + 1 - tr, target.right() + 1};
  const int ty[4] = {target.top(), target.top() + tt, target.bottom() + 1 - tb, target.bottom() + 1};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QRect s(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
      const QRect t(tx[col], ty[row], tx[col + 1] - tx[col], ty[row + 1] - ty[row]);
      if (!s.isEmpty() && !t.isEmpty()) p.drawImage(t, img, s);
    }
  }
  p.restore();
  return true;
}

// ---------------------------------------------------------------- shapes

void FillBox(QPainter& p, const QRectF& r, const QColor& bk, const QColor& border, int borderSize, int radius) {
  p.save();
  // Smoothing is needed for round corners; straight edges stay sharp without it.
  p.setRenderHint(QPainter::Antialiasing, radius > 0);
  QRectF box = r;
  if (border.isValid() && border.alpha() > 0 && borderSize > 0) {
    // A pen paints half its width on either side of the line, so the box moves in by half the
    // border and the border stays within r. With a border of 2, a 100 wide box is outlined at 1
    // and 99 and covers 0 to 2 and 98 to 100.
    box = r.adjusted(borderSize / 2.0, borderSize / 2.0, -borderSize / 2.0, -borderSize / 2.0);
    p.setPen(QPen(border, borderSize));
  } else {
    p.setPen(Qt::NoPen);
  }
  // An invalid or fully transparent background leaves the inside unpainted, which lets DrawEdit
  // lay an outline over a finished frame.
  p.setBrush(bk.isValid() && bk.alpha() > 0 ? QBrush(bk) : Qt::NoBrush);
  if (radius > 0) p.drawRoundedRect(box, radius, radius);
  else p.drawRect(box);
  p.restore();
}

// Points down, or right when down is false. size is half the opening: at 4 the downward arrow is 8
// wide and 4 high.
void DrawChevron(QPainter& p, QPointF c, double size, bool down, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  if (down) {
    path.moveTo(c.x() - size, c.y() - size / 2);
    path.lineTo(c.x(), c.y() + size / 2);
    path.lineTo(c.x() + size, c.y() - size / 2);
  } else {
    path.moveTo(c.x() - size / 2, c.y() - size);
    path.lineTo(c.x() + size / 2, c.y());
    path.lineTo(c.x() - size / 2, c.y() + size);
  }
  p.drawPath(path);
  p.restore();
}

void DrawLeftChevron(QPainter& p, QPointF c, double size, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(c.x() + size / 2, c.y() - size);
  path.lineTo(c.x() - size / 2, c.y());
  path.lineTo(c.x() + size / 2, c.y() + size);
  p.drawPath(path);
  p.restore();
}

QFont ControlFont(CControlUI* c) {
  CPaintManagerUI* pm = c->GetManager();
  // Without a manager an empty TFontInfo goes in, and MakeFont supplies the family and size it
  // lacks.
  return MakeFont(pm ? pm->GetFontInfo(ControlFontId(c)) : TFontInfo{});
}

// The room of a text's (first) line in the rectangle r it is drawn in: r,
// made as high as the font's line (ascent and descent) where it is lower.
// One line stays centred on r; several start at r's top. Its glyphs are
// never cut inside this room. A rectangle without height (paddings that
// leave no room) stays as it is: it shows no text.
QRectF TextLineRoom(const QFont& font, const QRectF& r, bool multiLine) {
  const double line = QFontMetricsF(font).height();
  if (r.height() <= 0 || line <= r.height()) return r;
  const double top = multiLine ? r.top() : r.top() + (r.height() - line) / 2;
  return r.united(QRectF(r.left(), top, r.width(), line));
}

void DrawText(QPainter& p, CControlUI* c, const QRect& r, const QString& text, const QColor& color, const CDuiString& align,
              bool multiLine, bool ellipsis) {
  if (text.isEmpty()) return;
  const QFont font = ControlFont(c);
  p.save();
  // Set before anything is measured, because p.boundingRect below uses the painter's font.
  p.setFont(font);
  p.setPen(color);
  // Any align value other than left or right, an empty one included, centres the text.
  int flags = align == L"left" ? Qt::AlignLeft : align == L"right" ? Qt::AlignRight : Qt::AlignHCenter;
  flags |= multiLine ? (Qt::AlignTop | Qt::TextWordWrap) : Qt::AlignVCenter;
  QString shown = text;
  // Shortening applies to single lines; text of several lines wraps at the width instead.
  if (!multiLine && ellipsis) shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width());
  const QRectF room = TextLineRoom(font, r, multiLine);
  if (room != QRectF(r)) {
    // A rectangle lower than the font's line: Qt would cut the text at the
    // rectangle; it is cut at the line's room instead, and only where the
    // text does not fit it (as Qt does with a rectangle that is high enough).
    flags |= Qt::TextDontClip;
    if (!room.contains(p.boundingRect(QRectF(r), flags, shown))) p.setClipRect(room, Qt::IntersectClip);
  }
  p.drawText(r, flags, shown);
  p.restore();
}

// The order of the tests is the order of precedence. Disabled beats the rest; a selected or hot
// colour from the theme beats the control's own text colour, and where the theme has none the next
// test decides. A colour value of 0 in the label counts as not set.
QColor TextColorOf(CControlUI* c, bool selected = false, bool hot = false) {
  auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
  if (!c->IsEnabled()) {
    if (label && label->GetDisabledTextColor()) return QColor::fromRgba(label->GetDisabledTextColor());
    return ThemeColor(c, L"disabledtextcolor");
  }
  if (selected) {
    QColor s = ParseQColor(Look(c, L"selectedtextcolor"));
    if (s.isValid()) return s;
  }
  if (hot) {
    QColor h = ParseQColor(Look(c, L"hottextcolor"));
    if (h.isValid()) return h;
  }
  if (label && label->GetTextColor()) return QColor::fromRgba(label->GetTextColor());
  return ThemeColor(c, L"textcolor");
}

// The control's own background, border and image; state-dependent colours
// come from the theme.
void DrawFrame(QPainter& p, CControlUI* c, const QRect& r, const PaintState& st, bool selected = false) {
  const bool hot = st.hover == c && c->IsEnabled();
  // Pressed needs the pointer still over the control, so dragging off it takes the pushed look
  // away before the button is released.
  const bool pushed = st.pressed == c && hot;
  // The base colour is the control's own or the theme's. The state that applies, tested as
  // disabled, selected, pushed and then hot, replaces it if the theme has a colour for that state.
  QColor bk = c->GetBkColor() ? QColor::fromRgba(c->GetBkColor()) : ParseQColor(Look(c, L"bkcolor"));
  if (!c->IsEnabled()) {
    QColor d = ParseQColor(Look(c, L"disabledbkcolor"));
    if (d.isValid()) bk = d;
  } else if (selected) {
    QColor s = ParseQColor(Look(c, hot ? L"selectedhotbkcolor" : L"selectedbkcolor"));
    // A style without a colour for selected and hot together keeps its plain selected colour under
    // the pointer.
    if (!s.isValid()) s = ParseQColor(Look(c, L"selectedbkcolor"));
    if (s.isValid()) bk = s;
  } else if (pushed) {
    QColor s = ParseQColor(Look(c, L"pushedbkcolor"));
    if (s.isValid()) bk = s;
  } else if (hot) {
    QColor s = ParseQColor(Look(c, L"hotbkcolor"));
    if (s.isValid()) bk = s;
  }
  QColor border = c->GetBorderColor() ? QColor::fromRgba(c->GetBorderColor()) : ParseQColor(Look(c, L"bordercolor"));
  int borderSize = c->GetBorderSize();
  // The theme's border width is used when the control sets neither width nor colour; a border
  // colour with width 0 therefore draws no border.
  if (borderSize == 0 && !c->GetBorderColor()) borderSize = LookInt(c, L"bordersize", 0);
  if (hot && c->IsEnabled()) {
    QColor h = ParseQColor(Look(c, L"hotbordercolor"));
    if (h.isValid()) border = h;
  }
  // Tested after the hot border, so the focus colour wins when both apply. Controls outside the
  // tab order do not show it.
  if (c->IsFocused() && (c->GetControlFlags() & UIFLAG_TABSTOP)) {
    QColor f = ParseQColor(Look(c, L"focusbordercolor"));
    if (f.isValid()) border = f;
  }
  const int radius = LookInt(c, L"radius", 0);
  const CDuiString bkImage = c->GetBkImage();
  // A background image takes the place of both fill and border, while the bottom line below is
  // drawn over either.
  if (!DrawImage(p, r, bkImage)) FillBox(p, r, bk, border, borderSize, radius);
  const QColor line = ParseQColor(Look(c, L"linebottom"));
  if (line.isValid()) {
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), line);
  }
}

// ---------------------------------------------------------------- controls

void DrawIndicator(QPainter& p, CControlUI* c, const QRectF& box, bool radio, bool selected, const PaintState& st) {
  const bool hot = st.hover == c && c->IsEnabled();
  // A disabled indicator keeps its shape and swaps the accent for the disabled text colour, so a
  // set mark can still be seen.
  const QColor accent = c->IsEnabled() ? ThemeColor(c, L"accentcolor") : ThemeColor(c, L"disabledtextcolor");
  QColor border = selected ? accent : (hot ? accent : ThemeColor(c, L"bordercolor"));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (radio) {
    p.setPen(QPen(border, 1.5));
    p.setBrush(Qt::white);
    // 0.75 is half the pen's width and keeps the outline inside the box.
    p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      // The dot scales with the box: in one of 16 pixels its radius is about 3.8.
      p.drawEllipse(box.center(), box.width() / 4.2, box.height() / 4.2);
    }
  } else {
    p.setPen(QPen(border, 1.5));
    p.setBrush(selected ? QBrush(accent) : QBrush(Qt::white));
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3.5, 3.5);
    if (selected) {
      QPainterPath tick;
      // The tick's points are fractions of the box. At 16 pixels they lie near (4, 8.3), (6.9,
      // 11.2) and (12.2, 5.1).
      tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
      tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
      tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    }
  }
  p.restore();
}

// A folder button sits two levels below its tree node, with the row between them. The last test
// matters: other options in the same row have the same grandparent, and they must not be drawn as
// folder buttons.
CTreeNodeUI* FolderOwner(CControlUI* c) {
  CControlUI* row = c->GetParent();
  CControlUI* node = row ? row->GetParent() : nullptr;
  auto* tree = node ? static_cast<CTreeNodeUI*>(node->GetInterface(L"TreeNode")) : nullptr;
  return tree && tree->GetFolderButton() == c ? tree : nullptr;
}

void DrawOption(QPainter& p, COptionUI* o, const QRect& r, const PaintState& st) {
  const bool selected = o->IsSelected();
  const std::vector<std::wstring> chain = StyleChain(o);
  if (CTreeNodeUI* node = FolderOwner(o)) {
    // The folder's own images when the node was given them, else a chevron
    // for a node with children.
    if (DrawImage(p, r, selected ? o->GetSelectedImage() : o->GetNormalImage())) return;
    // An unselected button points down, a selected one to the right. A node without children shows
    // nothing here.
    if (node->IsHasChild()) DrawChevron(p, QRectF(r).center(), 3.5, !selected, ThemeColor(o, L"mutedcolor"));
    return;
  }
  if (Look(o, L"indicator") == L"none") {  // tabs and toggle buttons
    DrawFrame(p, o, r, st, selected);
    if (selected) {
      QColor bar = ParseQColor(Look(o, L"selectedbarcolor"));
      // bottom() is the last row inside r, so starting one above it places the bar on the last two
      // rows.
      if (bar.isValid()) p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), bar);
    }
    DrawText(p, o, R(ControlTextRect(o)), Q(o->GetDisplayText()), TextColorOf(o, selected, st.hover == o),
             o->GetAlign(), false, true);
    return;
  }
  DrawFrame(p, o, r, st, false);
  const CDuiString image = selected ? o->GetSelectedImage() : o->GetNormalImage();
  // With an image of its own the option draws neither indicator nor text.
  if (DrawImage(p, r, image)) return;
  const double size = 16;
  const QString text = Q(o->GetDisplayText());
  // The box stands 2 pixels from the left edge, or in the middle when there is no text. The text
  // rectangle takes no account of it, so the text padding has to leave its room.
  const double left = text.isEmpty() ? r.left() + (r.width() - size) / 2.0 : r.left() + 2;
  DrawIndicator(p, o, QRectF(left, r.top() + (r.height() - size) / 2.0, size, size), !o->GetGroup().IsEmpty(), selected, st);
  DrawText(p, o, R(ControlTextRect(o)), text, TextColorOf(o), o->GetAlign(), false, true);
}

void DrawButton(QPainter& p, CButtonUI* b, const QRect& r, const PaintState& st) {
  const bool hot = st.hover == b && b->IsEnabled();
  const bool pushed = hot && st.pressed == b;
  CDuiString image = !b->IsEnabled() ? b->GetDisabledImage() : pushed ? b->GetPushedImage() : hot ? b->GetHotImage() : CDuiString();
  // A state without a picture falls back to the normal one, and with no picture at all the themed
  // frame is drawn.
  if (image.IsEmpty()) image = b->GetNormalImage();
  if (!DrawImage(p, r, image)) DrawFrame(p, b, r, st);
  // A glyph named by the theme is drawn over the image or frame and replaces the text, since the
  // function returns after it.
  const std::wstring glyph = Look(b, L"glyph");
  const QColor color = TextColorOf(b, false, hot);
  if (glyph == L"close" || glyph == L"min") {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(r).center();
    const double s = 5;
    if (glyph == L"close") {
      p.drawLine(QPointF(c.x() - s, c.y() - s), QPointF(c.x() + s, c.y() + s));
      p.drawLine(QPointF(c.x() + s, c.y() - s), QPointF(c.x() - s, c.y() + s));
    } else {
      p.drawLine(QPointF(c.x() - s, c.y()), QPointF(c.x() + s, c.y()));
    }
    p.restore();
    return;
  }
  DrawText(p, b, R(ControlTextRect(b)), Q(b->GetDisplayText()), color, b->GetAlign(), b->IsMultiLine(), true);
}

void DrawScrollThumb(QPainter& p, CControlUI* c, const QRect& r, int range, int pos);

void DrawEdit(QPainter& p, CEditUI* e, const QRect& r, const PaintState& st) {
  DrawFrame(p, e, r, st);
  if (e->IsFocused()) {
    // The frame draws a border just when a width is set; this outline marks the focus even without
    // one, using the built-in colour if the theme has none.
    FillBox(p, r, QColor(), ThemeColor(e, L"focusbordercolor"), 1, LookInt(e, L"radius", 0));
  }
  if (st.editing == e) return;  // the native editor shows the text
  const QRect tr = R(ControlTextRect(e));
  const QString text = Q(e->GetShownText());
  CPaintManagerUI* pm = e->GetManager();
  const QFont font = MakeFont(pm ? pm->GetFontInfo(ControlFontId(e)) : TFontInfo{});
  const QFontMetricsF fm(font);
  const bool multi = e->IsMultiLine();
  long s = 0, en = 0;
  e->GetSel(s, en);
  if (e->IsFocused() && !multi) {
    // The two ends of the selection may come in either order and may lie past the shown text, so
    // they are sorted and clamped before they are used as prefix lengths.
    const long a = std::clamp<long>(std::min(s, en), 0, text.size());
    const long b = std::clamp<long>(std::max(s, en), 0, text.size());
    const double x0 = tr.left() + fm.horizontalAdvance(text.left(a));
    const double x1 = tr.left() + fm.horizontalAdvance(text.left(b));
    // Painted before the text, so the glyphs stay readable on top of it.
    if (b > a) p.fillRect(QRectF(x0, tr.center().y() - fm.height() / 2, x1 - x0, fm.height()), ThemeColor(e, L"selectedbkcolor"));
  }
  if (auto* rich = static_cast<CRichEditUI*>(e->GetInterface(L"RichEdit"))) {
    // Wrapped text, shifted up by the scroll position and clipped to the
    // text area.
    const RichEditScroll scroll = GetRichEditScroll(rich);
    p.save();
    p.setClipRect(tr, Qt::IntersectClip);
    // With an area 100 high at top 20, content of 260 and a position of 160, the text starts at
    // -140 and its last 100 pixels fall into the area. The height is at least the content's, so
    // the wrapped text has room for its last line.
    DrawText(p, e, QRect(tr.left(), tr.top() - scroll.pos, tr.width(), std::max(tr.height(), scroll.content)), text,
             TextColorOf(e), CDuiString(L"left"), true, false);
    p.restore();
    // Drawn after the restore, because the clip to the text area would cut the thumb off where the
    // area ends short of the edge.
    DrawScrollThumb(p, e, r.adjusted(0, 2, -1, -2), scroll.range, scroll.pos);
    return;
  }
  CDuiString align = e->GetAlign();
  DrawText(p, e, tr, text, TextColorOf(e), multi ? CDuiString(L"left") : align, multi, false);
  if (e->IsFocused() && !multi) {
    // The caret stands at the second value GetSel gave, not at the sorted end of the selection.
    const long caret = std::clamp<long>(en, 0, text.size());
    const double x = tr.left() + fm.horizontalAdvance(text.left(caret));
    p.fillRect(QRectF(x, tr.center().y() - fm.height() / 2, 1, fm.height()), ThemeColor(e, L"textcolor"));
  }
}

// The mark at the right of a drop-down box: a chevron (combos), a calendar
// (date pickers) or a clock (time pickers).
enum class DropMark { kChevron, kCalendar, kClock };

void DrawDropBox(QPainter& p, CControlUI* c, const QRect& r, const PaintState& st, const QString& text, DropMark mark) {
  DrawFrame(p, c, r, st);
  const QColor muted = ThemeColor(c, L"mutedcolor");
  // 24 pixels at the right are kept free for the mark, whose middle lies 15 from the edge, so a
  // long text is shortened before it reaches the mark.
  const QRect tr = R(ControlTextRect(c)).adjusted(0, 0, -24, 0);
  DrawText(p, c, tr, text, TextColorOf(c), L"left", false, true);
  const QPointF icon(r.right() - 15, r.center().y() + 0.5);
  if (mark == DropMark::kChevron) {
    DrawChevron(p, icon, 4, true, muted);
    return;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(muted, 1.3));
  p.setBrush(Qt::NoBrush);
  if (mark == DropMark::kClock) {
    p.drawEllipse(icon, 6, 6);
    p.drawLine(icon, QPointF(icon.x(), icon.y() - 3.5));
    p.drawLine(icon, QPointF(icon.x() + 2.5, icon.y()));
  } else {
    QRectF cal(icon.x() - 6, icon.y() - 6, 12, 12);
    p.drawRoundedRect(cal, 2, 2);
    p.drawLine(QPointF(cal.left(), cal.top() + 4), QPointF(cal.right(), cal.top() + 4));
  }
  p.restore();
}

void DrawLed(QPainter& p, CLedUI* led, const QRect& r, const PaintState& st) {
  DrawFrame(p, led, r, st);
  const QRectF bar = QRectF(r).adjusted(1, 1, -1, -1);
  const QColor on = ThemeColor(led, L"accentcolor");
  // The bar stands for one hour, a sixtieth of its width per minute.
  const double w = bar.width() / 60.0;
  int m = 0;
  while (m < 60) {
    if (!led->IsMinuteOn(m)) {
      ++m;
      continue;
    }
    // Neighbouring minutes are joined into one rectangle, which avoids seams between slices of
    // fractional width. With a bar 120 wide and minutes 10 to 14 on, it starts at 20 and is 10
    // wide.
    int end = m;
    while (end < 60 && led->IsMinuteOn(end)) ++end;
    p.fillRect(QRectF(bar.left() + m * w, bar.top(), (end - m) * w, bar.height()), on);
    m = end;
  }
  DrawText(p, led, R(ControlTextRect(led)), Q(led->GetDisplayText()), TextColorOf(led), led->GetAlign(), false, true);
}

// Calendar geometry: a header with the arrows and the month, the weekday
// names, then six weeks of seven days, Sunday first.
struct CalendarLayout {
  QRectF prev, next, title, weekdays;
  // Row by row, so a cell's index is row * 7 + column. The latest start, column 6, with 31 days
  // ends at index 36, so six rows always suffice.
  QRectF cells[42];
  int firstColumn = 0;
  int days = 30;
};

// Both DrawCalendar and HitTestCalendar take their geometry from here; a change made here moves
// the picture and the clickable areas together.
CalendarLayout LayoutCalendar(CCalendarUI* cal) {
  CalendarLayout l;
  const QRectF r = QRectF(R(cal->GetPos())).adjusted(8, 6, -8, -6);
  const double header = 30, week = 22;
  l.prev = QRectF(r.left(), r.top(), 28, 28);
  l.next = QRectF(r.right() - 28, r.top(), 28, 28);
  // Without month arrows the title may take the whole width.
  l.title = cal->IsFixedMonth() ? QRectF(r.left(), r.top(), r.width(), 28)
                                : QRectF(r.left() + 30, r.top(), r.width() - 60, 28);
  l.weekdays = QRectF(r.left(), r.top() + header, r.width(), week);
  const double cw = r.width() / 7.0;
  // For a control of 226 by 196 the margins leave 210 by 184; less 52 for the two header rows,
  // each cell is 30 by 22.
  const double ch = (r.height() - header - week) / 6.0;
  for (int i = 0; i < 42; ++i) {
    l.cells[i] = QRectF(r.left() + (i % 7) * cw, r.top() + header + week + (i / 7) * ch, cw, ch);
  }
  const SYSTEMTIME shown = cal->GetDate();
  const QDate first(shown.wYear, shown.wMonth, 1);
  // Qt numbers Sunday 7, and the remainder makes it column 0. A month starting on Wednesday has
  // column 3, so day 1 is in cells[3] and day 31 in cells[33]. A date that is not valid falls back
  // to column 0 and 30 days, which keeps the indexes in range.
  l.firstColumn = first.isValid() ? first.dayOfWeek() % 7 : 0;
  l.days = first.isValid() ? first.daysInMonth() : 30;
  return l;
}

void DrawCalendar(QPainter& p, CCalendarUI* cal, const QRect& r, const PaintState& st) {
  DrawFrame(p, cal, r, st);
  const CalendarLayout l = LayoutCalendar(cal);
  const SYSTEMTIME shown = cal->GetDate();
  const QColor text = TextColorOf(cal), muted = ThemeColor(cal, L"mutedcolor"), accent = ThemeColor(cal, L"accentcolor");
  CPaintManagerUI* pm = cal->GetManager();
  // Uses id -1, the one ControlFontId gives a control without a font, whatever font the calendar
  // itself names.
  TFontInfo fi = pm ? pm->GetFontInfo(-1) : TFontInfo{};
  QFont font = MakeFont(fi);
  QFont bold = font;
  bold.setBold(true);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!cal->IsFixedMonth()) {
    DrawLeftChevron(p, l.prev.center(), 4.5, muted);
    DrawChevron(p, l.next.center(), 4.5, false, muted);
  }
  p.setFont(bold);
  p.setPen(text);
  const QLocale en(QLocale::English);
  // The month name is English whatever the system's language, in line with the fixed weekday
  // names.
  p.drawText(l.title, Qt::AlignCenter, QString("%1 %2").arg(en.standaloneMonthName(shown.wMonth)).arg(shown.wYear));
  p.setFont(font);
  p.setPen(muted);
  static const char* kDays[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  for (int i = 0; i < 7; ++i) {
    // Takes left and width from the first row of cells, so the names stand exactly over their
    // columns.
    QRectF w(l.cells[i].left(), l.weekdays.top(), l.cells[i].width(), l.weekdays.height());
    p.drawText(w, Qt::AlignCenter, kDays[i]);
  }
  const QDate today = QDate::currentDate();
  for (int d = 1; d <= l.days; ++d) {
    const QRectF cell = l.cells[l.firstColumn + d - 1];
    // The circle fits the shorter side of the cell with 2 pixels to spare at each end: 18 across
    // in a cell of 30 by 22.
    const double s = std::min(cell.width(), cell.height()) - 4;
    const QRectF dot(cell.center().x() - s / 2, cell.center().y() - s / 2, s, s);
    const bool picked = cal->IsDaySelected(shown.wYear, shown.wMonth, d);
    if (picked) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawEllipse(dot);
    } else if (today == QDate(shown.wYear, shown.wMonth, d)) {
      p.setPen(QPen(accent, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(dot);
    }
    p.setPen(picked ? QColor(Qt::white) : text);
    p.drawText(cell, Qt::AlignCenter, QString::number(d));
  }
  p.restore();
}

// A thin thumb at the right edge of r for content `range` pixels taller
// than r, scrolled down by pos.
void DrawScrollThumb(QPainter& p, CControlUI* c, const QRect& r, int range, int pos) {
  if (range <= 0) return;
  const double total = r.height() + range;
  // The thumb's share of the height equals the visible share of the content, with at least 24
  // pixels to stay visible. For a height of 200 and a range of 300 it is 200 * 200 / 500 = 80; at
  // pos 150 it starts at 120 * 0.5 = 60.
  const double thumb = std::max(24.0, r.height() * r.height() / total);
  const double y = r.top() + (r.height() - thumb) * (double(pos) / range);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ThemeColor(c, L"mutedcolor").lighter(150));
  p.drawRoundedRect(QRectF(r.right() - 6, y + 2, 4, thumb - 4), 2, 2);
  p.restore();
}

void DrawControl(QPainter& p, CControlUI* c, const PaintState& st, const QRect& clip) {
  if (!c || !c->IsVisible()) return;
  const QRect r = R(c->GetPos());
  // A control outside the visible area is skipped along with its children.
  if (r.isEmpty() || !clip.intersects(r)) return;
  p.save();
  // The control's own clip reaches as far as its text's line does (a label
  // lower than its font's line shows its glyphs whole), within the area its
  // containers show.
  QRect own = r.adjusted(-1, -1, 1, 1);
  if (Is(c, L"Label") || Is(c, L"Combo")) {
    const auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
    const bool multiLine = label && label->IsMultiLine();
    own |= TextLineRoom(ControlFont(c), QRectF(R(ControlTextRect(c))), multiLine).toAlignedRect();
  }
  // setClipRect replaces the clip inherited from the parent, so the parent's area has to be
  // intersected by hand. Passing own alone would let children paint outside a scrolled container.
  p.setClipRect(clip & own);
  const std::wstring cls = c->GetClass();
  auto* container = static_cast<CContainerUI*>(c->GetInterface(L"Container"));
  auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"));
  // Order decides where a control fits several tests. Edit is matched by interface, so rich edits
  // arrive there too and DrawEdit tells them apart. List items come before plain labels, because
  // an item that is also a label needs the selected frame and text colour.
  if (cls == L"ButtonUI") DrawButton(p, static_cast<CButtonUI*>(c), r, st);
  else if (cls == L"OptionUI") DrawOption(p, static_cast<COptionUI*>(c), r, st);
  else if (Is(c, L"Edit")) DrawEdit(p, static_cast<CEditUI*>(c), r, st);
  else if (Is(c, L"Combo")) DrawDropBox(p, c, r, st, Q(ComboShownText(c)), DropMark::kChevron);
  else if (cls == L"DateTimeUI")
    DrawDropBox(p, c, r, st, Q(c->GetText()),
                static_cast<CDateTimeUI*>(c)->GetShowType() == CDateTimeUI::kTime ? DropMark::kClock : DropMark::kCalendar);
  else if (cls == L"LedUI") DrawLed(p, static_cast<CLedUI*>(c), r, st);
  else if (cls == L"CalendarUI") DrawCalendar(p, static_cast<CCalendarUI*>(c), r, st);
  else if (item) {
    DrawFrame(p, c, r, st, item->IsSelected());
    if (auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"))) {
      DrawText(p, c, R(ControlTextRect(c)), Q(label->GetDisplayText()), TextColorOf(c, item->IsSelected()), label->GetAlign(),
               label->IsMultiLine(), true);
    }
  } else if (auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"))) {
    DrawFrame(p, c, r, st);
    DrawText(p, c, R(ControlTextRect(c)), Q(label->GetDisplayText()), TextColorOf(c), label->GetAlign(), label->IsMultiLine(),
             label->IsEndEllipsis());
  } else {
    DrawFrame(p, c, r, st);
  }
  // A combo's children are the entries of its list, not something shown inside the box, so they
  // are left out.
  if (container && !Is(c, L"Combo")) {
    // Children are limited to the part of this control that is itself visible, and the limit
    // tightens with each level of nesting.
    const QRect inner = clip & R(c->GetPos());
    for (int i = 0; i < container->GetCount(); ++i) DrawControl(p, container->GetItemAt(i), st, inner);
    // After the children, so the thumb lies on top of them; a container with nothing to scroll
    // draws none.
    DrawScrollThumb(p, container, r, container->GetScrollRange().cy, container->GetScrollPos().cy);
  }
  p.restore();
}

}  // namespace

QFont MakeFont(const TFontInfo& font) {
  QFont f(Q(font.sFontName.IsEmpty() ? Theme::Get().GetDefaultFamily() : font.sFontName.str()));
  // Sizes are in pixels, not points, so text does not grow with the screen's DPI setting. A size
  // of 0 or less becomes 13.
  f.setPixelSize(font.iSize > 0 ? font.iSize : 13);
  f.setBold(font.bBold);
  f.setItalic(font.bItalic);
  f.setUnderline(font.bUnderline);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

SIZE MeasureTextQt(const TFontInfo& font, const std::wstring& text) {
  // Fonts are shared between threads; measuring is serialised.
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  const QFontMetricsF fm(MakeFont(font));
  const QSizeF s = fm.size(0, Q(text));
  // Rounded up so that a box of the measured size does not cut the last fraction of a pixel. An
  // empty text still gets the height of one line.
  return SIZE{static_cast<LONG>(std::ceil(s.width())), static_cast<LONG>(std::ceil(std::max(s.height(), fm.height())))};
}

// Lists the theme sections for a control from the most specific to the most general. A button with
// style "big red" gives big, red, Button, Base.
std::vector<std::wstring> StyleChain(CControlUI* c) {
  std::vector<std::wstring> chain;
  const std::wstring styles = c->GetCustomAttribute(L"style").str();
  size_t i = 0;
  while (i < styles.size()) {
    size_t j = styles.find(L' ', i);
    if (j == std::wstring::npos) j = styles.size();
    // Skips the empty names that double or leading spaces would produce.
    if (j > i) chain.push_back(styles.substr(i, j - i));
    i = j + 1;
  }
  chain.push_back(KindOf(c));
  chain.push_back(L"Base");
  return chain;
}

// The control's own colours come first. Text goes through TextColorOf and so takes the disabled
// state into account. The caller's fallback is used when neither the theme nor the built-in
// colours know the key.
QColor LookColor(CControlUI* c, const std::wstring& key, QColor fallback) {
  if (key == L"bkcolor" && c->GetBkColor()) return QColor::fromRgba(c->GetBkColor());
  if (key == L"bordercolor" && c->GetBorderColor()) return QColor::fromRgba(c->GetBorderColor());
  if (key == L"textcolor") return TextColorOf(c);
  QColor q = ThemeColor(c, key);
  return q.isValid() ? q : fallback;
}

int LookInt(CControlUI* c, const std::wstring& key, int fallback) {
  const std::wstring v = Look(c, key);
  return v.empty() ? fallback : orvo::ui::ParseInt(v.c_str());
}

// Labels hold their font id themselves; other controls may name one in a "font" attribute, and -1
// means that none was given.
int ControlFontId(CControlUI* c) {
  if (auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"))) return label->GetFont();
  const CDuiString font = c->GetCustomAttribute(L"font");
  return font.IsEmpty() ? -1 : orvo::ui::ParseInt(font);
}

// The paddings are not limited to the control's size, so the result can have no width or height,
// or less than none; TextLineRoom and GetRichEditScroll check for that.
RECT ControlTextRect(CControlUI* c) {
  RECT rc = c->GetPos();
  RECT pad{};
  if (auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"))) {
    pad = label->GetTextPadding();
  } else {
    const CDuiString custom = c->GetCustomAttribute(L"textpadding");
    if (!custom.IsEmpty()) pad = orvo::ui::ParseRect(custom);
  }
  rc.left += pad.left;
  // A list element's indent adds to its left padding. A control from 0 to 200 with padding 8 left
  // and 4 right and an indent of 16 has its text from 24 to 196.
  if (auto* element = static_cast<CListLabelElementUI*>(c->GetInterface(L"ListLabelElement"))) rc.left += element->GetIndent();
  rc.top += pad.top;
  rc.right -= pad.right;
  rc.bottom -= pad.bottom;
  return rc;
}

void PaintWindow(QPainter& painter, CPaintManagerUI* manager, const PaintState& state) {
  if (!manager) return;
  // Taken before the root is fetched, so the tree is looked up and walked under the lock.
  DUI_LOCK;
  CControlUI* root = manager->GetRoot();
  if (!root) return;
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawControl(painter, root, state, R(root->GetPos()));
}

void PaintShadow(QPainter& p, const QRect& rect, int size) {
  if (size <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  for (int i = size; i >= 1; --i) {
    // Goes from the faint outer ring inwards, with alpha growing as the square of t. For size 10,
    // ring 10 has alpha 0, ring 5 has 8 and ring 1 has 27.
    const double t = 1.0 - double(i) / size;
    QColor c(16, 24, 40, static_cast<int>(34 * t * t));
    p.setPen(QPen(c, 1.0));
    // The top edge sits 2 pixels lower and the bottom edge 1 pixel lower than an even ring would,
    // so the shadow falls downwards. The radius grows with i to keep the rings' corners evenly
    // spaced.
    p.drawRoundedRect(QRectF(rect).adjusted(-i + 0.5, -i + 2.5, i - 0.5, i + 0.5), 6 + i, 6 + i);
  }
  p.restore();
}

int WindowShadowSize() {
  // Asks for the Window section directly, as there is no control to build a chain from; without an
  // entry there is no shadow.
  const std::wstring v = Theme::Get().Lookup({L"Window"}, L"shadow");
  return v.empty() ? 0 : orvo::ui::ParseInt(v.c_str());
}

CalendarHit HitTestCalendar(CCalendarUI* calendar, POINT pt) {
  CalendarHit hit;
  if (!calendar) return hit;
  const CalendarLayout l = LayoutCalendar(calendar);
  const QPointF q(pt.x, pt.y);
  // A fixed month draws no arrows and its title takes their place, so they must not react either.
  if (!calendar->IsFixedMonth()) {
    if (l.prev.contains(q)) hit.kind = CalendarHit::kPrev;
    else if (l.next.contains(q)) hit.kind = CalendarHit::kNext;
  }
  // An arrow hit ends the loop before it starts. Neighbouring cells share an edge and
  // QRectF::contains counts edges in, so a point on the line goes to the earlier day. Blank cells
  // before the first and after the last day give kNone.
  for (int d = 1; d <= l.days && hit.kind == CalendarHit::kNone; ++d) {
    if (l.cells[l.firstColumn + d - 1].contains(q)) {
      hit.kind = CalendarHit::kDay;
      hit.day = d;
    }
  }
  return hit;
}

CDuiString ComboShownText(CControlUI* combo) {
  auto* box = combo ? static_cast<CComboUI*>(combo->GetInterface(L"Combo")) : nullptr;
  CControlUI* chosen = box ? box->GetItemAt(box->GetCurSel()) : nullptr;
  return chosen ? chosen->GetDisplayText() : CDuiString();
}

RichEditScroll GetRichEditScroll(CRichEditUI* edit) {
  RichEditScroll scroll;
  const QRect tr = R(ControlTextRect(edit));
  const QString text = Q(edit->GetShownText());
  if (tr.width() <= 0 || text.isEmpty()) return scroll;
  CPaintManagerUI* pm = edit->GetManager();
  const QFontMetrics fm(MakeFont(pm ? pm->GetFontInfo(ControlFontId(edit)) : TFontInfo{}));
  // Measures with the same width and the same alignment and wrapping flags as DrawEdit's text; if
  // they differed, the range would not fit the drawn lines. The very large height leaves the
  // wrapped text room to report its full height.
  scroll.content = fm.boundingRect(QRect(0, 0, tr.width(), 1 << 24), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text).height();
  scroll.range = std::max(0, scroll.content - tr.height());
  // An edit scrolled to its end takes the current range and so stays at the end as text is added.
  // Otherwise the stored position is clamped, as the text may have become shorter: with content
  // 260 in an area of 100, a position of 500 becomes 160.
  scroll.pos = edit->IsScrolledToEnd() ? scroll.range : std::clamp<int>(edit->GetScrollPos().cy, 0, scroll.range);
  return scroll;
}

// path has to be the full path LoadImage built, since that is the key. The next drawing reads the
// file again; an unknown path changes nothing.
void DropCachedImage(const std::wstring& path) {
  std::lock_guard<std::mutex> g(ImageCacheMutex());
  ImageCache().erase(path);
}

}  // namespace orvo::ui::qt
