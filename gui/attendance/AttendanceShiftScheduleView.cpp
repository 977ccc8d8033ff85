/*
 * Fills the shared attendance list page with shift schedules. ReadPage keeps the records of the
 * page on view in m_records; AddRows builds the rows from them, and the delete methods look up the
 * full records there by ID. Notify handles the temporary and detail buttons itself and leaves the
 * rest to the base class. Whether a new schedule is personnel or temporary travels in m_nAddType,
 * which has to be set before the dialog is created.
 */
#include "gui/attendance/AttendanceShiftScheduleView.h"

#include <algorithm>

#include "attendance/ScheduleWriter.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/ShiftScheduleDetailDlg.h"
#include "gui/attendance/ShiftScheduleDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"

namespace {

// The names are matched by position, so an entry added, dropped or moved here binds the names
// after it to the wrong controls. The same holds for the texts below.
const AttendanceListNames kScheduleNames = {
    L"shift_schedule_list",
    L"shift_schedule_checkbox_checkall",
    L"btn_personnel_schedule",
    L"btn_shift_schedule_delete",
    L"shift_schedule_btn_search",
    L"shift_schedule_btn_reset",
    L"shift_schedule_btn_first_page",
    L"shift_schedule_btn_pre_page",
    L"shift_schedule_btn_next_page",
    L"shift_schedule_btn_last_page",
    L"shift_schedule_btn_page_go",
    L"shift_schedule_edit_search",
    L"shift_schedule_combo_page",
    L"shift_schedule_edit_page_go",
    L"shift_schedule_lab_page_count",
    L"shift_schedule_lab_page",
    L"shift_schedule_list_item",
    L"checkbox_item",
    L"lab_id",
    L"shift_schedule_btn_item_edit",
    L"shift_schedule_btn_item_delete",
};

const AttendanceListTexts kScheduleTexts = {
    L"Are you sure you want to delete this schedules?",
    L"Are you sure you want to delete these schedules?",
    L"Deleting schedules failed.",
    L"Are you sure you want to delete this schedule?",
    L"Delete schedule faild.",
};

AttendanceListRules ScheduleRules() {
  AttendanceListRules rules;
  rules.reloadAfterFailedBatchDelete = false;
  rules.searchKeepsPage = true;
  rules.openOnDoubleClick = false;
  return rules;
}

constexpr wchar_t kBtnDetail[] = L"shift_schedule_btn_item_detail";

// Minutes of an "HH:MM" time of day; false when it is none.
bool ParseClock(const CString& text, int* minutes) {
  const std::wstring s = text.str();
  // The form is strict: "08:30" gives 510 minutes, while "8:30" and "08:30:00" are refused. A
  // refused text leaves the caller's value untouched.
  if (s.size() != 5 || s[2] != L':') return false;
  for (int i : {0, 1, 3, 4})
    if (s[i] < L'0' || s[i] > L'9') return false;
  const int hour = (s[0] - L'0') * 10 + (s[1] - L'0');
  const int minute = (s[3] - L'0') * 10 + (s[4] - L'0');
  if (hour > 23 || minute > 59) return false;
  *minutes = hour * 60 + minute;
  return true;
}

}  // namespace

CString WorkingHoursText(const std::vector<TimeTableInfo>& periods, LPCTSTR separator) {
  // Minus one marks that no period has given a time yet; zero would not do, since it is a real
  // start at 00:00.
  int earliest = -1;
  int latest = -1;
  for (const TimeTableInfo& period : periods) {
    int start = 0;
    int end = 0;
    if (period.Type == 1) {
      if (!ParseClock(period.ValidCheckTime, &start)) continue;
      end = start + 23 * 60 + 59;
    } else {
      if (!ParseClock(period.StartWorkTime, &start) || !ParseClock(period.EndWorkTime, &end)) continue;
      // Keeps the end after the start, so that the maximum compares across days: 22:00 to 06:00
      // becomes 1320 to 1800. An equal start and end is left as it is.
      if (start > end) end += 24 * 60;
    }
    earliest = earliest < 0 ? start : std::min(earliest, start);
    latest = std::max(latest, end);
  }
  if (earliest < 0) return CString();
  // Brings an end on the next day back to a clock time. Periods of 08:00 to 17:00 and 22:00 to
  // 06:00 give a latest end of 1800, so 360 minutes, and the text reads 08:00 to 06:00.
  const int endOfDay = latest % (24 * 60);
  return FormatWString(L"%02d:%02d%s%02d:%02d", earliest / 60, earliest % 60, separator, endOfDay / 60, endOfDay % 60)
      .c_str();
}

// ------------------------------------------------------------ row

CAttendanceShiftScheduleListItem::CAttendanceShiftScheduleListItem(CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendanceShiftScheduleListItem.xml", kScheduleNames) {
  // The detail button is not among kScheduleNames, so the row binds it itself.
  BindButton(kBtnDetail);
}

