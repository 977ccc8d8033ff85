/*
 * Shows the door access log as two tabs, the daily records and the re-check log, and exports log
 * tables to CSV. The container creates both tab pages while its layout is being built and reloads
 * the one that is selected. In the daily page, Notify passes events to handlers, and FillList
 * copies the filter controls into members before the shared page class loads a page through
 * LoadRows. The window-init notice has to come first, since it binds the controls and FillList
 * does nothing without them. An export takes only a kind and a path to a worker, so it does not
 * depend on the filters or the page.
 */
#include "gui/access/AccessDoorLogView.h"

#include <cwchar>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/export/AccessLogExport.h"
#include "data/export/VerificationModes.h"
#include "gui/access/AccessDoorRecheckLogView.h"
#include "gui/access/AccessTexts.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/ControlNames.h"

namespace {

// The names are matched to the fields by position. They are all strings, so two swapped entries
// would still compile and bind the wrong controls.
const RecordLogControlNames kDailyLogNames = {
    kListAccessDoorLog,   kCheckboxAccessDoorLogCheckall, kEditAccessDoorLogSearch, kTimeFrom,
    kTimeTo,              kDoorlogLabPageCount,           kDoorlogLabPage,          kDoorlogComboPage,
    kDoorlogEditPageGo,   kDoorlogBtnFirstPage,           kDoorlogBtnPrePage,       kDoorlogBtnNextPage,
    kDoorlogBtnLastPage,  kDoorlogBtnPageGo,              kDoorlogCheckboxAccessGroupItem,
};

// Openings the background program made on the server's command.
bool IsServerOpening(int verificationMode) { return verificationMode == 32 || verificationMode == 64; }

}  // namespace

// ------------------------------------------------------------------ export

bool ExportLogThreadProc(std::unique_ptr<ExportTaskParam> task) {
  // The task belongs to this function and is freed on return as well as when the export throws.
  if (!task) return false;
  // Here only 0 means success, unlike the delete calls further down, where any result from 0 up
  // does.
  return CAccessRecordManager::GetInstance()->ExportAccessRecords(task->Kind, task->Path) == 0;
}

void ExportLogTable(HWND owner, int kind, LPCTSTR prefix, LPCTSTR title) {
  // The dialog structure stores bare pointers to the folder and the caption, so both are kept in
  // locals that live until DoModal returns.
  const CString folder = CPaintManagerUI::GetCurrentPath();
  const CString caption = CTranslateManager::GetText(title);
  // FALSE makes this a save dialog. OFN_NOCHANGEDIR keeps the operator's browsing from changing
  // the working directory of the whole program, on which relative paths depend.
  CFileDialog dlg(FALSE, L".csv", CString(prefix) + GetTimeStampString(), OFN_EXPLORER | OFN_NOCHANGEDIR,
                  kLogCsvFilter, nullptr);
  dlg.m_ofn.lpstrTitle = caption;
  dlg.m_ofn.lpstrInitialDir = folder;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  // The lambda holds its own copies of the kind and the path, because this function may have
  // returned before the worker uses them.
  StartExportWorker(
      owner,
      [kind, path] {
        auto task = std::make_unique<ExportTaskParam>();
        task->Kind = kind;
        task->Path = path;
        return ExportLogThreadProc(std::move(task));
      },
      kTextExportFailed);
}

// ---------------------------------------------------------------- the row

CAccessDoorLogListItem::CAccessDoorLogListItem(CPaintManagerUI* manager)
    : CRecordRowItem(manager, kAccessDoorLogListItemLayout, kDoorlogCheckboxAccessGroupItem, kDoorlogLabId) {
  BindButton(kDoorlogBtnSnapshot);
}

void CAccessDoorLogListItem::SetTime(const CString& time) { SetLabel(kDoorlogLabTime, time); }

void CAccessDoorLogListItem::SetDevice(const CString& device) { SetLabel(kDoorlogLabDevice, device); }

// Only status 0 is a success; every other value is shown as failed.
void CAccessDoorLogListItem::SetStatus(int status) {
  SetLabel(kDoorlogLabStatus, status == 0 ? kTextDoorLogSucceed : kTextDoorLogFailed);
}

