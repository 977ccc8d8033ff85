#pragma once
// How the device windows keep the online marks of their rows current, so
// that the device page and the pending-changes dialog show a device's state
// alike: the window's timer (kDeviceRefreshTimer) reads its devices again
// every kDeviceRefreshPeriodMs, as a periodic read (skipped while the
// database is being replaced; a run of failures is shown once); and a change
// of the link to the background program shows at once: when it goes, every
// row shows offline without reading anything (no state is current without
// it), and then the devices are read again as the timer reads them.
#include "gui/shell/common/GuiThread.h"
#include "gui/shell/common/StoreGuard.h"

inline constexpr UINT kDeviceRefreshTimer = 11;
inline constexpr UINT kDeviceRefreshPeriodMs = 5000;

class CDeviceStateFollower : protected CLinkNoticeObserver {
 public:
  // Link thread: the link came up or went down; the rows show it on the
  // window's thread.
  int OnLinkStateChanged(bool connected) override;

 protected:
  // The window's thread: every row shows offline; nothing is read.
  virtual void ShowAllOffline() = 0;
  // The window's thread: the timer's read of the devices shown, run through
  // m_timerRefresh.
  virtual void ReadDeviceStates() = 0;
  // What a change of the link shows: every row offline while it is down,
  // then the devices read again.
  void ShowLinkState();

  // The guard of the window's timer reads.
  CPeriodicRefresh m_timerRefresh;
};
