#pragma once
// What the access module's render programs share: a program folder of their
// own (the program's skin, a fresh database and the host layout copied in),
// choosing a page in the module's tree, PNG snapshots of windows and of the
// next modal dialog, and the exit code. Each program includes this once.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "core/db/ThreadDB.h"
#include "gui/shell/framework/ControlNames.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/Process.h"
#include "tests/gui/access/AccessHostWnd.h"

namespace access_render {

inline std::wstring g_outDir;
inline const char* g_program = "render";
inline int g_failures = 0;

// Runs a statement on the render's database.
inline void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

// Draws a window to OUTDIR/file; a failure is counted and told.
inline bool Save(HWND h, const std::wstring& file) {
  orvo::ui::qt::QtBackend::Instance().ProcessPending(100);
  if (h && orvo::ui::qt::QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "%s: cannot draw %ls\n", g_program, file.c_str());
  ++g_failures;
  return false;
}

// Shows the page of a tree node of the module, as the operator's click does.
inline void ChooseNode(access_test::CAccessHostWnd& host, LPCTSTR node) {
  CControlUI* treeControl = host.Manager()->FindControl(kTreeAccess);
  auto* tree = treeControl ? static_cast<CTreeViewUI*>(treeControl->GetInterface(L"TreeView")) : nullptr;
  for (int i = 0; tree && i < tree->GetCount(); ++i) {
    if (tree->GetItemAt(i)->GetName() == CDuiString(node)) tree->SelectItem(i);
  }
}

// Queues a snapshot of the dialog the next modal loop of this thread shows,
// then closes it (closeCode as the close message's wParam).
inline void SnapshotNextModal(const std::wstring& file, WPARAM closeCode = 0) {
  orvo::ui::PostTask(std::this_thread::get_id(), [file, closeCode] {
    const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
    Save(h, file);
    if (h) PostMessageW(h, WM_CLOSE, closeCode, 0);
  });
}

// Reads OUTDIR from the arguments and makes the program folder (its root in
// *root); 0, or the exit code to end with.
inline int PrepareRender(int argc, char** argv, const char* program, std::filesystem::path* root) {
  namespace fs = std::filesystem;
  g_program = program;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", program);
    return 2;
  }
  g_outDir = CString::FromUtf8(fs::absolute(argv[1]).string()).GetString();
  const fs::path programDir = fs::absolute(fs::path(argv[0])).parent_path();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  std::string pattern = (fs::temp_directory_path() / (std::string("orvo-") + program + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return 1;
  *root = pattern;
  fs::copy(programDir / "skin", *root / "skin", fs::copy_options::recursive);
  fs::create_directories(*root / "DB");
  fs::copy_file(fs::path(ORVO_RENDER_DB_TEMPLATE), *root / "DB" / "ORVO.db");
  fs::copy_file(fs::path(ORVO_RENDER_DATA) / "RenderAccessHost.xml", *root / "skin" / "RenderAccessHost.xml");
  orvo::process::SetExecutablePathForTesting(CString::FromUtf8((*root / "ORVO").string()).GetString());
  return 0;
}

// Releases the database, removes the program folder; the exit code.
inline int FinishRender(const std::filesystem::path& root) {
  CloseThreadDB();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace access_render
