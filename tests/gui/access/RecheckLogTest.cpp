// The re-check log, the re-check entry and the person picker.
#include "gui/access/AccessDoorRecheckDlg.h"
#include "gui/access/PersonSelectDlg.h"
#include "tests/gui/access/LogTestSupport.h"

namespace access_test {
namespace {

using RecheckLogTest = LogTest;

// The fixture for tests that work on the re-check page inside the module; tests that need only the
// dialog use LogTest directly.
class RecheckPageTest : public LogTest {
 protected:
  // The module on the door log, its re-check tab shown.
  void OpenRecheck() {
    // The door log has to be on show before its re-check button can be clicked. Index 1 of its tab
    // layout is the re-check view.
    OpenOn(kTabDoorLog);
    ASSERT_TRUE(Ui().Click(kAccessDoorLogBtnRecheck));
    ASSERT_EQ(DoorLog()->GetTabLayout()->GetCurSel(), 1);
  }
};

// The time range filters by the re-check time, while the rows are ordered by when they were
// entered, newest first. Modes 0, 1 and 2 have a text; another value such as 5 is still listed,
// with an empty mode.
TEST_F(RecheckPageTest, ListsTheManualRecordsOfTheTimeRange) {
  OpenRecheck();
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabPage), L"1/1");
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabItemCount), L"0");

  const int normal = AddRecheck(0, L"P1", L"Ann", Today(L"08:00:00"));
  const int entry = AddRecheck(1, L"P2", L"Bob", Today(L"09:00:00"));
  const int exit = AddRecheck(2, L"P3", L"Cy", Today(L"10:00:00"));
  const int other = AddRecheck(5, L"P4", L"Di", Today(L"11:00:00"));
  const int yesterday = AddRecheck(1, L"P5", L"Ed", Day(-1) + L" 11:00:00");
  // The records were inserted behind the page's back, so the test leaves the tab and returns to
  // make it load them.
  ASSERT_TRUE(Ui().Click(kAccessDoorLogBtnDaily));
  ASSERT_TRUE(Ui().Click(kAccessDoorLogBtnRecheck)) << "showing the tab reloads it";
  EXPECT_EQ(Ids(Recheck()), (std::vector<int>{other, exit, entry, normal}));
  EXPECT_EQ(Column(Recheck(), kRecheckLabMode), (std::vector<std::wstring>{L"", L"Exit", L"Entry", L"Normal"}));
  EXPECT_EQ(Column(Recheck(), kRecheckLabPersonnelName), (std::vector<std::wstring>{L"Di", L"Cy", L"Bob", L"Ann"}));
  EXPECT_EQ(Column(Recheck(), kRecheckLabTime).back(), Today(L"08:00:00"));
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabItemCount), L"4");

  // Search in personnel ID and name; Enter searches too.
  ASSERT_TRUE(Ui().TypeText(kDoorRecheckViewEditSearch, L"P3"));
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnSearch));
  EXPECT_EQ(Ids(Recheck()), std::vector<int>{exit});
  ASSERT_TRUE(Ui().TypeText(kDoorRecheckViewEditSearch, L"Bob"));
  ASSERT_TRUE(Ui().PressReturn(kDoorRecheckViewEditSearch));
  EXPECT_EQ(Ids(Recheck()), std::vector<int>{entry});
  // Reset empties the search only; the list changes at the next load.
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnReset));
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewEditSearch), L"");
  EXPECT_EQ(Ids(Recheck()), std::vector<int>{entry});

  // Yesterday's record shows once the range reaches back to it.
  SYSTEMTIME from = static_cast<CDateTimeUI*>(Ui().Find(kDoorRecheckViewTimeFrom))->GetTime();
  // The start of the range moves back by exactly one day and keeps its time of day, enough to take
  // in yesterday at 11:00.
  COleDateTime earlier = COleDateTime(from) - COleDateTimeSpan(1, 0, 0, 0);
  earlier.GetAsSystemTime(from);
  ASSERT_TRUE(Ui().ChooseTime(kDoorRecheckViewTimeFrom, from));
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnSearch));
  // Yesterday's record has the earliest re-check time but was inserted last, so it comes first in
  // the list.
  EXPECT_EQ(Ids(Recheck()), (std::vector<int>{yesterday, other, exit, entry, normal})) << "by entry time";
}

