// The selection drop-down: its title, the select-all option, what OK hands
// back, the close on focus loss, and where it is placed.
#include <gtest/gtest.h>

#include <vector>

#include "gui/access/CommonSelectDlg.h"
#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {
namespace {

// Ids count up from 10 in list order, so the second entry has ID 11. The round trip through the
// dialog is checked against that.
std::vector<CommonSelectItem> Entries(std::initializer_list<std::pair<const wchar_t*, bool>> entries) {
  std::vector<CommonSelectItem> items;
  int id = 10;
  for (const auto& [text, selected] : entries) items.push_back({id++, text, selected});
  return items;
}

// Reduces a list to its flags, so a whole selection can be compared in one expectation.
std::vector<bool> Ticks(const std::vector<CommonSelectItem>& items) {
  std::vector<bool> ticks;
  for (const CommonSelectItem& item : items) ticks.push_back(item.Selected);
  return ticks;
}

// The separator U+3001 stands only between ticked texts: A, B and C ticked with D left out gives
// two separators and no gap for D. Nothing ticked and no entries at all both give an empty string.
TEST(JoinSelectedTexts, JoinsTheSelectedEntriesInOrder) {
  EXPECT_EQ(JoinSelectedTexts(Entries({{L"A", true}, {L"D", false}, {L"B", true}, {L"C", true}})),
            CString(L"A\u3001B\u3001C"));
  EXPECT_EQ(JoinSelectedTexts(Entries({{L"Only", true}})), CString(L"Only"));
  EXPECT_EQ(JoinSelectedTexts(Entries({{L"A", false}})), CString());
  EXPECT_EQ(JoinSelectedTexts({}), CString());
}

// The tests share one route: Show builds a new dialog over owner_, the answer acts on it while it
// is open, and the return code and entries are checked after it has closed.
class CommonSelectDlgTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    owner_.CreateDuiWindow(nullptr, L"Owner", WS_POPUP | WS_VISIBLE);
  }
  void TearDown() override {
    // The handle is tested first because the owner may already be gone by now. It goes before the
    // base class tears down what it set up earlier.
    if (IsWindow(owner_.GetHWND())) DestroyWindow(owner_.GetHWND());
    AccessTest::TearDown();
  }
  // Shows a drop-down with the entries; `answer` runs in it.
  int Show(const std::vector<CommonSelectItem>& entries, const std::function<void(UIDriver&)>& answer,
           std::vector<CommonSelectItem>* result = nullptr, RECT rc = RECT{300, 200, 510, 434}) {
    CCommonSelectDlg drop(owner_.GetHWND());
    drop.SetRect(rc);
    for (const CommonSelectItem& entry : entries) drop.AddItem(entry);
    // Must be registered before ShowModal, which returns only once the dialog has closed; the
    // answer therefore has to bring about the close.
    AnswerNextModal(answer);
    const int code = drop.ShowModal();
    // Read after the close but while the dialog object still exists. The assignment replaces
    // whatever the caller's vector held.
    if (result) *result = drop.GetItems();
    return code;
  }
  // Reads the ticks from the controls on screen, not from the dialog's entries, so it shows the
  // state before OK. A list that is not found gives an empty vector, just as a list without rows
  // does.
  static std::vector<bool> RowTicks(UIDriver& ui) {
    std::vector<bool> ticks;
    auto* list = ui.FindAs<CListUI>(L"list_content", L"List");
    for (int i = 0; list && i < list->GetCount(); ++i) {
      auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
      // GetInterface hands back an untyped pointer, so the interface name and the type in the cast
      // must match, here and for the row above.
      ticks.push_back(static_cast<COptionUI*>(row->FindSubControl(L"checkbox_item")->GetInterface(L"Option"))->IsSelected());
    }
    return ticks;
  }
  // Activating the option toggles it: a ticked row becomes unticked and the other way round. The
  // index must be that of an existing row, as nothing here checks it.
  static void TickRow(UIDriver& ui, int index) {
    auto* list = ui.FindAs<CListUI>(L"list_content", L"List");
    auto* row = static_cast<CContainerUI*>(list->GetItemAt(index)->GetInterface(L"Container"));
    row->FindSubControl(L"checkbox_item")->Activate();
  }

  // A bare window to own the drop-down and to take the focus away from it. Any control class its
  // skin asks for by name becomes a plain container.
  class COwnerWnd : public WindowImplBase {
   protected:
    CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
    CDuiString GetSkinFile() override { return L"TestAccessHost.xml"; }
    LPCTSTR GetWindowClassName() const override { return L"TestOwner"; }
    CControlUI* CreateControl(LPCTSTR) override { return new CContainerUI; }
  } owner_;
};

