#pragma once
// The device page of the main window (tab page 0, layout element
// "DeviceManagementView", DeviceManagement.xml): the devices of the site one
// page at a time with their online state, and the commands on them: add,
// edit, delete, scan for unregistered devices, push pending changes, send
// the time-zone setting, open a device's web page. Timer 11 keeps the page
// current (rows rewritten every 5 s with all states shown, the page
// reloaded every seventh tick with a state filter).
//
// The page sees every notification of the main window and acts only on its
// own controls. It observes the link while it exists (notices run on the
// window's thread); the rows' online marks follow the devices as
// DeviceStateFollower.h says (while the link to the background program is
// down every device shows offline, whatever its row says). The data fetch
// from a device and the copy of fetched data to other devices start from a
// row's btn_operation_line and btn_data_type (GetDataFromDevice,
// OnDataTypeClicked).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/util/FileUtil.h"
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceDlg.h"
#include "gui/shell/device/DeviceItem.h"
#include "gui/shell/device/DeviceStateFollower.h"

inline constexpr wchar_t kDeviceManagementLayout[] = L"DeviceManagement.xml";
// With a state filter the page reloads when the tick counter had reached this.
inline constexpr int kDeviceReloadTicks = 6;
inline constexpr int kDeviceDefaultPageSize = 16;

// Controls found inside the page.
inline constexpr wchar_t kLabPage[] = L"lab_page";
inline constexpr wchar_t kBtnFirstPage[] = L"btn_first_page";
inline constexpr wchar_t kBtnPrePage[] = L"btn_pre_page";
inline constexpr wchar_t kBtnNextPage[] = L"btn_next_page";
inline constexpr wchar_t kBtnLastPage[] = L"btn_last_page";
inline constexpr wchar_t kBtnPageGo[] = L"btn_page_go";
inline constexpr wchar_t kDeviceEditPageGo[] = L"device_edit_page_go";
inline constexpr wchar_t kDeviceComboPage[] = L"device_combo_page";

// Texts of the page's messages (caption "Confirmation").
inline constexpr wchar_t kDeleteDeviceQuestion[] = L"Are you sure you want to delete this device?";
inline constexpr wchar_t kDeleteDevicesQuestion[] = L"Are you sure you want to delete these devices?";
inline constexpr wchar_t kSyncTimeZoneQuestion[] = L"Are you sure you want to synchronize time zone to this device?";
inline constexpr wchar_t kSyncTimeZonesQuestion[] = L"Are you sure you want to synchronize time zone to these devices?";
inline constexpr wchar_t kDeviceNotOnlineText[] = L"The device is not online,cannot be operated.";
inline constexpr wchar_t kDeviceAddressInvalidText[] = L"The device address is not valid.";
inline constexpr wchar_t kWebPageFailedText[] = L"The device's web page could not be opened.";
inline constexpr wchar_t kGetDataQuestion[] = L"Are you sure you want to get data from device?";
inline constexpr wchar_t kGetDataServerDownText[] = L"Getting data from device failed,the server is not running.";
inline constexpr wchar_t kGetDataWaitText[] = L"Getting data from device,please wait!";
inline constexpr wchar_t kGetDataSucceededText[] = L"Getting data from device succeed.";
inline constexpr wchar_t kGetDataFailedText[] = L"Getting data from device failed.";

// States of a data fetch (m_nUploadTftpType).
enum : int { kUploadWaiting = 0, kUploadStarted = 1, kUploadFailed = 3, kUploadReceived = 4 };

// How long a data fetch waits: the state is looked at every pollMs; the
// upload must start within firstRounds looks and end within endWaitMs of
// its start.
struct DataFetchTiming {
  int pollMs = 1000;
  int firstRounds = 30;
  int endWaitMs = 300000;
};

class CDeviceManagementView : public CContainerUI, public INotifyUI, protected CDeviceStateFollower {
 public:
  // Builds DeviceManagement.xml into the page and registers the page with
  // the window's notifications and with the link.
  explicit CDeviceManagementView(CPaintManagerUI* manager);
  ~CDeviceManagementView() override;

  void Notify(TNotifyUI& msg) override;

  // Looks the controls up, selects radio_all (which loads the first page)
  // and starts timer 11. The main window calls it when it opens.
  virtual void Refresh();
  virtual void OnTimer(UINT id);
  virtual void OnSelectAll(bool selected);
  virtual void OnAddDevice();
  virtual void OnDeleteDevices();
  virtual void OnScanDevice();
  virtual void OnRefreshClicked();
  virtual void OnSyncTimeZone();
  // Push to selected: every selected device is asked for its changes and
  // loses its mark, online or not as its row shows it; the summary counts
  // the offline ones apart (they get the changes when they connect).
  virtual void OnUpdateDevices();
  virtual void OnSearch();
  virtual void OnResetSearch();
  virtual void OnStateFilterChanged(int filter);
  virtual void OnItemCheckChanged(bool selected);
  virtual void OnEditDevice(CControlUI* sender);
  virtual void OnDeleteDevice(CControlUI* sender);
  // The fetch of a device's own data file (btn_operation_line).
  virtual void GetDataFromDevice(CControlUI* sender);
  virtual void OpenDeviceWebPage(CControlUI* sender);
  // The copy of fetched data to other devices (btn_data_type).
  virtual void OnDataTypeClicked(CControlUI* sender);
  virtual void OnItemDoubleClick(CDeviceItem* item);

