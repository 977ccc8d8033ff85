// The access holidays page: the list and the editor's two states, days
// picked across months and years and folded into ranges, the year change
// and its question, submit and delete with their marks and failures.
#include <gtest/gtest.h>

#include "tests/gui/access/ScheduleTestSupport.h"

namespace access_test {
namespace {

// Checks the merge rule without a window: the picked days replace the stored days of the year
// shown, and the stored days of other years are carried over.
TEST(HolidayDays, ASubmitKeepsTheStoredDaysOfOtherYears) {
  const std::list<SYSTEMTIME> stored = {Date(2024, 12, 30), Date(2024, 12, 31),
                                        Date(2025, 1, 1), Date(2025, 1, 2)};
  // Shown 2024, only the 31st still picked: the 2025 days stay.
  const auto days = HolidayDaysToSubmit({Date(2024, 12, 31)}, stored, 2024);
  std::vector<std::wstring> texts;
  // Turns a date into one number that is easy to compare: 2024 * 10000 + 12 * 100 + 31 is
  // 20241231.
  for (const SYSTEMTIME& d : days) texts.push_back(std::to_wstring(d.wYear * 10000 + d.wMonth * 100 + d.wDay));
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"20241231", L"20250101", L"20250102"}));
  EXPECT_EQ(HolidayDaysOfYear(stored, 2025).size(), 2u);
  EXPECT_TRUE(HolidayDaysOfYear(stored, 2023).empty());
}

// Opens the holidays page and wraps what an operator does there. Expected message boxes are
// answered in advance, because they are modal and appear during the click or choice that causes
// them.
class HolidayViewTest : public ScheduleTest {
 protected:
  void OpenHolidays() {
    OpenTab(kTabHolidays);
    PumpMessages();
  }
  CListUI* List() { return Ui().FindAs<CListUI>(kAccessHolidayList, L"List"); }
  // The holiday IDs in list order. An entry that is not a holiday row gives -1, so it shows up in
  // a comparison instead of being passed over; without a list the result is empty.
  std::vector<int> ListIds() {
    std::vector<int> ids;
    for (int i = 0; List() && i < List()->GetCount(); ++i) {
      auto* item = dynamic_cast<CAccessHolidayListItem*>(CListItemBase::FromLiveTag(List()->GetItemAt(i)));
      ids.push_back(item ? item->GetID() : -1);
    }
    return ids;
  }
  // Months count from 1 and the array from 0, so March is entry 2.
  CCalendarUI* Calendar(int month) { return Ui().FindAs<CCalendarUI>(kHolidayCalendars[month - 1], L"Calendar"); }
  // The picked days the calendars show, "YYYYMMDD" each.
  std::vector<std::wstring> Picked() {
    std::vector<std::wstring> days;
    for (const SYSTEMTIME& d : Holidays()->CollectPickedDays()) {
      days.push_back(std::to_wstring(d.wYear * 10000 + d.wMonth * 100 + d.wDay));
    }
    return days;
  }
  // Toggles the day, so a second call on a picked day takes it out again. Later tests use this to
  // remove a stored day.
  void Pick(int month, int day) { EXPECT_TRUE(Ui().ToggleDay(kHolidayCalendars[month - 1], day)); }
  // The year is kept in the item's tag. With no item selected the result is -1, which cannot be
  // mistaken for a year.
  int ComboYear() {
    CComboUI* combo = Holidays()->GetYearCombo();
    CControlUI* item = combo ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
    return item ? static_cast<int>(item->GetTag()) : -1;
  }
  // The year combo changed by the operator; its question (if any) is
  // answered with `button`.
  void ChooseYear(int year, LPCTSTR button = nullptr, Seen* seen = nullptr) {
    // Without a button no answer is queued, which is how a test says that it expects no question.
    if (button) AnswerMessageBox(seen, button);
    // The items follow each other year by year from the first one, so the distance from that year
    // is the item's index.
    EXPECT_TRUE(Ui().ChooseItem(kAccessHolidayComboYear, year - kHolidayFirstYear));
    PumpMessages();
  }
  // Queues one answer, because a submit ends in a message box whether it succeeds or fails. The
  // text in `seen` tells which it was.
  void Submit(Seen* seen = nullptr) {
    AnswerMessageBox(seen);
    EXPECT_TRUE(Ui().Click(kAccessHolidayBtnConfirm));
  }
};

