#include "gui/shell/setting/RestoreRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/db/CppSQLite3.h"
#include "core/db/DbBackup.h"
#include "core/db/SchemaUpgrade.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/settings/SystemSetting.h"
#include "tools/servermanage/ServerControl.h"

namespace {

// "LastVersion" while a restore runs: no release's version, so a
// background program that starts meanwhile (the watchdog unit, the start
// tool, anyone) waits without opening the database.
constexpr wchar_t kRestoringVersionText[] = L"-1";

// How long the watchdog unit may take to stop (its stop time-out is 30 s).
constexpr std::chrono::milliseconds kWatchDogStopLimit{40000};

// The note's lines: "watchdog=0|1", "services=0|1", one "argument=..." per
// argument (bytes below 0x20, 0x7F and '%' written as %XX), and "end",
// without which the note is not whole.
constexpr char kWatchDogKey[] = "watchdog=";
constexpr char kServicesKey[] = "services=";
constexpr char kArgumentKey[] = "argument=";
constexpr char kEndLine[] = "end";

std::mutex g_hooksLock;
RestoreHooks g_hooks;

RestoreHooks Hooks() {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  return g_hooks;
}

void Reach(const RestoreHooks& hooks, RestoreStep step) {
  if (hooks.reached) hooks.reached(step);
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
    out->push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

bool StartsWith(const std::string& line, const char* key, std::string* rest) {
  const size_t n = std::strlen(key);
  if (line.compare(0, n, key) != 0) return false;
  *rest = line.substr(n);
  return true;
}

// Writes all of it; false on an error.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes a folder's entries (a rename or a removal in it) to the disk.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string TemporaryNotePath() { return GetRestoreNotePath().ToUtf8() + ".tmp"; }

// What starting again did, for the log.
struct StartedAgain {
  bool ok = true;
  const wchar_t* watchDog = L"had not run";
  const wchar_t* services = L"had not run";
};

// Starts again what the note says was stopped: the background program
// (unless one of this folder runs already: never a second one), then the
// watchdog unit.
StartedAgain StartAgain(const RestoreNote& note, const wchar_t* where) {
  StartedAgain done;
  if (note.servicesRan) {
    std::vector<std::string> running;
    if (GetServicesProgramArguments(&running)) {
      done.services = L"runs already";
    } else if (StartServicesProgram(note.servicesArguments)) {
      GetLogger()->Info(L"%s:The background program was started again.", where);
      done.services = L"started again";
    } else {
      GetLogger()->Error(L"%s:The background program could not be started again.", where);
      done.services = L"could not be started again";
      done.ok = false;
    }
  }
  if (note.watchDogRan) {
    std::wstring message;
    if (StartWatchDogService(&message) != 0) {
      GetLogger()->Error(L"%s:%s", where, message.c_str());
      done.watchDog = L"could not be started again";
      done.ok = false;
    } else {
      GetLogger()->Info(L"%s:%s", where, message.c_str());
      done.watchDog = L"started again";
    }
  }
  return done;
}

// The note goes once everything it names runs again; otherwise the next
// start tries again.
void EndNote(const StartedAgain& done, const wchar_t* where) {
  if (!done.ok) {
    GetLogger()->Error(L"%s:The restore's note stays, so that the next start tries again.", where);
  } else if (!RemoveRestoreNote()) {
    GetLogger()->Error(L"%s:The restore's note %s could not be removed.", where, GetRestoreNotePath().GetString());
  }
}

}  // namespace

CString GetRestoreNotePath() { return GetExeFolder() + L"/config/RestoreInProgress.txt"; }

bool WriteRestoreNote(const RestoreNote& note) {
  std::string text = std::string(kWatchDogKey) + (note.watchDogRan ? "1" : "0") + "\n" + kServicesKey +
                     (note.servicesRan ? "1" : "0") + "\n";
  for (const std::string& argument : note.servicesArguments) text += kArgumentKey + Escape(argument) + "\n";
  text += std::string(kEndLine) + "\n";

  const std::filesystem::path path(GetRestoreNotePath().ToUtf8());
  const std::string temporary = TemporaryNotePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(path.parent_path());
  return true;
}

RestoreNoteState ReadRestoreNote(RestoreNote* note) {
  *note = RestoreNote{};
  std::ifstream in(GetRestoreNotePath().ToUtf8(), std::ios::binary);
  if (!in) return std::filesystem::exists(GetRestoreNotePath().ToUtf8()) ? RestoreNoteState::kUnreadable
                                                                          : RestoreNoteState::kNone;
  bool watchDog = false, services = false, end = false;
  for (std::string line; std::getline(in, line);) {
    std::string rest;
    if (end) return RestoreNoteState::kUnreadable;  // nothing follows the end
    if (StartsWith(line, kWatchDogKey, &rest) && (rest == "0" || rest == "1")) {
      note->watchDogRan = rest == "1";
      watchDog = true;
    } else if (StartsWith(line, kServicesKey, &rest) && (rest == "0" || rest == "1")) {
      note->servicesRan = rest == "1";
      services = true;
    } else if (StartsWith(line, kArgumentKey, &rest)) {
      std::string argument;
      if (!Unescape(rest, &argument)) return RestoreNoteState::kUnreadable;
      note->servicesArguments.push_back(argument);
    } else if (line == kEndLine) {
      end = true;
    } else {
      return RestoreNoteState::kUnreadable;
    }
  }
  return watchDog && services && end ? RestoreNoteState::kRead : RestoreNoteState::kUnreadable;
}

bool RemoveRestoreNote() {
  const std::filesystem::path path(GetRestoreNotePath().ToUtf8());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  SyncFolder(path.parent_path());
  return true;
}

void SetRestoreHooksForTesting(RestoreHooks hooks) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  g_hooks = std::move(hooks);
}

