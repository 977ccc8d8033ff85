#pragma once
// Sending devices their pending changes, shared by the device list's push
// button and the pending-changes dialog: each device is asked for over the
// link (a key-send request); only a device whose request went out loses its
// mark (Flag) and gets its mobile-access mails queued, so nothing is lost
// while the background program is not running. Whether a device is online
// is what its row shows when the operator sends.
#include <vector>

#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kBackgroundNotRunningText[] = L"The background program is not running; nothing was sent.";
inline constexpr wchar_t kPushSummaryText[] = L"Synchronization data sent to $1$ device(s); $2$ not sent.";
inline constexpr wchar_t kPushOfflineText[] = L"$1$ offline device(s) will get the changes when they connect.";
inline constexpr wchar_t kTimeZoneSummaryText[] = L"Time zone sent to $1$ device(s); $2$ offline device(s) skipped.";
inline constexpr wchar_t kNotSentSummaryText[] = L"$1$ device(s) could not be reached: the background program is not running.";

struct DevicePushTarget {
  int id = 0;
  CString mac;
  bool online = false;  // as its row shows it
};

struct DeviceSendCounts {
  int sent = 0;      // requests that went out to online devices
  int deferred = 0;  // requests that went out for offline devices: they get them when they connect
  int failed = 0;    // requests the link could not send
  int skipped = 0;   // devices left out (offline)
};

// What a push does with a target that is offline: leave it out, keeping its
// mark (the pending-changes dialog), or ask for it all the same (the device
// list: the background program keeps the device's new files, and the device
// fetches them when it next reports).
enum class OfflineTargets { kSkip, kRequest };

// Sends the key-send request of each target in order; for each one sent,
// clears the device's mark and queues its mobile-access mails. A target left
// out while the link is down counts as failed, not skipped (no state is
// current then, and nothing could be sent). A store error throws (callers
// run this guarded); what was done before it stays.
DeviceSendCounts PushPendingChanges(const std::vector<DevicePushTarget>& targets, OfflineTargets offline);

// The operator's summary of a push: the "not running" text when nothing
// went out because the link was down, else how many were sent and how many
// not (failed and skipped together), and on a line of its own how many
// offline devices get the changes when they connect (that line alone when
// nothing else was to be sent).
CDuiString PushSummary(const DeviceSendCounts& counts);
// The same for a time-zone send: sent, offline skipped, and a line for
// requests the link could not send.
CDuiString TimeZoneSummary(const DeviceSendCounts& counts);

// Fills "$1$" and "$2$" of a translated text.
CDuiString FillCounts(LPCTSTR english, int first, int second = 0);
