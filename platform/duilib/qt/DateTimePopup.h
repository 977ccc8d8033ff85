#pragma once
// The drop-down of a date, time or date-and-time picker (CDateTimeUI) on Qt:
// a field that shows the value as the control does ("%Y-%m-%d",
// "%H:%M:%S" or both) and takes typing at once (it has the focus with its
// first part selected when the drop-down opens), a month calendar under it
// for a date, and OK and Cancel. Enter keeps the value, Escape or a click
// outside drops it. Drawn in the theme's colours, with the painter's own
// arrows. AUTOMOC is off: the drop-down uses no signals of its own.
#include <QPoint>

#include "platform/mfc/OleDateTime.h"

class CDateTimeUI;
class QCalendarWidget;
class QDateTimeEdit;
class QDialog;
class QWidget;

namespace orvo::ui::qt {

// Builds the drop-down of the picker (not shown) with its top left at `at`
// (global coordinates); the caller runs it. `value` tells the chosen value
// once it was accepted.
class DateTimePopup {
 public:
  DateTimePopup(QWidget* parent, CDateTimeUI* picker, QPoint at);
  ~DateTimePopup();
  DateTimePopup(const DateTimePopup&) = delete;
  DateTimePopup& operator=(const DateTimePopup&) = delete;

  QDialog* Dialog() const { return dialog_; }
  // Runs it modally: true when the value was kept (OK, Enter, a day
  // double-clicked), with the value.
  bool Run(SYSTEMTIME* value);
  // The value as the drop-down shows it now.
  SYSTEMTIME Value() const;

 private:
  QDialog* dialog_ = nullptr;
  QDateTimeEdit* field_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
  SYSTEMTIME start_{};
};

}  // namespace orvo::ui::qt