// With nothing to choose, the editor starts in its state for a new holiday, which is recognised by
// a selected ID of 0.
TEST_F(HolidayViewTest, AnEmptyListOpensANewHolidayOfTheCurrentYear) {
  OpenHolidays();
  EXPECT_TRUE(ListIds().empty());
  EXPECT_EQ(Holidays()->GetSelectedHoliday(), 0);
  // The combo has no year before its first one, so a computer clock set earlier than that still
  // gives the first year.
  const int year = std::max(CurrentYear(), kHolidayFirstYear);
  EXPECT_EQ(ComboYear(), year);
  EXPECT_EQ(Holidays()->GetShownYear(), year);
  EXPECT_EQ(Calendar(3)->GetDate().wMonth, 3);
  // The years run from the first one to 29 years past the current one.
  EXPECT_EQ(Holidays()->GetYearCombo()->GetCount(), year + kHolidayYearsAhead - kHolidayFirstYear + 1);
  // The new button without a chosen holiday does nothing.
  Ui().TypeText(kAccessHolidayEditName, L"Typed");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnNew));
  // The editor is already in the new state, so the button must not wipe out what has been typed.
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"Typed"));
}

// Neighbouring days are joined into one range even where the month changes, and split again into
// single days when shown.
TEST_F(HolidayViewTest, DaysPickedAcrossMonthsAreStoredAsRangesAndShownBack) {
  OpenHolidays();
  // Chosen before any day is picked, so no question comes up. 2024 is a leap year, which the 29
  // February pick below needs.
  ChooseYear(2024);
  Ui().TypeText(kAccessHolidayEditName, L"Winter");
  Pick(1, 30);
  Pick(1, 31);
  Pick(2, 1);
  Pick(2, 29);  // a leap day
  Pick(3, 1);
  Pick(12, 25);
  Seen seen;
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextHolidaySubmitted));
  const int id = std::stoi(Query(L"SELECT ID FROM AccessHoliday WHERE Name = 'Winter'"));
  // 30 January to 1 February join over the month end, and 29 February joins 1 March. 1 and 29
  // February are too far apart to join, and a single day is a range with two equal ends.
  EXPECT_EQ(HolidayRanges(id), L"2024-01-30..2024-02-01;2024-02-29..2024-03-01;2024-12-25..2024-12-25");
  // After the first submit the editor holds a stored holiday, so another submit would change this
  // one instead of adding a second.
  EXPECT_EQ(Holidays()->GetSelectedHoliday(), id);

  // Shown back from the database when chosen again.
  Holidays()->Refresh();
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20240130", L"20240131", L"20240201", L"20240229", L"20240301",
                                                  L"20241225"}));
  EXPECT_EQ(ComboYear(), 2024);
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"Winter"));
}

TEST_F(HolidayViewTest, ANewHolidaysPickedDaysAreDiscardedOnlyOnYes) {
  OpenHolidays();
  ChooseYear(2030);
  Pick(5, 1);
  Seen seen;
  // The combo has already moved to 2031 when the question appears, so a no has to set it back to
  // 2030 and keep the picked day.
  ChooseYear(2031, L"btn_no", &seen);
  EXPECT_EQ(seen.text, CDuiString(kTextDiscardHolidayChanges));
  EXPECT_EQ(ComboYear(), 2030);
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20300501"}));
  ChooseYear(2031, L"btn_yes");
  EXPECT_EQ(ComboYear(), 2031);
  EXPECT_EQ(Holidays()->GetShownYear(), 2031);
  EXPECT_TRUE(Picked().empty());
}

