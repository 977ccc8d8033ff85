// The three schedule dialogs: what they show, their checks, the rows they
// write, the kind switch and the marks of the devices that must learn a
// changed schedule. The counts leave out schedule 1, the built-in one the
// database ships with.
#include <gtest/gtest.h>

#include <functional>

#include "tests/gui/access/ScheduleTestSupport.h"

namespace access_test {
namespace {

// Monday comes first and Sunday last. Index 0 to 5 stands for the digits 1 to 6 in the Weekly
// column, and index 6 for the digit 0. The expected vectors below are read in this order.
const wchar_t* const kDays[7] = {L"checkbox_mon", L"checkbox_tue", L"checkbox_wed", L"checkbox_thur",
                                 L"checkbox_fri", L"checkbox_sat", L"checkbox_sun"};

TEST(ScheduleWeekly, DigitsAndDaysGoBothWays) {
  bool days[7] = {true, false, true, false, false, false, true};
  // Monday gives 1, Wednesday 3 and Sunday 0. The 0 comes last because the digits follow the array
  // order, not their value.
  EXPECT_EQ(WeeklyDigits(days), CString(L"130"));
  bool none[7] = {};
  EXPECT_EQ(WeeklyDigits(none), CString());
  // Reading is more lenient than writing: in "9x5" the 9 and the x name no day, so only the 5
  // counts and sets Friday, index 4. "1111111" is taken by its length; read digit by digit it
  // would give Monday alone.
  struct Case {
    const wchar_t* weekly;
    bool days[7];
  } cases[] = {
      {L"130", {true, false, true, false, false, false, true}},
      {L"1111111", {true, true, true, true, true, true, true}},  // seven characters: every day
      {L"9x5", {false, false, false, false, true, false, false}},
      {L"", {}},
  };
  for (const Case& c : cases) {
    // Left unset on purpose: WeeklyDays has to write all seven entries, the false ones too, also
    // for an empty text.
    bool read[7];
    WeeklyDays(c.weekly, read);
    for (int d = 0; d < 7; ++d) EXPECT_EQ(read[d], c.days[d]) << c.weekly << " day " << d;
  }
}

class ScheduleDlgTest : public ScheduleTest {
 protected:
  // Shows a dialog of an editor kind for a schedule; `answer` runs in it.
  int Show(int kind, int id, const std::function<void(UIDriver&)>& answer) {
    auto dialog = MakeScheduleDialog(kind, id, nullptr);
    // The answer must be in place before ShowModal, which returns only once the dialog has closed.
    // An id of -1 opens the dialog for a new schedule.
    AnswerNextModal(answer);
    // The result is 1 after a save and 2 after a cancel. A kind switch also ends with 1, so the
    // two values read next are needed to tell it from a save.
    const int result = dialog->ShowModal();
    lastSwitch_ = dialog->IsKindSwitchRequested();
    lastKind_ = dialog->GetRequestedKind();
    return result;
  }
  // The normal dialog names its time controls differently from the daily and weekly ones. Pass
  // normal = true for it, or the controls are not found and the expectations fail.
  static void SetTimes(UIDriver& dlg, const SYSTEMTIME& begin, const SYSTEMTIME& end, bool normal = false) {
    EXPECT_TRUE(dlg.ChooseTime(normal ? L"time_begin" : L"dt_begin", begin));
    EXPECT_TRUE(dlg.ChooseTime(normal ? L"time_end" : L"dt_end", end));
  }
  static std::vector<bool> DaysShown(UIDriver& dlg) {
    std::vector<bool> shown;
    for (const wchar_t* day : kDays) shown.push_back(dlg.IsChecked(day));
    return shown;
  }
  bool lastSwitch_ = false;
  int lastKind_ = -1;
};

TEST_F(ScheduleDlgTest, ANewDailyScheduleStoresItsTimesOnly) {
  EXPECT_EQ(Show(kEditorDaily, -1,
                 [](UIDriver& dlg) {
                   EXPECT_EQ(dlg.GetText(L"combo_type"), CDuiString(L"Daily Schedule"));
                   EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Cleaners"));
                   SetTimes(dlg, Time(5, 30, 0), Time(7, 0, 0));
                   EXPECT_TRUE(dlg.Click(L"btn_ok"));
                 }),
            1);
  // In SQLite, || yields NULL as soon as one operand is NULL. The expected text therefore also
  // proves that the unused date and day columns hold empty strings: type 2, three empty fields,
  // then the two times.
  EXPECT_EQ(Query(L"SELECT Type || '|' || DateStart || '|' || DateEnd || '|' || Weekly || '|' || TimeStart || '|' || "
                  L"TimeEnd FROM Schedule WHERE Name = 'Cleaners'"),
            L"2||||05:30:00|07:00:00");
}

TEST_F(ScheduleDlgTest, TheChecksRefuseWhatCannotBeStoredAndKeepTheDialogOpen) {
  // This row provides the name in use for the second case, and it is the one schedule the count at
  // the end expects.
  AddSchedule(L"Night", 2);
  const struct Case {
    const wchar_t* what;
    int kind;
    std::function<void(UIDriver&)> fill;
    const wchar_t* message;
  } cases[] = {
      {L"no name", kEditorDaily, [](UIDriver&) {}, kTextEnterScheduleName},
      {L"a name in use", kEditorWeekly, [](UIDriver& d) { d.TypeText(L"edit_name", L"Night"); }, kTextScheduleNameExists},
      {L"end a second before begin", kEditorDaily,
       [](UIDriver& d) {
         d.TypeText(L"edit_name", L"A");
         // The smallest reversal there can be, one second. Equal times pass, as the next test
         // shows.
         SetTimes(d, Time(8, 0, 1), Time(8, 0, 0));
       },
       kTextScheduleTimeOrder},
      {L"normal, over midnight", kEditorNormal,
       [](UIDriver& d) {
         d.TypeText(L"edit_name", L"B");
         d.ChooseTime(L"date_begin", Date(2024, 1, 1));
         d.ChooseTime(L"date_end", Date(2024, 12, 31));
         // The dates are in order here, so only the times can be refused. A range of many days
         // does not allow 22:00 to 06:00, since begin and end are compared as times of day.
         SetTimes(d, Time(22, 0, 0), Time(6, 0, 0), true);
       },
       kTextScheduleTimeOrder},
      {L"normal, dates reversed", kEditorNormal,
       [](UIDriver& d) {
         d.TypeText(L"edit_name", L"C");
         d.ChooseTime(L"date_begin", Date(2024, 2, 1));
         // The times stay untouched, so the refusal comes from the dates, which share the message
         // of the times.
         d.ChooseTime(L"date_end", Date(2024, 1, 31));
       },
       kTextScheduleTimeOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen;
    EXPECT_EQ(Show(c.kind, -1,
                   [&](UIDriver& dlg) {
                     c.fill(dlg);
                     // Armed before the click, because the message box opens and is answered while
                     // btn_ok is still being handled.
                     AnswerMessageBox(&seen);
                     EXPECT_TRUE(dlg.Click(L"btn_ok"));
                     // Still open: it closes only now.
                     EXPECT_TRUE(dlg.Click(L"btn_cancel"));
                   }),
              2);
    EXPECT_EQ(seen.text, CDuiString(c.message));
  }
  EXPECT_EQ(Query(L"SELECT count(*) FROM Schedule WHERE ID <> 1"), L"1");
}

TEST_F(ScheduleDlgTest, EqualTimesAndNoChosenDayAreAccepted) {
  EXPECT_EQ(Show(kEditorWeekly, -1,
                 [](UIDriver& dlg) {
                   EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Lunch"));
                   SetTimes(dlg, Time(12, 0, 0), Time(12, 0, 0));
                   // Clearing the all option clears the seven days with it, so Weekly is stored as
                   // an empty string.
                   EXPECT_TRUE(dlg.SetChecked(L"checkbox_all", false));
                   EXPECT_TRUE(dlg.Click(L"btn_ok"));
                 }),
            1);
  EXPECT_EQ(Query(L"SELECT Type || '|' || Weekly || '|' || TimeStart || '|' || TimeEnd FROM Schedule WHERE ID <> 1"),
            L"1||12:00:00|12:00:00");
}

TEST_F(ScheduleDlgTest, DayOptionsFollowTheAllOptionAndTheStoredDigits) {
  const int weekend = AddSchedule(L"Weekend", 1, L"60");
  const int every = AddSchedule(L"Every day", 1, L"1111111");
  // Type 0 is a normal schedule. Its dates are stored as eight digits, and the dialog shows
  // 20240301 as 2024-03-01.
  const int odd = AddSchedule(L"Odd", 0, L"9x5", L"08:00:00", L"09:00:00", L"20240301", L"20240331");
  Show(kEditorWeekly, weekend, [](UIDriver& dlg) {
    EXPECT_EQ(DaysShown(dlg), (std::vector<bool>{false, false, false, false, false, true, true}));
    EXPECT_FALSE(dlg.IsChecked(L"checkbox_all"));
    EXPECT_TRUE(dlg.SetChecked(L"checkbox_all", true));
    EXPECT_EQ(DaysShown(dlg), std::vector<bool>(7, true));
    // The link works both ways. Clearing one day drops the all option but leaves the other six
    // days set, which is why setting Tuesday again is enough to bring the all option back.
    EXPECT_TRUE(dlg.SetChecked(L"checkbox_tue", false));
    EXPECT_FALSE(dlg.IsChecked(L"checkbox_all"));
    EXPECT_TRUE(dlg.SetChecked(L"checkbox_tue", true));
    EXPECT_TRUE(dlg.IsChecked(L"checkbox_all"));
    EXPECT_TRUE(dlg.SetChecked(L"checkbox_all", false));
    EXPECT_EQ(DaysShown(dlg), std::vector<bool>(7, false));
    dlg.Click(L"btn_cancel");
  });
  Show(kEditorWeekly, every, [](UIDriver& dlg) {
    EXPECT_EQ(DaysShown(dlg), std::vector<bool>(7, true));
    EXPECT_TRUE(dlg.IsChecked(L"checkbox_all"));
    dlg.Click(L"closebtn");
  });
  Show(kEditorNormal, odd, [](UIDriver& dlg) {
    EXPECT_EQ(DaysShown(dlg), (std::vector<bool>{false, false, false, false, true, false, false}));
    EXPECT_EQ(dlg.GetText(L"date_begin"), CDuiString(L"2024-03-01"));
    EXPECT_EQ(dlg.GetText(L"date_end"), CDuiString(L"2024-03-31"));
    EXPECT_EQ(dlg.GetText(L"time_begin"), CDuiString(L"08:00:00"));
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(ScheduleDlgTest, AnUnchangedNameSkipsTheDuplicateCheckAndACaseChangeRunsIt) {
  const int work = AddSchedule(L"Work", 2);
  // Written straight to the table, so both spellings exist before a dialog opens.
  AddSchedule(L"WORK", 2);
  EXPECT_EQ(Show(kEditorDaily, work, [](UIDriver& dlg) { dlg.Click(L"btn_ok"); }), 1);
  Seen seen;
  EXPECT_EQ(Show(kEditorDaily, work,
                 [&](UIDriver& dlg) {
                   // The new text differs from the stored name in case only. That already counts
                   // as a change, so the duplicate check runs and finds the other row.
                   dlg.TypeText(L"edit_name", L"WORK");
                   AnswerMessageBox(&seen);
                   dlg.Click(L"btn_ok");
                   dlg.Click(L"btn_cancel");
                 }),
            2);
  EXPECT_EQ(seen.text, CDuiString(kTextScheduleNameExists));
  EXPECT_EQ(Column(L"Name", work), L"Work");
}

TEST_F(ScheduleDlgTest, ALongNameIsCutByTheEditAndRefusedInCode) {
  // One character over the limit, used twice: typed, it is cut to 64; set through SetText, it
  // stays at 65 and the check behind btn_ok has to refuse it.
  const std::wstring longName(65, L'n');
  Seen seen;
  EXPECT_EQ(Show(kEditorDaily, -1,
                 [&](UIDriver& dlg) {
                   dlg.TypeText(L"edit_name", longName.c_str());
                   EXPECT_EQ(dlg.GetText(L"edit_name").GetLength(), 64);
                   // Set around the edit's limit.
                   dlg.Find(L"edit_name")->SetText(longName.c_str());
                   AnswerMessageBox(&seen);
                   dlg.Click(L"btn_ok");
                   dlg.Click(L"btn_cancel");
                 }),
            2);
  EXPECT_EQ(seen.text, CDuiString(kTextScheduleNameTooLong));
  EXPECT_EQ(Query(L"SELECT count(*) FROM Schedule WHERE ID <> 1"), L"0");
}

TEST_F(ScheduleDlgTest, ChoosingAnotherKindClosesAtOnceWithoutSavingAndTheOwnKindChangesNothing) {
  const int id = AddSchedule(L"Gate", 2, L"", L"07:00:00", L"19:00:00");
  EXPECT_EQ(Show(kEditorDaily, id,
                 [](UIDriver& dlg) {
                   // Typed only to be lost: a kind switch must not carry unsaved input into the
                   // row or the next dialog.
                   dlg.TypeText(L"edit_name", L"Typed");
                   EXPECT_TRUE(dlg.ChooseItem(L"combo_type", kEditorDaily));  // its own kind: stays open
                   // This choice closes the dialog by itself, so no button is clicked afterwards.
                   EXPECT_TRUE(dlg.ChooseItem(L"combo_type", kEditorWeekly));
                 }),
            1);
  EXPECT_TRUE(lastSwitch_);
  EXPECT_EQ(lastKind_, kEditorWeekly);
  EXPECT_EQ(Column(L"Name", id), L"Gate");
  // The next dialog shows what is stored.
  Show(kEditorWeekly, id, [](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Gate"));
    EXPECT_EQ(dlg.GetText(L"dt_begin"), CDuiString(L"07:00:00"));
    EXPECT_EQ(dlg.GetText(L"combo_type"), CDuiString(L"Weekly Schedule"));
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(ScheduleDlgTest, SwitchingKindsRewritesTheColumnsOfTheNewKind) {
  const int daily = AddSchedule(L"Day", 2);
  // A daily schedule has no dates: the normal dialog shows today's.
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // The dialog shows dates with dashes while the column holds them without, so the same moment is
  // formatted twice in this test.
  const CString today = now.Format(L"%Y-%m-%d");
  Show(kEditorNormal, daily, [&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"date_begin"), CDuiString(today));
    EXPECT_EQ(DaysShown(dlg), std::vector<bool>(7, true));
    dlg.ChooseTime(L"date_end", Date(2099, 12, 31));
    // With Sunday gone the digits are 123456; the 0 that stands for Sunday is missing at the end.
    dlg.SetChecked(L"checkbox_sun", false);
    dlg.Click(L"btn_ok");
  });
  EXPECT_EQ(Query(L"SELECT Type || '|' || DateStart || '|' || DateEnd || '|' || Weekly FROM Schedule WHERE ID = " +
                  std::to_wstring(daily)),
            L"0|" + std::wstring(now.Format(L"%Y%m%d").GetString()) + L"|20991231|123456");
  // And back to daily: no dates, no days.
  Show(kEditorDaily, daily, [](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  EXPECT_EQ(Query(L"SELECT Type || '|' || DateStart || '|' || DateEnd || '|' || Weekly FROM Schedule WHERE ID = " +
                  std::to_wstring(daily)),
            L"2|||");
}

TEST_F(ScheduleDlgTest, SavingAScheduleAGroupUsesMarksTheGroupsDevicesWhateverItsKind) {
  for (int kind : {kEditorDaily, kEditorWeekly, kEditorNormal}) {
    SCOPED_TRACE(kind);
    // 2 - kind gives the value for the Type column, where the tests above store 2 for daily, 1 for
    // weekly and 0 for normal.
    const int id = AddSchedule(L"Used " + std::to_wstring(kind), 2 - kind, L"12345");
    const int device = AddDevice(L"Door " + std::to_wstring(kind), 1);
    // Belongs to no group, so its flag must stay 0. It shows that a save marks only the devices of
    // groups using the schedule.
    const int other = AddDevice(L"Other " + std::to_wstring(kind), 1);
    AddGroup(L"Group " + std::to_wstring(kind), device, 0, id);
    // Reset after the setup, so that a flag of 1 can only come from the save below.
    Exec(L"UPDATE Devices SET Flag = 0");
    EXPECT_EQ(Show(kind, id,
                   [kind](UIDriver& dlg) {
                     EXPECT_TRUE(dlg.ChooseTime(kind == kEditorNormal ? L"time_end" : L"dt_end", Time(20, 0, 0)));
                     dlg.Click(L"btn_ok");
                   }),
              1);
    EXPECT_EQ(Column(L"TimeEnd", id), L"20:00:00");
    EXPECT_EQ(DeviceFlag(device), L"1");
    EXPECT_EQ(DeviceFlag(other), L"0");
  }
}

TEST_F(ScheduleDlgTest, AFailedUpdateMarksNothingAndKeepsTheDialogOpen) {
  const int id = AddSchedule(L"Gate", 1, L"12345");
  const int device = AddDevice(L"Door", 1);
  AddGroup(L"Staff", device, 0, id);
  Exec(L"UPDATE Devices SET Flag = 0");
  // The trigger aborts updates of Schedule only. Devices can still be written, so a flag that
  // stays 0 means the dialog did not mark the device after the failure.
  Exec(L"CREATE TRIGGER no_update BEFORE UPDATE ON Schedule BEGIN SELECT RAISE(ABORT, 'read only'); END");
  Seen seen;
  EXPECT_EQ(Show(kEditorWeekly, id,
                 [&](UIDriver& dlg) {
                   AnswerMessageBox(&seen);
                   dlg.Click(L"btn_ok");
                   dlg.Click(L"btn_cancel");
                 }),
            2);
  EXPECT_EQ(seen.text, CDuiString(kTextModifyScheduleFailed));
  EXPECT_EQ(DeviceFlag(device), L"0");
  // A schedule gone meanwhile cannot be changed either.
  Exec(L"DROP TRIGGER no_update");
  // An UPDATE that matches no row is no error in SQL, so the dialog must treat a missing row as a
  // failure of its own. The trigger is dropped first so that it cannot be the cause.
  Exec(L"DELETE FROM Schedule WHERE ID = " + std::to_wstring(id));
  EXPECT_EQ(Show(kEditorWeekly, id,
                 [&](UIDriver& dlg) {
                   // A name is entered so that the check for an empty name cannot be what refuses
                   // the save.
                   dlg.TypeText(L"edit_name", L"Again");
                   AnswerMessageBox(&seen);
                   dlg.Click(L"btn_ok");
                   dlg.Click(L"btn_cancel");
                 }),
            2);
  EXPECT_EQ(seen.text, CDuiString(kTextModifyScheduleFailed));
  // The failed change must not bring the deleted schedule back as a new row.
  EXPECT_EQ(Query(L"SELECT count(*) FROM Schedule WHERE ID <> 1"), L"0");
}

}  // namespace
}  // namespace access_test
