/*
 * Passes the upload folder and the name to the shell helper; when that answers false, the name is
 * logged and the user gets a message box over the owner.
 */
#include "gui/shell/common/Pictures.h"

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/win/Shell.h"

bool OpenUploadedPicture(HWND owner, const CString& name) {
  if (orvo::shell::OpenPictureInFolder(GetUploadFolder().str(), name.str())) return true;
  GetLogger()->Warn(L"%s: picture not opened: %s", LOG_FUNC, name.GetString());
  ShowMessageBox(owner, kCaptionConfirmation, kOpenPictureFailedText, MB_OK);
  return false;
}
