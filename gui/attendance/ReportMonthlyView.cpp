/*
 * Shows one month's attendance sums per person, a page at a time, and exports them. Two month
 * texts are kept apart: m_sMonth is the one on the button, m_sLoadedMonth the one the rows belong
 * to. ReadFilters copies the first to the second at a load, and ReadPage, ReadCount and Export use
 * only the second. InitPage has to set the button's text before the first load, because
 * ReadFilters reads the month back from it.
 */
#include "gui/attendance/ReportMonthlyView.h"

#include "attendance/DayEvaluation.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceExportFieldSelectDlg.h"
#include "gui/attendance/DateTimeDlg.h"
#include "gui/attendance/ReportExport.h"
#include "gui/shell/common/StoreGuard.h"

namespace {

// Filled by position; the null in second place stands where the daily page names its check-all
// box.
const ReportPageNames kMonthlyNames = {
    kMonthlyList,        nullptr,              kMonthlyBtnSearch,    kMonthlyBtnReset,
    kMonthlyBtnFirstPage, kMonthlyBtnPrevPage, kMonthlyBtnNextPage,  kMonthlyBtnLastPage,
    kMonthlyBtnPageGo,   kMonthlyEditSearch,   kMonthlyEditPageGo,   kMonthlyComboPage,
    kMonthlyLabPageCount, kMonthlyLabPage,
};

// The picker's size under the month button.
constexpr int kPickerWidth = 210;
constexpr int kPickerHeight = 175;

// Two digits for the month, as in "2024-03". ChooseMonth splits this text at the dash and compares
// months as text, so the form has to stay the same everywhere.
CString MonthText(int year, int month) { return FormatWString(L"%04d-%02d", year, month).c_str(); }

CString Count(int value) { return FormatWString(L"%u", static_cast<unsigned>(value)).c_str(); }

}  // namespace

// ------------------------------------------------------------ CReportMonthlyListItem

CReportMonthlyListItem::CReportMonthlyListItem(CPaintManagerUI* manager)
    : CReportRowItem(manager, L"ReportMonthlyListItem.xml") {}

// Late and leave early are whole numbers and are turned into text here; the other values are set
// as they come, whatever the label's name says about hours.
void CReportMonthlyListItem::SetData(const MonthlyStatisticsInfo& info) {
  if (CControlUI* id = FindRowControl(L"Monthly_lab_id")) {
    id->SetTag(static_cast<UINT_PTR>(info.ID));
    id->SetText(Count(info.ID));
  }
  SetLabel(L"Monthly_lab_personnel_id", info.PerID);
  SetLabel(L"Monthly_lab_name", info.Name);
  SetLabel(L"Monthly_lab_department", info.DepartmentName);
  SetLabel(L"Monthly_lab_attendanceMonth", info.AttendanceMonth);
  SetLabel(L"Monthly_lab_attendance(Hour)", info.Attendance);
  SetLabel(L"Monthly_lab_work(Hour)", info.WorkTime);
  SetLabel(L"Monthly_lab_overtime(Hour)", info.OverTime);
  SetLabel(L"Monthly_lab_ask_for_leave(Hour)", info.AskForLeave);
  SetLabel(L"Monthly_lab_late(Hour)", Count(info.Late));
  SetLabel(L"Monthly_lab_leave_early(Hour)", Count(info.LeaveEarly));
  SetLabel(L"Monthly_lab_absent(Hour)", info.Absent);
}

// ------------------------------------------------------------ CReportMonthlyView

CReportMonthlyView::CReportMonthlyView(CPaintManagerUI* manager)
    : CReportPage(manager, L"ReportMonthlyView.xml", kMonthlyNames) {}

void CReportMonthlyView::BindControls() {
  CReportPage::BindControls();
  m_pMonthButton = FindSubControl(kMonthlyDate);
  m_pBtnRefresh = FindPageControl<CButtonUI>(kMonthlyBtnRefresh, L"Button");
  m_pBtnExport = FindPageControl<CButtonUI>(kMonthlyBtnExport, L"Button");
}

void CReportMonthlyView::InitPage() {
  BindControls();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  m_sMonth = MonthText(now.wYear, now.wMonth);
  ShowMonth();
}

void CReportMonthlyView::ShowMonth() {
  if (m_pMonthButton) m_pMonthButton->SetText(m_sMonth);
}

void CReportMonthlyView::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { LoadPage(); });
}

void CReportMonthlyView::ReadFilters() {
  if (GetSearchEdit()) m_sSearch = GetSearchEdit()->GetText();
  // The button's text is the source of the month, so it must hold nothing but the plain year and
  // month. Without a button the last m_sMonth stays.
  if (m_pMonthButton) m_sMonth = m_pMonthButton->GetText();
  m_sLoadedMonth = m_sMonth;
  // Days are judged as of now: the month's sums hold the days up to today.
  m_sAsOf = orvo::attendance::CurrentMoment();
}

