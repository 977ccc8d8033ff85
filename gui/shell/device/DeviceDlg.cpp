/*
 * Lets the operator enter a device's name, MAC and relays, and saves them as one transaction.
 * InitWindow fills the controls from the stored device; clicks then show or hide relay panels, and
 * a panel's visibility is itself the record of whether the device has that relay. OnSave checks
 * the entries, collects the names of the visible panels and runs SaveRows inside a savepoint, so a
 * failure at any step leaves the database as it was. Only after the commit are the background
 * program and the upload folder touched.
 */
#include "gui/shell/device/DeviceDlg.h"

#include <algorithm>
#include <stdexcept>

#include "core/ipc/DeviceSyncManager.h"
#include "core/ipc/IPCControl.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/authority/Authority.h"
#include "data/device/DeviceManager.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

// Door relays come first and security relays after them: the counting and adding code splits the
// table at kDoorRelayPanels, so a new row must go into its own group.
const RelayPanelInfo kRelayPanels[kRelayPanelCount] = {
    {L"relay_layout_a", L"relay_a_btn_check", L"edit_relay_a", L"RelayTypeA", L"Relay A"},
    {L"relay_layout_b", L"relay_b_btn_check", L"edit_relay_b", L"RelayTypeB", L"Relay B"},
    {L"relay_layout_c", L"relay_c_btn_check", L"edit_relay_c", L"RelayTypeC", L"Relay C"},
    {L"relay_layout_d", L"relay_d_btn_check", L"edit_relay_d", L"RelayTypeD", L"Relay D"},
    {L"relay_layout_e", L"relay_e_btn_check", L"edit_relay_e", L"RelayTypeSA", L"Security Relay A"},
    {L"relay_layout_f", L"relay_f_btn_check", L"edit_relay_f", L"RelayTypeSB", L"Security Relay B"},
};

namespace {

// The fixed part of the dialog's client height; each shown relay panel adds
// kPanelHeight, the add-relay row its own height while it is shown.
constexpr int kDialogWidth = 660;
constexpr int kFixedHeight = 255;
constexpr int kPanelHeight = 100;

// A type's place in the list gives its bit: the first is 1, the next 2, then 4 and 8. Relays B and
// D of the door list give 2 + 8 = 10; a type not listed adds nothing.
unsigned MaskOf(const std::vector<DeviceRelayInfo>& relays, std::initializer_list<const wchar_t*> types) {
  unsigned mask = 0;
  for (const DeviceRelayInfo& relay : relays) {
    unsigned bit = 1;
    for (const wchar_t* type : types) {
      if (relay.RelayType == type) mask |= bit;
      bit <<= 1;
    }
  }
  return mask;
}

// A decimal mask text ANDed with a mask, as "%u".
CString NarrowMask(const CString& text, unsigned mask) {
  // Reads the leading digits and stops at the first other character, so an empty text counts as 0.
  // "13" (8 + 4 + 1) narrowed with mask 10 (8 + 2) gives "8".
  unsigned value = 0;
  for (wchar_t ch : text.str()) {
    if (ch < L'0' || ch > L'9') break;
    value = value * 10 + static_cast<unsigned>(ch - L'0');
  }
  CString narrowed;
  narrowed.Format(L"%u", value & mask);
  return narrowed;
}

bool IsHexText(const CString& text) {
  return !text.IsEmpty() && std::all_of(text.str().begin(), text.str().end(), [](wchar_t ch) {
    return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f') || (ch >= L'A' && ch <= L'F');
  });
}

// The usual written forms of a MAC separate its pairs of digits with ":" or
// "-" (00:11:22:AA:BB:CC, 00-11-22-aa-bb-cc); the edit keeps the digits.
CString WithoutMacSeparators(const CString& text) {
  // Works on a copy and drops separators wherever they stand; it does not check that they part the
  // digits in pairs.
  std::wstring digits = text.str();
  digits.erase(std::remove_if(digits.begin(), digits.end(), [](wchar_t ch) { return ch == L':' || ch == L'-'; }),
               digits.end());
  return CString(digits.c_str());
}

}  // namespace

