#pragma once
// The pending-changes dialog (SynchronizeDlg.xml), opened from the main
// window's synchronise button: lists the devices marked for
// synchronisation (Flag 1) with their online state and, on confirmation,
// sends each online one its changes. A device whose request went out loses
// its mark; offline devices and devices the request did not reach keep it
// and are listed again next time. ShowModal answers 2 (also after a push).
//
// The online marks follow the devices while the dialog is open, as on the
// device page (DeviceStateFollower.h: read again every 5 s, all offline at
// once while the link to the background program is down), and the push
// takes a device as online or not as its row shows it when the operator
// confirms.
#include "gui/shell/device/DeviceStateFollower.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kSyncList[] = L"sync_list";
inline constexpr wchar_t kSyncdataLabId[] = L"syncdata_lab_id";
inline constexpr wchar_t kSyncdataLabDeviceName[] = L"syncdata_lab_device_name";
inline constexpr wchar_t kSyncdataLabMac[] = L"syncdata_lab_mac";
inline constexpr wchar_t kSyncdataLabModel[] = L"syncdata_lab_model";
inline constexpr wchar_t kSyncdataLabStatus[] = L"syncdata_lab_status";
inline constexpr wchar_t kSynchronizeListItemLayout[] = L"SynchronizeListItem.xml";
inline constexpr wchar_t kPushChangesQuestion[] = L"Are you sure you want to update changes to devices?";

class CSynchronizeListItem : public CListItemBase {
 public:
  explicit CSynchronizeListItem(CPaintManagerUI* manager);
  // state: the device's State column, shown as IsShownOnline shows it.
  void SetItem(int id, LPCTSTR name, LPCTSTR mac, LPCTSTR model, int state);
  void SetState(int state);

  int GetID() const;
  CString GetMac() const;
  bool IsOnline() const;
};

class CSynchronizeDlg : public COrvoBaseDlg, protected CDeviceStateFollower {
 public:
  explicit CSynchronizeDlg(HWND parent);
  ~CSynchronizeDlg() override;

  void OnClick(TNotifyUI& msg) override;
  // Timer kDeviceRefreshTimer reads the devices' states again.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 protected:
  CDuiString GetSkinFile() override { return L"SynchronizeDlg.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // Reads the marked devices and lists them in the store's order. A store
  // error is shown; the list then stays empty.
  void LoadDevices();
  void ShowAllOffline() override;
  // The State of each listed device read again (rows are neither added nor
  // removed); a device no longer in the table shows offline.
  void ReadDeviceStates() override;
  void OnPush();

  CListUI* m_pList = nullptr;
};
