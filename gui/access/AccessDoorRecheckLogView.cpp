/*
 * Lists the manual passages a page at a time and starts both new entries and the CSV export.
 * Window initialisation binds the controls and loads page 1; searches, a new page size and a
 * stored entry all go through Reload, which restarts at page 1. The inherited paging code calls
 * back into LoadRows, which reads the filters from the controls and builds the rows. List and
 * export take the same three filters, so the file covers the filtered log and not just the visible
 * page.
 */
#include "gui/access/AccessDoorRecheckLogView.h"

#include <cwchar>
#include <memory>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/export/AccessLogExport.h"
#include "gui/access/AccessDoorRecheckDlg.h"
#include "gui/access/AccessTexts.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

// The names are matched to the members of RecordLogControlNames by position, so their order has to
// follow that struct. A swapped pair would still compile but bind the wrong controls.
const RecordLogControlNames kRecheckLogNames = {
    kDoorRecheckViewList,         kDoorRecheckViewCheckboxCheckall, kDoorRecheckViewEditSearch,
    kDoorRecheckViewTimeFrom,     kDoorRecheckViewTimeTo,           kDoorRecheckViewLabItemCount,
    kDoorRecheckViewLabPage,      kDoorRecheckViewComboPage,        kDoorRecheckViewEditPageGo,
    kDoorRecheckViewBtnFirstPage, kDoorRecheckViewBtnPrePage,       kDoorRecheckViewBtnNextPage,
    kDoorRecheckViewBtnLastPage,  kDoorRecheckViewBtnPageGo,        kDoorRecheckViewCheckboxItem,
};

}  // namespace

// ---------------------------------------------------------------- the row

CAccessDoorRecheckLogItem::CAccessDoorRecheckLogItem(CPaintManagerUI* manager, const AccessRecheckInfo& info)
    : CRecordRowItem(manager, kAccessDoorRecheckLogItemLayout, kDoorRecheckViewCheckboxItem, kRecheckLabId),
      m_info(info) {
  // The row shows its data from its own copy of the record, since the list it was read from ends
  // with LoadRows. The mode number is turned into text by the manager; the other fields are shown
  // as stored.
  BindButton(kDoorRecheckViewCheckboxItem);
  SetId(info.ID);
  SetLabel(kRecheckLabMode, CAccessRecheckManager::GetInstance()->GetAccessModeText(info.AccessMode));
  SetLabel(kRecheckLabPersonnelId, info.PersonnelID);
  SetLabel(kRecheckLabPersonnelName, info.PersonnelName);
  SetLabel(kRecheckLabTime, info.RecheckTime);
}

// ---------------------------------------------------------------- the page

DUI_BEGIN_MESSAGE_MAP(CAccessDoorRecheckLogView, CBaseView)
DUI_ON_SELECTCHANGED_CTRNAME(kDoorRecheckViewCheckboxItem, CAccessDoorRecheckLogView::OnRowCheckChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kDoorRecheckViewCheckboxCheckall, CAccessDoorRecheckLogView::OnCheckAllChanged)
DUI_ON_ITEMSELECT_CTRNAME(kDoorRecheckViewComboPage, CAccessDoorRecheckLogView::OnBtnSearchClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnRecheck, CAccessDoorRecheckLogView::OnBtnRecheckClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnExport, CAccessDoorRecheckLogView::OnBtnExportClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnSearch, CAccessDoorRecheckLogView::OnBtnSearchClicked)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kDoorRecheckViewEditSearch, CAccessDoorRecheckLogView::OnSearchReturn)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnReset, CAccessDoorRecheckLogView::OnBtnResetClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnFirstPage, CAccessDoorRecheckLogView::OnBtnFirstPageClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnLastPage, CAccessDoorRecheckLogView::OnBtnLastPageClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnPrePage, CAccessDoorRecheckLogView::OnBtnPrePageClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnNextPage, CAccessDoorRecheckLogView::OnBtnNextPageClicked)
DUI_ON_CLICK_CTRNAME(kDoorRecheckViewBtnPageGo, CAccessDoorRecheckLogView::OnBtnPageGoClicked)
DUI_END_MESSAGE_MAP()

CAccessDoorRecheckLogView::CAccessDoorRecheckLogView(CPaintManagerUI* manager)
    : CRecordLogPage(manager, kAccessDoorRecheckLogViewLayout, kRecheckLogNames, kRecheckDefaultPageSize) {}

LPVOID CAccessDoorRecheckLogView::GetInterface(LPCTSTR name) {
  // A null name is kept away from wcscmp. Names other than this class's go to the base, so the
  // page still answers for its inherited control types.
  if (name && std::wcscmp(name, L"AccessDoorRecheckLogView") == 0) return this;
  return CRecordLogPage::GetInterface(name);
}

void CAccessDoorRecheckLogView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  // Only this page's own controls count (the window-wide "windowinit" aside).
  if (msg.sType != DUI_MSGTYPE_WINDOWINIT && !IsOwnNotice(msg)) return;
  // Both this call and the message map go on to CBaseView, past CRecordLogPage. That is why the
  // paging buttons are listed in this page's own map and forwarded from here.
  CBaseView::Notify(msg);
}

