// The re-check report page (today's entries, deletes, ticks, export of the
// last load) and the re-check entry dialog (the working-time rule with its
// night and flexible periods, the entries it writes, its refusals).
#include <list>

#include "gui/attendance/RecheckInOutDlg.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "tests/gui/attendance/ReportTestSupport.h"

namespace report_test {
namespace {

// Reads the local clock on each call, zero-padded (2024-03-05), so the text compares and sorts
// like the dates stored in the entries.
std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return FormatWString(L"%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
}

// Today: Alice re-checked in at 08:55 (entered at 10:00), Bob re-checked out
// at 18:10 (entered at 11:00) and Carol in at 08:40 (entered at 09:00);
// Alice's entry of yesterday lies outside the range.
class ReportRecheckTest : public ReportTest {
 protected:
  // The rows must be in place before the page's button is clicked: the first test reads the list
  // straight after that click, with no refresh.
  void SetUp() override {
    ReportTest::SetUp();
    const int sales = World::AddDepartment(L"Sales");
    World::AddPerson(L"P001", L"Alice", sales);
    World::AddPerson(L"P002", L"Bob", sales);
    World::AddPerson(L"P003", L"Carol", sales);
    // One value for all the rows, so they share a date whatever the clock does meanwhile.
    const std::wstring today = Today();
    // The arguments are the person, the check-in, the check-out and the time of entry. The kind
    // that was not made is an empty string.
    World::AddReCheck(L"P001", today + L" 08:55", L"", today + L" 10:00:00");
    World::AddReCheck(L"P002", L"", today + L" 18:10", today + L" 11:00:00");
    World::AddReCheck(L"P003", today + L" 08:40", L"", today + L" 09:00:00");
    // This one was entered today at 08:00 for a check-in of yesterday. It stays off the list, so
    // the range goes by the check time and not by the time of entry.
    World::AddReCheck(L"P001", GetPrevDay(today.c_str()).str() + L" 08:50", L"", today + L" 08:00:00");
    OpenHost();
    ASSERT_TRUE(Ui().Click(kReportBtnRecheck));
  }
  std::vector<std::wstring> Column(LPCTSTR label) const { return ColumnTexts(Recheck()->GetList(), label); }
};

// The entry times run 11:00, 10:00, 09:00 for Bob, Alice, Carol; the check times 18:10, 08:55,
// 08:40 give the same order.
TEST_F(ReportRecheckTest, ListsTodaysEntriesNewestFirst) {
  EXPECT_EQ(Recheck()->GetRangeStart(), Today() + L" 00:00:00");
  EXPECT_EQ(Recheck()->GetRangeEnd(), Today() + L" 23:59:59");
  EXPECT_EQ(Column(L"Recheck_lab_name"), (std::vector<std::wstring>{L"Bob", L"Alice", L"Carol"}));
  EXPECT_EQ(Column(L"Recheck_lab_Type"), (std::vector<std::wstring>{L"ReCheck Out", L"ReCheck In", L"ReCheck In"}));
  EXPECT_EQ(Column(L"Recheck_lab_Time")[0], Today() + L" 18:10");
  EXPECT_EQ(Ui().GetText(kRecheckLabPageCount), L"3");
  // Part of a name is enough for a match; the filter applies on the search click.
  ASSERT_TRUE(Ui().TypeText(kRecheckEditSearch, L"Ali"));
  ASSERT_TRUE(Ui().Click(kRecheckBtnSearch));
  EXPECT_EQ(Column(L"Recheck_lab_name"), (std::vector<std::wstring>{L"Alice"}));
}

TEST_F(ReportRecheckTest, DeletesTheTickedEntriesAfterTheQuestion) {
  CListUI* list = Recheck()->GetList();
  MessageSeen seen;
  // The answer has to be arranged before the click that raises the box. The box has come and gone
  // when Click returns, so its text can be read on the next line.
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kRecheckBtnDelete));
  EXPECT_EQ(seen.text, L"Please select the objects you want to operate.");

  ASSERT_TRUE(TickRow(list, 0, true));
  // Answering no leaves all four rows in the table and row 0 ticked. One ticked row gets the
  // singular wording.
  AnswerMessageBox(&seen, L"btn_no");
  ASSERT_TRUE(Ui().Click(kRecheckBtnDelete));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this re-check in/out record?");
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ReCheck"), L"4");

