/*
 * Lets the operator choose which devices receive one device's fetched data and then follows the
 * hand-over to each of them. CSyncDataDlg lists the suitable targets, turns the checked rows into
 * records and runs CUpdatingDlg on them. That dialog sends one request per record, moves the
 * records' states on as download notices arrive, and redraws its rows from a timer. m_nFinished
 * ends this phase: once it is set, ticks and notices change nothing and the button merely closes
 * the window.
 */
#include "gui/shell/device/SyncDataDlg.h"

#include <algorithm>
#include <iterator>

#include "core/ipc/DeviceSyncManager.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceItem.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// The state is an index into kSyncStatusTexts, so that table must follow the order of the state
// values up to kSyncFailed. A value outside the range, such as -1, reads as failed instead of
// indexing past the table.
const wchar_t* SyncStatusText(int state) {
  // A started download still reads "Waitting" until it has ended.
  if (state == kSyncDownloading) state = kSyncWaiting;
  if (state < 0 || state > kSyncFailed) state = kSyncFailed;
  return kSyncStatusTexts[state];
}

// --------------------------------------------------------- CSyncDataListItem

CSyncDataListItem::CSyncDataListItem(CPaintManagerUI* manager) : CListItemBase(manager, kSyncDataListItemLayout) {}

void CSyncDataListItem::SetItem(int id, LPCTSTR name, LPCTSTR ip, LPCTSTR mac, LPCTSTR firmware, LPCTSTR model) {
  SetRowNumber(*this, kSyncdataLabId, id);
  SetRowText(*this, kSyncdataLabDeviceName, name);
  SetRowText(*this, kSyncdataLabIp, ip);
  SetRowText(*this, kSyncdataLabMac, mac);
  SetRowText(*this, kSyncdataLabFirmware, firmware);
  SetRowText(*this, kSyncdataLabModel, model);
}

// The number comes from the label's tag, not from its text; a row without that label answers 0.
int CSyncDataListItem::GetID() const {
  CControlUI* label = FindRowControl(kSyncdataLabId);
  return label ? static_cast<int>(label->GetTag()) : 0;
}
CString CSyncDataListItem::GetName() const { return RowText(*this, kSyncdataLabDeviceName); }
CString CSyncDataListItem::GetIP() const { return RowText(*this, kSyncdataLabIp); }
CString CSyncDataListItem::GetMac() const { return RowText(*this, kSyncdataLabMac); }
CString CSyncDataListItem::GetFirmware() const { return RowText(*this, kSyncdataLabFirmware); }
CString CSyncDataListItem::GetModel() const { return RowText(*this, kSyncdataLabModel); }
void CSyncDataListItem::SetCheck(bool checked) { SetRowCheck(*this, kSyncdataCheckboxItem, checked); }
bool CSyncDataListItem::GetCheck() const { return IsRowChecked(*this, kSyncdataCheckboxItem); }

// --------------------------------------------------------------- CSyncDataDlg

CSyncDataDlg::CSyncDataDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

CSyncDataDlg::~CSyncDataDlg() = default;

void CSyncDataDlg::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl(kSyncList));
  m_pHeaderCheck = static_cast<COptionUI*>(m_pm.FindControl(kCheckboxHeaderitem));
  m_pEditSearch = static_cast<CEditUI*>(m_pm.FindControl(kEditSearch));
  LoadDevices();
}

CString CSyncDataDlg::GetSearchText() const { return m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString(); }

// Reads the search text afresh on each call and rebuilds the rows, so check marks do not survive a
// reload. The header is cleared along with them to stay in step. If the read fails, the function
// returns before the list is touched.
void CSyncDataDlg::LoadDevices() {
  m_devices.clear();
  m_sSearch = GetSearchText();
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(false, true);
  std::vector<DeviceInfo> devices;
  if (!RunGuarded(GetHWND(), LOG_FUNC, [&] {
        devices = CDeviceManager::GetInstance()->GetDevInfoByDataType(m_nDataType, m_sSearch, 1, L"", true);
      })) {
    return;
  }
  for (const DeviceInfo& device : devices) {
    // The source device is left out because it already has the data. After that the model must fit
    // the kind: kind 2 keeps only kFingerPrintModel, kind 1 keeps only the others. With source 5,
    // kind 2 and devices 3, 5 and 8, of which only 8 is that model, the list shows just 8.
    if (device.ID == m_nDeviceID) continue;
    const bool fingerPrintModel = CString(device.Model) == kFingerPrintModel;
    if (m_nDataType == 2 && !fingerPrintModel) continue;
    if (m_nDataType == 1 && fingerPrintModel) continue;
    m_devices.push_back(device);
  }
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const DeviceInfo& device : m_devices) {
    auto* item = new CSyncDataListItem(&m_pm);
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetItem(device.ID, device.LocationName, device.IP, device.Mac, device.Firmware, device.Model);
    m_pList->Add(item->GetRow());
  }
}

void CSyncDataDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnOK();
  } else if (name == kBtnCancel || name == kClosebtn) {
    Close(IDCANCEL);
  } else if (name == kBtnSearch) {
    LoadDevices();
  } else if (name == kBtnRefresh) {
    // The edit must be emptied before the load, since LoadDevices takes its filter from there.
    if (m_pEditSearch) m_pEditSearch->SetText(L"");
    LoadDevices();
  } else if (name == kCheckboxHeaderitem && m_pHeaderCheck) {
    // The click is notified before the check box changes, so the state it is about to take is the
    // opposite of what it reports now.
    SelectAll(!m_pHeaderCheck->IsSelected());
  } else if (name == kSyncdataCheckboxItem) {
    OnItemClicked(static_cast<COptionUI*>(msg.pSender));
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CSyncDataDlg::SelectAll(bool selected) {
  for (CSyncDataListItem* item : RowsOf<CSyncDataListItem>(m_pList)) item->SetCheck(selected);
}

// Keeps the header equal to "all rows checked". As with the header's own click, the box still
// holds its old state: a selected box is about to be cleared, so the header is cleared; otherwise
// the header is set if the other rows are all checked. With three rows and two checked, clicking
// the third sets it. The header changes without raising its event, as the row states are already
// decided.
void CSyncDataDlg::OnItemClicked(COptionUI* box) {
  if (!box || !m_pHeaderCheck) return;
  if (box->IsSelected()) {
    m_pHeaderCheck->Selected(false, false);
    return;
  }
  bool othersSelected = true;
  for (CSyncDataListItem* item : RowsOf<CSyncDataListItem>(m_pList)) {
    // The clicked box is passed over because its own state is still the one from before the click;
    // counting it would keep the header from ever being set here.
    if (item->FindRowControl(kSyncdataCheckboxItem) != box && !item->GetCheck()) othersSelected = false;
  }
  if (othersSelected) m_pHeaderCheck->Selected(true, false);
}

std::vector<CSyncDataListItem*> CSyncDataDlg::GetSelectedItems() const {
  std::vector<CSyncDataListItem*> selected;
  for (CSyncDataListItem* item : RowsOf<CSyncDataListItem>(m_pList)) {
    if (item->GetCheck()) selected.push_back(item);
  }
  return selected;
}

// The records are built from the row texts, not from m_devices, so they hold what the operator saw
// when choosing. Each starts as waiting. The list is loaded again after the modal dialog ends,
// which also clears the selection.
void CSyncDataDlg::OnOK() {
  const std::vector<CSyncDataListItem*> selected = GetSelectedItems();
  if (selected.empty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kSelectSyncTargetText, MB_OK);
    return;
  }
  m_records.clear();
  for (CSyncDataListItem* item : selected) {
    SyncDataRecord record;
    record.ID = item->GetID();
    record.State = kSyncWaiting;
    SafeWcscpy(record.IP, std::size(record.IP), item->GetIP().GetString());
    SafeWcscpy(record.Mac, std::size(record.Mac), item->GetMac().GetString());
    SafeWcscpy(record.Name, std::size(record.Name), item->GetName().GetString());
    SafeWcscpy(record.Firmware, std::size(record.Firmware), item->GetFirmware().GetString());
    SafeWcscpy(record.Model, std::size(record.Model), item->GetModel().GetString());
    m_records.push_back(record);
  }
  {
    CUpdatingDlg updating(GetHWND());
    updating.SetDataType(m_nDataType);
    updating.SetRecords(m_records);
    updating.SetDeviceMac(m_sDeviceMac);
    updating.ShowModal();
  }
  LoadDevices();
}

