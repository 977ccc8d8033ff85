/*
 * Controls server programs on Linux by two routes: programs of the program folder are found by
 * scanning /proc, started detached and ended by signals, while the watchdog is a systemd unit
 * reached through systemctl. The process route pins each match by id and start time, and checks
 * that pair again before a signal and during a wait. The systemd route reads the unit's state
 * first and asks for a start or stop only when that worked; the request is merely queued, so a
 * caller that needs the outcome polls the state afterwards. Nothing is remembered between calls.
 */
#include "tools/servermanage/ServerControl.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/util/FileUtil.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

const wchar_t* const ServerDisplayNames[kServerCount] = {L"ORVOService", L"WatchDogService"};
// Same order as the display names. The empty entry has no program to look for: FindProcesses
// answers an empty list for it.
const wchar_t* const ServerProcessNames[kServerCount] = {L"ORVOServices", L""};

namespace {

// A process as /proc shows it: its id and its start time (clock ticks after
// boot), which together name it even after the id is reused.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;
};

// The state letter and start time of a process; false when it is gone.
bool ReadProcessStat(pid_t pid, char* state, unsigned long long* start) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // "pid (comm) S ppid ..."; comm may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  // The last parenthesis ends comm, since only the state letter and numbers follow it. In "42 (a)
  // b) S 1" a search for the first one would take "b)" for the state.
  if (close == std::string::npos) return false;
  // The rest starts at field 3, which is why the loop below counts from 3.
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 is the state, field 22 the start time.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) *state = field.empty() ? '?' : field[0];
    if (i == 22) {
      *start = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

// A zombie (Z) has ended but keeps its /proc entry until its parent collects it. Counting it as
// live would make a stop wait out its whole limit for nothing.
bool IsLiveState(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

// The executable a process runs (without the " (deleted)" of a replaced
// file); empty when it cannot be read (gone, a kernel thread, or another
// user's process).
std::string ProcessExecutable(pid_t pid) {
  char buf[PATH_MAX + 1];
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, PATH_MAX);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // A running program whose file was replaced must still match its path; otherwise it would be
  // reported as not running and a second one could be started beside it.
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  return exe;
}

std::string ProgramFolder() {
  const std::string folder = orvo::text::WideToUtf8(GetExeFolder().str());
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  return ec ? folder : canonical.string();
}

// The full path of a program of the program folder.
std::string ServerPath(const std::wstring& name) { return ProgramFolder() + "/" + orvo::text::WideToUtf8(name); }

// Matches by the full path of the executable, not by process name, so a program of the same name
// in another folder is left alone.
std::vector<ProcessId> FindProcesses(const std::wstring& name) {
  std::vector<ProcessId> found;
  // An empty name would give the folder itself as target, and a slash could lead out of it.
  if (name.empty() || name.find(L'/') != std::wstring::npos) return found;
  // The program's real file: /proc names executables with every link
  // resolved.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(ServerPath(name), ec);
  const std::string target = ec ? ServerPath(name) : resolved.string();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // /proc also holds entries that are no processes: "self" converts to 0, and a name with digits
    // and other characters leaves `end` before its terminator. The calling process is skipped so
    // that it can't find, and then stop, itself.
    if (pid <= 0 || *end != 0 || pid == ::getpid()) continue;
    if (ProcessExecutable(static_cast<pid_t>(pid)) != target) continue;
    char state = '?';
    unsigned long long start = 0;
    if (ReadProcessStat(static_cast<pid_t>(pid), &state, &start) && IsLiveState(state)) {
      found.push_back({static_cast<pid_t>(pid), start});
    }
  }
  ::closedir(proc);
  return found;
}

// True while the process is the same live process.
bool StillRuns(const ProcessId& p) {
  char state = '?';
  unsigned long long start = 0;
  return ReadProcessStat(p.pid, &state, &start) && start == p.start && IsLiveState(state);
}

// Sends the signal to the process, or to its whole process group when it
// leads one (its children go with it). 0, or the errno.
int SignalServer(const ProcessId& p, int signal) {
  // A process that is already gone counts as success, and a new process that got its id isn't
  // signalled.
  if (!StillRuns(p)) return 0;
  // kill takes a negative id as a process group: a leader with id 500 is signalled as -500. A
  // process that leads no group is signalled alone, as its group may hold unrelated processes.
  const pid_t target = ::getpgid(p.pid) == p.pid ? -p.pid : p.pid;
  if (::kill(target, signal) == 0) return 0;
  // ESRCH means that it ended between the check and the signal.
  return errno == ESRCH ? 0 : errno;
}