  // Row 0 is still ticked from the refused round, so this makes two, Bob and Carol, and the
  // question turns plural.
  ASSERT_TRUE(TickRow(list, 2, true));
  AnswerMessageBox(&seen, L"btn_yes");
  ASSERT_TRUE(Ui().Click(kRecheckBtnDelete));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete these re-check in/out records?");
  // Both of Alice's entries remain, today's and yesterday's; the list below shows only the one
  // inside the range.
  EXPECT_EQ(Scalar(L"SELECT group_concat(PerID) FROM ReCheck"), L"P001,P001");
  EXPECT_EQ(Column(L"Recheck_lab_name"), (std::vector<std::wstring>{L"Alice"}));
}

TEST_F(ReportRecheckTest, TheCheckAllBoxAndTheRowsFollowEachOther) {
  CListUI* list = Recheck()->GetList();
  int rowNotices = 0;
  struct Counter : INotifyUI {
    int* n;
    void Notify(TNotifyUI& msg) override {
      // The sender's name separates the row boxes from the check-all box, whose own change raises
      // a notice too and must not count.
      if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && msg.pSender->GetName() == L"checkbox_item") ++*n;
    }
  } counter;
  counter.n = &rowNotices;
  host_->GetPaintManager()->AddNotifier(&counter);
  ASSERT_TRUE(Ui().SetChecked(kRecheckCheckAll, true));
  EXPECT_EQ(Recheck()->GetCheckedItems().size(), 3u);
  EXPECT_EQ(rowNotices, 0) << "the check-all box ticks rows silently";
  // Unticking one of the three rows clears the check-all box; ticking it again makes all rows
  // ticked and sets the box again.
  ASSERT_TRUE(TickRow(list, 1, false));
  EXPECT_FALSE(Ui().IsChecked(kRecheckCheckAll));
  ASSERT_TRUE(TickRow(list, 1, true));
  EXPECT_TRUE(Ui().IsChecked(kRecheckCheckAll));
  // The counter lives on this test's stack, so it must leave the paint manager before the function
  // ends.
  host_->GetPaintManager()->RemoveNotifier(&counter);
}

TEST_F(ReportRecheckTest, ExportWritesTheRangeAndSearchOfTheLastLoad) {
  UIDriver ui = Ui();
  // All three people belong to Sales, so the search by department keeps three rows. Had the export
  // used the unsearched text Carol, only one would be written.
  ASSERT_TRUE(ui.TypeText(kRecheckEditSearch, L"Sales"));
  ASSERT_TRUE(ui.Click(kRecheckBtnSearch));
  ASSERT_TRUE(ui.TypeText(kRecheckEditSearch, L"Carol"));  // not searched
  const std::string path = Path("recheck.xlsx");
  // Both answers, the file path and then the message box, are arranged ahead of the click that
  // needs them.
  Headless().AnswerNextFileDialog(orvo::text::Utf8ToWide(path));
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(ui.Click(kRecheckBtnExport));
  // The completion message may come after the click has returned, so messages are pumped until its
  // text arrives.
  ASSERT_TRUE(PumpUntil([&] { return !seen.text.IsEmpty(); }));
  EXPECT_EQ(seen.text, L"Export completed.");
  EXPECT_EQ(Headless().GetFileDialogRequests().back().title, L"Export Recheck AttStatistics");
  orvo::excel::ExcelBook book;
  ASSERT_TRUE(orvo::excel::LoadBook(orvo::text::Utf8ToWide(path), &book));
  const orvo::excel::ExcelSheet& sheet = *book.sheets.at(0);
  // A cell without a value reads as an empty string, which lets the last check look past the end
  // of the data.
  auto text = [&](int r, int c) {
    const orvo::excel::ExcelVariant* v = sheet.Value(r, c);
    return v ? v->text : std::wstring();
  };
  EXPECT_EQ(text(1, 4), L"Type");
  EXPECT_EQ(text(2, 2), L"Bob");
  EXPECT_EQ(text(3, 2), L"Alice");
  EXPECT_EQ(text(4, 2), L"Carol");
  EXPECT_EQ(text(4, 4), L"ReCheck In");
  // Row 1 holds the headings and rows 2 to 4 the three entries. Yesterday's entry would have
  // landed here.
  EXPECT_EQ(text(5, 2), L"");
}

