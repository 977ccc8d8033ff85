// The anti-passback page and its two rule dialogs, headless over a test
// database: rows per device with entry and exit readers, search, paging,
// ticks, deletes (all or nothing, devices marked), the add dialog's device
// pages and selection, the reader rows and the window height they need, the
// rules saved per device and reader, and the refusals and failures the
// operator is told of.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gui/access/AccessAntiPassbackView.h"
#include "data/device/DeviceManager.h"
#include "gui/access/AntipassbackDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {
namespace {

// The field is a comma-separated list of readers. Empty parts are skipped, so ",WiegandB,," leaves
// just one reader, and a field with no reader at all gives the dash.
TEST(AntiPassbackReaderText, TranslatesEachReaderAndShowsADashForNone) {
  const struct {
    const wchar_t* field;
    const wchar_t* shown;
  } cases[] = {
      {L"", L"-"},
      {L"Internal", L"Internal"},
      {L"Internal,Wiegand,WiegandC", L"Internal,Wiegand,WiegandC"},
      {L",WiegandB,,", L"WiegandB"},
  };
  for (const auto& c : cases) EXPECT_EQ(AntiPassbackReaderText(c.field), CDuiString(c.shown)) << c.field;
}

// Tests insert their devices and rules first and then call OpenPage, because the page does not
// notice rows written straight to the database until its next load. Results are checked twice
// where it matters: on the page through the row helpers, and in the tables through RulesOf and
// Flag.
class AntiPassbackTest : public AccessTest {
 protected:
  // The tab is selected in code rather than through the tree, so a layout pass follows to put the
  // page's controls in place before a test uses them.
  void OpenPage() {
    Open();
    Access()->GetTabLayout()->SelectItem(kTabAntiPassback);
    Ui().Layout();
  }
  CAccessAntiPassbackView* View() { return Access()->GetAntiPassbackPage(); }
  std::vector<CAntipassbackDeviceItem*> Rows() { return View()->Rows(); }
  std::vector<std::wstring> RowNames() {
    std::vector<std::wstring> names;
    for (CAntipassbackDeviceItem* row : Rows()) names.push_back(row->GetInfo().LocationName.GetString());
    return names;
  }
  // A row index past the end throws from at() and fails the test instead of reading beyond the
  // list.
  CDuiString RowText(size_t row, LPCTSTR name) { return Rows().at(row)->FindRowControl(name)->GetText(); }
  CDuiString PageLabel() { return Ui().GetText(kAntiPassbackLabPage); }
  CDuiString CountLabel() { return Ui().GetText(kAntiPassbackItemCount); }

