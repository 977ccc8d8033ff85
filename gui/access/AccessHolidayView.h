#pragma once
// The access holidays page of the access module (tab 1): the holiday list
// on one side, on the other the editor of one holiday: its name, the
// repeat-by-year option, a year combo and twelve month calendars in which
// the operator picks the days of that year. The editor shows either the
// holiday selected in the list or a new one (no row selected).
//
// A holiday may hold days of several years (a range across New Year): the
// calendars show one year at a time, and a submit replaces only the days
// of the year shown; the stored days of other years stay.
#include <list>
#include <vector>

#include "data/holiday/AccessHoliday.h"
#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kAccessHolidayViewLayout[] = L"AccessHolidayView.xml";
// The row layout the attendance shift list shares.
inline constexpr wchar_t kAccessHolidayListItemLayout[] = L"AttendanceShiftListItem.xml";
inline constexpr wchar_t kAccessHolidayList[] = L"access_holiday_list";
inline constexpr wchar_t kAccessHolidayEditSearch[] = L"access_holiday_edit_search";
inline constexpr wchar_t kAccessHolidayEditName[] = L"access_holiday_edit_name";
inline constexpr wchar_t kAccessHolidayBtnRepeat[] = L"access_holiday_btn_Repeat";
inline constexpr wchar_t kAccessHolidayComboYear[] = L"access_holiday_combo_year";
inline constexpr wchar_t kAccessHolidayBtnNew[] = L"access_holiday_btn_new";
inline constexpr wchar_t kAccessHolidayBtnClear[] = L"access_holiday_btn_clear";
inline constexpr wchar_t kAccessHolidayBtnDelete[] = L"access_holiday_btn_delete";
inline constexpr wchar_t kAccessHolidayBtnConfirm[] = L"access_holiday_btn_confirm";
inline constexpr wchar_t kAccessHolidayBtnCancel[] = L"access_holiday_btn_cancel";
inline constexpr wchar_t kAccessHolidayBtnSearch[] = L"access_holiday_btn_search";
// The calendars, January to December; the layout fixes each one's month.
inline constexpr const wchar_t* kHolidayCalendars[12] = {
    L"calendar_january", L"calendar_february", L"calendar_march",     L"calendar_april",
    L"calendar_may",     L"calendar_june",     L"calendar_july",      L"calendar_august",
    L"calendar_september", L"calendar_october", L"calendar_november", L"calendar_december"};
// The year combo's change reaches the page as this window message (wParam
// the new item index, lParam the old one).
inline constexpr UINT kHolidayYearChangedMessage = WM_USER + 100;
// The first year of the year combo; its last is the current year + 29.
inline constexpr int kHolidayFirstYear = 2022;
inline constexpr int kHolidayYearsAhead = 29;

inline constexpr wchar_t kTextEnterHolidayName[] = L"Please enter the holiday name.";
inline constexpr wchar_t kTextHolidayNameExists[] = L"The Holiday Name has already existed.";
inline constexpr wchar_t kTextDiscardHolidayChanges[] =
    L"Do you want to discard the changes? If yes, the new page will be loaded, otherwise please submit manually!";
inline constexpr wchar_t kTextClearHolidayDates[] = L"Are you sure you want to clear all holiday date?";
inline constexpr wchar_t kTextConfirmDeleteHoliday[] = L"Are you sure you want to delete this holiday?";
inline constexpr wchar_t kTextHolidaySubmitted[] = L"Submitted successfully!";
inline constexpr wchar_t kTextAddHolidayFailed[] = L"Add Holiday failed.";
inline constexpr wchar_t kTextModifyHolidayFailed[] = L"Modify Holiday failed.";
inline constexpr wchar_t kTextDeleteHolidayFailed[] = L"Delete Holiday failed.";

// The days to store when a holiday is submitted from the year shown: the
// picked days (of that year) and the stored days of every other year,
// ascending, each once.
std::list<SYSTEMTIME> HolidayDaysToSubmit(const std::vector<SYSTEMTIME>& picked, const std::list<SYSTEMTIME>& stored,
                                          int shownYear);
// The days of a list that fall in a year, in list order.
std::vector<SYSTEMTIME> HolidayDaysOfYear(const std::list<SYSTEMTIME>& days, int year);

// One row of the holiday list: the ID (text and tag of lab_id) and the name.
class CAccessHolidayListItem : public CListItemBase {
 public:
  CAccessHolidayListItem(CPaintManagerUI* manager, const AccessHolidayItem& holiday);
  // -1 without lab_id.
  int GetID() const;
};

class CAccessHolidayView : public CBaseView, public IMessageFilterUI {
 public:
  explicit CAccessHolidayView(CPaintManagerUI* manager);
  ~CAccessHolidayView() override;

  // Only notifications of this page's own controls reach its map.
  void Notify(TNotifyUI& msg) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Binds the controls, fills the year combo, then Refresh.
  void OnWindowInit(TNotifyUI& msg) override;
  // The list again; its first holiday is shown (a new one when none).
  void Refresh();

  // The ID of the holiday selected in the list; 0 for none.
  int GetSelectedHoliday() const;
  // The picked days of the twelve calendars, January to December, each
  // calendar's days of its shown year and month.
  std::vector<SYSTEMTIME> CollectPickedDays() const;
  // The year the calendars show (0 without calendars).
  int GetShownYear() const;
  CComboUI* GetYearCombo() const { return m_pComboYear; }

 protected:
  void OnYearSelected(TNotifyUI& msg);
  void OnHolidaySelected(TNotifyUI& msg);
  void OnBtnClearClicked(TNotifyUI& msg);
  void OnBtnNewClicked(TNotifyUI& msg);
  void OnBtnDeleteClicked(TNotifyUI& msg);
  void OnBtnConfirmClicked(TNotifyUI& msg);
  void OnBtnCancelClicked(TNotifyUI& msg);
  void OnBtnSearchClicked(TNotifyUI& msg);
  void OnYearChanged(int oldIndex, int newIndex);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void FillList();
  void FillYears();
  void LoadHoliday(int id);
  void NewHoliday();
  // Shows a year: the combo's item of it (none outside the combo's years)
  // and every calendar; then the given days are the picked ones.
  void ShowYear(int year, const std::vector<SYSTEMTIME>& days);
  void SelectRow(int id, bool notify);
  // A stored holiday (false when it is gone or cannot be read; a database
  // error is shown when `tell`).
  bool ReadHoliday(int id, AccessHolidayInfo* info, bool tell);
  void Tell(LPCTSTR text);
  HWND Owner() const;

  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CEditUI* m_pEditName = nullptr;
  COptionUI* m_pRepeat = nullptr;
  CComboUI* m_pComboYear = nullptr;
  CButtonUI* m_pBtnNew = nullptr;
  CCalendarUI* m_pCalendars[12] = {};
};
