#pragma once
// The relay chooser of a door command: the relays of one device, each a
// button that toggles its option; confirming gives the relay masks of the
// chosen relays (nothing chosen: both masks 0, every relay of the device).
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kOpenCloseDoorDlgLayout[] = L"OpenCloseDoorDlg.xml";

class COpenCloseDoorDlg : public COrvoBaseDlg {
 public:
  // mode: 0 open, 1 close.
  COpenCloseDoorDlg(HWND parent, int mode);

  void SetDeviceId(int id) { m_nDeviceId = id; }
  // The clamped form.
  int ShowModal() override;
  // The relay mask (security false) or the security-relay mask (true) of
  // the confirmed choice.
  int GetFlags(bool security) const { return security ? m_nSecurityRelayFlags : m_nRelayFlags; }

  // The client height for a number of shown relays.
  static int ClientHeight(int shownRelays);

 protected:
  CDuiString GetSkinFile() override { return kOpenCloseDoorDlgLayout; }
  void InitWindow() override;
  // Replaces the toolkit's dispatch: only the relay buttons and options,
  // OK, Cancel and the title bar's close count.
  void Notify(TNotifyUI& msg) override;

 private:
  void ShowRelayChoice(int index);
  void Confirm();

  CButtonUI* m_pBtnOk = nullptr;
  CButtonUI* m_pRelayButtons[6] = {};
  CVerticalLayoutUI* m_pRelayLayouts[6] = {};
  COptionUI* m_pRelayOptions[6] = {};
  int m_nDeviceId = 0;
  int m_nRelayFlags = 0;
  int m_nSecurityRelayFlags = 0;
  int m_nMode;
  CLabelUI* m_pTitle = nullptr;
};