  // Mode 1 makes the reader an entry reader and mode 2 an exit reader. The sensor is the stored
  // name, such as "Internal" or "WiegandA", which can differ from the text a row shows.
  static void AddRule(int device, const std::wstring& sensor, int mode) {
    Exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (" +
         std::to_wstring(device) + L", '" + sensor + L"', " + std::to_wstring(mode) + L")");
  }
  // A device's rules as "Sensor:Mode" in reader order, joined by ",".
  static std::wstring RulesOf(int device) {
    // The inner query sorts before the join, so the text can be compared as a whole, for example
    // "Internal:2,WiegandB:2". A device without rules gives an empty text.
    return Query(L"SELECT group_concat(r, ',') FROM (SELECT SensorType || ':' || AccessMode AS r FROM "
                 L"DeviceAntiPassbackSetting WHERE DeviceID = " +
                 std::to_wstring(device) + L" ORDER BY SensorType)");
  }
  static std::wstring Flag(int device) {
    // The flag is "1" once a change of rules has marked the device and "0" while it is unmarked.
    return Query(L"SELECT Flag FROM Devices WHERE ID = " + std::to_wstring(device));
  }
  // Tests call this after their setup, so that a flag of "1" found later can only come from the
  // action under test.
  static void ClearFlags() { Exec(L"UPDATE Devices SET Flag = 0"); }
  // n devices named <prefix>1..<prefix>n, each with an internal entry reader
  // when `withRule`; their IDs.
  static std::vector<int> AddDevices(const std::wstring& prefix, int n, bool withRule) {
    // The IDs come back in the order of insertion, so ids[0] belongs to the device whose name ends
    // in 1.
    std::vector<int> ids;
    for (int i = 1; i <= n; ++i) {
      ids.push_back(AddDevice(prefix + std::to_wstring(i), 1));
      if (withRule) AddRule(ids.back(), L"Internal", 1);
    }
    return ids;
  }
};

TEST_F(AntiPassbackTest, WithoutRulesThePageIsEmptyOnPageOneOfOne) {
  const int front = AddDevice(L"Front door", 1);
  OpenPage();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
  EXPECT_EQ(CountLabel(), CDuiString(L"0"));
  // Choosing the page in the module's tree reads the rules again.
  AddRule(front, L"Internal", 1);
  // The rule added above went straight into the table and is not on the page yet. Clicking the
  // tree node makes the page load again; the node's index is looked up, so the test does not
  // depend on its place in the tree.
  auto* tree = static_cast<CTreeViewUI*>(Ui().Find(L"tree_access"));
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(Ui().ClickItem(L"tree_access", tree->GetItemIndex(Ui().Find(L"treenode_access_anti_passback"))));
  EXPECT_EQ(Access()->GetTabLayout()->GetCurSel(), kTabAntiPassback);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(CountLabel(), CDuiString(L"1"));
}

// The front door has one entry and one exit reader, the back door two exit readers and no entry
// reader. The third device has no rules and must not get a row, so two rows are expected.
TEST_F(AntiPassbackTest, RowsShowTheDeviceAndItsEntryAndExitReaders) {
  const int front = AddDevice(L"Front door", 1);
  const int back = AddDevice(L"Back door", 1);
  AddDevice(L"No rules", 1);
  AddRule(front, L"Internal", 1);
  AddRule(front, L"WiegandA", 2);
  AddRule(back, L"WiegandA", 2);
  AddRule(back, L"WiegandC", 2);
  OpenPage();
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(CountLabel(), CDuiString(L"2"));
  for (size_t i = 0; i < 2; ++i) {
    // The rows are told apart by device ID, so the test does not depend on the order in which the
    // page lists them.
    const bool isFront = Rows()[i]->GetInfo().DeviceID == front;
    SCOPED_TRACE(isFront ? "front" : "back");
    EXPECT_EQ(RowText(i, L"lab_device_name"), CDuiString(isFront ? L"Front door" : L"Back door"));
    EXPECT_EQ(RowText(i, L"lab_ip"), CDuiString(L"127.0.0.2"));
    EXPECT_EQ(RowText(i, L"lab_entry"), CDuiString(isFront ? L"Internal" : L"-"));
    // "WiegandA" reads "Wiegand".
    EXPECT_EQ(RowText(i, L"lab_exit"), CDuiString(isFront ? L"Wiegand" : L"Wiegand,WiegandC"));
  }
  // The search runs over location, IP and MAC.
  EXPECT_TRUE(Ui().TypeText(kEditAccessAntiPassbackSearch, L"back"));
  // The search ignores case: "back" finds "Back door".
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackSearch));
  EXPECT_EQ(RowNames(), std::vector<std::wstring>{L"Back door"});
  EXPECT_EQ(CountLabel(), CDuiString(L"1"));
  // Reset empties the text; the list stays until the next load.
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackReset));
  EXPECT_EQ(Ui().GetText(kEditAccessAntiPassbackSearch), CDuiString());
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackSearch));
  EXPECT_EQ(Rows().size(), 2u);
}

// A page holds 16 devices, so 20 make two pages with 16 and 4 rows.
TEST_F(AntiPassbackTest, PagingAndGoingToAPageOutsideShowsPageOne) {
  AddDevices(L"D", 20, true);
  OpenPage();
  EXPECT_EQ(PageLabel(), CDuiString(L"1/2"));
  EXPECT_EQ(Rows().size(), 16u);
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnNextPage));
  EXPECT_EQ(PageLabel(), CDuiString(L"2/2"));
  EXPECT_EQ(Rows().size(), 4u);
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnNextPage));  // nothing past the last page
  EXPECT_EQ(PageLabel(), CDuiString(L"2/2"));
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnPrePage));
  EXPECT_EQ(PageLabel(), CDuiString(L"1/2"));
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnLastPage));
  EXPECT_EQ(PageLabel(), CDuiString(L"2/2"));
  for (const wchar_t* typed : {L"0", L"3", L""}) {
    SCOPED_TRACE(CString(typed).ToUtf8());
    // Each pass starts from the last page, so that landing on page 1 is a real move and not just
    // the page staying where it was.
    EXPECT_TRUE(Ui().Click(kAntiPassbackBtnLastPage));
    EXPECT_TRUE(Ui().TypeText(kAntiPassbackEditPageGo, typed));
    EXPECT_TRUE(Ui().Click(kAntiPassbackBtnPageGo));
    EXPECT_EQ(PageLabel(), CDuiString(L"1/2"));
    EXPECT_EQ(Ui().GetText(kAntiPassbackEditPageGo), CDuiString(L"1"));
  }
  EXPECT_TRUE(Ui().TypeText(kAntiPassbackEditPageGo, L"2"));
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnPageGo));
  EXPECT_EQ(PageLabel(), CDuiString(L"2/2"));
  // A larger page size shows page 1 with every device.
  EXPECT_TRUE(Ui().ChooseItem(kAntiPassbackComboPage, 1));
  // Choosing the size loads at once, with no search click, and the 20 devices now fit on one page.
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
  EXPECT_EQ(Rows().size(), 20u);
}

