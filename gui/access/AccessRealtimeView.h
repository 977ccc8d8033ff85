#pragma once
// The realtime door monitor: tab 3 of the access module. A paged grid of door
// tiles (one per device: check box, location, up to four input icons, an
// online mark, Open and Close), the toolbar that opens or closes every
// checked door, the three door-mode switches and the paging bar.
//
// Timers 101 (100 ms: lays the grid out again when the number of columns
// that fit has changed) and 102 (5 s: reads the online state of the devices
// shown) are the main window's; the module passes them on to OnTimer.
//
// Link notices (acknowledgements, input changes, door-mode changes, the
// link coming and going) are handed to the window's thread; the tile is looked up, the database read
// and the tile painted there. Door commands and door modes wait for their
// acknowledgements behind a wait dialog shown modally on the window's
// thread, for at most 10 s.
#include <mutex>
#include <set>
#include <vector>

#include "core/ipc/IPCControl.h"
#include "data/device/DeviceInfo.h"
#include "gui/access/AccessTexts.h"
#include "gui/access/DoorCommand.h"
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/BaseView.h"

class CDoorCommandWaitDlg;

inline constexpr wchar_t kAccessRealtimeViewLayout[] = L"AccessRealtimeView.xml";
inline constexpr wchar_t kAccessDoorViewListElement[] = L"AccessDoorViewList";

// Controls of the page.
inline constexpr wchar_t kDeviceLayout[] = L"device_layout";
inline constexpr wchar_t kInfoTotalLayout[] = L"info_total_layout";
inline constexpr wchar_t kRealtimeCheckboxCheckall[] = L"realtime_checkbox_checkall";
inline constexpr wchar_t kTriggeredBtnCheck[] = L"triggered_btn_check";
inline constexpr wchar_t kLockdownBtnCheck[] = L"lockdown_btn_check";
inline constexpr wchar_t kAlwaysBtnCheck[] = L"always_btn_check";
inline constexpr wchar_t kRealtimeBtnOpenDoor[] = L"realtime_btn_open_door";
inline constexpr wchar_t kRealtimeBtnCloseDoor[] = L"realtime_btn_close_door";
inline constexpr wchar_t kRealtimeBtnFirstPage[] = L"realtime_btn_first_page";
inline constexpr wchar_t kRealtimeBtnPrePage[] = L"realtime_btn_pre_page";
inline constexpr wchar_t kRealtimeBtnNextPage[] = L"realtime_btn_next_page";
inline constexpr wchar_t kRealtimeBtnLastPage[] = L"realtime_btn_last_page";
inline constexpr wchar_t kRealtimeBtnPageGo[] = L"realtime_btn_page_go";
inline constexpr wchar_t kRealtimeEditPageGo[] = L"realtime_edit_page_go";
inline constexpr wchar_t kRealtimeComboPage[] = L"realtime_combo_page";
inline constexpr wchar_t kRealtimeLabPageCount[] = L"realtime_lab_page_count";
inline constexpr wchar_t kRealtimeLabPage[] = L"realtime_lab_page";
// Controls of a tile.
inline constexpr wchar_t kOptInput1[] = L"opt_input_1";
inline constexpr wchar_t kOptInput2[] = L"opt_input_2";
inline constexpr wchar_t kOptInput3[] = L"opt_input_3";
inline constexpr wchar_t kOptInput4[] = L"opt_input_4";
inline constexpr wchar_t kBtnItemOpen[] = L"btn_item_open";
inline constexpr wchar_t kBtnItemClose[] = L"btn_item_close";
inline constexpr wchar_t kOptCheck[] = L"opt_check";
inline constexpr wchar_t kLabDoorState[] = L"lab_door_state";

// Door-mode keys of the SystemSetting table.
inline constexpr wchar_t kModeOpenDoorAtEmergency[] = L"OpenDoorAtEmergency";
inline constexpr wchar_t kModeAlwaysOpen[] = L"AlwaysOpen";
inline constexpr wchar_t kModeLockDown[] = L"LockDown";

// The main window's timers the page runs on.
inline constexpr UINT kRealtimeLayoutTimerId = 101;
inline constexpr UINT kRealtimeLayoutTimerMs = 100;
inline constexpr UINT kRealtimeRefreshTimerId = 102;
inline constexpr UINT kRealtimeRefreshTimerMs = 5000;

