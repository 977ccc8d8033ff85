/*
 * Asks for each listed device over the link, sorts the outcomes into four counts and turns those
 * counts into the operator's text. A caller passes what PushPendingChanges returns to PushSummary;
 * TimeZoneSummary words the same counts for a send made elsewhere, and both build their lines with
 * FillCounts.
 */
#include "gui/shell/device/DevicePush.h"

#include <string>

#include "core/ipc/IPCControl.h"
#include "data/device/DeviceManager.h"
#include "data/personnel/Personnel.h"

// Each target raises exactly one of the four counts, so their sum equals the number of targets.
DeviceSendCounts PushPendingChanges(const std::vector<DevicePushTarget>& targets, OfflineTargets offline) {
  DeviceSendCounts counts;
  CIPCControl* link = CIPCControl::GetInstance();
  for (const DevicePushTarget& target : targets) {
    if (!target.online && offline == OfflineTargets::kSkip) {
      // Without the link every device shows offline: none could be reached.
      if (link->IsConnected()) {
        ++counts.skipped;
      } else {
        ++counts.failed;
      }
      continue;
    }
    if (link->RequestKeySend(target.mac) < 0) {
      ++counts.failed;
      continue;
    }
    if (target.online) {
      ++counts.sent;
    } else {
      ++counts.deferred;
    }
    // Reached only when the request did not return a negative value; the continue above leaves a
    // failed device's mark set, so a later push can pick it up again.
    CDeviceManager::GetInstance()->SetDeviceFlag(static_cast<unsigned>(target.id), 0);
    CPersonnelManager::GetInstance()->QueueMobileAccessMails(target.id);
  }
  return counts;
}

CDuiString FillCounts(LPCTSTR english, int first, int second) {
  CDuiString text = CTranslateManager::GetText(english);
  text.Replace(L"$1$", std::to_wstring(first).c_str());
  text.Replace(L"$2$", std::to_wstring(second).c_str());
  return text;
}

CDuiString PushSummary(const DeviceSendCounts& counts) {
  if (counts.sent + counts.deferred == 0 && counts.failed > 0) {
    return CTranslateManager::GetText(kBackgroundNotRunningText);
  }
  const int notSent = counts.failed + counts.skipped;
  CDuiString text;
  // With sent 0, failed 0 and deferred 2 this line is left out and only the offline text appears;
  // with all counts zero it still gives a text reporting 0 and 0.
  if (counts.sent + notSent > 0 || counts.deferred == 0) text = FillCounts(kPushSummaryText, counts.sent, notSent);
  if (counts.deferred > 0) {
    if (!text.IsEmpty()) text += L"\n";
    text += FillCounts(kPushOfflineText, counts.deferred);
  }
  return text;
}

CDuiString TimeZoneSummary(const DeviceSendCounts& counts) {
  if (counts.sent == 0 && counts.failed > 0) return CTranslateManager::GetText(kBackgroundNotRunningText);
  CDuiString text = FillCounts(kTimeZoneSummaryText, counts.sent, counts.skipped);
  if (counts.failed > 0) text += L"\n" + FillCounts(kNotSentSummaryText, counts.failed);
  return text;
}