unsigned RelayMaskOf(const std::vector<DeviceRelayInfo>& relays) {
  return MaskOf(relays, {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC", L"RelayTypeD"});
}

// Numbered on its own from bit 1, so SA is 1 and SB is 2; the same bits mean A and B in the door
// relay mask.
unsigned SecurityRelayMaskOf(const std::vector<DeviceRelayInfo>& relays) {
  return MaskOf(relays, {L"RelayTypeSA", L"RelayTypeSB"});
}

DUI_BEGIN_MESSAGE_MAP(CDeviceDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CDeviceDlg::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TEXTCHANGED, CDeviceDlg::OnTextChanged)
DUI_END_MESSAGE_MAP()

CDeviceDlg::CDeviceDlg(int mode, HWND parent) : COrvoBaseDlg(nullptr, parent), m_nMode(mode) {}

CDeviceDlg::~CDeviceDlg() = default;

CDuiString CDeviceDlg::GetTitle() const { return m_nMode == 1 ? L"Modify Device" : L"Add Device"; }

void CDeviceDlg::InitWindow() {
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) title->SetText(GetTitle());
  std::vector<DeviceRelayInfo> relays;
  if (m_nDeviceID > 0) {
    // After a database error the dialog still opens, with whatever was read before the error.
    RunGuarded(GetHWND(), LOG_FUNC, [&] {
      CDeviceManager* devices = CDeviceManager::GetInstance();
      if (DeviceInfo* device = devices->GetDeviceByID(m_nDeviceID)) {
        m_sName = device->LocationName;
        m_sMac = device->Mac;
        // The record belongs to the device manager's list and is given back once its texts are
        // copied.
        devices->FreeDeviceList(device);
      }
      relays = devices->GetDeviceRelays(m_nDeviceID);
    });
  }
  m_pEditName = static_cast<CEditUI*>(m_pm.FindControl(kEditDeviceName));
  m_pEditMac = static_cast<CEditUI*>(m_pm.FindControl(kEditMacAddr));
  if (m_pEditName) m_pEditName->SetText(m_sName);
  if (m_pEditMac) {
    m_pEditMac->SetText(m_sMac);
    // The user data holds the last accepted MAC text, which OnTextChanged puts back after a wrong
    // character.
    m_pEditMac->SetUserData(m_sMac);
  }
  for (int i = 0; i < kRelayPanelCount; ++i) {
    m_pPanels[i] = m_pm.FindControl(kRelayPanels[i].layout);
    m_pPanelButtons[i] = static_cast<COptionUI*>(m_pm.FindControl(kRelayPanels[i].button));
    m_pPanelEdits[i] = static_cast<CEditUI*>(m_pm.FindControl(kRelayPanels[i].edit));
    // A new device starts with the first door relay shown; in modify mode all panels start hidden
    // and the stored relays show theirs below.
    if (m_pPanels[i]) m_pPanels[i]->SetVisible(m_nMode != 1 && i == 0);
    if (m_pPanelEdits[i]) m_pPanelEdits[i]->SetText(kRelayPanels[i].defaultName);
  }
  m_pBtnAddRelay = m_pm.FindControl(kBtnAddRelay);
  m_pBtnAddSecurityRelay = m_pm.FindControl(kBtnAddSecurityRelay);
  m_pCtrAddSecurity = m_pm.FindControl(kCtrAddSecurity);
  m_pLayoutAddOperation = m_pm.FindControl(kLayoutAddOperation);
  if (m_nMode == 1) {
    for (const DeviceRelayInfo& relay : relays) {
      for (int i = 0; i < kRelayPanelCount; ++i) {
        if (relay.RelayType != kRelayPanels[i].type) continue;
        if (m_pPanels[i]) m_pPanels[i]->SetVisible(true);
        if (m_pPanelEdits[i]) m_pPanelEdits[i]->SetText(relay.RelayName);
      }
    }
  }
  UpdateRelayLayout();
}

LRESULT CDeviceDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The MAC warning's timer is handled here and goes no further; other messages, other timers
  // included, go to the base class.
  if (uMsg == WM_TIMER && wParam == kMacTimer) {
    OnMacTimer();
    return 0;
  }
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

// ------------------------------------------------------------------ relays

int CDeviceDlg::CountVisibleRelays(int kind) const {
  // Kind 0 counts the door relays, 1 the security relays, and 2 both: it starts at 0 and runs to
  // the end of the table.
  const int first = kind == 1 ? kDoorRelayPanels : 0;
  const int end = kind == 0 ? kDoorRelayPanels : kRelayPanelCount;
  int visible = 0;
  for (int i = first; i < end; ++i) visible += m_pPanels[i] && m_pPanels[i]->IsVisible() ? 1 : 0;
  return visible;
}

void CDeviceDlg::AddRelay() {
  // Shows the first hidden panel in table order, so a gap is filled first: with A and C on view,
  // the next one is B.
  for (int i = 0; i < kDoorRelayPanels; ++i) {
    if (m_pPanels[i] && !m_pPanels[i]->IsVisible()) {
      m_pPanels[i]->SetVisible(true);
      return;
    }
  }
}

void CDeviceDlg::AddSecurityRelay() {
  for (int i = kDoorRelayPanels; i < kRelayPanelCount; ++i) {
    if (m_pPanels[i] && !m_pPanels[i]->IsVisible()) {
      m_pPanels[i]->SetVisible(true);
      return;
    }
  }
}

void CDeviceDlg::UpdateRelayLayout() {
  const int shown = CountVisibleRelays(2);
  for (int i = 0; i < kRelayPanelCount; ++i) {
    if (!m_pPanelButtons[i]) continue;
    // The last relay cannot be removed: a device has at least one.
    const bool last = shown == 1 && m_pPanels[i] && m_pPanels[i]->IsVisible();
    const wchar_t* image = last ? kCheckOnDisableImage : kCheckOnImage;
    m_pPanelButtons[i]->SetNormalImage(image);
    m_pPanelButtons[i]->SetSelectedImage(image);
  }
  const bool doorRelayAddable = CountVisibleRelays(0) < kDoorRelayPanels;
  const bool securityRelayAddable = CountVisibleRelays(1) < kRelayPanelCount - kDoorRelayPanels;
  if (m_pBtnAddRelay) m_pBtnAddRelay->SetVisible(doorRelayAddable);
  if (m_pCtrAddSecurity) m_pCtrAddSecurity->SetVisible(doorRelayAddable);
  if (m_pBtnAddSecurityRelay) m_pBtnAddSecurityRelay->SetVisible(securityRelayAddable);
  const bool operations = doorRelayAddable || securityRelayAddable;
  if (m_pLayoutAddOperation) m_pLayoutAddOperation->SetVisible(operations);
  const int operationsHeight =
      operations && m_pLayoutAddOperation ? m_pLayoutAddOperation->GetFixedHeight() : 0;
  // The height follows the number of visible panels. With all six shown nothing can be added, the
  // add row is hidden and the height is 255 + 6 * 100 = 855, cut to what the screen offers.
  ResizeClient(std::min(kDialogWidth, GetSystemMetrics(SM_CXFULLSCREEN)),
               std::min(kFixedHeight + kPanelHeight * shown + operationsHeight, GetSystemMetrics(SM_CYFULLSCREEN)));
  CenterWindow();
}

bool CDeviceDlg::CheckRelayNames() {
  for (int i = 0; i < kRelayPanelCount; ++i) {
    if (!m_pPanels[i] || !m_pPanels[i]->IsVisible()) continue;
    if (!m_pPanelEdits[i]) return false;
    // Keeps the names as it checks them: BuildRelays reads m_sRelayNames, so this check must pass
    // before it is called. Hidden panels are skipped, and their old names are not used.
    m_sRelayNames[i] = m_pPanelEdits[i]->GetText();
    if (m_sRelayNames[i].IsEmpty()) return false;
  }
  return true;
}

std::vector<DeviceRelayInfo> CDeviceDlg::BuildRelays() const {
  std::vector<DeviceRelayInfo> relays;
  for (int i = 0; i < kRelayPanelCount; ++i) {
    if (m_pPanels[i] && m_pPanels[i]->IsVisible()) relays.push_back({kRelayPanels[i].type, m_sRelayNames[i]});
  }
  return relays;
}

// ------------------------------------------------------------------ events

void CDeviceDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnOk) {
    OnSave();
    return;
  }
  if (name == kBtnCancel || name == kClosebtn) {
    Close(IDCANCEL);
    return;
  }
  if (name == kBtnAddRelay) {
    AddRelay();
  } else if (name == kBtnAddSecurityRelay) {
    AddSecurityRelay();
  } else {
    for (int i = 0; i < kRelayPanelCount; ++i) {
      if (name != kRelayPanels[i].button || !m_pPanels[i]) continue;
      // The only relay left stays: the click ends here, with neither a layout update nor the base
      // handler.
      if (CountVisibleRelays(2) == 1 && m_pPanels[i]->IsVisible()) return;
      m_pPanels[i]->SetVisible(!m_pPanels[i]->IsVisible());
      // The default name returns on each toggle, so a relay that is removed and added again does
      // not keep its edited name.
      if (m_pPanelEdits[i]) m_pPanelEdits[i]->SetText(kRelayPanels[i].defaultName);
      break;
    }
  }
  UpdateRelayLayout();
  COrvoBaseDlg::OnClick(msg);
}

