// The door access log: rows as stored, filters, paging, select-all, delete,
// clear, the CSV export and the snapshot button.
#include <thread>

#include "gui/shell/framework/ControlNames.h"
#include "platform/win/Shell.h"
#include "tests/gui/access/LogTestSupport.h"

namespace access_test {
namespace {

using DoorLogTest = LogTest;

// Stores one record per case, then finds each row again by the ID AddAccess returned, so the label
// checks do not depend on where a row stands in the list. The cases cover ordinary records,
// records shown with the verification text Server, and one whose device address is not registered.
TEST_F(DoorLogTest, ARowShowsTheRecordAsTheOperatorReadsIt) {
  const std::wstring mac = MacOf(AddDevice(L"Front door", 1));
  const int sales = AddDepartment(L"Sales");
  // One stored record with the texts its row must show. The order of the texts is fixed: the
  // labels are collected in the same order further down and the two vectors are compared as a
  // whole.
  struct Case {
    AccessRow row;
    std::vector<std::wstring> shown;  // device, result, name, personnel ID, department, verification, mode, door
    // Whether the row's snapshot button is enabled. It is true for the first case alone, the one
    // record that holds a picture path.
    bool snapshot;
  };
  // Result 0 reads as success, 1 and 5 as failure. The last two strings are door digits: "13" with
  // "2" gives "A,C,SB", an empty one with "12" gives "SA,SB", and two empty ones give a dash.
  // Verification 32 and 64 show Administrator and dashes even where the record holds a name, an ID
  // and a department, as in the fourth case. Values without a text, such as verification 3 or mode
  // 7, leave the label empty.
  const Case cases[] = {
      {{mac, 0, L"Ann", L"P1", sales, 1, mac + L"/a.jpg", Today(L"08:00:01"), 1, L"13", L"2"},
       {L"Front door", L"Open Door Succeed", L"Ann", L"P1", L"Sales", L"Face", L"Entry", L"A,C,SB"}, true},
      {{mac, 5, L"Bob", L"P2", sales, 3, L"", Today(L"08:00:02"), 2, L"", L""},
       {L"Front door", L"Open Door Failed", L"Bob", L"P2", L"Sales", L"", L"Exit", L"-"}, false},
      {{mac, 1, L"", L"", 0, 32, L"", Today(L"08:00:03"), 0, L"1", L""},
       {L"Front door", L"Open Door Failed", L"Administrator", L"-", L"-", L"Server", L"Normal", L"A"}, false},
      {{mac, 0, L"x", L"y", sales, 64, L"", Today(L"08:00:04"), 7, L"", L"12"},
       {L"Front door", L"Open Door Succeed", L"Administrator", L"-", L"-", L"Server", L"", L"SA,SB"}, false},
      {{L"0A0B0C0D0E0F", 0, L"Cy", L"P3", 0, 16, L"", Today(L"08:00:05"), 0, L"", L""},
       {L"", L"Open Door Succeed", L"Cy", L"P3", L"", L"BLE", L"Normal", L"-"}, false},
  };
  // Runs parallel to the cases: ids[i] is the record stored for cases[i].
  std::vector<int> ids;
  for (const Case& c : cases) ids.push_back(AddAccess(c.row));
  OpenOn(kTabDoorLog);
  // The times rise by one second from case to case, so newest first is the reverse of the order in
  // which the records were added.
  ASSERT_EQ(Ids(Daily()), (std::vector<int>{ids[4], ids[3], ids[2], ids[1], ids[0]})) << "newest first";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto* row = RowOf<CAccessDoorLogListItem>(Daily(), ids[i]);
    // Ends the test here if the row was not found, because the pointer is used for all the checks
    // below.
    ASSERT_NE(row, nullptr);
    const std::vector<std::wstring> shown = {
        row->GetLabel(kDoorlogLabDevice).GetString(),     row->GetLabel(kDoorlogLabStatus).GetString(),
        row->GetLabel(kDoorlogLabName).GetString(),       row->GetLabel(kDoorlogLabPersonnelId).GetString(),
        row->GetLabel(kDoorlogLabDepartment).GetString(), row->GetLabel(kDoorlogLabVerificationMode).GetString(),
        row->GetLabel(kDoorlogLabMode).GetString(),       row->GetLabel(kDoorlogLabDoorId).GetString()};
    EXPECT_EQ(shown, cases[i].shown);
    EXPECT_EQ(row->GetLabel(kDoorlogLabTime), cases[i].row.time.c_str());
    EXPECT_EQ(row->GetLabel(kDoorlogLabId), std::to_wstring(ids[i]).c_str());
    EXPECT_EQ(row->FindRowControl(kDoorlogBtnSnapshot)->IsEnabled(), cases[i].snapshot);
  }
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"5");
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/1");
}