void CAccessDoorLogListItem::SetName(int verificationMode, const CString& name) {
  // The label shows names as they are: the program's own word is translated
  // here.
  SetLabel(kDoorlogLabName,
           IsServerOpening(verificationMode) ? CString(CTranslateManager::GetText(kTextAdministrator)) : name);
}

// The dash replaces whatever the record holds: mode 64 gives "-" even if an ID is stored, while
// mode 1 shows the ID unchanged.
void CAccessDoorLogListItem::SetPersonnelId(int verificationMode, const CString& personnelId) {
  SetLabel(kDoorlogLabPersonnelId, IsServerOpening(verificationMode) ? CString(L"-") : personnelId);
}

void CAccessDoorLogListItem::SetDepartment(int verificationMode, const CString& department) {
  SetLabel(kDoorlogLabDepartment, IsServerOpening(verificationMode) ? CString(L"-") : department);
}

void CAccessDoorLogListItem::SetVerificationMode(int verificationMode) {
  SetLabel(kDoorlogLabVerificationMode, GetVerificationModeName(verificationMode));
}

// The label is also where the row keeps the snapshot name: GetSnapshot reads it, and OpenPicture
// is directed to the same label. A record without a snapshot gets a disabled button, so there is
// nothing to click.
void CAccessDoorLogListItem::SetSnapshot(const CString& snapshot) {
  SetLabel(kDoorlogLabSnapshot, snapshot);
  if (CControlUI* button = FindRowControl(kDoorlogBtnSnapshot)) {
    button->SetEnabled(!snapshot.IsEmpty());
    button->SetToolTip(snapshot);
  }
}

CString CAccessDoorLogListItem::GetSnapshot() const { return GetLabel(kDoorlogLabSnapshot); }

void CAccessDoorLogListItem::SetMode(int accessMode) {
  SetLabel(kDoorlogLabMode, CAccessRecheckManager::GetInstance()->GetAccessModeText(accessMode));
}

// The dash shows that no relay was recorded, where an empty cell could look like a row that was
// not filled.
void CAccessDoorLogListItem::SetDoor(const CString& door) { SetLabel(kDoorlogLabDoorId, door.IsEmpty() ? L"-" : door); }

// ------------------------------------------------------------- the daily log

CAccessDoorDailyLogView::CAccessDoorDailyLogView(CPaintManagerUI* manager)
    : CRecordLogPage(manager, kAccessDoorDailyLogViewLayout, kDailyLogNames, kDoorLogDefaultPageSize) {}

// Answers to its own class name and leaves other names, and null, to the base class, so lookups by
// a base type keep working.
LPVOID CAccessDoorDailyLogView::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"AccessDoorDailyLogView") == 0) return this;
  return CRecordLogPage::GetInterface(name);
}

// The order matters: FillList returns without loading until the controls are bound.
void CAccessDoorDailyLogView::OnWindowInit(TNotifyUI&) {
  BindControls();
  FillList();
}

void CAccessDoorDailyLogView::BindControls() {
  BindShared();
  // The status combo is not among the shared names, so it is bound separately.
  m_pComboStatus = FindPageCombo(this, kComboAccessDoorLogType);
}

// A control the layout lacks leaves its filter as it was; without the status combo, for example,
// the filter stays at its initial -1.
void CAccessDoorDailyLogView::ReadFilters() {
  if (m_pTimeFrom) m_sTimeFrom = TimeFromText();
  if (m_pTimeTo) m_sTimeTo = TimeToText();
  if (m_pEditSearch) m_sSearch = SearchText();
  // The entries are shifted by one: entry 0 gives -1, the value the filter starts with, entry 1
  // gives 0, the status shown as succeeded, and entry 2 gives 1.
  if (m_pComboStatus) m_nStatusFilter = m_pComboStatus->GetCurSel() - 1;
}

// The filters are held in members, so LoadRows works with the values read here however often it is
// called before the next FillList.
void CAccessDoorDailyLogView::FillList() {
  if (!IsBound()) return;
  ReadFilters();
  LoadCurrentPage();
}

