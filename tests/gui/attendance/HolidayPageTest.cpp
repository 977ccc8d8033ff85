// The common list-page behaviour, told on the holiday page, and the holiday
// dialog.
#include "gui/attendance/AttendanceHolidayView.h"
#include "gui/attendance/HolidayDlg.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Works the holiday page through its controls as an operator would and compares list rows, page
// labels, message texts and the database. Most tests insert their holidays before OpenHost, so
// that the page finds them on its first load. Lists show the latest inserted holiday first, which
// decides the row indexes used throughout. Clicks that open a dialog or a message box block until
// it closes, so the answer is always queued before the click.
class HolidayPageTest : public AttendanceTest {
 protected:
  // Each holiday lasts one day in January 2024, its number being the day, so count must not exceed
  // 31. Odd numbers repeat every year.
  void AddHolidays(int count) {
    for (int i = 1; i <= count; ++i) {
      Exec(FormatWString(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) "
                         L"VALUES('Holiday %02d', '2024-01-%02d', '2024-01-%02d', %d)",
                         i, i, i, i % 2));
    }
  }
  CAttendanceHolidayView* Page() { return PageAt<CAttendanceHolidayView>(kTabHoliday); }
  std::wstring Count() { return Ui().GetText(L"attendance_lab_page_count").str(); }
  std::wstring PageLabel() { return Ui().GetText(L"attendance_lab_page").str(); }
  int Rows() { return Page()->GetList()->GetCount(); }
};

TEST_F(HolidayPageTest, NoRecordsShowOneEmptyPageAndPagingChangesNothing) {
  OpenHost();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Count(), L"0");
  // With no records the label still reads one page of one, not zero pages.
  EXPECT_EQ(PageLabel(), L"1/1");
  for (LPCTSTR button : {L"attendance_btn_next_page", L"attendance_btn_pre_page", L"attendance_btn_first_page",
                         L"attendance_btn_last_page"}) {
    ASSERT_TRUE(Ui().Click(button));
    EXPECT_EQ(PageLabel(), L"1/1") << button;
  }
}

TEST_F(HolidayPageTest, PagesOfFourteenAndTheLastPageHoldsTheRest) {
  AddHolidays(15);
  OpenHost();
  EXPECT_EQ(Rows(), 14);
  EXPECT_EQ(Count(), L"15");
  EXPECT_EQ(PageLabel(), L"1/2");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_next_page"));
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(PageLabel(), L"2/2");
  // The first one inserted comes last, so it is the one left over for page two.
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"attendance_lab_name"), std::vector<std::wstring>{L"Holiday 01"});
  // Next on the last page stays there; it neither wraps round nor runs past the end.
  ASSERT_TRUE(Ui().Click(L"attendance_btn_next_page"));
  EXPECT_EQ(PageLabel(), L"2/2");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_first_page"));
  EXPECT_EQ(PageLabel(), L"1/2");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_last_page"));
  EXPECT_EQ(PageLabel(), L"2/2");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_pre_page"));
  EXPECT_EQ(PageLabel(), L"1/2");
}

TEST_F(HolidayPageTest, DeletingTheOnlyRowOfTheLastPageShowsThePageBefore) {
  AddHolidays(15);
  OpenHost();
  ASSERT_TRUE(Ui().Click(L"attendance_btn_last_page"));
  ASSERT_EQ(Rows(), 1);
  MessageSeen question;
  AnswerMessageBox(&question, L"btn_yes");
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"attendance_btn_item_delete")));
  EXPECT_EQ(question.text, L"Are you sure you want to delete this holiday?");
  EXPECT_EQ(question.caption, L"Confirmation");
  // The 14 remaining holidays fill exactly one page, so page two no longer exists and the list
  // moves back to page one.
  EXPECT_EQ(Rows(), 14);
  EXPECT_EQ(Count(), L"14");
  EXPECT_EQ(PageLabel(), L"1/1");
}

TEST_F(HolidayPageTest, GoToAPageOutsideThePagesShowsPageOne) {
  AddHolidays(30);
  OpenHost();
  struct Case {
    LPCTSTR typed;
    LPCTSTR page;
    LPCTSTR edit;
  };
  // Thirty holidays make pages of 14, 14 and 2. Numbers outside 1 to 3 and an empty box lead to
  // page one, and the box is rewritten to 1. The cases 0 and 9 each follow a visit to another
  // page, so the jump back is visible.
  for (const Case& c : {Case{L"3", L"3/3", L"3"}, Case{L"0", L"1/3", L"1"}, Case{L"2", L"2/3", L"2"},
                        Case{L"9", L"1/3", L"1"}, Case{L"", L"1/3", L"1"}}) {
    ASSERT_TRUE(Ui().TypeText(L"attendance_edit_page_go", c.typed));
    ASSERT_TRUE(Ui().Click(L"attendance_btn_page_go"));
    EXPECT_EQ(PageLabel(), c.page) << c.typed;
    EXPECT_EQ(Ui().GetText(L"attendance_edit_page_go"), c.edit) << c.typed;
  }
}

