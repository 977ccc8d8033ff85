// The schedules page: its list and paging, the built-in schedule, deleting
// (in use, all or nothing) and the editor loop over the three dialogs.
#include <gtest/gtest.h>

#include "tests/gui/access/ScheduleTestSupport.h"

namespace access_test {
namespace {

// One stored Weekly string and the text the list must show for it.
struct WeekdayCase {
  const wchar_t* weekly;
  const wchar_t* shown;
};

TEST(ScheduleWeekdayText, NamesTheStoredDigitsInOrderAndSkipsOtherCharacters) {
  // An empty string is shown as dashes, but a string without a digit from 0 to 6, such as "79x",
  // gives an empty text. Stored order and repeats are kept, so "3x1" puts Wed before Mon. The last
  // string has ten characters: reading stops after the ninth, the second 1, so the text ends with
  // Mon and the final 2 adds no Tue.
  const WeekdayCase cases[] = {
      {L"0", L"Sun"},
      {L"", L"---"},
      {L"1234560", L"Mon,Tue,Wed,Thur,Fri,Sat,Sun"},
      {L"79x", L""},
      {L"3x1", L"Wed,Mon"},
      {L"0123456012", L"Sun,Mon,Tue,Wed,Thur,Fri,Sat,Sun,Mon"},  // nine characters are read
  };
  for (const WeekdayCase& c : cases) {
    EXPECT_EQ(ScheduleWeekdayText(c.weekly), CDuiString(c.shown)) << c.weekly;
  }
  EXPECT_EQ(ScheduleTypeText(0), CDuiString(L"Normal Schedule"));
  EXPECT_EQ(ScheduleTypeText(1), CDuiString(L"Weekly Schedule"));
  EXPECT_EQ(ScheduleTypeText(2), CDuiString(L"Daily Schedule"));
  // A type without a name gives an empty text rather than falling back to one of the three kinds.
  EXPECT_EQ(ScheduleTypeText(7), CDuiString());
}

class ScheduleViewTest : public ScheduleTest {
 protected:
  // The rows are read from the list at each call, so a test that reloads the page must call this
  // again rather than keep a pointer. An entry's index is its place on the page, and an item of
  // another type becomes a null entry instead of being left out.
  std::vector<CScheduleListItem*> Rows() {
    std::vector<CScheduleListItem*> rows;
    CListUI* list = Schedules()->GetList();
    for (int i = 0; list && i < list->GetCount(); ++i) {
      rows.push_back(dynamic_cast<CScheduleListItem*>(CListItemBase::FromLiveTag(list->GetItemAt(i))));
    }
    return rows;
  }
  std::vector<int> RowIds() {
    std::vector<int> ids;
    // A null row becomes -1, so a wrong item fails the comparison of IDs instead of crashing the
    // test.
    for (CScheduleListItem* row : Rows()) ids.push_back(row ? row->GetID() : -1);
    return ids;
  }
  // The row is a place on the shown page counted from 0, not a schedule ID. With the default
  // order, schedule 2 is row 1. A place past the end throws from at().
  CControlUI* RowControl(size_t row, LPCTSTR name) { return Rows().at(row)->FindRowControl(name); }
  CDuiString RowText(size_t row, LPCTSTR name) { return RowControl(row, name)->GetText(); }
  // Works as a click on the row's box does, so a second call for the same row takes the tick away
  // again.
  void Check(size_t row) { static_cast<COptionUI*>(RowControl(row, kCheckboxAccessScheduleItem))->Activate(); }
  CDuiString PageLabel() { return Ui().GetText(kSchduleLabPage); }
  // Reads the table and not the list, so it also sees schedules on other pages. The inner SELECT
  // sorts first because group_concat takes the rows as they come; three schedules give "1,2,3".
  static std::wstring Remaining() { return Query(L"SELECT group_concat(ID) FROM (SELECT ID FROM Schedule ORDER BY ID)"); }
  // Fills the table up to ID n: the built-in schedule 1 the database ships
  // with, then schedules named S2..Sn.
  static void AddSchedules(int n) {
    // Starts at 2 because ID 1 is taken. Name and ID agree only while schedule 1 is the sole row,
    // so call this before adding others: AddSchedules(4) inserts three rows and leaves IDs 1 to 4.
    for (int i = 2; i <= n; ++i) AddSchedule(L"S" + std::to_wstring(i), 2);
  }
};

TEST_F(ScheduleViewTest, RowsShowEveryColumnAndTheBuiltInScheduleCannotBeOpened) {
  // Schedule 1 ships with the database.
  AddSchedule(L"Office", 0, L"12345", L"08:30:00", L"17:30:00", L"20240101", L"20241231");
  // Digit 6 is Saturday and 0 is Sunday, so "60" is shown as Sat,Sun, in the order stored.
  AddSchedule(L"Weekend", 1, L"60");
  OpenTab(kTabSchedules);
  // An ASSERT, because the checks below index these three rows.
  ASSERT_EQ(RowIds(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(RowText(1, L"lab_id"), CDuiString(L"2"));
  EXPECT_EQ(RowText(1, L"lab_type"), CDuiString(L"Normal Schedule"));
  EXPECT_EQ(RowText(1, L"lab_schedule"), CDuiString(L"Office"));
  EXPECT_EQ(RowText(1, L"lab_date"), CDuiString(L"20240101---20241231"));
  EXPECT_EQ(RowText(1, L"lab_day_of_week"), CDuiString(L"Mon,Tue,Wed,Thur,Fri"));
  EXPECT_EQ(RowText(1, L"lab_time"), CDuiString(L"08:30:00---17:30:00"));
  EXPECT_EQ(RowText(2, L"lab_day_of_week"), CDuiString(L"Sat,Sun"));
  EXPECT_EQ(RowText(0, L"lab_day_of_week"), CDuiString(L"---"));
  EXPECT_EQ(RowText(0, L"lab_schedule"), CDuiString(L"All day, every day"));
  EXPECT_EQ(RowText(0, L"lab_type"), CDuiString(L"Daily Schedule"));
  EXPECT_EQ(RowText(0, L"lab_time"), CDuiString(L"00:00:00---23:59:59"));
  EXPECT_EQ(Ui().GetText(kSchdulePageCount), CDuiString(L"3"));
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));

  // Schedule 1: no edit, no delete, a double click opens nothing.
  EXPECT_FALSE(RowControl(0, kBtnScheduleItemEdit)->IsEnabled());
  EXPECT_FALSE(RowControl(0, kBtnScheduleItemDelete)->IsEnabled());
  EXPECT_TRUE(RowControl(1, kBtnScheduleItemEdit)->IsEnabled());
  EXPECT_TRUE(Ui().DoubleClickItem(kListAccessSchedule, 0));
  // Asks the page directly, past the disabled button, so the page's own refusal is tested too. No
  // dialog answer is queued, as none may open.
  Schedules()->EditSchedule(1);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 2, 3}));
}