RestoreResult RestoreDatabaseFromFile(const CString& file) {
  constexpr const wchar_t* where = L"CBackUpDlg::OnBtnOkClicked";
  const RestoreHooks hooks = Hooks();
  RestoreResult result;
  const int release = CSchemaUpgrade::GetReleaseVersion();
  CDatabaseRestore restore;
  CString reason;
  if (release < 0 || !restore.Open(file, release, &reason)) {
    GetLogger()->Warn(L"%s:Incorrect database %s: %s", where, file.GetString(),
                      release < 0 ? L"the release's version is unknown" : reason.GetString());
    result.outcome = RestoreOutcome::kRefused;
    return result;
  }

  // What is about to be stopped, noted before anything is: a desktop
  // program that ends from here on leaves the note to its next start.
  RestoreNote note;
  note.watchDogRan = IsWatchDogActive();
  note.servicesRan = GetServicesProgramArguments(&note.servicesArguments);
  if (!WriteRestoreNote(note)) {
    GetLogger()->Error(L"%s:The restore's note %s could not be written; nothing was stopped.", where,
                       GetRestoreNotePath().GetString());
    return result;
  }
  Reach(hooks, RestoreStep::kNoteWritten);

  // From here on a background program that starts waits for the database.
  const CString lastVersion = CSchemaUpgrade::ReadLastVersionText();
  if (!CSchemaUpgrade::WriteLastVersionText(kRestoringVersionText)) {
    RemoveRestoreNote();
    return result;
  }
  auto releaseBackgroundProgram = [&lastVersion] { CSchemaUpgrade::WriteLastVersionText(lastVersion); };

  // The watchdog unit starts the background program again whenever it
  // ends: it is stopped first (its program with it) and started again at
  // the end.
  if (note.watchDogRan) {
    GetLogger()->Info(L"%s:Stopping the watchdog service.", where);
    std::wstring message;
    if (!StopWatchDogServiceAndWait(kWatchDogStopLimit, &message)) {
      GetLogger()->Error(L"%s:%s", where, message.c_str());
      releaseBackgroundProgram();
      // It may have stopped late: it runs again as it did.
      EndNote(StartAgain(note, where), where);
      result.outcome = RestoreOutcome::kWatchDogRunning;
      return result;
    }
  }
  if (note.servicesRan) {
    GetLogger()->Info(L"%s:Stopping the background program.", where);
    StopServicesProgram();
  }
  Reach(hooks, RestoreStep::kBackgroundProgramStopped);

  CString error;
  const std::chrono::milliseconds wait =
      hooks.connectionWait.count() > 0 ? hooks.connectionWait : kRestoreConnectionWait;
  Reach(hooks, RestoreStep::kReplacing);
  const bool copied = restore.CopyIntoLiveDatabase(&error, wait) == 0;
  if (!copied) {
    GetLogger()->Error(L"%s:The database could not be replaced: %s", where, error.GetString());
    releaseBackgroundProgram();
  } else if (CSchemaUpgrade::UpgradeDatabase() != 0) {
    // The copy was brought to this release's version before it went in:
    // this only records it. The background program waits until the
    // desktop program's next start has done so.
    GetLogger()->Error(L"%s:The restored database could not be upgraded.", where);
  }
  Reach(hooks, RestoreStep::kReplaced);
  // A copy that was started meanwhile by someone else runs on already.
  const StartedAgain done = StartAgain(note, where);
  Reach(hooks, RestoreStep::kStartedAgain);
  EndNote(done, where);
  if (!copied) return result;

  result.outcome = RestoreOutcome::kDone;
  try {
    result.mailPasswordLost = CSystemSettingManager::GetInstance()->IsSmtpPasswordLost();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %d %s", where, e.errorCode(), e.errorMessage());
  }
  return result;
}

void FinishInterruptedRestore() {
  // Only the program's own names: the scratch folder's files, and the
  // note's temporary file (a note that was being written).
  const int removed = RemoveRestoreLeftovers();
  ::unlink(TemporaryNotePath().c_str());
  RestoreNote note;
  const RestoreNoteState state = ReadRestoreNote(&note);
  if (state == RestoreNoteState::kNone) {
    if (removed > 0) {
      GetLogger()->Info(L"%s:%d file(s) left by a restore that did not end were removed.", LOG_FUNC, removed);
    }
    return;
  }
  if (state == RestoreNoteState::kUnreadable) {
    // Nothing is known of what ran: nothing is started.
    GetLogger()->Error(L"%s:The note of a restore that did not end (%s) cannot be read; nothing is started again.",
                       LOG_FUNC, GetRestoreNotePath().GetString());
    RemoveRestoreNote();
    return;
  }
  const StartedAgain done = StartAgain(note, LOG_FUNC);
  EndNote(done, LOG_FUNC);
  constexpr wchar_t kWhat[] =
      L"%s:A restore that did not end %s: %d scratch file(s) removed, \"LastVersion\" is \"%s\", the watchdog "
      L"service %s, the background program %s.";
  const CString lastVersion = CSchemaUpgrade::ReadLastVersionText();
  if (done.ok) {
    GetLogger()->Info(kWhat, LOG_FUNC, L"was finished", removed, lastVersion.GetString(), done.watchDog, done.services);
  } else {
    GetLogger()->Error(kWhat, LOG_FUNC, L"could not be finished", removed, lastVersion.GetString(), done.watchDog,
                       done.services);
  }
}
