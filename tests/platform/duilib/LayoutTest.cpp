// Layout of a window built from a layout file with nested layouts.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/duilib/TestWindow.h"
#include "tests/support/TempDir.h"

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

// A translated text longer than the English one widens its label, button
// or option as far as the line has room. Headless metrics: 6 pixels a
// character of the default font.
TEST_F(LayoutTest, TranslatedTextsWidenTheirControlsAsFarAsTheLineHasRoom) {
  orvo::testing::TempDir dir("duilib-long-texts");
  std::ofstream(dir / "Long.txt") << "Total=Gesamtanzahl\nImport=Importieren\n";  // 72 and 66 pixels
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile((dir / "Long.txt").wstring().c_str()));
  const struct {
    const char* what;
    const wchar_t* markup;  // a line or column of that width, 32 high
    int width;
    const wchar_t* name;
    int expected;  // the control's width
  } cases[] = {
      {"room beside", L"<HorizontalLayout><Label name='c' text='Total' width='40' autotranstext='true'/><Control/></HorizontalLayout>",
       300, L"c", 72},
      {"padding counts",
       L"<HorizontalLayout><Button name='c' text='Import' width='84' textpadding='14,0,14,0' autotranstext='true'/>"
       L"<Control/></HorizontalLayout>",
       300, L"c", 94},
      {"wide enough already", L"<HorizontalLayout><Button name='c' text='Import' width='120' autotranstext='true'/><Control/></HorizontalLayout>",
       300, L"c", 120},
      {"no more room than 12 pixels for two",
       L"<HorizontalLayout><Button name='c' text='Import' width='84' textpadding='14,0,14,0' autotranstext='true'/>"
       L"<Button text='Import' width='84' textpadding='14,0,14,0' autotranstext='true'/></HorizontalLayout>",
       180, L"c", 90},
      {"a stretching text keeps what it needs",
       L"<HorizontalLayout><Label text='Total' autotranstext='true'/><Button name='c' text='Import' width='60' "
       L"autotranstext='true'/></HorizontalLayout>",
       136, L"c", 64},
      {"maximum width", L"<HorizontalLayout><Label name='c' text='Total' width='40' maxwidth='60' autotranstext='true'/><Control/></HorizontalLayout>",
       300, L"c", 60},
      {"ends in an ellipsis", L"<HorizontalLayout><Label name='c' text='Total' width='40' endellipsis='true' autotranstext='true'/><Control/></HorizontalLayout>",
       300, L"c", 40},
      {"several lines", L"<HorizontalLayout><Label name='c' text='Total' width='40' multiline='true' autotranstext='true'/><Control/></HorizontalLayout>",
       300, L"c", 40},
      {"shown as it is", L"<HorizontalLayout><Label name='c' text='Gesamtanzahl' width='40'/><Control/></HorizontalLayout>", 300, L"c", 40},
      {"an edit", L"<HorizontalLayout><Edit name='c' text='Total' width='40' autotranstext='true'/><Control/></HorizontalLayout>", 300, L"c", 40},
      {"across a column", L"<VerticalLayout><Option name='c' text='Import' width='40' autotranstext='true'/><Control/></VerticalLayout>",
       300, L"c", 66},
      {"across a narrow column", L"<VerticalLayout><Option name='c' text='Import' width='40' autotranstext='true'/></VerticalLayout>", 50,
       L"c", 50},
  };
  CPaintManagerUI* pm = window_.GetPaintManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDialogBuilder builder;
    auto* line = static_cast<CContainerUI*>(builder.Create(c.markup, nullptr, nullptr, pm));
    ASSERT_NE(line, nullptr);
    line->SetPos(RECT{0, 0, c.width, 32}, false);
    CControlUI* control = line->FindSubControl(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetWidth(), c.expected);
    // Nothing of the line goes past its end.
    for (int i = 0; i < line->GetCount(); ++i) EXPECT_LE(line->GetItemAt(i)->GetPos().right, c.width);
    CControlUI::Destroy(line);
  }

  // The count after a grown label starts where the label ends, and the
  // label is as wide as its text.
  CDialogBuilder builder;
  auto* pager = static_cast<CContainerUI*>(builder.Create(
      L"<HorizontalLayout childpadding='6'><Label name='total' text='Total' width='40' autotranstext='true'/>"
      L"<Label name='count' text='17' width='72'/><Control/><Button text='First' width='64'/></HorizontalLayout>",
      nullptr, nullptr, pm));
  pager->SetPos(RECT{0, 0, 400, 32}, false);
  CControlUI* total = pager->FindSubControl(L"total");
  EXPECT_GE(total->GetWidth(), pm->GetTextExtent(total->GetDisplayText(), -1).cx);
  EXPECT_EQ(pager->FindSubControl(L"count")->GetPos().left, total->GetPos().right + 6);
  CControlUI::Destroy(pager);
  CTranslateManager::Clear();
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
