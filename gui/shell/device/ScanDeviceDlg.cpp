/*
 * Fills a list with devices reported over the link and stores the selected ones with their relays.
 * A batch travels from OnUnmatchDevicesNotify through PostNotice to AddDevices, which appends
 * rows; OnAddDevices reads the checked rows back, inserts them under one savepoint and only then
 * asks the link for their reports. The rows are the only place where a found device is kept
 * between those two steps, so clearing the list forgets it until it is reported again.
 */
#include "gui/shell/device/ScanDeviceDlg.h"

#include "core/ipc/DeviceSyncManager.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceDlg.h"
#include "gui/shell/device/DeviceItem.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// ----------------------------------------------------------- CScanDeviceItem

CScanDeviceItem::CScanDeviceItem(CPaintManagerUI* manager) : CListItemBase(manager, kScanDeviceItemLayout) {}

// The row keeps no device record of its own: the getters return the labels' text, and OnAddDevices
// stores exactly that text. A change to how a label shows its value therefore changes what is
// registered.
void CScanDeviceItem::SetCheck(bool checked) { SetRowCheck(*this, kCheckboxDeviceItem, checked); }
bool CScanDeviceItem::GetCheck() const { return IsRowChecked(*this, kCheckboxDeviceItem); }
void CScanDeviceItem::SetIndex(int index) { SetRowNumber(*this, kLabDeviceId, index); }
void CScanDeviceItem::SetIP(LPCTSTR ip) { SetRowText(*this, kLabIp, ip); }
void CScanDeviceItem::SetMac(LPCTSTR mac) { SetRowText(*this, kLabMac, mac); }
void CScanDeviceItem::SetFirmware(LPCTSTR firmware) { SetRowText(*this, kLabFirmware, firmware); }
CString CScanDeviceItem::GetIP() const { return RowText(*this, kLabIp); }
CString CScanDeviceItem::GetMac() const { return RowText(*this, kLabMac); }
CString CScanDeviceItem::GetFirmware() const { return RowText(*this, kLabFirmware); }

// Types and names come from kRelayPanels in table order, so a panel added there is also given to
// devices registered by a scan.
std::vector<DeviceRelayInfo> BuildDefaultRelays() {
  std::vector<DeviceRelayInfo> relays;
  for (const RelayPanelInfo& panel : kRelayPanels) relays.push_back({panel.type, panel.defaultName});
  return relays;
}

// ------------------------------------------------------------ CScanDeviceDlg

DUI_BEGIN_MESSAGE_MAP(CScanDeviceDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CScanDeviceDlg::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CScanDeviceDlg::OnSelectChanged)
DUI_END_MESSAGE_MAP()

CScanDeviceDlg::CScanDeviceDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

CScanDeviceDlg::~CScanDeviceDlg() { Detach(); }

void CScanDeviceDlg::FindControls() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl(kListDevice));
  m_pHeaderCheck = static_cast<COptionUI*>(m_pm.FindControl(kCheckboxHeaderitem));
}

// The order matters: the controls are looked up first because AddDevices drops a batch while
// m_pList is null, and the observer is attached before the request so that a quick answer is not
// missed.
void CScanDeviceDlg::InitWindow() {
  FindControls();
  Attach(GetHWND());
  CDeviceSyncManager::GetInstance()->RequestOnlineDevices();
}

void CScanDeviceDlg::OnFinalMessage(HWND hWnd) {
  // No answer reaches the controls after this: the observer is gone and
  // what it queued is dropped.
  Detach();
  m_pList = nullptr;
  m_pHeaderCheck = nullptr;
  COrvoBaseDlg::OnFinalMessage(hWnd);
}

// The batch is copied before returning because the posted notice runs later, when the link's array
// may no longer be there. The lambda owns that copy; an empty or null batch posts nothing.
int CScanDeviceDlg::OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) {
  if (count <= 0 || !devices) return 0;
  std::vector<OnlineDeviceInfo> batch(devices, devices + count);
  PostNotice([this, batch = std::move(batch)] { AddDevices(batch); });
  return 0;
}

// Letter case is ignored, so a MAC ending in "ab" and the same one ending in "AB" count as one
// device.
bool CScanDeviceDlg::IsListed(const CString& mac) const {
  for (CScanDeviceItem* item : RowsOf<CScanDeviceItem>(m_pList)) {
    if (item->GetMac().CompareNoCase(mac) == 0) return true;
  }
  return false;
}

// Only appends. Because IsListed is asked again for each device, a MAC that occurs twice within
// one batch also gets a single row.
void CScanDeviceDlg::AddDevices(const std::vector<OnlineDeviceInfo>& devices) {
  if (!m_pList) return;
  for (const OnlineDeviceInfo& device : devices) {
    const CString mac(GetRecordText(device.MAC));
    if (!IsDeviceMac(mac)) {
      GetLogger()->Warn(L"%s: a connected device reports MAC [%s], not 12 hexadecimal digits; not listed.", LOG_FUNC,
                        mac.GetString());
      continue;
    }
    if (IsListed(mac)) continue;
    auto* item = new CScanDeviceItem(&m_pm);
    // Without a row from the layout there is nothing to show; the item is freed here because it
    // never reaches the list.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    // The row is not in the list yet, so the count plus one is its position: the first row gets 1,
    // the eleventh gets 11.
    item->SetIndex(m_pList->GetCount() + 1);
    item->SetIP(GetRecordText(device.IP).c_str());
    item->SetMac(mac);
    item->SetFirmware(GetRecordText(device.SWVer).c_str());
    m_pList->Add(item->GetRow());
  }
}

void CScanDeviceDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnAdd) {
    OnAddDevices();
  } else if (name == kBtnRefresh) {
    OnRefresh();
  } else if (name == kBtnCancel) {
    Close(IDCANCEL);
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CScanDeviceDlg::OnSelectChanged(TNotifyUI& msg) {
  // Row check boxes raise the same event. Comparing the sender with the header keeps a click on
  // one row from changing the others.
  if (msg.pSender && msg.pSender == m_pHeaderCheck) SelectAll(m_pHeaderCheck->IsSelected());
}

void CScanDeviceDlg::SelectAll(bool selected) {
  for (CScanDeviceItem* item : RowsOf<CScanDeviceItem>(m_pList)) item->SetCheck(selected);
}

// The second argument raises the event, so OnSelectChanged carries the new state on to the rows.
void CScanDeviceDlg::SetHeaderCheck(bool selected) {
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(selected, true);
}

std::vector<CScanDeviceItem*> CScanDeviceDlg::GetSelectedItems() const {
  std::vector<CScanDeviceItem*> selected;
  for (CScanDeviceItem* item : RowsOf<CScanDeviceItem>(m_pList)) {
    if (item->GetCheck()) selected.push_back(item);
  }
  return selected;
}

// The list is emptied before asking again because AddDevices never removes a row: a device that
// has since disconnected would otherwise stay on display. Answers then append rows numbered from
// 1.
void CScanDeviceDlg::OnRefresh() {
  if (m_pList) m_pList->RemoveAll();
  SetHeaderCheck(false);
  CDeviceSyncManager::GetInstance()->RequestOnlineDevices();
}

void CScanDeviceDlg::OnAddDevices() {
  const auto tell = [this](LPCTSTR text) { ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK); };
  const std::vector<CScanDeviceItem*> selected = GetSelectedItems();
  if (selected.empty()) return tell(kSelectDeviceToAddText);
  if (ShowMessageBox(GetHWND(), kCaptionConfirmation, selected.size() == 1 ? kAddDeviceQuestion : kAddDevicesQuestion,
                     MB_YESNO) != IDYES) {
    return;
  }
  // The rows are read into records before the store is touched. Each record starts zeroed, so
  // fields the scan does not know stay empty or 0, and the IP also serves as the location name
  // until someone edits it.
  std::vector<DeviceInfo> records;
  for (CScanDeviceItem* item : selected) {
    DeviceInfo record{};
    SafeWcscpy(record.IP, std::size(record.IP), item->GetIP().GetString());
    SafeWcscpy(record.LocationName, std::size(record.LocationName), item->GetIP().GetString());
    SafeWcscpy(record.Mac, std::size(record.Mac), item->GetMac().GetString());
    SafeWcscpy(record.Firmware, std::size(record.Firmware), item->GetFirmware().GetString());
    records.push_back(record);
  }

  // The devices and their relays in one transaction; a MAC registered
  // meanwhile (another window, another copy of the program) is skipped.
  std::vector<DeviceInfo> added;
  int skipped = 0;
  bool failed = false;
  // Two kinds of failure are told apart. A negative result sets failed and returns before Release,
  // while an error caught by the guard makes ran false, and the function then ends without a
  // message of its own. In both cases added stays empty, so no report is requested.
  const bool ran = RunGuarded(GetHWND(), LOG_FUNC, [&] {
    orvo::store::CSavepoint transaction;
    CDeviceManager* devices = CDeviceManager::GetInstance();
    std::vector<DeviceInfo> fresh;
    for (const DeviceInfo& record : records) {
      // With three devices selected and one of them registered by now, skipped becomes 1 and fresh
      // holds the other two.
      if (devices->GetDeviceCountByMac(record.Mac) > 0) {
        ++skipped;
      } else {
        fresh.push_back(record);
      }
    }
    if (!fresh.empty()) {
      if (devices->InsertDevices(fresh) < 0) {
        failed = true;
        return;
      }
      const std::vector<DeviceRelayInfo> relays = BuildDefaultRelays();
      // The relays are tied to the device by the ID that fresh holds after InsertDevices; the
      // records built from the rows still had ID 0, so this loop cannot move ahead of the insert.
      for (const DeviceInfo& device : fresh) {
        // Relay rows already stored under this ID are removed first, so that the device ends up
        // with the default set and no leftovers or duplicates.
        devices->DeleteDeviceRelayByVector({device.ID});
        if (devices->InsertDeviceRelays(relays, device.ID) < 0) {
          failed = true;
          return;
        }
      }
    }
    transaction.Release();
    // Handed out only after Release, so the report requests below never name a device whose insert
    // was undone.
    added = std::move(fresh);
  });
  if (!ran) return;
  if (failed) return tell(kAddSelectedFailedText);

  // Committed: the background program asks each new device for its report,
  // which brings it online under its registration.
  for (const DeviceInfo& device : added) CIPCControl::GetInstance()->RequestDeviceReport(device.Mac);
  const CDuiString skippedText = skipped > 0 ? FillCounts(kMacsSkippedText, skipped) : CDuiString();
  // Nothing new was stored, which means every selected MAC was already registered. The dialog
  // stays open with a fresh scan instead of closing with IDOK, which would tell the caller that
  // devices were added.
  if (added.empty()) {
    tell(skippedText);
    OnRefresh();
    return;
  }
  if (m_pList) m_pList->RemoveAll();
  SetHeaderCheck(false);
  CDuiString text = CTranslateManager::GetText(kAddSelectedSucceededText);
  if (!skippedText.IsEmpty()) text += L"\n" + skippedText;
  tell(text);
  Close(IDOK);
}