void CDeviceDlg::OnTextChanged(TNotifyUI& msg) {
  if (!m_pEditMac || msg.pSender != m_pEditMac) return;
  const CString text = m_pEditMac->GetText();
  if (text.IsEmpty()) return;
  const CString digits = WithoutMacSeparators(text);
  // A pasted "00-11-22-aa-bb-cc" is accepted and becomes "001122aabbcc". Length is not checked
  // here, since the MAC may be half typed; OnSave does that.
  if (digits.IsEmpty() || IsHexText(digits)) {
    m_pEditMac->SetUserData(digits);
    // Written only when something was stripped: a further change notice would find clean digits
    // and stop here, so the handler cannot loop.
    if (digits != text) m_pEditMac->SetText(digits);
    return;
  }
  // One wrong character undoes the whole change: "12G" goes back to "12". The warning comes by
  // timer, so no modal box opens inside the edit's own change notice.
  m_pEditMac->SetText(m_pEditMac->GetUserData());
  SetTimer(GetHWND(), kMacTimer, kMacTimerMs, nullptr);
}

void CDeviceDlg::OnMacTimer() {
  // A window timer repeats until killed, and the modal box below keeps handling messages: killed
  // later, it would open further boxes over the first.
  KillTimer(GetHWND(), kMacTimer);
  ShowMessageBox(GetHWND(), kCaptionConfirmation, kMacInvalidText, MB_OK);
}

