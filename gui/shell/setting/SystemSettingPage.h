#pragma once
// The base of the system settings dialog's pages (language, network,
// password, mail account): a container that builds its own layout file into
// itself, registers with the dialog's paint manager so that it receives
// every notification of the dialog, and dispatches them through its own
// message map (each page's map ends its chain). Since every page sees every
// notification, a page acts only on its own controls where two pages share
// a name.
#include "platform/duilib/UIlib.h"

class CSystemSettingPage : public CContainerUI, public CNotifyPump, public INotifyUI {
 public:
  CSystemSettingPage(CPaintManagerUI* manager, LPCTSTR layout);
  ~CSystemSettingPage() override;

  void Notify(TNotifyUI& msg) override { NotifyPump(msg); }

 protected:
  // The dialog's window (the window of the paint manager).
  HWND DialogWnd() const;
  // Ends the dialog: WM_CLOSE (code 0) posted to its window.
  void CloseDialog();
  // The shared cancel handler: closes the dialog.
  void OnBtnCancelClicked(TNotifyUI& msg);
  // A control of this page by name, as the kind its interface names; null
  // when missing or of another kind.
  template <class T>
  T* FindOwn(LPCTSTR name, LPCTSTR kind) {
    CControlUI* control = FindSubControl(name);
    return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
  }
};