TEST(RecheckWorkingTime, HoldsTheTimesOfThePeriod) {
  // Type 0 has fixed times, 1 is free and 2 is flexible; the allowances in minutes widen only the
  // flexible ones here.
  auto period = [](int type, const wchar_t* start, const wchar_t* end, int before = 0, int after = 0) {
    TimeTableInfo p;
    p.Type = type;
    p.StartWorkTime = start;
    p.EndWorkTime = end;
    p.AllowPreFlexibleMinutes = before;
    p.AllowAfterFlexibleMinutes = after;
    return p;
  };
  // Accepted from 08:30 to 18:30, both ends included: 09:00 less 30 minutes and 18:00 plus 30.
  const TimeTableInfo flexible = period(2, L"09:00", L"18:00", 30, 30);
  // The end lies before the start, so the period runs over midnight: 22:00 to 23:59 counts as day
  // 0, 00:00 to 06:00 as day 1.
  const TimeTableInfo night = period(0, L"22:00", L"06:00");
  const TimeTableInfo office = period(0, L"08:00", L"17:00");
  const TimeTableInfo free = period(1, L"", L"");
  // 00:15 less 30 minutes is 23:45 of the day before, so 23:50 is accepted with day -1.
  const TimeTableInfo earlyFlexible = period(2, L"00:15", L"08:00", 30, 0);
  const struct {
    const char* what;
    const TimeTableInfo& period;
    const wchar_t* time;
    bool accepted;
    // Days to add to the attendance date to get the date of the time.
    int day;
  } cases[] = {
      {"flexible, 30 minutes early", flexible, L"08:30", true, 0},
      {"flexible, 30 minutes late", flexible, L"18:30", true, 0},
      {"flexible, 31 minutes early", flexible, L"08:29", false, 0},
      {"flexible, 31 minutes late", flexible, L"18:31", false, 0},
      {"night, evening", night, L"23:00", true, 0},
      {"night, start", night, L"22:00", true, 0},
      {"night, after midnight", night, L"05:00", true, 1},
      {"night, end", night, L"06:00", true, 1},
      {"night, after the end", night, L"06:01", false, 0},
      {"night, before the start", night, L"21:59", false, 0},
      {"office, end", office, L"17:00", true, 0},
      {"office, after the end", office, L"17:30", false, 0},
      {"office, before the start", office, L"07:59", false, 0},
      {"a free period has no working time", free, L"03:00", true, 0},
      {"allowance before midnight", earlyFlexible, L"23:50", true, -1},
  };
  for (const auto& c : cases) {
    // No case expects 7, so an accepted time that leaves the day unset fails the check below.
    int day = 7;
    EXPECT_EQ(CRecheckInOutDlg::IsInWorkingTime(c.period, c.time, &day), c.accepted) << c.what;
    // For a refused time the day has no meaning and is not compared.
    if (c.accepted) {
      EXPECT_EQ(day, c.day) << c.what;
    }
  }
}

