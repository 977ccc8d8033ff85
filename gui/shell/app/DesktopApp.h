#pragma once
// The start-up of the desktop program ORVO, from its single-instance check
// to the end of its main window.
//
// In order: only one copy per user and program folder runs (a later copy
// asks the running one to bring its window forward and ends with 0); the
// crash guard is installed for the whole run; the controller opens and
// upgrades the database and starts the link to the background program (a
// failure ends the program with 1, its reason on standard error and, when a
// person can answer, in a message box; no window opens on a failed
// database); a database restore that ended midway is finished (what it
// stopped runs again, its scratch files go); the operator's language is
// loaded; the root department is made when missing; the login window runs;
// after a login the main window runs maximised until it is destroyed. The link client and the controller's
// threads are then stopped and the program ends with 0.
//
// SIGTERM, SIGINT and SIGHUP (HandleStopSignals) end the program in order
// at any moment: on the GUI thread every window closes, the newest first and
// without a question, then the program's threads stop, the link closes,
// the single-instance lock is let go, and the program ends with 0.
#include "platform/duilib/UIlib.h"

struct DesktopStartOptions {
  // A person can answer message boxes (a display exists).
  bool interactive = true;
  // The background program's local link port (0: the usual one).
  int linkPort = 0;
};

// The program's run; answers its exit code.
int RunDesktopProgram(const DesktopStartOptions& options);

// On the GUI thread, before the run: the first stop signal (SIGTERM,
// SIGINT, SIGHUP; blocked since the program started,
// platform/win/StopSignals.h)
// ends the program in order. One that comes before the login window shows
// ends the run before it does.
void HandleStopSignals();
// On the GUI thread: the end on a stop signal (above).
[[noreturn]] void EndDesktopProgramOnStop(int signal);

// 1 when this is the only copy (it then holds the single-instance lock for
// the rest of the run), 0 when another copy runs (that copy was asked to
// bring its window forward). A lock that cannot be checked answers 1.
int CheckSingleInstance();
// Lets go of the single-instance lock, so that a new copy of the program
// (started for a restart) passes CheckSingleInstance.
void ReleaseInstanceSemaphore();
// Ends the process now with this exit code, from inside any handler (a
// restart): running workers finish first and the link and controller
// threads are stopped; no window is closed.
[[noreturn]] void EndDesktopProgram(int code);
// The name of the lock: the program and its folder (one copy per folder,
// and each folder has its own database).
std::string SingleInstanceName();

// On the GUI thread: brings the running copy's login or main window to the
// front (restoring it when minimised), then the dialog it shows, if any.
// False when neither window exists.
bool BringProgramWindowForward();
