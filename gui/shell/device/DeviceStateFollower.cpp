#include "gui/shell/device/DeviceStateFollower.h"

int CDeviceStateFollower::OnLinkStateChanged(bool) {
  PostNotice([this] { ShowLinkState(); });
  return 0;
}

void CDeviceStateFollower::ShowLinkState() {
  // At once, without the database (which a restore may be holding).
  if (!IsLinked()) ShowAllOffline();
  ReadDeviceStates();
}
