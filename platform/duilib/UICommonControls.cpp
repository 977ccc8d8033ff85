/*
 * Implements the behaviour of buttons, options, edits, rich edits, minute displays, date-time
 * fields and calendars on top of the label and control base classes. Entered values go through
 * Activate, InputText, InputTime or ToggleDay, which apply the control's limits, change its state
 * and then notify the window. Plain setters such as SetText, SetTime and SetDate skip those limits
 * and send no change notification from here. Outside the constructors the state is touched under
 * DUI_LOCK, in blocks that end before Invalidate or SendNotify is called, so handlers do not run
 * inside them.
 */
#include "platform/duilib/UICommonControls.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/duilib/UIManager.h"

using namespace orvo::ui;

namespace {
// A null name matches nothing, and the comparison is case-sensitive.
bool Is(LPCTSTR name, LPCTSTR what) { return name && std::wcscmp(name, what) == 0; }

int DaysInMonth(int year, int month) { return orvo::calendar::DaysInMonth(year, month); }

// Packs the date into decimal digits so that comparing numbers compares dates: 2024-05-01 becomes
// 20240501.
long long DayKey(const SYSTEMTIME& t) { return t.wYear * 10000LL + t.wMonth * 100 + t.wDay; }

// Appends two digits each for hour, minute and second: 2024-05-01 10:07:30 becomes 20240501100730.
// Milliseconds are left out, so times within the same second compare equal.
long long TimeKey(const SYSTEMTIME& t) {
  return ((DayKey(t) * 100 + t.wHour) * 100 + t.wMinute) * 100 + t.wSecond;
}
}  // namespace

// ------------------------------------------------------------------ CButtonUI

LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }
// Each class answers its own name and passes other names to its base, so an option also answers to
// "Button". The result is an untyped pointer: cast it to exactly the class that was asked for.
LPVOID CButtonUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Button")) return this;
  return CLabelUI::GetInterface(name);
}
UINT CButtonUI::GetControlFlags() const { return UIFLAG_TABSTOP | (IsEnabled() ? UIFLAG_SETCURSOR : 0); }

bool CButtonUI::Activate() {
  // When the base class refuses the activation, no click is sent and derived classes learn of it
  // from the false result.
  if (!CControlUI::Activate()) return false;
  SendNotify(DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_BUTTONUP) {
    // The click belongs to the release, and only when the pointer is still over the button;
    // releasing elsewhere cancels it.
    RECT rc = GetPos();
    if (PtInRect(&rc, event.ptMouse)) Activate();
    return;
  }
  if (event.Type == UIEVENT_KEYDOWN && (event.chKey == L' ' || event.chKey == VK_RETURN)) {
    Activate();
    return;
  }
  CLabelUI::DoEvent(event);
}

// ------------------------------------------------------------------ COptionUI

LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }
LPVOID COptionUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Option")) return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  // The initial selection is set without a trigger, so applying a layout's attributes sends no
  // selection change.
  if (Is(name, L"group")) SetGroup(value);
  else if (Is(name, L"selected")) Selected(ParseBool(value), false);
  else CButtonUI::SetAttribute(name, value);
}

bool COptionUI::Activate() {
  // The click is sent before the selection changes. In a group, activating the selected option
  // leaves it selected, since Selected returns early; without a group each activation toggles it.
  if (!CButtonUI::Activate()) return false;
  if (!GetGroup().IsEmpty()) Selected(true);
  else Selected(!IsSelected());
  return true;
}

CDuiString COptionUI::GetGroup() const {
  DUI_LOCK;
  return m_sGroupName;
}

void COptionUI::SetGroup(LPCTSTR group) {
  DUI_LOCK;
  m_sGroupName = group;
}

bool COptionUI::IsSelected() const {
  DUI_LOCK;
  return m_bSelected;
}

