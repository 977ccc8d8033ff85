// ORVOServices: the background program that talks to the devices. It runs
// without a window; with --print its log lines are echoed to standard
// output, with --window they show in its log window (closing the window
// stops it). SIGTERM, SIGINT or SIGHUP stops it in order, at any moment of
// its start-up too (from before main, once the system's loader has loaded
// its libraries: platform/win/StopSignals.h); the log says so and ends with
// "ORVOServices stopped.".
// Once it listens, the log names its TCP port (the one it chose for
// --tcp-port 0).
//
//   ORVOServices [--print | --window] [--tcp-port N] [--multicast-port N] [--tick-ms N] [--log-period-ms N]
//                [--help]
//
// --tick-ms: the period of the service's tick (1000 ms); tests shorten it,
// so that the heartbeat countdown of the device connections runs faster.
// --log-period-ms: the lines of the datagrams and device frames of one
// source address are written for one of them in this period (60000 ms);
// tests that read the lines of every frame make it 0.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "core/log/Logger.h"
#include "platform/win/Event.h"
#include "platform/win/StopSignals.h"
#include "service/app/ServiceWindow.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/util/ServiceUtil.h"

// A stop signal that comes while the program loads or starts waits until
// the signal thread takes it.
ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN()

namespace {

// The log console: each line echoed to standard output.
class CStdoutLogWindow : public ILogWindow {
 public:
  bool IsAlive() override { return true; }
  int GetTextLength() override { return 0; }
  void ClearText() override {}
  void AppendAtEnd(const std::wstring& text) override {
    std::wstring line = text;
    while (!line.empty() && (line.front() == L'\r' || line.front() == L'\n')) line.erase(0, 1);
    const std::string utf8 = CString(line).ToUtf8();
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

int PortArgument(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end != text && *end == 0 && value >= 0 && value <= 65535) ? static_cast<int>(value) : -1;
}

void PrintUsage(FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--print | --window] [--tcp-port N] [--multicast-port N] [--tick-ms N] [--log-period-ms N]\n"
               "  --print             echo the log lines to standard output\n"
               "  --window            show the log window (needs a display)\n"
               "  --tcp-port N        the devices' and the desktop program's TCP port (8501; 0 picks a free one)\n"
               "  --multicast-port N  the discovery port (8500)\n"
               "  --tick-ms N         the period of the service's tick in ms (1000; tests make it shorter)\n"
               "  --log-period-ms N   one datagram or device frame of a source address is logged in this period\n"
               "                      (60000; 0 logs every one, for tests)\n"
               "  --help              this text\n",
               program);
}

// A usage error: a line that names what is wrong, then the usage, on
// standard error. The exit code.
int UsageError(const char* program, const std::string& what) {
  std::fprintf(stderr, "ORVOServices: %s\n", what.c_str());
  PrintUsage(stderr, program);
  return 2;
}

std::string BadValue(const std::string& option, const char* value, const char* range) {
  return "bad value '" + std::string(value) + "' for option '" + option + "' (" + range + ")";
}

bool HasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// What a stop signal does. It may come before the program knows how it
// runs (with the window or without): the action set later then runs at once.
class CStopRequest {
 public:
  void Request() {
    std::lock_guard<std::mutex> guard(lock_);
    requested_ = true;
    if (action_) action_();
  }
  void SetAction(std::function<void()> action) {
    std::lock_guard<std::mutex> guard(lock_);
    action_ = std::move(action);
    if (requested_) action_();
  }
  bool Requested() {
    std::lock_guard<std::mutex> guard(lock_);
    return requested_;
  }

 private:
  std::mutex lock_;
  std::function<void()> action_;
  bool requested_ = false;
};

// Lives as long as the process: the signal thread may still use it while
// main returns and the static objects go.
CStopRequest& StopRequest() {
  static CStopRequest* request = new CStopRequest();
  return *request;
}

}  // namespace

// (Outside the unnamed namespace: their names start the log lines.)
static void OnStopSignal(int signal) {
  GetLogger()->Info(L"%s:%S: the program stops.", LOG_FUNC, orvo::process::StopSignalName(signal));
  StopRequest().Request();
}

