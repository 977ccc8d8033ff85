// Layout of a window built from a layout file with nested layouts.
#include <gtest/gtest.h>

#include "tests/platform/duilib/TestWindow.h"

using orvo::ui::testing::UIDriver;

namespace {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::ui::testing::Headless().Reset();
    ASSERT_NE(window_.CreateDuiWindow(nullptr, L"Layout", WS_POPUP | WS_VISIBLE), nullptr);
  }
  CTestWindow window_{TestData(), L"layouts.xml"};
};

struct PosCase {
  const wchar_t* name;
  RECT expected;
};

TEST_F(LayoutTest, ControlsGetTheirComputedPositions) {
  // Window 400 x 300, root inset 10 and child padding 5: header 40, tiles 110
  // and footer 30 are fixed, the body takes the remaining 85.
  const PosCase cases[] = {
      {L"root", {0, 0, 400, 300}},
      {L"header", {10, 10, 390, 50}},
      {L"body", {10, 55, 390, 140}},
      {L"tiles", {10, 145, 390, 255}},
      {L"footer", {10, 260, 390, 290}},
      // horizontal: fixed widths, a stretched label, padding and child padding
      {L"btn_a", {12, 12, 112, 48}},
      {L"lab_title", {116, 12, 316, 48}},
      {L"btn_b", {320, 18, 380, 42}},
      // vertical with inset: fixed, stretched, padded
      {L"side", {10, 55, 130, 140}},
      {L"side_1", {15, 60, 125, 90}},
      {L"side_2", {15, 92, 125, 110}},
      {L"side_3", {19, 115, 125, 135}},
      // tab: the selected page fills the tab; fixed size inside it
      {L"tabs", {130, 55, 390, 140}},
      {L"page_1", {130, 55, 390, 140}},
      {L"page_1_btn", {130, 55, 180, 75}},
      // tile: three fixed columns of 100 x 50 cells, 10 apart
      {L"tile_1", {10, 145, 110, 195}},
      {L"tile_2", {120, 145, 220, 195}},
      {L"tile_3", {230, 145, 330, 195}},
      {L"tile_4", {10, 205, 110, 255}},
      // float: fixed offset and size inside its parent
      {L"float_btn", {15, 265, 75, 285}},
  };
  UIDriver ui(window_.GetPaintManager());
  for (const PosCase& c : cases) {
    SCOPED_TRACE(CString(c.name).ToUtf8());
    const RECT rc = ui.GetPos(c.name);
    EXPECT_EQ(rc.left, c.expected.left);
    EXPECT_EQ(rc.top, c.expected.top);
    EXPECT_EQ(rc.right, c.expected.right);
    EXPECT_EQ(rc.bottom, c.expected.bottom);
  }
}

TEST_F(LayoutTest, TabSelectionShowsOnlyTheSelectedPageAndRelayouts) {
  UIDriver ui(window_.GetPaintManager());
  EXPECT_FALSE(ui.IsVisible(L"page_0"));
  EXPECT_TRUE(ui.IsVisible(L"page_1_btn"));
  auto* tabs = ui.FindAs<CTabLayoutUI>(L"tabs", L"TabLayout");
  ASSERT_NE(tabs, nullptr);
  EXPECT_FALSE(tabs->SelectItem(5));
  ASSERT_TRUE(tabs->SelectItem(0));
  EXPECT_TRUE(ui.IsVisible(L"page_0"));
  EXPECT_FALSE(ui.IsVisible(L"page_1"));
  // A control inside a hidden page is not visible, though its own flag is.
  EXPECT_FALSE(ui.IsVisible(L"page_1_btn"));
  EXPECT_TRUE(ui.Find(L"page_1_btn")->IsOwnVisible());
  const RECT rc = ui.GetPos(L"page_0");
  EXPECT_EQ(rc.left, 130);
  EXPECT_EQ(rc.right, 390);
}

TEST_F(LayoutTest, HiddenChildGivesItsRoomToTheStretchedOnes) {
  UIDriver ui(window_.GetPaintManager());
  ui.Find(L"btn_b")->SetVisible(false);
  // 376 less btn_a (100) and one child padding (4).
  const RECT rc = ui.GetPos(L"lab_title");
  EXPECT_EQ(rc.left, 116);
  EXPECT_EQ(rc.right, 388);
}

TEST_F(LayoutTest, ResizingTheWindowLaysOutAgain) {
  UIDriver ui(window_.GetPaintManager());
  window_.ResizeClient(500, 300);
  EXPECT_EQ(ui.GetPos(L"lab_title").right, 416);
  EXPECT_EQ(ui.GetPos(L"btn_b").right, 480);
}

TEST_F(LayoutTest, FindControlMatchesWholeNamesWithCase) {
  UIDriver ui(window_.GetPaintManager());
  CPaintManagerUI* pm = window_.GetPaintManager();
  EXPECT_EQ(pm->FindControl(L"btn_a")->GetName(), L"btn_a");
  EXPECT_EQ(pm->FindControl(L"BTN_A"), nullptr);
  EXPECT_EQ(pm->FindControl(L"btn_"), nullptr);
  EXPECT_EQ(pm->FindControl(L""), nullptr);
  auto* side = ui.FindAs<CContainerUI>(L"side", L"Container");
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->FindSubControl(L"side_2"), pm->FindControl(L"side_2"));
  EXPECT_EQ(side->FindSubControl(L"btn_a"), nullptr);
  EXPECT_EQ(pm->FindSubControlByName(pm->FindControl(L"tabs"), L"page_1_btn"), pm->FindControl(L"page_1_btn"));
  // Fonts and defaults come from the Window element.
  EXPECT_EQ(pm->GetFontInfo(1).iSize, 16);
  EXPECT_TRUE(pm->GetFontInfo(1).bBold);
  EXPECT_EQ(pm->GetFontInfo(99).iSize, 12);
  EXPECT_EQ(ui.FindAs<CButtonUI>(L"btn_a", L"Button")->GetTextColor(), 0xFF333333u);
}

TEST(DocsExample, TheExampleWindowLoadsAndWorks) {
  orvo::ui::testing::Headless().Reset();
  CTestWindow window(CString::FromUtf8(ORVO_DOCS_EXAMPLES).str(), L"ExampleDlg.xml");
  ASSERT_NE(window.CreateDuiWindow(nullptr, L"Example", WS_POPUP | WS_VISIBLE), nullptr);
  UIDriver ui(window.GetPaintManager());
  RECT rc = ui.GetPos(L"btn_ok");
  EXPECT_EQ(rc.left, 158);
  EXPECT_EQ(rc.top, 68);
  EXPECT_EQ(rc.right, 248);
  EXPECT_EQ(rc.bottom, 98);
  EXPECT_FALSE(ui.IsVisible(L"lab_error"));
  EXPECT_TRUE(ui.TypeText(L"edit_name", L"Front door"));
  EXPECT_EQ(ui.GetText(L"edit_name"), L"Front door");
}

}  // namespace
