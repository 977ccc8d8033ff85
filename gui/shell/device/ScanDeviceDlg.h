#pragma once
// The device scan (ScanDeviceDlg.xml): lists the devices connected to the
// background program whose MAC is not registered yet, as its answers to
// MSG_C2S_REQUEST_ONLINE_DEVICES arrive (batches of at most ten), and
// registers the ones the operator selects, each with the six default
// relays. ShowModal answers 1 after devices were added, 2 when closed.
//
// The answers arrive on the link's thread; they are copied and handed to
// the dialog's thread, and dropped once the window is gone. A MAC already
// listed is not listed again.
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "data/device/DeviceInfo.h"
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kScanDeviceItemLayout[] = L"ScanDeviceItem.xml";
inline constexpr wchar_t kBtnAdd[] = L"btn_add";

inline constexpr wchar_t kSelectDeviceToAddText[] = L"Please select the device to add.";
inline constexpr wchar_t kAddDeviceQuestion[] = L"Are you sure you want to add this device?";
inline constexpr wchar_t kAddDevicesQuestion[] = L"Are you sure you want to add these device?";
inline constexpr wchar_t kAddSelectedFailedText[] = L"Add selected device failed.";
inline constexpr wchar_t kAddSelectedSucceededText[] = L"Add selected device succeed.";
inline constexpr wchar_t kMacsSkippedText[] = L"$1$ device(s) skipped: the MAC is already registered.";

class CScanDeviceItem : public CListItemBase {
 public:
  explicit CScanDeviceItem(CPaintManagerUI* manager);

  // Setting raises the check box's "selectchanged".
  void SetCheck(bool checked);
  bool GetCheck() const;
  // The row's position in the list, from 1 ("%u", also the label's tag).
  void SetIndex(int index);
  void SetIP(LPCTSTR ip);
  void SetMac(LPCTSTR mac);
  void SetFirmware(LPCTSTR firmware);
  CString GetIP() const;
  CString GetMac() const;
  CString GetFirmware() const;
};

// The relays every device added by the scan gets: all four door relays and
// both security relays, with their default names.
std::vector<DeviceRelayInfo> BuildDefaultRelays();

class CScanDeviceDlg : public COrvoBaseDlg, protected CLinkNoticeObserver {
 public:
  explicit CScanDeviceDlg(HWND parent);
  ~CScanDeviceDlg() override;

  void OnClick(TNotifyUI& msg) override;
  void OnSelectChanged(TNotifyUI& msg);
  // Link thread: hands a copy of the batch to the dialog's thread.
  int OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) override;

 protected:
  CDuiString GetSkinFile() override { return L"ScanDeviceDlg.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  DUI_DECLARE_MESSAGE_MAP()

  void FindControls();
  // The dialog's thread: appends a row per device not listed yet.
  void AddDevices(const std::vector<OnlineDeviceInfo>& devices);
  void SelectAll(bool selected);
  void SetHeaderCheck(bool selected);
  std::vector<CScanDeviceItem*> GetSelectedItems() const;
  bool IsListed(const CString& mac) const;
  void OnAddDevices();
  void OnRefresh();

  CListUI* m_pList = nullptr;
  COptionUI* m_pHeaderCheck = nullptr;
};