void CAccessDoorRecheckLogView::OnWindowInit(TNotifyUI&) {
  // Binding has to come first: Reload does nothing while the controls are unbound.
  BindControls();
  Reload();
}

void CAccessDoorRecheckLogView::BindControls() { BindShared(); }

void CAccessDoorRecheckLogView::Reload() {
  if (!IsBound()) return;
  // A changed filter may leave fewer pages than the one now shown, so the list starts over at page
  // 1.
  m_pager.SetPage(1);
  LoadCurrentPage();
}

int CAccessDoorRecheckLogView::LoadRows(int offset, int count, int* total) {
  CAccessRecheckManager* rechecks = CAccessRecheckManager::GetInstance();
  // The filters are read once and used for both queries, so the total belongs to the same
  // selection as the rows. With 30 matches, an offset of 28 and a count of 14, two rows are added
  // and the total is 30.
  const CString from = TimeFromText();
  const CString to = TimeToText();
  const CString search = SearchText();
  const std::list<AccessRecheckInfo> page = rechecks->GetAccessRecheckList(offset, count, from, to, search);
  *total = rechecks->GetAccessRecheckCount(from, to, search);
  int added = 0;
  for (const AccessRecheckInfo& info : page) {
    auto* item = new CAccessDoorRecheckLogItem(m_pManager, info);
    // Only rows the list accepted are counted, so the result can be smaller than the number of
    // records read.
    if (AddRow(item)) ++added;
  }
  return added;
}

void CAccessDoorRecheckLogView::OnRowCheckChanged(TNotifyUI& msg) {
  // Setting all rows from the header box changes each row's check, and those changes are reported
  // here as well. Without this test they would alter the header box while it is still being
  // applied.
  if (IsApplyingSelectAll()) return;
  auto* box = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"));
  SyncSelectAll(box && box->IsSelected());
}

void CAccessDoorRecheckLogView::OnCheckAllChanged(TNotifyUI& msg) {
  if (IsSelectAllBox(msg.pSender)) SetAllRowsChecked(IsSelectAllChecked());
}

// The page size combo is mapped here too, so choosing another size also restarts at page 1.
void CAccessDoorRecheckLogView::OnBtnSearchClicked(TNotifyUI&) { Reload(); }

void CAccessDoorRecheckLogView::OnSearchReturn(TNotifyUI&) { Reload(); }

void CAccessDoorRecheckLogView::OnBtnResetClicked(TNotifyUI&) { EmptySearch(); }

// The five paging handlers pass on the sender, by which HandlePagingClick tells the buttons apart.
void CAccessDoorRecheckLogView::OnBtnFirstPageClicked(TNotifyUI& msg) { HandlePagingClick(msg.pSender); }
void CAccessDoorRecheckLogView::OnBtnLastPageClicked(TNotifyUI& msg) { HandlePagingClick(msg.pSender); }
void CAccessDoorRecheckLogView::OnBtnPrePageClicked(TNotifyUI& msg) { HandlePagingClick(msg.pSender); }
void CAccessDoorRecheckLogView::OnBtnNextPageClicked(TNotifyUI& msg) { HandlePagingClick(msg.pSender); }
void CAccessDoorRecheckLogView::OnBtnPageGoClicked(TNotifyUI& msg) { HandlePagingClick(msg.pSender); }

void CAccessDoorRecheckLogView::OnBtnRecheckClicked(TNotifyUI&) {
  auto dlg = std::make_shared<CAccessDoorRecheckDlg>(Owner());
  // Only a stored entry reloads the list. The filters stay as they are, so a new record outside
  // the time range or search is not shown.
  if (dlg->ShowModal() == 1) Reload();
}

void CAccessDoorRecheckLogView::OnBtnExportClicked(TNotifyUI&) {
  // Folder and title are kept in locals because m_ofn holds bare pointers to their text, which
  // must stay valid until DoModal returns.
  const CString folder = CPaintManagerUI::GetCurrentPath();
  const CString title = CTranslateManager::GetText(kTextExportRecheckLogTitle);
  CFileDialog dlg(FALSE, L".csv", CString(kRecheckLogFilePrefix) + GetTimeStampString(),
                  OFN_EXPLORER | OFN_NOCHANGEDIR, kRecheckCsvFilter, nullptr);
  dlg.m_ofn.lpstrTitle = title;
  dlg.m_ofn.lpstrInitialDir = folder;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  // The filters are read here, before the worker starts, so that the worker touches no controls.
  const CString from = TimeFromText();
  const CString to = TimeToText();
  const CString search = SearchText();
  // The file is written by a worker while the wait dialog runs here.
  int result = -1;
  // The worker's code refers to locals of this method, so the call must not return before the work
  // has ended. Only a result of 0 counts as success; if the export assigns nothing, -1 remains and
  // the failure text is shown.
  RunWithWaitDialog(Owner(), kTextExporting, [&] {
    RunLogged(LOG_FUNC, [&] { result = CAccessRecheckManager::GetInstance()->ExportAccessRecheckLog(path, from, to, search); });
  });
  ShowMessageBox(Owner(), kCaptionConfirmation, result == 0 ? kExportCompletedText : kTextExportFailed, MB_OK);
}
