#pragma once
// The servers ORVOServerManage controls, and how it watches, starts and
// stops them.
//
// Entry 0 is the background program run as a plain process: it runs when a
// live process executes this program folder's ORVOServices (read from
// /proc); processes of the same name elsewhere, of another installation or
// of another user are never counted and never signalled.
// Entry 1 is the watchdog, the systemd unit ORVOWatchDog.service, driven
// through systemctl (found on the search path, run without a shell, with a
// time limit, never asking for a password).
//
// Every call may block (a slow systemctl, the grace period of a stop): the
// dialog runs them on a worker thread. Nothing is kept between calls.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/win/Types.h"

constexpr int kServerCount = 2;
constexpr int kServerProcess = 0;   // ORVOServices as a process
constexpr int kServerWatchDog = 1;  // the watchdog unit

// The list texts and the executable file names (in the program folder) of
// the servers, indexed by the server index. Entry 1 has no process name.
extern const wchar_t* const ServerDisplayNames[kServerCount];
extern const wchar_t* const ServerProcessNames[kServerCount];

// The watchdog's service name and its systemd unit.
inline constexpr wchar_t kWatchDogServiceName[] = L"ORVOWatchDog";
inline constexpr char kWatchDogUnit[] = "ORVOWatchDog.service";

// Service states as the dialog counts them (the unit's ActiveState mapped
// onto them); 0 when the state cannot be read.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

// How long a systemctl call may take before it is given up (and killed).
constexpr std::chrono::milliseconds kSystemctlTimeLimit{10000};
// How long a stopped ORVOServices may take to end before it is killed.
constexpr std::chrono::milliseconds kDefaultStopGrace{10000};

// True when a live (not zombie) process executes <program folder>/<name>.
// The name is compared exactly, letter case included.
bool IsProcessRunning(std::wstring name);

// The processes IsProcessRunning counts.
std::vector<pid_t> FindServerProcesses(const std::wstring& name);

// The outcome of starting or stopping: ok, and a line for the operator.
struct ServerActionResult {
  bool ok = false;
  std::wstring message;
};

// Starts <program folder>/<name> detached (its own session, output
// discarded, working folder the program folder). Refused when it already
// runs.
ServerActionResult StartServerProcess(const std::wstring& name);

// Asks every process IsProcessRunning counts to end (SIGTERM; to its whole
// process group when it leads one), waits up to grace for them to go, and
// kills what is left (SIGKILL).
ServerActionResult StopServerProcess(const std::wstring& name, std::chrono::milliseconds grace = kDefaultStopGrace);

// The watchdog's state: SERVICE_RUNNING while the unit is active or
// reloading, SERVICE_START_PENDING while activating, SERVICE_STOP_PENDING
// while deactivating, SERVICE_STOPPED otherwise; 0 when the unit is not
// installed or systemctl is missing, fails or does not answer in time.
DWORD QueryWatchDogServiceState();

// Hands the start or stop request to systemd without waiting for the unit:
// 0 when it was handed over, -1 when the unit's state cannot be read (as for
// QueryWatchDogServiceState's 0). message, when given, receives a line for
// the operator (with systemctl's own error text when it refused).
int StartWatchDogService(std::wstring* message = nullptr);
int StopWatchDogService(std::wstring* message = nullptr);

// For a program that needs ORVOServices stopped for a while (a database
// restore), since the watchdog starts it again whenever it ends:
// true while the unit is active or starting.
bool IsWatchDogActive();
// Asks systemd to stop the unit and waits until it reads as stopped, at
// most `limit`. false when the unit cannot be read, systemctl refused the
// stop, or the unit did not stop in time; message, when given, receives a
// line for the log.
bool StopWatchDogServiceAndWait(std::chrono::milliseconds limit, std::wstring* message = nullptr);