TEST_F(ScheduleViewTest, ADeleteThatNamesTheBuiltInScheduleSaysItStays) {
  AddSchedules(3);
  OpenTab(kTabSchedules);
  struct Case {
    std::vector<size_t> ticked;
    const wchar_t* shown;  // the one box shown
    const wchar_t* answer;
    const wchar_t* remaining;
  };
  // The cases share one table and run in order. The only one that deletes comes last: "yes"
  // removes schedule 2 and keeps the built-in one, leaving "1,3", which the check after the loop
  // also relies on.
  const Case cases[] = {
      {{0}, kTextBuiltInScheduleKept, L"btn_ok", L"1,2,3"},  // told, not asked
      {{0, 1}, kTextConfirmDeleteOtherSchedules, L"btn_no", L"1,2,3"},
      {{0, 1}, kTextConfirmDeleteOtherSchedules, L"btn_yes", L"1,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.shown).ToUtf8() + " " + CString(c.answer).ToUtf8());
    Schedules()->Reload();  // no ticks
    for (size_t row : c.ticked) Check(row);
    Seen seen;
    // The answer is queued before the click because the box opens while the click is still being
    // handled.
    AnswerMessageBox(&seen, c.answer);
    EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
    EXPECT_EQ(seen.text, CDuiString(c.shown));
    EXPECT_EQ(Remaining(), c.remaining);
  }
  // Its own delete button is disabled; were it pressed, the same is said.
  Seen seen;
  AnswerMessageBox(&seen);
  // The page is given the button itself and finds the schedule from the row the button sits in.
  Schedules()->DeleteScheduleOfRow(RowControl(0, kBtnScheduleItemDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextBuiltInScheduleKept));
  EXPECT_EQ(Remaining(), L"1,3");
}

TEST_F(ScheduleViewTest, ASelectionWithAScheduleInUseDeletesNothing) {
  AddSchedules(4);
  // With 0 for device and person, the group is linked to schedule 3 alone. Rows 1 and 2, ticked
  // below, are schedules 2 and 3: one free and one in use, so a partial delete would show as a
  // missing 2.
  AddGroup(L"Staff", 0, 0, 3);
  OpenTab(kTabSchedules);
  Check(1);
  Check(2);
  Seen seen;
  // Two boxes follow one click, and the answers are used in the order queued: first "yes" to the
  // question, then the refusal, whose text is kept in seen.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextScheduleInUse));
  EXPECT_EQ(Remaining(), L"1,2,3,4");
  // The list was not reloaded: the ticks are still there.
  EXPECT_TRUE(Rows()[1]->IsChecked());
}

TEST_F(ScheduleViewTest, DeletingAsksFirstAndRemovesTheChosenSchedules) {
  AddSchedules(4);
  // A person in no group, stored with MetaTime 0, to show further down that deleting schedules
  // nobody uses leaves persons unmarked.
  const int person = AddPerson(L"P1");
  OpenTab(kTabSchedules);
  // Nothing chosen.
  Seen seen;
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(seen.text, CDuiString(L"Please select the objects you want to operate."));
  // "No" keeps them.
  Check(1);
  Check(3);
  AnswerMessageBox(nullptr, L"btn_no");
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(Remaining(), L"1,2,3,4");
  // The rows are not ticked again: "no" has left the ticks on schedules 2 and 4, and this second
  // click deletes those.
  AnswerMessageBox(nullptr, L"btn_yes");
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(Remaining(), L"1,3");
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 3}));
  EXPECT_EQ(Query(L"SELECT MetaTime FROM User WHERE ID = " + std::to_wstring(person)), L"0");
  // One row's own delete button.
  AnswerMessageBox(nullptr, L"btn_yes");
  // After the reload row 1 is schedule 3, since 2 and 4 are gone.
  ASSERT_TRUE(RowControl(1, kBtnScheduleItemDelete)->Activate());
  EXPECT_EQ(Remaining(), L"1");
}

