#pragma once
// What every page of the attendance tab is: a container of the main window's
// control tree that builds its own layout, hears every notification of the
// window (it registers itself as a notifier) and answers the tab host's two
// calls. Pages act only on notifications whose sender lies inside their own
// subtree (IsInSubtree), so control names shared between pages never reach
// the wrong page.
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "platform/duilib/UIlib.h"

class CAttendancePage : public CContainerUI, public INotifyUI {
 public:
  // Makes the host's paint manager the page's own, registers the page as a
  // notifier and builds `layout` (a file of the skin folder) as the page's
  // only child. Reads no data.
  CAttendancePage(CPaintManagerUI* manager, LPCTSTR layout);
  ~CAttendancePage() override;

  // Once, after the host created every page: binds the controls and, where
  // the page does so, loads its first data.
  virtual void InitPage() = 0;
  // The host's reload when it shows the page or the module again.
  virtual void Refresh() = 0;

 protected:
  // As above without a layout: a page whose layout needs a builder callback
  // (pages made inside it) builds it in its own constructor.
  explicit CAttendancePage(CPaintManagerUI* manager);

  // The window the page's message boxes and dialogs are shown over.
  HWND GetOwnerWindow() const;
  // A control of the page by name, cast to its kind through its interface
  // name (null when missing or of another kind).
  template <class T>
  T* FindPageControl(LPCTSTR name, LPCTSTR interfaceName) {
    return ControlAs<T>(FindSubControl(name), interfaceName);
  }
  // The message box of the attendance pages: caption "Confirmation".
  int ShowMessage(LPCTSTR text, UINT type = MB_OK) const;
};

