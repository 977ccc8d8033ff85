/*
 * Runs the device page: a paged, filtered list of devices with search, selection and the commands
 * on its rows. Refresh finds the controls, causes the first load and starts the timer, so it has
 * to run before the list can show anything. Notify then routes each event to a handler, and most
 * handlers end in LoadDeviceList, which reads one page through the pager and rebuilds the rows.
 * Between loads the timer either updates the rows in place or rebuilds them, depending on the
 * state filter. Commands read IDs, MACs and online state from the row helpers, not from the
 * database.
 */
#include "gui/shell/device/DeviceManagementView.h"

#include <arpa/inet.h>

#include "core/db/CppSQLite3.h"
#include "core/ipc/DeviceSyncManager.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceDlg.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/device/ScanDeviceDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/win/Shell.h"

namespace {

// A control of another kind gives null from GetInterface, just as a missing one does. T must match
// interfaceName, since the static_cast cannot check it.
template <class T>
T* FindAs(CContainerUI* page, LPCTSTR name, LPCTSTR interfaceName) {
  CControlUI* control = page->FindSubControl(name);
  return control ? static_cast<T*>(control->GetInterface(interfaceName)) : nullptr;
}

// A literal IPv4 address ("192.168.1.20"), nothing else.
bool IsIPv4Literal(const CString& text) {
  in_addr address{};
  return !text.IsEmpty() && ::inet_pton(AF_INET, text.ToUtf8().c_str(), &address) == 1;
}

}  // namespace

CDeviceManagementView::CDeviceManagementView(CPaintManagerUI* manager) : m_pPaintManager(manager) {
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kDeviceManagementLayout, nullptr, nullptr, manager)) Add(root);
  if (m_pPaintManager) {
    m_pPaintManager->AddNotifier(this);
    Attach(m_pPaintManager->GetPaintWindow());
  }
}

// Undoes the constructor's registration, so the paint manager does not go on notifying a destroyed
// page.
CDeviceManagementView::~CDeviceManagementView() {
  Detach();
  if (m_pPaintManager) m_pPaintManager->RemoveNotifier(this);
}

HWND CDeviceManagementView::GetOwnerWindow() const {
  return m_pPaintManager ? m_pPaintManager->GetPaintWindow() : nullptr;
}

bool CDeviceManagementView::Ask(LPCTSTR question) const {
  return ShowMessageBox(GetOwnerWindow(), kCaptionConfirmation, question, MB_YESNO) == IDYES;
}

void CDeviceManagementView::Tell(LPCTSTR text) const {
  ShowMessageBox(GetOwnerWindow(), kCaptionConfirmation, text, MB_OK);
}

// ------------------------------------------------------------------ events

void CDeviceManagementView::Notify(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // The paint manager notifies this page of events from the whole window, so those of controls
  // outside the page are dropped first. Without this, a button of the same name elsewhere would
  // start a command here.
  if (!sender || !IsInSubtree(this, sender)) return;
  const CDuiString& type = msg.sType;
  const CDuiString name = sender->GetName();
  const bool click = type == DUI_MSGTYPE_CLICK;
  const bool selectChanged = type == DUI_MSGTYPE_SELECTCHANGED;

  if (click && name == kBtnSynctime) return OnSyncTimeZone();
  // Reached only through changes that raise an event; SetHeaderQuietly changes the box without
  // coming here.
  if (selectChanged && sender == m_pHeaderCheck) return OnSelectAll(m_pHeaderCheck->IsSelected());
  if (click) {
    if (name == kBtnNew) return OnAddDevice();
    if (name == kBtnDelete) return OnDeleteDevices();
    if (name == kBtnScanDevice) return OnScanDevice();
    if (name == kBtnRefresh) return OnRefreshClicked();
    if (name == kBtnSearch) return OnSearch();
    if (name == kBtnReset) return OnResetSearch();
    if (name == kBtnUpdate) return OnUpdateDevices();
  }
  if (selectChanged && (sender == m_pRadioAll || sender == m_pRadioOnline || sender == m_pRadioOffline)) {
    // Choosing a filter clears the one chosen before, which raises its own
    // event; the page loads once, for the filter now chosen.
    if (static_cast<COptionUI*>(sender)->IsSelected()) OnStateFilterChanged(GetStateFilter());
  }
  if (selectChanged && name == kCheckboxDeviceItem) {
    return OnItemCheckChanged(static_cast<COptionUI*>(sender)->IsSelected());
  }
  if (click) {
    if (name == kBtnOperationEdit) return OnEditDevice(sender);
    if (name == kBtnOperationDelete) return OnDeleteDevice(sender);
    if (name == kBtnOperationLine) return GetDataFromDevice(sender);
    if (name == kBtnOperationDeviceHomePage) return OpenDeviceWebPage(sender);
    if (name == kBtnDataType) return OnDataTypeClicked(sender);
  }
  if (type == DUI_MSGTYPE_ITEMDBCLICK && name == kDeviceItem) {
    if (CDeviceItem* item = RowItemOf<CDeviceItem>(this, sender)) OnItemDoubleClick(item);
    return;
  }
  if (click) {
    // The pager's move methods tell whether a reload is needed, so a move that changes nothing
    // costs no query. Going to a typed page reloads in any case.
    bool reload = false;
    if (name == kBtnFirstPage) {
      reload = m_pager.First();
    } else if (name == kBtnPrePage) {
      reload = m_pager.Previous();
    } else if (name == kBtnNextPage) {
      reload = m_pager.Next();
    } else if (name == kBtnLastPage) {
      reload = m_pager.Last();
    } else if (name == kBtnPageGo) {
      const int page = m_pager.GoTo(m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString());
      // Keeps the box in step with the pager when the page it settled on is the first.
      if (page == 1 && m_pEditPageGo) m_pEditPageGo->SetText(L"1");
      reload = true;
    }
    if (reload) LoadDeviceList();
    return;
  }
  if (type == DUI_MSGTYPE_ITEMSELECT && sender == m_pComboPage) {
    m_pager.First();
    if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
    const int index = m_pComboPage->GetCurSel();
    if (index != m_nPageSizeIndex) {
      m_nPageSizeIndex = index;
      LoadDeviceList();
    }
    return;
  }
  if (type == DUI_MSGTYPE_TIMER && sender == this) OnTimer(static_cast<UINT>(msg.wParam));
}