// Grid geometry: a cell per door, and the width of a column in the rule
// that decides how many fit.
inline constexpr int kDoorTileWidth = 372;
inline constexpr int kDoorTileHeight = 184;
inline constexpr int kDoorColumnWidth = 365;

// Texts.
inline constexpr wchar_t kTextModeRefusal[] = L"You cannot perform this operation because it is normally open/closed.";
inline constexpr wchar_t kTextOpenService[] = L"Please open the orvo service.";
inline constexpr wchar_t kTextConfirmOpenAll[] = L"Are you sure you want to open all doors?";
inline constexpr wchar_t kTextConfirmCloseAll[] = L"Are you sure you want to close all doors?";
inline constexpr wchar_t kTextUnlocking[] = L"Unlocking, please wait!";
inline constexpr wchar_t kTextLocking[] = L"Locking, please wait!";
inline constexpr wchar_t kTextModeWriteFailed[] = L"Modify AccessOpt Enableed failed.";
inline constexpr wchar_t kTextNoDeviceOnline[] = L"There no device is online.";
inline constexpr wchar_t kTextOnline[] = L"Online";
inline constexpr wchar_t kTextOffline[] = L"Offline";

// One door tile. Its children are made by Init, when the tile joins the
// grid; the online mark shows whether the device was online at the last
// load or refresh (the page shows every device offline while its link to
// the background program is down).
class CAccessDoorContainerUI : public CContainerUI {
 public:
  explicit CAccessDoorContainerUI(const DoorDeviceInfo& device);
  ~CAccessDoorContainerUI() override;

  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  UINT GetControlFlags() const override;
  void Init() override;

  const DoorDeviceInfo& GetDevice() const { return m_device; }
  void SetDoorId(int id) { m_nDoorId = id; }
  int GetDoorId() const { return m_nDoorId; }
  // Also shows the online or offline mark.
  void SetOnline(bool online);
  bool IsOnline() const { return m_bOnline; }
  // Ticks or clears the tile's check box (its "selectchanged" is raised).
  void SetCheck(bool check);
  bool IsChecked();
  // Shows the last four '0'/'1' characters of the text on the input icons,
  // aligned to the right; icons without a character are hidden.
  void ShowInputStatus(const CString& status);

 private:
  CControlUI* Child(LPCTSTR name);

  DoorDeviceInfo m_device;
  int m_nDoorId = 0;
  bool m_bOnline = false;
};

// The grid of door tiles.
class AccessDoorViewList : public CTileLayoutUI {
 public:
  AccessDoorViewList(const std::vector<DoorDeviceInfo>& doors, int columns, CPaintManagerUI* manager);
  ~AccessDoorViewList() override;

  void RemoveAll() override;
  // Lays the grid out in `columns` columns and adds a tile per device.
  void SetDoors(int columns, const std::vector<DoorDeviceInfo>& doors);

 private:
  CAccessDoorContainerUI* m_pAdding = nullptr;
  CPaintManagerUI* m_pPaintManager = nullptr;
  int m_nColumns = 0;
};

class CAccessRealtimeView : public CBaseView, public IDialogBuilderCallback, public CLinkNoticeObserver {
 public:
  // link: the link to the background program (the program's own when
  // null).
  explicit CAccessRealtimeView(CPaintManagerUI* manager, CIPCControl* link = nullptr);
  ~CAccessRealtimeView() override;