// The ticks go from on, off, on to all on, and then to off, on, on, which is what OK must return
// with code 1.
TEST_F(CommonSelectDlgTest, ShowsTheChosenEntriesAndHandsBackTheTicksOnOk) {
  std::vector<CommonSelectItem> result;
  EXPECT_EQ(Show(Entries({{L"Day", true}, {L"Night", false}, {L"Weekend", true}}),
                 [](UIDriver& ui) {
                   EXPECT_EQ(ui.GetText(L"lab_title"), CDuiString(L"Day\u3001Weekend"));
                   EXPECT_EQ(RowTicks(ui), (std::vector<bool>{true, false, true}));
                   EXPECT_FALSE(ui.IsChecked(L"btn_check_all"));
                   EXPECT_EQ(ui.GetText(L"btn_check_all"), CDuiString(kTextSelectAll));
                   // Row 1 was the last one unticked, so the select-all option becomes ticked by
                   // itself and changes its text.
                   TickRow(ui, 1);
                   EXPECT_TRUE(ui.IsChecked(L"btn_check_all"));
                   EXPECT_EQ(ui.GetText(L"btn_check_all"), CDuiString(kTextReserveAll));
                   TickRow(ui, 0);
                   // The title is not updated while open.
                   EXPECT_EQ(ui.GetText(L"lab_title"), CDuiString(L"Day\u3001Weekend"));
                   EXPECT_TRUE(ui.Click(L"btn_ok"));
                 },
                 &result),
            1);
  // Stops the test here on a wrong size, since the lines below index into the result.
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(Ticks(result), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(result[1].ID, 11);
  EXPECT_EQ(result[1].Text, CString(L"Night"));
}

// Covers both directions: a row changes the option without touching the other rows, while the
// option changes all the rows.
TEST_F(CommonSelectDlgTest, TheSelectAllOptionTicksAndUnticksEveryRow) {
  std::vector<CommonSelectItem> result;
  EXPECT_EQ(Show(Entries({{L"A", true}, {L"B", true}, {L"C", true}}),
                 [](UIDriver& ui) {
                   // Everything chosen at opening: the option shows it.
                   EXPECT_TRUE(ui.IsChecked(L"btn_check_all"));
                   EXPECT_EQ(ui.GetText(L"btn_check_all"), CDuiString(kTextReserveAll));
                   // One row unticked: the option only.
                   TickRow(ui, 1);
                   EXPECT_FALSE(ui.IsChecked(L"btn_check_all"));
                   EXPECT_EQ(ui.GetText(L"btn_check_all"), CDuiString(kTextSelectAll));
                   EXPECT_EQ(RowTicks(ui), (std::vector<bool>{true, false, true}));
                   // Starts from on, off, on, so the middle row is the one that has to change.
                   EXPECT_TRUE(ui.SetChecked(L"btn_check_all", true));
                   EXPECT_EQ(RowTicks(ui), std::vector<bool>(3, true));
                   EXPECT_TRUE(ui.SetChecked(L"btn_check_all", false));
                   EXPECT_EQ(RowTicks(ui), std::vector<bool>(3, false));
                   EXPECT_EQ(ui.GetText(L"btn_check_all"), CDuiString(kTextSelectAll));
                   EXPECT_TRUE(ui.Click(L"btn_ok"));
                 },
                 &result),
            1);
  // OK accepts a selection with nothing ticked; the entries come back, all unticked.
  EXPECT_EQ(Ticks(result), std::vector<bool>(3, false));
}

// Code 2 marks a close without OK. Row 1 is ticked before the close, so equal ticks afterwards
// show that the change was dropped.
TEST_F(CommonSelectDlgTest, LosingTheFocusClosesWithTwoAndKeepsTheEntries) {
  const auto entries = Entries({{L"A", true}, {L"B", false}});
  std::vector<CommonSelectItem> result;
  EXPECT_EQ(Show(entries,
                 [this](UIDriver& ui) {
                   TickRow(ui, 1);
                   SetFocus(owner_.GetHWND());  // a click elsewhere
                 },
                 &result),
            2);
  EXPECT_EQ(Ticks(result), Ticks(entries));
  // Another program taking the input closes it too, and so does Escape.
  EXPECT_EQ(Show(entries, [](UIDriver& ui) { PostMessageW(ui.GetHWND(), WM_ACTIVATEAPP, FALSE, 0); }), 2);
  EXPECT_EQ(Show(entries,
                 [this](UIDriver& ui) {
                   TickRow(ui, 1);
                   ui.PressKey(VK_ESCAPE);
                 },
                 &result),
            2);
  EXPECT_EQ(Ticks(result), Ticks(entries));
}

TEST_F(CommonSelectDlgTest, AnEmptyListShowsNothingAndOkHandsBackNothing) {
  // Filled beforehand, so that the empty result at the end shows it was really replaced.
  std::vector<CommonSelectItem> result{{1, L"x", true}};
  EXPECT_EQ(Show({},
                 [](UIDriver& ui) {
                   EXPECT_EQ(ui.GetText(L"lab_title"), CDuiString());
                   EXPECT_TRUE(RowTicks(ui).empty());
                   // Without rows the option stays unticked; no rows does not count as all rows
                   // ticked.
                   EXPECT_FALSE(ui.IsChecked(L"btn_check_all"));
                   EXPECT_TRUE(ui.Click(L"btn_ok"));
                 },
                 &result),
            1);
  EXPECT_TRUE(result.empty());
}

TEST_F(CommonSelectDlgTest, ItTakesItsRectangleAndStaysOnTheScreen) {
  RECT placed{};
  Show(Entries({{L"A", false}}), [&](UIDriver& ui) {
    // Measured inside the answer because the window is gone once Show returns.
    GetWindowRect(ui.GetHWND(), &placed);
    ui.Click(L"btn_ok");
  });
  EXPECT_EQ(placed.left, 300);
  EXPECT_EQ(placed.top, 200);
  EXPECT_EQ(placed.right - placed.left, 210);
  EXPECT_EQ(placed.bottom - placed.top, 234);
  // Under a button near the bottom right corner: moved up and left.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // The rectangle asked for runs 110 past the right edge and 214 past the bottom. On a 1920 by
  // 1080 screen it asks for 1820 to 2030 across; the window must end at 1920 and so start at 1710,
  // its width of 210 kept.
  Show(
      Entries({{L"A", false}}),
      [&](UIDriver& ui) {
        GetWindowRect(ui.GetHWND(), &placed);
        ui.Click(L"btn_ok");
      },
      nullptr, RECT{width - 100, height - 50, width + 110, height + 214});
  EXPECT_EQ(placed.right, width);
  EXPECT_EQ(placed.bottom, height);
  EXPECT_EQ(placed.right - placed.left, 210);
}

}  // namespace
}  // namespace access_test
