// The daily report page on a small site: loading when shown, the status,
// leave-type and search filters, paging, ticks, the re-check entry and the
// export with the chosen columns.
#include <filesystem>
#include <fstream>

#include "gui/attendance/RecheckInOutDlg.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "tests/gui/attendance/ReportTestSupport.h"
#include "tests/support/TempDir.h"

namespace report_test {
namespace {

constexpr const wchar_t* kLabName = L"Report_daily_lab_name";
constexpr const wchar_t* kLabDate = L"Report_daily_lab_attenddance_date";
constexpr const wchar_t* kLabStatus = L"Report_daily_lab_status";

SYSTEMTIME Day(int year, int month, int day) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  return t;
}

// Alice (Sales) and Bob (R&D) work 09:00-18:00, Carol (Sales) 07:00-16:00,
// from Monday 2024-03-04 for a week (the weekend has no period). Alice is
// late on Tuesday and takes an afternoon of annual leave on Monday; Bob is
// away on Wednesday, on sick leave on Thursday and on annual leave on
// Friday.
class ReportDailyTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    Exec(L"BEGIN");
    World::AddDevice(L"AA", 1);
    const int sales = World::AddDepartment(L"Sales");
    const int research = World::AddDepartment(L"R&D");
    World::AddPerson(L"P001", L"Alice", sales);
    World::AddPerson(L"P002", L"Bob", research);
    World::AddPerson(L"P003", L"Carol", sales);
    day_ = World::AddTimeTable(World::Period(L"Day", L"09:00", L"18:00"));
    early_ = World::AddTimeTable(World::Period(L"Early", L"07:00", L"16:00", L"05:00", L"18:00"));
    const int office = World::AddShift(L"Office", 1, 1);
    const int morning = World::AddShift(L"Morning", 1, 1);
    for (int weekday = 1; weekday <= 5; ++weekday) {
      World::AddCycleDay(office, weekday, day_);
      World::AddCycleDay(morning, weekday, early_);
    }
    World::AddWeekPlan(L"P001", L"2024-03-04", 7, office);
    World::AddWeekPlan(L"P002", L"2024-03-04", 7, office);
    World::AddWeekPlan(L"P003", L"2024-03-04", 7, morning);
    for (int d = 4; d <= 8; ++d) {
      const std::wstring date = L"2024-03-0" + std::to_wstring(d);
      World::AddPunch(L"P001", date + (d == 5 ? L" 09:25:00" : L" 08:55:00"));
      World::AddPunch(L"P001", date + L" 18:02:00");
      if (d != 6 && d != 7 && d != 8) {
        World::AddPunch(L"P002", date + L" 08:50:00");
        World::AddPunch(L"P002", date + L" 18:10:00");
      }
      World::AddPunch(L"P003", date + L" 06:55:00");
      World::AddPunch(L"P003", date + L" 16:05:00");
    }
    World::AddLeave(L"P001", 2, L"2024-03-04 14:00", L"2024-03-04 18:00");  // Annual Leave
    World::AddLeave(L"P002", 1, L"2024-03-07 09:00", L"2024-03-07 18:00");  // Sick Leave
    World::AddLeave(L"P002", 2, L"2024-03-08 09:00", L"2024-03-08 18:00");
    Exec(L"COMMIT");
    OpenHost();
  }

  // Shows the week of the site on the daily page (the host's reload).
  void ShowWeek() {
    UIDriver ui = Ui();
    ASSERT_TRUE(ui.ChooseTime(kDailyTimeFrom, Day(2024, 3, 4)));
    ASSERT_TRUE(ui.ChooseTime(kDailyTimeTo, Day(2024, 3, 10)));
    host_->View()->RefreshCurrentPage();
  }
  std::vector<std::wstring> Shown(LPCTSTR label = kLabName) const { return ColumnTexts(Daily()->GetList(), label); }
  // Name and date of every row shown.
  std::vector<std::wstring> Days() const {
    std::vector<std::wstring> days;
    const auto names = Shown();
    const auto dates = Shown(kLabDate);
    for (size_t i = 0; i < names.size(); ++i) days.push_back(names[i] + L" " + dates[i]);
    return days;
  }
  // Chooses a status (and refreshes when asked).
  void Status(int index, bool refresh = true) {
    ASSERT_TRUE(Ui().ChooseItem(kDailyComboType, index));
    if (refresh) {
      ASSERT_TRUE(Ui().Click(kDailyBtnRefresh));
    }
  }

  int day_ = 0;
  int early_ = 0;
};

