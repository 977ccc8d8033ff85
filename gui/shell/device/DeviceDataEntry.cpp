// The device page's data commands of a row: fetching the device's own data
// file into the program (btn_operation_line) and copying fetched data to
// other devices (btn_data_type).
//
// A fetch asks the background program to make the device upload its file
// into Upload/<MAC>/ and waits for the upload on a worker while the wait
// dialog runs on the window's thread. The link thread only records the
// awaited device's upload start and end; the worker checks the received
// file against the MD5 text of its name; the window's thread stores the
// result in the device's DataType.
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/ipc/DeviceSyncManager.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/device/SyncDataDlg.h"
#include "gui/shell/framework/WaitDlg.h"

namespace {

std::mutex g_timingLock;
DataFetchTiming g_timing;

DataFetchTiming FetchTiming() {
  std::lock_guard<std::mutex> guard(g_timingLock);
  return g_timing;
}

// "Upload/<mac>/<bare name>" (folders without regard to letter case): the
// bare name, else empty.
CString UploadedName(const CString& path, const CString& mac) {
  const std::vector<CString> parts = SplitTransferPath(path);
  if (parts.size() != 3 || parts[0].CompareNoCase(L"Upload") != 0 || parts[1].CompareNoCase(mac) != 0 ||
      !IsBareFileName(parts[2])) {
    return CString();
  }
  return parts[2];
}

void RemoveFile(const CString& path) {
  std::error_code ec;
  if (IsFileExist(path)) std::filesystem::remove(path.ToUtf8(), ec);
}

}  // namespace

void CDeviceManagementView::SetDataFetchTimingForTesting(const DataFetchTiming& timing) {
  std::lock_guard<std::mutex> guard(g_timingLock);
  g_timing = timing;
}

void CDeviceManagementView::GetDataFromDevice(CControlUI* sender) {
  CDeviceItem* item = ItemOf(sender);
  if (!item) return;
  if (!item->IsOnline()) {
    Tell(kDeviceNotOnlineText);
    return;
  }
  const CString mac = item->GetMac();
  const CString ip = item->GetIP();
  const CString model = item->GetModel();
  if (!IsDeviceMac(mac)) {
    // The MAC names the upload folder: nothing else may.
    GetLogger()->Error(L"%s: [%s] is not a device MAC; nothing fetched.", LOG_FUNC, mac.GetString());
    Tell(kGetDataFailedText);
    return;
  }
  const CString folder = GetUploadFolder(mac);
  {
    std::lock_guard<std::mutex> guard(m_fetchLock);
    m_sAwaitedMac = mac;
    m_sReceivedName.Empty();
    m_beforeList = ListFilesWithMD5(folder);
  }
  if (!Ask(kGetDataQuestion)) return;

  DataRequest request;
  request.kind = model == kFingerPrintModel ? 2 : 1;
  request.folder = folder;
  {
    std::lock_guard<std::mutex> guard(m_fetchLock);
    m_nUploadTftpType = kUploadWaiting;
    m_sAwaitedIp = ip;
    m_bUploadEnded = false;
    m_bFetchCancelled = false;
    m_nUploadTransferId = 0;
    // Notices count from here on: the upload may start as soon as the
    // request is out.
    m_bFetching = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder.ToUtf8(), ec);
  CDeviceSyncManager* sync = CDeviceSyncManager::GetInstance();
  const int sent = request.kind == 2 ? sync->RequestFingerPrint(mac.GetString()) : sync->RequestPersonelData(mac.GetString());
  if (sent < 0) {
    {
      std::lock_guard<std::mutex> guard(m_fetchLock);
      m_bFetching = false;
    }
    Tell(kGetDataServerDownText);
    return;
  }

  {
    CWaitDlg wait(GetOwnerWindow());
    wait.SetMessage(kGetDataWaitText);
    std::thread worker([this, &wait, request] {
      DataOperation(request);
      wait.SetState(kWaitFinished);
    });
    wait.ShowModal();
    // The dialog ends one tick after the worker; should it have gone first,
    // the worker stops waiting now.
    {
      std::lock_guard<std::mutex> guard(m_fetchLock);
      m_bFetchCancelled = true;
    }
    m_fetchChanged.notify_all();
    worker.join();
  }
  {
    std::lock_guard<std::mutex> guard(m_fetchLock);
    m_bFetching = false;
  }

  const int state = m_nUploadTftpType;
  if (state == kUploadReceived || state == kUploadFailed) {
    RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
      CDeviceManager::GetInstance()->SetDeviceDataType(state == kUploadReceived ? request.kind : 0, mac);
    });
  }
  Tell(state == kUploadReceived ? kGetDataSucceededText : kGetDataFailedText);
  UpdateDeviceRows();
}

