#include "gui/shell/device/SynchronizeDlg.h"

#include "core/log/Logger.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceItem.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// ------------------------------------------------------ CSynchronizeListItem

CSynchronizeListItem::CSynchronizeListItem(CPaintManagerUI* manager)
    : CListItemBase(manager, kSynchronizeListItemLayout) {}

void CSynchronizeListItem::SetItem(int id, LPCTSTR name, LPCTSTR mac, LPCTSTR model, bool online) {
  SetRowNumber(*this, kSyncdataLabId, id);
  SetRowText(*this, kSyncdataLabDeviceName, name);
  SetRowText(*this, kSyncdataLabMac, mac);
  SetRowText(*this, kSyncdataLabModel, model);
  SetRowOnline(*this, kSyncdataLabStatus, online);
}

// ----------------------------------------------------------- CSynchronizeDlg

CSynchronizeDlg::CSynchronizeDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

CSynchronizeDlg::~CSynchronizeDlg() { Detach(); }

void CSynchronizeDlg::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl(kSyncList));
  // Observed before the read, so a change of the link after it is not missed.
  Attach(GetHWND());
  LoadDevices();
}

void CSynchronizeDlg::OnFinalMessage(HWND hWnd) {
  // No notice reaches the list after this: the observer is gone and what it
  // queued is dropped.
  Detach();
  m_pList = nullptr;
  COrvoBaseDlg::OnFinalMessage(hWnd);
}

void CSynchronizeDlg::LoadDevices(bool quiet) {
  std::vector<DeviceInfo> devices;
  const auto read = [&] { devices = CDeviceManager::GetInstance()->GetDevicesByFlag(1); };
  if (!(quiet ? RunLogged(LOG_FUNC, read) : RunGuarded(GetHWND(), LOG_FUNC, read))) return;
  m_devices = std::move(devices);
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const DeviceInfo& device : m_devices) {
    auto* item = new CSynchronizeListItem(&m_pm);
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetItem(device.ID, device.LocationName, device.Mac, device.Model, IsShownOnline(device.State));
    m_pList->Add(item->GetRow());
  }
}

int CSynchronizeDlg::OnLinkStateChanged(bool) {
  PostNotice([this] { ShowLinkState(); });
  return 0;
}

void CSynchronizeDlg::ShowLinkState() {
  if (!IsLinked()) {
    for (CSynchronizeListItem* row : RowsOf<CSynchronizeListItem>(m_pList)) {
      SetRowOnline(*row, kSyncdataLabStatus, false);
    }
  } else if (!ArePeriodicReadsPaused()) {
    LoadDevices(true);
  }
}

void CSynchronizeDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnPush();
  } else if (name == kBtnCancel) {
    Close(IDCANCEL);
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CSynchronizeDlg::OnPush() {
  if (ShowMessageBox(GetHWND(), kCaptionConfirmation, kPushChangesQuestion, MB_YESNO) != IDYES) return;
  std::vector<DevicePushTarget> online;
  int offline = 0;
  for (const DeviceInfo& device : m_devices) {
    if (device.State == 1) {
      online.push_back({device.ID, device.Mac});
    } else {
      ++offline;
    }
  }
  DeviceSendCounts counts;
  if (!RunGuarded(GetHWND(), LOG_FUNC, [&] { counts = PushPendingChanges(online); })) return;
  counts.skipped = offline;
  ShowMessageBox(GetHWND(), kCaptionConfirmation, PushSummary(counts), MB_OK);
  Close(IDCANCEL);
}
