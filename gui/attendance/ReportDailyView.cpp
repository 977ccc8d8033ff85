/*
 * Loads one page of person-days through the statistics manager and shows it as list rows, and
 * hands the same filters on to re-check entry and export. ReadFilters copies the controls into
 * members; ReadPage, ReadCount and Export work from those members, not from the controls, so they
 * agree on one set of filters. Under a status filter ReadCount returns the total that ReadPage
 * left behind, so the page has to be read first. InitPage binds the controls and fills the shared
 * status texts before rows can show them. Layout changes pass through SetPos, which places the
 * search group before the children are laid out.
 */
#include "gui/attendance/ReportDailyView.h"

#include <algorithm>

#include <iterator>
#include <list>

#include "attendance/DayEvaluation.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/attendance/LeaveType.h"
#include "gui/attendance/AttendanceExportFieldSelectDlg.h"
#include "gui/attendance/RecheckInOutDlg.h"
#include "gui/attendance/ReportExport.h"
#include "gui/shell/common/StoreGuard.h"

namespace {

// Filled by position: the order has to follow the members of ReportPageNames, and a name in the
// wrong place would bind the wrong control without a compile error.
const ReportPageNames kDailyNames = {
    kDailyList,         kDailyCheckAll,     kDailyBtnSearch,    kDailyBtnReset,    kDailyBtnFirstPage,
    kDailyBtnPrevPage,  kDailyBtnNextPage,  kDailyBtnLastPage,  kDailyBtnPageGo,   kDailyEditSearch,
    kDailyEditPageGo,   kDailyComboPage,    kDailyLabPageCount, kDailyLabPage,
};

// The status filter of each status combo index: all, normal, late, leave
// early, ask for leave, absent.
constexpr int kStatusOfIndex[] = {-1, kDailyNormal, kDailyLate, kDailyLeaveEarly, kDailyAskForLeave, kDailyAbsent};

// Zero-padded, so the fifth of March 2024 gives "2024-03-05" and texts sort in date order. A
// missing picker gives an empty text.
CString DateText(const CDateTimeUI* picker) {
  if (!picker) return CString();
  const SYSTEMTIME t = picker->GetTime();
  return FormatWString(L"%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay).c_str();
}

// The daily columns of an export, in the report's column numbering.
constexpr const wchar_t* kExportTitles[] = {
    L"Personnel ID",      L"Name",          L"Department Name",  L"Status",          L"Leave Type",
    L"Attendance Date",   L"Shift Name",    L"Period Name",      L"Start-Work Time", L"End-Work Time",
    L"Check In Time",     L"Check Out Time", L"Attendance(Hour)", L"Work(Hour)",     L"Overtime(Hour)",
    L"Ask For Leave(Hour)", L"Late(Hour)",  L"Leave Early(Hour)", L"Absent(Hour)",
};

// The width a line's children need side by side: their fixed widths (or
// what their translated texts need, when more), paddings and the gaps
// between them.
int LineWidth(CContainerUI* line) {
  if (!line) return 0;
  int width = 0;
  for (int i = 0; i < line->GetCount(); ++i) {
    CControlUI* child = line->GetItemAt(i);
    const RECT padding = child->GetPadding();
    const int fixed = child->GetFixedWidth();
    // A child without a fixed width adds only its paddings. With a fixed width of 80, a text that
    // needs 95 and paddings of 5 and 5, a child adds 105.
    width += (fixed > 0 ? std::max(fixed, child->GetTextWidthNeed()) : 0) + padding.left + padding.right;
  }
  // There is one gap fewer than there are children: four children with a child padding of 10 add
  // 30. The check keeps an empty line from subtracting a gap.
  if (line->GetCount() > 1) width += line->GetChildPadding() * (line->GetCount() - 1);
  const RECT inset = line->GetInset();
  return width + inset.left + inset.right;
}

}  // namespace

// The map is created by the first call and handed out by reference, so what InitPage writes is
// seen by every later caller. It is empty until then.
std::map<int, CString>& DailyStatusTexts() {
  static std::map<int, CString> texts;
  return texts;
}

// ------------------------------------------------------------ ReportDailyListItem

ReportDailyListItem::ReportDailyListItem(const DailyStatisticsInfo& info, CPaintManagerUI* manager)
    : CReportRowItem(manager, L"ReportDailyListItem.xml"), m_info(info) {}

CString ReportDailyListItem::GetStatusText(int status) { return DailyStatusText(status, DailyStatusTexts()); }

// Works from the row's own copy of the day. The labels are looked up by name in the row's skin, so
// a name changed here has to change there too.
void ReportDailyListItem::SetData() {
  const DailyStatisticsInfo& d = m_info;
  if (CControlUI* id = FindRowControl(L"Report_daily_lab_id")) {
    id->SetTag(static_cast<UINT_PTR>(d.ID));
    id->SetText(FormatWString(L"%u", static_cast<unsigned>(d.ID)).c_str());
  }
  SetLabel(L"Report_daily_lab_personnel_id", d.PerID);
  SetLabel(L"Report_daily_lab_timetable_id", FormatWString(L"%u", static_cast<unsigned>(d.TimeTableID)).c_str());
  SetLabel(L"Report_daily_lab_name", d.Name);
  SetLabel(L"Report_daily_lab_department", d.DepartmentName);
  const CString status = GetStatusText(d.Status);
  SetLabel(L"Report_daily_lab_status", status);
  if (CControlUI* label = FindRowControl(L"Report_daily_lab_status")) label->SetToolTip(status);
  SetLabel(L"Report_daily_lab_attenddance_date", d.AttendanceDate);
  SetLabel(L"Report_daily_lab_shift_name", d.ShiftName);
  SetLabel(L"Report_daily_lab_period_name", d.TimeTableName);
  SetLabel(L"Report_daily_lab_start-work_time", d.StartWorkTime);
  SetLabel(L"Report_daily_lab_end-Work_time", d.EndWorkTime);
  SetLabel(L"Report_daily_lab_check_in_time", d.CheckIn);
  SetLabel(L"Report_daily_lab_check_out_time", d.CheckOut);
  SetLabel(L"Report_daily_lab_attendance(Hour)", d.Attendance);
  SetLabel(L"Report_daily_lab_work(Hour)", d.Work);
  SetLabel(L"Report_daily_lab_overtime(Hour)", d.Overtime);
  SetLabel(L"Report_daily_lab_ask_for_leave(Hour)", d.AskForLeave);
  SetLabel(L"Report_daily_lab_late(Hour)", d.Late);
  SetLabel(L"Report_daily_lab_leave_early(Hour)", d.LeaveEarly);
  SetLabel(L"Report_daily_lab_absent(Hour)", d.Absent);
  SetLabel(L"Report_daily_lab_leave_type", d.LeaveType);
  if (CControlUI* label = FindRowControl(L"Report_daily_lab_leave_type")) label->SetToolTip(d.LeaveType);
}

// ------------------------------------------------------------ CReportDailyView

CReportDailyView::CReportDailyView(CPaintManagerUI* manager)
    : CReportPage(manager, L"ReportDailyView.xml", kDailyNames) {}

// A control may be missing from the layout, which is why the bound pointers are tested before use.
// The base class binds its part first, and the toolbar measures come last because they need both
// lines and the search group.
void CReportDailyView::BindControls() {
  CReportPage::BindControls();
  m_pBtnRecheck = FindPageControl<CButtonUI>(kDailyBtnRecheck, L"Button");
  m_pBtnExport = FindPageControl<CButtonUI>(kDailyBtnExport, L"Button");
  m_pBtnRefresh = FindPageControl<CButtonUI>(kDailyBtnRefresh, L"Button");
  m_pDateFrom = FindPageControl<CDateTimeUI>(kDailyTimeFrom, L"DateTime");
  m_pDateTo = FindPageControl<CDateTimeUI>(kDailyTimeTo, L"DateTime");
  m_pSearchLayout = FindPageControl<CHorizontalLayoutUI>(kLayoutSearch, L"HorizontalLayout");
  m_pFirstLine = FindPageControl<CHorizontalLayoutUI>(kLayoutOperationBarFirstLine, L"HorizontalLayout");
  m_pSecondLine = FindPageControl<CHorizontalLayoutUI>(kLayoutOperationBarSecondLine, L"HorizontalLayout");
  m_pComboStatus = FindPageControl<CComboUI>(kDailyComboType, L"Combo");
  m_pComboLeaveType = FindPageControl<CComboUI>(kComboLeaveType, L"Combo");
  m_pLeaveTypeLayout = FindSubControl(kLayoutLeaveType);
  if (m_pComboStatus && m_pComboStatus->GetCurSel() < 0 && m_pComboStatus->GetCount() > 0) {
    m_pComboStatus->SelectItem(0, false, false);
  }
  // The range starts as this month up to today.
  SYSTEMTIME today{};
  // Local time: opened on 15 March the range is 1 to 15 March, and on the first of a month both
  // ends are the same day.
  GetLocalTime(&today);
  SYSTEMTIME first = today;
  first.wDay = 1;
  if (m_pDateFrom) m_pDateFrom->SetTime(&first);
  if (m_pDateTo) m_pDateTo->SetTime(&today);
  // Taken while the search group is still where the layout put it; ArrangeOperationBar needs the
  // index to put it back. It stays -1 when either layout is missing.
  if (m_pFirstLine && m_pSearchLayout) m_nSearchIndex = m_pFirstLine->GetItemIndex(m_pSearchLayout);
  m_nToolbarMinWidth = ComputeOperationBarMinWidth();
}

// Gives the width at which everything fits side by side. With root insets of 10 and 10 and lines
// that need 500 and 200, the result is 720. It is computed once, at binding, so moving the group
// later does not shift the threshold.
int CReportDailyView::ComputeOperationBarMinWidth() const {
  int width = 0;
  if (GetCount() > 0) {
    if (auto* root = static_cast<CContainerUI*>(GetItemAt(0)->GetInterface(L"Container"))) {
      const RECT inset = root->GetInset();
      width += inset.left + inset.right;
    }
  }
  // Both lines' children side by side (the search group is in one of them).
  return width + LineWidth(m_pFirstLine) + LineWidth(m_pSecondLine);
}

// Binding comes first because FillLeaveTypeCombo returns at once while its combo pointer is null.
void CReportDailyView::InitPage() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    BindControls();
    std::map<int, CString>& texts = DailyStatusTexts();
    // Assigned by key, so a second initialisation replaces the texts instead of adding to them.
    for (const auto& [status, english] : DailyStatusNames()) texts[status] = CTranslateManager::GetText(english);
    FillLeaveTypeCombo();
  });
}