// Activating a row's check box toggles it. The check-all option has to follow the rows in both
// directions: it is ticked when the last unticked row is ticked, and cleared when one row is
// unticked.
TEST_F(AntiPassbackTest, TheCheckAllOptionFollowsTheRowTicks) {
  AddDevices(L"D", 3, true);
  OpenPage();
  auto* checkAll = static_cast<COptionUI*>(Ui().Find(kCheckboxAccessAntiPassbackCheckall));
  ASSERT_NE(checkAll, nullptr);
  Rows()[0]->GetCheckBox()->Activate();
  Rows()[1]->GetCheckBox()->Activate();
  EXPECT_FALSE(checkAll->IsSelected());
  Rows()[2]->GetCheckBox()->Activate();
  EXPECT_TRUE(checkAll->IsSelected()) << "the last unticked row ticked";
  Rows()[1]->GetCheckBox()->Activate();
  EXPECT_FALSE(checkAll->IsSelected());
  // Rows 0 and 2 are still ticked here and row 1 is not. The click has to tick the missing row
  // without toggling the other two off.
  EXPECT_TRUE(Ui().Click(kCheckboxAccessAntiPassbackCheckall));
  for (CAntipassbackDeviceItem* row : Rows()) EXPECT_TRUE(row->IsChecked());
  EXPECT_TRUE(Ui().Click(kCheckboxAccessAntiPassbackCheckall));
  for (CAntipassbackDeviceItem* row : Rows()) EXPECT_FALSE(row->IsChecked());
}

TEST_F(AntiPassbackTest, DeletingAsksFirstRemovesTheRulesAndMarksTheDevices) {
  const std::vector<int> ids = AddDevices(L"D", 4, true);
  // This device now has two rules, so the delete has to remove both of them and not just one per
  // row.
  AddRule(ids[1], L"WiegandB", 2);
  ClearFlags();
  OpenPage();
  // Nothing ticked.
  Seen seen;
  // Only one answer is queued: with nothing ticked the page shows this notice and does not go on
  // to ask for confirmation.
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackDelete));
  EXPECT_EQ(seen.caption, CDuiString(L"Confirmation"));
  EXPECT_EQ(seen.text, CDuiString(L"Please select the objects you want to operate."));
  // "No" keeps everything.
  for (CAntipassbackDeviceItem* row : Rows()) {
    // The rows to tick are found by device ID, since the order of the list is not taken for
    // granted.
    const int id = row->GetInfo().DeviceID;
    if (id == ids[1] || id == ids[2]) row->GetCheckBox()->Activate();
  }
  AnswerMessageBox(&seen, L"btn_no");
  // Declining keeps the ticks as well as the rules. The "Yes" below works on the same two rows
  // without their being ticked again.
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextConfirmDeleteAntiPassback));
  EXPECT_EQ(Rows().size(), 4u);
  EXPECT_EQ(Flag(ids[1]), L"0");
  // "Yes" deletes the ticked devices' rules and marks them.
  AnswerMessageBox(nullptr, L"btn_yes");
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackDelete));
  EXPECT_EQ(RulesOf(ids[1]), L"");
  EXPECT_EQ(RulesOf(ids[2]), L"");
  EXPECT_EQ(RulesOf(ids[0]), L"Internal:1");
  EXPECT_EQ(Flag(ids[1]), L"1");
  EXPECT_EQ(Flag(ids[2]), L"1");
  // A device that was not ticked keeps its rule and stays unmarked.
  EXPECT_EQ(Flag(ids[0]), L"0");
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(CountLabel(), CDuiString(L"2"));
  // The devices without rules are offered for new rules again.
  EXPECT_EQ(CDeviceManager::GetInstance()->GetDevicesWithoutAntiPassbackCount(L""), 2);
  // One row's own delete button.
  AnswerMessageBox(nullptr, L"btn_yes");
  // The button in a row works without any tick and asks for the same confirmation.
  ASSERT_TRUE(Rows()[0]->FindRowControl(kAntipassbackBtnItemDelete)->Activate());
  EXPECT_EQ(Rows().size(), 1u);
}