// Without the edit the text is empty, which OnSave turns down as not entered.
CString CDeviceDlg::GetDeviceName() const { return m_pEditName ? CString(m_pEditName->GetText()) : CString(); }
CString CDeviceDlg::GetMac() const { return m_pEditMac ? CString(m_pEditMac->GetText()) : CString(); }

// ------------------------------------------------------------------ saving

bool CDeviceDlg::SyncAuthorityRelays(const std::vector<DeviceRelayInfo>& relays) {
  const unsigned relayMask = RelayMaskOf(relays);
  const unsigned securityMask = SecurityRelayMaskOf(relays);
  CAuthorityManager* authority = CAuthorityManager::GetInstance();
  std::list<DeviceAuthorityInfo> rows = authority->GetDeviceAuthorityByDevice(static_cast<unsigned>(m_nDeviceID));
  if (rows.empty()) return true;
  for (DeviceAuthorityInfo& row : rows) {
    // Bits are only cleared here, never set: an authority loses the relays the device no longer
    // has, but gains none that were added. With A and C left (mask 5), "7" becomes "5".
    row.DeviceRelayFlag = NarrowMask(row.DeviceRelayFlag, relayMask);
    row.DeviceSecurityRelayFlag = NarrowMask(row.DeviceSecurityRelayFlag, securityMask);
  }
  return authority->UpdateDeviceAuthorityRelays(static_cast<unsigned>(m_nDeviceID), rows);
}

