#pragma once
// Draws a window's control tree with QPainter, from the controls' state and
// the theme. Used for live windows and for offscreen PNG rendering alike.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <string>
#include <vector>

#include "platform/duilib/UIManager.h"

class CCalendarUI;
class CRichEditUI;

namespace orvo::ui::qt {

// What the painter shows beyond the tree's own state.
struct PaintState {
  CControlUI* hover = nullptr;
  CControlUI* pressed = nullptr;
  CControlUI* editing = nullptr;  // an edit covered by a native editor
};

QFont MakeFont(const TFontInfo& font);
SIZE MeasureTextQt(const TFontInfo& font, const std::wstring& text);

// The theme's style chain of a control: its own "style" names, its kind, "Base".
std::vector<std::wstring> StyleChain(CControlUI* control);
// A colour of the control's look: its own colour when set (for bkcolor,
// bordercolor, textcolor), else the theme's; fallback when neither has one.
QColor LookColor(CControlUI* control, const std::wstring& key, QColor fallback = QColor());
int LookInt(CControlUI* control, const std::wstring& key, int fallback);

// Draws the tree of the window's manager over its client area (at 0,0).
void PaintWindow(QPainter& painter, CPaintManagerUI* manager, const PaintState& state);
// A soft shadow of size pixels around the rectangle.
void PaintShadow(QPainter& painter, const QRect& rect, int size);
// The shadow size of windows, from the theme ("Window" style "shadow").
int WindowShadowSize();

// A month calendar's parts: arrows, weekday header and 6 x 7 day cells.
struct CalendarHit {
  enum Kind { kNone, kPrev, kNext, kDay } kind = kNone;
  int day = 0;
};
CalendarHit HitTestCalendar(CCalendarUI* calendar, POINT pt);

// How a multi-line edit's wrapped text fits its text area, in pixels: the
// text's height, how far it reaches past the area, and the position shown
// (the edit's own, clamped; the end while it follows the end).
struct RichEditScroll {
  int content = 0;
  int range = 0;
  int pos = 0;
};
RichEditScroll GetRichEditScroll(CRichEditUI* edit);

// The text a combo shows in its box: its chosen entry as the entry shows
// itself (translated when the entry's text is); empty with none chosen.
CDuiString ComboShownText(CControlUI* combo);

// Forgets the cached picture of an image file (its full path): the next
// drawing reads the file again.
void DropCachedImage(const std::wstring& path);

// The font id a control draws its text with (-1: the window's default).
int ControlFontId(CControlUI* control);
// The rectangle its text is drawn in (position less text padding).
RECT ControlTextRect(CControlUI* control);

}  // namespace orvo::ui::qt