TEST_F(HolidayPageTest, AnotherPageSizeShowsPageOneWithThatSize) {
  AddHolidays(30);
  OpenHost();
  // Leaving page one and filling the page box first makes it visible that a new size resets both.
  ASSERT_TRUE(Ui().Click(L"attendance_btn_next_page"));
  ASSERT_TRUE(Ui().TypeText(L"attendance_edit_page_go", L"2"));
  ASSERT_TRUE(Ui().ChooseItem(L"attendance_combo_page", 1));  // 28 a page
  EXPECT_EQ(Rows(), 28);
  // Thirty holidays at 28 a page make two pages.
  EXPECT_EQ(PageLabel(), L"1/2");
  EXPECT_EQ(Ui().GetText(L"attendance_edit_page_go"), L"");
  ASSERT_TRUE(Ui().ChooseItem(L"attendance_combo_page", 3));  // 100 a page
  EXPECT_EQ(Rows(), 30);
  EXPECT_EQ(PageLabel(), L"1/1");
}

TEST_F(HolidayPageTest, DeleteTickedAsksOnceForOneAndForMany) {
  AddHolidays(3);
  OpenHost();
  MessageSeen seen;
  // With nothing ticked, the page only shows a notice and deletes nothing.
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(L"attendance_btn_delete"));
  EXPECT_EQ(seen.text, L"Please select the objects you want to operate.");
  EXPECT_EQ(Rows(), 3);

  // Row 0 is Holiday 03. Its tick survives the answer No, so the tick on row 2, Holiday 01, makes
  // two, the question turns to the plural and only Holiday 02 is left.
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"attendance_checkbox_access_group_item")));
  AnswerMessageBox(&seen, L"btn_no");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_delete"));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this holiday?");
  EXPECT_EQ(Rows(), 3);

  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 2, L"attendance_checkbox_access_group_item")));
  AnswerMessageBox(&seen, L"btn_yes");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_delete"));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete these holidays?");
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"attendance_lab_name"), std::vector<std::wstring>{L"Holiday 02"});
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Holiday"), 1);
}

TEST_F(HolidayPageTest, CheckAllTicksEveryRowButRowTicksLeaveTheBoxAlone) {
  AddHolidays(3);
  OpenHost();
  ASSERT_TRUE(Ui().SetChecked(L"attendance_checkbox_checkall", true));
  EXPECT_EQ(Page()->GetCheckedItems().size(), 3u);
  ASSERT_TRUE(Ui().SetChecked(L"attendance_checkbox_checkall", false));
  EXPECT_TRUE(Page()->GetCheckedItems().empty());
  // All three rows end up ticked one by one, yet the check-all box stays off: it drives the rows
  // but does not follow them.
  for (int i = 0; i < 3; ++i) Click(RowControl(Page()->GetList(), i, L"attendance_checkbox_access_group_item"));
  EXPECT_FALSE(Ui().IsChecked(L"attendance_checkbox_checkall"));
}

TEST_F(HolidayPageTest, SearchFiltersFromPageOneAndResetOnlyEmptiesTheBox) {
  AddHolidays(20);
  // The name contains % and _, the wildcards of SQL's LIKE, and the search text below uses both as
  // part of that name.
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('100% Day_Off', '2024-02-01', '2024-02-03', 0)");
  OpenHost();
  // Searching from page two shows that the result starts again at page one.
  ASSERT_TRUE(Ui().Click(L"attendance_btn_next_page"));
  ASSERT_TRUE(Ui().TypeText(L"attendance_edit_search", L"% Day_"));
  ASSERT_TRUE(Ui().Click(L"attendance_btn_search"));
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"attendance_lab_name"), std::vector<std::wstring>{L"100% Day_Off"});
  EXPECT_EQ(PageLabel(), L"1/1");
  ASSERT_TRUE(Ui().Click(L"attendance_btn_reset"));
  EXPECT_EQ(Ui().GetText(L"attendance_edit_search"), L"");
  // Reset empties the box without searching again, so the one match stays listed. Only the refresh
  // reads without the filter and shows the first 14 of 21.
  EXPECT_EQ(Rows(), 1);
  host_->View()->RefreshCurrentPage();
  EXPECT_EQ(Rows(), 14);
}

TEST_F(HolidayPageTest, RowsShowPeriodDaysAndRepeat) {
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('New Year', '2024-01-01', '2024-01-01', 1)");
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('Works closed', '2024-07-29', '2024-08-09', 0)");
  OpenHost();
  CListUI* list = Page()->GetList();
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_name"), (std::vector<std::wstring>{L"Works closed", L"New Year"}));
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_period"),
            (std::vector<std::wstring>{L"2024-07-29 - 2024-08-09", L"2024-01-01 - 2024-01-01"}));
  // Both end dates count: 29 to 31 July is 3 days and 1 to 9 August is 9, which makes 12. Equal
  // dates make 1.
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_day"), (std::vector<std::wstring>{L"12", L"1"}));
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_repeatabilitye"), (std::vector<std::wstring>{L"No", L"Every Year"}));
}

// ---------------------------------------------------------------- dialog

SYSTEMTIME Day(int year, int month, int day) {
  // The braces zero the time of day and the weekday, leaving only the date set.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  return st;
}