// With 17 devices the last page has one row. Once it is deleted, 16 devices are left on a single
// page, so page 2 no longer exists and the page must not stay on it.
TEST_F(AntiPassbackTest, DeletingTheLastRowOfTheLastPageShowsPageOne) {
  AddDevices(L"D", 17, true);
  OpenPage();
  EXPECT_TRUE(Ui().Click(kAntiPassbackBtnLastPage));
  ASSERT_EQ(Rows().size(), 1u);
  AnswerMessageBox(nullptr, L"btn_yes");
  ASSERT_TRUE(Rows()[0]->FindRowControl(kAntipassbackBtnItemDelete)->Activate());
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
  EXPECT_EQ(Rows().size(), 16u);
}

TEST_F(AntiPassbackTest, AFailingDeleteKeepsEveryRuleAndSaysSo) {
  const std::vector<int> ids = AddDevices(L"D", 3, true);
  ClearFlags();
  // The trigger refuses only the third device's rule. The other two deletes would succeed by
  // themselves, so their rules can survive only if the whole delete is undone together.
  Exec(L"CREATE TRIGGER keep_rules BEFORE DELETE ON DeviceAntiPassbackSetting WHEN OLD.DeviceID = " +
       std::to_wstring(ids[2]) + L" BEGIN SELECT RAISE(ABORT, 'kept'); END");
  OpenPage();
  EXPECT_TRUE(Ui().Click(kCheckboxAccessAntiPassbackCheckall));
  Seen seen;
  // Two dialogs follow each other: the confirmation, then the failure message whose text is
  // checked.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextDeleteAntiPassbackFailed));
  for (int id : ids) {
    EXPECT_EQ(RulesOf(id), L"Internal:1");
    // The marks belong to the same all-or-nothing step, so a failed delete leaves no device
    // marked.
    EXPECT_EQ(Flag(id), L"0");
  }
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(AntiPassbackTest, AStoreErrorIsToldAndThePageStaysUsable) {
  AddDevices(L"D", 2, true);
  OpenPage();
  // Without the table, the page's query fails at the next load. The operator gets the message and
  // the page falls back to no rows, page 1 of 1 and a count of 0.
  Exec(L"ALTER TABLE DeviceAntiPassbackSetting RENAME TO Gone");
  Seen seen;
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackSearch));
  EXPECT_EQ(seen.text, CDuiString(kDatabaseErrorText));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
  EXPECT_EQ(CountLabel(), CDuiString(L"0"));
  Exec(L"ALTER TABLE Gone RENAME TO DeviceAntiPassbackSetting");
  // Once the table has its name back, an ordinary search is enough to recover; the page does not
  // have to be opened again.
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackSearch));
  EXPECT_EQ(Rows().size(), 2u);
}

// ------------------------------------------------------------ the dialogs

// Client height of a dialog.
int Height(UIDriver& dlg) {
  // The client area leaves out the window frame, so the result can be compared with the layout
  // heights alone.
  RECT rc{};
  GetClientRect(dlg.GetHWND(), &rc);
  return rc.bottom - rc.top;
}
// The index runs from 0 for Wiegand A to 3 for Wiegand D.
CContainerUI* ReaderRow(UIDriver& dlg, int index) {
  return dlg.FindAs<CContainerUI>(kWiegandRows[index], L"Container");
}
// The four reader rows use the same name for their combo, so it has to be looked up inside its own
// row. The result is null when the row or the combo is not found.
CComboUI* ReaderCombo(UIDriver& dlg, int index) {
  CContainerUI* row = ReaderRow(dlg, index);
  CControlUI* combo = row ? row->FindSubControl(kComboWiegand) : nullptr;
  return combo ? static_cast<CComboUI*>(combo->GetInterface(L"Combo")) : nullptr;
}
bool DeleteButtonShown(UIDriver& dlg, int index) {
  // The delete buttons also share one name and are searched for within the row. A row without such
  // a button counts as not showing one.
  CControlUI* button = ReaderRow(dlg, index)->FindSubControl(kBtnDelWiegand);
  return button && button->IsVisible();
}
std::vector<bool> RowsShown(UIDriver& dlg) {
  // The four rows exist from the start and are shown or hidden in place, so position i stands for
  // the same reader whatever is visible.
  std::vector<bool> shown;
  for (int i = 0; i < 4; ++i) shown.push_back(ReaderRow(dlg, i)->IsVisible());
  return shown;
}
// The IDs of the add dialog's rows and whether each is ticked.
std::vector<std::pair<int, bool>> DeviceRows(UIDriver& dlg) {
  // Only the page currently shown is read; devices ticked on other pages do not appear here.
  std::vector<std::pair<int, bool>> rows;
  for (CAntipassbackItem* row : RowItemsOf<CAntipassbackItem>(dlg.FindAs<CListUI>(kAntipassbackListDevice, L"List"))) {
    rows.emplace_back(row->GetDeviceID(), row->IsChecked());
  }
  return rows;
}
// This toggles, so a second call for the same device unticks it. A device that is not on the
// current page is passed over without an error.
void Tick(UIDriver& dlg, int deviceId) {
  for (CAntipassbackItem* row : RowItemsOf<CAntipassbackItem>(dlg.FindAs<CListUI>(kAntipassbackListDevice, L"List"))) {
    if (row->GetDeviceID() == deviceId) row->GetCheckBox()->Activate();
  }
}