namespace {
struct GroupSearch {
  CDuiString group;
  COptionUI* except;
  std::vector<COptionUI*> found;
};
// Gathers the other options of the group and changes nothing. Returning null for each control
// keeps the search from stopping at a match, and the deselecting, with its notifications, waits
// until the tree walk is over.
CControlUI* CollectGroup(CControlUI* c, LPVOID data) {
  auto* search = static_cast<GroupSearch*>(data);
  auto* option = static_cast<COptionUI*>(c->GetInterface(L"Option"));
  if (option && option != search->except && option->GetGroup() == search->group) search->found.push_back(option);
  return nullptr;
}
}  // namespace

void COptionUI::Selected(bool selected, bool trigger) {
  CDuiString group;
  CPaintManagerUI* pm = nullptr;
  {
    DUI_LOCK;
    // Setting the current state again does nothing, so there are no repeated notifications.
    if (m_bSelected == selected) return;
    m_bSelected = selected;
    group = m_sGroupName;
    pm = m_pManager;
  }
  Invalidate();
  // Only selecting searches the group; deselecting does not, which keeps the recursion one level
  // deep. If A is selected and B is chosen, B is marked first, then A is cleared and sends its
  // change, then B sends its own. Without a manager or root there is no tree to search, and the
  // other options stay as they are.
  if (selected && !group.IsEmpty() && pm && pm->GetRoot()) {
    GroupSearch search{group, this, {}};
    pm->GetRoot()->FindControl(CollectGroup, &search, UIFIND_ALL);
    for (COptionUI* other : search.found) other->Selected(false, trigger);
  }
  if (trigger) SendNotify(DUI_MSGTYPE_SELECTCHANGED);
}

// -------------------------------------------------------------------- CEditUI

CEditUI::CEditUI() { m_sAlign = L"left"; }

LPCTSTR CEditUI::GetClass() const { return L"EditUI"; }
LPVOID CEditUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Edit")) return this;
  return CLabelUI::GetInterface(name);
}
UINT CEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

void CEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"password")) SetPasswordMode(ParseBool(value));
  else if (Is(name, L"passwordchar")) SetPasswordChar(value && *value ? *value : L'*');
  else if (Is(name, L"numberonly")) SetNumberOnly(ParseBool(value));
  else if (Is(name, L"maxchar")) SetMaxChar(static_cast<UINT>(ParseInt(value)));
  else if (Is(name, L"readonly")) SetReadOnly(ParseBool(value));
  else if (Is(name, L"autoselall")) SetAutoSelAll(ParseBool(value));
  else CLabelUI::SetAttribute(name, value);
}

// For texts set by the program: digit filter, length limit and read-only state are not applied and
// no text change is sent. The caret goes to the end.
void CEditUI::SetText(LPCTSTR text) {
  CLabelUI::SetText(text);
  DUI_LOCK;
  m_nSelStart = m_nSelEnd = m_sText.GetLength();
}

// Takes the complete new text of the field, not just the typed part. A read-only or disabled field
// ignores it without a notification; otherwise the change is sent even if the text came out the
// same.
void CEditUI::InputText(LPCTSTR text) {
  std::wstring t = text ? text : L"";
  {
    DUI_LOCK;
    if (m_bReadOnly || !m_bEnabled) return;
    // Filtering comes before cutting, so dropped characters do not use up the limit: with a
    // maximum of 5, "a123456" becomes "123456" and then "12345".
    if (m_bNumberOnly) t.erase(std::remove_if(t.begin(), t.end(), [](wchar_t c) { return !std::iswdigit(c); }), t.end());
    if (t.size() > m_uMaxChar) t.resize(m_uMaxChar);
  }
  CLabelUI::SetText(t.c_str());
  {
    DUI_LOCK;
    m_nSelStart = m_nSelEnd = static_cast<long>(t.size());
  }
  SendNotify(DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SETFOCUS) {
    // The base class handles the focus first, then the selection is made.
    CLabelUI::DoEvent(event);
    if (IsAutoSelAll()) SetSelAll();
    return;
  }
  if (event.Type == UIEVENT_KEYDOWN && event.chKey == VK_RETURN) {
    SendNotify(DUI_MSGTYPE_RETURN);
    return;
  }
  if (event.Type == UIEVENT_CHAR) {
    std::wstring t = GetText().str();
    long start = 0;
    long end = 0;
    GetSel(start, end);
    // SetSel does not order the two ends, so they are sorted here and held within the text. With
    // "abcd" and a selection from 3 to 1, typing X replaces positions 1 to 3 and gives "aXd".
    start = std::clamp<long>(std::min(start, end), 0, static_cast<long>(t.size()));
    end = std::clamp<long>(std::max(start, end), start, static_cast<long>(t.size()));
    if (event.chKey == VK_BACK) {
      // Without a selection, backspace widens the empty range by one to the left: caret 2 in
      // "abcd" removes "b". At position 0 the range stays empty and nothing is erased.
      if (start == end && start > 0) --start;
      t.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    } else if (event.chKey >= L' ') {
      t.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), 1, event.chKey);
    } else {
      return;
    }
    InputText(t.c_str());
    return;
  }
  CLabelUI::DoEvent(event);
}