void CDeviceManagementView::Refresh() {
  m_pList = FindAs<CListUI>(this, kListDevice, L"List");
  m_pEditSearch = FindAs<CEditUI>(this, kEditSearch, L"Edit");
  m_pLabPage = FindAs<CLabelUI>(this, kLabPage, L"Label");
  m_pHeaderCheck = FindAs<COptionUI>(this, kCheckboxHeaderitem, L"Option");
  m_pRadioAll = FindAs<COptionUI>(this, kRadioAll, L"Option");
  m_pRadioOnline = FindAs<COptionUI>(this, kRadioOnline, L"Option");
  m_pRadioOffline = FindAs<COptionUI>(this, kRadioOffline, L"Option");
  m_pEditPageGo = FindAs<CEditUI>(this, kDeviceEditPageGo, L"Edit");
  m_pComboPage = FindAs<CComboUI>(this, kDeviceComboPage, L"Combo");
  // A page size must be chosen before the load below. The first entry is selected only when none
  // is, so a later Refresh keeps the operator's choice.
  if (m_pComboPage) {
    if (m_pComboPage->GetCurSel() < 0) m_pComboPage->SelectItem(0, false, false);
    m_nPageSizeIndex = m_pComboPage->GetCurSel();
  }
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  // Exactly one of the two branches loads the page: an already selected "all" button would raise
  // no change event, so the load is called directly. The controls have to be found before this,
  // because the event's handlers use them.
  if (m_pRadioAll && !m_pRadioAll->IsSelected()) {
    m_pRadioAll->Selected(true, true);  // its event loads the page
  } else {
    LoadDeviceList();
  }
  if (m_pPaintManager) m_pPaintManager->SetTimer(this, kDeviceRefreshTimer, kDeviceRefreshPeriodMs);
}

void CDeviceManagementView::OnTimer(UINT id) {
  if (id != kDeviceRefreshTimer) return;
  // With all devices shown, a state change moves no row in or out, so the rows are updated in
  // place and keep their checks and the scroll position. Under the online or offline filter a
  // change alters which rows belong, so the list is rebuilt, but less often.
  if (GetStateFilter() == 2) return ReadDeviceStates();
  // The old count is compared, so a reload comes one tick after the limit is reached: with a limit
  // of 3 and a count starting at 0, three ticks only count and the fourth reloads.
  if (m_nReloadTicks++ >= kDeviceReloadTicks) {
    m_nReloadTicks = 0;
    LoadDeviceList(true);
  }
}

// Changes only the icons and tags of the listed rows; the next read of the records sets them
// again.
void CDeviceManagementView::ShowAllOffline() {
  for (CDeviceItem* item : RowsOf<CDeviceItem>(m_pList)) item->SetOnline(false);
}

