// The monthly report page and its month picker: the current month at first,
// a month with a holiday and a leave, the picker's clicks and focus loss,
// and the export of the last load.
#include "gui/attendance/DateTimeDlg.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "tests/gui/attendance/ReportTestSupport.h"

namespace report_test {
namespace {

int ThisYear() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wYear;
}
int ThisMonth() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wMonth;
}
std::wstring MonthText(int year, int month) { return FormatWString(L"%04d-%02d", year, month); }

// March 2024 for Alice (Sales) and Bob (R&D) on a Monday-to-Friday shift
// 09:00-18:00: Friday the 8th is a holiday, Alice comes at 09:30 on the
// 5th, Bob is on sick leave on the 12th; every other working day both come
// at 09:00 and leave at 18:00. Carol has plan rows but no monthly row.
class ReportMonthlyTest : public ReportTest {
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
    const int day = World::AddTimeTable(World::Period(L"Day", L"09:00", L"18:00"));
    const int office = World::AddShift(L"Office", 1, 1);
    for (int weekday = 1; weekday <= 5; ++weekday) World::AddCycleDay(office, weekday, day);
    for (const wchar_t* person : {L"P001", L"P002", L"P003"}) World::AddWeekPlan(person, L"2024-03-01", 31, office);
    World::AddMonthlyRow(L"P001", L"2024-03");
    World::AddMonthlyRow(L"P002", L"2024-03");
    World::AddHoliday(L"2024-03-08", L"2024-03-08");
    World::AddLeave(L"P002", 1, L"2024-03-12 09:00", L"2024-03-12 18:00");
    for (int d = 1; d <= 31; ++d) {
      const std::wstring date = FormatWString(L"2024-03-%02d", d);
      if (GetDayOfWeek(date.c_str()) > 5 || d == 8) continue;
      World::AddPunch(L"P001", date + (d == 5 ? L" 09:30:00" : L" 09:00:00"));
      World::AddPunch(L"P001", date + L" 18:00:00");
      if (d == 12) continue;
      World::AddPunch(L"P002", date + L" 09:00:00");
      World::AddPunch(L"P002", date + L" 18:00:00");
    }
    Exec(L"COMMIT");
    OpenHost();
    ASSERT_TRUE(Ui().Click(kReportBtnMonthly));
  }

  // Picks a month as the operator does: the month button, the year buttons,
  // then the month.
  void PickMonth(int year, int month) {
    AnswerNextModal([year, month](UIDriver& picker) {
      int shown = std::stoi(picker.GetText(kLabYear).str());
      for (; shown > year; --shown) picker.Click(kBtnPreYear);
      for (; shown < year; ++shown) picker.Click(kBtnNextYear);
      picker.Click(FormatWString(L"btn_%d", month).c_str());
    });
    ASSERT_TRUE(Ui().Click(kMonthlyDate));
  }
  std::vector<std::wstring> Column(LPCTSTR label) const { return ColumnTexts(Monthly()->GetList(), label); }
};

TEST_F(ReportMonthlyTest, ShowsTheCurrentMonthAndItsLines) {
  UIDriver ui = Ui();
  EXPECT_EQ(ui.GetText(kMonthlyDate), MonthText(ThisYear(), ThisMonth()));
  EXPECT_EQ(ui.GetText(kMonthlyLabPageCount), L"0") << "no monthly rows this month";
  EXPECT_EQ(ui.GetText(kMonthlyLabPage), L"1/1");
  EXPECT_EQ(Monthly()->GetList()->GetCount(), 0);
}

// Dave is scheduled 09:00-18:00 on every day of this month but today and
// never comes: the month's absence holds the days before today only.
TEST_F(ReportMonthlyTest, TheCurrentMonthSumsTheDaysUpToToday) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::wstring month = MonthText(now.wYear, now.wMonth);
  World::AddPerson(L"P004", L"Dave", World::AddDepartment(L"Stores"));
  const int everyDay = World::AddShift(L"Every day", 0, 1);
  World::AddCycleDay(everyDay, 1, World::AddTimeTable(World::Period(L"Day", L"09:00", L"18:00")));
  int daysBefore = 0;
  for (int d = 1; d <= GetDaysInMonth(now.wYear, now.wMonth); ++d) {
    if (d == now.wDay) continue;
    World::AddPlanRow(L"P004", month + FormatWString(L"-%02d", d), everyDay, 1);
    if (d < now.wDay) ++daysBefore;
  }
  World::AddMonthlyRow(L"P004", month);

  ASSERT_TRUE(Ui().Click(kMonthlyBtnRefresh));
  EXPECT_EQ(Column(L"Monthly_lab_name"), (std::vector<std::wstring>{L"Dave"}));
  EXPECT_EQ(Column(L"Monthly_lab_absent(Hour)"), (std::vector<std::wstring>{FormatWString(L"%.1f", 9.0 * daysBefore)}));
}