// Uses two records of today and one of yesterday that differ in device, result, name, personnel ID
// and department, so that each filter value picks out a known set. Between searches the row count
// is checked again to show that changing a control alone leaves the list as it was.
TEST_F(DoorLogTest, FiltersApplyAtTheNextSearch) {
  const std::wstring front = MacOf(AddDevice(L"Front door", 1));
  const std::wstring back = MacOf(AddDevice(L"Back door", 1));
  const int sales = AddDepartment(L"Sales");
  const int ok = AddAccess({front, 0, L"Ann", L"P1", sales, 1, L"", Today(L"09:00:00")});
  const int refused = AddAccess({back, 1, L"Bob", L"P2", 0, 2, L"", Today(L"10:00:00")});
  // Falls outside the range the page opens with, and stays out of the results until the start time
  // is moved back a day.
  const int yesterday = AddAccess({front, 0, L"Cy", L"P3", 0, 2, L"", Day(-1) + L" 10:00:00"});
  OpenOn(kTabDoorLog);
  EXPECT_EQ(Ids(Daily()), (std::vector<int>{refused, ok})) << "today's records";

  // Item 1 keeps successes, item 2 failures and item 0 both. The one search text is matched
  // against several columns: "Sales" finds a department, "Back" part of a device name, "P2" a
  // personnel ID and "Bob" a name. Text that matches nothing gives an empty list, and no text lets
  // both records through.
  const struct {
    int status;  // item of the result combo
    const wchar_t* search;
    std::vector<int> shown;
  } cases[] = {
      {1, L"", {ok}},      {2, L"", {refused}},    {0, L"Sales", {ok}},    {0, L"Back", {refused}},
      {0, L"P2", {refused}}, {0, L"Bob", {refused}}, {0, L"nobody", {}}, {0, L"", {refused, ok}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8() + " item " + std::to_string(c.status));
    ASSERT_TRUE(Ui().ChooseItem(kComboAccessDoorLogType, c.status));
    ASSERT_TRUE(Ui().TypeText(kEditAccessDoorLogSearch, c.search));
    // Holds because the end of the previous round brought both records back. Without that, the
    // count could not tell an early reload from an old filter.
    EXPECT_EQ(Ids(Daily()).size(), 2u) << "nothing reloads before the search";
    ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogSearch));
    EXPECT_EQ(Ids(Daily()), c.shown);
    // Back to the whole day for the next case.
    ASSERT_TRUE(Ui().ChooseItem(kComboAccessDoorLogType, 0));
    // The result item and the text both have to be undone, since the next search applies them
    // together.
    ASSERT_TRUE(Ui().TypeText(kEditAccessDoorLogSearch, L""));
    ASSERT_TRUE(Ui().PressReturn(kEditAccessDoorLogSearch)) << "Enter in the search edit searches";
    EXPECT_EQ(Ids(Daily()).size(), 2u);
  }

  // Yesterday's record shows once the range reaches back to it.
  SYSTEMTIME from = static_cast<CDateTimeUI*>(Ui().Find(kTimeFrom))->GetTime();
  // The subtraction is done on a COleDateTime, which carries over month and year ends; lowering
  // wDay directly would give day 0 on the first of a month.
  COleDateTime earlier = COleDateTime(from) - COleDateTimeSpan(1, 0, 0, 0);
  earlier.GetAsSystemTime(from);
  ASSERT_TRUE(Ui().ChooseTime(kTimeFrom, from));
  // The new start time has been set but not searched with yet, so yesterday's record is still
  // absent.
  EXPECT_EQ(Ids(Daily()).size(), 2u);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogSearch));
  EXPECT_EQ(Ids(Daily()), (std::vector<int>{refused, ok, yesterday}));

  // Reset empties the search text only, and loads nothing.
  ASSERT_TRUE(Ui().ChooseItem(kComboAccessDoorLogType, 2));
  ASSERT_TRUE(Ui().TypeText(kEditAccessDoorLogSearch, L"Bob"));
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogReset));
  EXPECT_EQ(Ui().GetText(kEditAccessDoorLogSearch), L"");
  // The result combo keeps item 2, and the list keeps its three rows until the next search.
  EXPECT_EQ(static_cast<CComboUI*>(Ui().Find(kComboAccessDoorLogType))->GetCurSel(), 2);
  EXPECT_EQ(Ids(Daily()).size(), 3u);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogSearch));
  // The text is gone but item 2 still applies. Of the three records in the widened range, only the
  // refused one is a failure.
  EXPECT_EQ(Ids(Daily()), (std::vector<int>{refused}));
}