void CDeviceManagementView::ReadDeviceStates() {
  if (GetStateFilter() == 2) {
    m_timerRefresh.Run(GetOwnerWindow(), LOG_FUNC, [&] { UpdateDeviceRows(); });
  } else {
    LoadDeviceList(true);
  }
}

// ---------------------------------------------------------------- the list

CString CDeviceManagementView::GetSearchText() const {
  return m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
}

// Answers 1 for online, 0 for offline and 2 for all; 2 is also the answer when no button is found
// or selected.
int CDeviceManagementView::GetStateFilter() const {
  if (m_pRadioOnline && m_pRadioOnline->IsSelected()) return 1;
  if (m_pRadioOffline && m_pRadioOffline->IsSelected()) return 0;
  return 2;
}

// Turns the chosen filter into the one to query. Without the link to the background program every
// device is shown offline, so "online" becomes -1, which matches nothing, and "offline" becomes 2,
// which takes every device whatever State its record holds.
int CDeviceManagementView::ShownStateFilter() const {
  const int filter = GetStateFilter();
  if (filter == 2 || IsLinked()) return filter;
  return filter == 1 ? -1 : 2;
}

// The search text and state are read once, so the page and the total come from the same
// conditions. The first callback fills the list and answers how many rows it made; the second
// counts all matches for the pager.
void CDeviceManagementView::LoadDeviceList(bool fromTimer) {
  if (!m_pList) return;
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, kDeviceDefaultPageSize));
  const CString search = GetSearchText();
  const int state = ShownStateFilter();
  CDeviceManager* devices = CDeviceManager::GetInstance();
  const auto load = [&] {
    m_pager.Load(
        [&](int offset, int count) {
          // For state -1 no query is made, but the null page still goes to FillDeviceList, which
          // then empties the list.
          DeviceInfo* page =
              state < 0 ? nullptr : devices->GetExistDevices(offset, count, search, state, CString(), true);
          const int shown = FillDeviceList(page);
          if (page) devices->FreeDeviceList(page);
          return shown;
        },
        [&] { return state < 0 ? 0 : devices->GetDeviceCount(search, state); });
  };
  if (fromTimer) {
    // Shown once for a run of failing ticks, and skipped while the database
    // is being replaced.
    m_timerRefresh.Run(GetOwnerWindow(), LOG_FUNC, load);
  } else {
    RunGuarded(GetOwnerWindow(), LOG_FUNC, load);
  }
  // Runs after a failed load too, so the label follows whatever state the pager is left in.
  UpdatePageInfo();
}

// Builds a row for each record of a list linked through Next; null leaves the list empty. The
// records stay the caller's to free.
int CDeviceManagementView::FillDeviceList(DeviceInfo* devices) {
  if (!m_pList) return 0;
  m_pList->RemoveAll();
  // Comes after RemoveAll: clearing the header box can raise its event, and OnSelectAll then finds
  // no rows to uncheck.
  SetHeaderCheck(false);
  int shown = 0;
  for (const DeviceInfo* device = devices; device; device = device->Next) {
    auto* item = new CDeviceItem(m_pPaintManager);
    // Without a row the helper was never handed to the list, so it is deleted here and not
    // counted.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetDevice(*device);
    m_pList->Add(item->GetRow());
    ++shown;
  }
  return shown;
}

void CDeviceManagementView::UpdatePageInfo() {
  if (!m_pLabPage) return;
  if (m_pList) m_pList->SetScrollPos(SIZE{0, 0});
  CDuiString text;
  if (CControlUI* count = FindSubControl(kLabPageCount)) {
    text.Format(L"%d", m_pager.GetTotal());
    count->SetText(text);
  }
  text.Format(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount());
  m_pLabPage->SetText(text);
}

// Reads the current page again and rewrites the rows that are still listed, matched by device ID.
// It adds and removes no rows, so a new or deleted device waits for the next load.
void CDeviceManagementView::UpdateDeviceRows() {
  if (!m_pList) return;
  const int pageSize = CPager::PageSizeOf(m_pComboPage, kDeviceDefaultPageSize);
  // Pages count from 1: page 3 at 20 rows a page starts at offset 40.
  const int offset = (m_pager.GetPage() - 1) * pageSize;
  const CString search = GetSearchText();
  const int state = ShownStateFilter();
  if (state < 0) return;
  CDeviceManager* devices = CDeviceManager::GetInstance();
  DeviceInfo* page = devices->GetExistDevices(offset, pageSize, search, state, CString(), true);
  for (const DeviceInfo* device = page; device; device = device->Next) {
    if (CDeviceItem* item = FindItemByDeviceID(device->ID)) item->SetDevice(*device);
  }
  devices->FreeDeviceList(page);
}