void CReportDailyView::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    SetCheckAll(false, false);
    // Reset before the load, because ReadFilters takes the status from this combo; in the other
    // order the page would load under the old status.
    if (m_pComboStatus) m_pComboStatus->SelectItem(0, false, true);
    LoadPage();
    FillLeaveTypeCombo();
  });
}

// Replaces the leave types in the combo. They are read before an old entry is removed, so a read
// that throws leaves the combo as it was.
void CReportDailyView::FillLeaveTypeCombo() {
  if (!m_pComboLeaveType) return;
  const std::list<LeaveTypeInfo> types = CLeaveTypeManager::GetInstance()->GetLeaveTypeList(0, 0, L"", false);
  // The layout's own items (tag 0, such as "all types") stay.
  for (int i = m_pComboLeaveType->GetCount() - 1; i >= 0; --i) {
    // Runs from the end because a removal moves the later items down. With tags 0, 3, 5 it removes
    // index 2, then index 1, and keeps index 0.
    if (m_pComboLeaveType->GetItemAt(i)->GetTag() != 0) m_pComboLeaveType->RemoveAt(i);
  }
  for (const LeaveTypeInfo& type : types) {
    auto* item = new CListLabelElementUI();
    item->SetAttribute(L"autotranstext", type.Preset ? L"true" : L"false");
    item->SetAttribute(L"autotooltip", L"true");
    item->SetText(type.Name);
    // The tag is what GetSelectedLeaveTypeID returns as the filter, and being other than 0 it
    // marks the item for removal at the next fill.
    item->SetTag(static_cast<UINT_PTR>(type.ID));
    m_pComboLeaveType->Add(item);
  }
}

