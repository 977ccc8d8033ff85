// The desktop program's windows in a language whose words are about 40 %
// longer than the English ones (the texts of the layouts and of the code),
// drawn on Qt (offscreen) with the theme's fonts: every page and inner tab
// of the main window at 1280 x 800 (a row in each list), every dialog
// layout and the system settings pages show each button, tab and label
// whole; a list's header columns stand where its rows' columns do (on the
// pages) and where they stand in English (in the dialogs); the daily and
// monthly reports show every column beside a readable Name; the "Total"
// label of every page's pager is as wide as its text and ends before its
// count; the settings menu and the import/export pop-up widen for their
// entries. The windows see a fixed list of network adapters, never this
// computer's.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/main/NetWorkDlg.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "gui/shell/setting/SystemSettingDlg.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/TestNetworkAdapters.h"
#include "tests/gui/shell/main/LongTextWindows.h"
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

// What is cut under root: texts that do not show whole, and multi-line
// texts with a word their label is too narrow for.
std::vector<std::wstring> CutTexts(CControlUI* root) {
  std::vector<CControlUI*> cut = CutTextControls(root);
  for (CControlUI* c : orvo::testing::WordsWiderThanTheirLabel(root)) {
    if (std::find(cut.begin(), cut.end(), c) == cut.end()) cut.push_back(c);
  }
  return Described(cut);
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
    folder_.WriteFile("Language/Long.txt", orvo::testing::LongLanguageFile(
                                               folder_.Root() / "skin", orvo::testing::ProgramSourceDirs(ORVO_SOURCE_ROOT)));
    LoadLongLanguage();
    QtBackend::Install();
    CppSQLite3Statement account = GetThreadDB()->CompileStatement(
        L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, 'Long')");
    account.BindText(1, GetTextMD5String(L"administrator"));
    account.BindText(2, HashPassword(L"correct-horse"));
    account.ExecuteDML();
    SetSessionOperatorName(L"administrator");
    orvo::testing::FillLongTextRows();
    // The main window stores the one adapter and opens no network dialog.
    gui_test::UseNetworkAdapters(gui_test::OneNetworkAdapter());
  }
  void TearDown() override { CTranslateManager::Clear(); }

  void LoadLongLanguage() {
    ASSERT_TRUE(CTranslateManager::LoadLanguageFile((folder_.Root() / "Language" / "Long.txt").wstring().c_str()));
  }
  static void Settle() { QtBackend::Instance().ProcessPending(20); }

  // Runs a pop-up and answers the texts that are cut in it; *rc gets its
  // place.
  static std::vector<std::wstring> CutInPopup(const wchar_t* className, const std::function<void()>& show, RECT* rc) {
    std::vector<std::wstring> cut{L"(not shown)"};
    orvo::ui::PostTask(std::this_thread::get_id(), [&] {
      const HWND h = FindWindowW(className, nullptr);
      auto* popup = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
      if (!popup) return;
      QtBackend::Instance().ProcessPending(20);
      cut = CutTexts(popup->GetPaintManager()->GetRoot());
      GetWindowRect(h, rc);
      DestroyWindow(h);
    });
    show();
    return cut;
  }

  // Each tab of a dialog layout, shown in the language loaded: what is cut
  // in it, and where its lists' header columns begin.
  struct DialogLook {
    std::map<std::wstring, std::vector<std::wstring>> cut;
    std::map<std::wstring, std::vector<std::wstring>> headers;
  };
  static DialogLook LookOf(const std::filesystem::path& layout) {
    DialogLook look;
    orvo::ui::qt::LayoutWindow window(layout.wstring());
    const HWND h = window.CreateDuiWindow(nullptr, L"", 0, 0);
    if (!h) {
      look.cut[L""] = {L"(not built)"};
      return look;
    }
    window.ShowWindow(true, false);
    Settle();
    CControlUI* root = window.GetPaintManager()->GetRoot();
    orvo::testing::ForEachTab(root, Settle, [&](const std::wstring& tab) {
      look.cut[tab] = CutTexts(root);
      look.headers[tab] = orvo::testing::HeaderColumnStarts(root);
    });
    DestroyWindow(h);
    return look;
  }

  orvo::testing::TempProgramFolder folder_;
};

