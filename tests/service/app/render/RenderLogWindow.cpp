// service_window_render OUTDIR
// Draws the background program's log window (offscreen, on Qt) to PNG files
// in OUTDIR: with a screenful of lines more than it shows (the newest at the
// bottom), and with Print unticked.
#include <QApplication>
#include <cstdio>
#include <string>

#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "service/app/ORVOServicesDlg.h"
#include "tests/support/LogListener.h"

namespace {

using orvo::ui::qt::QtBackend;

// Counts pictures that could not be saved. A failure does not end the run, so the second picture
// is still tried after the first fails, and main turns the count into its exit code.
int g_failures = 0;

// Lets pending window work finish before it draws, so the picture shows the state the caller has
// just set up.
void Snapshot(HWND h, const std::wstring& path) {
  QtBackend::Instance().ProcessPending(100);
  if (!QtBackend::Instance().SaveScreenshot(h, path, true)) {
    std::fprintf(stderr, "service_window_render: cannot draw %ls\n", path.c_str());
    ++g_failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: service_window_render OUTDIR\n");
    return 2;
  }
  const std::wstring outDir = CString::FromUtf8(argv[1]).GetString();
  // Must come before QApplication, whose constructor picks the platform plugin. A value the caller
  // has already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QtBackend::Install();

  Listener viewer;  // the datagrams go here
  CLogDelegate delegate(viewer.port());
  CLogWindowQueue queue;
  // The dialog gets pointers to both objects, so they are declared before it and destroyed after
  // it.
  CORVOServicesDlg dlg(&delegate, &queue);
  if (!dlg.CreateDuiWindow(nullptr, L"ORVOServices", WS_POPUP | WS_VISIBLE, 0)) return 1;
  dlg.CenterWindow();

  delegate.OnLogInfo(L"", L"CControl::Init: waiting until the desktop program has upgraded the database.");
  // Six rounds of six lines, with one line before and one after, make 38 in all, covering the four
  // levels.
  for (int round = 0; round < 6; ++round) {
    delegate.OnLogInfo(L"", L"127.0.0.2:40112 connected");
    delegate.OnLogDebug(L"", L"Enter CControl::OnCtrlMsg");
    delegate.OnLogDebug(L"", L"SendTcpMsg 127.0.0.2:40112, 214(204) bytes");
    delegate.OnLogInfo(L"", L"CKeyControl::OnTimer: the configuration of device 3 (AC-2000, 00:1B:44:11:3A:B7) was "
                            L"pushed; the device fetches its files from the TFTP server now.");
    delegate.OnLogWarn(L"", L"CDeviceControl::OnHeartBeatTimer: device 00:1B:44:11:3A:B8 missed its heartbeat.");
    delegate.OnLogError(L"", L"CControl::OnAlarm: the event of 00:1B:44:11:3A:B7 could not be stored: database is locked");
  }
  delegate.OnLogInfo(L"", L"Initializing succeeded.");
  // Logging does not wait for the window; its messages are processed here so that the lines can
  // appear.
  QtBackend::Instance().ProcessPending(200);
  Snapshot(dlg.GetHWND(), outDir + L"/LogWindow-lines.png");

  // The cast is unchecked: the skin must have a chk_print that is a COptionUI. It starts ticked,
  // so one activation unticks it.
  auto* print = static_cast<COptionUI*>(dlg.GetPaintManager()->FindControl(L"chk_print"));
  print->Activate();
  Snapshot(dlg.GetHWND(), outDir + L"/LogWindow-print-off.png");
  return g_failures == 0 ? 0 : 1;
}
