/*
 * Builds a picker's drop-down as a popup dialog and turns what was entered back into a SYSTEMTIME.
 * The constructor creates a typing field, adds a calendar unless the picker shows a time alone,
 * and ties the two together so that they hold the same date. The field is the one source of the
 * result: the calendar writes its choice into it, and Value reads it back. Run shows the dialog,
 * waits for it to close and copies the result out when it was accepted. start_ holds the value the
 * drop-down opened with and supplies the parts that cannot be edited.
 */
#include "platform/duilib/qt/DateTimePopup.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/duilib/TranslateManager.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/qt/Theme.h"

namespace orvo::ui::qt {

namespace {

// A colour of the theme by name, the fallback when the theme has none.
QColor Named(const wchar_t* name, QColor fallback) {
  const std::wstring value = Theme::Get().GetColor(name);
  if (value.empty()) return fallback;
  const QColor c = QColor::fromRgba(orvo::ui::ParseColor(value.c_str()));
  return c.isValid() ? c : fallback;
}

// Gives "#AARRGGBB", a form style sheets accept, so a translucent theme colour keeps its alpha.
QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

// The month arrows of the calendar, drawn like the painter's chevrons.
QIcon Chevron(bool left, const QColor& color) {
  QPixmap pixmap(32, 32);
  // Set before the painter opens, so that drawing uses logical units: 32 pixels at ratio 2 make a
  // 16 by 16 icon with its middle at (8, 8). The left arrow then runs from (10.25, 3.5) over
  // (5.75, 8) to (10.25, 12.5).
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  const double x = 8, y = 8, s = 4.5;
  path.moveTo(left ? x + s / 2 : x - s / 2, y - s);
  path.lineTo(left ? x - s / 2 : x + s / 2, y);
  path.lineTo(left ? x + s / 2 : x - s / 2, y + s);
  p.drawPath(path);
  return QIcon(pixmap);
}

// A typed part moves the field on to the next part by itself; the
// separator the operator types next ("2026-12-14") then only confirms that
// move instead of skipping a part.
class SeparatorAfterPart : public QObject {
 public:
  // The field is the QObject parent, so the filter is deleted together with it and needs no owner
  // of its own.
  explicit SeparatorAfterPart(QDateTimeEdit* field) : QObject(field), field_(field) {}

 protected:
  // The filter sees a key before the field handles it, so the index it records belongs to the part
  // the key was typed into. A changed index at the next key means that the last digit finished its
  // part. With "yyyy-MM-dd", the "2" of month "12" records index 1; the field goes to 2, and the
  // "-" that follows is swallowed. After a single "1" the index is still 1, so the "-" goes
  // through and the field itself moves on.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    // Returns before the state is touched: the Shift pressed to type ":" must not wipe out the
    // memory of the digit before it.
    if (typed.isEmpty()) return false;  // Shift and the like
    const bool digit = typed.size() == 1 && typed[0].isDigit();
    const bool separator = typed.size() == 1 && QString("-:/. ").contains(typed[0]);
    const bool moved = afterDigit_ && field_->currentSectionIndex() != sectionBefore_;
    afterDigit_ = digit;
    sectionBefore_ = field_->currentSectionIndex();
    if (separator && moved) {
      // One move excuses one separator; a second one in a row reaches the field as usual.
      afterDigit_ = false;
      return true;
    }
    return false;
  }

 private:
  QDateTimeEdit* field_;
  bool afterDigit_ = false;
  int sectionBefore_ = 0;
};

QString Text(const wchar_t* english) {
  return QString::fromStdWString(CTranslateManager::GetText(english).str());
}

}  // namespace