// A hidden filter counts as 0 even when the combo still holds an earlier choice, so that choice
// cannot narrow a load under another status.
int CReportDailyView::GetSelectedLeaveTypeID() const {
  if (!m_pComboLeaveType || !m_pLeaveTypeLayout || !m_pLeaveTypeLayout->IsVisible()) return 0;
  const int index = m_pComboLeaveType->GetCurSel();
  CControlUI* item = index >= 0 ? m_pComboLeaveType->GetItemAt(index) : nullptr;
  return item ? static_cast<int>(item->GetTag()) : 0;
}

void CReportDailyView::OnStatusTypeSelected(int index) {
  const bool askForLeave = index == kDailyAskForLeaveIndex;
  if (m_pLeaveTypeLayout) {
    // Read before SetVisible changes it. The choice goes back to the first item only when the
    // filter appears; picking "ask for leave" again keeps the chosen leave type.
    const bool wasShown = m_pLeaveTypeLayout->IsVisible();
    m_pLeaveTypeLayout->SetVisible(askForLeave);
    if (askForLeave && !wasShown && m_pComboLeaveType && m_pComboLeaveType->GetCount() > 0) {
      m_pComboLeaveType->SelectItem(0, false, true);
    }
  }
  Invalidate();
  if (!askForLeave) {
    if (m_pDateFrom) m_pDateFrom->Invalidate();
    if (m_pDateTo) m_pDateTo->Invalidate();
  }
}