// Six devices fit on a page, so the eight without rules make pages of 6 and 2. The ninth already
// has a rule; if it were offered, the second page would have three rows.
TEST_F(AntiPassbackTest, TheAddDialogKeepsTicksAcrossPagesAndSearchesAndSavesEveryTickedDevice) {
  const std::vector<int> ids = AddDevices(L"Gate ", 8, false);
  const int ruled = AddDevice(L"Gate with rules", 1);
  AddRule(ruled, L"Internal", 2);
  ClearFlags();
  OpenPage();
  AnswerNextModal([&](UIDriver& dlg) {
    // Devices without rules, six a page.
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"1"));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabPageCount), CDuiString(L"2"));
    EXPECT_EQ(DeviceRows(dlg).size(), 6u);
    EXPECT_FALSE(dlg.IsEnabled(kAntipassbackBtnFirstPage));
    EXPECT_FALSE(dlg.IsEnabled(kAntipassbackBtnPrePage));
    EXPECT_TRUE(dlg.IsEnabled(kAntipassbackBtnNextPage));
    // One device is picked from the first page and, further down, one from the second, so the save
    // has to include a tick that is no longer on screen.
    const int first = DeviceRows(dlg)[1].first;
    Tick(dlg, first);
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnNextPage));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"2"));
    ASSERT_EQ(DeviceRows(dlg).size(), 2u);
    EXPECT_FALSE(dlg.IsEnabled(kAntipassbackBtnNextPage));
    EXPECT_FALSE(dlg.IsEnabled(kAntipassbackBtnLastPage));
    for (const auto& row : DeviceRows(dlg)) EXPECT_NE(row.first, ruled) << "a device with rules is not offered";
    const int second = DeviceRows(dlg)[0].first;
    Tick(dlg, second);
    // Both ticked rows of the page tick the check-all option.
    Tick(dlg, DeviceRows(dlg)[1].first);
    EXPECT_TRUE(dlg.IsChecked(kAntipassbackCheckAll));
    // The tick is taken back, which clears check-all and leaves exactly two devices chosen: one on
    // each page.
    Tick(dlg, DeviceRows(dlg)[1].first);
    EXPECT_FALSE(dlg.IsChecked(kAntipassbackCheckAll));
    // A search and back: the ticks stay and show.
    EXPECT_TRUE(dlg.TypeText(kAntipassbackEditSearch, L"Gate 3"));
    EXPECT_TRUE(dlg.Click(kBtnSearch));
    EXPECT_EQ(DeviceRows(dlg).size(), 1u);
    EXPECT_EQ(dlg.GetText(kAntipassbackLabPageCount), CDuiString(L"1"));
    EXPECT_TRUE(dlg.Click(kBtnReset));
    // Reset only empties the text. It takes the search click to load the first page again, where
    // the earlier tick must still show.
    EXPECT_TRUE(dlg.Click(kBtnSearch));
    const auto rows = DeviceRows(dlg);
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::make_pair(first, true)), rows.end());
    // Two Wiegand rows: A exit, B entry; the internal reader exit.
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    // In these combos item 0 is entry, stored as mode 1, and item 1 is exit, stored as mode 2. Row
    // B was just added and keeps item 0.
    ReaderCombo(dlg, 0)->SelectItem(1);
    dlg.FindAs<CComboUI>(kComboInternal, L"Combo")->SelectItem(1);
    EXPECT_TRUE(dlg.Click(kBtnOk));
  });
  // The dialog is modal, so the steps given to AnswerNextModal above run inside this click, and
  // the rules are already saved when it returns.
  EXPECT_TRUE(Ui().Click(kBtnAccessAntiPassbackNew));
  int saved = 0;
  for (int id : ids) {
    const std::wstring rules = RulesOf(id);
    // The chosen devices are recognised by their rules, since which of the eight they are depends
    // on the list order. The others must be without rules and unmarked.
    if (rules.empty()) {
      EXPECT_EQ(Flag(id), L"0");
      continue;
    }
    ++saved;
    EXPECT_EQ(rules, L"Internal:2,WiegandA:2,WiegandB:1");
    EXPECT_EQ(Flag(id), L"1");
  }
  EXPECT_EQ(saved, 2);
  EXPECT_EQ(RulesOf(ruled), L"Internal:2");
  // The page shows them.
  EXPECT_EQ(Rows().size(), 3u);
}

