// The desktop program's windows in a language whose words are about 40 %
// longer than the English ones, drawn on Qt (offscreen) with the theme's
// fonts: the main window at 1280 x 800 on its devices and personnel pages,
// the settings menu and the import pop-up show every button, tab and label
// whole, and the "Total" label of every page's pager is as wide as its text
// and ends before its count.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <functional>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/LongLanguage.h"

namespace {

using orvo::ui::qt::QtBackend;
using orvo::testing::CutTextControls;
using orvo::testing::DescribeText;

std::vector<std::wstring> Described(const std::vector<CControlUI*>& controls) {
  std::vector<std::wstring> out;
  for (CControlUI* c : controls) out.push_back(DescribeText(c));
  return out;
}

class LongLanguageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "gui_shell_long_language_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  void SetUp() override {
    std::filesystem::copy(ORVO_SKIN_SOURCE, folder_.Root() / "skin", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(folder_.Root() / "Language");
    folder_.WriteFile("Language/Long.txt", orvo::testing::LongLanguageFile(folder_.Root() / "skin"));
    ASSERT_TRUE(CTranslateManager::LoadLanguageFile((folder_.Root() / "Language" / "Long.txt").wstring().c_str()));
    QtBackend::Install();
    CppSQLite3Statement account = GetThreadDB()->CompileStatement(
        L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, 'Long')");
    account.BindText(1, GetTextMD5String(L"administrator"));
    account.BindText(2, HashPassword(L"correct-horse"));
    account.ExecuteDML();
    SetSessionOperatorName(L"administrator");
    GetThreadDB()->ExecuteDML(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 1)");
  }
  void TearDown() override { CTranslateManager::Clear(); }

  // Runs a pop-up and answers the texts that are cut in it; *rc gets its
  // place.
  static std::vector<std::wstring> CutInPopup(const wchar_t* className, const std::function<void()>& show, RECT* rc) {
    std::vector<std::wstring> cut{L"(not shown)"};
    orvo::ui::PostTask(std::this_thread::get_id(), [&] {
      const HWND h = FindWindowW(className, nullptr);
      auto* popup = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
      if (!popup) return;
      QtBackend::Instance().ProcessPending(20);
      cut = Described(CutTextControls(popup->GetPaintManager()->GetRoot()));
      GetWindowRect(h, rc);
      DestroyWindow(h);
    });
    show();
    return cut;
  }

  orvo::testing::TempProgramFolder folder_;
};

TEST_F(LongLanguageTest, NoTextIsCutAndEveryTotalEndsBeforeItsCount) {
  CMainWnd wnd;
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0), nullptr);
  wnd.ResizeClient(1280, 800);
  CPaintManagerUI* pm = wnd.GetPaintManager();
  orvo::ui::testing::UIDriver ui(pm);
  auto settle = [&] {
    QtBackend::Instance().ProcessPending(20);
    ui.Layout();
  };
  // The "Total" labels of the page shown: as wide as their text at least,
  // the count after them.
  // The "Total" labels of the page shown: as wide as their text at least,
  // the count after them. Answers how many there were.
  auto checkTotals = [&](const std::wstring& page) {
    std::vector<CControlUI*> totals;
    pm->GetRoot()->FindControl(
        [](CControlUI* c, LPVOID data) -> CControlUI* {
          if (c->GetText().Left(5) == L"Total" && c->IsAutoTransText()) static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
          return nullptr;
        },
        &totals, UIFIND_VISIBLE);
    for (CControlUI* total : totals) {
      const int font = static_cast<CLabelUI*>(total->GetInterface(L"Label"))->GetFont();
      EXPECT_GE(total->GetWidth(), pm->GetTextExtent(total->GetDisplayText(), font).cx) << CString(page).ToUtf8();
      auto* line = static_cast<CContainerUI*>(total->GetParent()->GetInterface(L"Container"));
      const int at = line->GetItemIndex(total);
      EXPECT_LT(at + 1, line->GetCount()) << CString(page).ToUtf8();
      if (at + 1 < line->GetCount()) {
        EXPECT_GT(line->GetItemAt(at + 1)->GetPos().left, total->GetPos().right) << CString(page).ToUtf8();
      }
    }
    return static_cast<int>(totals.size());
  };

  settle();
  EXPECT_EQ(Described(CutTextControls(pm->GetRoot())), std::vector<std::wstring>{});
  int pagers = checkTotals(L"devices");
  ASSERT_TRUE(ui.Click(kBtnPersonnelManagement));
  settle();
  EXPECT_EQ(Described(CutTextControls(pm->GetRoot())), std::vector<std::wstring>{});
  pagers += checkTotals(L"personnel");

  // Each page of the access and attendance modules.
  for (const auto& [module, treeName] : {std::pair{kBtnAccessControl, L"tree_access"}, std::pair{kBtnAttendance, L"tree_attendance"}}) {
    ASSERT_TRUE(ui.Click(module));
    auto* tree = ui.FindAs<CTreeViewUI>(treeName, L"TreeView");
    ASSERT_NE(tree, nullptr);
    for (int i = 0; i < tree->GetCount(); ++i) {
      const CDuiString tab = tree->GetItemAt(i)->GetCustomAttribute(L"tab_index");
      if (tab.IsEmpty()) continue;
      ASSERT_TRUE(ui.ClickItem(treeName, i));
      settle();
      pagers += checkTotals(std::wstring(treeName) + L" " + tab.str());
    }
  }
  EXPECT_GE(pagers, 14);

  // The menus widen for their entries, from the edge they share with their
  // button.
  const RECT menuRect = CMainWnd::SettingMenuRect(RECT{500, 12, 604, 44});  // within the offscreen screen
  RECT shown{};
  EXPECT_EQ(CutInPopup(kSettingDlgClassName,
                       [&] {
                         CSettingDlg menu(wnd.GetHWND());
                         menu.SetPopupRect(menuRect);
                         menu.ShowPopup();
                       },
                       &shown),
            std::vector<std::wstring>{});
  EXPECT_EQ(shown.right, menuRect.right);
  EXPECT_LT(shown.left, menuRect.left);
  EXPECT_EQ(CutInPopup(kFileOperationDlgClassName,
                       [&] {
                         CFileOperationDlg popup(0, wnd.GetHWND());
                         popup.SetPopupRect(RECT{300, 140, 480, 221});
                         popup.ShowPopup();
                       },
                       &shown),
            std::vector<std::wstring>{});
  EXPECT_EQ(shown.left, 300);
  EXPECT_GT(shown.right, 480);
  // Near the screen's edge it moves back onto the screen.
  const LONG screen = GetSystemMetrics(SM_CXSCREEN);
  EXPECT_EQ(CutInPopup(kFileOperationDlgClassName,
                       [&] {
                         CFileOperationDlg popup(0, wnd.GetHWND());
                         popup.SetPopupRect(RECT{screen - 190, 140, screen - 10, 221});
                         popup.ShowPopup();
                       },
                       &shown),
            std::vector<std::wstring>{});
  EXPECT_EQ(shown.right, screen);
  EXPECT_GT(shown.right - shown.left, 180);
  DestroyWindow(wnd.GetHWND());
}

}  // namespace