// Fixes the filters for one load. Changes the operator makes in the controls afterwards do not
// reach the count or an export until the next load.
void CReportDailyView::ReadFilters() {
  if (GetSearchEdit()) m_sSearch = GetSearchEdit()->GetText();
  m_sDateFrom = DateText(m_pDateFrom);
  m_sDateTo = DateText(m_pDateTo);
  const int index = m_pComboStatus ? m_pComboStatus->GetCurSel() : 0;
  // Index 4 gives kDailyAskForLeave, and a missing combo counts as index 0, which is -1 for all.
  // An index outside the table, such as -1 for no selection, keeps the status of the load before.
  if (index >= 0 && index < static_cast<int>(std::size(kStatusOfIndex))) m_nStatus = kStatusOfIndex[index];
  m_nLeaveType = GetSelectedLeaveTypeID();
  // Days are judged as of now: those to come show no result yet.
  m_sAsOf = orvo::attendance::CurrentMoment();
}

// Reads into locals first, so a query that throws leaves the previous rows and total untouched.
// The manager takes count before offset, the reverse of the parameters here.
int CReportDailyView::ReadPage(int offset, int count) {
  std::vector<DailyStatisticsInfo> rows;
  int total = 0;
  CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsList(&rows, &total, m_sDateFrom, m_sDateTo, m_nStatus,
                                                                      m_sSearch, count, offset, m_nLeaveType, m_sAsOf);
  m_rows = std::move(rows);
  m_nFilteredTotal = total;
  return static_cast<int>(m_rows.size());
}

// If 37 days match a status and a page holds 20, ReadPage returns 20 while this returns 37.
// Without a status filter the number comes from a query of its own.
int CReportDailyView::ReadCount() {
  // Under a status filter the reader counted while it filtered.
  if (m_nStatus != -1) return m_nFilteredTotal;
  return CAttendanceStatisticsManager::GetInstance()->GetDailyStatisticsCount(m_sDateFrom, m_sDateTo, m_nStatus,
                                                                              m_sSearch, m_sAsOf);
}

// The check-all box is cleared first, since a tick from the previous page says nothing about the
// new rows. Each row copies its day and so does not depend on m_rows, which the next load
// replaces.
void CReportDailyView::ShowRows() {
  SetCheckAll(false, false);
  for (const DailyStatisticsInfo& info : m_rows) {
    auto* row = new ReportDailyListItem(info, m_pManager);
    row->SetData();
    AddRow(row);
  }
}

// The pointers still belong to the list, so they must not be used after a reload. Rows of another
// type are skipped.
std::vector<ReportDailyListItem*> CReportDailyView::CheckedRows() const {
  std::vector<ReportDailyListItem*> rows;
  for (CReportRowItem* row : GetCheckedItems()) {
    if (auto* daily = dynamic_cast<ReportDailyListItem*>(row)) rows.push_back(daily);
  }
  return rows;
}

// An ID of 0 or below means that the day has no period.
ReportDailyListItem* CReportDailyView::FindRowWithoutTimeTable(const std::vector<ReportDailyListItem*>& rows) {
  for (ReportDailyListItem* row : rows) {
    if (row->GetInfo().TimeTableID < 1) return row;
  }
  return nullptr;
}

// Periods 3, 3, 5 fail at the third row. An empty list gives true, because front() is reached only
// inside the loop.
bool CReportDailyView::IsSameTimeTable(const std::vector<ReportDailyListItem*>& rows) {
  for (ReportDailyListItem* row : rows) {
    if (row->GetInfo().TimeTableID != rows.front()->GetInfo().TimeTableID) return false;
  }
  return true;
}