// With 13 devices the dialog has three pages of 6, 6 and 1 rows.
TEST_F(AntiPassbackTest, TheAddDialogRefusesOKWithoutADeviceAndPagesWithinItsPages) {
  AddDevices(L"Gate ", 13, false);
  CAddAntipassbackDlg dialog(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    Seen seen;
    AnswerMessageBox(&seen);
    EXPECT_TRUE(dlg.Click(kBtnOk));
    EXPECT_EQ(seen.caption, CDuiString(L"Confirmation"));
    EXPECT_EQ(seen.text, CDuiString(kTextSelectOneDevice));
    EXPECT_TRUE(IsWindow(dlg.GetHWND())) << "the dialog stays open";
    // Beyond the last page: the last, its number written back.
    EXPECT_TRUE(dlg.TypeText(kAntipassbackEditPageGo, L"9"));
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnPageGo));
    // The dialog brings a number that is too high down to its last page, so 9 becomes 3. The page
    // behind it behaves differently and goes to page 1 for any number out of range.
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"3"));
    EXPECT_EQ(dlg.GetText(kAntipassbackEditPageGo), CDuiString(L"3"));
    EXPECT_EQ(DeviceRows(dlg).size(), 1u);
    EXPECT_TRUE(dlg.TypeText(kAntipassbackEditPageGo, L"0"));
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnPageGo));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"1"));
    EXPECT_EQ(dlg.GetText(kAntipassbackEditPageGo), CDuiString(L"1"));
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnLastPage));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"3"));
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnPrePage));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"2"));
    EXPECT_TRUE(dlg.Click(kAntipassbackBtnFirstPage));
    EXPECT_EQ(dlg.GetText(kAntipassbackLabCurPage), CDuiString(L"1"));
    // A search that finds nothing: page 1 of 1, no paging.
    EXPECT_TRUE(dlg.TypeText(kAntipassbackEditSearch, L"nothing like it"));
    EXPECT_TRUE(dlg.Click(kBtnSearch));
    EXPECT_TRUE(DeviceRows(dlg).empty());
    EXPECT_EQ(dlg.GetText(kAntipassbackLabPageCount), CDuiString(L"1"));
    for (LPCTSTR button : {kAntipassbackBtnFirstPage, kAntipassbackBtnPrePage, kAntipassbackBtnNextPage,
                           kAntipassbackBtnLastPage}) {
      EXPECT_FALSE(dlg.IsEnabled(button)) << CString(button).ToUtf8();
    }
    // An empty list has no unticked row, yet check-all must not count that as everything being
    // ticked.
    EXPECT_FALSE(dlg.IsChecked(kAntipassbackCheckAll));
    EXPECT_TRUE(dlg.Click(kBtnCancel));
  });
  // ShowModal returns 2 when the dialog is cancelled and 1 when it is closed with OK.
  EXPECT_EQ(dialog.ShowModal(), 2);
  EXPECT_EQ(Query(L"SELECT count(*) FROM DeviceAntiPassbackSetting"), L"0");
}