// The entry dialog on its own, for days of a period.
class RecheckDialogTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    office_ = World::AddTimeTable(World::Period(L"Office", L"08:00", L"17:00"));
    night_ = World::AddTimeTable(World::Period(L"Night", L"22:00", L"06:00", L"20:00", L"08:00"));
    TimeTableInfo free;
    free.Name = L"Free";
    free.Type = 1;
    // The boundary of the free period's day: a check-out at 04:00 falls before it and is dated the
    // next day.
    free.ValidCheckTime = L"05:00";
    free_ = World::AddTimeTable(free);
    // No page is opened here, but Run asks the host for the dialog's parent handle, so the object
    // must exist.
    host_ = std::make_unique<CReportHostWnd>();
  }
  static std::list<DailyStatisticsInfo> Days(std::initializer_list<const wchar_t*> dates) {
    std::list<DailyStatisticsInfo> days;
    for (const wchar_t* date : dates) {
      DailyStatisticsInfo day;
      day.PerID = L"P001";
      day.AttendanceDate = date;
      days.push_back(day);
    }
    return days;
  }
  // Runs the dialog for the days with the answer; its close code.
  int Run(int period, const std::list<DailyStatisticsInfo>& days, std::function<void(UIDriver&)> answer) {
    // The dialog gets a pointer to the caller's list, which has to outlive the modal run.
    CRecheckInOutDlg dlg(period, &days, host_->GetHWND());
    // Must come before ShowModal, which returns only once the answer has closed the dialog.
    AnswerNextModal(std::move(answer));
    // The tests see 1 when OK went through, even if it added nothing new, and 2 when the dialog
    // closed without writing.
    return static_cast<int>(dlg.ShowModal());
  }
  // Each entry reads as person, check-in, slash, check-out with one side empty. An empty check-in
  // sorts first, so check-outs come before check-ins.
  static std::wstring Entries() {
    return Scalar(
        L"SELECT group_concat(e, ' | ') FROM (SELECT PerID || ' ' || CheckIn || '/' || CheckOut AS e FROM ReCheck "
        L"ORDER BY CheckIn, CheckOut)");
  }
  // Ticks a kind and chooses its time (-1: no choice).
  static void Time(UIDriver& dlg, bool in, int hour, int minute) {
    dlg.SetChecked(in ? kCheckboxIn : kCheckboxOut, true);
    // The number itself picks the item, so 8 and 5 give 08:05. With -1 the combo keeps what it
    // shows.
    if (hour >= 0) dlg.ChooseItem(in ? kRecheckInHourCombo : kRecheckOutHourCombo, hour);
    if (minute >= 0) dlg.ChooseItem(in ? kRecheckInMinCombo : kRecheckOutMinCombo, minute);
  }

  int office_ = 0;
  int night_ = 0;
  int free_ = 0;
};

TEST_F(RecheckDialogTest, WritesAnEntryPerDayWithinTheWorkingTime) {
  const std::list<DailyStatisticsInfo> days = Days({L"2024-03-04", L"2024-03-05"});
  // The period's times are chosen at first; 17:30 is after its end.
  std::wstring shown;
  MessageSeen seen;
  EXPECT_EQ(Run(office_, days,
                [&](UIDriver& dlg) {
                  // Read before anything is chosen, so it shows the preselected times.
                  shown = (dlg.GetText(kRecheckInHourCombo) + L":" + dlg.GetText(kRecheckInMinCombo) + L"-" +
                           dlg.GetText(kRecheckOutHourCombo) + L":" + dlg.GetText(kRecheckOutMinCombo))
                              .str();
                  Time(dlg, true, 8, 5);
                  Time(dlg, false, 17, 30);
                  // Arranged inside the running answer, because the OK click raises a second modal
                  // box on top of the dialog. After the refusal the dialog stays open and needs
                  // the cancel click.
                  AnswerMessageBox(&seen);
                  dlg.Click(L"btn_ok");
                  dlg.Click(L"btn_cancel");
                }),
            2);
  EXPECT_EQ(shown, L"08:00-17:00");
  EXPECT_EQ(seen.text, L"Please confirm that the re-check in/out time is during working time.");
  // The check-in at 08:05 was valid, yet it is not written either: one refused time holds back
  // both kinds.
  EXPECT_EQ(Entries(), L"");

  EXPECT_EQ(Run(office_, days,
                [](UIDriver& dlg) {
                  Time(dlg, true, 8, 5);
                  Time(dlg, false, 16, 45);
                  dlg.Click(L"btn_ok");
                }),
            1);
  // Two days times two kinds give four rows, as a check-in and a check-out are stored separately.
  EXPECT_EQ(Entries(),
            L"P001 /2024-03-04 16:45 | P001 /2024-03-05 16:45 | P001 2024-03-04 08:05/ | P001 2024-03-05 08:05/");
  // The same check-in again adds nothing.
  EXPECT_EQ(Run(office_, days,
                [](UIDriver& dlg) {
                  // Both days already have 08:05, so the count stays at 4 instead of rising to 6,
                  // and the dialog still closes with 1.
                  Time(dlg, true, 8, 5);
                  dlg.Click(L"btn_ok");
                }),
            1);
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ReCheck"), L"4");
}