// The order of the checks matters. An empty selection goes first because front() needs a row. Rows
// without a period go next, because several of them with ID 0 would pass as having the same
// period.
void CReportDailyView::Recheck() {
  const std::vector<ReportDailyListItem*> rows = CheckedRows();
  if (rows.empty()) {
    ShowMessage(kSelectObjectsText);
    return;
  }
  if (ReportDailyListItem* row = FindRowWithoutTimeTable(rows)) {
    CString text = CTranslateManager::GetText(kNoShiftScheduleText);
    // Replaced after translation, so each translation has to keep the %s. This is plain text
    // replacement, so a percent sign in the name has no effect.
    text.Replace(L"%s", row->GetInfo().Name);
    ShowMessage(text);
    return;
  }
  if (!IsSameTimeTable(rows)) {
    ShowMessage(kNotSameShiftText);
    return;
  }
  // The dialog receives only a pointer to this list, so the list has to outlive it. The copies
  // also keep the days independent of the rows.
  std::list<DailyStatisticsInfo> days;
  for (ReportDailyListItem* row : rows) days.push_back(row->GetInfo());
  CRecheckInOutDlg dlg(rows.front()->GetInfo().TimeTableID, &days, GetOwnerWindow());
  // Any result other than 1 leaves the page and its ticks as they are.
  if (dlg.ShowModal() == 1) Refresh();
}

// IDs count from 1 in the order of the titles: Personnel ID is 1, Leave Type 5, Absent(Hour) 19. A
// title inserted in the middle would renumber the columns after it.
std::vector<AttendanceExportField> CReportDailyView::GetExportColumns() {
  std::vector<AttendanceExportField> columns;
  int id = 1;
  for (const wchar_t* title : kExportTitles) columns.push_back({id++, CTranslateManager::GetText(title)});
  return columns;
}

void CReportDailyView::Export() {
  CAttendanceExportFieldSelectDlg columns(GetExportColumns(), GetOwnerWindow());
  if (columns.ShowModal() != 1) return;
  CString path;
  if (!ChooseReportFile(GetOwnerWindow(), L"Daily Report_", L"Export Daily Log", &path)) return;
  // The filters of the last load: the file holds what the page shows.
  AttendanceExportParam job;
  job.Status = m_nStatus;
  job.LeaveType = m_nLeaveType;
  job.FilePath = path;
  job.RangeStart = m_sDateFrom;
  job.RangeEnd = m_sDateTo;
  job.Search = m_sSearch;
  job.Fields = columns.GetSelectedFields();
  // A copy of the shared map, so the worker does not read it while the window's thread may fill
  // it.
  job.StatusTexts = DailyStatusTexts();
  job.AsOf = m_sAsOf;
  StartReportExport(GetOwnerWindow(), std::move(job), &CAttendanceStatisticsManager::ExportDailyStatistics);
}

// Acts only when the width changes and the group is in the wrong line. With a minimum of 900,
// going from 1000 to 800 moves it to the second line, 850 changes nothing, and 900 brings it back.
void CReportDailyView::ArrangeOperationBar(RECT rc) {
  const RECT now = GetPos();
  if (rc.right - rc.left == now.right - now.left) return;
  if (!m_pSearchLayout || !m_pFirstLine || !m_pSecondLine) return;
  const bool inFirstLine = m_pSearchLayout->GetParent() == m_pFirstLine;
  if (rc.right - rc.left < m_nToolbarMinWidth) {
    if (!inFirstLine) return;
    // The same control is added to the other line next, so the removal must not destroy it; true
    // asks for that.
    m_pFirstLine->Remove(m_pSearchLayout, true);
    m_pSecondLine->Add(m_pSearchLayout);
    m_pSecondLine->SetVisible(true);
  } else if (!inFirstLine) {
    m_pSecondLine->Remove(m_pSearchLayout, true);
    m_pSecondLine->SetVisible(false);
    // An index equal to the count is still valid and places the group last. An unknown or too
    // large index ends in a plain append.
    if (m_nSearchIndex >= 0 && m_nSearchIndex <= m_pFirstLine->GetCount()) {
      m_pFirstLine->AddAt(m_pSearchLayout, m_nSearchIndex);
    } else {
      m_pFirstLine->Add(m_pSearchLayout);
    }
  }
}

// Arranged first, while GetPos still gives the old rectangle; after the base call the widths would
// be equal and the group would never move.
void CReportDailyView::SetPos(RECT rc, bool needInvalidate) {
  ArrangeOperationBar(rc);
  CReportPage::SetPos(rc, needInvalidate);
}

// True means handled; false leaves the message to the caller. The refresh button calls LoadPage
// and so keeps the chosen status, unlike Refresh, which resets it.
bool CReportDailyView::OnNotify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (click && IsOwnControl(sender, m_pBtnExport)) {
    Export();
  } else if (click && IsOwnControl(sender, m_pBtnRefresh)) {
    LoadPage();
  } else if (click && IsOwnControl(sender, m_pBtnRecheck)) {
    Recheck();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && IsOwnControl(sender, m_pComboStatus)) {
    OnStatusTypeSelected(m_pComboStatus->GetCurSel());
  } else {
    return false;
  }
  return true;
}