TEST_F(ScheduleViewTest, AFailingDeleteRemovesNothingAndSaysSo) {
  AddSchedules(4);
  // The trigger refuses schedule 4 only. Schedule 2, ticked with it, could be deleted by itself,
  // so finding it still stored proves that the delete is all or nothing. RAISE(ABORT) undoes just
  // the statement it stops; deletes made by earlier statements come back only when their
  // transaction is rolled back.
  Exec(L"CREATE TRIGGER keep_four BEFORE DELETE ON Schedule WHEN OLD.ID = 4 BEGIN SELECT RAISE(ABORT, 'kept'); END");
  OpenTab(kTabSchedules);
  Check(1);
  Check(3);
  Seen seen;
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextDeleteScheduleFailed));
  EXPECT_EQ(Remaining(), L"1,2,3,4");
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ScheduleViewTest, PagingStepsBackWhenTheLastPageRunsEmpty) {
  // A page holds 16 rows, so 18 schedules leave IDs 17 and 18 on page 2.
  AddSchedules(18);
  OpenTab(kTabSchedules);
  EXPECT_EQ(PageLabel(), CDuiString(L"1/2"));
  EXPECT_EQ(RowIds().size(), 16u);
  // Previous on page 1 and next on the last page load nothing: a row added
  // meanwhile does not appear.
  AddSchedule(L"S19", 2);
  EXPECT_TRUE(Ui().Click(kSchduleBtnPrePage));
  // Going to the last page does load, so S19 appears there as the third row.
  EXPECT_TRUE(Ui().Click(kSchduleBtnLastPage));
  EXPECT_EQ(PageLabel(), CDuiString(L"2/2"));
  EXPECT_EQ(RowIds(), (std::vector<int>{17, 18, 19}));
  // Removed behind the page's back: if the next button loaded anything on the last page, row 19
  // would vanish from the list.
  Exec(L"DELETE FROM Schedule WHERE ID = 19");
  EXPECT_TRUE(Ui().Click(kSchduleBtnNextPage));
  EXPECT_EQ(RowIds(), (std::vector<int>{17, 18, 19}));
  // Every row of the last page deleted: the page before is shown.
  for (size_t i = 0; i < 2; ++i) Check(i);
  // The ticks are on 17 and 18; 19 is still listed but already gone from the table. The delete
  // leaves 16 schedules, which is one page, so page 2 no longer exists and page 1 must be loaded.
  AnswerMessageBox(nullptr, L"btn_yes");
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleDelete));
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
  EXPECT_EQ(RowIds().size(), 16u);
  EXPECT_EQ(Ui().GetText(kSchdulePageCount), CDuiString(L"16"));
}

