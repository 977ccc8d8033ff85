// orvo-screenshot LAYOUT.xml OUT.png [--no-shadow]
// Renders a window layout offscreen to a PNG file. LAYOUT is a path or a file
// name in the program's skin folder.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orvo-screenshot LAYOUT.xml OUT.png [--no-shadow]\n");
    return 2;
  }
  const bool shadow = !(argc > 3 && std::strcmp(argv[3], "--no-shadow") == 0);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  orvo::ui::qt::QtBackend::Install();
  auto& backend = orvo::ui::qt::QtBackend::Instance();

  orvo::ui::qt::LayoutWindow window(CString::FromUtf8(argv[1]).GetString());
  HWND hWnd = window.CreateDuiWindow(nullptr, L"", 0, 0);
  if (!hWnd) {
    std::fprintf(stderr, "orvo-screenshot: cannot build the layout %s\n", argv[1]);
    return 1;
  }
  RECT rc{};
  GetClientRect(hWnd, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) window.ResizeClient(800, 600);
  window.CenterWindow();
  window.ShowWindow(true, false);
  backend.ProcessPending(100);
  if (!backend.SaveScreenshot(hWnd, CString::FromUtf8(argv[2]).GetString(), shadow)) {
    std::fprintf(stderr, "orvo-screenshot: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
