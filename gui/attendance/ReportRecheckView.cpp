/*
 * Fills the shared report page with re-check entries from a date-time range. ReadFilters copies
 * the pickers and the search box into m_sStart, m_sEnd and m_sSearch; the page read, the count and
 * the export all work from these copies, so they agree on one filter. The lines read are kept in
 * m_records until ShowRows turns them into row items. Each row carries its entry's ID, which is
 * how a deletion gets from ticked rows back to stored entries.
 */
#include "gui/attendance/ReportRecheckView.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/attendance/ReCheck.h"
#include "gui/attendance/ReportExport.h"
#include "gui/shell/common/StoreGuard.h"

namespace {

// Filled by position in the member order of ReportPageNames. All members have the same type, so
// two swapped names would still compile and bind the wrong controls.
const ReportPageNames kRecheckNames = {
    kRecheckList,        kRecheckCheckAll,     kRecheckBtnSearch,    kRecheckBtnReset,
    kRecheckBtnFirstPage, kRecheckBtnPrevPage, kRecheckBtnNextPage,  kRecheckBtnLastPage,
    kRecheckBtnPageGo,   kRecheckEditSearch,   kRecheckEditPageGo,   kRecheckComboPage,
    kRecheckLabPageCount, kRecheckLabPage,
};

// A picker's date and time with the seconds given.
CString TimeText(const CDateTimeUI* picker, int seconds) {
  if (!picker) return CString();
  const SYSTEMTIME t = picker->GetTime();
  // The seconds come from the caller, not the picker. With 0 for the start and 59 for the end, a
  // range from 08:30 to 08:30 covers the whole minute, 08:30:00 to 08:30:59.
  return FormatWString(L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, seconds)
      .c_str();
}

}  // namespace

// ------------------------------------------------------------ ReportRecheckListItem

ReportRecheckListItem::ReportRecheckListItem(CPaintManagerUI* manager)
    : CReportRowItem(manager, L"ReportRecheckListItem.xml") {}

void ReportRecheckListItem::SetData(int id, const CString& perId, const CString& name, const CString& department,
                                    const CString& type, const CString& time) {
  if (CControlUI* label = FindRowControl(L"Recheck_lab_id")) {
    // The tag holds the ID as a number for GetId; the text is only for display and is not parsed
    // back.
    label->SetTag(static_cast<UINT_PTR>(id));
    label->SetText(FormatWString(L"%u", static_cast<unsigned>(id)).c_str());
  }
  SetLabel(L"Recheck_lab_personnel_id", perId);
  SetLabel(L"Recheck_lab_name", name);
  SetLabel(L"Recheck_lab_department", department);
  SetLabel(L"Recheck_lab_Type", type);
  SetLabel(L"Recheck_lab_Time", time);
}

int ReportRecheckListItem::GetId() const {
  CControlUI* label = FindRowControl(L"Recheck_lab_id");
  return label ? static_cast<int>(label->GetTag()) : 0;
}

// ------------------------------------------------------------ CReportRecheckView

CReportRecheckView::CReportRecheckView(CPaintManagerUI* manager)
    : CReportPage(manager, L"ReportRecheckView.xml", kRecheckNames) {}

void CReportRecheckView::BindControls() {
  // The base binds the list and the search box, which LoadPage and ReadFilters depend on.
  CReportPage::BindControls();
  m_pBtnDelete = FindPageControl<CButtonUI>(kRecheckBtnDelete, L"Button");
  m_pBtnRefresh = FindPageControl<CButtonUI>(kRecheckBtnRefresh, L"Button");
  m_pBtnExport = FindPageControl<CButtonUI>(kRecheckBtnExport, L"Button");
  m_pTimeFrom = FindPageControl<CDateTimeUI>(kRecheckTimeFrom, L"DateTime");
  m_pTimeTo = FindPageControl<CDateTimeUI>(kRecheckTimeTo, L"DateTime");
  SYSTEMTIME day{};
  GetLocalTime(&day);
  // The clock part is cleared for the start of the range, then the same date is reused with
  // 23:59:59 for its end.
  day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
  if (m_pTimeFrom) m_pTimeFrom->SetTime(&day);
  day.wHour = 23;
  day.wMinute = day.wSecond = 59;
  if (m_pTimeTo) m_pTimeTo->SetTime(&day);
}

