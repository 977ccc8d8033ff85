#pragma once
// The common controls: buttons, options (check boxes and radio groups),
// edits, the hour cell, the date-time picker and the month calendar.
//
// Controls that a user changes offer one entry point for that (Activate,
// InputText, InputTime, ToggleDay): backends and the test driver call it, and
// it raises the notification the user's action raises. The plain setters
// (SetText, Selected(.., false), SetTime, ...) never notify unless asked.
#include <vector>

#include "platform/duilib/UIControl.h"
#include "platform/mfc/OleDateTime.h"

class CButtonUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  // A click: sends "click" when the button is visible and enabled.
  bool Activate() override;
  void DoEvent(TEventUI& event) override;

  CDuiString GetNormalImage() const { return GetImage(L"normalimage"); }
  void SetNormalImage(LPCTSTR image) { SetImage(L"normalimage", image); }
  CDuiString GetHotImage() const { return GetImage(L"hotimage"); }
  void SetHotImage(LPCTSTR image) { SetImage(L"hotimage", image); }
  CDuiString GetPushedImage() const { return GetImage(L"pushedimage"); }
  void SetPushedImage(LPCTSTR image) { SetImage(L"pushedimage", image); }
  CDuiString GetDisabledImage() const { return GetImage(L"disabledimage"); }
  void SetDisabledImage(LPCTSTR image) { SetImage(L"disabledimage", image); }
};

// A check box, or a radio button when it has a group: selecting one option
// of a group deselects the others of the same window.
class COptionUI : public CButtonUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  // A click: "click", then the option toggles (a grouped option only selects).
  bool Activate() override;

  CDuiString GetGroup() const;
  void SetGroup(LPCTSTR group);
  bool IsSelected() const;
  // Sends "selectchanged" when the state changes and trigger is true.
  virtual void Selected(bool selected, bool trigger = true);

  CDuiString GetSelectedImage() const { return GetImage(L"selectedimage"); }
  void SetSelectedImage(LPCTSTR image) { SetImage(L"selectedimage", image); }
  CDuiString GetSelectedHotImage() const { return GetImage(L"selectedhotimage"); }
  void SetSelectedHotImage(LPCTSTR image) { SetImage(L"selectedhotimage", image); }

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
};

// A one-line text edit. The password character is shown in place of every
// character in password mode (set by SetPasswordChar too).
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetText(LPCTSTR text) override;
  void DoEvent(TEventUI& event) override;

  // The user's change of the whole text: the digits-only and maximum-length
  // rules apply, the caret goes to the end and "textchanged" is sent.
  void InputText(LPCTSTR text);

  bool IsPasswordMode() const;
  void SetPasswordMode(bool on);
  wchar_t GetPasswordChar() const;
  void SetPasswordChar(wchar_t ch);
  bool IsNumberOnly() const;
  void SetNumberOnly(bool on);
  UINT GetMaxChar() const;
  void SetMaxChar(UINT max);
  bool IsReadOnly() const;
  void SetReadOnly(bool on);
  bool IsAutoSelAll() const;
  void SetAutoSelAll(bool on);
  // Selection (caret when start == end), in characters; -1 means the end.
  void SetSel(long start, long end);
  void SetSelAll();
  void GetSel(long& start, long& end) const;
  // The text as shown: password characters in password mode.
  CDuiString GetShownText() const;

 protected:
  bool m_bPasswordMode = false;
  wchar_t m_cPasswordChar = L'*';
  bool m_bNumberOnly = false;
  UINT m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bAutoSelAll = false;
  long m_nSelStart = 0;
  long m_nSelEnd = 0;
};

// A multi-line edit; Enter inserts a line break instead of sending "return".
// Its text wraps at the control's width and scrolls vertically: the scroll
// position is the pixel offset of the first shown pixel row. The backend
// that draws the text knows how tall it is, so it clamps the position to the
// text (the headless backend only keeps the value); a position past the end
// shows the end. Read-only, it makes a log view: append with SetSel(-1, -1)
// and ReplaceSel, then EndDown.
class CRichEditUI : public CEditUI {
 public:
  CRichEditUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void DoEvent(TEventUI& event) override;
  void SetText(LPCTSTR text) override;

  // Characters in the text.
  long GetTextLength() const;
  // Replaces the selection with the text (inserts it at the caret when
  // nothing is selected) and puts the caret after it; no notification.
  void ReplaceSel(LPCTSTR text);

  SIZE GetScrollPos() const;  // cy: the vertical position
  // Scrolls to this position (cy; below 0 is 0); stops following the end.
  void SetScrollPos(SIZE pos);
  // Shows the top of the text.
  void HomeUp();
  // Shows the end of the text, and keeps showing it as text is added until
  // the position is set again.
  void EndDown();
  bool IsScrolledToEnd() const;

 protected:
  LONG m_nScrollY = 0;
  bool m_bScrollEnd = false;
};

// One hour cell of a timeline: 60 minutes, each lit or dark.
class CLedUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  // Lights (darkens) `length` minutes from `firstMinute`; minutes outside
  // 0..59 are ignored.
  void TurnOn(int firstMinute, int length);
  void TurnOff(int firstMinute, int length);
  bool IsMinuteOn(int minute) const;
  int GetOnCount() const;

 protected:
  void SetMinutes(int firstMinute, int length, bool on);
  bool m_minutes[60] = {};
};

// A date, time or date-and-time picker ("type": "date" (default), "time",
// "datetime"); its text is the value formatted as "%Y-%m-%d", "%H:%M:%S" or
// "%Y-%m-%d %H:%M:%S". It starts at the current local time.
class CDateTimeUI : public CLabelUI {
 public:
  enum ShowType { kDate = 0, kTime = 1, kDateTime = 2 };
  CDateTimeUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;

  SYSTEMTIME GetTime() const;
  void SetTime(const SYSTEMTIME* time);
  int GetShowType() const;
  void SetShowType(int type);
  // The latest value the user may choose; null removes the limit.
  void SetLatestTime(const SYSTEMTIME* time);
  bool GetLatestTime(SYSTEMTIME* time) const;
  // The user's choice: later than the latest time becomes the latest time;
  // sends "datetimechanged" when the value changed.
  void InputTime(const SYSTEMTIME& time);

 protected:
  void UpdateText();
  SYSTEMTIME m_sysTime{};
  int m_nShowType = kDate;
  bool m_bHasLatest = false;
  SYSTEMTIME m_latest{};
};

// A month calendar with any number of picked days. The shown month changes
// with SetDate; the picked days stay picked across months.
// "month" attribute: "yyyy-mm" shown at first (else the current month).
class CCalendarUI : public CControlUI {
 public:
  CCalendarUI();
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;

  // The shown date (its year and month choose the month shown).
  SYSTEMTIME GetDate() const;
  void SetDate(const SYSTEMTIME& date);
  // The picked days, ascending, each once.
  std::vector<SYSTEMTIME> GetSelectedDateList() const;
  // Replaces the picked days (days outside their month are dropped).
  void SelectDateList(const std::vector<SYSTEMTIME>& dates);
  bool IsDaySelected(int year, int month, int day) const;
  // The user's click on a day of the shown month: picks or unpicks it and
  // sends "itemclick" (wParam the day). False for a day not in the month.
  bool ToggleDay(int day);

 protected:
  SYSTEMTIME m_shown{};
  std::vector<SYSTEMTIME> m_selected;
};
