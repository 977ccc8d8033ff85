// The timetable dialog: defaults and saved rows, the checks of the work
// times and the valid-check window, next-day markers, the minute filter and
// the three type pages.
#include "gui/attendance/AttendanceTimetableDlg.h"
#include "gui/attendance/AttendanceTimetableView.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Drives the timetable dialog through a UIDriver and then reads back the TimeTable row, so the
// tests cover the screen and the database together. A test hands Run a lambda with the input; Run
// queues it, opens the dialog modally and returns the close code, 1 when the period was saved and
// 2 when the dialog was left without saving. Stored fetches the saved columns as text, while Read
// supplies the record to open for editing. The last test needs no dialog and calls AdjustNextDay
// on plain times.
SYSTEMTIME Time(int hour, int minute) {
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 5;
  st.wDay = 6;
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  return st;
}

struct StoredPeriod {
  std::wstring type, start, end, checkStart, checkEnd, workPerDay, checkTime, late, early, pre, after;
};

class TimetableDlgTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    OpenHost();
  }
  // Runs the dialog for a record (null: add) with the answer; the close code.
  int Run(const TimeTableInfo* record, std::function<void(UIDriver&)> answer) {
    // The answer has to be queued before ShowModal, which does not return until the dialog has
    // closed. Each lambda must therefore end with a click that closes it.
    AnswerNextModal(std::move(answer));
    CAttendanceTimetableDlg dlg(record, host_->GetHWND());
    return dlg.ShowModal();
  }
  static StoredPeriod Stored(LPCTSTR name) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
        FormatWString(L"SELECT Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd, WorkPerDay, "
                      L"ValidCheckTime, AllowLateMinutes, AllowEarlyLeaveMinutes, AllowPreFlexibleMinutes, "
                      L"AllowAfterFlexibleMinutes FROM TimeTable WHERE Name='%s'",
                      name)
            .c_str());
    StoredPeriod p;
    if (q.IsEof()) return p;
    // The pointers follow the column order of the SELECT, and the loop below counts on exactly 11
    // of each, so a new column has to be added in all three places.
    std::wstring* fields[] = {&p.type, &p.start, &p.end, &p.checkStart, &p.checkEnd, &p.workPerDay,
                              &p.checkTime, &p.late, &p.early, &p.pre, &p.after};
    // A NULL column becomes "<null>" to tell it from a stored empty text. A name without a row
    // never gets here and leaves every field empty.
    for (int i = 0; i < 11; ++i) *fields[i] = q.GetFieldValue(i) ? q.GetFieldValue(i) : L"<null>";
    return p;
  }
  static TimeTableInfo Read(LPCTSTR name) {
    for (const TimeTableInfo& t : CTimeTableManager::GetInstance()->GetTimeTableList(0, 0, name)) {
      // Only an exact name counts; without one the caller gets a default-constructed record rather
      // than an error.
      if (t.Name == name) return t;
    }
    return {};
  }
  static void Times(UIDriver& dlg, const SYSTEMTIME& start, const SYSTEMTIME& end, const SYSTEMTIME& checkStart,
                    const SYSTEMTIME& checkEnd) {
    dlg.ChooseTime(L"dt_start_work", start);
    dlg.ChooseTime(L"dt_end_work", end);
    dlg.ChooseTime(L"dt_valid_check_time_start", checkStart);
    dlg.ChooseTime(L"dt_valid_check_time_end", checkEnd);
  }
};

TEST_F(TimetableDlgTest, AFixedPeriodWithTheDefaultsIsSavedAndListed) {
  EXPECT_EQ(Run(nullptr,
                [](UIDriver& dlg) {
                  EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Timetable");
                  EXPECT_EQ(dlg.GetText(L"edit_allow_late"), L"0");
                  dlg.TypeText(L"edit_period_name", L"Office");
                  dlg.Click(L"btn_ok");
                }),
            1);
  const StoredPeriod p = Stored(L"Office");
  EXPECT_EQ(p.type, L"0");
  // Only the name was typed, so these are the dialog's own starting values: work from 09:00 to
  // 18:00, with a window that opens 30 minutes before and closes 30 minutes after.
  EXPECT_EQ(p.start + L" " + p.end + L" " + p.checkStart + L" " + p.checkEnd, L"09:00 18:00 08:30 18:30");
  EXPECT_EQ(p.late + L" " + p.early, L"0 0");

  ShowTab(kTabTimetable);
  CListUI* list = PageAt<CAttendanceTimetableView>(kTabTimetable)->GetList();
  // Row 0 is expected to be Office although the database already holds the period Normal, so this
  // also depends on the order of the list.
  EXPECT_EQ(RowControl(list, 0, L"lab_name")->GetText(), L"Office");
  EXPECT_EQ(RowControl(list, 0, L"lab_start_work_time")->GetText(), L"09:00");
  EXPECT_EQ(RowControl(list, 0, L"lab_end_work_time")->GetText(), L"18:00");
  EXPECT_EQ(RowControl(list, 0, L"lab_valid_check_time")->GetText(), L"08:30 -- 18:30");
}

