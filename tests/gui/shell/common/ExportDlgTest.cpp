// The export file dialog.
#include <fstream>

#include "gui/shell/common/ExportDlg.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

using ExportDlgTest = ProgramFolderTest;

// Neither path under dir_ exists in the fresh folder, so OK closes the dialog at once, without the
// replace question an existing file brings.
TEST_F(ExportDlgTest, TypedPathIsReturnedAsTyped) {
  for (const std::wstring& typed : {(dir_ / "alarms").wstring(), (dir_ / "alarms.xlsx").wstring(), std::wstring(L"rel.xlsx")}) {
    CExportDlg dlg(L"Alarm Log_2024", nullptr, 0);
    // The steps are queued before ShowModal because that call blocks until the dialog closes; they
    // run inside its modal loop.
    AnswerNextModal([&](UIDriver& ui) {
      ui.TypeText(L"edit_file_path", typed.c_str());
      ui.Click(L"btn_ok");
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(dlg.GetFilePath(), typed);  // no ".xlsx" added
  }
}

TEST_F(ExportDlgTest, EmptyPathAsksForOneAndStaysOpen) {
  CExportDlg dlg(L"Alarm Log", nullptr, 0);
  MessageSeen seen;
  bool stillOpen = false;
  AnswerNextModal([&](UIDriver& ui) {
    // The answer has to wait before the click: the message box opens during Click, which comes
    // back only once the box is closed.
    AnswerMessageBox(&seen);
    ui.Click(L"btn_ok");
    // Read here, since after ShowModal returns the window is closed whatever the empty path did.
    stillOpen = IsWindowVisible(ui.GetHWND()) != FALSE;
    // Ends the modal loop; left open, it would run into the fixture's 5000 ms limit and fail the
    // check in TearDown.
    ui.Click(L"btn_cancel");
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(seen.caption, L"Confirmation");
  EXPECT_EQ(seen.text, L"There is no file selected.Please select one!");
  EXPECT_TRUE(dlg.GetFilePath().IsEmpty());
}

TEST_F(ExportDlgTest, CancelAndCloseGiveTwoAndNoPath) {
  for (LPCTSTR button : {L"btn_cancel", L"closebtn"}) {
    CExportDlg dlg(L"Alarm Log", nullptr, 0);
    AnswerNextModal([&](UIDriver& ui) {
      // Text is typed first so that the empty path below shows it was discarded, not that there
      // was none.
      ui.TypeText(L"edit_file_path", L"/tmp/x.xlsx");
      ui.Click(button);
    });
    EXPECT_EQ(dlg.ShowModal(), 2) << CString(button).ToUtf8();
    EXPECT_TRUE(dlg.GetFilePath().IsEmpty());
  }
}

TEST_F(ExportDlgTest, BrowseFillsThePathFromTheSaveDialog) {
  // Mode 7 stands for a value that is neither 0 nor 1: it gets the Export title.
  const struct {
    int mode;
    const wchar_t* title;
  } modes[] = {{0, L"Export"}, {1, L"Import"}, {7, L"Export"}};
  for (const auto& m : modes) {
    // Drops the requests recorded in the round before, so that the count of one below is this
    // round's alone.
    Headless().Reset();
    CExportDlg dlg(L"Alarm Log_2024-05-01-10-00-00", nullptr, m.mode);
    CDuiString shown;
    // The chooser's answer has no extension and comes back as chosen.xlsx, whereas a typed path is
    // kept as typed.
    Headless().AnswerNextFileDialog((dir_ / "chosen").wstring());
    AnswerNextModal([&](UIDriver& ui) {
      ui.Click(L"btn_browse");
      shown = ui.GetText(L"edit_file_path");
      ui.Click(L"btn_ok");
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(shown, (dir_ / "chosen.xlsx").wstring());
    EXPECT_EQ(dlg.GetFilePath(), (dir_ / "chosen.xlsx").wstring());
    const auto requests = Headless().GetFileDialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    // A save dialog is asked for in each mode, also under the Import title.
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].title, m.title);
    EXPECT_EQ(requests[0].filter, L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||");
    EXPECT_EQ(requests[0].defaultExt, L"xlsx");
    EXPECT_EQ(requests[0].fileName, L"Alarm Log_2024-05-01-10-00-00");
    EXPECT_EQ(requests[0].initialDir, CPaintManagerUI::GetCurrentPath().str());
    EXPECT_EQ(requests[0].owner, nullptr);
  }
  // A cancelled browse changes nothing.
  CExportDlg dlg(L"Alarm Log", nullptr, 0);
  CDuiString shown;
  AnswerNextModal([&](UIDriver& ui) {
    ui.TypeText(L"edit_file_path", L"typed.xlsx");
    // No chooser answer is queued, which counts as a cancel, so the typed text must survive.
    ui.Click(L"btn_browse");
    shown = ui.GetText(L"edit_file_path");
    ui.Click(L"btn_cancel");
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(shown, L"typed.xlsx");
}

TEST_F(ExportDlgTest, ATypedPathOfAnExistingFileIsReplacedOnlyOnYes) {
  const auto existing = dir_ / "alarms.xlsx";
  std::ofstream(existing) << "old";
  CExportDlg dlg(L"Alarm Log", nullptr, 0);
  MessageSeen seen;
  AnswerNextModal([&](UIDriver& ui) {
    ui.TypeText(L"edit_file_path", existing.wstring().c_str());
    AnswerMessageBox(&seen, L"btn_no");
    ui.Click(L"btn_ok");  // stays open
    // The path is still in the edit, so the second OK asks again and needs an answer of its own.
    AnswerMessageBox(nullptr, L"btn_yes");
    ui.Click(L"btn_ok");
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(seen.text, L"alarms.xlsx already exists.\nDo you want to replace it?");
  EXPECT_EQ(dlg.GetFilePath(), existing.wstring());
}

}  // namespace
}  // namespace common_test
