// Texts with descenders drawn on Qt (offscreen) with the theme's fonts: a
// door tile's location (a label lower than its font's line), a list row and
// a tree node each show the glyphs' ink below the baseline down to the
// font's descent, as the same text drawn unclipped does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gui/access/AccessRealtimeView.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/Painter.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/qt/Theme.h"

namespace {

using orvo::ui::qt::QtBackend;

constexpr wchar_t kText[] = L"gjpqy gjpqy";

// The control under root that shows kText.
CControlUI* TextControl(CControlUI* root) {
  return root->FindControl(
      [](CControlUI* c, LPVOID) -> CControlUI* {
        return c->GetInterface(L"Label") && c->GetDisplayText() == CDuiString(kText) ? c : nullptr;
      },
      nullptr, UIFIND_VISIBLE | UIFIND_ME_FIRST);
}

int Luminance(QRgb px) { return qGray(px); }

// How much of a text's colour a pixel holds over the background: 0 none,
// 1 all.
double Coverage(QRgb px, int background, int ink) {
  return background == ink ? 0.0 : double(background - Luminance(px)) / (background - ink);
}

// Pixels at least half covered by the text, per row of area (rows outside
// the image count none).
std::vector<int> InkPerRow(const QImage& img, const QRect& area, int background, int ink) {
  std::vector<int> rows(area.height(), 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (img.rect().contains(x, y) && Coverage(img.pixel(x, y), background, ink) >= 0.5) ++rows[y - area.top()];
    }
  }
  return rows;
}

int LastInkRow(const std::vector<int>& rows) {
  for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
    if (rows[i] > 0) return i;
  }
  return -1;
}

struct DescentCase {
  const char* what;
  const wchar_t* holder;  // the container the text's control is in
};

void PrintTo(const DescentCase& c, std::ostream* os) { *os << c.what; }

const DescentCase kCases[] = {
    {"door tile", L"tile_holder"},
    {"list row", L"list"},
    {"tree node", L"tree"},
};

class TextDescentTest : public ::testing::TestWithParam<DescentCase> {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "gui_access_text_descent_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    orvo::ui::qt::Theme::Get().SetFile(L"" ORVO_SKIN_SOURCE L"theme.xml");
    QtBackend::Install();
  }
};

TEST_P(TextDescentTest, GlyphsAreDrawnBelowTheBaselineDownToTheFontsDescent) {
  const DescentCase& c = GetParam();
  orvo::ui::qt::LayoutWindow window(L"" ORVO_ACCESS_TEST_DATA L"TextDescent.xml");
  const HWND h = window.CreateDuiWindow(nullptr, L"", 0, 0);
  ASSERT_NE(h, nullptr);
  CPaintManagerUI* pm = window.GetPaintManager();
  // The tile as the monitor's grid makes it: a cell of the grid's size.
  DoorDeviceInfo door;
  door.ID = 1;
  door.State = 1;
  door.LocationName = kText;
  auto* tile = new CAccessDoorContainerUI(door);
  tile->SetFixedWidth(kDoorTileWidth);
  tile->SetFixedHeight(kDoorTileHeight);
  static_cast<CContainerUI*>(pm->FindControl(L"tile_holder")->GetInterface(L"Container"))->Add(tile);
  window.ShowWindow(true, false);
  QtBackend::Instance().ProcessPending(30);
  const QImage shown = QtBackend::Instance().Render(h, false);
  ASSERT_FALSE(shown.isNull());

  CControlUI* text = TextControl(pm->FindControl(c.holder));
  ASSERT_NE(text, nullptr) << c.what;
  const RECT rc = orvo::ui::qt::ControlTextRect(text);
  const QRect box(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  const QFont font = orvo::ui::qt::MakeFont(pm->GetFontInfo(orvo::ui::qt::ControlFontId(text)));
  const QFontMetricsF fm(font);
  const int line = static_cast<int>(fm.height()) + 2;

  // The text's colour and its background as drawn: the darkest pixel of its
  // rectangle, and the rectangle's far end (the short text is left aligned).
  int ink = 255;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ink = std::min(ink, Luminance(shown.pixel(x, y)));
  }
  const QRgb background = shown.pixel(box.right() - 1, box.center().y());
  ASSERT_LT(ink + 60, Luminance(background)) << c.what << ": no text drawn";

  // The same text drawn unclipped, in a rectangle of the same size, with
  // room around it.
  QImage alone(box.width() + 2 * line, box.height() + 2 * line, QImage::Format_ARGB32_Premultiplied);
  alone.fill(background);
  const QRect at(line, line, box.width(), box.height());
  QRectF laid;
  {
    QPainter p(&alone);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(QColor(ink, ink, ink));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;
    laid = p.boundingRect(QRectF(at), flags, QString::fromStdWString(kText));
    p.drawText(at, flags, QString::fromStdWString(kText));
  }

  // Rows from the rectangle's top less a line to its bottom plus a line,
  // across the rectangle and the two pixels either side a glyph may reach.
  const int side = 2;
  const std::vector<int> expected = InkPerRow(
      alone, QRect(line - side, 0, box.width() + 2 * side, alone.height()), Luminance(background), ink);
  const std::vector<int> got =
      InkPerRow(shown, QRect(box.left() - side, box.top() - line, box.width() + 2 * side, alone.height()),
                Luminance(background), ink);
  const int baseline = static_cast<int>(laid.top() + fm.ascent());  // the row the glyphs stand on
  const int descent = static_cast<int>(laid.top() + fm.ascent() + fm.descent());
  const int last = LastInkRow(expected);
  ASSERT_GT(last, baseline + 1) << c.what << ": the text has no descenders to look for";
  ASSERT_LE(last, descent);
  EXPECT_EQ(LastInkRow(got), last) << c.what << ": the lowest ink is cut";
  for (int y = baseline + 1; y <= last; ++y) {
    EXPECT_NEAR(got[y], expected[y], 2) << c.what << ": row " << (y - baseline) << " below the baseline";
  }
  DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(TextControls, TextDescentTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DescentCase>& info) {
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
