/*
 * Edits named holidays, each a set of days that may span several years, with twelve calendars
 * showing one year at a time. The list selection decides the mode: a selected row means a stored
 * holiday is being edited, no selection means a new one. Selecting a row loads the holiday into
 * the fields, and Confirm merges the days picked in the shown year with the stored days of the
 * other years. A year change is posted as a window message and handled after the combo has
 * finished, while the calendars still show the year being left. Picks and field changes live only
 * in the controls until Confirm.
 */
#include "gui/access/AccessHolidayView.h"

#include <algorithm>
#include <map>

#include "core/log/Logger.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabName[] = L"lab_name";
constexpr wchar_t kTextSelectHoliday[] = L"Please select the objects you want to operate.";

// Turns a date into a number that sorts by time: 5 March 2024 becomes 20240305. Time of day and
// weekday play no part, so two values for the same day get the same key.
long long DayKey(const SYSTEMTIME& day) { return day.wYear * 10000LL + day.wMonth * 100 + day.wDay; }

// Copies the date alone; weekday and time fields stay zero.
SYSTEMTIME Day(const SYSTEMTIME& from) {
  SYSTEMTIME day{};
  day.wYear = from.wYear;
  day.wMonth = from.wMonth;
  day.wDay = from.wDay;
  return day;
}

// Lengths are compared as well as days, so {1 May} differs from {1 May, 3 May}. The comparison
// goes position by position, so both lists must be in the same order.
bool SameDays(const std::vector<SYSTEMTIME>& a, const std::vector<SYSTEMTIME>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SYSTEMTIME& x, const SYSTEMTIME& y) { return DayKey(x) == DayKey(y); });
}

int CurrentYear() { return COleDateTime::GetCurrentTime().GetYear(); }

}  // namespace

std::list<SYSTEMTIME> HolidayDaysToSubmit(const std::vector<SYSTEMTIME>& picked, const std::list<SYSTEMTIME>& stored,
                                          int shownYear) {
  // The map sorts by day and drops duplicates, so the result is ascending, as LoadHoliday expects
  // when it takes the first day as the earliest.
  std::map<long long, SYSTEMTIME> days;
  for (const SYSTEMTIME& day : stored) {
    // Stored days of the shown year are left out because the picks replace them; otherwise a day
    // the user unpicked would come back. With 25 Dec 2024 and 1 May 2025 stored, 2025 shown and 2
    // June 2025 picked, the result is 25 Dec 2024 and 2 June 2025.
    if (day.wYear != shownYear) days.emplace(DayKey(day), Day(day));
  }
  for (const SYSTEMTIME& day : picked) days.emplace(DayKey(day), Day(day));
  std::list<SYSTEMTIME> result;
  for (const auto& entry : days) result.push_back(entry.second);
  return result;
}

// The order of the input is kept, so ascending stored days stay ascending for SameDays.
std::vector<SYSTEMTIME> HolidayDaysOfYear(const std::list<SYSTEMTIME>& days, int year) {
  std::vector<SYSTEMTIME> result;
  for (const SYSTEMTIME& day : days) {
    if (day.wYear == year) result.push_back(day);
  }
  return result;
}

// --------------------------------------------------------------- the row

CAccessHolidayListItem::CAccessHolidayListItem(CPaintManagerUI* manager, const AccessHolidayItem& holiday)
    : CListItemBase(manager, kAccessHolidayListItemLayout) {
  if (CControlUI* id = FindRowControl(kLabId)) {
    CDuiString text;
    text.Format(L"%u", static_cast<unsigned>(holiday.ID));
    id->SetText(text);
    // The tag carries the ID for GetID, which therefore need not parse the label's text.
    id->SetTag(static_cast<UINT_PTR>(holiday.ID));
  }
  if (CControlUI* name = FindRowControl(kLabName)) name->SetText(holiday.Name);
}

int CAccessHolidayListItem::GetID() const {
  CControlUI* id = FindRowControl(kLabId);
  return id ? static_cast<int>(id->GetTag()) : -1;
}

// --------------------------------------------------------------- the page

