#pragma once
// The network page of the system settings dialog: the adapter and address
// through which the background program reaches the devices, as the network
// dialog shows them. OK stores the choice (the background program reads it
// from the settings file by itself) and closes the dialog; without any
// adapter besides the loopback the page says so and OK stores nothing.
#include "gui/shell/main/NetworkChoice.h"
#include "gui/shell/setting/SystemSettingPage.h"

inline constexpr wchar_t kSystemNetworkViewLayout[] = L"SystemNetworkView.xml";
inline constexpr wchar_t kNetworkViewComboCard[] = L"Network_View_Combo_Card";
inline constexpr wchar_t kNetworkViewComboIp[] = L"Network_View_Combo_IP";
inline constexpr wchar_t kBtnNetworkOk[] = L"btn_network_ok";

class CSystemNetworkView : public CSystemSettingPage {
 public:
  explicit CSystemNetworkView(CPaintManagerUI* manager);

  void DoInit() override;
  void OnBtnOkClicked(TNotifyUI& msg);
  void OnComboItemSelect(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CNetworkChoiceCombos m_combos;
};
