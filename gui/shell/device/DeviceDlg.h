#pragma once
// The device dialog (AddDeviceDlg.xml): registers a device by name and MAC,
// or changes a registered one, with the relays it has (door relays A to D,
// security relays A and B), one panel each; a relay exists exactly while its
// panel is shown. A save writes the device, its relays, the relay masks of
// its authority groups, the MetaTime of the persons authorised on it and
// its synchronisation mark in one transaction, then asks the background
// program for the device's report; ShowModal answers 1 then, 2 when
// cancelled.
//
// A changed MAC makes a new device (the background program keys everything
// by MAC): the old rows go, the device leaves its authority groups, and
// the operator is asked first.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kEditDeviceName[] = L"edit_device_name";
inline constexpr wchar_t kEditMacAddr[] = L"edit_mac_addr";
inline constexpr wchar_t kBtnAddRelay[] = L"btn_add_relay";
inline constexpr wchar_t kBtnAddSecurityRelay[] = L"btn_add_security_relay";
inline constexpr wchar_t kCtrAddSecurity[] = L"ctr_add_security";
inline constexpr wchar_t kLayoutAddOperation[] = L"layout_add_operation";
inline constexpr wchar_t kCheckOnImage[] = L"Check_On.png";
inline constexpr wchar_t kCheckOnDisableImage[] = L"Check_On_Disable.png";
inline constexpr UINT_PTR kMacTimer = 1;
inline constexpr UINT kMacTimerMs = 100;

inline constexpr wchar_t kEnterDeviceNameText[] = L"Please enter the device name.";
inline constexpr wchar_t kEnterMacText[] = L"Please enter the mac.";
inline constexpr wchar_t kEnterRelayNameText[] = L"Please enter the relay name.";
inline constexpr wchar_t kMacInvalidText[] = L"The mac is invalid.";
inline constexpr wchar_t kMacLengthText[] = L"The mac must be 12 digits.";
inline constexpr wchar_t kMacExistsText[] = L"MAC address has already existed, please try again";
inline constexpr wchar_t kMacChangeQuestion[] =
    L"Changing the MAC removes the device from its authority groups. Continue?";
inline constexpr wchar_t kDeleteDeviceFailedText[] = L"Failed to delete device. Please try again.";
inline constexpr wchar_t kAddDeviceFailedText[] = L"Add device operation failed.";
inline constexpr wchar_t kModifyDeviceFailedText[] = L"Modify device operation failed.";
inline constexpr wchar_t kUpdateRelayFailedText[] = L"Update DeviceRelay failed.";
inline constexpr wchar_t kAddRelayFailedText[] = L"Add DeviceRelay failed.";

// The six relay panels: a to d the door relays, e and f the security relays.
struct RelayPanelInfo {
  const wchar_t* layout;
  const wchar_t* button;
  const wchar_t* edit;
  const wchar_t* type;
  const wchar_t* defaultName;
};
inline constexpr int kRelayPanelCount = 6;
inline constexpr int kDoorRelayPanels = 4;
extern const RelayPanelInfo kRelayPanels[kRelayPanelCount];

// Relay masks of a relay list: bit 0..3 relays A..D; bit 0..1 security
// relays A and B.
unsigned RelayMaskOf(const std::vector<DeviceRelayInfo>& relays);
unsigned SecurityRelayMaskOf(const std::vector<DeviceRelayInfo>& relays);

class CDeviceDlg : public COrvoBaseDlg {
 public:
  // mode: 0 add, 1 modify (SetDeviceID names the device).
  CDeviceDlg(int mode, HWND parent);
  ~CDeviceDlg() override;

  void SetDeviceID(int id) { m_nDeviceID = id; }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnClick(TNotifyUI& msg) override;
  void OnTextChanged(TNotifyUI& msg);

 protected:
  CDuiString GetSkinFile() override { return L"AddDeviceDlg.xml"; }
  void InitWindow() override;

  DUI_DECLARE_MESSAGE_MAP()

  CDuiString GetTitle() const;
  CString GetDeviceName() const;
  CString GetMac() const;
  // kind 0: door relays, 1: security relays, 2: all.
  int CountVisibleRelays(int kind) const;
  void AddRelay();
  void AddSecurityRelay();
  void UpdateRelayLayout();
  bool CheckRelayNames();
  void OnMacTimer();
  void OnSave();
  // The relays of the visible panels, in panel order.
  std::vector<DeviceRelayInfo> BuildRelays() const;
  // The store part of a save, inside the caller's transaction: the empty
  // text, or the message of the step that failed (the caller rolls back).
  CString SaveRows(DeviceInfo& record, const std::vector<DeviceRelayInfo>& relays, bool macChanged);
  // Narrows the relay masks of the device's authority groups to the relays
  // it has now. false when the groups could not be written.
  bool SyncAuthorityRelays(const std::vector<DeviceRelayInfo>& relays);

  int m_nMode;
  int m_nDeviceID = 0;
  CString m_sName;
  CString m_sMac;
  CEditUI* m_pEditName = nullptr;
  CEditUI* m_pEditMac = nullptr;
  CControlUI* m_pPanels[kRelayPanelCount] = {};
  COptionUI* m_pPanelButtons[kRelayPanelCount] = {};
  CEditUI* m_pPanelEdits[kRelayPanelCount] = {};
  CString m_sRelayNames[kRelayPanelCount];
  CControlUI* m_pBtnAddRelay = nullptr;
  CControlUI* m_pBtnAddSecurityRelay = nullptr;
  CControlUI* m_pCtrAddSecurity = nullptr;
  CControlUI* m_pLayoutAddOperation = nullptr;
};