TEST_F(ScheduleViewTest, GoToPageSearchResetAndPageSize) {
  // IDs 1 to 40 and the night shift as 41 make three pages of 16, 16 and 9 rows.
  AddSchedules(40);
  AddSchedule(L"Night shift", 2, L"", L"22:00:00", L"23:59:59");
  OpenTab(kTabSchedules);
  EXPECT_EQ(PageLabel(), CDuiString(L"1/3"));
  // What is typed, the page label afterwards and what stays in the box. A number outside the pages
  // leads to page 1 and empties the box. The valid cases come in between, so that each return to
  // page 1 is a real move.
  struct GoCase {
    const wchar_t* typed;
    const wchar_t* page;
    const wchar_t* left;
  } cases[] = {{L"3", L"3/3", L"3"}, {L"0", L"1/3", L""}, {L"2", L"2/3", L"2"}, {L"9", L"1/3", L""}};
  for (const GoCase& c : cases) {
    EXPECT_TRUE(Ui().TypeText(kSchduleEditPageGo, c.typed));
    EXPECT_TRUE(Ui().Click(kSchduleBtnPageGo));
    EXPECT_EQ(PageLabel(), CDuiString(c.page)) << c.typed;
    EXPECT_EQ(Ui().GetText(kSchduleEditPageGo), CDuiString(c.left)) << c.typed;
  }
  // The search matches names and times.
  EXPECT_TRUE(Ui().TypeText(kEditAccessScheduleSearch, L"22:00"));
  // Only the night shift starts at 22:00; the others keep the default hours or, for schedule 1,
  // the whole day.
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleSearch));
  EXPECT_EQ(RowIds(), (std::vector<int>{41}));
  // Reset empties the search and leaves the list as it is.
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleReset));
  EXPECT_EQ(Ui().GetText(kEditAccessScheduleSearch), CDuiString());
  EXPECT_EQ(RowIds(), (std::vector<int>{41}));
  Schedules()->Reload();
  EXPECT_EQ(RowIds().size(), 16u);
  // Another page size: page 1.
  EXPECT_TRUE(Ui().Click(kSchduleBtnLastPage));
  // The second choice is 32 rows a page, which makes two pages of the 41 schedules. The list stood
  // on page 3, which no longer exists at this size.
  EXPECT_TRUE(Ui().ChooseItem(kSchduleComboPage, 1));
  EXPECT_EQ(PageLabel(), CDuiString(L"1/2"));
  EXPECT_EQ(RowIds().size(), 32u);
}

TEST_F(ScheduleViewTest, CheckAllTicksEveryRowAndARowUntickedClearsIt) {
  AddSchedules(3);
  OpenTab(kTabSchedules);
  EXPECT_TRUE(Ui().SetChecked(kCheckboxAccessScheduleCheckall, true));
  for (CScheduleListItem* row : Rows()) EXPECT_TRUE(row->IsChecked());
  Check(1);  // unticks
  // The box for all rows follows the rows here, but clearing it in this way must not reach back to
  // them: row 0 keeps its tick.
  EXPECT_FALSE(Ui().IsChecked(kCheckboxAccessScheduleCheckall));
  EXPECT_TRUE(Rows()[0]->IsChecked());
  Check(1);
  EXPECT_TRUE(Ui().IsChecked(kCheckboxAccessScheduleCheckall));
}