// The expected heights are 44 for each visible reader row plus a fixed part. In this dialog the
// fixed part is 626 with the add line and 564 without it, so the line accounts for 62.
TEST_F(AntiPassbackTest, ReaderRowsSetTheDeleteButtonsTheAddLineAndTheWindowHeight) {
  AddDevices(L"Gate ", 1, false);
  CAddAntipassbackDlg dialog(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    // As the layout declares it: one Wiegand row, without its delete button.
    EXPECT_EQ(RowsShown(dlg), (std::vector<bool>{true, false, false, false}));
    EXPECT_FALSE(DeleteButtonShown(dlg, 0));
    EXPECT_EQ(Height(dlg), 1 * 44 + 626);
    // Each click shows one more row, preset to item 0. From the second row on, the first one has a
    // delete button too, since it is no longer the only row left.
    for (int shown = 2; shown <= 4; ++shown) {
      EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
      EXPECT_TRUE(ReaderRow(dlg, shown - 1)->IsVisible());
      EXPECT_EQ(ReaderCombo(dlg, shown - 1)->GetCurSel(), 0);
      EXPECT_TRUE(DeleteButtonShown(dlg, 0));
    }
    EXPECT_FALSE(dlg.IsVisible(kLayoutAddOperation));
    // Four rows need 4 * 44 + 564 = 740. That is less than the 758 needed for three rows, because
    // the add line is gone.
    EXPECT_EQ(Height(dlg), 4 * 44 + 564);
    // Removing B: the add line comes back, B's choice is reset.
    ReaderCombo(dlg, 1)->SelectItem(1);
    ASSERT_TRUE(ReaderRow(dlg, 1)->FindSubControl(kBtnDelWiegand)->Activate());
    // The rows below do not move up. C and D keep their places and their readers, and B leaves a
    // gap.
    EXPECT_EQ(RowsShown(dlg), (std::vector<bool>{true, false, true, true}));
    // The choice is reset when the row is hidden, so B starts again as an entry reader if it is
    // added back.
    EXPECT_EQ(ReaderCombo(dlg, 1)->GetCurSel(), 0);
    EXPECT_TRUE(dlg.IsVisible(kLayoutAddOperation));
    EXPECT_EQ(Height(dlg), 3 * 44 + 626);
    // The next row shown is the first hidden one (B).
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    EXPECT_EQ(RowsShown(dlg), (std::vector<bool>{true, true, true, true}));
    // Down to one row: it keeps no delete button.
    for (int i : {0, 1, 2}) ASSERT_TRUE(ReaderRow(dlg, i)->FindSubControl(kBtnDelWiegand)->Activate());
    EXPECT_EQ(RowsShown(dlg), (std::vector<bool>{false, false, false, true}));
    // The rule applies to whichever row is last, here D and not the first one.
    EXPECT_FALSE(DeleteButtonShown(dlg, 3));
    EXPECT_EQ(Height(dlg), 1 * 44 + 626);
    // The rules the dialog would save.
    ReaderCombo(dlg, 3)->SelectItem(1);
    auto* self = static_cast<CAntipassbackReaderDlg*>(&dialog);
    // Hidden rows add no entry to the map. The internal reader was never touched and is still on
    // item 0, which gives mode 1, while D on item 1 gives mode 2.
    EXPECT_EQ(self->GetReaderModes(), (std::map<CString, int>{{L"Internal", 1}, {L"WiegandD", 2}}));
    EXPECT_TRUE(dlg.Click(kBtnCancel));
  });
  EXPECT_EQ(dialog.ShowModal(), 2);
}

// OK needs a ticked device but no reader mode. The devices are still marked, although no rule is
// stored for them. The other device already has a rule, so it is not offered and check-all cannot
// reach it.
TEST_F(AntiPassbackTest, OKWithoutAnyReaderModeStoresNoRuleButMarksTheDevices) {
  const std::vector<int> ids = AddDevices(L"Gate ", 2, false);
  const int other = AddDevice(L"Other", 1);
  AddRule(other, L"Internal", 1);
  ClearFlags();
  CAddAntipassbackDlg dialog(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    // No internal mode chosen, no Wiegand row (the last row has no delete
    // button: hidden here as a layout without Wiegand rows would have it).
    dlg.FindAs<CComboUI>(kComboInternal, L"Combo")->SelectItem(-1, false, false);
    ReaderRow(dlg, 0)->SetVisible(false);
    EXPECT_TRUE(dlg.Click(kAntipassbackCheckAll));
    EXPECT_TRUE(dlg.Click(kBtnOk));
  });
  EXPECT_EQ(dialog.ShowModal(), 1);
  std::vector<int> selected = dialog.GetSelectedDevices();
  // The order in which the dialog returns the devices is not fixed here, so they are sorted to
  // match the ascending IDs.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, ids);
  for (int id : ids) {
    EXPECT_EQ(RulesOf(id), L"");
    EXPECT_EQ(Flag(id), L"1");
  }
  EXPECT_EQ(Flag(other), L"0");
}

