// The message box: the layout shown per type, the code of every button, the
// alignment rule of long messages and the mask over the owner.
#include <fstream>

#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "tests/gui/shell/framework/FrameworkTestSupport.h"

namespace framework_test {
namespace {

using MessageBoxTest = ProgramFolderTest;

// Clicks a button inside one of the button rows (the rows share btn_ok).
bool ClickIn(UIDriver& ui, LPCTSTR row, LPCTSTR button) {
  CPaintManagerUI* pm = ui.GetManager();
  // The search starts at the row, because a search of the whole window could return the btn_ok of
  // a row that is hidden.
  CControlUI* c = pm->FindSubControlByName(pm->FindControl(row), button);
  // A missing row or button, or one that is hidden or disabled, answers false, so the caller's
  // expectation fails instead of a button being pressed that no user could reach.
  return c && c->IsVisible() && c->IsEnabled() && c->Activate();
}

TEST_F(MessageBoxTest, EveryTypeShowsItsRowAndEveryButtonAnswersItsCode) {
  // Closing by kClosebtn answers IDCANCEL for all three types, even MB_OK and MB_YESNO, whose rows
  // are tested with no cancel button.
  struct Case {
    UINT type;
    LPCTSTR row;
    LPCTSTR button;
    int code;
  } cases[] = {
      {MB_OK, kLayoutOk, kBtnOk, IDOK},
      {MB_OK, kLayoutOk, kClosebtn, IDCANCEL},
      {MB_OKCANCEL, kLayoutOkCancel, kBtnOk, IDOK},
      {MB_OKCANCEL, kLayoutOkCancel, kBtnCancel, IDCANCEL},
      {MB_OKCANCEL, kLayoutOkCancel, kClosebtn, IDCANCEL},
      {MB_YESNO, kLayoutYesNo, kBtnYes, IDYES},
      {MB_YESNO, kLayoutYesNo, kBtnNo, IDNO},
      {MB_YESNO, kLayoutYesNo, kClosebtn, IDCANCEL},
  };
  // One owner serves all the cases, so a box that left it disabled would spoil the ones after it.
  CParentWnd owner;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " " << CString(c.button).ToUtf8());
    std::wstring visibleRows;
    CDuiString title, message, windowTitle;
    bool ownerEnabled = true;
    AnswerNextModal([&](UIDriver& ui) {
      for (LPCTSTR row : {kLayoutOk, kLayoutOkCancel, kLayoutYesNo}) {
        // The names are joined, so the later comparison with c.row holds only if that row alone is
        // visible; two visible rows would give a longer string.
        if (ui.IsVisible(row)) visibleRows += row;
      }
      title = ui.GetText(kLabelTitle);
      message = ui.GetText(kLabelMsg);
      wchar_t text[64] = {};
      GetWindowTextW(ui.GetHWND(), text, 64);
      windowTitle = text;
      ownerEnabled = IsWindowEnabled(owner) != FALSE;
      // Clicks on a label or on nothing in particular do nothing.
      ui.Click(kLabelMsg);
      // Wrapping c.button compares the names by text, where two raw pointers would be compared by
      // address.
      if (CDuiString(c.button) == kClosebtn) ui.Click(kClosebtn);
      else EXPECT_TRUE(ClickIn(ui, c.row, c.button));
    });
    EXPECT_EQ(ShowMessageBox(owner, L"Confirmation", L"Are you sure you want to exit?", c.type), c.code);
    EXPECT_EQ(visibleRows, c.row);
    EXPECT_EQ(title, L"Confirmation");
    EXPECT_EQ(windowTitle, L"Confirmation");
    EXPECT_EQ(message, L"Are you sure you want to exit?");
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
}

TEST_F(MessageBoxTest, AnUnknownTypeLeavesTheRowsAsTheLayoutHasThem) {
  // Each flag starts at the opposite of what is expected, so a lambda that did not run fails the
  // test.
  bool ok = false, okCancel = true, yesNo = true;
  AnswerNextModal([&](UIDriver& ui) {
    ok = ui.IsVisible(kLayoutOk);
    okCancel = ui.IsVisible(kLayoutOkCancel);
    yesNo = ui.IsVisible(kLayoutYesNo);
    ui.Click(kClosebtn);
  });
  // Type 2 is none of MB_OK (0), MB_OKCANCEL (1) and MB_YESNO (4), so the visibility set in the
  // layout stands.
  EXPECT_EQ(ShowMessageBox(nullptr, L"Error", L"Restore failed.", 2), IDCANCEL);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(okCancel);
  EXPECT_FALSE(yesNo);
}

// A text exactly width pixels wide in a font of this size under the headless
// metrics (narrow characters half the size, East Asian ones the full size).
std::wstring TextOfWidth(int fontSize, int width) {
  // At least 1, so that the remainder below is not taken by zero for a font size of 1.
  const int narrow = std::max(1, fontSize / 2);
  // Tries ever more wide characters until narrow ones fill the rest exactly. For size 13 and width
  // 449, narrow is 6 and five wide characters take 65, leaving 384, which is 64 narrow ones.
  for (int wide = 0; wide * fontSize <= width; ++wide) {
    const int rest = width - wide * fontSize;
    if (rest % narrow == 0) return std::wstring(static_cast<size_t>(wide), L'\x4E2D') + std::wstring(static_cast<size_t>(rest / narrow), L'a');
  }
  // An even size can fail: a wide character then equals two narrow ones and cannot change the
  // remainder, so size 14 does not reach 449.
  return L"";
}

TEST_F(MessageBoxTest, MessagesWiderThan449PixelsInFontOneAreLeftAligned) {
  // Font 1 as the layout declares it.
  CPaintManagerUI probe;
  CPaintManagerUI::SetResourcePath((dir_ / "skin/").wstring().c_str());
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"MessageBox.xml", nullptr, nullptr, &probe);
  ASSERT_NE(root, nullptr);
  // The controls were built only so that parsing would register the layout's fonts in probe; the
  // tree itself can go at once.
  CControlUI::Destroy(root);
  const int size = probe.GetFontInfo(1).iSize;