TEST_F(RecheckDialogTest, TimesAfterMidnightBelongToTheNextDay) {
  // The last day of a month, so that the next day also has to carry into April.
  const std::list<DailyStatisticsInfo> days = Days({L"2024-03-31"});
  EXPECT_EQ(Run(night_, days,
                [](UIDriver& dlg) {
                  Time(dlg, true, 23, 0);
                  Time(dlg, false, 5, 30);
                  dlg.Click(L"btn_ok");
                }),
            1);
  EXPECT_EQ(Entries(), L"P001 /2024-04-01 05:30 | P001 2024-03-31 23:00/");
  // A check-in after midnight too; a check-out in the evening stays.
  Exec(L"DELETE FROM ReCheck");
  EXPECT_EQ(Run(night_, days,
                [](UIDriver& dlg) {
                  // Each kind gets its date on its own: 00:30 moves to 1 April while 23:00 stays
                  // on 31 March, even though the check-out then precedes the check-in.
                  Time(dlg, true, 0, 30);
                  Time(dlg, false, 23, 0);
                  dlg.Click(L"btn_ok");
                }),
            1);
  EXPECT_EQ(Entries(), L"P001 /2024-03-31 23:00 | P001 2024-04-01 00:30/");
  // A free period: a check-out before the day's boundary is the next day's.
  Exec(L"DELETE FROM ReCheck");
  EXPECT_EQ(Run(free_, days,
                [](UIDriver& dlg) {
                  Time(dlg, false, 4, 0);
                  dlg.Click(L"btn_ok");
                }),
            1);
  EXPECT_EQ(Entries(), L"P001 /2024-04-01 04:00");
}

TEST_F(RecheckDialogTest, RefusesWhatItCannotWrite) {
  const std::list<DailyStatisticsInfo> days = Days({L"2024-03-04", L"2024-03-05"});
  // Nothing ticked: closes without writing.
  EXPECT_EQ(Run(office_, days, [](UIDriver& dlg) { dlg.Click(L"btn_ok"); }), 2);
  // A period that is gone, or no days: the same.
  EXPECT_EQ(Run(9999, days,
                [](UIDriver& dlg) {
                  // A valid time for the office period, so only the unknown period id can stop the
                  // write.
                  Time(dlg, true, 8, 5);
                  dlg.Click(L"btn_ok");
                }),
            2);
  const std::list<DailyStatisticsInfo> none;
  EXPECT_EQ(Run(office_, none,
                [](UIDriver& dlg) {
                  Time(dlg, true, 8, 5);
                  dlg.Click(L"btn_ok");
                }),
            2);
  // A free period preselects nothing: a ticked kind needs its time.
  MessageSeen seen;
  EXPECT_EQ(Run(free_, days,
                [&](UIDriver& dlg) {
                  // The hour is chosen and the minute left open; the dialog refuses, stays up and
                  // is closed by its close button.
                  Time(dlg, true, 8, -1);
                  AnswerMessageBox(&seen);
                  dlg.Click(L"btn_ok");
                  dlg.Click(L"closebtn");
                }),
            2);
  EXPECT_EQ(seen.text, L"Please choose the hour and minute of the re-check time.");
  // A failed write keeps nothing (check-ins included) and says so.
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON ReCheck WHEN NEW.CheckOut != '' BEGIN SELECT RAISE(ABORT, 'full'); "
       L"END");
  EXPECT_EQ(Run(office_, days,
                [&](UIDriver& dlg) {
                  Time(dlg, true, 8, 5);
                  // 16:00 is within the working time, so it passes that check and fails only at
                  // the insert, where the trigger refuses check-outs.
                  Time(dlg, false, 16, 0);
                  AnswerMessageBox(&seen);
                  dlg.Click(L"btn_ok");
                  dlg.Click(L"btn_cancel");
                }),
            2);
  EXPECT_EQ(seen.text, L"Add Recheck failed.");
  // The trigger lets check-ins through, so an empty table means they were undone along with the
  // failed check-outs.
  EXPECT_EQ(Entries(), L"");
}

}  // namespace
}  // namespace report_test