DateTimePopup::DateTimePopup(QWidget* parent, CDateTimeUI* picker, QPoint at) {
  // The whole value is kept, since Value changes just the edited parts in a copy of it.
  start_ = picker->GetTime();
  const int type = picker->GetShowType();
  // accent has to be set before accentHot, whose fallback is a darker shade of it.
  const QColor surface = Named(L"surface", Qt::white), border = Named(L"border", QColor(0xD5, 0xDB, 0xE3)),
               text = Named(L"text", QColor(0x1F, 0x29, 0x33)), muted = Named(L"muted", QColor(0x68, 0x75, 0x86)),
               accent = Named(L"accent", QColor(0x2F, 0x6F, 0xEB)), accentHot = Named(L"accenthot", accent.darker(110)),
               hover = Named(L"hover", QColor(0xF1, 0xF4, 0xF8)), soft = Named(L"accentsoft", QColor(0xE6, 0xEE, 0xFD)),
               disabled = Named(L"disabledtext", QColor(0xA3, 0xAD, 0xB8));

  // As a Qt::Popup the dialog closes on a click outside, and exec then reports it as not accepted.
  dialog_ = new QDialog(parent, Qt::Popup);
  dialog_->setObjectName("orvo_datetime_popup");
  // The placeholders are filled by position in the arg list at the end: %1 is surface, %5 soft, %8
  // accentHot. A new colour belongs at the end of that list, or the numbers shift. The "#"
  // selectors depend on the object names set in this constructor and on Qt's own name for the
  // calendar's navigation bar.
  dialog_->setStyleSheet(
      QString("QDialog#orvo_datetime_popup{background:%1;border:1px solid %2;border-radius:8px;}"
              "QDateTimeEdit{background:%1;color:%3;border:1px solid %2;border-radius:6px;padding:0 8px;min-height:30px;"
              "selection-background-color:%5;selection-color:%3;}"
              "QDateTimeEdit:focus{border:1px solid %4;}"
              "QDateTimeEdit::up-button,QDateTimeEdit::down-button{width:0;border:none;}"
              "QCalendarWidget QWidget#qt_calendar_navigationbar{background:%1;}"
              "QCalendarWidget QToolButton{color:%3;background:transparent;border:none;border-radius:6px;"
              "padding:4px 8px;font-weight:bold;}"
              "QCalendarWidget QToolButton:hover{background:%6;}"
              "QCalendarWidget QToolButton::menu-indicator{image:none;width:0;}"
              "QCalendarWidget QSpinBox{background:%1;color:%3;border:1px solid %2;border-radius:6px;}"
              "QCalendarWidget QAbstractItemView{background:%1;color:%3;selection-background-color:%4;"
              "selection-color:#ffffff;outline:0;border:none;}"
              "QCalendarWidget QAbstractItemView:disabled{color:%7;}"
              "QMenu{background:%1;color:%3;border:1px solid %2;}QMenu::item:selected{background:%5;}"
              "QPushButton{background:%1;color:%3;border:1px solid %2;border-radius:6px;min-height:30px;"
              "min-width:80px;padding:0 12px;}"
              "QPushButton:hover{background:%6;}"
              "QPushButton#orvo_datetime_ok{background:%4;color:#ffffff;border:1px solid %4;}"
              "QPushButton#orvo_datetime_ok:hover{background:%8;border-color:%8;}")
          .arg(Css(surface), Css(border), Css(text), Css(accent), Css(soft), Css(hover), Css(disabled), Css(accentHot)));

  auto* layout = new QVBoxLayout(dialog_);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  // The field the operator types in, in the control's own form.
  field_ = new QDateTimeEdit(dialog_);
  field_->setObjectName("orvo_datetime_field");
  // The format also decides what Value copies back: it looks for "HH" here to tell whether the
  // time was editable.
  field_->setDisplayFormat(type == CDateTimeUI::kTime       ? "HH:mm:ss"
                           : type == CDateTimeUI::kDateTime ? "yyyy-MM-dd HH:mm:ss"
                                                            : "yyyy-MM-dd");
  field_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  field_->installEventFilter(new SeparatorAfterPart(field_));
  // Qt ignores an invalid QDateTime here, so a start without a valid date leaves the field at its
  // own default.
  field_->setDateTime(QDateTime(QDate(start_.wYear, start_.wMonth, start_.wDay),
                                QTime(start_.wHour, start_.wMinute, start_.wSecond)));
  SYSTEMTIME latest{};
  const bool hasLatest = picker->GetLatestTime(&latest);
  if (hasLatest) {
    // Set after the value, so a start later than the limit is pulled back to the limit.
    field_->setMaximumDateTime(QDateTime(QDate(latest.wYear, latest.wMonth, latest.wDay),
                                         QTime(latest.wHour, latest.wMinute, latest.wSecond)));
  }
  layout->addWidget(field_);

  // For a time picker calendar_ stays null, which Value takes as the sign to leave the date alone.
  if (type != CDateTimeUI::kTime) {
    calendar_ = new QCalendarWidget(dialog_);
    calendar_->setGridVisible(false);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    calendar_->setFirstDayOfWeek(Qt::Sunday);
    calendar_->setLocale(QLocale(QLocale::English));
    // Week-ends as any other day; the weekday names muted.
    QTextCharFormat day;
    day.setForeground(text);
    for (Qt::DayOfWeek d : {Qt::Saturday, Qt::Sunday}) calendar_->setWeekdayTextFormat(d, day);
    QTextCharFormat header;
    header.setForeground(muted);
    header.setBackground(surface);
    calendar_->setHeaderTextFormat(header);
    // The arrows are found by the object names Qt gives them; if one is not found, the calendar
    // keeps its stock icon.
    if (auto* prev = calendar_->findChild<QToolButton*>("qt_calendar_prevmonth")) prev->setIcon(Chevron(true, muted));
    if (auto* next = calendar_->findChild<QToolButton*>("qt_calendar_nextmonth")) next->setIcon(Chevron(false, muted));
    // Selected before the signals are connected, so this first setting does not run the handlers
    // below.
    calendar_->setSelectedDate(field_->date());
    if (hasLatest) calendar_->setMaximumDate(QDate(latest.wYear, latest.wMonth, latest.wDay));
    layout->addWidget(calendar_);
    // The field and the calendar show the same day.
    QObject::connect(field_, &QDateTimeEdit::dateChanged, calendar_, [this](QDate d) {
      if (calendar_->selectedDate() != d) calendar_->setSelectedDate(d);
    });
    QObject::connect(calendar_, &QCalendarWidget::selectionChanged, field_, [this] {
      if (field_->date() != calendar_->selectedDate()) field_->setDate(calendar_->selectedDate());
    });
    // Sent for a double click or Enter on a day. The date goes into the field before the dialog is
    // accepted, because Value reads the field.
    QObject::connect(calendar_, &QCalendarWidget::activated, dialog_, [this](QDate d) {
      field_->setDate(d);
      dialog_->accept();
    });
  }

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(Text(L"Cancel"), dialog_);
  cancel->setObjectName("orvo_datetime_cancel");
  // Without this Cancel would become the default button on getting the focus, and Enter would drop
  // the value.
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(Text(L"OK"), dialog_);
  ok->setObjectName("orvo_datetime_ok");
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, dialog_, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog_, &QDialog::reject);

  // Typing goes to the field from the start: its first part is selected,
  // and a typed part moves on to the next one.
  dialog_->setFocusProxy(field_);
  field_->setFocus(Qt::PopupFocusReason);
  field_->setCurrentSectionIndex(0);
  field_->setSelectedSection(field_->sectionAt(0));
  dialog_->adjustSize();
  dialog_->move(at);
}