// Waits until none of the processes runs any more, at most `limit`;
// answers those still running.
std::vector<ProcessId> WaitForExit(std::vector<ProcessId> processes, std::chrono::milliseconds limit) {
  const uint64_t deadline = orvo::process::TickCountMs() + static_cast<uint64_t>(limit.count());
  while (true) {
    // Pruning comes before the deadline check, so even a limit of 0 gives one fresh look. Polling
    // also works for processes that are not children of this one, which waitpid can't wait for.
    std::erase_if(processes, [](const ProcessId& p) { return !StillRuns(p); });
    if (processes.empty() || orvo::process::TickCountMs() >= deadline) return processes;
    orvo::process::SleepMs(50);
  }
}

std::wstring Wide(const std::string& text) { return orvo::text::Utf8ToWide(text); }

// ---- systemctl ----

struct UnitState {
  bool readable = false;  // systemctl answered and the unit is installed
  std::string loadState;
  std::string activeState;
};

orvo::process::RunResult Systemctl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "systemctl");
  return orvo::process::RunAndCapture(arguments, kSystemctlTimeLimit);
}

UnitState ReadUnitState() {
  UnitState state;
  // --no-ask-password keeps systemctl from waiting for input that nobody may be there to give.
  const auto run = Systemctl({"show", "--no-ask-password", "-p", "LoadState", "-p", "ActiveState", kWatchDogUnit});
  if (!run.started || run.timedOut || run.exitCode != 0) return state;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key == "LoadState") state.loadState = line.substr(eq + 1);
    if (key == "ActiveState") state.activeState = line.substr(eq + 1);
  }
  // systemctl show can succeed for a unit that systemd doesn't know and then reports "not-found",
  // so the exit code alone is not enough.
  state.readable = !state.loadState.empty() && state.loadState != "not-found";
  return state;
}

