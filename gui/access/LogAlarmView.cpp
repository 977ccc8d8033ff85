/*
 * Shows stored alarms a page at a time and deletes, clears or exports them. Notify turns control
 * events into actions; FillList copies the time range and search text into members, and LoadRows
 * queries with these members and the type combo's code. Export hands the same filters to a worker
 * through a task record and turns the task's result into a message after the wait. InitView has to
 * bind the controls before a list can load.
 */
#include "gui/access/LogAlarmView.h"

#include <cwchar>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/export/AlarmLogExport.h"
#include "gui/access/AccessTexts.h"
#include "gui/shell/common/ExportDlg.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

// The names are matched to the record's fields by position. Two swapped entries would still
// compile, but controls would be looked up under the wrong names.
const RecordLogControlNames kAlarmLogNames = {
    kAlarmListLog,      kAlarmCheckboxCheckall, kAlarmEditSearch,  kAlarmTimeFrom,    kAlarmTimeTo,
    kAlarmLabPageCount, kAlarmLabPage,          kAlarmComboPage,   kAlarmEditPageGo,  kAlarmBtnFirstPage,
    kAlarmBtnPrePage,   kAlarmBtnNextPage,      kAlarmBtnLastPage, kAlarmBtnPageGo,   kLogAlarmCheckboxItem,
};

}  // namespace

// ------------------------------------------------------------------ export

int ExportAlarmLogThreadProc(AlarmExportTask* task) {
  if (!task) return 0;
  // Failure is the starting result, so it stands unless a later step replaces it.
  task->Result = AlarmExportResult::kFailed;
  CAlarmLogManager* alarms = CAlarmLogManager::GetInstance();
  // A workbook sheet has room for so many rows: more alarms are refused
  // before anything is read or written.
  if (alarms->GetAlarmLogCount(task->TimeFrom, task->TimeTo, task->AlarmCode, task->SearchText) > kMaxExportedAlarms) {
    // The limit itself still passes: 1048575 matching alarms are exported, 1048576 are refused.
    task->Result = AlarmExportResult::kTooMany;
    return 0;
  }
  // Offset and count are both 0 because the export wants all matches, where LoadRows passes the
  // bounds of one page.
  const std::list<AlarmLogInfo> list =
      alarms->GetAlarmLogList(0, 0, task->TimeFrom, task->TimeTo, task->AlarmCode, task->SearchText);
  if (alarms->ExportAlarmLog(&list, task->Path)) task->Result = AlarmExportResult::kWritten;
  return 0;
}

// ---------------------------------------------------------------- the row

CLogAlarmItem::CLogAlarmItem(CPaintManagerUI* manager, const AlarmLogInfo& alarm)
    : CRecordRowItem(manager, kLogAlarmItemLayout, kLogAlarmCheckboxItem, kAlarmLabId) {
  Fill(alarm);
}

void CLogAlarmItem::Fill(const AlarmLogInfo& alarm) {
  SetId(alarm.ID);
  const CString name = CAlarmLogManager::GetInstance()->GetAlarmName(alarm.AlarmCode);
  // A code without a name leaves the type label empty; an empty text is not sent through the
  // translation.
  SetLabel(kAlarmLabType, name.IsEmpty() ? name : CString(CTranslateManager::GetText(name)));
  SetLabel(kAlarmLabLocation, alarm.LocationName);
  SetLabel(kAlarmLabAlarmTime, alarm.AlarmTime);
}

// ---------------------------------------------------------------- the page

CLogAlarmView::CLogAlarmView(CPaintManagerUI* manager)
    : CRecordLogPage(manager, kLogAlarmViewLayout, kAlarmLogNames, kAlarmDefaultPageSize) {}

LPVOID CLogAlarmView::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"LogAlarmView") == 0) return this;
  return CRecordLogPage::GetInterface(name);
}

void CLogAlarmView::InitView() {
  BindControls();
  FillList();
}

void CLogAlarmView::BindControls() {
  BindShared();
  m_pComboType = FindPageCombo(this, kAlarmComboType);
}

// The alarm code is not kept with these three filters: GetAlarmCode reads the combo whenever it is
// needed.
void CLogAlarmView::ReadFilters() {
  m_sTimeFrom = TimeFromText();
  m_sTimeTo = TimeToText();
  m_sSearch = SearchText();
}

// The code comes from the chosen item's attribute, not from its position, so items can be
// reordered in the layout. A missing combo or item gives 0, and so does an attribute that does not
// start with a number, because wcstol then returns 0; all of these mean no filter by type.
int CLogAlarmView::GetAlarmCode() const {
  CControlUI* item = m_pComboType ? m_pComboType->GetItemAt(m_pComboType->GetCurSel()) : nullptr;
  if (!item) return 0;
  return static_cast<int>(std::wcstol(item->GetCustomAttribute(kAttrAlarmCode).GetData(), nullptr, 10));
}

void CLogAlarmView::FillList() {
  // The filters are read from the page's controls, so nothing is loaded while these are not bound.
  if (!IsBound()) return;
  ReadFilters();
  LoadCurrentPage();
}