// All 30 records have the same time, so their order rests on the order of insertion. The pages
// hold 14, 14 and 2 rows, which leaves the two oldest for the last page.
TEST_F(RecheckPageTest, PagesAndTicks) {
  std::vector<int> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(AddRecheck(1, L"P", L"Ann", Today(L"08:00:00")));
  OpenRecheck();
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabPage), L"1/3");
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabItemCount), L"30");
  const struct {
    const wchar_t* typed;
    const wchar_t* page;
    const wchar_t* edit;
  } goes[] = {{L"3", L"3/3", L"3"}, {L"0", L"1/3", L"1"}, {L"", L"1/3", L"1"}, {L"4", L"1/3", L"1"}};
  // Going to page 3 first makes the fall back to page 1 visible for "0". "4" is one past the last
  // page and goes to page 1 too, not to the nearest page.
  for (const auto& g : goes) {
    SCOPED_TRACE(CString(g.typed).ToUtf8());
    ASSERT_TRUE(Ui().TypeText(kDoorRecheckViewEditPageGo, g.typed));
    ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnPageGo));
    EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabPage), g.page);
    EXPECT_EQ(Ui().GetText(kDoorRecheckViewEditPageGo), g.edit);
  }
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnLastPage));
  EXPECT_EQ(Ids(Recheck()), (std::vector<int>{ids[1], ids[0]}));
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnPrePage));
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabPage), L"2/3");
  ASSERT_TRUE(Ui().ChooseItem(kDoorRecheckViewComboPage, 1));
  EXPECT_EQ(Ui().GetText(kDoorRecheckViewLabPage), L"1/1") << "30 a page";

  // Ticking every row ticks the select-all box; unticking one clears it.
  std::vector<CRecordRowItem*> rows = Recheck()->Rows();
  // The row pointers stay usable through these steps because ticking does not reload the list.
  for (CRecordRowItem* row : rows) Tick(row, true);
  EXPECT_TRUE(Ui().IsChecked(kDoorRecheckViewCheckboxCheckall));
  // Clearing the select-all box from a single row must not untick the others, which is what the
  // check of row 4 shows.
  Tick(rows[3], false);
  EXPECT_FALSE(Ui().IsChecked(kDoorRecheckViewCheckboxCheckall));
  EXPECT_TRUE(rows[4]->IsChecked());
  ASSERT_TRUE(Ui().SetChecked(kDoorRecheckViewCheckboxCheckall, true));
  EXPECT_TRUE(rows[3]->IsChecked());
}

// The function given to AnswerNextModal runs inside the dialog's modal loop, so it is set up
// before the click that opens the dialog. That click returns only once the dialog is closed, and
// the checks of the table and the list come after it.
TEST_F(RecheckPageTest, ANewEntryIsStoredAndListed) {
  OpenRecheck();
  AnswerNextModal([](UIDriver& dlg) {
    // Not without an ID and a name.
    Seen noId, noName;
    // Each refused OK opens a message box of its own, so an answer is prepared before each click.
    // The dialog stays open in between, and the ID typed for the first check still counts for the
    // second.
    AnswerMessageBox(&noId);
    dlg.Click(L"btn_ok");
    EXPECT_EQ(noId.text, L"Please enter the personnel ID.");
    dlg.TypeText(kEditPersonnelId, L"P7");
    AnswerMessageBox(&noName);
    dlg.Click(L"btn_ok");
    EXPECT_EQ(noName.text, L"Please enter the personnel name.");
    dlg.TypeText(kEditName, L"Eve");
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnRecheck));
  // The columns are joined into one text so that a single comparison covers the whole row, and a
  // second stored row would not go unnoticed in the list check below.
  EXPECT_EQ(Query(L"SELECT AccessMode || '|' || PersonnelID || '|' || PersonnelName FROM AccessRecheck"), L"0|P7|Eve")
      << "no direction chosen: a normal passage";
  ASSERT_EQ(Recheck()->Rows().size(), 1u);
  EXPECT_EQ(Column(Recheck(), kRecheckLabMode), std::vector<std::wstring>{L"Normal"});

  // An exit, at a time of the operator's choice.
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(kEditPersonnelId, L"P8");
    dlg.TypeText(kEditName, L"Fay");
    dlg.Click(kBtnModeExit);
    SYSTEMTIME t = static_cast<CDateTimeUI*>(dlg.Find(kTimeRecheck))->GetTime();
    // One second past midnight is still today, so the record stays within the range of the list,
    // and it is easy to tell from the time the dialog proposes.
    t.wHour = 0, t.wMinute = 0, t.wSecond = 1;
    dlg.ChooseTime(kTimeRecheck, t);
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnRecheck));
  EXPECT_EQ(Query(L"SELECT AccessMode || '|' || RecheckTime FROM AccessRecheck WHERE PersonnelID='P8'"),
            L"2|" + Today(L"00:00:01"));
  EXPECT_EQ(Recheck()->Rows().size(), 2u);

  // Cancel stores nothing.
  AnswerNextModal([](UIDriver& dlg) {
    // An ID is typed before the cancel, so the unchanged count shows that a started entry is
    // dropped.
    dlg.TypeText(kEditPersonnelId, L"P9");
    dlg.Click(L"btn_cancel");
  });
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnRecheck));
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessRecheck"), L"2");
}