// Compares the picked days with the stored days of the year shown. The question comes only when
// they differ, not whenever days are picked.
TEST_F(HolidayViewTest, AStoredHolidayShowsItsDaysOfEachYearAndAsksOnlyForChangedDays) {
  const int id = AddHoliday(L"May day", {{L"2026-05-01", L"2026-05-01"}});
  OpenHolidays();
  EXPECT_EQ(Holidays()->GetSelectedHoliday(), id);
  EXPECT_EQ(ComboYear(), 2026);
  // Away and back without picking: the stored days again, no question.
  ChooseYear(2027);
  EXPECT_TRUE(Picked().empty());
  ChooseYear(2026);
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20260501"}));
  // Unchanged days: no question either.
  ChooseYear(2027);
  // Days picked in another year: the question.
  Pick(5, 2);
  Seen seen;
  // 2027 has no stored days, so the single picked day already counts as a change.
  ChooseYear(2026, L"btn_no", &seen);
  EXPECT_EQ(seen.text, CDuiString(kTextDiscardHolidayChanges));
  EXPECT_EQ(ComboYear(), 2027);
  ChooseYear(2026, L"btn_yes");
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20260501"}));
}

// The holiday is one stored range, but the calendars show one year at a time. Each submit must
// therefore add the days of the year not shown before the ranges are built.
TEST_F(HolidayViewTest, EditingAHolidayAcrossNewYearKeepsBothYears) {
  const int id = AddHoliday(L"New Year", {{L"2024-12-31", L"2025-01-01"}});
  OpenHolidays();
  // Shown from its first day's year; the other year's day shows there.
  EXPECT_EQ(ComboYear(), 2024);
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20241231"}));
  Pick(12, 30);
  Submit();
  // 30 and 31 December come from the calendars and 1 January from the database. The three follow
  // each other, so they form a single range across the year end.
  EXPECT_EQ(HolidayRanges(id), L"2024-12-30..2025-01-01");
  // Submitted from the other year: the first one's days stay too.
  ChooseYear(2025);
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20250101"}));
  Pick(1, 2);
  Submit();
  // The same merge from the other side: 2025 is shown with 1 and 2 January, and the December days
  // are taken from the database.
  EXPECT_EQ(HolidayRanges(id), L"2024-12-30..2025-01-02");
  // Unpicking a day of the shown year removes only that one.
  Pick(1, 1);
  Submit();
  // Taking out 1 January leaves a gap, so the one range becomes two.
  EXPECT_EQ(HolidayRanges(id), L"2024-12-30..2024-12-31;2025-01-02..2025-01-02");
}

// Covers a stored holiday with its own name, a name that another one uses, a new holiday with a
// used name, one without days, and one without a name.
TEST_F(HolidayViewTest, NamesAreCheckedOnlyWhenTheyChange) {
  AddHoliday(L"Easter", {{L"2025-04-20", L"2025-04-21"}});
  const int id = AddHoliday(L"Summer", {{L"2025-08-01", L"2025-08-15"}});
  OpenHolidays();
  ASSERT_EQ(Holidays()->GetSelectedHoliday(), id);  // newest first
  Seen seen;
  // Submits Summer under its own name, which must not be reported as already in use.
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextHolidaySubmitted));
  Ui().TypeText(kAccessHolidayEditName, L"Easter");
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextHolidayNameExists));
  EXPECT_EQ(Query(L"SELECT Name FROM AccessHoliday WHERE ID = " + std::to_wstring(id)), L"Summer");
  // A new holiday with a name in use, and one without any day.
  Ui().Click(kAccessHolidayBtnNew);
  Ui().TypeText(kAccessHolidayEditName, L"Easter");
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextHolidayNameExists));
  Ui().TypeText(kAccessHolidayEditName, L"Some day");
  Submit(&seen);
  // A holiday without any day is accepted: its own row is written, and no date rows go with it.
  EXPECT_EQ(seen.text, CDuiString(kTextHolidaySubmitted));
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessHolidayDate WHERE AccessHolidayID = (SELECT ID FROM AccessHoliday "
                  L"WHERE Name = 'Some day')"),
            L"0");
  // No name at all.
  Ui().TypeText(kAccessHolidayEditName, L"");
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextEnterHolidayName));
}

