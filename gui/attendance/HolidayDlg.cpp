/*
 * Shows one holiday in a form and writes it back on save. InitWindow binds the controls first,
 * because the load puts the stored days straight into the pickers, while name and recurrence pass
 * through members. Save collects the controls into members, checks them, then updates or inserts
 * depending on whether the ID is above 0. A failed check or write shows a message and returns with
 * the dialog still open.
 */
#include "gui/attendance/HolidayDlg.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/attendance/Holiday.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {
constexpr wchar_t kHolidayEditName[] = L"holiday_edit_name";
constexpr wchar_t kHolidayDateBegin[] = L"holiday_date_begin";
constexpr wchar_t kHolidayDateEnd[] = L"holiday_date_end";
constexpr wchar_t kHolidayBtnCheck[] = L"holiday_btn_check";

// The picker's day as "%Y-%m-%d"; empty without a picker.
CString PickerDay(CDateTimeUI* picker) {
  if (!picker) return CString();
  return COleDateTime(picker->GetTime()).Format(L"%Y-%m-%d");
}

// A "%Y-%m-%d" text into a picker (nothing when it is no date).
void SetPickerDay(CDateTimeUI* picker, const wchar_t* text) {
  COleDateTime day;
  SYSTEMTIME st{};
  // The tests run left to right, so st is filled before SetTime reads it; a text that does not
  // parse leaves the picker's day as it was.
  if (picker && day.ParseDateTime(text) && day.GetAsSystemTime(st)) picker->SetTime(&st);
}
}  // namespace

CHolidayDlg::CHolidayDlg(int holidayId, HWND owner) : CAttendanceDlg(owner), m_nHolidayId(holidayId) {}

CDuiString CHolidayDlg::GetTitle() const { return m_nHolidayId > 0 ? L"Modify Holiday" : L"Add Holiday"; }

void CHolidayDlg::BindControls() {
  m_pEditName = FindControlAs<CEditUI>(m_pm, kHolidayEditName, L"Edit");
  m_pOptEveryYear = FindControlAs<COptionUI>(m_pm, kHolidayBtnCheck, L"Option");
  m_pDateBegin = FindControlAs<CDateTimeUI>(m_pm, kHolidayDateBegin, L"DateTime");
  m_pDateEnd = FindControlAs<CDateTimeUI>(m_pm, kHolidayDateEnd, L"DateTime");
}

void CHolidayDlg::InitWindow() {
  BindControls();
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) title->SetText(GetTitle());
  if (m_nHolidayId > 0) {
    RunGuarded(GetHWND(), LOG_FUNC, [&] {
      // Without a record the members keep their defaults, so the form shows an empty name and a
      // cleared option.
      if (std::unique_ptr<HolidayInfo> info = CHolidayManager::GetInstance()->GetHolidayByID(m_nHolidayId)) {
        m_sLoadedName = info->Name;
        SetPickerDay(m_pDateBegin, info->PeriodBegin);
        SetPickerDay(m_pDateEnd, info->PeriodEnd);
        m_bEveryYear = info->Repeatability == 1;
      }
    });
  }
  if (m_pEditName) m_pEditName->SetText(m_sLoadedName);
  if (m_pOptEveryYear) m_pOptEveryYear->Selected(m_bEveryYear, true);
}

void CHolidayDlg::CollectValues() {
  m_sName = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  m_sBegin = PickerDay(m_pDateBegin);
  m_sEnd = PickerDay(m_pDateEnd);
  m_bEveryYear = m_pOptEveryYear && m_pOptEveryYear->IsSelected();
}

void CHolidayDlg::Save() {
  CollectValues();
  if (m_sName.IsEmpty()) {
    ShowMessage(L"Please enter the holiday name.");
    return;
  }
  // Zero-padded year-month-day texts sort like the dates they name: "2024-09-30" is below
  // "2024-10-01". Equal days pass, which allows a holiday of one day.
  if (m_sBegin.str() > m_sEnd.str()) {
    ShowMessage(L"The end time of holiday cannot be earlier than start time of holiday.");
    return;
  }
  HolidayInfo info;
  SafeWcscpy(info.Name, std::size(info.Name), m_sName);
  SafeWcscpy(info.PeriodBegin, std::size(info.PeriodBegin), m_sBegin);
  SafeWcscpy(info.PeriodEnd, std::size(info.PeriodEnd), m_sEnd);
  info.Repeatability = m_bEveryYear ? 1 : 0;
  CHolidayManager* holidays = CHolidayManager::GetInstance();
  if (m_nHolidayId > 0) {
    // The name is looked up only when it changed; otherwise the record would collide with itself
    // and a change of dates alone would be refused.
    if (m_sName != m_sLoadedName && holidays->GetHolidayCountByName(m_sName)) {
      ShowMessage(L"The Holiday Name has already existed.");
      return;
    }
    info.ID = m_nHolidayId;
    // Only a negative result counts as a failure here, so zero passes as success.
    if (holidays->UpdateHoliday(&info) < 0) {
      ShowMessage(L"Modifying holiday failed.");
      return;
    }
  } else {
    if (holidays->GetHolidayCountByName(m_sName)) {
      ShowMessage(L"The Holiday Name has already existed.");
      return;
    }
    if (holidays->InsertHoliday(&info) < 0) {
      ShowMessage(L"Adding holiday failed.");
      return;
    }
  }
  Close(IDOK);
}
