/*
 * Fills a list with the devices flagged 1, keeps their online marks current while the window is
 * open, and pushes pending changes to them once the operator agrees. The rows are the working
 * state: timer reads write each device's state into its row, and the push builds its targets from
 * those rows without reading the store again. A read or push that fails in its guard returns
 * before the rows are touched.
 */
#include "gui/shell/device/SynchronizeDlg.h"

#include <algorithm>
#include <vector>

#include "core/log/Logger.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceItem.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// ------------------------------------------------------ CSynchronizeListItem

CSynchronizeListItem::CSynchronizeListItem(CPaintManagerUI* manager)
    : CListItemBase(manager, kSynchronizeListItemLayout) {}

void CSynchronizeListItem::SetItem(int id, LPCTSTR name, LPCTSTR mac, LPCTSTR model, int state) {
  SetRowNumber(*this, kSyncdataLabId, id);
  SetRowText(*this, kSyncdataLabDeviceName, name);
  SetRowText(*this, kSyncdataLabMac, mac);
  SetRowText(*this, kSyncdataLabModel, model);
  SetState(state);
}

void CSynchronizeListItem::SetState(int state) { SetRowState(*this, kSyncdataLabStatus, state); }

// The ID comes from the label's tag, not its text; a row without that label answers 0.
int CSynchronizeListItem::GetID() const {
  CControlUI* label = FindRowControl(kSyncdataLabId);
  return label ? static_cast<int>(label->GetTag()) : 0;
}

CString CSynchronizeListItem::GetMac() const { return RowText(*this, kSyncdataLabMac); }
bool CSynchronizeListItem::IsOnline() const { return IsRowOnline(*this, kSyncdataLabStatus); }

// ----------------------------------------------------------- CSynchronizeDlg

CSynchronizeDlg::CSynchronizeDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

// Detach has already run in OnFinalMessage when the window closed normally; this call covers a
// dialog destroyed without that message.
CSynchronizeDlg::~CSynchronizeDlg() { Detach(); }

void CSynchronizeDlg::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl(kSyncList));
  // Observed before the read, so a change of the link after it is not missed.
  Attach(GetHWND());
  LoadDevices();
  ::SetTimer(GetHWND(), kDeviceRefreshTimer, kDeviceRefreshPeriodMs, nullptr);
}

void CSynchronizeDlg::OnFinalMessage(HWND hWnd) {
  // No notice reaches the list after this: the observer is gone and what it
  // queued is dropped.
  Detach();
  m_pList = nullptr;
  COrvoBaseDlg::OnFinalMessage(hWnd);
}

LRESULT CSynchronizeDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Only this timer is consumed here; other timers and messages must still reach the base class.
  if (uMsg == WM_TIMER && wParam == kDeviceRefreshTimer) {
    ReadDeviceStates();
    return 0;
  }
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

void CSynchronizeDlg::LoadDevices() {
  std::vector<DeviceInfo> devices;
  // The read fills a local vector, so a store error returns before RemoveAll.
  if (!RunGuarded(GetHWND(), LOG_FUNC, [&] { devices = CDeviceManager::GetInstance()->GetDevicesByFlag(1); })) return;
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const DeviceInfo& device : devices) {
    auto* item = new CSynchronizeListItem(&m_pm);
    // An item without a row control cannot be listed and nothing else holds it, so it is deleted
    // here and its device is left out.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    item->SetItem(device.ID, device.LocationName, device.Mac, device.Model, device.State);
    m_pList->Add(item->GetRow());
  }
}

void CSynchronizeDlg::ShowAllOffline() {
  for (CSynchronizeListItem* row : RowsOf<CSynchronizeListItem>(m_pList)) row->SetState(0);
}

void CSynchronizeDlg::ReadDeviceStates() {
  const std::vector<CSynchronizeListItem*> rows = RowsOf<CSynchronizeListItem>(m_pList);
  if (rows.empty()) return;
  std::vector<int> ids;
  for (const CSynchronizeListItem* row : rows) ids.push_back(row->GetID());
  std::vector<DoorDeviceInfo> devices;
  const auto read = [&] { devices = CDeviceManager::GetInstance()->GetDevicesByIDs(ids); };
  if (!m_timerRefresh.Run(GetHWND(), LOG_FUNC, read)) return;
  for (CSynchronizeListItem* row : rows) {
    // Matching goes by ID, so the order of the answer does not matter. With rows 3, 5 and 8 and an
    // answer of 8 and 3, row 5 gets state 0.
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const DoorDeviceInfo& d) { return d.ID == row->GetID(); });
    row->SetState(device == devices.end() ? 0 : device->State);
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
  // The devices as their rows show them now, when the operator confirms.
  std::vector<DevicePushTarget> targets;
  for (const CSynchronizeListItem* row : RowsOf<CSynchronizeListItem>(m_pList)) {
    // Offline devices are handed over too, marked as such; kSkip makes the push pass over them.
    targets.push_back({row->GetID(), row->GetMac(), row->IsOnline()});
  }
  DeviceSendCounts counts;
  const auto push = [&] { counts = PushPendingChanges(targets, OfflineTargets::kSkip); };
  // After a failed push the dialog stays open with its rows, and no summary is shown.
  if (!RunGuarded(GetHWND(), LOG_FUNC, push)) return;
  ShowMessageBox(GetHWND(), kCaptionConfirmation, PushSummary(counts), MB_OK);
  Close(IDCANCEL);
}