// With 14 rows to a page, 30 records make pages of 14, 14 and 2. The test walks through them with
// the buttons, then with the page number edit, and ends by changing the page size.
TEST_F(DoorLogTest, PagesThroughTheRecords) {
  OpenOn(kTabDoorLog);
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"0");
  // An empty table still counts as one page, so the label does not read "1/0".
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/1");

  std::vector<int> ids;
  // All records share one time, which leaves the ID as the only thing that can order them.
  for (int i = 0; i < 30; ++i) ids.push_back(AddAccess({L"", 0, L"P", L"", 0, 1, L"", Today(L"07:00:00")}));
  // The page was opened while the table was empty; showing the tab again loads the new records.
  ShowTab(kTabDoorLog);
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"30");
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/3");
  EXPECT_EQ(Ids(Daily()).size(), 14u);
  EXPECT_EQ(Ids(Daily()).front(), ids[29]) << "equal times: the newest ID first";

  ASSERT_TRUE(Ui().Click(kDoorlogBtnNextPage));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"2/3");
  // Page 1 holds ids[29] down to ids[16], so page 2 begins with ids[15].
  EXPECT_EQ(Ids(Daily()).front(), ids[15]);
  ASSERT_TRUE(Ui().Click(kDoorlogBtnLastPage));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"3/3");
  // Two full pages take 28 of the 30 records, and the two oldest are left for the last page.
  EXPECT_EQ(Ids(Daily()), (std::vector<int>{ids[1], ids[0]}));
  // On the last page the next button leaves the page number where it is.
  ASSERT_TRUE(Ui().Click(kDoorlogBtnNextPage));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"3/3");
  ASSERT_TRUE(Ui().Click(kDoorlogBtnPrePage));
  ASSERT_TRUE(Ui().Click(kDoorlogBtnFirstPage));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/3");

  // A number outside 1 to 3, or no number, leads to page 1 and not to the nearest page: 99 gives
  // 1, not 3. The edit then shows the page that was really loaded. The entries "0" and the empty
  // one each follow a move to another page, so the return to page 1 can be seen.
  const struct {
    const wchar_t* typed;
    const wchar_t* page;
    const wchar_t* edit;
  } goes[] = {{L"2", L"2/3", L"2"}, {L"0", L"1/3", L"1"}, {L"3", L"3/3", L"3"}, {L"", L"1/3", L"1"},
              {L"99", L"1/3", L"1"}};
  for (const auto& g : goes) {
    SCOPED_TRACE(CString(g.typed).ToUtf8());
    ASSERT_TRUE(Ui().TypeText(kDoorlogEditPageGo, g.typed));
    ASSERT_TRUE(Ui().Click(kDoorlogBtnPageGo));
    EXPECT_EQ(Ui().GetText(kDoorlogLabPage), g.page);
    EXPECT_EQ(Ui().GetText(kDoorlogEditPageGo), g.edit);
  }

  // A larger page: page 1, the go edit emptied.
  ASSERT_TRUE(Ui().Click(kDoorlogBtnLastPage));
  ASSERT_TRUE(Ui().ChooseItem(kDoorlogComboPage, 1));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/1");
  EXPECT_EQ(Ids(Daily()).size(), 30u);
  EXPECT_EQ(Ui().GetText(kDoorlogEditPageGo), L"");
}

