#pragma once
// Sending devices their pending changes, shared by the device list's push
// button and the pending-changes dialog: each device is asked for over the
// link (a key-send request); only a device whose request went out loses its
// mark (Flag) and gets its mobile-access mails queued, so nothing is lost
// while the background program is not running.
#include <vector>

#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kBackgroundNotRunningText[] = L"The background program is not running; nothing was sent.";
inline constexpr wchar_t kPushSummaryText[] = L"Synchronization data sent to $1$ device(s); $2$ not sent.";
inline constexpr wchar_t kTimeZoneSummaryText[] = L"Time zone sent to $1$ device(s); $2$ offline device(s) skipped.";
inline constexpr wchar_t kNotSentSummaryText[] = L"$1$ device(s) could not be reached: the background program is not running.";

struct DevicePushTarget {
  int id = 0;
  CString mac;
};

struct DeviceSendCounts {
  int sent = 0;     // requests that went out
  int failed = 0;   // requests the link could not send
  int skipped = 0;  // devices left out (offline)
};

// Sends the key-send request of each target in order; for each one sent,
// clears the device's mark and queues its mobile-access mails. A store
// error throws (callers run this guarded); what was done before it stays.
DeviceSendCounts PushPendingChanges(const std::vector<DevicePushTarget>& targets);

// The operator's summary of a push: the "not running" text when nothing
// went out because the link was down, else how many were sent and how many
// not (failed and skipped together).
CDuiString PushSummary(const DeviceSendCounts& counts);
// The same for a time-zone send: sent, offline skipped, and a line for
// requests the link could not send.
CDuiString TimeZoneSummary(const DeviceSendCounts& counts);

// Fills "$1$" and "$2$" of a translated text.
CDuiString FillCounts(LPCTSTR english, int first, int second = 0);