TEST_F(HolidayViewTest, AHolidayBeyondTheYearsOfTheComboShowsItsYearWithoutAnItem) {
  // The last year in the combo is the current one plus kHolidayYearsAhead, so one more is the
  // first year that has no item.
  const int late = CurrentYear() + kHolidayYearsAhead + 1;
  AddHoliday(L"Far away", {{std::to_wstring(late) + L"-06-01", std::to_wstring(late) + L"-06-02"}});
  OpenHolidays();
  EXPECT_EQ(Holidays()->GetShownYear(), late);
  // The year on the calendars is kept apart from the combo's selection, so the days can be shown
  // and collected although no item is selected.
  EXPECT_EQ(Holidays()->GetYearCombo()->GetCurSel(), -1);
  EXPECT_EQ(Picked().size(), 2u);
}

TEST_F(HolidayViewTest, CancelAfterNewGoesBackToTheHolidayChosenBefore) {
  AddHoliday(L"First", {{L"2025-03-03", L"2025-03-03"}});
  const int second = AddHoliday(L"Second", {{L"2025-07-07", L"2025-07-07"}});
  OpenHolidays();
  // The newest holiday comes first and is selected on opening, so row 1 is First. Choosing it
  // makes sure that cancel goes back to the earlier choice and not to the top of the list.
  EXPECT_TRUE(Ui().ClickItem(kAccessHolidayList, 1));
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"First"));
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnNew));
  EXPECT_EQ(Holidays()->GetSelectedHoliday(), 0);
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString());
  EXPECT_TRUE(Picked().empty());
  // Leaves the new state again; the name and days come back from the holiday that was chosen
  // before.
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnCancel));
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"First"));
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20250303"}));
  // Cancel with a holiday chosen: its stored state again.
  Ui().TypeText(kAccessHolidayEditName, L"Changed");
  // Changes the days as well as the name, since cancel has to undo both.
  Pick(3, 4);
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnCancel));
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"First"));
  EXPECT_EQ(Picked(), (std::vector<std::wstring>{L"20250303"}));
  (void)second;
}

// Only Door belongs to a group that uses the holiday, so its flag must be set by a change and by a
// delete, while Other stays unmarked.
TEST_F(HolidayViewTest, ChangesMarkTheDevicesOfTheGroupsThatUseTheHoliday) {
  const int id = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  const int device = AddDevice(L"Door", 1);
  const int other = AddDevice(L"Other", 1);
  AddGroup(L"Staff", device, 0, 0, id);
  // Clears both flags first, so that a 1 found later can only come from the submit.
  Exec(L"UPDATE Devices SET Flag = 0");
  OpenHolidays();
  Pick(10, 4);
  Submit();
  EXPECT_EQ(DeviceFlag(device), L"1");
  EXPECT_EQ(DeviceFlag(other), L"0");
  // Cleared once more to tell the delete's mark from the one the submit left.
  Exec(L"UPDATE Devices SET Flag = 0");
  AnswerMessageBox(nullptr, L"btn_yes");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnDelete));
  EXPECT_EQ(DeviceFlag(device), L"1");
  // The group's link to the holiday goes with it, so no row is left that refers to a deleted ID.
  EXPECT_EQ(Query(L"SELECT count(*) FROM AuthorityHoliday"), L"0");
  EXPECT_TRUE(ListIds().empty());
}

TEST_F(HolidayViewTest, ClearAndDeleteAskFirst) {
  AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-04"}});
  OpenHolidays();
  AnswerMessageBox(nullptr, L"btn_no");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnClear));
  // A no leaves both stored days picked.
  EXPECT_EQ(Picked().size(), 2u);
  AnswerMessageBox(nullptr, L"btn_yes");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnClear));
  // Clearing empties the calendars only; the holiday itself is still in the list afterwards.
  EXPECT_TRUE(Picked().empty());
  AnswerMessageBox(nullptr, L"btn_no");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnDelete));
  EXPECT_EQ(ListIds().size(), 1u);
  // Nothing chosen.
  Ui().Click(kAccessHolidayBtnNew);
  Seen seen;
  // With nothing chosen there is one message and no question before it, so a single answer is
  // enough.
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnDelete));
  EXPECT_EQ(seen.text, CDuiString(L"Please select the objects you want to operate."));
}

