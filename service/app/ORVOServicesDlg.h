#pragma once
// The background program's log window (ORVOServices --window): the log
// lines of every thread, a "Print" switch for the echo, "Clear", "About".
// Closing the window stops the program in order.
#include <atomic>
#include <functional>

#include "core/log/Logger.h"
#include "platform/duilib/UIlib.h"
#include "service/app/LogWindowQueue.h"
#include "service/app/ServiceWindow.h"

class CORVOServicesDlg : public WindowImplBase {
 public:
  // Lines wait in the queue (posted to the window).
  static constexpr UINT kMsgLogLines = WM_USER + 102;

  // delegate: the log delegate whose echo the window shows; queue: where the
  // lines wait for the window (it must outlive every logging thread).
  CORVOServicesDlg(CLogDelegate* delegate, CLogWindowQueue* queue);
  ~CORVOServicesDlg() override;

  LPCTSTR GetWindowClassName() const override { return L"ORVOServicesDlg"; }
  // Hands the queue to the delegate, switches the echo on and ticks Print.
  void InitWindow() override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  // Enter and Escape do nothing: a stray key must not stop the service.
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

  void OnBnClickedPrint(TNotifyUI& msg);
  void OnBnClickedClear(TNotifyUI& msg);
  void OnBnClickedAbout(TNotifyUI& msg);

 protected:
  CDuiString GetSkinFolder() override { return L"skin"; }
  CDuiString GetSkinFile() override { return L"ORVOServicesDlg.xml"; }
  DUI_DECLARE_MESSAGE_MAP()

 private:
  // The edit box as the delegate's window, used on the window's thread.
  class CEditWindow : public ILogWindow {
   public:
    explicit CEditWindow(CRichEditUI*& edit) : edit_(edit) {}
    bool IsAlive() override { return edit_ != nullptr; }
    int GetTextLength() override;
    void ClearText() override;
    void AppendAtEnd(const std::wstring& text) override;

   private:
    CRichEditUI*& edit_;
  };

  void Detach();

  CLogDelegate* m_pDelegate;
  CLogWindowQueue* m_pQueue;
  CRichEditUI* m_pLog = nullptr;
  COptionUI* m_pPrint = nullptr;
  CEditWindow m_editWindow{m_pLog};
};

// ORVOServices with its log window. Run shows the window on the calling
// thread (the toolkit's backend set up), starts the service on a worker
// thread and returns when the window has closed and the service stopped.
class CServiceWindowApp {
 public:
  CServiceWindowApp(ServiceHooks hooks, CLogDelegate* delegate);
  // 0 after the operator (or Quit) closed the window; 1 when the service
  // could not start (the window then closes by itself); -1 when the window
  // cannot be built.
  int Run();
  // Closes the window as the operator would (any thread; before Run too).
  void Quit();
  HWND GetWindow() const { return m_hWnd.load(); }

 private:
  ServiceHooks m_hooks;
  CLogDelegate* m_pDelegate;
  CLogWindowQueue m_queue;
  std::atomic<HWND> m_hWnd{nullptr};
  std::atomic<bool> m_quit{false};
};