CDeviceItem* CDeviceManagementView::FindItemByDeviceID(int id) const {
  for (CDeviceItem* item : RowsOf<CDeviceItem>(m_pList)) {
    if (item->GetID() == id) return item;
  }
  return nullptr;
}

std::vector<CDeviceItem*> CDeviceManagementView::GetSelectedItems() const {
  std::vector<CDeviceItem*> selected;
  for (CDeviceItem* item : RowsOf<CDeviceItem>(m_pList)) {
    if (item->GetCheck()) selected.push_back(item);
  }
  return selected;
}

// Tells the operator when nothing is selected, so callers just return on an empty answer without a
// message of their own.
std::vector<CDeviceItem*> CDeviceManagementView::GetSelectedItemsOrTell() const {
  std::vector<CDeviceItem*> selected = GetSelectedItems();
  if (selected.empty()) Tell(kSelectObjectsText);
  return selected;
}

CDeviceItem* CDeviceManagementView::ItemOf(CControlUI* sender) const { return RowItemOf<CDeviceItem>(this, sender); }

// ---------------------------------------------------------------- selection

void CDeviceManagementView::SetHeaderCheck(bool selected) {
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(selected, true);
}

// Changes only the header box. OnItemCheckChanged needs this form: with the event, unchecking one
// row would uncheck all the others.
void CDeviceManagementView::SetHeaderQuietly(bool selected) {
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(selected, false);
}

// Each box that is set raises its own event, which leads to OnItemCheckChanged. That only adjusts
// the header quietly, so the two handlers do not call each other in a circle.
void CDeviceManagementView::OnSelectAll(bool selected) {
  for (CDeviceItem* item : RowsOf<CDeviceItem>(m_pList)) item->SetCheck(selected);
}

// Keeps the header box checked only while every listed row is. With three rows, checking the
// second of them returns at the third, still unchecked; checking that one too sets the header.
void CDeviceManagementView::OnItemCheckChanged(bool selected) {
  if (!selected) {
    SetHeaderQuietly(false);
    return;
  }
  for (CDeviceItem* item : RowsOf<CDeviceItem>(m_pList)) {
    if (!item->GetCheck()) return;
  }
  SetHeaderQuietly(true);
}

// ---------------------------------------------------------------- filters

void CDeviceManagementView::OnStateFilterChanged(int) {
  SetHeaderCheck(false);
  LoadDeviceList();
}

void CDeviceManagementView::OnSearch() {
  SetHeaderCheck(false);
  if (m_pEditPageGo) m_pEditPageGo->SetText(L"");
  // A new search may match fewer devices than the page now shown would need, so it starts from the
  // first page.
  m_pager.First();
  LoadDeviceList();
}

void CDeviceManagementView::OnResetSearch() {
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
  // Selected without an event, so resetting loads nothing; the list keeps its rows until a later
  // load.
  if (m_pRadioAll) m_pRadioAll->Selected(true, false);
}

void CDeviceManagementView::OnRefreshClicked() {
  SetHeaderCheck(false);
  LoadDeviceList();
}

// ---------------------------------------------------------------- commands

void CDeviceManagementView::OnAddDevice() {
  CDeviceDlg dlg(0, GetOwnerWindow());
  if (dlg.ShowModal() != 1) return;
  SetHeaderCheck(false);
  LoadDeviceList();
}

void CDeviceManagementView::OnEditDevice(CControlUI* sender) {
  if (CDeviceItem* item = ItemOf(sender)) OnItemDoubleClick(item);
}

void CDeviceManagementView::OnItemDoubleClick(CDeviceItem* item) {
  if (!item) return;
  CDeviceDlg dlg(1, GetOwnerWindow());
  // The ID is taken from the row before the dialog runs, and the row is not used afterwards.
  dlg.SetDeviceID(item->GetID());
  if (dlg.ShowModal() == 1) LoadDeviceList();
}

void CDeviceManagementView::OnScanDevice() {
  {
    CScanDeviceDlg dlg(GetOwnerWindow());
    dlg.ShowModal();
  }
  LoadDeviceList();
}