TEST_F(HolidayViewTest, FailedWritesSaySoAndChangeNothing) {
  const int id = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  // The triggers let reads go on working but abort each new date row and each holiday delete, so
  // the failure comes in the middle of a write.
  Exec(L"CREATE TRIGGER no_dates BEFORE INSERT ON AccessHolidayDate BEGIN SELECT RAISE(ABORT, 'full'); END");
  Exec(L"CREATE TRIGGER no_delete BEFORE DELETE ON AccessHoliday BEGIN SELECT RAISE(ABORT, 'kept'); END");
  OpenHolidays();
  Pick(10, 4);
  Seen seen;
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextModifyHolidayFailed));
  // Storing days replaces the old date rows, so finding the old range unchanged shows that a
  // failed submit loses none of them.
  EXPECT_EQ(HolidayRanges(id), L"2025-10-03..2025-10-03");
  Ui().Click(kAccessHolidayBtnNew);
  Ui().TypeText(kAccessHolidayEditName, L"Another");
  Pick(1, 1);
  Submit(&seen);
  EXPECT_EQ(seen.text, CDuiString(kTextAddHolidayFailed));
  // Only the date row is refused, yet the count stays at 1: the new holiday's own row is not left
  // behind without its day.
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessHoliday"), L"1");
  // Leaves the failed new holiday and selects the stored one again, which the delete below needs
  // as its target.
  Ui().Click(kAccessHolidayBtnCancel);
  ASSERT_EQ(Holidays()->GetSelectedHoliday(), id);
  // The first answer confirms the delete and the second closes the failure message that follows.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnDelete));
  EXPECT_EQ(seen.text, CDuiString(kTextDeleteHolidayFailed));
  EXPECT_EQ(ListIds(), (std::vector<int>{id}));
  // A database error while reading the list: told, the page stays.
  Exec(L"DROP TABLE AccessHoliday");
  AnswerMessageBox(&seen);
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnSearch));
  EXPECT_EQ(seen.text, CDuiString(kDatabaseErrorText));
  // The rows of the earlier load are not kept when the list cannot be read.
  EXPECT_TRUE(ListIds().empty());
}

TEST_F(HolidayViewTest, TheSearchNarrowsTheListAndTheModuleRefreshesThePageWhenChosen) {
  AddHoliday(L"Easter", {});
  AddHoliday(L"Summer", {});
  OpenHolidays();
  EXPECT_EQ(ListIds().size(), 2u);
  // Matches inside a name: "ast" is found in Easter but not in Summer.
  Ui().TypeText(kAccessHolidayEditSearch, L"ast");
  EXPECT_TRUE(Ui().Click(kAccessHolidayBtnSearch));
  EXPECT_EQ(ListIds().size(), 1u);
  // The selected holiday was filtered out, so the editor moves to the first one that is left.
  EXPECT_EQ(Ui().GetText(kAccessHolidayEditName), CDuiString(L"Easter"));
  // Brought back through the module's tree: refreshed; returning to the
  // module does not refresh it.
  AddHoliday(L"Easter Monday", {});
  // The new holiday also matches "ast", so a refresh would have raised the count to 2.
  Access()->RefreshCurrentPage();
  EXPECT_EQ(ListIds().size(), 1u);
  auto* tree = static_cast<CTreeViewUI*>(Ui().Find(kTreeAccess)->GetInterface(L"TreeView"));
  for (int i = 0; i < tree->GetCount(); ++i) {
    // The node is found by its name, so the test does not depend on its place in the tree.
    // Selecting it is what reloads the page.
    if (tree->GetItemAt(i)->GetName() == CDuiString(L"treenode_access_holiday")) tree->SelectItem(i);
  }
  // The search text still applies after the refresh: Easter and Easter Monday are listed and
  // Summer is not, which makes 2 and not 3.
  EXPECT_EQ(ListIds().size(), 2u);
}

}  // namespace
}  // namespace access_test