// --------------------------------------------------------- CUpdatingListItem

CUpdatingListItem::CUpdatingListItem(CPaintManagerUI* manager) : CListItemBase(manager, kUpdatingListItemLayout) {}

void CUpdatingListItem::SetItem(int id, LPCTSTR name, LPCTSTR ip, LPCTSTR mac, LPCTSTR status) {
  SetRowNumber(*this, kUpdatingLabId, id);
  SetRowText(*this, kUpdatingLabDeviceName, name);
  SetRowText(*this, kUpdatingLabIp, ip);
  SetRowText(*this, kUpdatingLabMac, mac);
  SetStatus(status);
}

void CUpdatingListItem::SetStatus(LPCTSTR status) { SetRowText(*this, kUpdatingLabStatus, status); }
CString CUpdatingListItem::GetMac() const { return RowText(*this, kUpdatingLabMac); }
CString CUpdatingListItem::GetStatus() const { return RowText(*this, kUpdatingLabStatus); }

// --------------------------------------------------------------- CUpdatingDlg

CUpdatingDlg::CUpdatingDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

CUpdatingDlg::~CUpdatingDlg() { Detach(); }

// The observer is attached before StartSync because a device may begin its download as soon as its
// request is out. The rows are drawn once in the waiting state and again afterwards, since
// StartSync may already have marked some as failed.
void CUpdatingDlg::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl(kUpdatingList));
  m_pBtnOk = static_cast<CButtonUI*>(m_pm.FindControl(kBtnOk));
  Attach(GetHWND());
  RefreshRows();
  // No request went out, so there is nothing to wait for: no timer is started, all records read
  // failed, and setting m_nFinished lets the button close the dialog without asking.
  if (!StartSync()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kSyncServerDownText, MB_OK);
    for (SyncDataRecord& record : m_records) record.State = kSyncFailed;
    if (m_pBtnOk) m_pBtnOk->SetText(CTranslateManager::GetText(kConfirmText));
    m_nFinished = 1;
  } else {
    m_nTicks = 0;
    ::SetTimer(GetHWND(), kUpdatingTimer, kUpdatingPeriodMs, nullptr);
  }
  RefreshRows();
}

void CUpdatingDlg::OnFinalMessage(HWND hWnd) {
  // Notices after this touch nothing: the observer is gone and what it
  // queued is dropped.
  Detach();
  m_pList = nullptr;
  m_pBtnOk = nullptr;
  COrvoBaseDlg::OnFinalMessage(hWnd);
}

// Sends one request per record, naming source and target as the two MACs joined by an underscore.
// A refused request fails only its own record and the loop goes on; the result is false when none
// went out, which includes an empty record list. The file name found here is what IsHandedOverFile
// later compares notices with.
bool CUpdatingDlg::StartSync() {
  m_sFileName = FindDeviceDataFile(GetUploadFolder(m_sDeviceMac), m_nDataType);
  CDeviceSyncManager* sync = CDeviceSyncManager::GetInstance();
  bool anySent = false;
  for (SyncDataRecord& record : m_records) {
    const CString macs = m_sDeviceMac + L"_" + record.Mac;
    int result = 0;
    if (m_nDataType == 1) {
      result = sync->SyncPersonelData(macs.GetString());
    } else if (m_nDataType == 2) {
      result = sync->SyncFingerPrint(macs.GetString());
    }
    if (result < 0) {
      GetLogger()->Error(L"%s: the hand-over to [%s] could not be sent.", LOG_FUNC, record.Mac);
      record.State = kSyncFailed;
    } else {
      anySent = true;
    }
  }
  return anySent;
}

// Higher state values come first, so failed records, which have the highest value, lead the list.
// The stable sort keeps equal states in their previous order, so rows do not jump about between
// ticks. Records change position here, so nothing may hold on to an index into m_records across a
// refresh.
void CUpdatingDlg::SortRecords() {
  std::stable_sort(m_records.begin(), m_records.end(),
                   [](const SyncDataRecord& a, const SyncDataRecord& b) { return a.State > b.State; });
}

void CUpdatingDlg::RefreshRows() {
  SortRecords();
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const SyncDataRecord& record : m_records) {
    auto* item = new CUpdatingListItem(&m_pm);
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetItem(record.ID, record.Name, record.IP, record.Mac,
                  CTranslateManager::GetText(SyncStatusText(record.State)));
    m_pList->Add(item->GetRow());
  }
}