DUI_BEGIN_MESSAGE_MAP(CAccessHolidayView, CBaseView)
DUI_ON_ITEMSELECT_CTRNAME(kAccessHolidayComboYear, CAccessHolidayView::OnYearSelected)
DUI_ON_ITEMSELECT_CTRNAME(kAccessHolidayList, CAccessHolidayView::OnHolidaySelected)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnClear, CAccessHolidayView::OnBtnClearClicked)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnNew, CAccessHolidayView::OnBtnNewClicked)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnDelete, CAccessHolidayView::OnBtnDeleteClicked)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnConfirm, CAccessHolidayView::OnBtnConfirmClicked)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnCancel, CAccessHolidayView::OnBtnCancelClicked)
DUI_ON_CLICK_CTRNAME(kAccessHolidayBtnSearch, CAccessHolidayView::OnBtnSearchClicked)
DUI_END_MESSAGE_MAP()

CAccessHolidayView::CAccessHolidayView(CPaintManagerUI* manager) : CBaseView(manager) {
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessHolidayViewLayout, nullptr, nullptr, manager, nullptr)) Add(root);
  // The filter brings the posted year message to MessageHandler. The destructor has to take it off
  // again, or the manager would go on calling a destroyed view.
  if (m_pManager) m_pManager->AddMessageFilter(this);
}

CAccessHolidayView::~CAccessHolidayView() {
  if (m_pManager) m_pManager->RemoveMessageFilter(this);
}

HWND CAccessHolidayView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

void CAccessHolidayView::Tell(LPCTSTR text) { ShowMessageBox(Owner(), kCaptionConfirmation, text, MB_OK); }

void CAccessHolidayView::Notify(TNotifyUI& msg) {
  // Other pages of the window use names like these too.
  if (msg.sType != DUI_MSGTYPE_WINDOWINIT && !IsInSubtree(this, msg.pSender)) return;
  CBaseView::Notify(msg);
}

LRESULT CAccessHolidayView::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Passed on in any case.
  bHandled = false;
  // wParam holds the new combo index and lParam the old one, the reverse of the parameter order.
  // The casts to int bring back an index of -1.
  if (uMsg == kHolidayYearChangedMessage) OnYearChanged(static_cast<int>(lParam), static_cast<int>(wParam));
  return 0;
}

void CAccessHolidayView::OnWindowInit(TNotifyUI&) {
  // A control absent from the layout leaves a null pointer, so the other methods test these
  // members before use. The years are filled in before Refresh because showing a holiday selects
  // its year in the combo.
  m_pList = FindSubControlAs<CListUI>(this, kAccessHolidayList, L"List");
  m_pEditSearch = FindSubControlAs<CEditUI>(this, kAccessHolidayEditSearch, L"Edit");
  m_pEditName = FindSubControlAs<CEditUI>(this, kAccessHolidayEditName, L"Edit");
  m_pRepeat = FindSubControlAs<COptionUI>(this, kAccessHolidayBtnRepeat, L"Option");
  m_pComboYear = FindSubControlAs<CComboUI>(this, kAccessHolidayComboYear, L"Combo");
  m_pBtnNew = FindSubControlAs<CButtonUI>(this, kAccessHolidayBtnNew, L"Button");
  for (int month = 0; month < 12; ++month) {
    m_pCalendars[month] = FindSubControlAs<CCalendarUI>(this, kHolidayCalendars[month], L"Calendar");
  }
  FillYears();
  Refresh();
}

void CAccessHolidayView::FillYears() {
  if (!m_pComboYear) return;
  m_pComboYear->RemoveAll();
  // The years run without gaps from kHolidayFirstYear, so an item's index is its year minus that
  // first year; ShowYear relies on this. With a first year of 2020, a current year of 2024 and 5
  // years ahead, the items would be 2020 to 2029. A clock set before the first year still yields a
  // filled list.
  const int last = std::max(CurrentYear(), kHolidayFirstYear) + kHolidayYearsAhead;
  for (int year = kHolidayFirstYear; year <= last; ++year) {
    auto* item = new CListLabelElementUI;
    CDuiString text;
    text.Format(L"%d", year);
    item->SetText(text);
    item->SetTag(static_cast<UINT_PTR>(year));
    item->SetAttribute(L"autotranstext", L"true");
    m_pComboYear->Add(item);
  }
}

