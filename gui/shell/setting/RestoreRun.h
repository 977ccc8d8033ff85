#pragma once
// The work of a database restore (on the backup dialog's worker), and the
// finish of one that did not end.
//
// A restore stops what would use the database meanwhile: the watchdog unit
// (it would start the background program again) and the background program
// of this program folder. Before it stops anything it notes, durably, what
// it is about to stop: whether the unit was active, whether the background
// program ran and with which arguments (config/RestoreInProgress.txt,
// written to a new file, flushed to the disk and renamed into place). The
// note goes only once everything stopped has been started again.
//
// So when the desktop program ends at any moment of a restore (killed,
// a power cut), its next start finishes the restore (FinishInterruptedRestore,
// once the database is open and upgraded, which also gives "LastVersion" its
// value back): the restore's scratch files are removed, and what the note
// names is started again as it ran: the unit, and the background program
// with its arguments unless one runs already. Acting on a note twice (the
// start itself ended midway) does no harm.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"

enum class RestoreOutcome {
  kDone,             // the backup's content is the live database's
  kRefused,          // not a sound database of this program
  kFailed,           // nothing was replaced (or the replacement failed)
  kWatchDogRunning,  // the watchdog unit could not be stopped
};

struct RestoreResult {
  RestoreOutcome outcome = RestoreOutcome::kFailed;
  // The restored mail account's password was encrypted on another computer.
  bool mailPasswordLost = false;
};

// Runs on a worker: checks the file and prepares its working copy; then,
// with the note written, the watchdog unit and the background program of
// this folder stopped and any background program started meanwhile held
// off ("LastVersion" "-1"), and every connection of this program closed,
// puts the copy into the live database and reads it back; what it stopped
// starts again as it ran, and the note goes.
RestoreResult RestoreDatabaseFromFile(const CString& file);

// What a restore stopped.
struct RestoreNote {
  bool watchDogRan = false;
  bool servicesRan = false;
  // The background program's arguments (without the program).
  std::vector<std::string> servicesArguments;
};

CString GetRestoreNotePath();  // <program folder>/config/RestoreInProgress.txt
// Writes the note durably (the whole note or, after a failure, the one
// before): false when it could not be written.
bool WriteRestoreNote(const RestoreNote& note);
enum class RestoreNoteState { kNone, kRead, kUnreadable };
RestoreNoteState ReadRestoreNote(RestoreNote* note);
// Removes the note; false when it is still there.
bool RemoveRestoreNote();

// At the desktop program's start, with the database open and upgraded and
// no restore running (the single-instance lock is held): finishes a
// restore that did not end, as above, and says so in the log.
void FinishInterruptedRestore();

// Tests look in on a restore: `reached` runs on the restore's worker at each
// step; connectionWait, when not zero, bounds the wait for the program's
// connections in place of the usual limit.
enum class RestoreStep {
  kNoteWritten,               // nothing stopped yet
  kBackgroundProgramStopped,  // the database not touched yet
  kReplacing,                 // the live database about to be replaced
  kReplaced,                  // replaced and upgraded; nothing started again
  kStartedAgain,              // all started again; the note still there
};
struct RestoreHooks {
  std::function<void(RestoreStep)> reached;
  std::chrono::milliseconds connectionWait{0};
};
void SetRestoreHooksForTesting(RestoreHooks hooks);