LRESULT CUpdatingDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

void CUpdatingDlg::OnTimer(UINT_PTR id) {
  // A timer message already in the queue can still arrive after KillTimer, so the finished flag is
  // checked as well as the id.
  if (id != kUpdatingTimer || m_nFinished) return;
  const auto done = std::count_if(m_records.begin(), m_records.end(), [](const SyncDataRecord& r) {
    return r.State == kSyncSucceeded || r.State == kSyncFailed;
  });
  // The tick counter is compared before it is raised, and only while some record is still open. If
  // the limit were 10, the first tick would compare 0 and the twelfth would compare 11 and end the
  // wait.
  if (static_cast<size_t>(done) == m_records.size() || m_nTicks++ > kUpdatingLastTick) EndWait();
  RefreshRows();
}

// Closes the waiting phase from the timer or from the operator's button. It changes only states
// and the button text, so both callers redraw the rows afterwards. Records that have already
// succeeded keep that result, and a second call changes nothing more.
void CUpdatingDlg::EndWait() {
  ::KillTimer(GetHWND(), kUpdatingTimer);
  if (m_pBtnOk) m_pBtnOk->SetText(CTranslateManager::GetText(kConfirmText));
  m_nFinished = 1;
  // A download that has not been reported finished is not known to have
  // arrived.
  for (SyncDataRecord& record : m_records) {
    if (record.State == kSyncWaiting || record.State == kSyncDownloading) record.State = kSyncFailed;
  }
}

void CUpdatingDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnBtnOk();
  } else if (name == kBtnSearch) {
    // Nothing to search here.
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

// The button has two roles: it closes the dialog once the wait is over, and before that it offers
// to break the wait off. Breaking off leaves the dialog open, so the operator can read which
// devices got the data; a second click then closes it.
void CUpdatingDlg::OnBtnOk() {
  if (m_nFinished) {
    Close(IDOK);
    return;
  }
  if (ShowMessageBox(GetHWND(), kCaptionConfirmation, kTerminateSyncQuestion, MB_YESNO) != IDYES) return;
  EndWait();
  RefreshRows();
}

// Runs on the link's thread, so it only copies what it needs out of the notice and leaves
// m_records alone; the states are changed on the window's thread, which is why they need no lock.
int CUpdatingDlg::OnFileDownloadNotify(const TftpTransferInfo* info) {
  if (!info) return 0;
  const CString peer(GetRecordText(info->PeerIP).c_str());
  const CString file(GetRecordText(info->FileName).c_str());
  const bool active = info->Active != 0;
  PostNotice([this, peer, file, active] { OnDownloadNotice(peer, file, active); });
  return 0;
}

// Accepts a path of exactly four parts: DownLoad, Sync, the source device's MAC and the file.
// Folder names match in any letter case, the file name must match exactly. If no data file was
// found at the start, any bare name in that folder is accepted, so progress can still be followed.
bool CUpdatingDlg::IsHandedOverFile(const CString& fileName) const {
  const std::vector<CString> parts = SplitTransferPath(fileName);
  if (parts.size() != 4 || parts[0].CompareNoCase(L"DownLoad") != 0 || parts[1].CompareNoCase(L"Sync") != 0 ||
      parts[2].CompareNoCase(m_sDeviceMac) != 0) {
    return false;
  }
  return m_sFileName.IsEmpty() ? IsBareFileName(parts[3]) : parts[3] == m_sFileName;
}

// Moves a record one step: a start takes waiting to downloading, an end takes downloading to
// succeeded. An end without a start before it changes nothing, and a failed record stays failed.
// The notice carries the peer's IP and no MAC, so the record is found by IP. The rows are not
// redrawn here; the next tick shows the new state.
void CUpdatingDlg::OnDownloadNotice(const CString& peerIp, const CString& fileName, bool active) {
  if (m_nFinished || !IsHandedOverFile(fileName)) return;
  for (SyncDataRecord& record : m_records) {
    if (peerIp != record.IP) continue;
    if (active && record.State == kSyncWaiting) record.State = kSyncDownloading;
    if (!active && record.State == kSyncDownloading) record.State = kSyncSucceeded;
    return;
  }
}