bool CEditUI::IsPasswordMode() const {
  DUI_LOCK;
  return m_bPasswordMode;
}
void CEditUI::SetPasswordMode(bool on) {
  { DUI_LOCK; m_bPasswordMode = on; }
  Invalidate();
}
wchar_t CEditUI::GetPasswordChar() const {
  DUI_LOCK;
  return m_cPasswordChar;
}
void CEditUI::SetPasswordChar(wchar_t ch) {
  {
    DUI_LOCK;
    m_cPasswordChar = ch;
    // Choosing a mask character also turns masking on, so setting it after SetPasswordMode(false)
    // masks the field again.
    m_bPasswordMode = true;
  }
  Invalidate();
}
bool CEditUI::IsNumberOnly() const {
  DUI_LOCK;
  return m_bNumberOnly;
}
void CEditUI::SetNumberOnly(bool on) {
  DUI_LOCK;
  m_bNumberOnly = on;
}
UINT CEditUI::GetMaxChar() const {
  DUI_LOCK;
  return m_uMaxChar;
}
void CEditUI::SetMaxChar(UINT max) {
  DUI_LOCK;
  m_uMaxChar = max;
}
bool CEditUI::IsReadOnly() const {
  DUI_LOCK;
  return m_bReadOnly;
}
void CEditUI::SetReadOnly(bool on) {
  { DUI_LOCK; m_bReadOnly = on; }
  Invalidate();
}
bool CEditUI::IsAutoSelAll() const {
  DUI_LOCK;
  return m_bAutoSelAll;
}
void CEditUI::SetAutoSelAll(bool on) {
  DUI_LOCK;
  m_bAutoSelAll = on;
}

void CEditUI::SetSel(long start, long end) {
  {
    DUI_LOCK;
    const long len = m_sText.GetLength();
    // A negative or too large position means the end of the text. SetSelAll relies on this: 0 and
    // -1 on "abc" select 0 to 3, and passing -1 twice just puts the caret at the end.
    m_nSelStart = (start < 0 || start > len) ? len : start;
    m_nSelEnd = (end < 0 || end > len) ? len : end;
  }
  Invalidate();
}

void CEditUI::SetSelAll() { SetSel(0, -1); }

void CEditUI::GetSel(long& start, long& end) const {
  DUI_LOCK;
  start = m_nSelStart;
  end = m_nSelEnd;
}

CDuiString CEditUI::GetShownText() const {
  DUI_LOCK;
  // One mask character stands for each character, so the length shows: "abc" appears as "***". The
  // stored text is not altered.
  if (m_bPasswordMode) return CDuiString(m_cPasswordChar, m_sText.GetLength());
  return m_sText;
}

// ---------------------------------------------------------------- CRichEditUI

