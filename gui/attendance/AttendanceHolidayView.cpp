/*
 * Fits the holiday records to the shared attendance list page. The base class gets the control
 * names, texts and record operations from here; ReadPage keeps the records it read in m_records,
 * and AddRows turns them into rows, so a read has to come first.
 */
#include "gui/attendance/AttendanceHolidayView.h"

#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/HolidayDlg.h"

namespace {

// Matched by position, so an entry added, dropped or moved shifts the meaning of those after it.
// The page and its rows share this one table.
const AttendanceListNames kHolidayNames = {
    L"attendance_list",
    L"attendance_checkbox_checkall",
    L"attendance_btn_new",
    L"attendance_btn_delete",
    L"attendance_btn_search",
    L"attendance_btn_reset",
    L"attendance_btn_first_page",
    L"attendance_btn_pre_page",
    L"attendance_btn_next_page",
    L"attendance_btn_last_page",
    L"attendance_btn_page_go",
    L"attendance_edit_search",
    L"attendance_combo_page",
    L"attendance_edit_page_go",
    L"attendance_lab_page_count",
    L"attendance_lab_page",
    L"holiday_list_item",
    L"attendance_checkbox_access_group_item",
    L"attendance_lab_id",
    L"attendance_btn_item_edit",
    L"attendance_btn_item_delete",
};

// Also matched by position: the question for one holiday, the question for several, and the
// failure message.
const AttendanceListTexts kHolidayTexts = {
    L"Are you sure you want to delete this holiday?",
    L"Are you sure you want to delete these holidays?",
    L"Deleting holiday failed.",
};

}  // namespace

CAttendanceHolidayListItem::CAttendanceHolidayListItem(CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendanceHolidayListItem.xml", kHolidayNames) {}

void CAttendanceHolidayListItem::SetData(const HolidayInfo& info) {
  SetIdLabel(info.ID, FormatWString(L"%u", static_cast<unsigned>(info.ID)).c_str());
  SetLabel(L"attendance_lab_name", info.Name);
  SetLabel(L"attendance_lab_period", FormatWString(L"%s - %s", info.PeriodBegin, info.PeriodEnd).c_str());
  SetLabel(L"attendance_lab_day", FormatWString(L"%d", GetDaysBetween(info.PeriodEnd, info.PeriodBegin)).c_str());
  // Only 1 and 0 have a text; any other stored value shows a blank label.
  SetLabel(L"attendance_lab_repeatabilitye",
           info.Repeatability == 1 ? L"Every Year" : info.Repeatability == 0 ? L"No" : L"");
}

CAttendanceHolidayView::CAttendanceHolidayView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendanceHolidayView.xml", kHolidayNames, kHolidayTexts) {}

int CAttendanceHolidayView::ReadPage(int offset, int count, const CString& search) {
  m_records = CHolidayManager::GetInstance()->GetHolidayList(offset, count, search);
  // Returns the number of records actually read, which can be less than count on the last page.
  return static_cast<int>(m_records.size());
}

int CAttendanceHolidayView::ReadCount(const CString& search) {
  return CHolidayManager::GetInstance()->GetHolidayCount(search);
}

void CAttendanceHolidayView::AddRows() {
  for (const HolidayInfo& info : m_records) {
    auto* row = new CAttendanceHolidayListItem(GetManager());
    row->SetData(info);
    AddRow(row);
  }
}

bool CAttendanceHolidayView::DeleteRecords(const std::vector<int>& ids) {
  // Only a negative result counts as failure; a delete that reports 0 is still a success.
  return CHolidayManager::GetInstance()->DeleteHolidayByVector(ids) >= 0;
}

bool CAttendanceHolidayView::DeleteRecord(int id) { return CHolidayManager::GetInstance()->DeleteHoliday(id) >= 0; }

int CAttendanceHolidayView::ShowDialog(CAttendanceListItem* row) {
  // No row means a new holiday, passed to the dialog as ID 0. The dialog's close code goes back to
  // the page.
  CHolidayDlg dlg(row ? row->GetId() : 0, GetOwnerWindow());
  return dlg.ShowModal();
}