// Deletes the rows first and cleans up files and connections only after that succeeded, so a
// failed delete leaves the devices intact. The answer tells whether the rows are gone; a MAC
// skipped below does not turn it to false.
bool CDeviceManagementView::DeleteDeviceRows(const std::vector<int>& ids, const std::vector<CString>& macs) {
  // Starts as a failure, so only a result from DeleteDevices itself can count as success.
  int result = -1;
  if (!RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { result = CDeviceManager::GetInstance()->DeleteDevices(ids); })) {
    return false;
  }
  if (result < 0) {
    Tell(kDeleteDeviceFailedText);
    return false;
  }
  // Only now that the rows are gone: the background program drops the
  // device's connection, and its fetched files go. A MAC that is not one
  // (empty, or a path) names no folder of ours.
  for (const CString& mac : macs) {
    // The MAC becomes part of a path that is deleted whole. An empty one would name the upload
    // folder itself, with the files of all devices, and ".." the folder above it.
    if (!IsDeviceMac(mac)) {
      GetLogger()->Warn(L"%s: device MAC [%s] is not 12 hexadecimal digits; its upload folder is left alone.",
                        LOG_FUNC, mac.GetString());
      continue;
    }
    const CString folder = GetUploadFolder() + L"/" + mac;
    if (PathExists(folder)) DeleteFolder(folder);
    CDeviceSyncManager::GetInstance()->DeleteDevice(mac);
  }
  return true;
}

void CDeviceManagementView::OnDeleteDevices() {
  const std::vector<CDeviceItem*> selected = GetSelectedItemsOrTell();
  if (selected.empty()) return;
  if (!Ask(selected.size() == 1 ? kDeleteDeviceQuestion : kDeleteDevicesQuestion)) return;
  std::vector<int> ids;
  std::vector<CString> macs;
  for (CDeviceItem* item : selected) {
    ids.push_back(item->GetID());
    macs.push_back(item->GetMac());
  }
  if (!DeleteDeviceRows(ids, macs)) return;
  SetHeaderCheck(false);
  LoadDeviceList();
}

void CDeviceManagementView::OnDeleteDevice(CControlUI* sender) {
  CDeviceItem* item = ItemOf(sender);
  if (!item || !Ask(kDeleteDeviceQuestion)) return;
  // The ID and the MAC are copied into the vectors, and the list is rebuilt only after the delete
  // has finished with them.
  if (DeleteDeviceRows({item->GetID()}, {item->GetMac()})) LoadDeviceList();
}

void CDeviceManagementView::OnSyncTimeZone() {
  const std::vector<CDeviceItem*> selected = GetSelectedItemsOrTell();
  if (selected.empty()) return;
  if (!Ask(selected.size() == 1 ? kSyncTimeZoneQuestion : kSyncTimeZonesQuestion)) return;
  DeviceSendCounts counts;
  // Each selected device lands in exactly one count. Of three devices, one offline, one whose call
  // answers -1 and one whose call answers 0, the summary gets one skipped, one failed and one
  // sent.
  for (CDeviceItem* item : selected) {
    if (!item->IsOnline()) {
      ++counts.skipped;
    } else if (CIPCControl::GetInstance()->SyncTimeZone(item->GetMac()) < 0) {
      ++counts.failed;
    } else {
      ++counts.sent;
    }
  }
  SetHeaderCheck(false);
  Tell(TimeZoneSummary(counts));
}

void CDeviceManagementView::OnUpdateDevices() {
  const std::vector<CDeviceItem*> selected = GetSelectedItemsOrTell();
  if (selected.empty()) return;
  std::vector<DevicePushTarget> targets;
  // Copies what the push needs out of the rows, offline devices included; each target carries its
  // online flag.
  for (CDeviceItem* item : selected) targets.push_back({item->GetID(), item->GetMac(), item->IsOnline()});
  DeviceSendCounts counts;
  const auto push = [&] { counts = PushPendingChanges(targets, OfflineTargets::kRequest); };
  // A failed push ends here, so no summary is shown for counts that were never filled.
  if (!RunGuarded(GetOwnerWindow(), LOG_FUNC, push)) return;
  Tell(PushSummary(counts));
}

void CDeviceManagementView::OpenDeviceWebPage(CControlUI* sender) {
  CDeviceItem* item = ItemOf(sender);
  if (!item) return;
  if (!item->IsOnline()) {
    Tell(kDeviceNotOnlineText);
    return;
  }
  // The address comes from the row's label. An empty one ends quietly, while a text that is not a
  // plain IPv4 address is reported, so only a literal address is put into the link that the system
  // opens.
  const CString ip = item->GetIP();
  if (ip.IsEmpty()) return;
  if (!IsIPv4Literal(ip)) {
    Tell(kDeviceAddressInvalidText);
    return;
  }
  if (!orvo::shell::OpenUrl((L"http://" + ip + L"/").str())) Tell(kWebPageFailedText);
}
