/*
 * Shows the stored mail account, filters what is typed and saves on OK. The server and port fields
 * carry their last accepted text as user data: LoadValues sets it, and FilterText either renews it
 * or puts it back. An entry refused on OK gets a tip above its field, and m_pFlagged names that
 * field while the tip shows. DoInit only finds the controls; the stored values come in through
 * SetFocus.
 */
#include "gui/shell/setting/SystemSmtpView.h"

#include <exception>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/settings/SystemSetting.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/LoginDlg.h"

DUI_BASE_BEGIN_MESSAGE_MAP(CSystemSmtpView)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SETFOCUS, CSystemSmtpView::OnSetFocus)
DUI_ON_CLICK_CTRNAME(kBtnOk, CSystemSmtpView::OnBtnOkClicked)
DUI_ON_TEXTCHANGED_CTRNAME(kEdtUsername, CSystemSmtpView::OnUsernameChanged)
DUI_ON_TEXTCHANGED_CTRNAME(kEdtServer, CSystemSmtpView::OnServerChanged)
DUI_ON_TEXTCHANGED_CTRNAME(kEdtPort, CSystemSmtpView::OnPortChanged)
DUI_END_MESSAGE_MAP()

namespace {

constexpr int kPortMax = 65535;

// A missing field reads as empty text.
CString TextOf(CEditUI* edit) { return edit ? CString(edit->GetText().GetString()) : CString(); }

}  // namespace

CSystemSmtpView::CSystemSmtpView(CPaintManagerUI* manager) : CSystemSettingPage(manager, kSystemSmtpViewLayout) {}

CSystemSmtpView::~CSystemSmtpView() = default;

void CSystemSmtpView::DoInit() {
  m_pNickName = FindOwn<CEditUI>(kEdtNickName, L"Edit");
  m_pUsername = FindOwn<CEditUI>(kEdtUsername, L"Edit");
  m_pPassword = FindOwn<CEditUI>(kEdtPassword, L"Edit");
  m_pServer = FindOwn<CEditUI>(kEdtServer, L"Edit");
  m_pPort = FindOwn<CEditUI>(kEdtPort, L"Edit");
  m_pErrorTip = FindOwn<CContainerUI>(kContainerError, L"Container");
  m_pErrorLabel = FindOwn<CLabelUI>(kLabelError, L"Label");
  if (m_pPassword) m_pPassword->SetPasswordChar(kPasswordChar);
  // Gives FilterText a text to put back before LoadValues has run.
  if (m_pPort) m_pPort->SetUserData(m_pPort->GetText());
}

// Reads the stored values again each time the page itself gets the focus, replacing what the
// fields hold.
void CSystemSmtpView::SetFocus() { LoadValues(); }

void CSystemSmtpView::LoadValues() {
  SmtpInfo info;
  // When the account cannot be read, the fields keep what they show.
  if (!RunGuardedValue<bool>(
          DialogWnd(), L"CSystemSmtpView::SetFocus",
          [&] { return CSystemSettingManager::GetInstance()->GetSmtpInfo(&info); }, false)) {
    return;
  }
  if (m_pNickName) m_pNickName->SetText(info.NickName);
  if (m_pUsername) m_pUsername->SetText(info.UserName);
  if (m_pPassword) m_pPassword->SetText(info.Password);
  if (m_pServer) {
    m_pServer->SetText(info.Server);
    m_pServer->SetUserData(info.Server);
  }
  if (m_pPort) {
    // A port never stored reads 0: the field shows empty, as it saves.
    CString port;
    if (info.Port != 0) port.Format(L"%d", info.Port);
    m_pPort->SetText(port);
    m_pPort->SetUserData(port);
  }
}

// Checks for refused characters only, not for a valid host name. Empty text passes so that the
// field can be cleared; "a-b" passes, "a--b" does not.
bool CSystemSmtpView::IsAcceptableServerText(const CString& text) {
  if (text.IsEmpty()) return true;
  for (const wchar_t* refused : {L" ", L"!", L"$", L"&", L"?", L"--"}) {
    if (text.Find(refused) >= 0) return false;
  }
  return true;
}

// Looks at digits only, since this runs while the operator types: "70000" passes here and is
// refused on OK.
bool CSystemSmtpView::IsAcceptablePortText(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    const wchar_t c = text.GetAt(i);
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

bool CSystemSmtpView::IsFilteredField(CControlUI* control) const {
  return control && (control == m_pUsername || control == m_pServer || control == m_pPort);
}

// Undoes a refused change: with "25" accepted last, typing "25a" brings "25" back. An accepted
// text becomes the one to go back to, and removes the tip if it points at this field.
void CSystemSmtpView::FilterText(CEditUI* edit, bool accepted) {
  if (!accepted) {
    edit->SetText(edit->GetUserData());
    edit->SetSel(-1, -1);
    return;
  }
  edit->SetUserData(edit->GetText());
  if (m_pFlagged == edit) HideError();
}

void CSystemSmtpView::OnServerChanged(TNotifyUI& msg) {
  if (!m_pServer || msg.pSender != m_pServer) return;
  FilterText(m_pServer, IsAcceptableServerText(TextOf(m_pServer)));
}

void CSystemSmtpView::OnPortChanged(TNotifyUI& msg) {
  if (!m_pPort || msg.pSender != m_pPort) return;
  FilterText(m_pPort, IsAcceptablePortText(TextOf(m_pPort)));
}

// The user name is not filtered while typing; its format is checked on OK. A change only removes
// its tip.
void CSystemSmtpView::OnUsernameChanged(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == m_pFlagged) HideError();
}