// Sixteen records give a full page of 14 and a last page of 2, so deleting the last page's rows
// also removes a page.
TEST_F(DoorLogTest, DeletesTheCheckedRecords) {
  std::vector<int> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(AddAccess({L"", 0, L"P", L"", 0, 1, L"", Today(L"07:00:00")}));
  OpenOn(kTabDoorLog);

  // Nothing checked.
  Seen seen;
  // The answer is queued before the click because the message box is modal and must be answered
  // while Click is still running.
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogDel));
  EXPECT_EQ(seen.text, L"Please select the objects you want to operate.");

  // Not confirmed: nothing goes.
  Tick(RowOf<CRecordRowItem>(Daily(), ids[15]), true);
  AnswerNo(&seen);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogDel));
  EXPECT_EQ(seen.text, L"Are you sure you want to perform the delete operation?");
  // Counted in the database, because the list alone would not show whether a record had gone.
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessRecord"), L"16");

  // Every row of the last page: the page before shows, with its labels.
  ASSERT_TRUE(Ui().Click(kDoorlogBtnLastPage));
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"2/2");
  // Ticks the two rows of the last page only. The count falls from 16 to 14, so neither the other
  // records of page 1 nor the one ticked there earlier are deleted.
  ASSERT_TRUE(Ui().SetChecked(kCheckboxAccessDoorLogCheckall, true));
  AnswerYes();
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogDel));
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessRecord"), L"14");
  // Page 2 has lost its rows, so the page number must drop to one that exists instead of showing
  // an empty page.
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/1");
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"14");
  EXPECT_EQ(Ids(Daily()).size(), 14u);
  EXPECT_FALSE(Ui().IsChecked(kCheckboxAccessDoorLogCheckall)) << "a load clears the select-all box";
}

// Checks both directions: the box sets the rows, and the rows set the box.
TEST_F(DoorLogTest, TheSelectAllBoxFollowsTheRows) {
  for (int i = 0; i < 3; ++i) AddAccess({L"", 0, L"P", L"", 0, 1, L"", Today(L"07:00:00")});
  OpenOn(kTabDoorLog);
  // The pointers are used until the end of the test, which works because nothing here reloads the
  // list.
  const std::vector<CRecordRowItem*> rows = Daily()->Rows();
  ASSERT_EQ(rows.size(), 3u);

  ASSERT_TRUE(Ui().SetChecked(kCheckboxAccessDoorLogCheckall, true));
  for (CRecordRowItem* row : rows) EXPECT_TRUE(row->IsChecked());
  EXPECT_TRUE(Ui().IsChecked(kCheckboxAccessDoorLogCheckall));

  // Unticking one row clears the box, but that change must not be passed on to the rows as if the
  // operator had cleared the box: the other two stay ticked.
  Tick(rows[1], false);
  EXPECT_FALSE(Ui().IsChecked(kCheckboxAccessDoorLogCheckall));
  EXPECT_TRUE(rows[0]->IsChecked());
  EXPECT_TRUE(rows[2]->IsChecked());

  Tick(rows[1], true);
  EXPECT_TRUE(Ui().IsChecked(kCheckboxAccessDoorLogCheckall)) << "the last unchecked row was ticked";

  // Here the operator clears the box itself, and this time the rows follow.
  ASSERT_TRUE(Ui().SetChecked(kCheckboxAccessDoorLogCheckall, false));
  for (CRecordRowItem* row : rows) EXPECT_FALSE(row->IsChecked());
}

// Three of the four records are three days old and outside the range shown, so an empty table
// afterwards proves that the clear ignores the filters.
TEST_F(DoorLogTest, ClearsTheWholeTableBehindTheWaitDialog) {
  for (int i = 0; i < 3; ++i) AddAccess({L"", 0, L"P", L"", 0, 1, L"", Day(-3) + L" 07:00:00"});
  AddAccess({L"", 0, L"P", L"", 0, 1, L"", Today(L"07:00:00")});
  OpenOn(kTabDoorLog);

  AnswerNo();
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogClear));
  // After a no the old records are still there as well as today's.
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessRecord"), L"4");

  Seen seen;
  // Answers are used in the order they are queued: first the question, then the wait dialog that
  // runs while the table is cleared.
  AnswerYes(&seen);
  LetWaitDialogRun();
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogClear));
  EXPECT_EQ(seen.text, L"Are you sure you want to clear all records?");
  EXPECT_EQ(Query(L"SELECT count(*) FROM AccessRecord"), L"0") << "every record, not only the filtered ones";
  EXPECT_TRUE(Ids(Daily()).empty());
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"0");
}