// The first line of systemctl's complaint, trimmed.
std::string FirstLine(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_first_of("\r\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Start or stop through systemctl, as the dialog expects it:
// -1 when the unit cannot be read, else 0 once the request was handed over.
// *accepted, when given, tells whether systemctl took the request.
int WatchDogRequest(const char* verb, const wchar_t* doing, std::wstring* message, bool* accepted = nullptr) {
  const UnitState state = ReadUnitState();
  std::wstring text;
  int rc = -1;
  if (accepted) *accepted = false;
  if (!state.readable) {
    text = std::wstring(L"WatchDogService: the unit ") + Wide(kWatchDogUnit) +
           L" is not installed, or systemd cannot be asked.";
  } else {
    // From here on the answer is 0 even if systemctl refuses or times out; only *accepted and the
    // message tell these apart.
    rc = 0;
    // With --no-block systemctl returns once the job is queued, so success says nothing yet about
    // the unit's state.
    const auto run = Systemctl({verb, "--no-block", "--no-ask-password", kWatchDogUnit});
    if (!run.started) {
      text = std::wstring(L"WatchDogService could not be ") + doing + L": systemctl cannot be run.";
    } else if (run.timedOut) {
      text = std::wstring(L"WatchDogService could not be ") + doing + L": systemctl did not answer.";
    } else if (run.exitCode != 0) {
      std::string reason = FirstLine(run.errors);
      if (reason.empty()) reason = "systemctl ended with code " + std::to_string(run.exitCode);
      text = std::wstring(L"WatchDogService could not be ") + doing + L": " + Wide(reason);
    } else {
      text = std::wstring(L"WatchDogService: ") + (std::strcmp(verb, "start") == 0 ? L"start" : L"stop") +
             L" requested.";
      if (accepted) *accepted = true;
    }
  }
  if (message) *message = text;
  return rc;
}

}  // namespace

std::vector<pid_t> FindServerProcesses(const std::wstring& name) {
  std::vector<pid_t> pids;
  for (const ProcessId& p : FindProcesses(name)) pids.push_back(p.pid);
  return pids;
}

bool IsProcessRunning(std::wstring name) { return !FindProcesses(name).empty(); }

ServerActionResult StartServerProcess(const std::wstring& name) {
  ServerActionResult result;
  if (IsProcessRunning(name)) {
    result.message = name + L" is already running.";
    return result;
  }
  std::string error;
  if (!orvo::process::StartDetached({ServerPath(name)}, ProgramFolder(), true, &error)) {
    result.message = name + L" could not be started: " + Wide(error);
    return result;
  }
  result.ok = true;
  result.message = name + L" started.";
  return result;
}

// Sends SIGTERM to every match, waits up to `grace`, then sends SIGKILL to those left and waits up
// to 2 s more. Finding nothing to stop is a success.
ServerActionResult StopServerProcess(const std::wstring& name, std::chrono::milliseconds grace) {
  ServerActionResult result;
  std::vector<ProcessId> running = FindProcesses(name);
  if (running.empty()) {
    result.ok = true;
    result.message = name + L" is not running.";
    return result;
  }
  int refused = 0;
  std::vector<ProcessId> asked;
  for (const ProcessId& p : running) {
    if (const int error = SignalServer(p, SIGTERM)) {
      // One refusal doesn't end the loop: the others are still stopped, but the result is a
      // failure in the end.
      refused = error;
    } else {
      asked.push_back(p);
    }
  }
  if (asked.empty()) {
    result.message = name + L" could not be stopped: " + Wide(std::strerror(refused)) + L".";
    return result;
  }
  std::vector<ProcessId> left = WaitForExit(asked, grace);
  bool killed = false;
  for (const ProcessId& p : left) {
    if (const int error = SignalServer(p, SIGKILL)) {
      refused = error;
    } else {
      killed = true;
    }
  }
  if (!left.empty()) left = WaitForExit(left, std::chrono::milliseconds(2000));
  // Processes that refused SIGTERM are not in `left`, so `refused` has to be checked too. EBUSY
  // stands in when the signals were taken but a process still runs.
  if (!left.empty() || refused) {
    result.message = name + L" could not be stopped: " + Wide(std::strerror(refused ? refused : EBUSY)) + L".";
    return result;
  }
  result.ok = true;
  if (killed) {
    // Rounds up to whole seconds: 1500 ms gives 2, 3000 ms gives 3.
    const long long seconds = (grace.count() + 999) / 1000;
    result.message = name + L" did not stop within " + std::to_wstring(seconds) + L" s and was killed.";
  } else {
    result.message = name + L" stopped.";
  }
  return result;
}

// Translates systemd's states to the Windows service codes. An unreadable unit gives 0, which
// keeps it apart from a stopped one; states not named here, such as "inactive" and "failed", count
// as stopped.
DWORD QueryWatchDogServiceState() {
  const UnitState state = ReadUnitState();
  if (!state.readable) return 0;
  const std::string& active = state.activeState;
  if (active == "active" || active == "reloading") return SERVICE_RUNNING;
  if (active == "activating") return SERVICE_START_PENDING;
  if (active == "deactivating") return SERVICE_STOP_PENDING;
  return SERVICE_STOPPED;
}

int StartWatchDogService(std::wstring* message) { return WatchDogRequest("start", L"started", message); }

int StopWatchDogService(std::wstring* message) { return WatchDogRequest("stop", L"stopped", message); }

// A unit still starting counts as active; one that is stopping or can't be read does not.
bool IsWatchDogActive() {
  const DWORD state = QueryWatchDogServiceState();
  return state == SERVICE_RUNNING || state == SERVICE_START_PENDING;
}

bool StopWatchDogServiceAndWait(std::chrono::milliseconds limit, std::wstring* message) {
  bool accepted = false;
  std::wstring text;
  // Both tests are needed, because the request also returns 0 when systemctl turned it down.
  if (WatchDogRequest("stop", L"stopped", &text, &accepted) != 0 || !accepted) {
    if (message) *message = text;
    return false;
  }
  const uint64_t deadline = orvo::process::TickCountMs() + static_cast<uint64_t>(limit.count());
  while (true) {
    // Only a confirmed stop ends the wait early with success. A failed state query gives 0 and is
    // simply tried again until the deadline.
    if (QueryWatchDogServiceState() == SERVICE_STOPPED) {
      if (message) *message = L"WatchDogService stopped.";
      return true;
    }
    if (orvo::process::TickCountMs() >= deadline) break;
    orvo::process::SleepMs(200);
  }
  if (message) {
    const long long seconds = (limit.count() + 999) / 1000;
    *message = L"WatchDogService did not stop within " + std::to_wstring(seconds) + L" s.";
  }
  return false;
}