CRichEditUI::CRichEditUI() { m_bMultiLine = true; }
LPCTSTR CRichEditUI::GetClass() const { return L"RichEditUI"; }
LPVOID CRichEditUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"RichEdit")) return this;
  return CEditUI::GetInterface(name);
}
void CRichEditUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_KEYDOWN && event.chKey == VK_RETURN) {
    TEventUI ch = event;
    ch.Type = UIEVENT_CHAR;
    ch.chKey = L'\n';
    CEditUI::DoEvent(ch);
    return;
  }
  CEditUI::DoEvent(event);
}

void CRichEditUI::SetText(LPCTSTR text) {
  CEditUI::SetText(text);
  DUI_LOCK;
  // Only an emptied text resets the scroll position; replacing one text with another keeps it.
  if (m_sText.IsEmpty()) m_nScrollY = 0;
}

long CRichEditUI::GetTextLength() const {
  DUI_LOCK;
  return m_sText.GetLength();
}

// Edits the stored text directly instead of through InputText, so the digit filter, length limit
// and read-only state do not apply and no text change is sent. Null or empty text deletes the
// selection. With "abcd" and 1 to 3 selected, inserting "XYZ" gives "aXYZd" with the caret at 4.
void CRichEditUI::ReplaceSel(LPCTSTR text) {
  {
    DUI_LOCK;
    std::wstring t = m_sText.str();
    const long len = static_cast<long>(t.size());
    const long start = std::clamp<long>(std::min(m_nSelStart, m_nSelEnd), 0, len);
    const long end = std::clamp<long>(std::max(m_nSelStart, m_nSelEnd), start, len);
    const std::wstring insert = text ? text : L"";
    t.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), insert);
    m_sText = t.c_str();
    m_nSelStart = m_nSelEnd = start + static_cast<long>(insert.size());
  }
  Invalidate();
}

SIZE CRichEditUI::GetScrollPos() const {
  DUI_LOCK;
  return SIZE{0, m_nScrollY};
}

void CRichEditUI::SetScrollPos(SIZE pos) {
  {
    DUI_LOCK;
    // Negative positions become 0, while no upper bound is applied here. An explicit position also
    // ends the stay at the end that EndDown asked for.
    m_nScrollY = std::max<LONG>(0, pos.cy);
    m_bScrollEnd = false;
  }
  Invalidate();
}

void CRichEditUI::HomeUp() { SetScrollPos(SIZE{0, 0}); }

void CRichEditUI::EndDown() {
  {
    DUI_LOCK;
    // Only the wish to be at the end is recorded; m_nScrollY keeps its old value, so GetScrollPos
    // does not report the end position.
    m_bScrollEnd = true;
  }
  Invalidate();
}

bool CRichEditUI::IsScrolledToEnd() const {
  DUI_LOCK;
  return m_bScrollEnd;
}

// --------------------------------------------------------------------- CLedUI

LPCTSTR CLedUI::GetClass() const { return L"LedUI"; }
LPVOID CLedUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Led")) return this;
  return CLabelUI::GetInterface(name);
}
void CLedUI::TurnOn(int firstMinute, int length) { SetMinutes(firstMinute, length, true); }
void CLedUI::TurnOff(int firstMinute, int length) { SetMinutes(firstMinute, length, false); }

void CLedUI::SetMinutes(int firstMinute, int length, bool on) {
  {
    DUI_LOCK;
    // The range is clipped to minutes 0 to 59 and does not wrap into the next hour: 50 with length
    // 20 sets 50 to 59, and -5 with length 10 sets 0 to 4. A length of zero or less sets nothing.
    for (int m = std::max(0, firstMinute); m < std::min(60, firstMinute + length); ++m) m_minutes[m] = on;
  }
  Invalidate();
}

bool CLedUI::IsMinuteOn(int minute) const {
  DUI_LOCK;
  return minute >= 0 && minute < 60 && m_minutes[minute];
}

int CLedUI::GetOnCount() const {
  DUI_LOCK;
  return static_cast<int>(std::count(std::begin(m_minutes), std::end(m_minutes), true));
}