void CAttendanceShiftScheduleListItem::SetData(const ShiftScheduleListInfo& info) {
  m_info = info;
  SetIdLabel(info.ID, FormatWString(L"%d", info.ID).c_str());
  if (CControlUI* shift = FindRowControl(L"lab_shift_id")) {
    shift->SetText(FormatWString(L"%d", info.ShiftID).c_str());
    shift->SetTag(static_cast<UINT_PTR>(info.ShiftID));
  }
  if (CControlUI* type = FindRowControl(L"lab_type")) {
    type->SetText(info.Type != 0 ? L"Temporary" : L"Personnel");
    type->SetTag(static_cast<UINT_PTR>(info.Type));
  }
  SetLabel(L"lab_personel_id", info.PerID);
  SetLabel(L"lab_name", info.PersonnelName);
  SetLabel(L"lab_department", info.DepartmentName);
  SetLabel(L"lab_shift_name", info.ShiftName);
  SetLabel(L"lab_work_time", WorkingHoursText(info.TimeTables, L" - "));
  // Dates as every other page shows them: 2026-12-14.
  const auto day = [](const SYSTEMTIME& st) { return FormatWString(L"%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay); };
  SetLabel(L"lab_valid_time", (day(info.ValidTimeStart) + L" -- " + day(info.ValidTimeEnd)).c_str());
  // Has to come after the assignment at the top, which overwrites the whole of m_info. GetInfo
  // then hands the displayed name on to the dialogs.
  m_info.PersonName = info.PersonnelName;
}

// ------------------------------------------------------------ page

CAttendanceShiftScheduleView::CAttendanceShiftScheduleView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendanceShiftScheduleView.xml", kScheduleNames, kScheduleTexts,
                          ScheduleRules()) {}

void CAttendanceShiftScheduleView::BindControls() {
  CAttendanceListPage::BindControls();
  m_pBtnTemporary = FindPageControl<CButtonUI>(L"btn_temporary_schedule", L"Button");
}

void CAttendanceShiftScheduleView::Notify(TNotifyUI& msg) {
  if (msg.pSender && IsInSubtree(this, msg.pSender) && msg.sType == DUI_MSGTYPE_CLICK) {
    if (msg.pSender == m_pBtnTemporary) {
      RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { AddSchedule(kScheduleTemporary); });
      return;
    }
    if (msg.pSender->GetName() == kBtnDetail) {
      RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { ShowDetail(RowOf(msg.pSender)); });
      return;
    }
    // No return here: the base class opens the dialog for this button. Setting the type first
    // makes sure that ShowDialog creates a personnel schedule.
    if (msg.pSender->GetName() == kScheduleNames.btnNew) m_nAddType = kSchedulePersonnel;
  }
  CAttendanceListPage::Notify(msg);
}

// AddItem takes no type, so the type is passed through m_nAddType and set back to personnel
// afterwards.
void CAttendanceShiftScheduleView::AddSchedule(int type) {
  m_nAddType = type;
  AddItem();
  m_nAddType = kSchedulePersonnel;
}

void CAttendanceShiftScheduleView::ShowDetail(CAttendanceListItem* row) {
  auto* schedule = dynamic_cast<CAttendanceShiftScheduleListItem*>(row);
  if (!schedule) return;
  // A copy, because the dialog is given a pointer; it is declared before the dialog and so
  // outlives it, whatever becomes of the row meanwhile.
  const ShiftScheduleInfo info = schedule->GetInfo();
  CAttendanceShiftScheduleDetailDlg dlg(&info, GetOwnerWindow());
  dlg.ShowModal();
}

int CAttendanceShiftScheduleView::ReadPage(int offset, int count, const CString& search) {
  const std::list<ShiftScheduleListInfo> rows =
      CShiftScheduleManager::GetInstance()->GetShiftScheduleList(offset, count, search);
  // Replaces the records of the page shown before. AddRows and Schedules work on this set, so it
  // has to match the rows on view.
  m_records.assign(rows.begin(), rows.end());
  return static_cast<int>(m_records.size());
}

int CAttendanceShiftScheduleView::ReadCount(const CString& search) {
  return CShiftScheduleManager::GetInstance()->GetShiftScheduleCount(search);
}

void CAttendanceShiftScheduleView::AddRows() {
  for (const ShiftScheduleListInfo& info : m_records) {
    auto* row = new CAttendanceShiftScheduleListItem(GetManager());
    row->SetData(info);
    AddRow(row);
  }
}

// Deleting takes whole records, not just IDs. The result follows the order of the IDs, and an ID
// that is not on the page last read is left out without an error.
std::vector<ShiftScheduleInfo> CAttendanceShiftScheduleView::Schedules(const std::vector<int>& ids) const {
  std::vector<ShiftScheduleInfo> schedules;
  for (int id : ids) {
    auto found = std::find_if(m_records.begin(), m_records.end(), [id](const auto& r) { return r.ID == id; });
    if (found != m_records.end()) schedules.push_back(*found);
  }
  return schedules;
}

bool CAttendanceShiftScheduleView::DeleteRecords(const std::vector<int>& ids) {
  return orvo::attendance::DeleteShiftSchedules(Schedules(ids));
}

bool CAttendanceShiftScheduleView::DeleteRecord(int id) {
  return orvo::attendance::DeleteShiftSchedules(Schedules({id}));
}

// A row that holds a schedule opens the dialog to modify it. A null row, or one of another type,
// fails the cast and opens the dialog for a new schedule of the type in m_nAddType.
int CAttendanceShiftScheduleView::ShowDialog(CAttendanceListItem* row) {
  if (auto* schedule = dynamic_cast<CAttendanceShiftScheduleListItem*>(row)) {
    const ShiftScheduleInfo info = schedule->GetInfo();
    CAttendanceShiftScheduleDlg dlg(&info, GetOwnerWindow());
    return dlg.ShowModal();
  }
  CAttendanceShiftScheduleDlg dlg(m_nAddType, GetOwnerWindow());
  return dlg.ShowModal();
}