TEST_F(LongLanguageTest, EveryPageShowsItsTextsWholeAndEveryTotalEndsBeforeItsCount) {
  CMainWnd wnd;
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0), nullptr);
  wnd.ResizeClient(1280, 800);
  CPaintManagerUI* pm = wnd.GetPaintManager();
  // The "Total" labels of the page shown: as wide as their text at least,
  // the count after them. Answers how many there were.
  auto checkTotals = [&] {
    std::vector<CControlUI*> totals;
    pm->GetRoot()->FindControl(
        [](CControlUI* c, LPVOID data) -> CControlUI* {
          if (c->GetText().Left(5) == L"Total" && c->IsAutoTransText()) static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
          return nullptr;
        },
        &totals, UIFIND_VISIBLE);
    for (CControlUI* total : totals) {
      const int font = static_cast<CLabelUI*>(total->GetInterface(L"Label"))->GetFont();
      EXPECT_GE(total->GetWidth(), pm->GetTextExtent(total->GetDisplayText(), font).cx);
      auto* line = static_cast<CContainerUI*>(total->GetParent()->GetInterface(L"Container"));
      const int at = line->GetItemIndex(total);
      EXPECT_LT(at + 1, line->GetCount());
      if (at + 1 < line->GetCount()) {
        EXPECT_GT(line->GetItemAt(at + 1)->GetPos().left, total->GetPos().right);
      }
    }
    return static_cast<int>(totals.size());
  };

  std::vector<std::wstring> pages;
  int pagers = 0;
  orvo::testing::ForEachMainPage(
      wnd, [&] { Settle(); orvo::ui::testing::UIDriver(pm).Layout(); },
      [&](const std::wstring& page) {
        SCOPED_TRACE(CString(page).ToUtf8());
        pages.push_back(page);
        EXPECT_EQ(CutTexts(pm->GetRoot()), std::vector<std::wstring>{});
        EXPECT_EQ(orvo::testing::MisalignedColumns(pm->GetRoot()), std::vector<std::wstring>{});
        EXPECT_EQ(orvo::testing::ColumnsPastTheList(pm->GetRoot()), std::vector<std::wstring>{});
        pagers += checkTotals();
      });
  // The devices and personnel pages, the eight pages of each module, the
  // door log's two tabs and the reports' three.
  EXPECT_EQ(pages.size(), 2u + 8u + 2u + 8u + 3u);
  EXPECT_GE(pagers, 14);
  DestroyWindow(wnd.GetHWND());
}

// The daily and monthly reports' lists, on the ordinary screen the program
// is used maximised on (1280 pixels) in English and in the longer
// language, and on a wider one: every column inside the list and under its
// header title, the Name column at least 120 pixels and given what a wider
// window adds. English titles show whole; a title of the longer language
// that cannot ends in "…" and shows whole as its tool tip.
TEST_F(LongLanguageTest, TheReportListsShowEveryColumnBesideAReadableName) {
  struct Case {
    bool english;
    int width;
  };
  struct Report {
    const wchar_t* tab;
    const wchar_t* nameCell;
  };
  const Report reports[] = {{L"report_btn_daily", L"Report_daily_lab_name"},
                            {L"report_btn_monthly", L"Monthly_lab_name"}};
  std::map<std::pair<std::wstring, int>, int> englishNameWidth;
  for (const Case& c : {Case{true, 1280}, Case{false, 1280}, Case{true, 1600}}) {
    SCOPED_TRACE(std::string(c.english ? "English at " : "longer language at ") + std::to_string(c.width));
    if (c.english) CTranslateManager::Clear();
    else LoadLongLanguage();
    CMainWnd wnd;
    ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0), nullptr);
    wnd.ResizeClient(c.width, 800);
    CPaintManagerUI* pm = wnd.GetPaintManager();
    const auto settle = [&] { Settle(); orvo::ui::testing::UIDriver(pm).Layout(); };
    for (const Report& report : reports) {
      SCOPED_TRACE(CString(report.tab).ToUtf8());
      ASSERT_TRUE(orvo::testing::ShowReportTab(wnd, settle, report.tab));
      CControlUI* root = pm->GetRoot();
      EXPECT_EQ(CutTexts(root), std::vector<std::wstring>{});
      EXPECT_EQ(orvo::testing::MisalignedColumns(root), std::vector<std::wstring>{});
      EXPECT_EQ(orvo::testing::ColumnsPastTheList(root), std::vector<std::wstring>{});
      CControlUI* name = pm->FindControl(report.nameCell);
      ASSERT_NE(name, nullptr);
      // The cell or the column it shares with the Personnel ID.
      CControlUI* column = name->GetParent()->GetInterface(L"VerticalLayout") ? name->GetParent() : name;
      EXPECT_GE(column->GetWidth(), 120);
      if (c.english) englishNameWidth[{report.tab, c.width}] = column->GetWidth();
      for (CLabelUI* title : orvo::testing::ElidedHeaderTitles(root)) {
        EXPECT_FALSE(c.english) << WStringToUtf8(title->GetDisplayText().str());
        EXPECT_EQ(title->GetToolTip(), title->GetDisplayText());
      }
    }
    DestroyWindow(wnd.GetHWND());
  }
  for (const Report& report : reports) {
    const std::pair<std::wstring, int> wide{report.tab, 1600}, ordinary{report.tab, 1280};
    EXPECT_EQ(englishNameWidth[wide], englishNameWidth[ordinary] + 320) << CString(report.tab).ToUtf8();
  }
}