  // 449 and 450 sit on either side of the limit: 449 is still centred, and one pixel more turns
  // the text to the left.
  struct Case {
    int width;
    const wchar_t* align;
  } cases[] = {{449, L"center"}, {450, L"left"}, {12, L"center"}, {900, L"left"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::wstring text = TextOfWidth(size, c.width);
    ASSERT_FALSE(text.empty()) << "no text of that width in a " << size << "-pixel font";
    ASSERT_EQ(probe.GetTextExtent(text.c_str(), 1).cx, c.width);
    CDuiString align, shown;
    AnswerNextModal([&](UIDriver& ui) {
      align = static_cast<CLabelUI*>(ui.Find(kLabelMsg))->GetAlign();
      shown = ui.GetText(kLabelMsg);
      ui.Click(kClosebtn);
    });
    EXPECT_EQ(ShowMessageBox(nullptr, L"Confirmation", text.c_str(), MB_OK), IDCANCEL);
    EXPECT_EQ(align, c.align);
    EXPECT_EQ(shown, text.c_str());
  }
}

TEST_F(MessageBoxTest, TheTranslatedMessageIsWhatIsMeasured) {
  std::filesystem::create_directories(dir_ / "Language");
  // The stream is a temporary, so the file is closed before it is loaded. At six pixels a
  // character the translation takes 480, past the limit, while "Done." would take 30 and stay
  // centred.
  std::ofstream(dir_ / "Language" / "French.txt") << "Done.=" << std::string(80, 'x') << "\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"French"));
  CDuiString align;
  AnswerNextModal([&](UIDriver& ui) {
    align = static_cast<CLabelUI*>(ui.Find(kLabelMsg))->GetAlign();
    ui.Click(kClosebtn);
  });
  ShowMessageBox(nullptr, L"Confirmation", L"Done.", MB_OK);
  // The translations are shared static state and would carry over into later tests, so they are
  // cleared before the check.
  CTranslateManager::Clear();
  EXPECT_EQ(align, L"left");
}

}  // namespace
}  // namespace framework_test
