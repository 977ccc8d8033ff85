/*
 * Keeps the wait dialog open until a command is answered or its deadline timer fires. An answer
 * closes it with IDOK; the deadline closes it with IDCANCEL and sets m_bTimedOut first.
 */
#include "gui/access/DoorCommandWaitDlg.h"

#include <utility>

namespace {
// The deadline's timer (the seconds count of the wait dialog uses 333).
constexpr UINT_PTR kDeadlineTimerId = 334;
}  // namespace

CDoorCommandWaitDlg::CDoorCommandWaitDlg(HWND parent, std::function<bool()> answered, UINT deadlineMs)
    : CWaitDlgEx(parent), m_answered(std::move(answered)), m_nDeadlineMs(deadlineMs) {}

CDoorCommandWaitDlg::~CDoorCommandWaitDlg() { EndAndJoin(); }

void CDoorCommandWaitDlg::EndWait() { Close(IDOK); }

void CDoorCommandWaitDlg::InitWindow() {
  CWaitDlgEx::InitWindow();
  SetTimer(GetHWND(), kDeadlineTimerId, m_nDeadlineMs, nullptr);
  if (m_answered && m_answered()) Close(IDOK);
}

LRESULT CDoorCommandWaitDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_TIMER && static_cast<UINT_PTR>(wParam) == kDeadlineTimerId) {
    // A window timer repeats until it is killed, so it is stopped before the deadline is handled.
    KillTimer(GetHWND(), kDeadlineTimerId);
    m_bTimedOut = true;
    Close(IDCANCEL);
    return 0;
  }
  return CWaitDlgEx::HandleMessage(uMsg, wParam, lParam);
}