TEST_F(ScheduleViewTest, TheEditorOpensTheDialogOfTheScheduleKindAndFollowsAKindSwitch) {
  const int weekly = AddSchedule(L"Weekend", 1, L"60", L"09:00:00", L"13:00:00");
  OpenTab(kTabSchedules);
  // New: the daily dialog, switched to the normal one, saved there; the
  // page is covered by the mask meanwhile.
  std::vector<CDuiString> files;
  // Choosing another kind ends this dialog and opens the next one, so this answer presses no
  // button and a second answer must be queued for the dialog that follows.
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_NE(FindWindowW(L"MaskPanel", nullptr), nullptr);
    EXPECT_TRUE(dlg.Find(L"dt_begin") != nullptr);
    EXPECT_TRUE(dlg.ChooseItem(L"combo_type", kEditorNormal));
  });
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_TRUE(dlg.Find(L"date_begin") != nullptr);
    EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Term"));
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  // The click returns only when both dialogs are done, so both answers are queued beforehand and
  // the mask must be gone right after it.
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleNew));
  EXPECT_EQ(FindWindowW(L"MaskPanel", nullptr), nullptr);
  EXPECT_EQ(Query(L"SELECT Type FROM Schedule WHERE Name = 'Term'"), L"0");
  EXPECT_EQ(RowIds().size(), 3u);

  // An existing weekly schedule opens the weekly dialog; cancel changes
  // nothing.
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Weekend"));
    EXPECT_TRUE(dlg.Find(L"checkbox_sat") != nullptr);
    EXPECT_TRUE(dlg.Find(L"date_begin") == nullptr);
    EXPECT_TRUE(dlg.Click(L"btn_cancel"));
  });
  EXPECT_TRUE(Ui().DoubleClickItem(kListAccessSchedule, 1));
  EXPECT_EQ(Column(L"Type", weekly), L"1");

  // Its edit button, switched to daily and saved: Type 2, no days.
  AnswerNextModal([](UIDriver& dlg) { EXPECT_TRUE(dlg.ChooseItem(L"combo_type", kEditorDaily)); });
  // The new dialog still holds the schedule being edited: the name is carried over, and OK updates
  // the same row, as the checks by its ID show.
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Weekend"));
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  ASSERT_TRUE(RowControl(1, kBtnScheduleItemEdit)->Activate());
  EXPECT_EQ(Column(L"Type", weekly), L"2");
  EXPECT_EQ(Column(L"Weekly", weekly), L"");
  EXPECT_EQ(RowText(1, L"lab_type"), CDuiString(L"Daily Schedule"));
}

TEST_F(ScheduleViewTest, TheFirstScheduleAnOperatorMakesCanBeEditedAndDeleted) {
  OpenTab(kTabSchedules);
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Office hours"));
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleNew));
  // The shipped schedule holds ID 1, so the first one made gets 2. With ID 1 it would be taken for
  // the built-in schedule and its buttons would be disabled.
  ASSERT_EQ(RowIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(RowText(1, L"lab_schedule"), CDuiString(L"Office hours"));
  EXPECT_TRUE(RowControl(1, kBtnScheduleItemEdit)->IsEnabled());
  EXPECT_TRUE(RowControl(1, kBtnScheduleItemDelete)->IsEnabled());

  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Office hours"));
    EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Front office"));
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  ASSERT_TRUE(RowControl(1, kBtnScheduleItemEdit)->Activate());
  EXPECT_EQ(Column(L"Name", 2), L"Front office");

  AnswerMessageBox(nullptr, L"btn_yes");
  ASSERT_TRUE(RowControl(1, kBtnScheduleItemDelete)->Activate());
  EXPECT_EQ(Remaining(), L"1");
}

TEST_F(ScheduleViewTest, ADatabaseErrorIsShownAndThePageStays) {
  AddSchedules(2);
  OpenTab(kTabSchedules);
  // Without the table the next load fails, and the search button below is what starts that load.
  Exec(L"DROP TABLE Schedule");
  Seen seen;
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kBtnAccessScheduleSearch));
  EXPECT_EQ(seen.text, CDuiString(kDatabaseErrorText));
  // The rows shown before the error are not kept, and the label falls back to one page.
  EXPECT_TRUE(RowIds().empty());
  EXPECT_EQ(PageLabel(), CDuiString(L"1/1"));
}

TEST_F(ScheduleViewTest, TheModuleReloadsThePageWhenItsNodeIsChosen) {
  // Opens on another page and adds the schedule afterwards, so the row can only show if choosing
  // the node loads the schedules page.
  OpenTab(kTabRealtime);
  AddSchedules(2);
  auto* tree = static_cast<CTreeViewUI*>(Ui().Find(kTreeAccess)->GetInterface(L"TreeView"));
  for (int i = 0; i < tree->GetCount(); ++i) {
    // The node is found by name, not by its place in the tree. Without a match nothing is selected
    // and the tab check below fails.
    if (tree->GetItemAt(i)->GetName() == CDuiString(L"treenode_access_schedule")) tree->SelectItem(i);
  }
  EXPECT_EQ(Access()->GetTabLayout()->GetCurSel(), kTabSchedules);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace access_test