// Selects the first row with notification, which leads through OnHolidaySelected to LoadHoliday.
// An empty list sends no such notification, so the fields are cleared directly.
void CAccessHolidayView::Refresh() {
  FillList();
  if (m_pList && m_pList->GetCount() > 0) {
    m_pList->SelectItem(0, false, true);  // its notification shows the holiday
  } else {
    NewHoliday();
  }
}

void CAccessHolidayView::FillList() {
  if (!m_pList) return;
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  std::list<AccessHolidayItem> holidays;
  // If the read fails, the local list stays empty and the rows shown so far are removed all the
  // same.
  RunGuarded(Owner(), LOG_FUNC, [&] { holidays = CAccessHolidayManager::GetInstance()->GetAccessHolidayList(search); });
  m_pList->RemoveAll();
  for (const AccessHolidayItem& holiday : holidays) {
    auto* item = new CAccessHolidayListItem(m_pManager, holiday);
    // An item without a row has nothing to put in the list and is freed here. The others are found
    // again later through their row's tag.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    m_pList->Add(item->GetRow());
  }
}

int CAccessHolidayView::GetSelectedHoliday() const {
  if (!m_pList) return 0;
  CControlUI* row = m_pList->GetItemAt(m_pList->GetCurSel());
  auto* item = dynamic_cast<CAccessHolidayListItem*>(CListItemBase::FromLiveTag(row));
  const int id = item ? item->GetID() : 0;
  // Zero stands for "no stored holiday" throughout this page, so GetID's -1 is turned into 0 as
  // well.
  return id > 0 ? id : 0;
}

// With notify the selection also loads the holiday; without it the fields keep what they show. An
// ID not in the list, for example one hidden by the search, leaves the selection alone.
void CAccessHolidayView::SelectRow(int id, bool notify) {
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    auto* item = dynamic_cast<CAccessHolidayListItem*>(CListItemBase::FromLiveTag(m_pList->GetItemAt(i)));
    if (item && item->GetID() == id) {
      m_pList->SelectItem(i, false, notify);
      return;
    }
  }
}

int CAccessHolidayView::GetShownYear() const {
  // ShowYear sets the calendars to the same year, so the first one present speaks for all. Zero
  // means there is no calendar.
  for (CCalendarUI* calendar : m_pCalendars) {
    if (calendar) return calendar->GetDate().wYear;
  }
  return 0;
}

std::vector<SYSTEMTIME> CAccessHolidayView::CollectPickedDays() const {
  std::vector<SYSTEMTIME> days;
  for (CCalendarUI* calendar : m_pCalendars) {
    if (!calendar) continue;
    const SYSTEMTIME shown = calendar->GetDate();
    for (const SYSTEMTIME& day : calendar->GetSelectedDateList()) {
      // Each calendar answers only for its own month. A 1 April selected in the March calendar is
      // skipped here and is taken from the April calendar if it is picked there.
      if (day.wYear == shown.wYear && day.wMonth == shown.wMonth) days.push_back(Day(day));
    }
  }
  return days;
}

void CAccessHolidayView::ShowYear(int year, const std::vector<SYSTEMTIME>& days) {
  if (m_pComboYear) {
    // The combo has no item for a year outside its range.
    const int index = std::max(year, kHolidayFirstYear) - kHolidayFirstYear;
    // Selected without notification: otherwise showing a holiday would itself be reported as a
    // year change by the user.
    m_pComboYear->SelectItem(index < m_pComboYear->GetCount() ? index : -1, false, false);
  }
  for (CCalendarUI* calendar : m_pCalendars) {
    if (!calendar) continue;
    // A year of 0 leaves the calendars at the year they have. Otherwise only the year is replaced,
    // so each calendar keeps its month.
    if (year > 0) {
      SYSTEMTIME shown = calendar->GetDate();
      shown.wYear = static_cast<WORD>(year);
      calendar->SetDate(shown);
    }
    const SYSTEMTIME shown = calendar->GetDate();
    std::vector<SYSTEMTIME> picked;
    for (const SYSTEMTIME& day : days) {
      if (day.wYear == shown.wYear && day.wMonth == shown.wMonth) picked.push_back(day);
    }
    // Called for an empty list too, so that picks from the previous holiday or year disappear.
    calendar->SelectDateList(picked);
  }
}