int CReportMonthlyView::ReadPage(int offset, int count) {
  m_records = CAttendanceStatisticsManager::GetInstance()->GetMonthlyStatisticsList(m_sLoadedMonth, m_sSearch, count,
                                                                                    offset, m_sAsOf);
  return static_cast<int>(m_records.size());
}

int CReportMonthlyView::ReadCount() {
  return CAttendanceStatisticsManager::GetInstance()->GetMonthlyStatisticsCount(m_sLoadedMonth, m_sSearch);
}

void CReportMonthlyView::ShowRows() {
  for (const MonthlyStatisticsInfo& info : m_records) {
    auto* row = new CReportMonthlyListItem(m_pManager);
    row->SetData(info);
    AddRow(row);
  }
}

void CReportMonthlyView::ChooseMonth() {
  CControlUI* button = FindSubControl(kMonthlyDate);
  if (!button) return;
  // Just under the button, in screen coordinates.
  const RECT r = button->GetPos();
  POINT topLeft{r.left, r.bottom + 1};
  // A button with left 100 and bottom 40 gives the client point 100, 41. The size is added after
  // the conversion, so the popup is 210 by 175 from the converted point.
  ClientToScreen(GetOwnerWindow(), &topLeft);
  const RECT popup{topLeft.x, topLeft.y, topLeft.x + kPickerWidth, topLeft.y + kPickerHeight};
  CString year, month;
  const int dash = m_sMonth.Find(L'-');
  // "2024-03" has its dash at 4 and gives "2024" and "03". Without a dash, or with one in first
  // place, both parts stay empty.
  if (dash > 0) {
    year = m_sMonth.Left(dash);
    month = m_sMonth.Mid(dash + 1);
  }
  CDateTimeDlg picker(GetOwnerWindow());
  picker.SetPopupRect(popup);
  picker.SetYearMonth(year, month);
  picker.ShowModal();
  // The month is taken from the picker whatever ShowModal returned; one that equals the loaded
  // month ends at the comparison below without a query.
  m_sMonth = MonthText(picker.GetYear(), picker.GetMonth());
  ShowMonth();
  if (m_sMonth == m_sLoadedMonth) return;
  // Another month: its rows at once, from its first page, so the list never
  // shows one month under another's label.
  Pager().SetPage(1);
  // The page number is set before this call, because the old one may lie beyond the end of the new
  // month's list.
  LoadPage();
}

std::vector<AttendanceExportField> CReportMonthlyView::BuildExportColumns() {
  // The titles say what the cells hold, as the list's header does: the
  // late and early-leaving columns count days, the others sum hours.
  static constexpr const wchar_t* kTitles[] = {
      L"Personnel ID",     L"Name",        L"Department Name", L"Attendance Month",
      L"Attendance(Hour)", L"Work(Hour)",  L"Overtime(Hour)",  L"Ask For Leave(Hour)",
      L"Late (days)",      L"Leave Early (days)", L"Absent(Hour)",
  };
  // IDs count from 1 in title order, so Late (days) is 9 and Absent(Hour) is 11. They identify the
  // columns in the job's field list, so a new title in the middle would shift those after it.
  std::vector<AttendanceExportField> columns;
  int id = 1;
  for (const wchar_t* title : kTitles) columns.push_back({id++, CTranslateManager::GetText(title)});
  return columns;
}

void CReportMonthlyView::Export() {
  CAttendanceExportFieldSelectDlg columns(BuildExportColumns(), GetOwnerWindow());
  if (columns.ShowModal() != 1) return;
  CString path;
  if (!ChooseReportFile(GetOwnerWindow(), L"Monthly Report_", L"Export Monthly AttStatistics", &path)) return;
  AttendanceExportParam job;
  job.Fields = columns.GetSelectedFields();
  job.FilePath = path;
  // The month travels in RangeStart alone. It is the loaded month, so the file matches the rows on
  // the page, and AsOf is the moment of that same load.
  job.RangeStart = m_sLoadedMonth;
  job.Search = m_sSearch;
  job.AsOf = m_sAsOf;
  StartReportExport(GetOwnerWindow(), std::move(job), &CAttendanceStatisticsManager::ExportMonthlyStatistics);
}

bool CReportMonthlyView::OnNotify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // Only clicks are handled here; other messages, and clicks on other controls, return false for
  // the caller to deal with.
  if (msg.sType != DUI_MSGTYPE_CLICK) return false;
  if (IsOwnControl(sender, m_pMonthButton)) {
    ChooseMonth();
  } else if (IsOwnControl(sender, m_pBtnExport)) {
    Export();
  } else if (IsOwnControl(sender, m_pBtnRefresh)) {
    LoadPage();
  } else {
    return false;
  }
  return true;
}