int CDeviceManagementView::OnFileUploadNotify(const TftpTransferInfo* info) {
  if (!info) return 0;
  const CString peer(GetRecordText(info->PeerIP).c_str());
  const CString path(GetRecordText(info->FileName).c_str());
  {
    std::lock_guard<std::mutex> guard(m_fetchLock);
    // Devices upload records and other files all the time: only the awaited
    // device's upload into its own folder counts.
    if (!m_bFetching || peer != m_sAwaitedIp) return 0;
    const CString name = UploadedName(path, m_sAwaitedMac);
    if (name.IsEmpty()) {
      GetLogger()->Warn(L"%s: upload of [%s] by %s is not the awaited data file; ignored.", LOG_FUNC, path.GetString(),
                        peer.GetString());
      return 0;
    }
    if (info->Active != 0) {
      if (m_nUploadTftpType != kUploadWaiting) return 0;
      m_sReceivedName = name;
      m_nUploadTransferId = info->TransferID;
      m_nUploadTftpType = kUploadStarted;
    } else {
      if (m_nUploadTftpType != kUploadStarted || info->TransferID != m_nUploadTransferId || name != m_sReceivedName) {
        return 0;
      }
      m_bUploadEnded = true;
    }
  }
  m_fetchChanged.notify_all();
  return 0;
}

void CDeviceManagementView::DataOperation(const DataRequest& request) {
  constexpr wchar_t kWhere[] = L"CDeviceManagementView::DataOperation";
  const DataFetchTiming timing = FetchTiming();
  const auto poll = std::chrono::milliseconds(timing.pollMs);
  CIPCControl* link = CIPCControl::GetInstance();
  std::unique_lock<std::mutex> lock(m_fetchLock);
  const CString ip = m_sAwaitedIp;

  // 1. The upload must start within the first rounds.
  for (int round = 0;; ++round) {
    GetLogger()->Info(L"%s: 等待上传, IP:%s, 上传状态:%d", kWhere, ip.GetString(), m_nUploadTftpType.load());
    if (m_nUploadTftpType > kUploadWaiting) break;
    // Without the link no notice can come.
    if (round >= timing.firstRounds || m_bFetchCancelled || !link->IsConnected()) return;
    m_fetchChanged.wait_for(lock, poll);
  }

  // 2. Then it must end within the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.endWaitMs);
  while (!m_bUploadEnded) {
    GetLogger()->Info(L"%s: 等待上传时间, IP:%s, m_nUploadTftpType:%d", kWhere, ip.GetString(), m_nUploadTftpType.load());
    if (std::chrono::steady_clock::now() >= deadline || m_bFetchCancelled || !link->IsConnected()) {
      GetLogger()->Error(L"%s: the upload of %s did not end in time.", kWhere, ip.GetString());
      m_nUploadTftpType = kUploadFailed;
      return;
    }
    m_fetchChanged.wait_for(lock, poll);
  }
  lock.unlock();
  m_nUploadTftpType = CheckReceivedFile(request);
}

int CDeviceManagementView::CheckReceivedFile(const DataRequest& request) {
  CString name;
  std::vector<FileMD5Info> before;
  {
    std::lock_guard<std::mutex> guard(m_fetchLock);
    name = m_sReceivedName;
    before = m_beforeList;
  }
  if (name.IsEmpty()) return kUploadFailed;
  const CString path = request.folder + L"/" + name;
  if (!DeviceDataFileMatches(path, name)) {
    GetLogger()->Error(L"%s: [%s] does not match the MD5 of its name; deleted.", LOG_FUNC, path.GetString());
    RemoveFile(path);
    return kUploadFailed;
  }
  if (!IsDeviceDataFileName(name, request.kind)) {
    GetLogger()->Error(L"%s: [%s] is not the data file asked for.", LOG_FUNC, path.GetString());
    return kUploadFailed;
  }
  // The files the folder held before the fetch go; the one just received
  // stays, whatever its name.
  for (const FileMD5Info& old : before) {
    const CString oldName(old.name);
    if (oldName == name || !IsBareFileName(oldName)) continue;
    const CString oldPath = request.folder + L"/" + oldName;
    RemoveFile(oldPath);
  }
  return kUploadReceived;
}

void CDeviceManagementView::OnDataTypeClicked(CControlUI* sender) {
  CDeviceItem* item = ItemOf(sender);
  if (!item) return;
  const int id = item->GetID();
  const CString mac = item->GetMac();
  std::vector<DeviceInfo> devices;
  if (!RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { devices = CDeviceManager::GetInstance()->GetDeviceInfoByID(id); })) {
    return;
  }
  if (devices.empty() || devices.front().DataType == 0) return;
  CSyncDataDlg dlg(GetOwnerWindow());
  dlg.SetDataType(devices.front().DataType);
  dlg.SetDeviceID(id);
  dlg.SetDeviceMac(mac);
  dlg.ShowModal();
}