// Renaming the table makes each statement on it fail while keeping its records, so the same record
// can be shown again once the name is restored.
TEST_F(DoorLogTest, StoreFailuresAreToldAndThePageStaysUsable) {
  const int id = AddAccess({L"", 0, L"P", L"", 0, 1, L"", Today(L"07:00:00")});
  OpenOn(kTabDoorLog);
  Exec(L"ALTER TABLE AccessRecord RENAME TO AccessRecordGone");

  // A failed clear keeps the list.
  Seen clear;
  // Three windows follow one another here: the question, the wait dialog and the failure message.
  // The answers have to be queued in that order.
  AnswerYes();
  LetWaitDialogRun();
  AnswerMessageBox(&clear);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogClear));
  EXPECT_EQ(clear.text, L"Clear all door log failed.");
  // A reload would have failed and emptied the list, as happens after the delete below, so the row
  // still being here shows that no reload followed the failed clear.
  EXPECT_EQ(Ids(Daily()), std::vector<int>{id});

  // A failed delete is told, and the reload after it too.
  Tick(RowOf<CRecordRowItem>(Daily(), id), true);
  // After the yes, one click brings two messages: first the failed delete, then the failed reload.
  // Each is kept apart so that their order is checked too.
  Seen failed, reload;
  AnswerYes();
  AnswerMessageBox(&failed);
  AnswerMessageBox(&reload);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogDel));
  EXPECT_EQ(failed.text, L"Delete AccessRecord failed.");
  EXPECT_EQ(reload.text, L"Database error. Please try again.");
  // A load that fails leaves no old rows behind, and the labels go back to those of an empty
  // table.
  EXPECT_TRUE(Ids(Daily()).empty());
  EXPECT_EQ(Ui().GetText(kDoorlogLabPageCount), L"0");
  EXPECT_EQ(Ui().GetText(kDoorlogLabPage), L"1/1");

  Exec(L"ALTER TABLE AccessRecordGone RENAME TO AccessRecord");
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogSearch));
  // The page recovers with a plain search and does not have to be opened again.
  EXPECT_EQ(Ids(Daily()), std::vector<int>{id});
}

// Exports twice: first to a new file with a very long path, then to a file that exists and must be
// kept.
TEST_F(DoorLogTest, ExportsTheWholeTableToTheChosenFile) {
  const std::wstring mac = MacOf(AddDevice(L"Lobby", 1));
  AddAccess({mac, 0, L"Ann", L"P1", 0, 1, L"", Today(L"09:00:00")});
  AddAccess({mac, 1, L"Old", L"P9", 0, 2, L"", L"2020-01-01 10:00:00"});
  OpenOn(kTabDoorLog);
  // Narrows the list to Ann, so that finding Old in the file shows the export does not follow the
  // list. Old is also outside the date range.
  ASSERT_TRUE(Ui().TypeText(kEditAccessDoorLogSearch, L"Ann"));
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogSearch));

  // A path longer than any fixed buffer, in folders of its own.
  std::filesystem::path folder = FileOf("exports");
  while (folder.string().size() < 300) folder /= std::string(40, 'd');
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "daily.csv";
  ChooseFile(file);
  Seen done;
  AnswerMessageBox(&done);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogExport));
  // The export can finish after Click has returned, so messages are pumped until its box has been
  // shown; the file is read only after that.
  ASSERT_TRUE(PumpUntil([&] { return done.shown; }));
  EXPECT_EQ(done.text, L"Export completed.");
  const std::string csv = ReadAll(file);
  EXPECT_NE(csv.find("Ann"), std::string::npos);
  EXPECT_NE(csv.find("Old"), std::string::npos) << "every record, whatever the filters";

  // An existing file is replaced only after a yes; "no" brings the chooser
  // back, and cancelling it writes nothing.
  std::ofstream(FileOf("kept.csv")) << "keep";
  // Three windows are answered in turn: the chooser, the question about replacing the file, and
  // the chooser that comes back after the no.
  ChooseFile(FileOf("kept.csv"));
  Seen replace;
  AnswerNo(&replace);
  ChooseFile("");
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogExport));
  EXPECT_EQ(replace.text, L"kept.csv already exists.\nDo you want to replace it?");
  // Lets pending messages run first, so that a late write would be noticed by the check below.
  PumpMessages();
  EXPECT_EQ(ReadAll(FileOf("kept.csv")), "keep");
}