// Answers an empty text on success, else the message for the operator. It must run inside the
// caller's savepoint, since a failure after the first write relies on the rollback.
CString CDeviceDlg::SaveRows(DeviceInfo& record, const std::vector<DeviceRelayInfo>& relays, bool macChanged) {
  CDeviceManager* devices = CDeviceManager::GetInstance();
  int id = m_nDeviceID;
  // A changed MAC is saved as a new device: the old row is deleted and the insert gives another
  // ID. With the same MAC the row is updated and keeps its ID.
  if (m_nDeviceID < 1 || macChanged) {
    // Checked inside the transaction: no other save can slip the same MAC
    // in between.
    if (devices->GetDeviceCountByMac(record.Mac) > 0) return kMacExistsText;
    if (macChanged && devices->DeleteDevices({m_nDeviceID}) < 0) return kDeleteDeviceFailedText;
    // The insert takes a linked list; the null ends it after this one record.
    record.Next = nullptr;
    id = devices->InsertDeviceList(&record);
    if (id < 0) return kAddDeviceFailedText;
  } else {
    record.ID = m_nDeviceID;
    if (devices->UpdateDeviceLocation(&record) < 0) return kModifyDeviceFailedText;
  }
  // The old relays go before the new ones are written: with an unchanged ID, the other order would
  // delete the new rows too.
  if (m_nMode == 1 && devices->DeleteDeviceRelayByVector({m_nDeviceID}) < 0) return kUpdateRelayFailedText;
  if (devices->InsertDeviceRelays(relays, id) < 0) return kAddRelayFailedText;
  if (m_nMode == 1 && !SyncAuthorityRelays(relays)) return kUpdateRelayFailedText;
  CPersonnelManager::GetInstance()->UpdateMetaTimeByVector(devices->GetUserIDsOfDevice(id));
  // Thrown rather than answered as a text, so the savepoint rolls back on the way out and
  // RunGuarded logs it and shows its database error box.
  if (devices->SetDeviceFlag(static_cast<unsigned>(id), 1) < 0) throw std::runtime_error("the device's mark was not written");
  record.ID = id;
  return CString();
}

void CDeviceDlg::OnSave() {
  const auto tell = [this](LPCTSTR text) { ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK); };
  const CString name = GetDeviceName();
  CString mac = GetMac();
  if (name.IsEmpty()) return tell(kEnterDeviceNameText);
  if (mac.IsEmpty()) return tell(kEnterMacText);
  // Also fills the relay names that BuildRelays uses further down.
  if (!CheckRelayNames()) return tell(kEnterRelayNameText);
  mac.MakeUpper();
  // Counted without separators, which OnTextChanged has already taken out of the edit.
  if (mac.GetLength() != 12) return tell(kMacLengthText);
  if (!IsDeviceMac(mac)) return tell(kMacInvalidText);

  DeviceInfo record{};
  SafeWcscpy(record.Mac, std::size(record.Mac), mac.GetString());
  SafeWcscpy(record.LocationName, std::size(record.LocationName), name.GetString());
  record.State = 0;

  // MACs are compared as the stores keep them now, in upper case.
  CString loadedMac = m_sMac;
  loadedMac.MakeUpper();
  // False for a new device, which has no earlier MAC. A difference in letter case alone is no
  // change either: "00aabbccddee" and "00AABBCCDDEE" count as the same.
  const bool macChanged = m_nDeviceID > 0 && mac != loadedMac;
  // Any answer but Yes returns to the dialog with the entries kept and nothing written.
  if (macChanged && ShowMessageBox(GetHWND(), kCaptionConfirmation, kMacChangeQuestion, MB_YESNO) != IDYES) return;

  const std::vector<DeviceRelayInfo> relays = BuildRelays();
  CString failure;
  bool saved = false;
  const bool ran = RunGuarded(GetHWND(), LOG_FUNC, [&] {
    orvo::store::CSavepoint transaction;  // rolled back unless released
    failure = SaveRows(record, relays, macChanged);
    // Leaving without Release undoes what SaveRows wrote. The message is shown only after the
    // savepoint is gone, so no transaction stays open while the operator reads it.
    if (!failure.IsEmpty()) return;
    transaction.Release();
    saved = true;
  });
  // RunGuarded has already dealt with the exception; the dialog stays open for another try.
  if (!ran) return;
  if (!saved) return tell(failure);

  // The rows are committed: now the background program may learn of it.
  if (macChanged) {
    CDeviceSyncManager::GetInstance()->DeleteDevice(m_sMac);
    // The MAC names the folder to be deleted: with an empty one the path would be that of the
    // whole upload folder.
    if (IsDeviceMac(m_sMac)) {
      const CString folder = GetUploadFolder() + L"/" + m_sMac;
      if (PathExists(folder)) DeleteFolder(folder);
    }
  }
  CIPCControl::GetInstance()->RequestDeviceReport(mac);
  Close(IDOK);
}
