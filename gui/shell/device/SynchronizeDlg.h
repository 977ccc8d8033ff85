#pragma once
// The pending-changes dialog (SynchronizeDlg.xml), opened from the main
// window's synchronise button: lists the devices marked for
// synchronisation (Flag 1) with their online state and, on confirmation,
// sends each online one its changes. A device whose request went out loses
// its mark; offline devices and devices the request did not reach keep it
// and are listed again next time. ShowModal answers 2 (also after a push).
//
// The online marks follow the link to the background program while the
// dialog is open: when it goes, every device shows offline at once (no state
// is current without it); when it comes, the devices are read again.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "gui/shell/common/GuiThread.h"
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
  void SetItem(int id, LPCTSTR name, LPCTSTR mac, LPCTSTR model, bool online);
};

class CSynchronizeDlg : public COrvoBaseDlg, protected CLinkNoticeObserver {
 public:
  explicit CSynchronizeDlg(HWND parent);
  ~CSynchronizeDlg() override;

  void OnClick(TNotifyUI& msg) override;
  // Link thread: the link came up or went down; the rows show it on the
  // dialog's thread.
  int OnLinkStateChanged(bool connected) override;

 protected:
  CDuiString GetSkinFile() override { return L"SynchronizeDlg.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // Reads the marked devices and lists them in the store's order. A store
  // error is shown, or only logged when quiet (a link notice, which the
  // operator did not ask for); the list then stays as it was.
  void LoadDevices(bool quiet = false);
  // Down: every row offline at once, without the database (which a restore
  // may be holding). Up: the devices are read again, unless a restore holds
  // the database.
  void ShowLinkState();
  void OnPush();

  std::vector<DeviceInfo> m_devices;
  CListUI* m_pList = nullptr;
};
