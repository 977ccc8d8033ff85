/*
 * Shows a modal message box and returns the code of the button that ended it. ShowMessageBox runs
 * a dialog that lives on its stack. The caption, message and type wait in members until InitWindow
 * can put them on the controls. OnControlClick then maps the clicked control's name to the close
 * code that ShowModal returns.
 */
#include "gui/shell/framework/MessageBoxDlg.h"

#include "gui/shell/framework/ControlNames.h"

DUI_BEGIN_MESSAGE_MAP(CMessageBoxDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CMessageBoxDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

int ShowMessageBox(HWND owner, const CString& caption, const CString& message, UINT type) {
  CMessageBoxDlg dlg(owner, caption, message, type);
  return dlg.ShowModal();
}

CMessageBoxDlg::CMessageBoxDlg(HWND parent, const CDuiString& caption, const CDuiString& message, UINT type)
    : COrvoBaseDlg(caption, parent), m_nType(type), m_sCaption(caption), m_sMessage(message) {}

void CMessageBoxDlg::InitWindow() {
  if (auto* title = static_cast<CLabelUI*>(m_pm.FindControl(kLabelTitle))) title->SetText(m_sCaption);
  if (auto* label = static_cast<CLabelUI*>(m_pm.FindControl(kLabelMsg))) {
    // Measured as it will be shown: the label translates its text.
    const CDuiString shown = CTranslateManager::GetText(m_sMessage);
    HDC dc = m_pm.GetPaintDC();
    SelectObject(dc, m_pm.GetFont(1));
    SIZE size{};
    GetTextExtentPoint32W(dc, shown, shown.GetLength(), &size);
    // A text 449 wide keeps the layout's alignment; one of 450 goes to the left.
    if (size.cx > kMessageBoxCenteredMaxWidth) label->SetAttribute(L"align", L"left");
    label->SetText(m_sMessage);
  }
  CControlUI* layouts[] = {m_pm.FindControl(kLayoutOk), m_pm.FindControl(kLayoutOkCancel), m_pm.FindControl(kLayoutYesNo)};
  int shown = -1;
  // The index must follow the order of the array above: MB_OKCANCEL gives 1, so the loop shows the
  // second layout and hides the other two.
  switch (m_nType) {
    case MB_OK: shown = 0; break;
    case MB_OKCANCEL: shown = 1; break;
    case MB_YESNO: shown = 2; break;
    default: return;  // the layouts stay as the layout file has them
  }
  for (int i = 0; i < 3; ++i) {
    if (layouts[i]) layouts[i]->SetVisible(i == shown);
  }
}

void CMessageBoxDlg::OnControlClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnOk) Close(IDOK);
  else if (name == kBtnCancel) Close(IDCANCEL);
  else if (name == kBtnYes) Close(IDYES);
  else if (name == kBtnNo) Close(IDNO);
  else if (name == kClosebtn) Close(IDCANCEL);
}