int CLogAlarmView::LoadRows(int offset, int count, int* total) {
  CAlarmLogManager* alarms = CAlarmLogManager::GetInstance();
  // The code is read once for both queries. The rows and the total must come from the same
  // filters, or the page count would not fit the list.
  const int code = GetAlarmCode();
  const std::list<AlarmLogInfo> page = alarms->GetAlarmLogList(offset, count, m_sTimeFrom, m_sTimeTo, code, m_sSearch);
  *total = alarms->GetAlarmLogCount(m_sTimeFrom, m_sTimeTo, code, m_sSearch);
  int added = 0;
  for (const AlarmLogInfo& alarm : page) {
    auto* item = new CLogAlarmItem(m_pManager, alarm);
    // Only rows that AddRow accepted count, so the returned number can be lower than the number of
    // alarms read.
    if (AddRow(item)) ++added;
  }
  return added;
}

void CLogAlarmView::CheckAllRows(bool state) { SetAllRowsChecked(state); }

void CLogAlarmView::SyncCheckAll(bool rowState) { SyncSelectAll(rowState); }

void CLogAlarmView::DeleteSelected() {
  DeleteCheckedRows(
      [](const std::vector<int>& ids) {
        return CAlarmLogManager::GetInstance()->DeleteAlarmLogs(std::list<int>(ids.begin(), ids.end()));
      },
      kTextDeleteAlarmLogFailed);
}

void CLogAlarmView::ClearAll() {
  ClearAllRecords([] { return CAlarmLogManager::GetInstance()->DeleteAllAlarmLogs(); }, kTextClearAlarmLogFailed);
}

void CLogAlarmView::Search() {
  // The new filters may leave fewer pages than the one now shown. With 16 rows a page, 20 matches
  // fill only pages 1 and 2, so a search made from page 5 has to start again at page 1.
  m_pager.SetPage(1);
  EmptyPageGo();
  FillList();
}

// This sets the controls; the filter members follow when ReadFilters next runs.
void CLogAlarmView::ResetFilters() {
  EmptySearch();
  if (m_pComboType) m_pComboType->SelectItem(0, false, true);
  ResetTimeRange();
}

void CLogAlarmView::Export() {
  const HWND owner = Owner();
  if (ShowMessageBox(owner, kCaptionConfirmation, kTextConfirmExportAlarms, MB_YESNO) != IDYES) return;
  CExportDlg dlg(CString(kAlarmLogFilePrefix) + GetTimeStampString() + L".xlsx", owner, 0);
  if (dlg.ShowModal() != 1) return;
  // The export follows what the controls show now, which can differ from the listed rows if a
  // filter was changed without a new search.
  ReadFilters();
  AlarmExportTask task;
  task.Path = dlg.GetFilePath();
  task.TimeFrom = m_sTimeFrom;
  task.TimeTo = m_sTimeTo;
  task.AlarmCode = GetAlarmCode();
  task.SearchText = m_sSearch;
  // The workbook is written by a worker while the wait dialog runs here.
  const bool ran = RunWithWaitDialog(owner, kTextExporting, [&task] {
    // The worker uses the local task by reference, so it must be done with it before this method
    // returns. A false from RunLogged overrides any result the worker had stored.
    if (!RunLogged(LOG_FUNC, [&task] { ExportAlarmLogThreadProc(&task); })) task.Result = AlarmExportResult::kFailed;
  });
  CString text = kTextExportFailed;
  if (ran && task.Result == AlarmExportResult::kWritten) {
    text = kTextExportSuccessfully;
  } else if (ran && task.Result == AlarmExportResult::kTooMany) {
    CString limit;
    limit.Format(L"%d", kMaxExportedAlarms);
    // The translation is looked up with $1$ still in the text; putting the number in first would
    // change the text that is looked up.
    text = CTranslateManager::GetText(kTextTooManyAlarms);
    text.Replace(L"$1$", limit);
  }
  ShowMessageBox(owner, kCaptionConfirmation, text, MB_OK);
}

void CLogAlarmView::Notify(TNotifyUI& msg) {
  if (!IsOwnNotice(msg)) return;
  CControlUI* sender = msg.pSender;
  const CDuiString name = sender->GetName();
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsSelectAllBox(sender)) {
    CheckAllRows(IsSelectAllChecked());
  } else if (click && name == kAlarmBtnDel) {
    DeleteSelected();
  } else if (click && name == kAlarmBtnClear) {
    ClearAll();
  } else if (click && name == kAlarmBtnExport) {
    Export();
  } else if (click && name == kAlarmBtnSearch) {
    Search();
  } else if (msg.sType == DUI_MSGTYPE_RETURN && sender == m_pEditSearch) {
    Search();
  } else if (click && name == kAlarmBtnReset) {
    ResetFilters();
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsRowCheck(sender)) {
    // Setting all rows from the select-all box makes the rows send change notices of their own.
    // Passing these on would let a half-finished update change the select-all box again.
    if (IsApplyingSelectAll()) return;
    auto* box = static_cast<COptionUI*>(sender->GetInterface(L"Option"));
    SyncCheckAll(box && box->IsSelected());
  } else if (click) {
    // Takes the clicks that no branch above has claimed, so it must stay behind the named buttons.
    HandlePagingClick(sender);
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && IsPageSizeCombo(sender)) {
    OnPageSizeChosen();
  }
}
