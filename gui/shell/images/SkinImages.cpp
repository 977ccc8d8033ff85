// orvo_skin_images SKINDIR [THEME.xml]
// Paints every image the desktop program's code and layouts name into
// SKINDIR, in the theme's colours (read from THEME.xml when given, else the
// theme's own values below). The drawing is plain vector work on QImage, so
// the same build makes the same files.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QXmlStreamReader>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The theme's colours (resources/skin/theme.xml).
QMap<QString, QColor> g_colors = {
    {"surface", QColor(0xFF, 0xFF, 0xFF)},   {"canvas", QColor(0xF4, 0xF6, 0xF9)},
    {"border", QColor(0xD5, 0xDB, 0xE3)},    {"borderhot", QColor(0xB4, 0xBF, 0xCC)},
    {"line", QColor(0xEC, 0xEF, 0xF3)},      {"text", QColor(0x1F, 0x29, 0x33)},
    {"muted", QColor(0x68, 0x75, 0x86)},     {"disabledtext", QColor(0xA3, 0xAD, 0xB8)},
    {"accent", QColor(0x2F, 0x6F, 0xEB)},    {"accenthot", QColor(0x25, 0x60, 0xD6)},
    {"accentsoft", QColor(0xE6, 0xEE, 0xFD)}, {"danger", QColor(0xD6, 0x45, 0x45)},
    {"hover", QColor(0xF1, 0xF4, 0xF8)},     {"track", QColor(0xE8, 0xEC, 0xF1)},
};

QColor C(const char* name) { return g_colors.value(name, Qt::magenta); }

// A light tint of a colour (its share over white).
QColor Tint(const QColor& c, double share) {
  return QColor::fromRgbF(1 - share * (1 - c.redF()), 1 - share * (1 - c.greenF()), 1 - share * (1 - c.blueF()));
}

void ReadTheme(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Color")) continue;
    const QString name = xml.attributes().value("name").toString();
    QString value = xml.attributes().value("value").toString();
    if (value.size() == 9 && value.startsWith('#')) value = "#" + value.mid(3);  // #AARRGGBB, opaque
    const QColor c(value);
    if (!name.isEmpty() && c.isValid()) g_colors[name] = c;
  }
}

// A box with a 1-pixel border inside the image's pixel grid.
void Box(QPainter& p, QRectF r, double radius, const QColor& fill, const QColor& border, double width = 1.0) {
  p.setPen(border.isValid() ? QPen(border, width) : QPen(Qt::NoPen));
  p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
  const double inset = border.isValid() ? width / 2 : 0;
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
}

void Tick(QPainter& p, const QRectF& box, const QColor& color, double width) {
  QPainterPath tick;
  tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.53);
  tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.71);
  tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.32);
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

void CheckBox(QPainter& p, const QRectF& box, bool ticked, const QColor& fill) {
  if (ticked) {
    Box(p, box, 3, fill, fill);
    Tick(p, box, Qt::white, box.width() >= 16 ? 2.0 : 1.7);
  } else {
    Box(p, box, 3, C("surface"), C("border"));
  }
}