// Runs for a focus change to any control, so it acts only when the flagged field itself gets the
// focus.
void CSystemSmtpView::OnSetFocus(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == m_pFlagged && IsFilteredField(msg.pSender)) HideError();
}

void CSystemSmtpView::OnBtnOkClicked(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender != FindSubControl(kBtnOk)) return;
  SmtpInfo info;
  info.NickName = TextOf(m_pNickName);
  info.UserName = TextOf(m_pUsername);
  info.Password = TextOf(m_pPassword);
  info.Server = TextOf(m_pServer);
  const CString port = TextOf(m_pPort);

  // An empty user name is allowed.
  if (!info.UserName.IsEmpty() && !IsValidEmail(info.UserName)) {
    ShowError(m_pUsername, kSmtpEmailFormatText);
    return;
  }
  // An empty port is allowed too and leaves info.Port at its initial value.
  if (!port.IsEmpty()) {
    // Digits only (the field's filter); more than six of them is out of
    // range whatever they say.
    const bool digits = IsAcceptablePortText(port) && port.GetLength() <= 6;
    // At most six digits reach the conversion, so the number cannot overflow an int. "000080"
    // gives 80 and is accepted, "0" and "70000" are out of range, and "0000080" is refused for its
    // length.
    const int value = digits ? WStringToInt(port.str()) : 0;
    if (!digits || value < 1 || value > kPortMax) {
      ShowError(m_pPort, kSmtpPortRangeText);
      return;
    }
    info.Port = value;
  }

  // An exception leaves this false, so it ends like a save that was turned down: one message, and
  // the dialog stays open with the entries.
  bool saved = false;
  try {
    saved = CSystemSettingManager::GetInstance()->SetSmtpInfo(info);
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %d %s", L"CSystemSmtpView::OnBtnOkClicked", e.errorCode(), e.errorMessage());
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: -1 %S", L"CSystemSmtpView::OnBtnOkClicked", e.what());
  }
  if (!saved) {
    ShowMessageBox(DialogWnd(), kCaptionConfirmation, kSmtpSaveFailedText, MB_OK);
    return;
  }
  CloseDialog();
}

// Flags one field at a time: a later error moves the same tip to its own field. Without the field
// or the tip's controls nothing is shown, though the caller still refuses the entry.
void CSystemSmtpView::ShowError(CControlUI* control, const wchar_t* message) {
  if (!control || !m_pErrorTip || !m_pErrorLabel) return;
  m_pFlagged = control;
  // Measured as the label will show it: translated, in its font, on one line.
  const CDuiString shown = CTranslateManager::GetText(message);
  const SIZE text = m_pManager ? m_pManager->GetTextExtent(shown.GetString(), m_pErrorLabel->GetFont()) : SIZE{};
  // Field and page positions share the window's coordinates; subtracting the page's origin gives
  // the position within the page that the tip needs.
  const RECT field = control->GetPos();
  const RECT page = GetPos();
  const RECT inset = m_pErrorTip->GetInset();
  // Just above the field, 10 pixels in from its left edge, in the room the
  // layout leaves above each field that can be refused: it covers neither
  // that field nor the one above.
  const LONG left = field.left - inset.left - page.left + 10;
  const LONG bottom = field.top - page.top - kSmtpTipGap;
  // With the field at 300, the page at 100, insets of 8 and a text 120 wide, left is 300 - 8 - 100
  // + 10 = 202 and right is 202 + 120 + 16 = 338. The text itself starts at 210, 10 pixels into
  // the field.
  const LONG right = left + text.cx + inset.left + inset.right;
  // The bottom edge is fixed by the field, so a taller text makes the tip grow upwards.
  const LONG top = bottom - inset.top - inset.bottom - text.cy;
  m_pErrorTip->SetFixedXY(SIZE{left, top});
  m_pErrorTip->SetFixedWidth(right - left);
  m_pErrorTip->SetFixedHeight(bottom - top);
  m_pErrorLabel->SetText(message);
  m_pErrorTip->SetVisible(true);
}

// Clears the flag along with the tip, so later focus and text changes find nothing to hide.
void CSystemSmtpView::HideError() {
  m_pFlagged = nullptr;
  if (m_pErrorTip) m_pErrorTip->SetVisible(false);
}