// The service started: the port it listens on, which --tcp-port 0 leaves
// to the system and ORVO's --link-port needs.
static int StartService(CControl* control) {
  const int rc = control->Init();
  if (rc == 0) {
    GetLogger()->Info(L"%s:Listening on TCP port %d (the devices and the desktop program's link).", LOG_FUNC,
                      CDeviceControl::GetInstance()->GetTcpPort());
  }
  return rc;
}

static void StopService() {
  CControl::GetInstance()->Stop();
  GetLogger()->Info(L"%s:ORVOServices stopped.", LOG_FUNC);
}

int main(int argc, char** argv) {
  // (Already done before main; again for a loader that skips that.)
  orvo::process::BlockStopSignals();
  orvo::process::WaitForStopSignal(OnStopSignal);
  std::signal(SIGPIPE, SIG_IGN);

  bool print = false;
  bool window = false;
  int tcpPort = kDefaultTcpPort;
  int multicastPort = kDefaultMulticastPort;
  int tickMs = static_cast<int>(kTickPeriodMs);
  int logPeriodMs = -1;  // the default
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue =
        arg == "--tcp-port" || arg == "--multicast-port" || arg == "--tick-ms" || arg == "--log-period-ms";
    if (takesValue && i + 1 >= argc) return UsageError(argv[0], "option '" + arg + "' needs a value");
    if (arg == "--print") {
      print = true;
    } else if (arg == "--window") {
      window = true;
    } else if (arg == "--tcp-port" || arg == "--multicast-port") {
      const int port = PortArgument(argv[++i]);
      if (port < 0) return UsageError(argv[0], BadValue(arg, argv[i], "0 to 65535"));
      (arg == "--tcp-port" ? tcpPort : multicastPort) = port;
    } else if (arg == "--tick-ms") {
      tickMs = PortArgument(argv[++i]);
      if (tickMs < 1 || tickMs > static_cast<int>(kTickPeriodMs)) {
        return UsageError(argv[0], BadValue(arg, argv[i], ("1 to " + std::to_string(kTickPeriodMs)).c_str()));
      }
    } else if (arg == "--log-period-ms") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || value < 0 || value > 3600000) {
        return UsageError(argv[0], BadValue(arg, argv[i], "0 to 3600000"));
      }
      logPeriodMs = static_cast<int>(value);
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout, argv[0]);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(argv[0], "unknown option '" + arg + "'");
    } else {
      return UsageError(argv[0], "unexpected argument '" + arg + "'");
    }
  }

  // Before anything is opened or made: one download tree, and the
  // program's files its user's alone.
  PrepareProgramFolder();

  // One descriptor per connected device: allow as many as the system lets
  // this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  if (window && !HasDisplay()) {
    std::fprintf(stderr, "ORVOServices: no display for the log window (DISPLAY or WAYLAND_DISPLAY is not set); "
                         "running without it.\n");
    window = false;
  }
  CDeviceControl::GetInstance()->SetPorts(tcpPort, multicastPort);
  if (logPeriodMs >= 0) CDeviceControl::GetInstance()->SetSourceLogPeriod(std::chrono::milliseconds(logPeriodMs));
  CControl* control = CControl::GetInstance();
  control->SetTickPeriod(static_cast<uint32_t>(tickMs));

  if (window) {
    std::string reason;
    // Lives as long as the process: the signal thread may still close it.
    static IServiceWindow* logWindow =
        LoadServiceWindow({[control] { return StartService(control); }, [control] { control->RequestStop(); },
                           StopService},
                          CLogDelegate::GetInstance(), &reason);
    if (logWindow) {
      // A stop signal closes the window as the operator would.
      StopRequest().SetAction([] { logWindow->Quit(); });
      const int rc = logWindow->Run(argc, argv);
      return rc < 0 ? 1 : rc;
    }
    std::fprintf(stderr, "ORVOServices: the log window cannot be shown (%s); running without it.\n", reason.c_str());
  }

  static CStdoutLogWindow console;
  CLogDelegate::GetInstance()->SetLogWindow(&console);
  CLogDelegate::GetInstance()->SetPrintEnabled(print);

  static orvo::Event* stopped = new orvo::Event(true);
  StopRequest().SetAction([control] {
    stopped->Set();
    control->RequestStop();
  });

  const int rc = StartService(control);
  if (rc == 0) stopped->Wait();
  StopService();
  return (rc == 0 || StopRequest().Requested()) ? 0 : 1;
}