TEST_F(ReportMonthlyTest, AMonthWithAHolidayAndALeave) {
  PickMonth(2024, 3);
  UIDriver ui = Ui();
  EXPECT_EQ(ui.GetText(kMonthlyDate), L"2024-03");
  EXPECT_EQ(Monthly()->GetList()->GetCount(), 2) << "the chosen month is loaded at once";
  ASSERT_TRUE(ui.Click(kMonthlyBtnRefresh));
  EXPECT_EQ(ui.GetText(kMonthlyLabPageCount), L"2");
  EXPECT_EQ(Column(L"Monthly_lab_name"), (std::vector<std::wstring>{L"Alice", L"Bob"}));
  EXPECT_EQ(Column(L"Monthly_lab_department"), (std::vector<std::wstring>{L"Sales", L"R&D"}));
  EXPECT_EQ(Column(L"Monthly_lab_attendanceMonth"), (std::vector<std::wstring>{L"2024-03", L"2024-03"}));
  // 21 working days less the holiday: 20 x 9 hours, Alice half an hour late
  // once, Bob one day on leave.
  EXPECT_EQ(Column(L"Monthly_lab_attendance(Hour)"), (std::vector<std::wstring>{L"179.5", L"171.0"}));
  EXPECT_EQ(Column(L"Monthly_lab_work(Hour)"), (std::vector<std::wstring>{L"179.5", L"171.0"}));
  EXPECT_EQ(Column(L"Monthly_lab_ask_for_leave(Hour)"), (std::vector<std::wstring>{L"0.0", L"9.0"}));
  EXPECT_EQ(Column(L"Monthly_lab_late(Hour)"), (std::vector<std::wstring>{L"1", L"0"}));
  EXPECT_EQ(Column(L"Monthly_lab_leave_early(Hour)"), (std::vector<std::wstring>{L"0", L"0"}));
  EXPECT_EQ(Column(L"Monthly_lab_absent(Hour)"), (std::vector<std::wstring>{L"0.5", L"0.0"}));

  ASSERT_TRUE(ui.TypeText(kMonthlyEditSearch, L"R&D"));
  ASSERT_TRUE(ui.Click(kMonthlyBtnSearch));
  EXPECT_EQ(Column(L"Monthly_lab_name"), (std::vector<std::wstring>{L"Bob"}));
}

// Another month chosen in the picker is loaded at once, from its first
// page: the rows under the label are always the label's month's.
TEST_F(ReportMonthlyTest, ChoosingAnotherMonthLoadsIt) {
  UIDriver ui = Ui();
  const struct {
    int year, month;
    std::vector<std::wstring> names;
  } picks[] = {
      {2024, 3, {L"Alice", L"Bob"}},
      {2024, 4, {}},
      {2024, 3, {L"Alice", L"Bob"}},
  };
  for (const auto& pick : picks) {
    PickMonth(pick.year, pick.month);
    const std::wstring month = MonthText(pick.year, pick.month);
    EXPECT_EQ(ui.GetText(kMonthlyDate), month);
    EXPECT_EQ(Monthly()->GetLoadedMonth(), month.c_str());
    EXPECT_EQ(Column(L"Monthly_lab_name"), pick.names) << month;
    EXPECT_EQ(ui.GetText(kMonthlyLabPageCount), std::to_wstring(pick.names.size())) << month;
    EXPECT_EQ(ui.GetText(kMonthlyLabPage), L"1/1") << month;
  }
  // The month on show again: nothing to load.
  ASSERT_TRUE(ui.TypeText(kMonthlyEditSearch, L"Bob"));  // not searched
  PickMonth(2024, 3);
  EXPECT_EQ(Column(L"Monthly_lab_name"), (std::vector<std::wstring>{L"Alice", L"Bob"}));
}