  LPVOID GetInterface(LPCTSTR name) override;
  void DoInit() override {}
  void OnWindowInit(TNotifyUI&) override {}
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR className) override;

  // Link notices (the link's thread): copied and handed to the window's
  // thread.
  int OnRemoteControlAck(const RemoteControlAck* ack) override;
  int OnDoorModeChanged(const char* text) override;
  int OnInputStatusChanged(int deviceId) override;
  // The link to the background program came up or went down: the online
  // marks follow on the window's thread.
  int OnLinkStateChanged(bool connected) override;

  // Once, from the module's InitView: binds the controls, loads, starts the
  // timers and starts listening to the link.
  virtual void InitPage();
  virtual void OnTimer(UINT id);
  virtual void OnOpenAllDoorBtnClicked();
  virtual void OnOpenDoorBtnClicked(CButtonUI* sender);
  virtual void OnCloseAllDoorBtnClicked();
  virtual void OnCloseDoorBtnClicked(CButtonUI* sender);
  virtual void OnEmergencySwitchChanged();
  virtual void OnAlwaysOpenSwitchChanged();
  virtual void OnLockDownSwitchChanged();
  virtual void CheckAllTiles(bool check);
  virtual void UpdateCheckAll(bool check);

  // The page load (also when the module shows the page again).
  void Refresh() { LoadPage(); }

  // The door ids of the checked tiles (only the online ones when asked).
  std::vector<CString> GetCheckedDoorIds(bool onlineOnly);
  CAccessDoorContainerUI* FindDoorTile(int id);
  AccessDoorViewList* GetGrid() const { return m_pGrid; }
  // The command in progress, or the last one.
  const CDoorCommand& GetCommand() const { return m_command; }
  int GetPage() const { return m_pager.GetPage(); }
  int GetPageCount() const { return m_pager.GetPageCount(); }
  int GetComputedColumns() const { return m_nComputedColumns; }
  int GetAppliedColumns() const { return m_nAppliedColumns; }

 private:
  void BindControls();
  void LoadPage();
  int FillTiles(int offset, int count);
  void UpdatePageLabels();
  void RefreshOnlineState();
  // Each tile's mark from the State it was made with: online only while the
  // link to the background program is up.
  void ShowOnlineStates();
  int PageSize() const;
  void SetModeSwitches(bool includeEmergency);
  bool IsModeLocked() const;
  HWND Owner() const;
  static bool OnDeviceLayoutSize(void* control);
  void OnDeviceLayoutSized(CControlUI* layout);

  // One door (sender: a tile's button) or every checked door.
  void RunDoorCommand(CButtonUI* sender, bool open);
  void RunAllDoorsCommand(bool open);
  // One door mode (always-open or lock-down) switched by the operator.
  void RunDoorMode(bool alwaysOpen);
  // Waits behind the wait dialog until the command in progress is answered
  // or its time is up; the command takes no acknowledgement afterwards.
  void WaitForAnswers(const CString& waitText);
  void TakeAck(const RemoteControlAck& ack);
  void ShowInputChanges();
  // Refuses a door command while always-open or lock-down is on (true).
  bool RefusedInDoorMode();
  // The result of a command on one door: done, refused or no answer.
  void ShowOneDoorResult(bool open);
  void ShowDoorResults(int kind, bool closing);

  CIPCControl* m_pLink;
  std::vector<CString> m_commandTargets;
  std::vector<CString> m_checkedDoors;
  std::vector<DoorDeviceInfo> m_pageDevices;
  AccessDoorViewList* m_pGrid = nullptr;
  CHorizontalLayoutUI* m_pDeviceLayout = nullptr;
  int m_nLastWidth = -1;
  int m_nLastHeight = -1;
  int m_nComputedColumns = 0;
  int m_nAppliedColumns = 0;
  COptionUI* m_pCheckAll = nullptr;
  COptionUI* m_pEmergency = nullptr;
  COptionUI* m_pLockDown = nullptr;
  COptionUI* m_pAlwaysOpen = nullptr;
  CButtonUI* m_pBtnFirst = nullptr;
  CButtonUI* m_pBtnPrevious = nullptr;
  CButtonUI* m_pBtnNext = nullptr;
  CButtonUI* m_pBtnLast = nullptr;
  CButtonUI* m_pBtnGo = nullptr;
  CEditUI* m_pEditGo = nullptr;
  CComboExUI* m_pComboPage = nullptr;
  CLabelUI* m_pLabTotal = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  CPager m_pager;
  int m_nPageSizeSelection = -1;
  bool m_bPageInited = false;
  // A command or door mode is being carried out (its dialogs are open):
  // the timers leave the grid alone meanwhile.
  bool m_bBusy = false;
  // The online states read by timer 102.
  CPeriodicRefresh m_refresh;
  CDoorCommand m_command;
  CDoorCommandWaitDlg* m_pWait = nullptr;

  // Devices whose input changed, collected on the link's thread.
  std::mutex m_inputLock;
  std::set<int> m_changedInputs;
};
