/*
 * Turns attendance periods into list rows and supplies the period-specific steps of the shared
 * list page. ReadPage fills m_records and AddRows builds rows from that vector, so a read has to
 * come before the rows are made. Every row keeps its own copy of its record, and the edit dialog
 * and the default-period check work from that copy. Deletion of the default period is blocked
 * through disabled buttons, while periods used by a shift are refused in CanDelete.
 */
#include "gui/attendance/AttendanceTimetableView.h"

#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "data/attendance/Shift.h"
#include "gui/attendance/AttendanceTimetableDlg.h"

namespace {

// The entries are matched to the fields by position and are all plain strings, so swapping two of
// them still compiles but binds the wrong control.
const AttendanceListNames kTimetableNames = {
    L"timetable_list",
    L"timetable_checkbox_checkall",
    L"timetable_btn_new",
    L"timetable_btn_delete",
    L"timetable_btn_search",
    L"timetable_btn_reset",
    L"timetable_btn_first_page",
    L"timetable_btn_pre_page",
    L"timetable_btn_next_page",
    L"timetable_btn_last_page",
    L"timetable_btn_page_go",
    L"timetable_edit_search",
    L"timetable_combo_page",
    L"timetable_edit_page_go",
    L"timetable_lab_page_count",
    L"timetable_lab_page",
    L"timetable_list_item",
    L"checkbox_item",
    L"lab_id",
    L"btn_item_edit",
    L"btn_item_delete",
};

const AttendanceListTexts kTimetableTexts = {
    L"Are you sure you want to delete this period?",
    L"Are you sure you want to delete these periods?",
    L"Deleting period failed.",
};

AttendanceListRules TimetableRules() {
  AttendanceListRules rules;
  rules.reloadAfterFailedBatchDelete = false;
  rules.searchKeepsPage = true;
  rules.checkAllFollowsRows = true;
  rules.openOnDoubleClick = false;
  rules.onlyWhileVisible = true;
  return rules;
}

}  // namespace

// Only the hour and minute of the end are printed, so a window that runs into the next day shows
// an end earlier than its start: "09:30" gives "09:30 -- 09:29". The start is shown as the text
// passed in, not reformatted.
CString FlexibleFreeCheckWindow(const CString& start) {
  const COleDateTime from = StringToDateTime(start);
  if (!IsDateTimeValid(from)) return CString();
  const COleDateTime to = from + COleDateTimeSpan(0, 23, 59, 0);
  return FormatWString(L"%s -- %s", start.GetString(), to.Format(L"%H:%M").GetString()).c_str();
}

CAttendanceTimetableListItem::CAttendanceTimetableListItem(const TimeTableInfo& info, CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendanceTimetableListItem.xml", kTimetableNames), m_info(info) {
  SetData();
}

// Type 1 has no fixed working hours, so its two work time labels are blanked and its check window
// is worked out from a single start time. Other types show the stored start and end of the window.
void CAttendanceTimetableListItem::SetData() {
  const TimeTableInfo& t = m_info;
  const bool flexibleFree = t.Type == 1;
  SetIdLabel(t.ID, FormatWString(L"%d", t.ID).c_str());
  SetLabel(L"lab_name", t.Name);
  SetLabel(L"lab_start_work_time", flexibleFree ? CString() : t.StartWorkTime);
  // The tag carries the period type as a number, also for type 1, where the label's text is empty.
  if (CControlUI* start = FindRowControl(L"lab_start_work_time")) start->SetTag(static_cast<UINT_PTR>(t.Type));
  SetLabel(L"lab_end_work_time", flexibleFree ? CString() : t.EndWorkTime);
  SetLabel(L"lab_work_per_day", t.WorkPerDay);
  if (!flexibleFree) {
    SetLabel(L"lab_valid_check_time", FormatWString(L"%s -- %s", t.ValidCheckTimeStart.GetString(),
                                                     t.ValidCheckTimeEnd.GetString())
                                          .c_str());
  } else if (const CString window = FlexibleFreeCheckWindow(t.ValidCheckTime); !window.IsEmpty()) {
    // Reached only with a non-empty window; a start time that can't be parsed leaves the label as
    // it was.
    SetLabel(L"lab_valid_check_time", window);
  }
  if (CControlUI* remove = FindRowControl(L"btn_item_delete")) remove->SetEnabled(t.ID != kDefaultTimeTableID);
}

