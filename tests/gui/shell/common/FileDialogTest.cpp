// The program's file dialogs over the backend's chooser: what the chooser is
// asked, the default extension, and the question before a file is replaced.
#include <fstream>

#include "gui/shell/common/FileDialog.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

using FileDialogTest = ProgramFolderTest;

TEST_F(FileDialogTest, SaveDialogAsksTheChooserAsTheCallerSaid) {
  CFileDialog dlg(FALSE, L".xlsx", L"Person_2024", OFN_EXPLORER | OFN_NOCHANGEDIR,
                  L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||", nullptr);
  // A named variable, because m_ofn keeps only a pointer to the text, which must stay valid until
  // DoModal has run.
  const CString folder = dir_.wstring();
  dlg.m_ofn.lpstrTitle = L"Export Personnel";
  dlg.m_ofn.lpstrInitialDir = folder;
  Headless().AnswerNextFileDialog((dir_ / "people").wstring());
  ASSERT_EQ(dlg.DoModal(), IDOK);
  // No extension typed: the default one is added.
  EXPECT_EQ(dlg.GetPathName(), (dir_ / "people.xlsx").wstring());
  // For people.xlsx the name keeps the extension, the extension comes without its dot, and the
  // title is the name without either.
  EXPECT_EQ(dlg.GetFileName(), L"people.xlsx");
  EXPECT_EQ(dlg.GetFileExt(), L"xlsx");
  EXPECT_EQ(dlg.GetFileTitle(), L"people");
  EXPECT_EQ(dlg.GetFolderPath(), dir_.wstring());
  const auto requests = Headless().GetFileDialogRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].title, L"Export Personnel");
  EXPECT_EQ(requests[0].filter, L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||");
  // Given to the constructor as .xlsx, the extension reaches the chooser without the dot.
  EXPECT_EQ(requests[0].defaultExt, L"xlsx");
  EXPECT_EQ(requests[0].fileName, L"Person_2024");
  EXPECT_EQ(requests[0].initialDir, dir_.wstring());
}

TEST_F(FileDialogTest, ReplacingAFileIsAskedFirst) {
  const auto existing = dir_ / "report.csv";
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // dialog looks for it.
  std::ofstream(existing) << "old";
  {
    // "No": the chooser comes back with that name; cancelling it cancels.
    CFileDialog dlg(FALSE, L".csv", L"Daily", OFN_EXPLORER, L"CSV Files(*.csv)|*.csv||");
    MessageSeen seen;
    AnswerMessageBox(&seen, L"btn_no");
    // Only one chooser answer is queued. The first request takes it, "No" opens the chooser again,
    // and that second request finds none and so is cancelled: two requests and IDCANCEL.
    Headless().AnswerNextFileDialog(existing.wstring());
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(seen.text, L"report.csv already exists.\nDo you want to replace it?");
    EXPECT_EQ(seen.caption, L"Confirmation");
    const auto requests = Headless().GetFileDialogRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request starts from the refused file's name and folder, no longer from Daily.
    EXPECT_EQ(requests[1].fileName, L"report.csv");
    EXPECT_EQ(requests[1].initialDir, dir_.wstring());
  }
  {
    // "Yes": that file it is.
    CFileDialog dlg(FALSE, L".csv", L"Daily", OFN_EXPLORER, L"CSV Files(*.csv)|*.csv||");
    AnswerMessageBox(nullptr, L"btn_yes");
    Headless().AnswerNextFileDialog(existing.wstring());
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), existing.wstring());
  }
  // An answer left over would mean that a replace question never came up, which the IDOK above
  // alone would not show.
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

TEST_F(FileDialogTest, OpenDialogNeverAsksAndCancelCancels) {
  const auto existing = dir_ / "people.xlsx";
  std::ofstream(existing) << "book";
  // No message box answer is queued for this dialog: opening an existing file has to give IDOK
  // without the replace question.
  CFileDialog open(TRUE, nullptr, nullptr, OFN_EXPLORER | OFN_NOCHANGEDIR, L"xlsx Files(*.xlsx)|*.xlsx|");
  Headless().AnswerNextFileDialog(existing.wstring());
  ASSERT_EQ(open.DoModal(), IDOK);
  EXPECT_EQ(open.GetPathName(), existing.wstring());
  EXPECT_FALSE(Headless().GetFileDialogRequests().back().save);

  CFileDialog cancelled(FALSE, L".xlsx", L"x");
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);  // no answer queued: the chooser was cancelled
  // The suggested name x and the default extension must not turn into a path when the chooser is
  // cancelled.
  EXPECT_TRUE(cancelled.GetPathName().IsEmpty());
}

}  // namespace
}  // namespace common_test