// Builds one row for each record of the page and returns how many were added; the query itself
// delivers the total, under the same filters as the rows.
int CAccessDoorDailyLogView::LoadRows(int offset, int count, int* total) {
  CAccessRecordManager* records = CAccessRecordManager::GetInstance();
  const std::vector<AccessRecordInfo> page =
      records->GetAccessRecordPage(offset, count, m_sSearch, m_nStatusFilter, m_sTimeFrom, m_sTimeTo, total);
  int added = 0;
  for (const AccessRecordInfo& r : page) {
    auto* item = new CAccessDoorLogListItem(m_pManager);
    item->SetId(r.ID);
    item->SetTime(r.CreateTime);
    item->SetDevice(r.LocationName);
    item->SetStatus(r.Status);
    item->SetName(r.VerificationMode, r.UserName);
    item->SetPersonnelId(r.VerificationMode, r.PersonnelID);
    item->SetDepartment(r.VerificationMode, r.DepartmentName);
    item->SetSnapshot(r.Snapshot);
    item->SetVerificationMode(r.VerificationMode);
    item->SetMode(r.AccessMode);
    // A record has separate flags for relays and security relays; both go into the one door text.
    item->SetDoor(records->GetRelayText(r.RelayFlag, r.SecurityRelayFlag));
    // Only rows that AddRow accepts are counted, so the result can be smaller than the number of
    // records read.
    if (AddRow(item)) ++added;
  }
  return added;
}

void CAccessDoorDailyLogView::CheckAllRows(bool state) { SetAllRowsChecked(state); }

void CAccessDoorDailyLogView::SyncCheckAll(bool rowState) { SyncSelectAll(rowState); }

void CAccessDoorDailyLogView::DeleteSelected() {
  // The shared page class supplies the ticked IDs. A result of 0 still counts as success, so only
  // a negative one leads to the failure text.
  DeleteCheckedRows(
      [](const std::vector<int>& ids) { return CAccessRecordManager::GetInstance()->DeleteAccessRecordByVector(ids) >= 0; },
      kTextDeleteAccessRecordFailed);
}

// The delete call takes no filter, so records that the current search hides are removed as well.
void CAccessDoorDailyLogView::ClearAll() {
  ClearAllRecords([] { return CAccessRecordManager::GetInstance()->DeleteAllAccessRecords() >= 0; },
                  kTextClearDoorLogFailed);
}

void CAccessDoorDailyLogView::Export() {
  ExportLogTable(Owner(), kExportDailyAccessLog, kDailyLogFilePrefix, kTextExportDailyLogTitle);
}

void CAccessDoorDailyLogView::Search() {
  // The page is set before the load. From page 9, a search with a single page of matches would
  // otherwise ask for rows beyond its end.
  m_pager.SetPage(1);
  EmptyPageGo();
  FillList();
}

void CAccessDoorDailyLogView::ResetSearch() { EmptySearch(); }

void CAccessDoorDailyLogView::OpenPicture(CControlUI* button) { OpenRowSnapshot(button, kDoorlogLabSnapshot); }

void CAccessDoorDailyLogView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  // Tested before the ownership check, because this notice concerns the whole window and its
  // sender need not be a control of this page.
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit(msg);
    return;
  }
  if (!IsOwnNotice(msg)) return;
  CControlUI* sender = msg.pSender;
  const CDuiString name = sender->GetName();
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsSelectAllBox(sender)) {
    CheckAllRows(IsSelectAllChecked());
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsRowCheck(sender)) {
    // Rows ticked by the select-all box send notices of their own. Reacting to them would
    // recompute the box while only some rows are done and could clear it halfway.
    if (IsApplyingSelectAll()) return;
    auto* box = static_cast<COptionUI*>(sender->GetInterface(L"Option"));
    SyncCheckAll(box && box->IsSelected());
  } else if (click && name == kBtnAccessDoorLogDel) {
    DeleteSelected();
  } else if (click && name == kBtnAccessDoorLogClear) {
    ClearAll();
  } else if (click && name == kBtnAccessDoorLogExport) {
    Export();
  } else if (click && name == kBtnAccessDoorLogSearch) {
    Search();
  } else if (msg.sType == DUI_MSGTYPE_RETURN && sender == m_pEditSearch) {
    Search();
  } else if (click && name == kBtnAccessDoorLogReset) {
    ResetSearch();
  } else if (click && name == kDoorlogBtnSnapshot) {
    OpenPicture(sender);
  } else if (click) {
    // Gets every click that matched no name above, so a further button must be tested before this
    // branch.
    HandlePagingClick(sender);
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && IsPageSizeCombo(sender)) {
    OnPageSizeChosen();
  }
}