TEST_F(ReportDailyTest, TheListFillsWhenTheHostShowsThePage) {
  EXPECT_EQ(Daily()->GetList()->GetCount(), 0) << "nothing loads when the page is initialised";
  ShowWeek();
  UIDriver ui = Ui();
  EXPECT_EQ(ui.GetText(kDailyLabPageCount), L"21");
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"1/2");
  ASSERT_EQ(Daily()->GetList()->GetCount(), 20);
  EXPECT_EQ(Days().front(), L"Alice 2024-03-04");
  EXPECT_EQ(Shown(kLabStatus)[1], L"Absent;Late") << "the 25 minutes before she came count as absent";
  EXPECT_EQ(Shown(kLabStatus)[5], L"Break") << "Saturday has no period";
  EXPECT_EQ(Shown(L"Report_daily_lab_department")[7], L"R&D");

  ASSERT_TRUE(ui.Click(kDailyBtnNextPage));
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Carol 2024-03-10"}));
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"2/2");
  ASSERT_TRUE(ui.ChooseItem(kDailyComboPage, 1));  // 50 a page: back to page 1
  EXPECT_EQ(Daily()->GetList()->GetCount(), 21);
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"1/1");
}

TEST_F(ReportDailyTest, StatusFiltersApplyAtTheNextLoad) {
  ShowWeek();
  Status(2, false);  // late: nothing changes yet
  EXPECT_EQ(Daily()->GetList()->GetCount(), 20);
  ASSERT_TRUE(Ui().Click(kDailyBtnRefresh));
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Alice 2024-03-05"}));
  EXPECT_EQ(Ui().GetText(kDailyLabPageCount), L"1");
  EXPECT_EQ(Daily()->GetStatusFilter(), kDailyLate);

  Status(5);  // absent
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Alice 2024-03-05", L"Bob 2024-03-06"}));
  Status(1);  // normal days
  EXPECT_EQ(Ui().GetText(kDailyLabPageCount), L"10");
  EXPECT_EQ(Shown(kLabStatus), std::vector<std::wstring>(10, L"Normal"));

  // The host's reload puts the status back to all.
  host_->View()->RefreshCurrentPage();
  EXPECT_EQ(Ui().GetText(kDailyLabPageCount), L"21");
  EXPECT_EQ(Ui().GetText(kDailyComboType), L"ALL");
}

TEST_F(ReportDailyTest, TheLeaveTypeFilterKeepsEveryLeaveDayOfTheChosenPersons) {
  ShowWeek();
  UIDriver ui = Ui();
  EXPECT_FALSE(ui.IsVisible(kLayoutLeaveType));
  Status(4, false);
  EXPECT_TRUE(ui.IsVisible(kLayoutLeaveType));
  EXPECT_EQ(ui.GetText(kComboLeaveType), L"All Leave Types");
  ASSERT_TRUE(ui.Click(kDailyBtnRefresh));
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Alice 2024-03-04", L"Bob 2024-03-07", L"Bob 2024-03-08"}));
  EXPECT_EQ(Shown(L"Report_daily_lab_leave_type")[1], L"Sick Leave");

  // A type keeps the persons who took one in the range: all their leave days.
  auto* combo = static_cast<CComboUI*>(ui.Find(kComboLeaveType));
  int sick = -1;
  for (int i = 0; i < combo->GetCount(); ++i) {
    if (combo->GetItemAt(i)->GetText() == L"Sick Leave") sick = i;
  }
  ASSERT_GT(sick, 0);
  ASSERT_TRUE(ui.ChooseItem(kComboLeaveType, sick));
  EXPECT_EQ(Daily()->GetSelectedLeaveTypeID(), 1);
  ASSERT_TRUE(ui.Click(kDailyBtnRefresh));
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Bob 2024-03-07", L"Bob 2024-03-08"}));

  // Another status hides the filter; it then applies no more.
  Status(0, false);
  EXPECT_FALSE(ui.IsVisible(kLayoutLeaveType));
  EXPECT_EQ(Daily()->GetSelectedLeaveTypeID(), 0);
}

