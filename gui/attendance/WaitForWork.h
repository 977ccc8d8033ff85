#pragma once
// Long work of an attendance dialog or page (a schedule save with its plan
// rows, a delete of many schedules): it runs on a worker thread, on that
// thread's own database connection, while the wait dialog shows over the
// owner; the caller's window thread keeps pumping its messages.
#include <functional>

#include "platform/duilib/UIlib.h"

// Runs work on a worker behind a wait dialog with the message; answers the
// work's result (false also when it threw or the thread could not start).
bool WaitForWork(HWND owner, LPCTSTR message, std::function<bool()> work);