// The field, the calendar and the buttons are children of the dialog and go with it.
DateTimePopup::~DateTimePopup() { delete dialog_; }

SYSTEMTIME DateTimePopup::Value() const {
  // Starting from the original keeps what the field does not show: the milliseconds, the date of a
  // time picker and the time of a date picker.
  SYSTEMTIME v = start_;
  const QDateTime chosen = field_->dateTime();
  if (calendar_) {
    const QDate d = chosen.date();
    v.wYear = static_cast<WORD>(d.year());
    v.wMonth = static_cast<WORD>(d.month());
    v.wDay = static_cast<WORD>(d.day());
    // Qt counts Monday 1 to Sunday 7, SYSTEMTIME Sunday 0 to Saturday 6; the remainder turns 7
    // into 0 and leaves the rest.
    v.wDayOfWeek = static_cast<WORD>(d.dayOfWeek() % 7);
  }
  if (field_->displayFormat().contains("HH")) {
    const QTime t = chosen.time();
    v.wHour = static_cast<WORD>(t.hour());
    v.wMinute = static_cast<WORD>(t.minute());
    v.wSecond = static_cast<WORD>(t.second());
  }
  return v;
}

bool DateTimePopup::Run(SYSTEMTIME* value) {
  // Blocks until the dialog closes; when it was dropped, *value stays untouched.
  if (dialog_->exec() != QDialog::Accepted) return false;
  // A part typed but not yet finished counts as typed.
  field_->interpretText();
  if (value) *value = Value();
  return true;
}

}  // namespace orvo::ui::qt
