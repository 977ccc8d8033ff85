/*
 * Routes the clicks of the attendance record dialogs: OK runs the derived class's Save under the
 * guard, the cancel and close buttons end the dialog, and other clicks go to the base class.
 */
#include "gui/attendance/AttendanceDlg.h"

#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

DUI_BEGIN_MESSAGE_MAP(CAttendanceDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CAttendanceDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

CAttendanceDlg::CAttendanceDlg(HWND owner) : COrvoBaseDlg(L"", owner) {}

void CAttendanceDlg::OnControlClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnOk) {
    // Save closes the dialog itself, so an exception thrown before its Close leaves the dialog
    // open.
    RunGuarded(GetHWND(), LOG_FUNC, [&] { Save(); });
  } else if (name == kBtnCancel || name == kClosebtn) {
    Close(IDCANCEL);
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

int CAttendanceDlg::ShowMessage(LPCTSTR text) { return ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK); }