// A chevron pointing down or right, centred in the image.
void Chevron(QPainter& p, const QSizeF& size, bool down, const QColor& color) {
  const QPointF c(size.width() / 2, size.height() / 2);
  const double s = size.width() * 0.3;
  QPainterPath path;
  if (down) {
    path.moveTo(c.x() - s, c.y() - s / 2);
    path.lineTo(c.x(), c.y() + s / 2);
    path.lineTo(c.x() + s, c.y() - s / 2);
  } else {
    path.moveTo(c.x() - s / 2, c.y() - s);
    path.lineTo(c.x() + s / 2, c.y());
    path.lineTo(c.x() - s / 2, c.y() + s);
  }
  p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// The 20 x 20 icon buttons of the department tree: a glyph in the colour,
// on a soft rounded square when hot.
enum class Glyph { kEdit, kAdd, kDelete };
void TreeButton(QPainter& p, Glyph glyph, bool hot) {
  const bool danger = glyph == Glyph::kDelete;
  const QColor ink = hot ? (danger ? C("danger") : C("accent")) : C("muted");
  if (hot) Box(p, QRectF(0, 0, 20, 20), 4, danger ? Tint(C("danger"), 0.12) : C("accentsoft"), QColor());
  p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::kEdit: {
      // A pencil leaning right, with its tip at the bottom left.
      QPainterPath pencil;
      pencil.moveTo(5.5, 14.5);
      pencil.lineTo(6.2, 11.6);
      pencil.lineTo(12.8, 5.0);
      pencil.lineTo(15.0, 7.2);
      pencil.lineTo(8.4, 13.8);
      pencil.closeSubpath();
      p.drawPath(pencil);
      p.drawLine(QPointF(11.4, 6.4), QPointF(13.6, 8.6));
      break;
    }
    case Glyph::kAdd:
      p.drawLine(QPointF(10, 5), QPointF(10, 15));
      p.drawLine(QPointF(5, 10), QPointF(15, 10));
      break;
    case Glyph::kDelete: {
      p.drawLine(QPointF(5, 6.5), QPointF(15, 6.5));
      p.drawLine(QPointF(8.5, 6.5), QPointF(8.5, 5));
      p.drawLine(QPointF(8.5, 5), QPointF(11.5, 5));
      p.drawLine(QPointF(11.5, 5), QPointF(11.5, 6.5));
      QPainterPath bin;
      bin.moveTo(6.5, 6.5);
      bin.lineTo(7.3, 15);
      bin.lineTo(12.7, 15);
      bin.lineTo(13.5, 6.5);
      p.drawPath(bin);
      p.drawLine(QPointF(9, 9), QPointF(9, 12.5));
      p.drawLine(QPointF(11, 9), QPointF(11, 12.5));
      break;
    }
  }
}

// The input state of a door (30 x 34): a contact that is closed (on) or open.
void InputIcon(QPainter& p, bool on) {
  const QRectF r(0, 0, 30, 34);
  Box(p, r.adjusted(1, 2, -1, -2), 6, on ? C("accentsoft") : C("surface"), on ? C("accent") : C("border"));
  const QColor ink = on ? C("accent") : C("disabledtext");
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
  // Two terminals and the lever between them: down on the second one when
  // closed, lifted when open.
  p.setBrush(ink);
  p.drawEllipse(QPointF(9, 21), 1.6, 1.6);
  p.drawEllipse(QPointF(21, 21), 1.6, 1.6);
  p.setBrush(Qt::NoBrush);
  if (on) p.drawLine(QPointF(9, 21), QPointF(21, 21));
  else p.drawLine(QPointF(9, 21), QPointF(19, 13));
}

