// ORVO: the desktop program an operator uses.
//
//   ORVO [--link-port N] [--help]
//
// --link-port: the port of the background program's local link on
// 127.0.0.1 (when ORVOServices runs with --tcp-port N). --help prints the
// usage and ends with 0; an unknown option, a missing or a bad port ends
// with 2, standard error naming it above the usage.
// Without a display the program draws offscreen, and start-up failures are
// reported on standard error only. SIGTERM, SIGINT and SIGHUP end it in
// order, from before main on (once the system's loader has loaded its
// libraries: platform/win/StopSignals.h).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/util/PrivateFiles.h"
#include "gui/shell/app/DesktopApp.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/StopSignals.h"

// A stop signal that comes while the program loads or starts waits until
// the program takes it.
ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN()

namespace {

int PortArgument(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end != text && *end == 0 && value > 0 && value <= 65535) ? static_cast<int>(value) : -1;
}

void PrintUsage(FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--link-port N]\n"
               "  --link-port N  the port of ORVOServices' local link on 127.0.0.1 (8501; as its --tcp-port N)\n"
               "  --help         this text\n",
               program);
}

// A usage error: a line that names what is wrong, then the usage, on
// standard error. The exit code.
int UsageError(const char* program, const std::string& what) {
  std::fprintf(stderr, "ORVO: %s\n", what.c_str());
  PrintUsage(stderr, program);
  return 2;
}

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  // (Already done before main; again for a loader that skips that.)
  orvo::process::BlockStopSignals();
  HandleStopSignals();
  DesktopStartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--link-port") {
      if (i + 1 >= argc) return UsageError(argv[0], "option '" + arg + "' needs a value");
      options.linkPort = PortArgument(argv[++i]);
      if (options.linkPort < 0) {
        return UsageError(argv[0], "bad value '" + std::string(argv[i]) + "' for option '" + arg + "' (1 to 65535)");
      }
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout, argv[0]);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(argv[0], "unknown option '" + arg + "'");
    } else {
      return UsageError(argv[0], "unexpected argument '" + arg + "'");
    }
  }

  // Before anything is opened or made: the program's files are its user's
  // alone.
  orvo::files::ProtectProgramFolder();

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  options.interactive = platform != "offscreen" && platform != "minimal";
  QApplication app(argc, argv);
  orvo::ui::qt::QtBackend::Install();
  return RunDesktopProgram(options);
}
