#pragma once
// The base of the attendance dialogs that add or modify one record: OK
// saves (under the store-error guard, so a database error is shown and the
// dialog stays open), Cancel and the close button close with 2, and every
// message is a "Confirmation" box with OK over the dialog. A dialog closes
// with 1 once it has saved.
#include "gui/shell/framework/OrvoBaseDlg.h"

class CAttendanceDlg : public COrvoBaseDlg {
 public:
  explicit CAttendanceDlg(HWND owner);

 protected:
  // Checks the entries and writes the record; closes with 1 when it did.
  virtual void Save() = 0;
  void OnControlClick(TNotifyUI& msg);
  int ShowMessage(LPCTSTR text);

  DUI_DECLARE_MESSAGE_MAP()
};
