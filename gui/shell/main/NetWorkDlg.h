#pragma once
// The network dialog: the operator chooses the adapter and the address the
// background program reaches the devices through. OK stores both; Cancel
// stores them too while no adapter has been stored yet, so leaving the
// dialog never leaves the choice unset when there is one to make. With no
// adapter besides the loopback the dialog says so, OK refuses the empty
// choice and Cancel goes on without storing anything.
#include "gui/shell/main/NetworkChoice.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kNetworkComboCard[] = L"Network_Combo_Card";
inline constexpr wchar_t kNetworkComboIp[] = L"Network_Combo_IP";

class CNetWorkDlg : public COrvoBaseDlg {
 public:
  explicit CNetWorkDlg(HWND parent);

 protected:
  CDuiString GetSkinFile() override { return L"NetWorkDlg.xml"; }
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  void OnItemSelect(TNotifyUI& msg);
  void OnBtnOkClicked();

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CNetworkChoiceCombos m_combos;
};