// False means either that the read failed or that no such holiday exists. The tell flag decides
// only whether a failed read is shown to the user or just logged.
bool CAccessHolidayView::ReadHoliday(int id, AccessHolidayInfo* info, bool tell) {
  bool found = false;
  const auto read = [&] { found = CAccessHolidayManager::GetInstance()->GetAccessHolidayByID(id, info); };
  const bool ran = tell ? RunGuarded(Owner(), LOG_FUNC, read) : RunLogged(LOG_FUNC, read);
  return ran && found;
}

void CAccessHolidayView::LoadHoliday(int id) {
  AccessHolidayInfo holiday;
  // A failed read returns before any field is touched, so the form never mixes two holidays.
  if (!ReadHoliday(id, &holiday, true)) return;
  if (m_pEditName) m_pEditName->SetText(holiday.Name);
  if (m_pRepeat) m_pRepeat->Selected(holiday.IsRepeatByYear, true);
  // The days are ascending: the first is the earliest.
  const int year = holiday.Days.empty() ? CurrentYear() : holiday.Days.front().wYear;
  // Only one year fits the calendars. A holiday with 25 Dec 2024 and 1 Jan 2025 opens at 2024 with
  // one day picked; the other appears when 2025 is chosen.
  ShowYear(year, HolidayDaysOfYear(holiday.Days, year));
}

void CAccessHolidayView::NewHoliday() {
  if (m_pEditName) m_pEditName->SetText(L"");
  if (m_pRepeat) m_pRepeat->Selected(false, true);
  // Without the combo 0 is passed, which keeps the calendars' year. Otherwise the year is raised
  // to the first one the combo offers.
  ShowYear(m_pComboYear ? std::max(CurrentYear(), kHolidayFirstYear) : 0, {});
}

void CAccessHolidayView::OnYearSelected(TNotifyUI& msg) {
  // The question a year change may ask comes after the combo's own work.
  ::PostMessageW(Owner(), kHolidayYearChangedMessage, msg.wParam, msg.lParam);
}

void CAccessHolidayView::OnYearChanged(int oldIndex, int newIndex) {
  if (newIndex == -1 || !m_pComboYear) return;
  CControlUI* item = m_pComboYear->GetItemAt(newIndex);
  if (!item) return;
  const int year = static_cast<int>(item->GetTag());
  const int selected = GetSelectedHoliday();
  // The calendars have not moved yet, so these picks and GetShownYear belong to the year being
  // left.
  const std::vector<SYSTEMTIME> picked = CollectPickedDays();
  const auto discardRefused = [&] {
    if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextDiscardHolidayChanges, MB_YESNO) == IDYES) return false;
    // On a refusal the combo goes back without notification, as a notified selection would post
    // another year change and ask again.
    m_pComboYear->SelectItem(oldIndex, false, false);
    return true;
  };
  if (selected == 0) {
    // A new holiday: any picked day is unsaved.
    if (!picked.empty() && oldIndex != -1 && discardRefused()) return;
    ShowYear(year, {});
    return;
  }
  // A stored holiday: the days picked in the year left are compared with
  // its stored days of that year.
  AccessHolidayInfo stored;
  ReadHoliday(selected, &stored, false);
  // The question comes last in the condition, so it appears only when the picks differ from the
  // stored days. An old index of -1 means there was no earlier year to go back to, and nothing is
  // asked.
  if (!picked.empty() && oldIndex != -1 && !SameDays(picked, HolidayDaysOfYear(stored.Days, GetShownYear())) &&
      discardRefused()) {
    return;
  }
  // The new year is filled from the stored holiday, so picks discarded in the year left are gone
  // when the user returns to it.
  ShowYear(year, HolidayDaysOfYear(stored.Days, year));
}

void CAccessHolidayView::OnHolidaySelected(TNotifyUI&) {
  if (const int id = GetSelectedHoliday()) {
    LoadHoliday(id);
  } else {
    NewHoliday();
  }
}

void CAccessHolidayView::OnBtnNewClicked(TNotifyUI&) {
  const int id = GetSelectedHoliday();
  if (id == 0) return;
  // The button's tag remembers the holiday that was selected, so Cancel can return to it. The list
  // is then deselected silently, since NewHoliday clears the fields itself.
  if (m_pBtnNew) m_pBtnNew->SetTag(static_cast<UINT_PTR>(id));
  if (m_pList) m_pList->SelectItem(-1, false, false);
  NewHoliday();
}

