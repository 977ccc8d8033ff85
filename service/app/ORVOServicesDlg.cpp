/*
 * Shows the log in a window while the service runs beside it. Lines go from the delegate into the
 * queue, whose wake posts kMsgLogLines; the window's thread then drains them into the edit box
 * through m_editWindow. Run sets the order of a session: window, start-up on a second thread,
 * modal loop, stop request, join, final stop.
 */
#include "service/app/ORVOServicesDlg.h"

#include <thread>

#include "platform/duilib/qt/LayoutWindow.h"

DUI_BEGIN_MESSAGE_MAP(CORVOServicesDlg, WindowImplBase)
DUI_ON_SELECTCHANGED_CTRNAME(L"chk_print", CORVOServicesDlg::OnBnClickedPrint)
DUI_ON_CLICK_CTRNAME(L"btn_clear", CORVOServicesDlg::OnBnClickedClear)
DUI_ON_CLICK_CTRNAME(L"btn_about", CORVOServicesDlg::OnBnClickedAbout)
DUI_END_MESSAGE_MAP()

int CORVOServicesDlg::CEditWindow::GetTextLength() { return edit_ ? static_cast<int>(edit_->GetTextLength()) : 0; }

void CORVOServicesDlg::CEditWindow::ClearText() {
  if (edit_) edit_->SetText(L"");
}

void CORVOServicesDlg::CEditWindow::AppendAtEnd(const std::wstring& text) {
  if (!edit_) return;
  edit_->SetSel(-1, -1);
  edit_->ReplaceSel(text.c_str());
  edit_->EndDown();
}

CORVOServicesDlg::CORVOServicesDlg(CLogDelegate* delegate, CLogWindowQueue* queue)
    : m_pDelegate(delegate), m_pQueue(queue) {}

CORVOServicesDlg::~CORVOServicesDlg() { Detach(); }

void CORVOServicesDlg::InitWindow() {
  m_pLog = static_cast<CRichEditUI*>(m_pm.FindControl(L"edit_log"));
  m_pPrint = static_cast<COptionUI*>(m_pm.FindControl(L"chk_print"));
  const HWND self = GetHWND();
  // The wake runs on whichever thread logs, so it captures the handle alone and posts without
  // waiting. Attach comes before SetLogWindow because the queue discards lines until it has a
  // wake.
  m_pQueue->Attach([self] { PostMessageW(self, kMsgLogLines, 0, 0); });
  m_pDelegate->SetLogWindow(m_pQueue);
  m_pDelegate->SetPrintEnabled(true);
  if (m_pPrint) m_pPrint->Selected(true, false);
}

void CORVOServicesDlg::Detach() {
  m_pDelegate->SetLogWindow(nullptr);
  m_pQueue->Detach();
}

LRESULT CORVOServicesDlg::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  Detach();
  // m_editWindow holds a reference to this pointer, so clearing it also makes that window report
  // itself dead and ignore text.
  m_pLog = nullptr;
  m_pPrint = nullptr;
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CORVOServicesDlg::ResponseDefaultKeyEvent(WPARAM) { return FALSE; }

LRESULT CORVOServicesDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == kMsgLogLines) {
    m_pQueue->Drain(&m_editWindow);
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CORVOServicesDlg::OnBnClickedPrint(TNotifyUI&) {
  m_pDelegate->SetPrintEnabled(m_pPrint && m_pPrint->IsSelected());
}

void CORVOServicesDlg::OnBnClickedClear(TNotifyUI&) {
  if (m_pLog) m_pLog->SetText(L"");
}

void CORVOServicesDlg::OnBnClickedAbout(TNotifyUI&) {
  orvo::ui::qt::LayoutWindow::RunModal(GetHWND(), L"AboutORVOServicesDlg.xml", L"About ORVOServices");
}

// ---------------------------------------------------------------- the app

CServiceWindowApp::CServiceWindowApp(ServiceHooks hooks, CLogDelegate* delegate)
    : m_hooks(std::move(hooks)), m_pDelegate(delegate) {}

void CServiceWindowApp::Quit() {
  // Set before m_hWnd is read, while Run stores m_hWnd before it reads m_quit: whichever side
  // comes second sees the other, and the close is posted.
  m_quit = true;
  if (HWND h = m_hWnd.load()) PostMessageW(h, WM_CLOSE, IDOK, 0);
}

int CServiceWindowApp::Run() {
  CORVOServicesDlg dlg(m_pDelegate, &m_queue);
  if (!dlg.CreateDuiWindow(nullptr, L"ORVOServices", WS_POPUP | WS_VISIBLE, 0)) return -1;
  dlg.CenterWindow();
  m_hWnd = dlg.GetHWND();
  if (m_quit) Quit();  // asked for before the window existed

  // The window shows at once; the start-up, which may wait long for the
  // database, runs beside it.
  std::atomic<bool> failed{false};
  std::thread starter([this, &failed] {
    // A start-up that returns non-zero after a quit was asked for does not count as failed, so Run
    // still returns 0.
    if (m_hooks.init() != 0 && !m_quit) {
      failed = true;
      Quit();
    }
  });
  dlg.ShowModal();
  m_quit = true;
  m_hWnd = nullptr;
  // Must precede the join, since init may still be waiting; the join then ensures that init has
  // returned before stop runs and failed is read.
  m_hooks.requestStop();
  starter.join();
  m_hooks.stop();
  return failed ? 1 : 0;
}
