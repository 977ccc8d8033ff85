// ORVOServices: the background program that talks to the devices. It runs
// without a window; with --print its log lines are echoed to standard
// output, with --window they show in its log window (closing the window
// stops it). SIGTERM or SIGINT stops it.
//
//   ORVOServices [--print | --window] [--tcp-port N] [--multicast-port N]
#include <sys/resource.h>

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/log/Logger.h"
#include "core/util/PrivateFiles.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/Event.h"
#include "service/app/ORVOServicesDlg.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"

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

}  // namespace

int main(int argc, char** argv) {
  bool print = false;
  bool window = false;
  int tcpPort = kDefaultTcpPort;
  int multicastPort = kDefaultMulticastPort;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--print") {
      print = true;
    } else if (arg == "--window") {
      window = true;
    } else if ((arg == "--tcp-port" || arg == "--multicast-port") && i + 1 < argc) {
      const int port = PortArgument(argv[++i]);
      if (port < 0) {
        std::fprintf(stderr, "bad port: %s\n", argv[i]);
        return 2;
      }
      (arg == "--tcp-port" ? tcpPort : multicastPort) = port;
    } else {
      std::fprintf(stderr, "usage: %s [--print | --window] [--tcp-port N] [--multicast-port N]\n", argv[0]);
      return 2;
    }
  }

  // Before anything is opened or made: the program's files are its user's
  // alone.
  orvo::files::ProtectProgramFolder();

  // One descriptor per connected device: allow as many as the system lets
  // this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Signals are taken by one thread; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (window && !orvo::ui::qt::QtBackend::HasDisplay()) {
    std::fprintf(stderr, "ORVOServices: no display for the log window (DISPLAY or WAYLAND_DISPLAY is not set); "
                         "running without it.\n");
    window = false;
  }
  CDeviceControl::GetInstance()->SetPorts(tcpPort, multicastPort);
  CControl* control = CControl::GetInstance();

  if (window) {
    // Lives as long as the process: logging threads may still echo into
    // its queue while the service stops.
    static CServiceWindowApp* app = new CServiceWindowApp(
        {[control] { return control->Init(); }, [control] { control->RequestStop(); }, [control] { control->Stop(); }},
        CLogDelegate::GetInstance());
    std::thread([set = stopSignals]() mutable {
      int signal = 0;
      sigwait(&set, &signal);
      app->Quit();
    }).detach();
    QApplication qapp(argc, argv);
    orvo::ui::qt::QtBackend::Install();
    const int rc = app->Run();
    return rc < 0 ? 1 : rc;
  }

  static CStdoutLogWindow console;
  CLogDelegate::GetInstance()->SetLogWindow(&console);
  CLogDelegate::GetInstance()->SetPrintEnabled(print);

  // Lives as long as the process: the signal thread may still be inside
  // Set() while main returns and the static objects go.
  static orvo::Event* stopped = new orvo::Event(true);
  std::thread([set = stopSignals]() mutable {
    int signal = 0;
    sigwait(&set, &signal);
    stopped->Set();
    CControl::GetInstance()->RequestStop();
  }).detach();

  const int rc = control->Init();
  if (rc == 0) stopped->Wait();
  control->Stop();
  return (rc == 0 || stopped->IsSet()) ? 0 : 1;
}
