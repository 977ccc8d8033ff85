/*
 * Runs the dialog on the window's thread and hands blocking server calls to a single worker. A
 * click or timer tick becomes a job that returns a Result; the mailbox stores it and posts
 * kMsgResult, and OnResult applies it to the buttons and status line. Jobs hold the shared mailbox
 * and copied values, never the dialog, so controls are touched only on the window's thread. The
 * mailbox's window handle is set in InitWindow and cleared at destruction, before the worker is
 * joined.
 */
#include "tools/servermanage/ServerManageDlg.h"

#include <utility>

#include "platform/duilib/qt/LayoutWindow.h"

// ---------------------------------------------------------------- worker

CServerWorker::CServerWorker() : thread_([this] { Run(); }) {}

CServerWorker::~CServerWorker() {
  {
    // quit_ is set under the lock so that Run cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  cv_.notify_all();
  // Blocks until the queue is empty, so a queued stop can hold up the destructor for its whole
  // grace period.
  thread_.join();
}

void CServerWorker::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(m_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void CServerWorker::Run() {
  std::unique_lock<std::mutex> lock(m_);
  while (true) {
    cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    // Jobs take precedence over quit_: with two jobs queued when quit_ is set, both run and the
    // third pass returns.
    if (jobs_.empty()) return;  // asked to quit, and nothing is left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released while the job runs, so Post never makes the window's thread wait for a
    // slow job.
    lock.unlock();
    job();
    lock.lock();
  }
}

// ---------------------------------------------------------------- dialog

DUI_BEGIN_MESSAGE_MAP(CServerManageDlg, WindowImplBase)
DUI_ON_CLICK_CTRNAME(L"btn_start", CServerManageDlg::OnBnClickedStart)
DUI_ON_CLICK_CTRNAME(L"btn_stop", CServerManageDlg::OnBnClickedStop)
DUI_ON_CLICK_CTRNAME(L"btn_refresh", CServerManageDlg::OnBnClickedRefresh)
DUI_ON_CLICK_CTRNAME(L"btn_about", CServerManageDlg::OnBnClickedAbout)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_ITEMSELECT, L"combo_server", CServerManageDlg::OnServerSelected)
DUI_END_MESSAGE_MAP()

void CServerManageDlg::Mailbox::Deliver(Result result) {
  HWND target = nullptr;
  {
    std::lock_guard<std::mutex> lock(m);
    results.push_back(std::move(result));
    // The result is stored before the message is posted, so the handler finds it unless an earlier
    // message already took it. After the window is gone the handle is null and nothing is posted.
    target = window;
  }
  if (target) PostMessageW(target, kMsgResult, 0, 0);
}

std::vector<CServerManageDlg::Result> CServerManageDlg::Mailbox::Take() {
  std::lock_guard<std::mutex> lock(m);
  // Empties the mailbox in one step. Two deliveries may be taken by the first message; the second
  // then gets an empty vector, which is harmless.
  return std::exchange(results, {});
}

CServerManageDlg::CServerManageDlg(std::chrono::milliseconds stopGrace) : m_stopGrace(stopGrace) {}

CServerManageDlg::~CServerManageDlg() {
  {
    std::lock_guard<std::mutex> lock(m_mailbox->m);
    m_mailbox->window = nullptr;
  }
  // Joined only after the handle is cleared, so the jobs finished here post nothing to the closed
  // window.
  m_worker.reset();
}

void CServerManageDlg::InitWindow() {
  m_pServerList = static_cast<CComboUI*>(m_pm.FindControl(L"combo_server"));
  m_pStart = static_cast<CButtonUI*>(m_pm.FindControl(L"btn_start"));
  m_pStop = static_cast<CButtonUI*>(m_pm.FindControl(L"btn_stop"));
  m_pStatus = static_cast<CLabelUI*>(m_pm.FindControl(L"label_status"));
  {
    std::lock_guard<std::mutex> lock(m_mailbox->m);
    m_mailbox->window = GetHWND();
  }
  FillServerList();
}

LRESULT CServerManageDlg::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  {
    std::lock_guard<std::mutex> lock(m_mailbox->m);
    m_mailbox->window = nullptr;
  }
  KillTimer(GetHWND(), kRefreshTimerId);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CServerManageDlg::FillServerList() {
  if (!m_pServerList) return;
  m_pServerList->RemoveAll();
  // Items are added in array order, which makes the combo's selection index the server index used
  // everywhere else.
  for (const wchar_t* name : ServerDisplayNames) {
    auto* item = new CListLabelElementUI();
    item->SetText(name);
    m_pServerList->Add(item);
  }
  m_pServerList->SelectItem(kServerProcess, false, false);
  // The first state is read here, before the window shows: for the process
  // entry it is a look at /proc, which never waits on anything.
  ShowRunning(IsProcessRunning(ServerProcessNames[kServerProcess]));
  SetTimer(GetHWND(), kRefreshTimerId, kRefreshPeriodMs, nullptr);
}

int CServerManageDlg::GetSelection() const { return m_pServerList ? m_pServerList->GetCurSel() : -1; }

void CServerManageDlg::RunJob(std::function<Result()> job) {
  // Captures the mailbox pointer instead of this; a job must likewise carry copies of whatever it
  // needs.
  m_worker->Post([mailbox = m_mailbox, job = std::move(job)] { mailbox->Deliver(job()); });
}

void CServerManageDlg::UpdateButtonStates() {
  const int index = GetSelection();
  if (index != kServerProcess && index != kServerWatchDog) return;
  // The buttons keep the state a click gave them until its result is in,
  // and one query per server is enough at a time.
  if (m_actions > 0 || m_queuedQuery == index) return;
  m_queuedQuery = index;
  RunJob([index] {
    Result r;
    r.kind = Result::kState;
    r.index = index;
    // For the watchdog only SERVICE_RUNNING counts as running; a pending state (2 or 3) or an
    // unreadable one (0) gives false.
    r.running = index == kServerProcess ? IsProcessRunning(ServerProcessNames[kServerProcess])
                                        : QueryWatchDogServiceState() == SERVICE_RUNNING;
    return r;
  });
}

void CServerManageDlg::OnBnClickedStart(TNotifyUI&) { RunAction(Result::kStart); }

void CServerManageDlg::OnBnClickedStop(TNotifyUI&) { RunAction(Result::kStop); }

void CServerManageDlg::RunAction(Result::Kind kind) {
  const int index = GetSelection();
  if (index != kServerProcess && index != kServerWatchDog) return;
  const bool start = kind == Result::kStart;
  if (CButtonUI* button = start ? m_pStart : m_pStop) button->SetEnabled(false);
  // While this is above zero no new query is queued and arriving states are ignored. OnResult
  // takes one off for each finished action.
  ++m_actions;
  SetStatus(std::wstring(start ? L"Starting " : L"Stopping ") + ServerDisplayNames[index] + L"...");
  RunJob([kind, index, start, grace = m_stopGrace] {
    Result r;
    r.kind = kind;
    r.index = index;
    if (index == kServerProcess) {
      const wchar_t* name = ServerProcessNames[kServerProcess];
      const ServerActionResult done = start ? StartServerProcess(name) : StopServerProcess(name, grace);
      r.ok = done.ok;
      r.message = done.message;
    } else {
      r.ok = (start ? StartWatchDogService(&r.message) : StopWatchDogService(&r.message)) >= 0;
    }
    return r;
  });
}

void CServerManageDlg::OnBnClickedRefresh(TNotifyUI&) { UpdateButtonStates(); }

void CServerManageDlg::OnServerSelected(TNotifyUI&) {
  SetStatus(L"");
  UpdateButtonStates();
}

void CServerManageDlg::OnBnClickedAbout(TNotifyUI&) {
  orvo::ui::qt::LayoutWindow::RunModal(GetHWND(), L"AboutServerManageDlg.xml", L"About ServerManage");
}

LRESULT CServerManageDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam == kRefreshTimerId) {
    UpdateButtonStates();
    bHandled = TRUE;
    return 0;
  }
  if (uMsg == kMsgResult) {
    for (const Result& result : m_mailbox->Take()) OnResult(result);
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CServerManageDlg::OnResult(const Result& result) {
  const bool shown = result.index == GetSelection();
  if (result.kind == Result::kState) {
    // Cleared even if another server is now selected, otherwise later queries for this one would
    // be held back.
    if (m_queuedQuery == result.index) m_queuedQuery = -1;
    // A query queued just before a click answers while m_actions is 1; its older state is dropped
    // so it cannot re-enable the clicked button.
    if (shown && m_actions == 0) ShowRunning(result.running);
    return;
  }
  if (m_actions > 0) --m_actions;
  SetStatus(result.message);
  // A start or stop that could not be asked for gives its button back at
  // once; otherwise the next refresh sets both buttons from the real state.
  if (!result.ok && shown) {
    CButtonUI* button = result.kind == Result::kStart ? m_pStart : m_pStop;
    if (button) button->SetEnabled(true);
  }
}

void CServerManageDlg::ShowRunning(bool running) {
  if (m_pStart) m_pStart->SetEnabled(!running);
  if (m_pStop) m_pStop->SetEnabled(running);
}

void CServerManageDlg::SetStatus(const std::wstring& text) {
  if (m_pStatus) m_pStatus->SetText(text.c_str());
}