// ---------------------------------------------------------------- CDateTimeUI

CDateTimeUI::CDateTimeUI() {
  GetLocalTime(&m_sysTime);
  m_sysTime.wMilliseconds = 0;
  UpdateText();
}

LPCTSTR CDateTimeUI::GetClass() const { return L"DateTimeUI"; }
LPVOID CDateTimeUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"DateTime")) return this;
  return CLabelUI::GetInterface(name);
}

void CDateTimeUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"type")) {
    // Any value other than "time" or "datetime", including null, shows the date alone.
    SetShowType(Is(value, L"time") ? kTime : Is(value, L"datetime") ? kDateTime : kDate);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

SYSTEMTIME CDateTimeUI::GetTime() const {
  DUI_LOCK;
  return m_sysTime;
}

void CDateTimeUI::SetTime(const SYSTEMTIME* time) {
  // Null keeps the current time. A given time is stored as it is, even past the latest time; that
  // limit is applied in InputTime only.
  if (!time) return;
  {
    DUI_LOCK;
    m_sysTime = *time;
  }
  UpdateText();
}

int CDateTimeUI::GetShowType() const {
  DUI_LOCK;
  return m_nShowType;
}

void CDateTimeUI::SetShowType(int type) {
  {
    DUI_LOCK;
    m_nShowType = type;
  }
  UpdateText();
}

void CDateTimeUI::SetLatestTime(const SYSTEMTIME* time) {
  DUI_LOCK;
  // Null removes the limit. A time already shown is not pulled back when a limit is set.
  m_bHasLatest = time != nullptr;
  if (time) m_latest = *time;
}

bool CDateTimeUI::GetLatestTime(SYSTEMTIME* time) const {
  DUI_LOCK;
  // Without a limit the caller's record is left untouched, so check the result first. Null may be
  // passed just to ask whether there is a limit.
  if (m_bHasLatest && time) *time = m_latest;
  return m_bHasLatest;
}

void CDateTimeUI::InputTime(const SYSTEMTIME& time) {
  SYSTEMTIME t = time;
  {
    DUI_LOCK;
    if (!m_bEnabled) return;
    // Limiting comes before the comparison with the current time. With a limit of 2024-05-10
    // 00:00:00, entering 2024-05-11 stores the limit; entering it again changes nothing and sends
    // nothing.
    if (m_bHasLatest && TimeKey(t) > TimeKey(m_latest)) t = m_latest;
    if (TimeKey(t) == TimeKey(m_sysTime)) return;
    m_sysTime = t;
  }
  // The text is refreshed before the notification, so a handler reads the new time and the
  // matching text.
  UpdateText();
  SendNotify(DUI_MSGTYPE_DATETIMECHANGED);
}

void CDateTimeUI::UpdateText() {
  SYSTEMTIME t;
  int type;
  {
    DUI_LOCK;
    t = m_sysTime;
    type = m_nShowType;
  }
  CDuiString text;
  if (type == kTime) text.Format(L"%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  else if (type == kDateTime) text.Format(L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  else text.Format(L"%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
  CLabelUI::SetText(text);
}

// ---------------------------------------------------------------- CCalendarUI

CCalendarUI::CCalendarUI() {
  GetLocalTime(&m_shown);
  m_shown.wHour = m_shown.wMinute = m_shown.wSecond = m_shown.wMilliseconds = 0;
}

LPCTSTR CCalendarUI::GetClass() const { return L"CalendarUI"; }
LPVOID CCalendarUI::GetInterface(LPCTSTR name) {
  if (Is(name, L"Calendar")) return this;
  return CControlUI::GetInterface(name);
}

void CCalendarUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
  if (Is(name, L"month")) {
    int year = 0;
    int month = 0;
    // Expects year and month, as in "2024-2", and shows that month from its first day. Any value
    // that fails these tests leaves the shown month alone.
    if (value && std::swscanf(value, L"%d-%d", &year, &month) == 2 && month >= 1 && month <= 12 && year > 0) {
      SYSTEMTIME t{};
      t.wYear = static_cast<WORD>(year);
      t.wMonth = static_cast<WORD>(month);
      t.wDay = 1;
      SetDate(t);
    }
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

SYSTEMTIME CCalendarUI::GetDate() const {
  DUI_LOCK;
  return m_shown;
}

void CCalendarUI::SetDate(const SYSTEMTIME& date) {
  {
    DUI_LOCK;
    m_shown = date;
    const int days = DaysInMonth(date.wYear, date.wMonth);
    // A day past the month's end moves to its last day: 2024-02-31 becomes 2024-02-29.
    if (m_shown.wDay > days) m_shown.wDay = static_cast<WORD>(days);
    if (m_shown.wDay < 1) m_shown.wDay = 1;
  }
  Invalidate();
}

std::vector<SYSTEMTIME> CCalendarUI::GetSelectedDateList() const {
  DUI_LOCK;
  return m_selected;
}

// Replaces the whole selection and keeps it sorted, free of duplicates and limited to days that
// exist. Times of day are dropped. No notification is sent; ToggleDay sends its own.
void CCalendarUI::SelectDateList(const std::vector<SYSTEMTIME>& dates) {
  {
    DUI_LOCK;
    m_selected.clear();
    for (const SYSTEMTIME& d : dates) {
      if (d.wDay < 1 || d.wDay > DaysInMonth(d.wYear, d.wMonth)) continue;
      SYSTEMTIME day{};
      day.wYear = d.wYear;
      day.wMonth = d.wMonth;
      day.wDay = d.wDay;
      // The weekday is computed from the date and the caller's value ignored, which lets ToggleDay
      // pass a day without one.
      day.wDayOfWeek = static_cast<WORD>(orvo::calendar::WeekdayFromDays(orvo::calendar::DaysFromCivil(d.wYear, d.wMonth, d.wDay)));
      m_selected.push_back(day);
    }
    // std::unique removes only neighbouring equals, so sorting must come first: the 3rd, 1st and
    // 3rd become the 1st and 3rd.
    std::sort(m_selected.begin(), m_selected.end(), [](const SYSTEMTIME& a, const SYSTEMTIME& b) { return DayKey(a) < DayKey(b); });
    m_selected.erase(std::unique(m_selected.begin(), m_selected.end(),
                                 [](const SYSTEMTIME& a, const SYSTEMTIME& b) { return DayKey(a) == DayKey(b); }),
                     m_selected.end());
  }
  Invalidate();
}

bool CCalendarUI::IsDaySelected(int year, int month, int day) const {
  DUI_LOCK;
  const long long key = year * 10000LL + month * 100 + day;
  return std::any_of(m_selected.begin(), m_selected.end(), [key](const SYSTEMTIME& t) { return DayKey(t) == key; });
}

bool CCalendarUI::ToggleDay(int day) {
  std::vector<SYSTEMTIME> list;
  {
    DUI_LOCK;
    // The day counts within the shown month, so 31 is refused while April is shown.
    if (!m_bEnabled || day < 1 || day > DaysInMonth(m_shown.wYear, m_shown.wMonth)) return false;
    list = m_selected;
    const long long key = m_shown.wYear * 10000LL + m_shown.wMonth * 100 + day;
    auto it = std::find_if(list.begin(), list.end(), [key](const SYSTEMTIME& t) { return DayKey(t) == key; });
    if (it != list.end()) {
      list.erase(it);
    } else {
      SYSTEMTIME t{};
      t.wYear = m_shown.wYear;
      t.wMonth = m_shown.wMonth;
      t.wDay = static_cast<WORD>(day);
      list.push_back(t);
    }
  }
  // The changed copy goes through SelectDateList, which sorts it and fills in the weekday. The
  // item click follows, so a handler that asks for the selected dates gets the new list.
  SelectDateList(list);
  SendNotify(DUI_MSGTYPE_ITEMCLICK, static_cast<WPARAM>(day));
  return true;
}