TEST_F(ReportDailyTest, SearchMatchesPersonsDepartmentsAndPeriods) {
  ShowWeek();
  UIDriver ui = Ui();
  const struct {
    const wchar_t* text;
    int rows;
    const wchar_t* first;
  } cases[] = {
      {L"R&D", 7, L"Bob 2024-03-04"},
      {L"Ali", 7, L"Alice 2024-03-04"},
      {L"Early", 5, L"Carol 2024-03-04"},  // the period's name: weekdays only
      {L"P00%", 0, nullptr},               // literal, not a wildcard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.text).ToUtf8());
    ASSERT_TRUE(ui.TypeText(kDailyEditSearch, c.text));
    ASSERT_TRUE(ui.Click(kDailyBtnSearch));
    EXPECT_EQ(ui.GetText(kDailyLabPageCount), std::to_wstring(c.rows));
    if (c.first) {
      EXPECT_EQ(Days().front(), c.first);
    }
  }
  // Reset empties the box; the rows stay until the next load.
  ASSERT_TRUE(ui.Click(kDailyBtnReset));
  EXPECT_EQ(ui.GetText(kDailyEditSearch), L"");
  EXPECT_EQ(ui.GetText(kDailyLabPageCount), L"0");
  ASSERT_TRUE(ui.Click(kDailyBtnRefresh));
  EXPECT_EQ(ui.GetText(kDailyLabPageCount), L"21");
}

TEST_F(ReportDailyTest, AnEmptiedPageShowsTheLastPage) {
  ShowWeek();
  UIDriver ui = Ui();
  ASSERT_TRUE(ui.Click(kDailyBtnLastPage));
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"2/2");
  // The search text is read at the next load; page 2 no longer exists.
  ASSERT_TRUE(ui.TypeText(kDailyEditSearch, L"Carol"));
  ASSERT_TRUE(ui.Click(kDailyBtnRefresh));
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"1/1");
  EXPECT_EQ(Daily()->GetList()->GetCount(), 7);
  // The same under a status filter (the range is evaluated behind the wait
  // dialog).
  ASSERT_TRUE(ui.TypeText(kDailyEditSearch, L""));
  Status(1);
  ASSERT_TRUE(ui.TypeText(kDailyEditPageGo, L"9"));
  ASSERT_TRUE(ui.Click(kDailyBtnPageGo));
  EXPECT_EQ(ui.GetText(kDailyEditPageGo), L"1") << "a page out of range shows page 1";
  EXPECT_EQ(ui.GetText(kDailyLabPage), L"1/1");
}

TEST_F(ReportDailyTest, TickingEveryRowTicksTheCheckAllBox) {
  ShowWeek();
  ASSERT_TRUE(Ui().TypeText(kDailyEditSearch, L"Carol"));
  ASSERT_TRUE(Ui().Click(kDailyBtnSearch));
  CListUI* list = Daily()->GetList();
  ASSERT_EQ(list->GetCount(), 7);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(TickRow(list, i, true));
  EXPECT_TRUE(Ui().IsChecked(kDailyCheckAll));
  ASSERT_TRUE(TickRow(list, 3, false));
  EXPECT_FALSE(Ui().IsChecked(kDailyCheckAll));
  ASSERT_TRUE(Ui().SetChecked(kDailyCheckAll, true));
  EXPECT_EQ(Daily()->GetCheckedItems().size(), 7u);
  ASSERT_TRUE(Ui().SetChecked(kDailyCheckAll, false));
  EXPECT_TRUE(Daily()->GetCheckedItems().empty());
}

