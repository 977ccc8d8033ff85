// The store-error guard: a database error in a window handler is logged,
// shown once and leaves the window open and as it was.
#include <functional>
#include <stdexcept>

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "tests/gui/shell/common/CommonTestSupport.h"
#include "tests/support/LogCapture.h"

namespace common_test {
namespace {

class CGuardedDlg : public COrvoBaseDlg {
 public:
  explicit CGuardedDlg(std::function<int()> load) : COrvoBaseDlg(L"Guarded", nullptr), load_(std::move(load)) {}
  bool finished = false;

 protected:
  CDuiString GetSkinFile() override { return L"TestCommonWnd.xml"; }
  void OnLoad(TNotifyUI&) {
    finished = RunGuarded(GetHWND(), LOG_FUNC, [&] {
      const int count = load_();  // read first, show last
      m_pm.FindControl(L"lab_count")->SetText(std::to_wstring(count).c_str());
    });
  }
  void OnOk(TNotifyUI&) { Close(1); }
  DUI_DECLARE_MESSAGE_MAP()

 private:
  std::function<int()> load_;
};

DUI_BEGIN_MESSAGE_MAP(CGuardedDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(L"btn_load", CGuardedDlg::OnLoad)
DUI_ON_CLICK_CTRNAME(L"btn_ok", CGuardedDlg::OnOk)
DUI_END_MESSAGE_MAP()

using StoreGuardTest = ProgramFolderTest;

TEST_F(StoreGuardTest, AFailingStoreCallLeavesTheWindowOpenAndShowsOneMessage) {
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::function<int()> load;
    bool fails;
    std::wstring logged;
  } cases[] = {
      {"no error", [] {}, [] { return static_cast<int>(CAccountManager::GetInstance()->GetChildDepartments(0).size()); },
       false, L""},
      {"other error", [] {}, []() -> int { throw std::runtime_error("disk full"); }, true,
       L"CGuardedDlg::OnLoad: -1 disk full"},
      {"store error", [] { Exec(L"DROP TABLE Department;"); },
       [] { return static_cast<int>(CAccountManager::GetInstance()->GetChildDepartments(0).size()); }, true,
       L"CGuardedDlg::OnLoad: 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    LogCapture log;
    CGuardedDlg dlg(c.load);
    MessageSeen seen;
    CDuiString labelAfter;
    bool openAfter = false;
    AnswerNextModal([&](UIDriver& ui) {
      if (c.fails) AnswerMessageBox(&seen);
      ui.Click(L"btn_load");
      labelAfter = ui.GetText(L"lab_count");
      openAfter = IsWindowVisible(ui.GetHWND()) != FALSE;
      ui.Click(L"btn_ok");  // the window still works
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_TRUE(openAfter);
    EXPECT_EQ(dlg.finished, !c.fails);
    if (c.fails) {
      EXPECT_EQ(seen.caption, L"Confirmation");
      EXPECT_EQ(seen.text, L"Database error. Please try again.");
      EXPECT_EQ(labelAfter, L"unchanged");
      EXPECT_TRUE(log.Contains(c.logged)) << CString(log.Text()).ToUtf8();
    } else {
      EXPECT_EQ(labelAfter, L"0");
    }
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
  }
}

TEST_F(StoreGuardTest, TheLoggingFormOnlyLogs) {
  LogCapture log;
  Exec(L"DROP TABLE Department;");
  int rows = -1;
  // No message box: none is answered, and a box would wait in vain.
  EXPECT_FALSE(RunLogged(L"CPage::OnTimer", [&] {
    rows = static_cast<int>(CAccountManager::GetInstance()->GetChildDepartments(0).size());
  }));
  EXPECT_EQ(rows, -1);
  EXPECT_TRUE(log.Contains(L"CPage::OnTimer: 1 ")) << CString(log.Text()).ToUtf8();
  EXPECT_TRUE(RunLogged(L"CPage::OnTimer", [&] { rows = 0; }));
  EXPECT_EQ(rows, 0);
}

TEST_F(StoreGuardTest, ARefreshThatKeepsFailingShowsOneBoxPerRunOfFailures) {
  LogCapture log;
  Exec(L"DROP TABLE Department;");
  CPeriodicRefresh refresh;
  const auto tick = [&] {
    return refresh.Run(nullptr, L"CPage::OnTimer",
                       [] { CAccountManager::GetInstance()->GetChildDepartments(0); });
  };
  // The first failing tick shows the box; the ticks that come while it is
  // open, and after it, show none (a box would wait in vain for an answer).
  MessageSeen seen;
  bool quietWhileOpen = false;
  orvo::ui::testing::AnswerNextModal([&](UIDriver& box) {
    seen.text = box.GetText(L"label_msg");
    quietWhileOpen = !tick() && refresh.IsFailing();
    gui_test::PressMessageBoxButton(box, L"btn_ok");
  });
  EXPECT_FALSE(tick());
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
  EXPECT_TRUE(quietWhileOpen);
  EXPECT_FALSE(tick());
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);

  // The database answers again: logged once; a later failure is a new run.
  Exec(L"CREATE TABLE Department (ID INTEGER PRIMARY KEY, Name TEXT, ParmentID INTEGER, LeafNode INTEGER, "
       L"Reserved TEXT);");
  EXPECT_TRUE(tick());
  EXPECT_TRUE(log.Contains(L"CPage::OnTimer: the database answers again.")) << CString(log.Text()).ToUtf8();
  Exec(L"DROP TABLE Department;");
  AnswerMessageBox(&seen);
  seen = MessageSeen{};
  EXPECT_FALSE(tick());
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
}

TEST_F(StoreGuardTest, WhileReadsArePausedARefreshDoesNotRunAndOnlyOneErrorBoxIsOpenAtATime) {
  CPeriodicRefresh refresh;
  int runs = 0;
  {
    CPeriodicReadsPause pause;
    CPeriodicReadsPause overlapping;
    EXPECT_TRUE(ArePeriodicReadsPaused());
    EXPECT_FALSE(refresh.Run(nullptr, L"CPage::OnTimer", [&] { ++runs; }));
  }
  EXPECT_FALSE(ArePeriodicReadsPaused());
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(refresh.Run(nullptr, L"CPage::OnTimer", [&] { ++runs; }));
  EXPECT_EQ(runs, 1);

  // An operator's action that fails while a database error box is open
  // adds no second box.
  bool second = true;
  orvo::ui::testing::AnswerNextModal([&](UIDriver& box) {
    second = RunGuarded(nullptr, L"CPage::OnClick", [] { throw std::runtime_error("disk full"); });
    EXPECT_FALSE(ShowDatabaseErrorBox(nullptr));
    gui_test::PressMessageBoxButton(box, L"btn_ok");
  });
  EXPECT_TRUE(ShowDatabaseErrorBox(nullptr));
  EXPECT_FALSE(second);
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

}  // namespace
}  // namespace common_test
