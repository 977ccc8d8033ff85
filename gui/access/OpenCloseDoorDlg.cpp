/*
 * Lets the user pick relays of one device and turns the choice into two bit masks. An index from 0
 * to 5 ties the name tables, the control arrays and the mask bits together, so their orders must
 * agree. InitWindow shows the relays stored for the device, Notify toggles the options and Confirm
 * builds the masks. The device id must be set before the dialog is shown, and the masks stay 0
 * unless OK is clicked.
 */
#include "gui/access/OpenCloseDoorDlg.h"

#include <cwchar>
#include <vector>

#include "core/log/Logger.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr int kChooserWidth = 660;
constexpr int kChooserFullHeight = 470;
constexpr int kRelayRowHeight = 52;
constexpr wchar_t kChosenImage[] = L"file='Button_Hot.png' corner='4,4,4,4'";
constexpr wchar_t kNotChosenImage[] = L"file='Search bar.png' corner='4,4,4,4'";

// The relays in the order of the masks: A-D, then security relays A and B.
const wchar_t* const kRelayTypes[] = {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC",
                                      L"RelayTypeD", L"RelayTypeSA", L"RelayTypeSB"};
const wchar_t* const kRelayLayouts[] = {L"relay_layout_a", L"relay_layout_b", L"relay_layout_c",
                                        L"relay_layout_d", L"relay_layout_e", L"relay_layout_f"};
const wchar_t* const kRelayButtons[] = {L"btn_relay_a", L"btn_relay_b", L"btn_relay_c",
                                        L"btn_relay_d", L"btn_relay_e", L"btn_relay_f"};
const wchar_t* const kRelayOptions[] = {L"Opt_relay_a", L"Opt_relay_b", L"Opt_relay_c",
                                        L"Opt_relay_d", L"Opt_relay_e", L"Opt_relay_f"};

template <class T>
T* Find(CPaintManagerUI& pm, LPCTSTR name, LPCTSTR kind) {
  CControlUI* c = pm.FindControl(name);
  return c ? static_cast<T*>(c->GetInterface(kind)) : nullptr;
}

// Gives -1 for a name outside the table; callers must test for it before using the result as an
// array index.
int IndexOf(const wchar_t* const (&names)[6], const CDuiString& name) {
  for (int i = 0; i < 6; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

}  // namespace

COpenCloseDoorDlg::COpenCloseDoorDlg(HWND parent, int mode) : COrvoBaseDlg(nullptr, parent), m_nMode(mode) {}

int COpenCloseDoorDlg::ShowModal() { return ShowModalClamped(); }

// Each relay not shown takes one row off the full height: two shown relays give 470 - 4 * 52 =
// 262, six give 470 and none gives 158.
int COpenCloseDoorDlg::ClientHeight(int shownRelays) {
  return kChooserFullHeight - (6 - shownRelays) * kRelayRowHeight;
}

void COpenCloseDoorDlg::InitWindow() {
  m_pBtnOk = Find<CButtonUI>(m_pm, L"btn_ok", L"Button");
  m_pTitle = Find<CLabelUI>(m_pm, L"label_title", L"Label");
  for (int i = 0; i < 6; ++i) {
    m_pRelayLayouts[i] = Find<CVerticalLayoutUI>(m_pm, kRelayLayouts[i], L"VerticalLayout");
    m_pRelayButtons[i] = Find<CButtonUI>(m_pm, kRelayButtons[i], L"Button");
    m_pRelayOptions[i] = Find<COptionUI>(m_pm, kRelayOptions[i], L"Option");
    ShowRelayChoice(i);
    // All rows start hidden, so that the loop below can tell a relay's first appearance from a
    // repeated one.
    if (m_pRelayLayouts[i]) m_pRelayLayouts[i]->SetVisible(false);
  }
  int shown = 0;
  if (m_nDeviceId > 0) {
    std::vector<DeviceRelayInfo> relays;
    // If this yields no relays, the rows stay hidden and OK leaves both masks at 0.
    RunGuarded(GetHWND(), LOG_FUNC, [&] { relays = CDeviceManager::GetInstance()->GetDeviceRelays(m_nDeviceId); });
    for (const DeviceRelayInfo& relay : relays) {
      const int i = IndexOf(kRelayTypes, relay.RelayType);
      if (i < 0 || !m_pRelayLayouts[i]) continue;
      // Counted before the row is made visible: a type listed twice adds its height once, and the
      // later name stays on the button.
      if (!m_pRelayLayouts[i]->IsOwnVisible()) ++shown;
      m_pRelayLayouts[i]->SetVisible(true);
      if (m_pRelayButtons[i]) m_pRelayButtons[i]->SetText(relay.RelayName);
    }
  }
  ResizeClient(kChooserWidth, ClientHeight(shown));
  CenterWindow();
  if (m_pTitle) m_pTitle->SetText(m_nMode == 0 ? L"Open Relay" : L"Close Relay");
}

void COpenCloseDoorDlg::ShowRelayChoice(int index) {
  if (!m_pRelayButtons[index]) return;
  const bool chosen = m_pRelayOptions[index] && m_pRelayOptions[index]->IsSelected();
  m_pRelayButtons[index]->SetBkImage(chosen ? kChosenImage : kNotChosenImage);
}

void COpenCloseDoorDlg::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    const int i = IndexOf(kRelayOptions, name);
    if (i >= 0) ShowRelayChoice(i);
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  if (name == L"btn_ok") {
    Confirm();
  } else if (name == kBtnCancel || name == L"closebtn") {
    Close(2);
  } else {
    const int i = IndexOf(kRelayButtons, name);
    // The button's picture is not changed here. Toggling the option raises its change notice, and
    // that branch calls ShowRelayChoice.
    if (i >= 0 && m_pRelayOptions[i]) m_pRelayOptions[i]->Selected(!m_pRelayOptions[i]->IsSelected());
  }
}

void COpenCloseDoorDlg::Confirm() {
  // Security relays start again at bit 1 in a mask of their own. Choosing relays A and C and
  // security relay B gives 1 | 4 = 5 in the relay mask and 2 in the security mask.
  static const int kRelayBits[] = {1, 2, 4, 8};
  static const int kSecurityBits[] = {1, 2};
  for (int i = 0; i < 6; ++i) {
    // A selected option counts only while its row is visible, so a relay that the device does not
    // list stays out of the masks.
    const bool chosen = m_pRelayLayouts[i] && m_pRelayLayouts[i]->IsOwnVisible() && m_pRelayOptions[i] &&
                        m_pRelayOptions[i]->IsSelected();
    if (!chosen) continue;
    if (i < 4) m_nRelayFlags |= kRelayBits[i];
    else m_nSecurityRelayFlags |= kSecurityBits[i - 4];
  }
  Close(1);
}
