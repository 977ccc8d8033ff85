#pragma once
// Copying a device's fetched data to other devices.
//
// CSyncDataDlg (SyncDataDlg.xml), opened from a device row's data-type
// button once the device's own data file has been fetched: lists the other
// online devices that can take the same kind of data (fingerprint data only
// "Q47" devices, personnel data every other model), with search and check
// boxes. Its OK opens CUpdatingDlg for the ticked devices and reloads the
// list when that closes; the dialog stays open.
//
// CUpdatingDlg (UpdatingDlg.xml) asks the background program to hand the
// file over to each chosen device and follows, per device, the device's
// download of it (the link's download notices, handled on the dialog's
// thread). The wait ends when every device has finished or failed, after the
// thirty-first tick of timer 1 (every 1000 ms), or when the operator ends it;
// a device that has not finished its download by then is shown "Failed".
// ShowModal answers 1 when the operator confirms the end, 2 when closed.
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "data/device/DeviceInfo.h"
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kSyncDataListItemLayout[] = L"SyncDataListItem.xml";
inline constexpr wchar_t kSyncdataCheckboxItem[] = L"syncdata_checkbox_item";
inline constexpr wchar_t kSyncdataLabIp[] = L"syncdata_lab_ip";
inline constexpr wchar_t kSyncdataLabFirmware[] = L"syncdata_lab_firmware";

inline constexpr wchar_t kUpdatingListItemLayout[] = L"UpdatingListItem.xml";
inline constexpr wchar_t kUpdatingList[] = L"Updating_list";
inline constexpr wchar_t kUpdatingLabId[] = L"Updating_lab_id";
inline constexpr wchar_t kUpdatingLabDeviceName[] = L"Updating_lab_device_name";
inline constexpr wchar_t kUpdatingLabIp[] = L"Updating_lab_ip";
inline constexpr wchar_t kUpdatingLabMac[] = L"Updating_lab_mac";
inline constexpr wchar_t kUpdatingLabStatus[] = L"updating_lab_status";

inline constexpr wchar_t kSelectSyncTargetText[] = L"Please select the object you want to operation.";
inline constexpr wchar_t kSyncServerDownText[] = L"Syncing data to device failed,the server is not running.";
inline constexpr wchar_t kTerminateSyncQuestion[] =
    L"Are you sure you want to terminate the data synchronization to the device that is on the waiting status?";
inline constexpr wchar_t kConfirmText[] = L"Confirm";
// The model that takes fingerprint data (and no personnel data).
inline constexpr wchar_t kFingerPrintModel[] = L"Q47";

inline constexpr UINT kUpdatingTimer = 1;
inline constexpr UINT kUpdatingPeriodMs = 1000;
// The wait ends at the tick that finds the counter above this.
inline constexpr int kUpdatingLastTick = 29;

// Progress of one device (SyncDataRecord::State) and the texts shown; a
// device that has started its download still shows "Waitting".
enum : int { kSyncWaiting = 0, kSyncDownloading = 1, kSyncSucceeded = 2, kSyncFailed = 3 };
inline constexpr const wchar_t* kSyncStatusTexts[] = {L"Waitting", L"Downloading", L"Succeed", L"Failed"};
const wchar_t* SyncStatusText(int state);

// One device chosen for a synchronisation.
struct SyncDataRecord {
  int ID = 0;
  int State = kSyncWaiting;
  wchar_t IP[32] = {};
  wchar_t Mac[32] = {};
  wchar_t Name[64] = {};
  wchar_t Firmware[32] = {};
  wchar_t Model[64] = {};
};

class CSyncDataListItem : public CListItemBase {
 public:
  explicit CSyncDataListItem(CPaintManagerUI* manager);
  void SetItem(int id, LPCTSTR name, LPCTSTR ip, LPCTSTR mac, LPCTSTR firmware, LPCTSTR model);
  int GetID() const;
  CString GetName() const;
  CString GetIP() const;
  CString GetMac() const;
  CString GetFirmware() const;
  CString GetModel() const;
  // Setting raises the check box's "selectchanged".
  void SetCheck(bool checked);
  bool GetCheck() const;
};

