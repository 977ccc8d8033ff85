// gui_common_render OUTDIR
// Draws the export file dialog as the program shows it, and a test window
// that uses the drawn skin images as the windows do, to PNG files in OUTDIR.
#include <QApplication>
#include <cstdio>
#include <functional>
#include <string>

#include "gui/shell/common/ExportDlg.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"

namespace {

using orvo::ui::qt::QtBackend;

std::wstring g_outDir;
int g_failures = 0;

void Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_common_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_common_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QtBackend::Install();

  {
    CExportDlg dlg(L"Alarm Log_2024-05-01-10-00-00", nullptr, 0);
    orvo::ui::PostTask(std::this_thread::get_id(), [] {
      const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
      if (CEditUI* edit = h ? static_cast<CEditUI*>(static_cast<WindowImplBase*>(GetWindowObject(h))
                                                        ->GetPaintManager()
                                                        ->FindControl(kEditFilePath))
                            : nullptr) {
        edit->SetText(L"/home/operator/Documents/Alarm Log_2024-05-01-10-00-00.xlsx");
      }
      Save(h, L"ExportDlg.png");
      if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
    });
    dlg.ShowModal();
  }
  {
    // The skin images live in the program folder's skin/; the test window
    // is read from there as well.
    const std::wstring layout = CPaintManagerUI::GetInstancePath().str() + L"skin/SkinImagesTest.xml";
    std::filesystem::copy_file(std::string(ORVO_COMMON_TEST_DATA) + "SkinImagesTest.xml", CString(layout).ToUtf8(),
                               std::filesystem::copy_options::overwrite_existing);
    orvo::ui::qt::LayoutWindow window(layout);
    const HWND h = window.CreateDuiWindow(nullptr, L"", 0, 0);
    window.CenterWindow();
    window.ShowWindow(true, false);
    Save(h, L"SkinImages.png");
    std::filesystem::remove(CString(layout).ToUtf8());
  }
  return g_failures == 0 ? 0 : 1;
}
