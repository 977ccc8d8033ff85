// servermanage_render OUTDIR
// Draws ORVOServerManage as it runs (offscreen, on Qt) to PNG files in
// OUTDIR: the process entry as the window opens, the watchdog entry after a
// Start (its status line filled in) and the About box.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "tools/servermanage/ServerManageDlg.h"

namespace {

using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

// Runs the queues until done() holds (at most 20 s).
bool ProcessUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QtBackend::Instance().ProcessPending(20);
  }
  return true;
}

void Snapshot(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "servermanage_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: servermanage_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QtBackend::Install();

  CServerManageDlg dlg;
  if (!dlg.CreateDuiWindow(nullptr, L"ORVOServerManage", WS_POPUP | WS_VISIBLE, 0)) return 1;
  dlg.CenterWindow();
  CPaintManagerUI* pm = dlg.GetPaintManager();
  Snapshot(dlg.GetHWND(), L"ServerManage-process.png");

  auto* combo = static_cast<CComboUI*>(pm->FindControl(L"combo_server"));
  auto* start = static_cast<CButtonUI*>(pm->FindControl(L"btn_start"));
  auto* status = static_cast<CLabelUI*>(pm->FindControl(L"label_status"));
  combo->SelectItem(kServerWatchDog, false, true);
  // Lets the state query answer.
  const auto queried = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  ProcessUntil([&] { return std::chrono::steady_clock::now() > queried; });
  start->Activate();
  if (!ProcessUntil([&] { return !status->GetText().IsEmpty() && status->GetText().Find(L"...") < 0; })) ++g_failures;
  Snapshot(dlg.GetHWND(), L"ServerManage-watchdog.png");

  orvo::ui::PostTask(std::this_thread::get_id(), [] {
    HWND about = FindWindowW(L"OrvoLayoutWindow", L"About ServerManage");
    Snapshot(about, L"ServerManage-about.png");
    if (about) PostMessageW(about, WM_CLOSE, IDOK, 0);
  });
  static_cast<CButtonUI*>(pm->FindControl(L"btn_about"))->Activate();
  return g_failures == 0 ? 0 : 1;
}