void CReportRecheckView::InitPage() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    // Binding comes first because it also puts today's range into the pickers, which the load then
    // reads as its filter.
    BindControls();
    LoadPage();
  });
}

void CReportRecheckView::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { LoadPage(); });
}

void CReportRecheckView::ReadFilters() {
  m_sStart = TimeText(m_pTimeFrom, 0);
  m_sEnd = TimeText(m_pTimeTo, 59);
  // Without a search box the previous search text stays in force.
  if (GetSearchEdit()) m_sSearch = GetSearchEdit()->GetText();
}

int CReportRecheckView::ReadPage(int offset, int count) {
  // The manager takes count before offset, the reverse of this method's own parameters.
  m_records = CAttendanceStatisticsManager::GetInstance()->GetReCheckList(m_sStart, m_sEnd, m_sSearch, count, offset);
  return static_cast<int>(m_records.size());
}

int CReportRecheckView::ReadCount() {
  // Must use the same three filters as ReadPage, or the page count would not match the lines
  // shown.
  return CAttendanceStatisticsManager::GetInstance()->GetReCheckCount(m_sStart, m_sEnd, m_sSearch);
}

void CReportRecheckView::ShowRows() {
  for (const ReCheckInfo& entry : m_records) {
    auto* row = new ReportRecheckListItem(m_pManager);
    const ReCheckKind kind = ReCheckKindOf(entry);
    // The type is translated for display, while the time is shown as ReCheckKindOf gives it.
    row->SetData(entry.ID, entry.PerID, entry.Name, entry.DepartmentName, CTranslateManager::GetText(kind.type),
                 kind.time);
    AddRow(row);
  }
}

void CReportRecheckView::DeleteCheckedItems() {
  std::vector<int> ids;
  // The IDs are copied out before anything is deleted, since the reload at the end destroys the
  // row items.
  for (CReportRowItem* row : GetCheckedItems()) {
    if (auto* entry = dynamic_cast<ReportRecheckListItem*>(row)) ids.push_back(entry->GetId());
  }
  if (ids.empty()) {
    ShowMessage(kSelectObjectsText);
    return;
  }
  // One ID asks the singular question, two or more the plural one; any answer but Yes leaves the
  // entries and their ticks alone.
  if (ShowMessage(ids.size() > 1 ? kDeleteRecheckMany : kDeleteRecheckOne, MB_YESNO) != IDYES) return;
  // What could not be deleted stays on show after the reload.
  CReCheckManager::GetInstance()->DeleteReCheckByVector(ids);
  // Keeps the current page where possible. If 21 entries at 20 a page lose the single one on page
  // 2, that page reads empty and the pager falls back to page 1.
  LoadPage();
}

void CReportRecheckView::Export() {
  CString path;
  if (!ChooseReportFile(GetOwnerWindow(), L"ReCheck Report_", L"Export Recheck AttStatistics", &path)) return;
  AttendanceExportParam job;
  job.FilePath = path;
  // Taken from the last load rather than the controls: a search text typed but not yet loaded does
  // not affect the workbook.
  job.RangeStart = m_sStart;
  job.RangeEnd = m_sEnd;
  job.Search = m_sSearch;
  StartReportExport(GetOwnerWindow(), std::move(job), &CAttendanceStatisticsManager::ExportReCheckList);
}

bool CReportRecheckView::OnNotify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // Answering false passes the message on to the shared lines, which handle search, paging and the
  // check boxes.
  if (msg.sType != DUI_MSGTYPE_CLICK) return false;
  if (IsOwnControl(sender, m_pBtnExport)) {
    Export();
  } else if (IsOwnControl(sender, m_pBtnRefresh)) {
    // Reloads in place, unlike Search, which returns to page 1; changed pickers take effect here
    // too.
    LoadPage();
  } else if (IsOwnControl(sender, m_pBtnDelete)) {
    DeleteCheckedItems();
  } else {
    return false;
  }
  return true;
}