// ------------------------------------------------------------- the container

DUI_BEGIN_MESSAGE_MAP(CAccessDoorLogView, CBaseView)
DUI_ON_CLICK_CTRNAME(kAccessDoorLogBtnDaily, CAccessDoorLogView::OnBtnDailyClicked)
DUI_ON_CLICK_CTRNAME(kAccessDoorLogBtnRecheck, CAccessDoorLogView::OnBtnRecheckClicked)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_TABSELECT, kAccessDoorLogTabView, CAccessDoorLogView::OnTabSelected)
DUI_END_MESSAGE_MAP()

CAccessDoorLogView::CAccessDoorLogView(CPaintManagerUI* manager) : CBaseView(manager) {
  CDialogBuilder builder;
  // Passing this as the callback makes the builder call CreateControl before Create returns; the
  // manager it needs has already been handed to the base class.
  if (CControlUI* root = builder.Create(kAccessDoorLogViewLayout, nullptr, this, manager, nullptr)) Add(root);
}

// The class has two bases, and a void pointer loses which of them is meant, so the caller must
// cast the result to exactly CAccessDoorLogView.
LPVOID CAccessDoorLogView::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"AccessDoorLogView") == 0) return this;
  return CBaseView::GetInterface(name);
}

// Makes the two page elements named in the layout and remembers each, so that RefreshCurrentTab
// can reach it. The builder puts the returned control into the tree; the members only point to it.
// Null tells the builder that the element is not one of these.
CControlUI* CAccessDoorLogView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  if (std::wcscmp(className, kElementAccessDoorDailyLogView) == 0) return m_pDaily = new CAccessDoorDailyLogView(m_pManager);
  if (std::wcscmp(className, kElementAccessDoorRecheckLogView) == 0) {
    return m_pRecheck = new CAccessDoorRecheckLogView(m_pManager);
  }
  return nullptr;
}

void CAccessDoorLogView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  // Only this page's own controls count (the window-wide "windowinit" aside).
  if (msg.sType != DUI_MSGTYPE_WINDOWINIT && !IsInSubtree(this, msg.pSender)) return;
  // The base class dispatches through the message map, which matches by control name; the test
  // above keeps a control of the same name on another page from triggering these handlers.
  CBaseView::Notify(msg);
}

void CAccessDoorLogView::OnWindowInit(TNotifyUI&) { BindTab(); }

// Until this has run the tab pointer is null, and the two buttons and RefreshCurrentTab do
// nothing.
void CAccessDoorLogView::BindTab() {
  m_pTab = FindPageControl<CTabLayoutUI>(this, kAccessDoorLogTabView, L"TabLayout");
}

// Nothing is loaded here: changing the tab sends a tab-select notice, and OnTabSelected does the
// reload. A click for the tab already shown is ignored, so it causes no second query.
void CAccessDoorLogView::OnBtnDailyClicked(TNotifyUI&) {
  if (m_pTab && m_pTab->GetCurSel() != 0) m_pTab->SelectItem(0, true);
}

void CAccessDoorLogView::OnBtnRecheckClicked(TNotifyUI&) {
  if (m_pTab && m_pTab->GetCurSel() != 1) m_pTab->SelectItem(1, true);
}

void CAccessDoorLogView::OnTabSelected(TNotifyUI& msg) {
  if (msg.pSender == m_pTab) RefreshCurrentTab();
}

// Loads only the visible tab; the other is loaded when it is selected. Index 0 is the daily log
// and 1 the re-check log, which must agree with the two button handlers and with the order of the
// pages in the layout.
void CAccessDoorLogView::RefreshCurrentTab() {
  if (!m_pTab) return;
  if (m_pTab->GetCurSel() == 0) {
    if (m_pDaily) m_pDaily->FillList();
  } else if (m_pTab->GetCurSel() == 1) {
    if (m_pRecheck) m_pRecheck->Reload();
  }
}