// With the table renamed the insert fails. The dialog must then stay open with its text, so that
// the operator can try again without typing it all once more.
TEST_F(RecheckPageTest, AnEntryThatCannotBeStoredKeepsTheDialogOpen) {
  OpenRecheck();
  Exec(L"ALTER TABLE AccessRecheck RENAME TO AccessRecheckGone");
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(kEditPersonnelId, L"P7");
    dlg.TypeText(kEditName, L"Eve");
    Seen failed;
    AnswerMessageBox(&failed);
    dlg.Click(L"btn_ok");
    EXPECT_EQ(failed.text, L"Add re-check record failed.");
    EXPECT_TRUE(IsWindow(dlg.GetHWND())) << "the typed entry is kept";
    EXPECT_EQ(dlg.GetText(kEditName), L"Eve");
    // The failed OK did not close the dialog, so it has to be cancelled for the click that opened
    // it to return.
    dlg.Click(L"btn_cancel");
  });
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnRecheck));
  Exec(L"ALTER TABLE AccessRecheckGone RENAME TO AccessRecheck");
}

// The steps share one edit and build on each other. A refused text is replaced by the last
// accepted one, and emptying the edit does not count as accepted: after "AB1" and then "", typing
// "x!" brings "AB1" back. Only the letters A to Z and digits pass, so a word with an umlaut is
// refused too.
TEST_F(RecheckLogTest, ThePersonnelIdTakesLettersAndDigitsOnly) {
  Open();
  CAccessDoorRecheckDlg dlg(Hwnd());
  AnswerNextModal([](UIDriver& ui) {
    auto* edit = ui.FindAs<CEditUI>(kEditPersonnelId, L"Edit");
    const struct {
      std::wstring typed;
      std::wstring kept;
    } steps[] = {
        {L"AB1", L"AB1"},
        {L"AB1-", L"AB1"},  // refused: back to the accepted text
        {L"", L""},         // emptied: stays empty
        {L"x!", L"AB1"},    // the text accepted before the edit was emptied
        {L"Zz09", L"Zz09"},
        {L"\u00C4bc", L"Zz09"},
        {L"-" + std::wstring(100000, L'Q'), L"Zz09"},
        {std::wstring(100000, L'Q'), std::wstring(63, L'Q')},  // cut to the edit's length, accepted
    };
    // The two long texts differ in their first character only. The leading "-" survives the cut to
    // 63 characters, so that text is refused, while the plain one is cut and then accepted.
    for (const auto& s : steps) {
      // The trace takes eight characters at most, or the long cases would flood the output.
      SCOPED_TRACE(CString(s.typed.substr(0, 8).c_str()).ToUtf8());
      ui.TypeText(kEditPersonnelId, s.typed.c_str());
      EXPECT_EQ(edit->GetText(), s.kept.c_str());
      long start = 0, end = 0;
      edit->GetSel(start, end);
      EXPECT_EQ(start, static_cast<long>(s.kept.size())) << "the caret at the end";
    }
    ui.Click(L"btn_cancel");
  });
  // ShowModal returns 2 when the dialog is closed with its cancel button.
  EXPECT_EQ(dlg.ShowModal(), 2);
}

