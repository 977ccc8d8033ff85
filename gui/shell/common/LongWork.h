#pragma once
// Long reads a window makes (a report evaluated over a whole range): the
// work runs on a registered worker while the wait dialog shows over the
// window, and the call returns once the work is done; the dialog closes at
// once then. The window's thread keeps its message loop (the wait dialog's)
// meanwhile, so nothing waits on the work.
//
//   RunGuarded(owner, LOG_FUNC, [&] {
//     RunLongWork(owner, L"Loading, please wait...", [&] { rows = ReadMonth(); });
//     ShowRows(rows);
//   });
//
// The work must not touch controls (it runs on another thread and its own
// database connection); the caller shows its results afterwards. An
// exception of the work (a database error) is thrown again on the calling
// thread, so the caller's store guard reports it as for work done in place.
#include <functional>

#include "platform/duilib/UIlib.h"

// message: the English text the wait dialog shows (translated there).
void RunLongWork(HWND parent, const CString& message, const std::function<void()>& work);