  // Link thread: the start and end of a device's upload. Only the awaited
  // device's upload of a file into its own upload folder counts while a
  // fetch waits; every other notice is ignored.
  int OnFileUploadNotify(const TftpTransferInfo* info) override;

  // The state of the last data fetch (kUpload...).
  int GetUploadState() const { return m_nUploadTftpType; }
  // Shortens the fetch's waits (tests); the default timing otherwise.
  static void SetDataFetchTimingForTesting(const DataFetchTiming& timing);

  // Paging state (for the window's tests and the fetch).
  int GetCurrentPage() const { return m_pager.GetPage(); }
  int GetPageCount() const { return m_pager.GetPageCount(); }

 protected:
  // Queries the current page and fills the list, then the page labels.
  // A store error is shown, except again for the timer's reloads while it
  // lasts.
  void LoadDeviceList(bool fromTimer = false);
  // Clears the list and the header, then one row per record; the rows shown.
  int FillDeviceList(DeviceInfo* devices);
  // Rewrites the rows on display from the current page's query; adds and
  // removes none and leaves the page labels alone.
  void UpdateDeviceRows();
  void UpdatePageInfo();
  CString GetSearchText() const;
  // 1 online, 0 offline, 2 all.
  int GetStateFilter() const;
  // The State the query filters on for the chosen filter as the page shows
  // the devices: without the link to the background program every device
  // shows offline, so "online" selects none (-1) and "offline" all (2).
  int ShownStateFilter() const;
  // Every row offline at once (the link went down).
  void ShowAllOffline() override;
  // The page read again as timer 11 reads it with all states shown (the rows
  // rewritten), or reloaded under a state filter.
  void ReadDeviceStates() override;
  // Selects or clears the header check box with its event raised.
  void SetHeaderCheck(bool selected);
  std::vector<CDeviceItem*> GetSelectedItems() const;
  // The same; none selected asks the operator to select some first.
  std::vector<CDeviceItem*> GetSelectedItemsOrTell() const;
  CDeviceItem* FindItemByDeviceID(int id) const;
  // The row a row button belongs to (null for a sender outside this page).
  CDeviceItem* ItemOf(CControlUI* sender) const;
  HWND GetOwnerWindow() const;
  // Asks a Yes/No question; true on Yes.
  bool Ask(LPCTSTR question) const;
  void Tell(LPCTSTR text) const;
  // Deletes the devices and, after the commit, forgets each one with a
  // valid MAC on the background program's side (link message, Upload
  // folder). false after a failure (shown; nothing was deleted).
  bool DeleteDeviceRows(const std::vector<int>& ids, const std::vector<CString>& macs);
  // Sets the header's state without raising its event.
  void SetHeaderQuietly(bool selected);

  // What a data fetch asked for: the data kind (1 personnel data, 2
  // fingerprint data) and the device's upload folder.
  struct DataRequest {
    int kind = 0;
    CString folder;
  };
  // A worker's wait for the fetch's upload (the wait dialog is shown
  // meanwhile): until it starts, then until it ends, then the received file
  // is checked. Leaves the result in m_nUploadTftpType: kUploadReceived,
  // kUploadFailed, or kUploadWaiting when no upload started.
  void DataOperation(const DataRequest& request);
  // The worker's check of the received file (kUploadReceived or
  // kUploadFailed).
  int CheckReceivedFile(const DataRequest& request);

  // The fetch's state, written by the link thread and the worker and read
  // by the window's thread.
  std::atomic<int> m_nUploadTftpType{kUploadWaiting};
  // Guards what the link thread and the worker share during a fetch.
  std::mutex m_fetchLock;
  std::condition_variable m_fetchChanged;
  bool m_bFetching = false;         // notices count only while a fetch waits
  bool m_bFetchCancelled = false;   // the wait dialog went away first
  bool m_bUploadEnded = false;      // the received file's upload has ended
  int m_nUploadTransferId = 0;
  CString m_sAwaitedIp;
  CString m_sAwaitedMac;
  CString m_sReceivedName;          // bare name in the awaited device's upload folder
  std::vector<FileMD5Info> m_beforeList;

  CPaintManagerUI* m_pPaintManager = nullptr;
  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  COptionUI* m_pHeaderCheck = nullptr;
  COptionUI* m_pRadioAll = nullptr;
  COptionUI* m_pRadioOnline = nullptr;
  COptionUI* m_pRadioOffline = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CComboUI* m_pComboPage = nullptr;

  CPager m_pager{kDeviceDefaultPageSize};
  // The page-size item last applied.
  int m_nPageSizeIndex = 0;
  // Ticks of timer 11 since the last reload under a state filter.
  int m_nReloadTicks = 0;
};