CAttendanceTimetableView::CAttendanceTimetableView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendanceTimetableView.xml", kTimetableNames, kTimetableTexts,
                          TimetableRules()) {}

// Replaces the records of the previous read and returns the number of rows fetched, at most one
// page. The total for the same search comes from ReadCount.
int CAttendanceTimetableView::ReadPage(int offset, int count, const CString& search) {
  m_records = CTimeTableManager::GetInstance()->GetTimeTableList(offset, count, search);
  return static_cast<int>(m_records.size());
}

int CAttendanceTimetableView::ReadCount(const CString& search) {
  return CTimeTableManager::GetInstance()->GetTimeTableCount(search);
}

// The rows don't point into m_records, so the next ReadPage can replace the vector while rows
// still exist.
void CAttendanceTimetableView::AddRows() {
  for (const TimeTableInfo& info : m_records) AddRow(new CAttendanceTimetableListItem(info, GetManager()));
}

// Undoes the disabling that OnItemCheckChanged leaves behind when the default period was ticked
// before the reload; otherwise the button would stay disabled with nothing ticked.
void CAttendanceTimetableView::AfterLoad() {
  // No row is ticked after a load, the default period's neither.
  if (CButtonUI* button = GetDeleteCheckedButton()) button->SetEnabled(true);
}

void CAttendanceTimetableView::OnItemCheckChanged(CAttendanceListItem* row) {
  auto* period = dynamic_cast<CAttendanceTimetableListItem*>(row);
  if (!period) return;
  // Only the default period's own row switches the button. Ticking other rows doesn't touch it, so
  // it stays disabled until the default period is unticked.
  if (period->GetInfo().ID == kDefaultTimeTableID) {
    if (CButtonUI* button = GetDeleteCheckedButton()) button->SetEnabled(!period->IsChecked());
  }
  CAttendanceListPage::OnItemCheckChanged(row);
}

// One used period blocks the whole batch: with three rows ticked and one of them in a shift, none
// is deleted. The loop doesn't stop at the first hit, and the message appears once, after it. Any
// nonzero count means used.
bool CAttendanceTimetableView::CanDelete(const std::vector<CAttendanceListItem*>& rows, bool rowButton) {
  bool used = false;
  for (CAttendanceListItem* row : rows) {
    if (CShiftManager::GetInstance()->GetCycleTableCountByTimeTable(row->GetId())) used = true;
  }
  if (used) {
    ShowMessage(rowButton ? L"Deleting failed.The timetable is used by a shift."
                          : L"Deleting failed.The timetable is being used by shift.");
  }
  return !used;
}

bool CAttendanceTimetableView::DeleteRecords(const std::vector<int>& ids) {
  // Only a negative result is a failure; zero still counts as success.
  return CTimeTableManager::GetInstance()->DeleteTimeTableByVector(ids) >= 0;
}

bool CAttendanceTimetableView::DeleteRecord(int id) {
  return CTimeTableManager::GetInstance()->DeleteTimeTable(id) >= 0;
}

// A null row, or one of another type, opens the dialog for adding; otherwise it opens with the
// row's record. The dialog copies that record, so edits don't reach the row until the list is read
// again.
int CAttendanceTimetableView::ShowDialog(CAttendanceListItem* row) {
  auto* period = dynamic_cast<CAttendanceTimetableListItem*>(row);
  CAttendanceTimetableDlg dlg(period ? &period->GetInfo() : nullptr, GetOwnerWindow());
  return dlg.ShowModal();
}
