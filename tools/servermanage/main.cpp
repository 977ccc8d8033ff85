// ORVOServerManage: starts, stops and watches the background program
// ORVOServices of this program folder, or its watchdog unit
// ORVOWatchDog.service. The program ends when its window closes.
//
//   ORVOServerManage [--version]
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "platform/duilib/qt/QtBackend.h"
#include "tools/servermanage/ServerManageDlg.h"

namespace {
constexpr char kVersion[] = "5.1.0.0";
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("ORVOServerManage %s\n", kVersion);
      return 0;
    }
    std::fprintf(stderr, "usage: %s [--version]\n", argv[0]);
    return 2;
  }
  if (!orvo::ui::qt::QtBackend::HasDisplay()) {
    std::fprintf(stderr, "ORVOServerManage: no display to show its window on (DISPLAY or WAYLAND_DISPLAY is not set).\n");
    return 1;
  }
  QApplication app(argc, argv);
  orvo::ui::qt::QtBackend::Install();

  CServerManageDlg dlg;
  if (!dlg.CreateDuiWindow(nullptr, L"ORVOServerManage", WS_POPUP | WS_VISIBLE, 0)) {
    std::fprintf(stderr, "ORVOServerManage: its window cannot be built (is skin/ServerManageDlg.xml there?).\n");
    return 1;
  }
  dlg.CenterWindow();
  dlg.ShowModal();
  return 0;
}
