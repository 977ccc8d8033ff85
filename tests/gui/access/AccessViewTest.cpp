// The access module shell: its pages, the navigation tree and the timers it
// passes on.
#include <fstream>

#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {
namespace {

using AccessViewTest = AccessTest;

TEST_F(AccessViewTest, HoldsItsEightPagesAndShowsTheRealtimeMonitorFirst) {
  Open();
  CTabLayoutUI* tab = Access()->GetTabLayout();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetCount(), 8);
  EXPECT_EQ(tab->GetCurSel(), kTabRealtime);
  ASSERT_NE(Page(), nullptr);
  // The tab index constants must match the order of the pages in the layout, or the tree would
  // open the wrong page.
  EXPECT_EQ(tab->GetItemAt(kTabRealtime), Page());
  EXPECT_TRUE(Page()->IsVisible());
  auto* tree = static_cast<CTreeViewUI*>(Ui().Find(L"tree_access"));
  EXPECT_EQ(tree->GetItemAt(tree->GetCurSel()), Ui().Find(L"treenode_access_realtime")) << "the tree shows it";
}

TEST_F(AccessViewTest, ATreeNodeShowsThePageOfItsTabIndex) {
  AddDevice(L"Front door", 1);
  Open();
  CTabLayoutUI* tab = Access()->GetTabLayout();
  // The cases share one window, so each starts from the tab the one before left. "x7" has no
  // leading number and acts as 0, which moves Holidays to Schedules; "4abc" counts as 4. "12" lies
  // beyond the eight pages and leaves the tab alone.
  const struct {
    const wchar_t* tabIndex;  // null: no attribute
    int shown;                // the tab shown afterwards
  } cases[] = {
      {L"5", kTabDoorLog},  {L"1", kTabHolidays}, {L"x7", kTabSchedules}, {L"", kTabSchedules},
      {nullptr, kTabSchedules}, {L"12", kTabSchedules}, {L"3", kTabRealtime}, {L"4abc", kTabAntiPassback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tabIndex ? CString(c.tabIndex).ToUtf8() : "none");
    CTreeNodeUI node;
    // A missing attribute and an empty one are separate cases, so nothing is added for null.
    if (c.tabIndex) node.AddCustomAttribute(kAttrTabIndex, c.tabIndex);
    Access()->SelectPage(&node);
    EXPECT_EQ(tab->GetCurSel(), c.shown);
  }
  // A null node changes nothing either.
  Access()->SelectPage(nullptr);
  EXPECT_EQ(tab->GetCurSel(), kTabAntiPassback);
}

TEST_F(AccessViewTest, ClickingTheTreeSwitchesPagesAndReloadsTheRealtimePage) {
  const int front = AddDevice(L"Front door", 1);
  Open();
  CTreeViewUI* tree = static_cast<CTreeViewUI*>(Ui().Find(L"tree_access"));
  ASSERT_NE(tree, nullptr);
  // Turns a node's name into the row index ClickItem expects, computed anew for every click.
  auto rowOf = [&](const wchar_t* name) { return tree->GetItemIndex(Ui().Find(name)); };
  ASSERT_TRUE(Ui().ClickItem(L"tree_access", rowOf(L"treenode_access_door_log")));
  EXPECT_EQ(Access()->GetTabLayout()->GetCurSel(), kTabDoorLog);
  EXPECT_FALSE(Page()->IsVisible());

  // Added while the realtime page is hidden, so its tile can only come from the reload on
  // selection.
  const int back = AddDevice(L"Back door", 1);
  ASSERT_TRUE(Ui().ClickItem(L"tree_access", rowOf(L"treenode_access_realtime")));
  EXPECT_EQ(Access()->GetTabLayout()->GetCurSel(), kTabRealtime);
  EXPECT_NE(Page()->FindDoorTile(front), nullptr);
  EXPECT_NE(Page()->FindDoorTile(back), nullptr) << "selecting the page reloads it";

  // A group node leads nowhere.
  ASSERT_TRUE(Ui().ClickItem(L"tree_access", rowOf(L"treenode_access_records")));
  EXPECT_EQ(Access()->GetTabLayout()->GetCurSel(), kTabRealtime);
}

TEST_F(AccessViewTest, ComingBackToTheModuleReloadsTheRealtimePage) {
  Open();
  const int id = AddDevice(L"Front door", 1);
  // Shows that the new row alone does not change the open page, so the tile below is due to
  // RefreshCurrentPage.
  EXPECT_EQ(Page()->FindDoorTile(id), nullptr);
  Access()->RefreshCurrentPage();
  EXPECT_NE(Page()->FindDoorTile(id), nullptr);
}

TEST_F(AccessViewTest, OnlyTheRealtimeTimersReachTheRealtimePage) {
  ConnectLink();
  Open();
  const int id = AddDevice(L"Front door", 0);
  Access()->RefreshCurrentPage();
  // Changes the database behind the page's back: the tile stays offline until something makes the
  // page read again.
  Exec(L"UPDATE Devices SET State=1");
  // 100 and 103 lie just outside the realtime timers 101 and 102.
  for (UINT other : {100u, 103u, 301u}) Access()->OnTimer(other);
  EXPECT_FALSE(Page()->FindDoorTile(id)->IsOnline());
  Access()->OnTimer(kRealtimeRefreshTimerId);
  EXPECT_TRUE(Page()->FindDoorTile(id)->IsOnline());
}

TEST_F(AccessViewTest, AMisspeltPageElementBecomesAPlainButton) {
  // Edits the copy in the temporary skin folder, before Open, because the layout is read when the
  // window is made.
  std::ifstream in(folder_.Root() / "skin" / "AccessView.xml");
  std::string layout((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string element = "<AccessRealtimeMonitoringView/>";
  // If the element were not in the layout, find would give npos and replace would throw, so the
  // test cannot pass on an unchanged file.
  layout.replace(layout.find(element), element.size(), "<AccessRealtimeMonitoringViewX/>");
  // The unnamed stream closes at the end of this statement, so the file is complete before Open
  // reads it.
  std::ofstream(folder_.Root() / "skin" / "AccessView.xml") << layout;
  Open();
  EXPECT_EQ(Page(), nullptr);
  // The unknown element still takes its place in the tab, so the pages after it keep their
  // indexes.
  CControlUI* third = Access()->GetTabLayout()->GetItemAt(kTabRealtime);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->GetInterface(L"Button"), nullptr);
  // Nothing reaches the missing page.
  Access()->OnTimer(kRealtimeRefreshTimerId);
  // Passes by not crashing: the timer and the refresh must cope with a null realtime page.
  Access()->RefreshCurrentPage();
}

}  // namespace
}  // namespace access_test