// The picker is a second modal dialog inside the first, so its answer is prepared within the
// answer to the entry dialog, just before the button that opens it is clicked.
TEST_F(RecheckLogTest, ThePickerFillsTheEntry) {
  const int sales = AddDepartment(L"Sales");
  AddPerson(L"P1", L"Ann", sales);
  const int bob = AddPerson(L"P2", L"Bob", sales);
  Open();
  CAccessDoorRecheckDlg dlg(Hwnd());
  AnswerNextModal([bob](UIDriver& ui) {
    // Typing stores "AB1" as the accepted text in the edit's user data. The picker then writes
    // "P2" into the edit without raising a text change, so the user data keeps the older value.
    ui.TypeText(kEditPersonnelId, L"AB1");
    AnswerNextModal([](UIDriver& picker) {
      // Newest person first: Bob.
      picker.ClickItem(kListPerson, 0);
      picker.Click(L"btn_ok");
    });
    ui.Click(kBtnSelect);
    EXPECT_EQ(ui.GetText(kEditPersonnelId), L"P2");
    EXPECT_EQ(ui.GetText(kEditName), L"Bob");
    EXPECT_EQ(ui.Find(kEditPersonnelId)->GetUserData(), L"AB1") << "set without a text change";
    (void)bob;
    // A cancelled picker leaves the entry alone.
    AnswerNextModal([](UIDriver& picker) { picker.Click(L"btn_cancel"); });
    ui.Click(kBtnSelect);
    EXPECT_EQ(ui.GetText(kEditPersonnelId), L"P2");
    ui.Click(L"btn_cancel");
  });
  dlg.ShowModal();
}

