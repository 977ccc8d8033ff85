#include "gui/shell/common/StoreGuard.h"

#include <exception>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/text/Unicode.h"

bool RunGuarded(HWND owner, const wchar_t* where, const std::function<void()>& work) {
  if (RunLogged(where, work)) return true;
  ShowMessageBox(owner, kCaptionConfirmation, kDatabaseErrorText, MB_OK);
  return false;
}

bool RunLogged(const wchar_t* where, const std::function<void()>& work) {
  const wchar_t* name = where ? where : L"";
  try {
    work();
    return true;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %d %s", name, e.errorCode(), e.errorMessage());
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: -1 %s", name, orvo::text::Utf8ToWide(e.what()).c_str());
  }
  return false;
}
