#pragma once
// The one window of ORVOServerManage: choose a server, start, stop or
// refresh it, and see in the status line what became of the last action.
//
// The Start and Stop buttons follow the selected server's state: at the
// window's start, every 500 ms, on Refresh and when the selection changes.
// Every state query, start and stop runs on the window's worker thread, one
// at a time and in order; results come back to the window's thread as
// messages, so a slow systemctl or a stop waiting for the program to end
// never freezes the window. While a start or stop is under way the buttons
// keep the state the click gave them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/UIlib.h"
#include "tools/servermanage/ServerControl.h"

// Runs jobs on one thread, one at a time, in the order they came. The
// destructor runs every job still queued before it returns, so a stop asked
// for just before the window closed is still carried out.
class CServerWorker {
 public:
  CServerWorker();
  ~CServerWorker();
  CServerWorker(const CServerWorker&) = delete;
  CServerWorker& operator=(const CServerWorker&) = delete;
  void Post(std::function<void()> job);

 private:
  void Run();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

class CServerManageDlg : public WindowImplBase {
 public:
  static constexpr UINT_PTR kRefreshTimerId = 1;
  static constexpr UINT kRefreshPeriodMs = 500;
  // A worker's result is waiting (posted to the window).
  static constexpr UINT kMsgResult = WM_USER + 101;

  // stopGrace: how long a stopped ORVOServices may take before it is killed.
  explicit CServerManageDlg(std::chrono::milliseconds stopGrace = kDefaultStopGrace);
  ~CServerManageDlg() override;

  LPCTSTR GetWindowClassName() const override { return L"ServerManageDlg"; }
  void InitWindow() override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

  void FillServerList();
  // Asks for the selected server's state; the buttons follow when it comes.
  // Nothing for a selection other than 0 or 1.
  void UpdateButtonStates();

  void OnBnClickedStart(TNotifyUI& msg);
  void OnBnClickedStop(TNotifyUI& msg);
  void OnBnClickedRefresh(TNotifyUI& msg);
  void OnBnClickedAbout(TNotifyUI& msg);
  void OnServerSelected(TNotifyUI& msg);

 protected:
  CDuiString GetSkinFolder() override { return L"skin"; }
  CDuiString GetSkinFile() override { return L"ServerManageDlg.xml"; }
  DUI_DECLARE_MESSAGE_MAP()

 private:
  struct Result {
    enum Kind { kState, kStart, kStop } kind = kState;
    int index = -1;
    bool running = false;  // kState
    bool ok = false;       // kStart, kStop
    std::wstring message;  // kStart, kStop
  };
  // Results on their way from the worker to the window; shared with the
  // jobs, so a job that ends after the window never touches a freed object.
  struct Mailbox {
    std::mutex m;
    std::vector<Result> results;
    HWND window = nullptr;
    void Deliver(Result result);
    std::vector<Result> Take();
  };

  int GetSelection() const;
  void RunJob(std::function<Result()> job);
  // Start or Stop of the selected server: its button off until the result.
  void RunAction(Result::Kind kind);
  void OnResult(const Result& result);
  void ShowRunning(bool running);
  void SetStatus(const std::wstring& text);

  std::chrono::milliseconds m_stopGrace;
  std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
  CComboUI* m_pServerList = nullptr;
  CButtonUI* m_pStart = nullptr;
  CButtonUI* m_pStop = nullptr;
  CLabelUI* m_pStatus = nullptr;
  int m_queuedQuery = -1;  // the server of the state query last asked for, until it answers
  int m_actions = 0;       // starts and stops asked for and not yet answered
  // Last member: destroyed (and so finished) first.
  std::unique_ptr<CServerWorker> m_worker = std::make_unique<CServerWorker>();
};