TEST_F(ReportDailyTest, RecheckNeedsTickedDaysOfOnePeriod) {
  ShowWeek();
  CListUI* list = Daily()->GetList();
  const struct {
    const char* what;
    std::vector<int> rows;  // Alice Mon..Sun = 0..6, Bob 7..13, Carol 14..19
    const wchar_t* message;
  } refusals[] = {
      {"nothing ticked", {}, L"Please select the objects you want to operate."},
      {"a day without a period", {0, 5}, L"The person Alice is not allocated with shift schedule."},
      {"two periods", {1, 14}, L"Please confirm that the selected personnel are in the same shift."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // Through every row ticked, so that the box's change unticks them all.
    ASSERT_TRUE(Ui().SetChecked(kDailyCheckAll, true));
    ASSERT_TRUE(Ui().SetChecked(kDailyCheckAll, false));
    for (int row : r.rows) ASSERT_TRUE(TickRow(list, row, true));
    MessageSeen seen;
    AnswerMessageBox(&seen);
    ASSERT_TRUE(Ui().Click(kDailyBtnRecheck));
    EXPECT_EQ(seen.text.str(), r.message);
    EXPECT_EQ(seen.caption.str(), L"Confirmation");
  }

  // Two days of Alice's period: the dialog writes an entry per day and the
  // page reloads with every status.
  Status(1);
  ASSERT_EQ(Days().front(), L"Alice 2024-03-06");
  ASSERT_TRUE(Ui().SetChecked(kDailyCheckAll, false));
  list = Daily()->GetList();
  ASSERT_TRUE(TickRow(list, 0, true));  // Alice Wednesday
  ASSERT_TRUE(TickRow(list, 1, true));  // Alice Thursday
  AnswerNextModal([](UIDriver& dlg) {
    dlg.SetChecked(kCheckboxOut, true);
    dlg.ChooseItem(kRecheckOutHourCombo, 17);
    dlg.ChooseItem(kRecheckOutMinCombo, 30);
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(kDailyBtnRecheck));
  EXPECT_EQ(Scalar(L"SELECT group_concat(CheckOut, ',') FROM (SELECT CheckOut FROM ReCheck WHERE PerID = 'P001' "
                       L"ORDER BY CheckOut)"),
            L"2024-03-06 17:30,2024-03-07 17:30");
  EXPECT_EQ(Ui().GetText(kDailyLabPageCount), L"21");
  EXPECT_TRUE(Daily()->GetCheckedItems().empty());
}

TEST_F(ReportDailyTest, ExportWritesTheChosenColumnsOfTheLastLoad) {
  ShowWeek();
  UIDriver ui = Ui();
  ASSERT_TRUE(ui.TypeText(kDailyEditSearch, L"Carol"));
  ASSERT_TRUE(ui.Click(kDailyBtnSearch));
  // Edits after the load do not reach the export.
  ASSERT_TRUE(ui.TypeText(kDailyEditSearch, L"Bob"));
  ASSERT_TRUE(ui.ChooseTime(kDailyTimeTo, Day(2024, 3, 5)));
  // A load's worker may still be ending after the load returned.
  WaitForWorkers();

  // Cancelling the columns or the file writes nothing.
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_cancel"); });
  ASSERT_TRUE(ui.Click(kDailyBtnExport));
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  Headless().AnswerNextFileDialog(L"");
  ASSERT_TRUE(ui.Click(kDailyBtnExport));
  EXPECT_EQ(CWorkerRegistry::Instance().Running(), 0);

  // Name, Status and Check Out Time only (the dialog offers every column
  // ticked).
  AnswerNextModal([](UIDriver& dlg) {
    auto* list = dlg.FindAs<CListUI>(L"list_field", L"List");
    for (int i = 0; i < list->GetCount(); ++i) {
      if (i != 1 && i != 3 && i != 11) TickRow(list, i, false);
    }
    dlg.Click(L"btn_ok");
  });
  const std::string path = Path("daily.xlsx");
  Headless().AnswerNextFileDialog(orvo::text::Utf8ToWide(path));
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(ui.Click(kDailyBtnExport));
  ASSERT_TRUE(PumpUntil([&] { return !seen.text.IsEmpty(); }));
  EXPECT_EQ(seen.text, L"Export completed.");

  orvo::excel::ExcelBook book;
  ASSERT_TRUE(orvo::excel::LoadBook(orvo::text::Utf8ToWide(path), &book));
  const orvo::excel::ExcelSheet& sheet = *book.sheets.at(0);
  auto text = [&](int r, int c) {
    const orvo::excel::ExcelVariant* v = sheet.Value(r, c);
    return v ? v->text : std::wstring();
  };
  EXPECT_EQ(text(1, 1), L"Name");
  EXPECT_EQ(text(1, 2), L"Status");
  EXPECT_EQ(text(1, 3), L"Check Out Time");
  EXPECT_EQ(text(1, 4), L"");
  for (int r = 2; r <= 8; ++r) EXPECT_EQ(text(r, 1), L"Carol") << "row " << r;
  EXPECT_EQ(text(8, 2), L"Break");
  EXPECT_EQ(text(2, 3), L"2024-03-04 16:05:00");
  EXPECT_EQ(text(9, 1), L"");
  const auto request = Headless().GetFileDialogRequests().back();
  EXPECT_EQ(request.title, L"Export Daily Log");
  EXPECT_EQ(request.fileName.rfind(L"Daily Report_", 0), 0u);
}

// The page judges days as of the time it loads: yesterday is over, a day
// to come shows no result.
TEST_F(ReportDailyTest, DaysToComeShowNoResult) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const CString today = FormatWString(L"%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay).c_str();
  const CString yesterday = GetPrevDay(today);
  const CString tomorrow = GetNextDay(today);
  const auto dayOf = [](const CString& date) {
    return Day(std::stoi(date.Left(4).str()), std::stoi(date.Mid(5, 2).str()), std::stoi(date.Mid(8, 2).str()));
  };
  World::AddPerson(L"P004", L"Dave", World::AddDepartment(L"Stores"));
  const int everyDay = World::AddShift(L"Every day", 0, 1);
  World::AddCycleDay(everyDay, 1, day_);
  for (const CString& date : {yesterday, tomorrow}) World::AddPlanRow(L"P004", date.str(), everyDay, 1);

  UIDriver ui = Ui();
  ASSERT_TRUE(ui.ChooseTime(kDailyTimeFrom, dayOf(yesterday)));
  ASSERT_TRUE(ui.ChooseTime(kDailyTimeTo, dayOf(tomorrow)));
  host_->View()->RefreshCurrentPage();
  EXPECT_EQ(Days(), (std::vector<std::wstring>{L"Dave " + yesterday.str(), L"Dave " + tomorrow.str()}));
  EXPECT_EQ(Shown(kLabStatus), (std::vector<std::wstring>{L"Absent", L""}));
  EXPECT_EQ(Shown(L"Report_daily_lab_absent(Hour)"), (std::vector<std::wstring>{L"09:00", L""}));
  EXPECT_FALSE(Daily()->GetAsOf().Left(10) < today) << "the moment of the load";
}

TEST_F(ReportDailyTest, ASearchGroupThatDoesNotFitMovesToTheSecondLine) {
  UIDriver ui = Ui();
  ui.Layout();
  CControlUI* search = ui.Find(kLayoutSearch);
  CControlUI* first = ui.Find(kLayoutOperationBarFirstLine);
  CControlUI* second = ui.Find(kLayoutOperationBarSecondLine);
  const int index = static_cast<CContainerUI*>(first)->GetItemIndex(search);
  EXPECT_GT(Daily()->GetOperationBarMinWidth(), 1000);
  EXPECT_LT(Daily()->GetOperationBarMinWidth(), 1600);
  EXPECT_EQ(search->GetParent(), first);
  EXPECT_FALSE(second->IsVisible());

  MoveWindow(host_->GetHWND(), 0, 0, 1000, 800, TRUE);
  ui.Layout();
  EXPECT_EQ(search->GetParent(), second);
  EXPECT_TRUE(second->IsVisible());
  EXPECT_TRUE(ui.IsVisible(kDailyEditSearch));
  const RECT box = ui.GetPos(kDailyEditSearch);
  EXPECT_GT(box.top, ui.GetPos(kDailyBtnRefresh).bottom) << "on the line below";

  MoveWindow(host_->GetHWND(), 0, 0, 1600, 900, TRUE);
  ui.Layout();
  EXPECT_EQ(search->GetParent(), first);
  EXPECT_EQ(static_cast<CContainerUI*>(first)->GetItemIndex(search), index);
  EXPECT_FALSE(second->IsVisible());
}

// A language with longer words makes the toolbar's buttons wider: the
// search group moves to the second line as soon as they no longer leave it
// room, not only once their English widths would not.
TEST_F(ReportDailyTest, LongerButtonTextsMoveTheSearchGroupDownSooner) {
  const int english = Daily()->GetOperationBarMinWidth();
  ASSERT_EQ(Ui().GetText(L"export_daily_btn_export"), L"Export");
  host_.reset();
  orvo::testing::TempDir dir("orvo-daily-language");
  std::ofstream(dir / "Language.txt") << "Export=Exportieren der ausgewaehlten Tage als Arbeitsmappe\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile((dir / "Language.txt").wstring().c_str()));
  OpenHost();
  auto* button = static_cast<CButtonUI*>(Ui().Find(L"export_daily_btn_export")->GetInterface(L"Button"));
  const int need = button->GetTextWidthNeed();
  EXPECT_GT(need, button->GetFixedWidth());
  EXPECT_EQ(Daily()->GetOperationBarMinWidth(), english + need - button->GetFixedWidth());
  CTranslateManager::Clear();
}

TEST(DailyStatusText, NamesTheSetBitsInOrder) {
  const std::map<int, CString> names = {{0, L"Normal"}, {1, L"Ask For Leave"}, {2, L"Absent"}, {4, L"Late"},
                                        {8, L"Leave Early"}, {16, L"Holiday"}, {32, L"Break"}};
  const struct {
    int status;
    const wchar_t* text;
  } cases[] = {{0, L"Normal"}, {5, L"Ask For Leave;Late"}, {12, L"Late;Leave Early"}, {16, L"Holiday"},
               {32, L"Break"}, {15, L"Ask For Leave;Absent;Late;Leave Early"}};
  for (const auto& c : cases) EXPECT_EQ(DailyStatusText(c.status, names), CString(c.text)) << c.status;
  // A name the table lacks is the English name (translated).
  EXPECT_EQ(DailyStatusText(6, {{2, L"Abwesend"}}), CString(L"Abwesend;Late"));
}

}  // namespace
}  // namespace report_test