TEST_F(HolidayPageTest, AddingAOneDayHolidayShowsItsRow) {
  OpenHost();
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Holiday");
    dlg.TypeText(L"holiday_edit_name", L"Founders' Day");
    dlg.ChooseTime(L"holiday_date_begin", Day(2024, 9, 2));
    // An end equal to the begin is accepted and counts as one day.
    dlg.ChooseTime(L"holiday_date_end", Day(2024, 9, 2));
    dlg.SetChecked(L"holiday_btn_check", true);
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(L"attendance_btn_new"));
  CListUI* list = Page()->GetList();
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_name"), std::vector<std::wstring>{L"Founders' Day"});
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_day"), std::vector<std::wstring>{L"1"});
  EXPECT_EQ(ColumnTexts(list, L"attendance_lab_repeatabilitye"), std::vector<std::wstring>{L"Every Year"});
}

TEST_F(HolidayPageTest, TheDialogRefusesWhatItCannotSave) {
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('Taken', '2024-01-01', '2024-01-01', 0)");
  OpenHost();
  struct Case {
    LPCTSTR name;
    SYSTEMTIME begin, end;
    LPCTSTR message;
  };
  // Each case breaks one rule only: the name is missing, the end is a day before the begin, or the
  // name is taken while the dates are fine.
  for (const Case& c : {Case{L"", Day(2024, 3, 1), Day(2024, 3, 2), L"Please enter the holiday name."},
                        Case{L"Spring", Day(2024, 3, 2), Day(2024, 3, 1),
                             L"The end time of holiday cannot be earlier than start time of holiday."},
                        Case{L"Taken", Day(2024, 3, 1), Day(2024, 3, 1), L"The Holiday Name has already existed."}}) {
    MessageSeen seen;
    AnswerNextModal([&](UIDriver& dlg) {
      dlg.TypeText(L"holiday_edit_name", c.name);
      dlg.ChooseTime(L"holiday_date_begin", c.begin);
      dlg.ChooseTime(L"holiday_date_end", c.end);
      // Queued while the holiday dialog is already open, so it answers the message box that OK
      // raises rather than the dialog itself. The refused dialog stays open and has to be
      // cancelled.
      AnswerMessageBox(&seen);
      dlg.Click(L"btn_ok");
      dlg.Click(L"btn_cancel");
    });
    CHolidayDlg dlg(0, host_->GetHWND());
    // Code 2 comes from Cancel; had OK been accepted, the dialog would have closed before that
    // click.
    EXPECT_EQ(dlg.ShowModal(), 2) << c.message;
    EXPECT_EQ(seen.text, c.message);
  }
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Holiday"), 1);
}

TEST_F(HolidayPageTest, ModifyingKeepsItsOwnNameButNotAnothers) {
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('Spring', '2024-03-01', '2024-03-03', 1)");
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('Autumn', '2024-10-01', '2024-10-03', 0)");
  OpenHost();
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Holiday");
    EXPECT_EQ(dlg.GetText(L"holiday_edit_name"), L"Spring");
    EXPECT_EQ(dlg.GetText(L"holiday_date_begin"), L"2024-03-01");
    EXPECT_EQ(dlg.GetText(L"holiday_date_end"), L"2024-03-03");
    EXPECT_TRUE(dlg.IsChecked(L"holiday_btn_check"));
    // Only the end date changes. The holiday's own stored name must not count as a duplicate, or
    // this save would be refused.
    dlg.ChooseTime(L"holiday_date_end", Day(2024, 3, 5));
    dlg.Click(L"btn_ok");
  });
  // Spring was inserted first and is therefore row 1, below Autumn.
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 1, L"attendance_btn_item_edit")));
  // Spring now runs from 1 to 5 March, so its day count goes from 3 to 5.
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"attendance_lab_day"), (std::vector<std::wstring>{L"3", L"5"}));

  MessageSeen seen;
  AnswerNextModal([&](UIDriver& dlg) {
    dlg.TypeText(L"holiday_edit_name", L"Autumn");
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    dlg.Click(L"closebtn");
  });
  // A double click on the row opens the same dialog as its edit button. This time the name belongs
  // to the other holiday, so OK is refused and Spring keeps its name in the database.
  RowEvent(Page()->GetList()->GetItemAt(1), UIEVENT_DBLCLICK);
  EXPECT_EQ(seen.text, L"The Holiday Name has already existed.");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Holiday WHERE Name='Spring'"), 1);
}

TEST_F(HolidayPageTest, AHolidayDeletedMeanwhileOpensEmptyAndDoesNotSave) {
  OpenHost();
  MessageSeen seen;
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Holiday");
    EXPECT_EQ(dlg.GetText(L"holiday_edit_name"), L"");
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    dlg.Click(L"btn_cancel");
  });
  // The table is empty, so no holiday has ID 42. The dialog still opens as a modification, with an
  // empty name.
  CHolidayDlg dlg(42, host_->GetHWND());
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(seen.text, L"Please enter the holiday name.");
  // The check for a missing name stops OK, so no new record is made in place of the deleted one.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Holiday"), 0);
}

}  // namespace
}  // namespace attendance_test