TEST_F(ReportMonthlyTest, ThePickerOpensUnderTheButtonAndSetsItsMonth) {
  const int year = ThisYear();
  struct Case {
    const char* what;
    std::function<void(UIDriver&)> act;
    std::wstring month;
  };
  const Case cases[] = {
      {"March of the year before",
       [](UIDriver& p) {
         p.Click(kBtnPreYear);
         p.Click(L"btn_3");
       },
       MonthText(year - 1, 3)},
      {"the next year, then a click elsewhere",
       [](UIDriver& p) {
         p.Click(kBtnNextYear);
         SendMessage(p.GetHWND(), WM_KILLFOCUS, 0, 0);
       },
       MonthText(year, 3)},
  };
  // The second case starts from the first one's month and year.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerNextModal(c.act);
    ASSERT_TRUE(Ui().Click(kMonthlyDate));
    EXPECT_EQ(Ui().GetText(kMonthlyDate), c.month);
  }

  // The picker opens just under the button, its own year and month marked;
  // the year buttons move the mark away from other years; Escape does not
  // close it.
  RECT popup{};
  bool markedThen = false, markedElsewhere = true, openAfterEscape = false;
  std::wstring yearShown;
  Ui().Layout();
  AnswerNextModal([&](UIDriver& p) {
    GetWindowRect(p.GetHWND(), &popup);
    yearShown = p.GetText(kLabYear).str();
    markedThen = p.IsChecked(L"btn_3");
    p.Click(kBtnPreYear);
    markedElsewhere = p.IsChecked(L"btn_3");
    SendMessage(p.GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
    openAfterEscape = IsWindow(p.GetHWND());
    p.Click(kBtnNextYear);
    p.Click(L"btn_7");
  });
  ASSERT_TRUE(Ui().Click(kMonthlyDate));
  EXPECT_EQ(yearShown, std::to_wstring(year));
  EXPECT_TRUE(markedThen);
  EXPECT_FALSE(markedElsewhere);
  EXPECT_TRUE(openAfterEscape);
  EXPECT_EQ(Ui().GetText(kMonthlyDate), MonthText(year, 7));
  const RECT button = Ui().GetPos(kMonthlyDate);
  POINT under{button.left, button.bottom + 1};
  ClientToScreen(host_->GetHWND(), &under);
  EXPECT_EQ(popup.left, under.x);
  EXPECT_EQ(popup.top, under.y);
  EXPECT_EQ(popup.right - popup.left, 210);
  EXPECT_EQ(popup.bottom - popup.top, 175);
}

TEST_F(ReportMonthlyTest, ExportWritesTheLastLoadWithTheChosenColumns) {
  PickMonth(2024, 3);
  UIDriver ui = Ui();
  ASSERT_TRUE(ui.TypeText(kMonthlyEditSearch, L"Alice"));
  ASSERT_TRUE(ui.Click(kMonthlyBtnSearch));
  ASSERT_TRUE(ui.TypeText(kMonthlyEditSearch, L"Bob"));  // not searched
  // The load's worker may still be ending after the load returned.
  WaitForWorkers();

  // Cancelling either dialog writes nothing.
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"closebtn"); });
  ASSERT_TRUE(ui.Click(kMonthlyBtnExport));
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  Headless().AnswerNextFileDialog(L"");
  ASSERT_TRUE(ui.Click(kMonthlyBtnExport));
  EXPECT_EQ(CWorkerRegistry::Instance().Running(), 0);

  // The offered titles say what the cells hold, as the list's header does:
  // the late and early-leaving columns count days.
  std::vector<std::wstring> offered;
  AnswerNextModal([&](UIDriver& dlg) {
    auto* list = dlg.FindAs<CListUI>(L"list_field", L"List");
    offered = ColumnTexts(list, L"lab_column_name");
    for (int i = 0; i < list->GetCount(); ++i) {
      if (i != 1 && i < 8) TickRow(list, i, false);  // Name, Late, Leave Early and Absent
    }
    dlg.Click(L"btn_ok");
  });
  const std::string path = Path("monthly.xlsx");
  Headless().AnswerNextFileDialog(orvo::text::Utf8ToWide(path));
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(ui.Click(kMonthlyBtnExport));
  ASSERT_TRUE(PumpUntil([&] { return !seen.text.IsEmpty(); }));
  EXPECT_EQ(seen.text, L"Export completed.");
  EXPECT_EQ(Headless().GetFileDialogRequests().back().title, L"Export Monthly AttStatistics");

  orvo::excel::ExcelBook book;
  ASSERT_TRUE(orvo::excel::LoadBook(orvo::text::Utf8ToWide(path), &book));
  const orvo::excel::ExcelSheet& sheet = *book.sheets.at(0);
  auto text = [&](int r, int c) {
    const orvo::excel::ExcelVariant* v = sheet.Value(r, c);
    return v ? v->text : std::wstring();
  };
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"Personnel ID", L"Name", L"Department Name", L"Attendance Month",
                                                L"Attendance(Hour)", L"Work(Hour)", L"Overtime(Hour)",
                                                L"Ask For Leave(Hour)", L"Late (days)", L"Leave Early (days)",
                                                L"Absent(Hour)"}));
  const std::vector<std::wstring> headings{text(1, 1), text(1, 2), text(1, 3), text(1, 4), text(1, 5)};
  EXPECT_EQ(headings, (std::vector<std::wstring>{L"Name", L"Late (days)", L"Leave Early (days)", L"Absent(Hour)", L""}));
  const std::vector<std::wstring> alice{text(2, 1), text(2, 2), text(2, 3), text(2, 4)};
  EXPECT_EQ(alice, (std::vector<std::wstring>{L"Alice", L"1", L"0", L"0.5"}));
  EXPECT_EQ(text(3, 1), L"") << "the search of the last load";
}

}  // namespace
}  // namespace report_test