void CAccessHolidayView::OnBtnCancelClicked(TNotifyUI&) {
  // For a stored holiday, cancelling means loading it again over the unsaved changes.
  if (const int id = GetSelectedHoliday()) {
    LoadHoliday(id);
    return;
  }
  const int kept = m_pBtnNew ? static_cast<int>(m_pBtnNew->GetTag()) : 0;
  // The remembered ID is used once. If its row is no longer in the list, nothing becomes selected
  // and the form is cleared instead.
  if (m_pBtnNew) m_pBtnNew->SetTag(0);
  if (kept > 0) SelectRow(kept, true);  // its notification loads it
  if (GetSelectedHoliday() == 0) NewHoliday();
}

void CAccessHolidayView::OnBtnClearClicked(TNotifyUI&) {
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextClearHolidayDates, MB_YESNO) != IDYES) return;
  for (CCalendarUI* calendar : m_pCalendars) {
    // Empties the shown year only. Stored days of other years survive the next Confirm through
    // HolidayDaysToSubmit.
    if (calendar) calendar->SelectDateList({});
  }
}

void CAccessHolidayView::OnBtnDeleteClicked(TNotifyUI&) {
  const int id = GetSelectedHoliday();
  if (id == 0) return Tell(kTextSelectHoliday);
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteHoliday, MB_YESNO) != IDYES) return;
  bool deleted = false;
  RunLogged(LOG_FUNC, [&] { deleted = CAccessHolidayManager::GetInstance()->DeleteAccessHoliday(id); });
  if (!deleted) Tell(kTextDeleteHolidayFailed);
  // The list is read again after a failure too, so it shows what the store really holds.
  Refresh();
}

void CAccessHolidayView::OnBtnSearchClicked(TNotifyUI&) { Refresh(); }

void CAccessHolidayView::OnBtnConfirmClicked(TNotifyUI&) {
  const CString name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  if (name.IsEmpty()) return Tell(kTextEnterHolidayName);
  const bool repeat = m_pRepeat && m_pRepeat->IsSelected();
  const std::vector<SYSTEMTIME> picked = CollectPickedDays();
  CAccessHolidayManager* holidays = CAccessHolidayManager::GetInstance();
  const HWND owner = Owner();
  bool used = false;
  if (const int id = GetSelectedHoliday()) {
    AccessHolidayInfo stored;
    bool found = false;
    // The stored holiday is read again at this point because its name and its days of other years
    // are needed for the update.
    if (!RunGuarded(owner, LOG_FUNC, [&] { found = holidays->GetAccessHolidayByID(id, &stored); })) return;
    if (!found) return Tell(kTextModifyHolidayFailed);
    // The name is checked only if it changed; an unchanged one would be found in use by this very
    // holiday.
    if (name != stored.Name) {
      if (!RunGuarded(owner, LOG_FUNC, [&] { used = holidays->IsAccessHolidayNameUsed(name); })) return;
      if (used) return Tell(kTextHolidayNameExists);
    }
    // The days of other years than the one shown stay as they are.
    bool saved = false;
    RunLogged(LOG_FUNC, [&] {
      saved = holidays->UpdateAccessHoliday(id, name, repeat, HolidayDaysToSubmit(picked, stored.Days, GetShownYear()));
    });
    if (!saved) return Tell(kTextModifyHolidayFailed);
    FillList();
    // Refilling the list drops the selection, so it is restored by ID. No notification is sent,
    // because loading the holiday would move the calendars to its earliest year.
    SelectRow(id, false);
  } else {
    if (!RunGuarded(owner, LOG_FUNC, [&] { used = holidays->IsAccessHolidayNameUsed(name); })) return;
    if (used) return Tell(kTextHolidayNameExists);
    int newId = -1;
    // A new holiday has no stored days to keep, so the call only sorts the picks and removes
    // duplicates.
    RunLogged(LOG_FUNC, [&] { newId = holidays->InsertAccessHoliday(name, repeat, HolidayDaysToSubmit(picked, {}, 0)); });
    if (newId < 1) return Tell(kTextAddHolidayFailed);
    FillList();
    // Once its row is selected, the new holiday counts as stored, and the next Confirm updates it
    // instead of adding another.
    SelectRow(newId, false);
  }
  Tell(kTextHolidaySubmitted);
}