// Each case runs the dialog once with its own times. An end that is earlier in the day than its
// start counts as the next day: 22:00 to 06:00 is saved, with its marker shown. In the last case
// the window ends at 08:00, before both the start (09:00) and the end (18:00) of work, and the
// expected message shows that the start is the one reported.
TEST_F(TimetableDlgTest, WorkTimesAndTheCheckWindowAreChecked) {
  struct Case {
    SYSTEMTIME start, end, checkStart, checkEnd;
    LPCTSTR refusal;  // null: saved
    bool endMarker, windowMarker;
  };
  const Case cases[] = {
      {Time(22, 0), Time(6, 0), Time(21, 0), Time(7, 0), nullptr, true, true},
      {Time(8, 0), Time(17, 0), Time(22, 0), Time(6, 0),
       L"The start time of the valid check time cannot be later than the start work time.", false, true},
      {Time(9, 0), Time(18, 0), Time(8, 30), Time(17, 30),
       L"The end time of the valid check time cannot be earlier than the end work time.", false, false},
      {Time(9, 0), Time(18, 0), Time(6, 0), Time(8, 0),
       L"The end time of the valid check time cannot be earlier than the start work time.", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Numbering the names keeps a period saved by one case from blocking the next as a duplicate,
    // and n in the failure output tells which case broke.
    const std::wstring name = L"Period " + std::to_wstring(++n);
    MessageSeen seen;
    const int code = Run(nullptr, [&](UIDriver& dlg) {
      dlg.TypeText(L"edit_period_name", name.c_str());
      Times(dlg, c.start, c.end, c.checkStart, c.checkEnd);
      // The markers are read before OK is clicked, because they follow the chosen times and not
      // the saving. The second case shows that they are independent: work from 08:00 to 17:00 has
      // none, its window from 22:00 to 06:00 has one.
      EXPECT_EQ(dlg.IsVisible(L"lab_end_work_time_in_next_day"), c.endMarker) << n;
      EXPECT_EQ(dlg.IsVisible(L"lab_valid_check_time_end_in_next_day"), c.windowMarker) << n;
      // The message box opens inside the click on OK, so its answer must already be waiting.
      if (c.refusal) AnswerMessageBox(&seen);
      dlg.Click(L"btn_ok");
      // A refusal leaves the dialog open, and without this click Run would not return. It is also
      // why the refused cases give code 2.
      if (c.refusal) dlg.Click(L"btn_cancel");
    });
    EXPECT_EQ(code, c.refusal ? 2 : 1) << n;
    EXPECT_EQ(seen.text, c.refusal ? c.refusal : L"") << n;
    EXPECT_EQ(CountRows(L"SELECT count(*) FROM TimeTable WHERE Name='" + name + L"'"), c.refusal ? 0 : 1) << n;
  }
  // The row holds bare times without a day; that 06:00 belongs to the next morning shows only in
  // its being less than 22:00.
  EXPECT_EQ(Stored(L"Period 1").start + L"-" + Stored(L"Period 1").end, L"22:00-06:00");
}

// Both refusals happen in one run, which shows that the dialog stays open after each. The second
// half saves Normal under its unchanged name: a period's own name must not count as taken.
TEST_F(TimetableDlgTest, NamesMustBeGivenAndOwnedByOnePeriod) {
  MessageSeen empty;
  MessageSeen taken;
  EXPECT_EQ(Run(nullptr,
                [&](UIDriver& dlg) {
                  AnswerMessageBox(&empty);
                  dlg.Click(L"btn_ok");
                  dlg.TypeText(L"edit_period_name", L"Normal");
                  AnswerMessageBox(&taken);
                  dlg.Click(L"btn_ok");
                  dlg.Click(L"closebtn");
                }),
            2);
  EXPECT_EQ(empty.text, L"Please enter the period name.");
  EXPECT_EQ(taken.text, L"The period name has already existed!");

  TimeTableInfo normal = Read(L"Normal");
  EXPECT_EQ(Run(&normal,
                [](UIDriver& dlg) {
                  EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Timetable");
                  EXPECT_EQ(dlg.GetText(L"edit_period_name"), L"Normal");
                  dlg.ChooseTime(L"dt_end_work", Time(17, 30));
                  dlg.Click(L"btn_ok");
                }),
            1);
  EXPECT_EQ(Stored(L"Normal").end, L"17:30");
}

// The steps share one field, so their order matters: refused input leaves the text of the step
// before. After "0012" has become 12, typing 721 still shows 12 and not the valid beginning 72, so
// the input is refused as a whole. "99999999999" is there because it does not fit into 32 bits.
TEST_F(TimetableDlgTest, MinuteFieldsTakeWholeNumbersUpTo720) {
  struct Step {
    LPCTSTR typed;
    LPCTSTR shown;
  };
  const Step steps[] = {{L"0012", L"12"}, {L"721", L"12"}, {L"1a", L"12"}, {L"99999999999", L"12"},
                        {L"720", L"720"},  {L"-5", L"720"}, {L"", L""}};
  EXPECT_EQ(Run(nullptr,
                [&](UIDriver& dlg) {
                  for (const Step& s : steps) {
                    dlg.TypeText(L"edit_allow_late", s.typed);
                    EXPECT_EQ(dlg.GetText(L"edit_allow_late"), s.shown) << s.typed;
                  }
                  dlg.TypeText(L"edit_allow_early_leave", L"030");
                  dlg.TypeText(L"edit_period_name", L"Minutes");
                  dlg.Click(L"btn_ok");
                }),
            1);
  const StoredPeriod p = Stored(L"Minutes");
  // The last step left the late field empty, and an empty field is stored as 0.
  EXPECT_EQ(p.late, L"0");
  EXPECT_EQ(p.early, L"30");
}

TEST_F(TimetableDlgTest, TheTypeComboShowsDefaultsForAnotherTypeAndTheRecordForItsOwn) {
  TimeTableInfo normal = Read(L"Normal");  // fixed, 09:00-18:00, window 07:00-20:00
  EXPECT_EQ(Run(&normal,
                [](UIDriver& dlg) {
                  EXPECT_EQ(dlg.GetText(L"dt_valid_check_time_start"), L"07:00:00");
                  CComboUI* type = dlg.FindAs<CComboUI>(L"combo_template_type", L"Combo");
                  // Item 2 is hidden here, so it is shown first to make it selectable.
                  type->GetItemAt(2)->SetVisible(true);  // as in the edition that offers it
                  dlg.ChooseItem(L"combo_template_type", 2);
                  EXPECT_TRUE(dlg.IsVisible(L"layout_flexible_timed"));
                  // Normal is of type 0, so the page for type 2 fills in 15 and 15 as defaults.
                  EXPECT_EQ(dlg.GetText(L"edit_flexible_timed_pre_time"), L"15");
                  EXPECT_EQ(dlg.GetText(L"edit_flexible_timed_after_time"), L"15");
                  // The time is changed to 08:00 while type 2 is selected. Reading 07:00 after the
                  // return to type 0 then proves that the record was loaded again and the field
                  // not merely left as it was.
                  dlg.ChooseTime(L"dt_valid_check_time_start", Time(8, 0));
                  dlg.ChooseItem(L"combo_template_type", 0);
                  EXPECT_EQ(dlg.GetText(L"dt_valid_check_time_start"), L"07:00:00");
                  dlg.Click(L"btn_cancel");
                }),
            2);
}

TEST_F(TimetableDlgTest, ChangingAFixedPeriodIntoAFlexibleFreeOneKeepsItsOtherColumns) {
  TimeTableInfo normal = Read(L"Normal");
  EXPECT_EQ(Run(&normal,
                [](UIDriver& dlg) {
                  dlg.ChooseItem(L"combo_template_type", 1);
                  dlg.ChooseTime(L"dt_work_per_day", Time(7, 30));
                  dlg.ChooseTime(L"dt_start_time_of_timetable", Time(6, 0));
                  dlg.Click(L"btn_ok");
                }),
            1);
  const StoredPeriod p = Stored(L"Normal");
  EXPECT_EQ(p.type, L"1");
  EXPECT_EQ(p.workPerDay + L" " + p.checkTime, L"07:30 06:00");
  // Type 1 uses neither the work times nor the window, yet saving must not blank these columns;
  // they still hold what Normal had as a fixed period.
  EXPECT_EQ(p.start + L" " + p.end + L" " + p.checkStart + L" " + p.checkEnd, L"09:00 18:00 07:00 20:00");
}

TEST_F(TimetableDlgTest, EachTypeHasItsWindowHeight) {
  Run(nullptr, [this](UIDriver& dlg) {
    // Measures the real window on each call, so the values before and after a change of type can
    // be compared.
    auto height = [&] {
      RECT rc{};
      GetWindowRect(dlg.GetHWND(), &rc);
      return rc.bottom - rc.top;
    };
    EXPECT_EQ(height(), 490);
    dlg.ChooseItem(L"combo_template_type", 1);
    EXPECT_EQ(height(), 350);
    EXPECT_TRUE(dlg.IsVisible(L"layout_flexible_free"));
    EXPECT_FALSE(dlg.IsVisible(L"layout_fixed"));
    // Going back must restore the full height, not just shrink the window once.
    dlg.ChooseItem(L"combo_template_type", 0);
    EXPECT_EQ(height(), 490);
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(TimetableDlgTest, FlexibleTimedIsOfferedForAStoredOneOnly) {
  // This edition does not offer flexible timed periods.
  Run(nullptr, [](UIDriver& dlg) {
    EXPECT_FALSE(dlg.FindAs<CComboUI>(L"combo_template_type", L"Combo")->GetItemAt(2)->IsVisible());
    dlg.Click(L"btn_cancel");
  });
  // The row is inserted by SQL because the dialog does not offer this type for a new period. The
  // minutes 30 and 45 differ from the default 15 and from each other, so neither a default nor a
  // swap of the two fields would pass.
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd, "
       L"AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) VALUES('Timed', 2, '22:00', '06:00', '21:00', '07:00', 30, 45)");
  TimeTableInfo timed = Read(L"Timed");
  Run(&timed, [](UIDriver& dlg) {
    EXPECT_TRUE(dlg.FindAs<CComboUI>(L"combo_template_type", L"Combo")->GetItemAt(2)->IsVisible());
    EXPECT_TRUE(dlg.IsVisible(L"layout_flexible_timed"));
    EXPECT_EQ(dlg.GetText(L"edit_flexible_timed_pre_time"), L"30");
    EXPECT_EQ(dlg.GetText(L"edit_flexible_timed_after_time"), L"45");
    EXPECT_TRUE(dlg.IsVisible(L"lab_flexible_timed_end_work_time_in_next_day"));
    EXPECT_TRUE(dlg.IsVisible(L"lab_flexible_timed_valid_check_time_end_in_next_day"));
    dlg.Click(L"btn_cancel");
  });
}

TEST(AdjustNextDayTest, MovesTheEndsThatLieAfterMidnight) {
  struct Case {
    int s, e, vs, ve;              // hours
    int sDay, eDay, veDay;         // days moved
  };
  // Case three, in hours counted from the first midnight: the window runs from 23 to 30, and work
  // from 1 to 5 fits into it only as 25 to 29, so both work times move. In case four, work from 8
  // to 17 moved likewise would be 32 to 41, outside a window of 22 to 30, so it stays.
  const Case cases[] = {
      {9, 18, 8, 19, 0, 0, 0},   // all on one day
      {22, 6, 21, 7, 0, 1, 1},   // night work, night window
      {1, 5, 23, 6, 1, 1, 1},    // early work inside a window that began the evening before
      {8, 17, 22, 6, 0, 0, 1},   // day work, night window: the window ends after the work
  };
  for (const Case& c : cases) {
    auto at = [](int h) {
      COleDateTime t;
      // SetTime puts the value on the zero date of COleDateTime, 30 December 1899, so a day other
      // than 30 means that the time was moved.
      t.SetTime(h, 0, 0);
      return t;
    };
    COleDateTime s = at(c.s), e = at(c.e), vs = at(c.vs), ve = at(c.ve);
    AdjustNextDay(s, e, vs, ve);
    EXPECT_EQ(static_cast<int>(s.GetDay() != 30), c.sDay) << c.s;
    EXPECT_EQ(static_cast<int>(e.GetDay() != 30), c.eDay) << c.s;
    EXPECT_EQ(static_cast<int>(ve.GetDay() != 30), c.veDay) << c.s;
    // The window start is the fixed point from which the others are placed and must not move in
    // any case.
    EXPECT_EQ(vs.GetDay(), 30) << c.s;
  }
}

}  // namespace
}  // namespace attendance_test