TEST_F(AntiPassbackTest, AFailingSaveIsToldAndTheDialogStaysOpen) {
  const std::vector<int> ids = AddDevices(L"Gate ", 2, false);
  // The second device already has a rule, so the add dialog does not offer it and check-all ticks
  // just the first. The second is used for the edit dialog below.
  AddRule(ids[1], L"WiegandC", 1);
  ClearFlags();
  // Only a rule for Wiegand B is refused. The rules for the other readers would be accepted, which
  // lets the test see whether a save that fails partway leaves some of them behind.
  Exec(L"CREATE TRIGGER refuse_b BEFORE INSERT ON DeviceAntiPassbackSetting WHEN NEW.SensorType = 'WiegandB' "
       L"BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The add dialog: nothing is written for either device.
  CAddAntipassbackDlg add(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_TRUE(dlg.Click(kAntipassbackCheckAll));
    // This shows row B, so the save includes the refused reader along with the internal one and A.
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    Seen seen;
    AnswerMessageBox(&seen);
    EXPECT_TRUE(dlg.Click(kBtnOk));
    EXPECT_EQ(seen.text, CDuiString(kTextSaveAntiPassbackFailed));
    EXPECT_TRUE(IsWindow(dlg.GetHWND()));
    EXPECT_TRUE(dlg.Click(kBtnCancel));
  });
  EXPECT_EQ(add.ShowModal(), 2);
  EXPECT_EQ(RulesOf(ids[0]), L"");
  // The edit dialog: the old rules stay.
  AntiPassbackListInfo line;
  line.DeviceID = ids[1];
  CEditAntipassbackDlg edit(line, nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    // The dialog opens with only C shown, and each click shows the first hidden row. The first
    // click brings A and the second B, the reader the trigger refuses.
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    Seen seen;
    AnswerMessageBox(&seen);
    EXPECT_TRUE(dlg.Click(kBtnOk));
    EXPECT_EQ(seen.text, CDuiString(kTextSaveAntiPassbackFailed));
    EXPECT_TRUE(dlg.Click(kBtnCancel));
  });
  EXPECT_EQ(edit.ShowModal(), 2);
  // Saving replaces a device's rules, so the old rule for C must come back when a new one is
  // refused.
  EXPECT_EQ(RulesOf(ids[1]), L"WiegandC:1");
  // Neither failed save may leave a device marked.
  EXPECT_EQ(Flag(ids[0]), L"0");
  EXPECT_EQ(Flag(ids[1]), L"0");
}

// The stored modes have to come back as combo choices: mode 2 as item 1, mode 1 as item 0. Only
// the readers with a rule get a visible row, so B and D show while A and C stay hidden.
TEST_F(AntiPassbackTest, TheEditDialogShowsADevicesRulesAndReplacesThem) {
  const int front = AddDevice(L"Front door", 1);
  AddRule(front, L"Internal", 2);
  AddRule(front, L"WiegandB", 1);
  AddRule(front, L"WiegandD", 2);
  ClearFlags();
  OpenPage();
  ASSERT_EQ(Rows().size(), 1u);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(kLabelDeviceName), CDuiString(L"Front door"));
    EXPECT_EQ(dlg.GetText(kLabelDeviceMac), Rows()[0]->GetInfo().MAC.GetString());
    EXPECT_EQ(dlg.FindAs<CComboUI>(kComboInternal, L"Combo")->GetCurSel(), 1);
    EXPECT_EQ(RowsShown(dlg), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(ReaderCombo(dlg, 1)->GetCurSel(), 0);
    EXPECT_EQ(ReaderCombo(dlg, 3)->GetCurSel(), 1);
    // The fixed part is 350 in this dialog, so two rows give 2 * 44 + 350 = 438.
    EXPECT_EQ(Height(dlg), 2 * 44 + 350);
    // D hidden loses its rule; B becomes an exit reader.
    ASSERT_TRUE(ReaderRow(dlg, 3)->FindSubControl(kBtnDelWiegand)->Activate());
    // B is now the only row left and loses its delete button, although it is not the first row of
    // the layout.
    EXPECT_FALSE(DeleteButtonShown(dlg, 1));
    ReaderCombo(dlg, 1)->SelectItem(1);
    EXPECT_TRUE(dlg.Click(kBtnOk));
  });
  ASSERT_TRUE(Ui().DoubleClickItem(kListAccessAntiPassback, 0));
  // The rule for D is removed and B's changes from 1 to 2. The save replaces the device's whole
  // set of rules rather than adding to it.
  EXPECT_EQ(RulesOf(front), L"Internal:2,WiegandB:2");
  EXPECT_EQ(Flag(front), L"1");
  EXPECT_EQ(RowText(0, L"lab_exit"), CDuiString(L"Internal,WiegandB"));
  // Both remaining readers are exit readers, so the entry column falls back to the dash.
  EXPECT_EQ(RowText(0, L"lab_entry"), CDuiString(L"-"));
  // The row's edit button opens it too; four rows: no add line.
  AnswerNextModal([&](UIDriver& dlg) {
    // Only B is shown when the dialog opens again, so three clicks are needed to reach four rows.
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    EXPECT_TRUE(dlg.Click(kBtnAddWiegand));
    EXPECT_FALSE(dlg.IsVisible(kLayoutAddOperation));
    // Without the add line the fixed part falls by the same 62 as in the add dialog, from 350 to
    // 288, which makes 464 in all.
    EXPECT_EQ(Height(dlg), 4 * 44 + 288);
    EXPECT_TRUE(dlg.Click(kBtnCancel));
  });
  ASSERT_TRUE(Rows()[0]->FindRowControl(kAntipassbackBtnItemEdit)->Activate());
  // Cancel discards the three rows added, and the stored rules are those of the save before.
  EXPECT_EQ(RulesOf(front), L"Internal:2,WiegandB:2");
}

}  // namespace
}  // namespace access_test