// One click opens three windows in turn: the file chooser, the wait dialog and the closing
// message. The answers to all of them have to be ready before the click.
TEST_F(RecheckPageTest, ExportsTheFilteredRecordsBehindTheWaitDialog) {
  AddRecheck(1, L"P1", L"Ann", Today(L"08:00:00"));
  AddRecheck(2, L"P2", L"Bob", Today(L"09:00:00"));
  AddRecheck(2, L"P3", L"Old", L"2020-01-01 09:00:00");
  OpenRecheck();
  ASSERT_TRUE(Ui().TypeText(kDoorRecheckViewEditSearch, L"Bob"));
  ChooseFile(FileOf("recheck.csv"));
  LetWaitDialogRun();
  Seen done;
  AnswerMessageBox(&done);
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnExport));
  EXPECT_EQ(done.text, L"Export completed.");
  const std::string csv = ReadAll(FileOf("recheck.csv"));
  EXPECT_NE(csv.find("\"Mode\",\"Personnel ID\",\"Name\",\"Time\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("Bob"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("Ann"), std::string::npos) << "the search text filters the export";
  EXPECT_EQ(csv.find("Old"), std::string::npos) << "so does the time range";

  // A file that cannot be written is told.
  ChooseFile(FileOf("missing") / "recheck.csv");
  // The folder "missing" is never created, so the file cannot be opened for writing. The wait
  // dialog still appears in this case and needs its answer as well.
  LetWaitDialogRun();
  Seen failed;
  AnswerMessageBox(&failed);
  ASSERT_TRUE(Ui().Click(kDoorRecheckViewBtnExport));
  EXPECT_EQ(failed.text, L"Export failed.");
}

// ------------------------------------------------------------ the picker

class PersonPickerTest : public LogTest {
 protected:
  // Shows the picker over the host; answer runs inside it.
  int Pick(std::function<void(UIDriver&)> answer) {
    // A test may have opened the host already, for instance to change the tables afterwards; that
    // host is then used as it is.
    if (!host_) Open();
    picker_ = std::make_unique<CPersonSelectDlg>(Hwnd());
    AnswerNextModal(std::move(answer));
    return picker_->ShowModal();
  }
  // Kept as a member so that a test can read the chosen person after ShowModal has returned.
  std::unique_ptr<CPersonSelectDlg> picker_;
};

// With no persons the page count still reads 1, not 0, and closing without a choice leaves the ID
// at -1 and the name empty.
TEST_F(PersonPickerTest, WithNobodyEverythingIsDisabled) {
  EXPECT_EQ(Pick([](UIDriver& ui) {
              EXPECT_EQ(ui.GetText(kPersonLabCurPage), L"1");
              EXPECT_EQ(ui.GetText(kPersonLabPageCount), L"1");
              for (LPCTSTR b : {kPersonBtnFirstPage, kPersonBtnPrePage, kPersonBtnNextPage, kPersonBtnLastPage, L"btn_ok"}) {
                EXPECT_FALSE(ui.Find(b)->IsEnabled()) << CString(b).ToUtf8();
              }
              // OK does nothing without a chosen row (and is disabled anyway).
              ui.Find(L"btn_ok")->SetEnabled(true);
              ui.Click(L"btn_ok");
              EXPECT_TRUE(IsWindow(ui.GetHWND()));
              ui.Click(L"btn_cancel");
            }),
            2);
  EXPECT_EQ(picker_->GetSelectedId(), -1);
  EXPECT_EQ(picker_->GetSelectedName(), L"");
}

// Seven persons at six a page fill one page and leave one for the second. The newest come first,
// so the one left over is the first that was added.
TEST_F(PersonPickerTest, PagesSixPersonsAtATime) {
  const int sales = AddDepartment(L"Sales");
  std::vector<int> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(AddPerson(L"P" + std::to_wstring(i), L"Person " + std::to_wstring(i), sales));
  Pick([&](UIDriver& ui) {
    auto* list = ui.FindAs<CListUI>(kListPerson, L"List");
    EXPECT_EQ(list->GetCount(), 6);
    EXPECT_EQ(ui.GetText(kPersonLabPageCount), L"2");
    EXPECT_FALSE(ui.IsEnabled(kPersonBtnFirstPage));
    EXPECT_TRUE(ui.IsEnabled(kPersonBtnNextPage));
    ui.Click(kPersonBtnNextPage);
    EXPECT_EQ(ui.GetText(kPersonLabCurPage), L"2");
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_TRUE(ui.IsEnabled(kPersonBtnFirstPage));
    EXPECT_TRUE(ui.IsEnabled(kPersonBtnPrePage));
    EXPECT_FALSE(ui.IsEnabled(kPersonBtnNextPage));
    EXPECT_FALSE(ui.IsEnabled(kPersonBtnLastPage));
    const struct {
      const wchar_t* typed;
      const wchar_t* page;
    } goes[] = {{L"0", L"1"}, {L"99", L"2"}, {L"", L"1"}, {L"2", L"2"}};
    // Unlike the page box of the record logs, this one moves a number outside the range to the
    // nearest page: "99" shows page 2, the last, and "0" shows page 1. An empty edit counts as
    // page 1. The edit then shows the page that was reached.
    for (const auto& g : goes) {
      ui.TypeText(kPersonEditPageGo, g.typed);
      ui.Click(kPersonBtnPageGo);
      EXPECT_EQ(ui.GetText(kPersonLabCurPage), g.page) << CString(g.typed).ToUtf8();
      EXPECT_EQ(ui.GetText(kPersonEditPageGo), g.page);
    }
    // The oldest person is alone on page 2; a double click takes it.
    EXPECT_FALSE(ui.IsEnabled(L"btn_ok"));
    ui.ClickItem(kListPerson, 0);
    EXPECT_TRUE(ui.IsEnabled(L"btn_ok"));
    // The double click both chooses the row and closes the dialog, so no click on OK follows.
    ui.DoubleClickItem(kListPerson, 0);
  });
  EXPECT_EQ(picker_->GetSelectedId(), ids[0]);
  EXPECT_EQ(picker_->GetSelectedPersonnelId(), L"P0");
  EXPECT_EQ(picker_->GetSelectedName(), L"Person 0");
}

// One search text is compared with the department's name, the personnel ID and the person's name.
// "Sales" finds both of its people, newest first, "W1" matches an ID, and "Bo" is only a part of a
// name.
TEST_F(PersonPickerTest, SearchesNamesIdsAndDepartments) {
  const int sales = AddDepartment(L"Sales");
  const int works = AddDepartment(L"Works");
  AddPerson(L"S1", L"Ann", sales);
  AddPerson(L"S2", L"Bob", sales);
  AddPerson(L"W1", L"Cy", works);
  const struct {
    const wchar_t* search;
    std::vector<std::wstring> names;
  } cases[] = {{L"Sales", {L"Bob", L"Ann"}}, {L"W1", {L"Cy"}}, {L"Bo", {L"Bob"}}, {L"nobody", {}}};
  Pick([&](UIDriver& ui) {
    for (const auto& c : cases) {
      ui.TypeText(kPersonEditName, c.search);
      ui.Click(kPersonBtnSearch);
      auto* list = ui.FindAs<CListUI>(kListPerson, L"List");
      std::vector<std::wstring> names;
      for (int i = 0; i < list->GetCount(); ++i) {
        // The list hands out its items as plain controls, so each one is asked for its container
        // interface before the name label inside it can be looked up.
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
        names.push_back(row->FindSubControl(kPersonLabName)->GetText().GetString());
      }
      EXPECT_EQ(names, c.names) << CString(c.search).ToUtf8();
    }
    // The last search found nobody, and the page count still reads 1.
    EXPECT_EQ(ui.GetText(kPersonLabPageCount), L"1");
    ui.Click(L"btn_cancel");
  });
}

// ------------------------------------------------------------ store failures

// A record page whose table cannot be read tells the operator, shows an
// empty list with the labels of nothing, and lists the rows again once the
// table is back.
TEST_F(RecheckPageTest, APageWhoseTableCannotBeReadStaysUsable) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  AddTemperature(lobby, 0, L"36.5", Today(L"08:00:00"));
  AddAlarm(lobby, 8, Today(L"08:00:00"));
  AddRecheck(1, L"P1", L"Ann", Today(L"08:00:00"));
  // The entries hold functions because this array is filled before the module is opened; each view
  // is asked for only when its turn comes.
  const struct {
    const wchar_t* table;
    std::function<void()> show;
    LPCTSTR search;
    LPCTSTR total;
    LPCTSTR page;
    std::function<CRecordLogPage*()> view;
  } pages[] = {
      {L"TemperatureRecord", [this] { ShowTab(kTabTemperatureLog); }, kTempBtnSearch, kTempLabPageCount,
       kTempLabPage, [this]() -> CRecordLogPage* { return Temperature(); }},
      {L"AlarmLog", [this] { ShowTab(kTabAlarmLog); }, kAlarmBtnSearch, kAlarmLabPageCount, kAlarmLabPage,
       [this]() -> CRecordLogPage* { return Alarms(); }},
      {L"AccessRecheck", [this] { OpenRecheck(); }, kDoorRecheckViewBtnSearch, kDoorRecheckViewLabItemCount,
       kDoorRecheckViewLabPage, [this]() -> CRecordLogPage* { return Recheck(); }},
  };
  Open();
  for (const auto& p : pages) {
    SCOPED_TRACE(CString(p.table).ToUtf8());
    p.show();
    // One row must be listed before the failure, or the empty list after it would prove nothing.
    ASSERT_EQ(Ids(p.view()).size(), 1u);
    // The same spare name serves all three tables because each pass renames its table back before
    // the next one starts.
    Exec(L"ALTER TABLE " + std::wstring(p.table) + L" RENAME TO Gone");
    Seen told;
    AnswerMessageBox(&told);
    ASSERT_TRUE(Ui().Click(p.search));
    EXPECT_EQ(told.text, L"Database error. Please try again.");
    EXPECT_TRUE(Ids(p.view()).empty());
    EXPECT_EQ(Ui().GetText(p.total), L"0");
    EXPECT_EQ(Ui().GetText(p.page), L"1/1");
    Exec(L"ALTER TABLE Gone RENAME TO " + std::wstring(p.table));
    ASSERT_TRUE(Ui().Click(p.search));
    EXPECT_EQ(Ids(p.view()).size(), 1u);
  }
}

TEST_F(PersonPickerTest, APersonnelTableThatCannotBeReadGivesAnEmptyPicker) {
  AddPerson(L"P1", L"Ann", AddDepartment(L"Sales"));
  // The host is opened while the table can still be read, so the expected message belongs to the
  // picker. Pick then finds the host in place and does not open another.
  Open();
  Exec(L"ALTER TABLE User RENAME TO Gone");
  Seen told;
  AnswerMessageBox(&told);
  EXPECT_EQ(Pick([](UIDriver& ui) {
              EXPECT_EQ(ui.FindAs<CListUI>(kListPerson, L"List")->GetCount(), 0);
              EXPECT_EQ(ui.GetText(kPersonLabPageCount), L"1");
              EXPECT_FALSE(ui.IsEnabled(L"btn_ok"));
              ui.Click(L"btn_cancel");
            }),
            2);
  EXPECT_EQ(told.text, L"Database error. Please try again.");
  Exec(L"ALTER TABLE Gone RENAME TO User");
}

}  // namespace
}  // namespace access_test