TEST_F(LongLanguageTest, EveryDialogShowsItsTextsWholeAndKeepsItsColumnsWhereEnglishHasThem) {
  const std::vector<std::filesystem::path> layouts = orvo::testing::DialogLayouts(folder_.Root() / "skin");
  ASSERT_GE(layouts.size(), 40u);
  for (const std::filesystem::path& layout : layouts) {
    SCOPED_TRACE(layout.filename().string());
    CTranslateManager::Clear();
    const DialogLook english = LookOf(layout);
    LoadLongLanguage();
    const DialogLook longer = LookOf(layout);
    for (const auto& [tab, cut] : longer.cut) {
      SCOPED_TRACE(CString(tab).ToUtf8());
      EXPECT_EQ(cut, std::vector<std::wstring>{});
    }
    EXPECT_EQ(longer.headers, english.headers);
  }
}

// The system settings pages; the network page and the network dialog also
// with nothing to choose, where they say why.
TEST_F(LongLanguageTest, TheSystemSettingsPagesAndTheNetworkDialogShowTheirTextsWhole) {
  struct Case {
    const wchar_t* page;  // null: the network dialog
    bool noAdapter;
  };
  const Case cases[] = {{kSystemBtnLanguage, false}, {kSystemBtnNetwork, false}, {kSystemBtnNetwork, true},
                        {kSystemBtnPassword, false}, {kSystemBtnSmtp, false},    {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page ? CString(c.page).ToUtf8() : "network dialog");
    SCOPED_TRACE(c.noAdapter ? "no adapter besides the loopback" : "one adapter");
    gui_test::UseNetworkAdapters(c.noAdapter ? gui_test::LoopbackOnly() : gui_test::OneNetworkAdapter());
    std::vector<std::wstring> cut{L"(not shown)"};
    bool explained = false;
    orvo::ui::PostTask(std::this_thread::get_id(), [&] {
      const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
      auto* dialog = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
      if (!dialog) return;
      CPaintManagerUI* pm = dialog->GetPaintManager();
      if (c.page) {
        if (CControlUI* button = pm->FindControl(c.page)) button->Activate();
      }
      Settle();
      cut = CutTexts(pm->GetRoot());
      const CControlUI* none = pm->FindControl(kLabNetworkNone);
      explained = none && none->IsVisible();
      DestroyWindow(h);
    });
    if (c.page) {
      CSystemSettingDlg dlg(nullptr);
      dlg.ShowModal();
    } else {
      CNetWorkDlg dlg(nullptr);
      dlg.ShowModal();
    }
    EXPECT_EQ(cut, std::vector<std::wstring>{});
    if (c.noAdapter) {
      EXPECT_TRUE(explained) << "the label that says why the lists are empty is shown";
    }
  }
}

TEST_F(LongLanguageTest, TheMenusWidenFromTheEdgeTheyShareWithTheirButton) {
  CMainWnd wnd;
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0), nullptr);
  wnd.ResizeClient(1280, 800);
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
  // The export and the import pop-up: their entries' texts are set by the
  // code.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(CutInPopup(kFileOperationDlgClassName,
                         [&] {
                           CFileOperationDlg popup(mode, wnd.GetHWND());
                           popup.SetPopupRect(RECT{300, 140, 480, 221});
                           popup.ShowPopup();
                         },
                         &shown),
              std::vector<std::wstring>{});
    EXPECT_EQ(shown.left, 300);
    EXPECT_GT(shown.right, 480);
  }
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