TEST_F(DoorLogTest, AnExportThatCannotBeWrittenIsTold) {
  OpenOn(kTabDoorLog);
  // The folder "missing" is not created, so the file cannot be opened for writing.
  ChooseFile(FileOf("missing") / "daily.csv");
  Seen failed;
  AnswerMessageBox(&failed);
  ASSERT_TRUE(Ui().Click(kBtnAccessDoorLogExport));
  ASSERT_TRUE(PumpUntil([&] { return failed.shown; }));
  EXPECT_EQ(failed.text, L"Export failed.");
}

// Puts a recorder in place of the program launcher, so the tests can see what would be started
// without a picture viewer opening.
class DoorLogPictureTest : public DoorLogTest {
 protected:
  void SetUp() override {
    DoorLogTest::SetUp();
    // The recorder holds a pointer to this fixture, which is why TearDown takes it out again
    // before the fixture goes. Returning true reports a successful start, so the page has no
    // failure to show.
    orvo::shell::SetLauncherForTesting([this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    orvo::shell::SetLauncherForTesting(nullptr);
    DoorLogTest::TearDown();
  }
  // One entry for each program start, holding its full argument list.
  std::vector<std::vector<std::string>> started_;
};

// The stored path is taken relative to the Upload folder. A picture opens only if it exists as a
// file below that folder; each other path gives the failure message and starts nothing.
TEST_F(DoorLogPictureTest, TheSnapshotButtonOpensOnlyPicturesOfTheUploadFolder) {
  const std::wstring mac = MacOf(AddDevice(L"Lobby", 1));
  const std::filesystem::path upload = folder_.Root() / "Upload" / CString(mac.c_str()).ToUtf8();
  std::filesystem::create_directories(upload);
  std::ofstream(upload / "a.jpg") << "jpeg";
  // This file really exists where "../config.jpg" leads from Upload, so that case is refused for
  // its place and not because the file is missing.
  std::ofstream(folder_.Root() / "config.jpg") << "outside";
  const struct {
    std::wstring snapshot;
    // Both kinds of slash must open the picture. The last case names the device's folder itself,
    // which exists but is not a file.
    bool opens;
  } cases[] = {{mac + L"/a.jpg", true},   {mac + L"\\a.jpg", true},  {L"../config.jpg", false},
               {L"/etc/passwd", false},   {mac + L"/missing.jpg", false}, {mac, false}};
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.snapshot.c_str()).ToUtf8());
    // Leaves one record per round, so the list has a single row and the click reaches that row's
    // snapshot button.
    Exec(L"DELETE FROM AccessRecord");
    AddAccess({mac, 0, L"Ann", L"P1", 0, 1, c.snapshot, Today(L"09:00:00")});
    ShowTab(kTabDoorLog);
    started_.clear();
    Seen seen;
    // Queued for the refused paths only; when a picture opens, no message box comes to use the
    // answer up.
    if (!c.opens) AnswerMessageBox(&seen);
    ASSERT_TRUE(Ui().Click(kDoorlogBtnSnapshot));
    EXPECT_EQ(started_.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      // The picture is the last argument, as a resolved absolute path, so both ways of writing it
      // give the same result.
      EXPECT_EQ(started_.at(0).back(), std::filesystem::canonical(upload / "a.jpg").string());
    } else {
      EXPECT_EQ(seen.text, L"Opening picture file failed.");
    }
  }
}

}  // namespace
}  // namespace access_test
