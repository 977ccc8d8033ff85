// gui_framework_render OUTDIR
// Draws the shared dialogs as the program shows them (layout, texts, the
// button row of each type) to PNG files in OUTDIR.
#include <QApplication>
#include <cstdio>
#include <functional>
#include <string>

#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"

namespace {

using orvo::ui::qt::QtBackend;

// Runs each shared dialog for real and photographs it from inside its own modal loop. A render
// function queues a task and then opens the dialog, which blocks; the loop runs the task, which
// finds the window, saves the picture and posts the close that lets the call return. Failed
// drawings are only counted, so the remaining dialogs are still tried.
std::wstring g_outDir;
int g_failures = 0;

// Queues a snapshot of the dialog that the next modal loop of this thread
// shows, then closes it.
void SnapshotNextDialog(const std::wstring& file, std::function<HWND()> find) {
  // The captures are copies because the task runs after this function has returned.
  orvo::ui::PostTask(std::this_thread::get_id(), [file, find] {
    const HWND h = find();
    QtBackend::Instance().ProcessPending(100);
    if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
      std::fprintf(stderr, "gui_framework_render: cannot draw %ls\n", file.c_str());
      ++g_failures;
    }
    // Posted even when the drawing failed, or the modal loop would go on waiting.
    if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
  });
}

void RenderMessageBox(const std::wstring& file, const wchar_t* caption, const wchar_t* text, UINT type) {
  // Queued before the box opens, since ShowMessageBox does not return until the box is closed.
  SnapshotNextDialog(file, [caption] { return FindWindowW(kOrvoBaseDlgClassName, caption); });
  ShowMessageBox(nullptr, caption, text, type);
}

template <class Dlg>
void RenderWait(const std::wstring& file, const wchar_t* text) {
  Dlg dlg(nullptr);
  dlg.SetMessage(text);
  SnapshotNextDialog(file, [] { return CWaitDlg::GetOpenWaitWindow(); });
  dlg.ShowModal();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_framework_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  // Qt picks its platform plugin when QApplication is constructed, so the default must be set
  // before that; a value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QtBackend::Install();

  RenderMessageBox(L"MessageBox-ok.png", L"Confirmation", L"Saved successfully.", MB_OK);
  RenderMessageBox(L"MessageBox-okcancel.png", L"Confirmation", L"Push the pending changes to the devices now?", MB_OKCANCEL);
  RenderMessageBox(L"MessageBox-yesno.png", L"Confirmation", L"Are you sure you want to exit?", MB_YESNO);
  RenderMessageBox(L"MessageBox-long.png", L"Error",
                   L"The database could not be restored. The backup file is damaged or was made by a newer version of "
                   L"the program; the current database has been kept unchanged. Choose another backup file and try "
                   L"again.",
                   MB_OK);
  RenderWait<CWaitDlg>(L"WaitDlg.png", L"Getting data from device,please wait!");
  RenderWait<CWaitDlgEx>(L"WaitDlgEx.png", L"Unlocking, please wait!");
  // 1 means at least one picture is missing, 2 above means wrong usage.
  return g_failures == 0 ? 0 : 1;
}
