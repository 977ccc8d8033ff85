#pragma once
// The wait of a door command or door mode: the wait dialog shown modally on
// the window's thread while the acknowledgements come in (they are handed to
// that thread, so they are taken inside this dialog's loop). It closes when
// the command is answered (EndWait) or when the deadline passes; the window
// behind it keeps painting.
#include <functional>

#include "gui/access/DoorCommand.h"
#include "gui/shell/framework/WaitDlg.h"

class CDoorCommandWaitDlg : public CWaitDlgEx {
 public:
  // answered: asked when the window opens, so a command answered before
  // its wait began closes the wait at once.
  CDoorCommandWaitDlg(HWND parent, std::function<bool()> answered, UINT deadlineMs = kDoorCommandWaitMs);
  ~CDoorCommandWaitDlg() override;

  // Ends the wait (on the window's thread, or from any thread).
  void EndWait();
  // Whether the deadline ended the wait.
  bool TimedOut() const { return m_bTimedOut; }

 protected:
  void InitWindow() override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  std::function<bool()> m_answered;
  UINT m_nDeadlineMs;
  bool m_bTimedOut = false;
};