void StatusDot(QPainter& p, bool on) {
  const QPointF c(8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(on ? C("accentsoft") : C("track"));
  p.drawEllipse(c, 7.5, 7.5);
  p.setBrush(on ? C("accent") : C("disabledtext"));
  p.drawEllipse(c, 4.5, 4.5);
}

void Photo(QPainter& p) {
  const QRectF r(0, 0, 120, 150);
  Box(p, r, 8, C("canvas"), C("border"));
  p.setPen(Qt::NoPen);
  p.setBrush(C("border"));
  p.drawEllipse(QPointF(60, 60), 23, 23);
  QPainterPath shoulders;
  shoulders.moveTo(20, 149);
  shoulders.cubicTo(20, 108, 38, 94, 60, 94);
  shoulders.cubicTo(82, 94, 100, 108, 100, 149);
  shoulders.closeSubpath();
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
  p.setClipPath(clip);
  p.drawPath(shoulders);
  p.restore();
}

struct Image {
  const char* name;
  int width;
  int height;
  std::function<void(QPainter&)> paint;
};

std::vector<Image> Images() {
  return {
      // The door tile of the realtime page and its hover look.
      {"AccessDoorViewBK.png", 372, 160, [](QPainter& p) { Box(p, QRectF(0, 0, 372, 160), 8, C("surface"), C("border")); }},
      {"Offline Devices_hover.png", 372, 160,
       [](QPainter& p) { Box(p, QRectF(0, 0, 372, 160), 8, C("surface"), C("accent"), 1.5); }},
      {"AccessRealtimeInputOn.png", 30, 34, [](QPainter& p) { InputIcon(p, true); }},
      {"AccessRealtimeInputOFF.png", 30, 34, [](QPainter& p) { InputIcon(p, false); }},
      // The tile's Open (primary) and Close (secondary) buttons.
      {"btn_ok_normal.png", 102, 36, [](QPainter& p) { Box(p, QRectF(0, 0, 102, 36), 6, C("accent"), C("accent")); }},
      {"btn_ok_hot.png", 102, 36, [](QPainter& p) { Box(p, QRectF(0, 0, 102, 36), 6, C("accenthot"), C("accenthot")); }},
      {"ResetButtonNormal.png", 102, 36, [](QPainter& p) { Box(p, QRectF(0, 0, 102, 36), 6, C("surface"), C("border")); }},
      {"btn_cancel_hot.png", 102, 36, [](QPainter& p) { Box(p, QRectF(0, 0, 102, 36), 6, C("hover"), C("borderhot")); }},
      // Relay buttons of the door command dialog, chosen and not (drawn with
      // corner='4,4,4,4', so they stretch to any button).
      {"Button_Hot.png", 24, 24, [](QPainter& p) { Box(p, QRectF(0, 0, 24, 24), 4, C("accentsoft"), C("accent")); }},
      {"Search bar.png", 24, 24, [](QPainter& p) { Box(p, QRectF(0, 0, 24, 24), 4, C("surface"), C("border")); }},
      // Check boxes drawn at dest 10,6,24,20 of tree nodes and tiles.
      {"ButtonCheckboxOff.png", 14, 14, [](QPainter& p) { CheckBox(p, QRectF(0, 0, 14, 14), false, QColor()); }},
      {"ButtonCheckboxON.png", 14, 14, [](QPainter& p) { CheckBox(p, QRectF(0, 0, 14, 14), true, C("accent")); }},
      // The remove toggle of a relay panel, and its look when the last panel
      // cannot go.
      {"Check_On.png", 20, 20, [](QPainter& p) { CheckBox(p, QRectF(2, 2, 16, 16), true, C("accent")); }},
      {"Check_On_Disable.png", 20, 20, [](QPainter& p) { CheckBox(p, QRectF(2, 2, 16, 16), true, C("disabledtext")); }},
      // A device online or offline.
      {"IconDeviceOn.png", 16, 16, [](QPainter& p) { StatusDot(p, true); }},
      {"IconDeviceOff.png", 16, 16, [](QPainter& p) { StatusDot(p, false); }},
      // A person without a photo.
      {"photo.png", 120, 150, Photo},
      // A read-only edit's background (corner='4,4,4,4').
      {"RecheckInBk.png", 24, 24, [](QPainter& p) { Box(p, QRectF(0, 0, 24, 24), 4, C("canvas"), C("border")); }},
      // The department tree's folder button (dest 8 x 8): expanded, collapsed.
      {"treeview_expand.png", 8, 8, [](QPainter& p) { Chevron(p, QSizeF(8, 8), true, C("muted")); }},
      {"treeview_narrow.png", 8, 8, [](QPainter& p) { Chevron(p, QSizeF(8, 8), false, C("muted")); }},
      {"tree_edt_normal.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kEdit, false); }},
      {"tree_edt_hot.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kEdit, true); }},
      {"tree_add_normal.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kAdd, false); }},
      {"tree_add_hot.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kAdd, true); }},
      {"tree_delete_normal.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kDelete, false); }},
      {"tree_delete_hot.png", 20, 20, [](QPainter& p) { TreeButton(p, Glyph::kDelete, true); }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvo_skin_images SKINDIR [THEME.xml]\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (argc > 2) ReadTheme(QString::fromLocal8Bit(argv[2]));
  int failures = 0;
  for (const Image& image : Images()) {
    QImage img(image.width, image.height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      image.paint(p);
    }
    const QString path = dir + "/" + QString::fromUtf8(image.name);
    if (!img.save(path, "PNG")) {
      std::fprintf(stderr, "orvo_skin_images: cannot write %s\n", path.toLocal8Bit().constData());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