class CSyncDataDlg : public COrvoBaseDlg {
 public:
  explicit CSyncDataDlg(HWND parent);
  ~CSyncDataDlg() override;

  // What the device page sets before ShowModal: the source device's data
  // kind (1 personnel data, 2 fingerprint data), ID and MAC.
  void SetDataType(int dataType) { m_nDataType = dataType; }
  void SetDeviceID(int id) { m_nDeviceID = id; }
  void SetDeviceMac(const CString& mac) { m_sDeviceMac = mac; }

  int ShowModal() override { return ShowModalClamped(); }
  void OnClick(TNotifyUI& msg) override;
  virtual void SelectAll(bool selected);
  // Runs before the clicked box changes.
  virtual void OnItemClicked(COptionUI* box);

  const std::vector<DeviceInfo>& GetDevices() const { return m_devices; }

 protected:
  CDuiString GetSkinFile() override { return L"SyncDataDlg.xml"; }
  void InitWindow() override;

  void LoadDevices();
  CString GetSearchText() const;
  std::vector<CSyncDataListItem*> GetSelectedItems() const;
  void OnOK();

  int m_nDataType = 0;
  int m_nDeviceID = 0;
  CString m_sDeviceMac;
  std::vector<DeviceInfo> m_devices;
  std::vector<SyncDataRecord> m_records;
  CString m_sSearch;
  CEditUI* m_pEditSearch = nullptr;
  CListUI* m_pList = nullptr;
  COptionUI* m_pHeaderCheck = nullptr;
};

class CUpdatingListItem : public CListItemBase {
 public:
  explicit CUpdatingListItem(CPaintManagerUI* manager);
  void SetItem(int id, LPCTSTR name, LPCTSTR ip, LPCTSTR mac, LPCTSTR status);
  void SetStatus(LPCTSTR status);
  CString GetMac() const;
  CString GetStatus() const;
};

class CUpdatingDlg : public COrvoBaseDlg, protected CLinkNoticeObserver {
 public:
  explicit CUpdatingDlg(HWND parent);
  ~CUpdatingDlg() override;

  void SetDeviceMac(const CString& mac) { m_sDeviceMac = mac; }
  void SetDataType(int dataType) { m_nDataType = dataType; }
  void SetRecords(std::vector<SyncDataRecord> records) { m_records = std::move(records); }

  int ShowModal() override { return ShowModalClamped(); }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnClick(TNotifyUI& msg) override;

  // Link thread: hands a copy of the notice to the dialog's thread.
  int OnFileDownloadNotify(const TftpTransferInfo* info) override;

  const std::vector<SyncDataRecord>& GetRecords() const { return m_records; }
  bool IsFinished() const { return m_nFinished != 0; }

 protected:
  CDuiString GetSkinFile() override { return L"UpdatingDlg.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // Sends the hand-over of each record; a record whose request could not go
  // out is marked failed and the others go on. false when none went out.
  virtual bool StartSync();
  void RefreshRows();
  void SortRecords();
  void OnTimer(UINT_PTR id);
  void OnBtnOk();
  // Stops the wait: unfinished devices failed, btn_ok reads "Confirm".
  void EndWait();
  // The dialog's thread: a download start or end by a device.
  void OnDownloadNotice(const CString& peerIp, const CString& fileName, bool active);
  // Whether a download notice's file is the handed-over file.
  bool IsHandedOverFile(const CString& fileName) const;

  CString m_sDeviceMac;
  int m_nDataType = 0;
  std::vector<SyncDataRecord> m_records;
  int m_nFinished = 0;
  int m_nTicks = 0;
  // The fetched file the devices are told to download (empty: not known
  // here, any file of the source device's hand-over folder counts).
  CString m_sFileName;
  CListUI* m_pList = nullptr;
  CButtonUI* m_pBtnOk = nullptr;
};
