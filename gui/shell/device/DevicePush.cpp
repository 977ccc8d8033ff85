#include "gui/shell/device/DevicePush.h"

#include <string>

#include "core/ipc/IPCControl.h"
#include "data/device/DeviceManager.h"
#include "data/personnel/Personnel.h"

DeviceSendCounts PushPendingChanges(const std::vector<DevicePushTarget>& targets) {
  DeviceSendCounts counts;
  for (const DevicePushTarget& target : targets) {
    if (CIPCControl::GetInstance()->RequestKeySend(target.mac) < 0) {
      ++counts.failed;
      continue;
    }
    ++counts.sent;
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
  if (counts.sent == 0 && counts.failed > 0) return CTranslateManager::GetText(kBackgroundNotRunningText);
  return FillCounts(kPushSummaryText, counts.sent, counts.failed + counts.skipped);
}

CDuiString TimeZoneSummary(const DeviceSendCounts& counts) {
  if (counts.sent == 0 && counts.failed > 0) return CTranslateManager::GetText(kBackgroundNotRunningText);
  CDuiString text = FillCounts(kTimeZoneSummaryText, counts.sent, counts.skipped);
  if (counts.failed > 0) text += L"\n" + FillCounts(kNotSentSummaryText, counts.failed);
  return text;
}
