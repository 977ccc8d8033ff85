// The alarm log: names, filters, paging, delete, clear and the workbook
// export of the filtered alarms.
#include "platform/excel/ExcelBook.h"
#include "tests/gui/access/LogTestSupport.h"

namespace access_test {
namespace {

using AlarmLogTest = LogTest;

// Five alarms get codes 8 to 12 and a last digit of the second equal to the code minus 8, so code
// 12 falls at 08:00:04. The list is newest first, which is why the expected IDs run from ids[4]
// down to ids[0].
TEST_F(AlarmLogTest, ListsTheAlarmsOfRegisteredDevicesWithTheirNames) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  std::vector<int> ids;
  for (int code : {8, 9, 10, 11, 12}) ids.push_back(AddAlarm(lobby, code, Today(L"08:00:0") + std::to_wstring(code - 8)));
  AddAlarm(L"0A0B0C0D0E0F", 9, Today(L"09:00:00"));  // a device no longer registered
  // Yesterday's alarm belongs to a registered device, so its absence below shows that the page
  // opens on today's range.
  AddAlarm(lobby, 9, Day(-1) + L" 09:00:00");
  OpenOn(kTabAlarmLog);
  EXPECT_EQ(Ids(Alarms()), (std::vector<int>{ids[4], ids[3], ids[2], ids[1], ids[0]}));
  // The order is that of codes 12, 11, 10, 9 and 8. Code 12 has no type text, yet its alarm is
  // listed with an empty cell rather than dropped.
  EXPECT_EQ(Column(Alarms(), kAlarmLabType),
            (std::vector<std::wstring>{L"", L"Break-in Intrusion", L"Alarm Door Opened", L"Emergency Alarm",
                                       L"Tamper Alarm"}));
  EXPECT_EQ(Column(Alarms(), kAlarmLabLocation).front(), L"Lobby");
  EXPECT_EQ(Column(Alarms(), kAlarmLabAlarmTime).back(), Today(L"08:00:00"));
  // This label holds the number of alarms found, not the number of pages, which is in the next
  // label.
  EXPECT_EQ(Ui().GetText(kAlarmLabPageCount), L"5");
  EXPECT_EQ(Ui().GetText(kAlarmLabPage), L"1/1");
}

TEST_F(AlarmLogTest, FiltersByTypeAndLocationAndResetsWithoutLoading) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  const std::wstring gate = MacOf(AddDevice(L"Gate", 1));
  const int tamper = AddAlarm(lobby, 8, Today(L"08:00:00"));
  const int emergency = AddAlarm(gate, 9, Today(L"09:00:00"));
  OpenOn(kTabAlarmLog);
  auto* combo = static_cast<CComboUI*>(Ui().Find(kAlarmComboType));
  // An item without a code lists every type, as item 0 does.
  auto* any = new CListLabelElementUI;
  any->SetText(L"any");
  combo->Add(any);
  // Each case sets both filters before one search, so nothing carries over from the case before.
  // "Gate" matches a location, while "Emergency" finds nothing because the search text is not
  // compared with the type names. Type 5 picks the item added above and has to list both alarms,
  // newest first.
  const struct {
    int type;
    const wchar_t* search;
    std::vector<int> shown;
  } cases[] = {{2, L"", {emergency}},        {1, L"", {tamper}},      {0, L"Gate", {emergency}},
               {0, L"Emergency", {}},        {5, L"", {emergency, tamper}}, {0, L"", {emergency, tamper}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + CString(c.search).ToUtf8());
    ASSERT_TRUE(Ui().ChooseItem(kAlarmComboType, c.type));
    ASSERT_TRUE(Ui().TypeText(kAlarmEditSearch, c.search));
    ASSERT_TRUE(Ui().Click(kAlarmBtnSearch));
    EXPECT_EQ(Ids(Alarms()), c.shown);
  }

  // Reset: search, type and today's range again, nothing reloaded.
  ASSERT_TRUE(Ui().ChooseItem(kAlarmComboType, 1));
  ASSERT_TRUE(Ui().TypeText(kAlarmEditSearch, L"Lobby"));
  // Only the year of the start time changes. The wider range adds no alarm here, but it gives the
  // reset a third filter to put back.
  SYSTEMTIME from = static_cast<CDateTimeUI*>(Ui().Find(kAlarmTimeFrom))->GetTime();
  from.wYear = 2020;
  ASSERT_TRUE(Ui().ChooseTime(kAlarmTimeFrom, from));
  ASSERT_TRUE(Ui().Click(kAlarmBtnSearch));
  EXPECT_EQ(Ids(Alarms()), std::vector<int>{tamper});
  ASSERT_TRUE(Ui().Click(kAlarmBtnReset));
  EXPECT_EQ(Ui().GetText(kAlarmEditSearch), L"");
  EXPECT_EQ(combo->GetCurSel(), 0);
  EXPECT_EQ(Ui().GetText(kAlarmTimeFrom), (Today(L"00:00:00")).c_str());
  EXPECT_EQ(Ui().GetText(kAlarmTimeTo), (Today(L"23:59:59")).c_str());
  // The old result stays although the filters are already back to their defaults; a reload would
  // have shown two rows.
  EXPECT_EQ(Ids(Alarms()), std::vector<int>{tamper}) << "no reload";
  // Return in the search box loads with the filters the reset left behind, so both alarms appear
  // again.
  ASSERT_TRUE(Ui().PressReturn(kAlarmEditSearch));
  EXPECT_EQ(Ids(Alarms()), (std::vector<int>{emergency, tamper}));
}

// A page holds 16 alarms, so 17 make two pages with a single row on the second. The equal times do
// no harm, since the test counts rows and does not check their order.
TEST_F(AlarmLogTest, PagesDeletesAndClears) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  for (int i = 0; i < 17; ++i) AddAlarm(lobby, 9, Today(L"08:00:00"));
  OpenOn(kTabAlarmLog);
  EXPECT_EQ(Ui().GetText(kAlarmLabPage), L"1/2");
  // With two pages, 0, an empty text and 3 all lie outside the range. Page 1 shows, and its number
  // is written back into the box.
  for (const wchar_t* typed : {L"0", L"", L"3"}) {
    ASSERT_TRUE(Ui().TypeText(kAlarmEditPageGo, typed));
    ASSERT_TRUE(Ui().Click(kAlarmBtnPageGo));
    EXPECT_EQ(Ui().GetText(kAlarmLabPage), L"1/2") << CString(typed).ToUtf8();
    EXPECT_EQ(Ui().GetText(kAlarmEditPageGo), L"1");
  }

  // Every alarm of the last page: the page before shows.
  ASSERT_TRUE(Ui().Click(kAlarmBtnLastPage));
  ASSERT_EQ(Ids(Alarms()).size(), 1u);
  // The row is the only one on its page, so ticking it also ticks the check-all option.
  Tick(Alarms()->Rows().front(), true);
  EXPECT_TRUE(Ui().IsChecked(kAlarmCheckboxCheckall));
  // The answer is queued before the click because the click runs the confirmation to its end
  // before it returns.
  AnswerYes();
  ASSERT_TRUE(Ui().Click(kAlarmBtnDel));
  EXPECT_EQ(Ui().GetText(kAlarmLabPage), L"1/1");
  EXPECT_EQ(Ui().GetText(kAlarmLabPageCount), L"16");

  // A failed delete is told; the page reloads anyway.
  Exec(L"CREATE TRIGGER no_delete BEFORE DELETE ON AlarmLog BEGIN SELECT RAISE(ABORT, 'kept'); END");
  Tick(Alarms()->Rows().front(), true);
  Seen failed;
  // Answers are given in the order the dialogs appear: first the confirmation, then the failure
  // message.
  AnswerYes();
  AnswerMessageBox(&failed);
  ASSERT_TRUE(Ui().Click(kAlarmBtnDel));
  EXPECT_EQ(failed.text, L"Deleting alarm log failed.");
  EXPECT_EQ(Ids(Alarms()).size(), 16u);
  // The tick set before the delete is gone, which shows that the rows were built anew.
  EXPECT_FALSE(Alarms()->Rows().front()->IsChecked());

  // So is a failed clear, which keeps the list.
  Seen clearFailed;
  // Clearing asks first, then works behind a wait dialog, then reports. The trigger is still in
  // place, so this clear fails too.
  AnswerYes();
  LetWaitDialogRun();
  AnswerMessageBox(&clearFailed);
  ASSERT_TRUE(Ui().Click(kAlarmBtnClear));
  EXPECT_EQ(clearFailed.text, L"Clear all alarm log failed.");
  EXPECT_EQ(Ids(Alarms()).size(), 16u);

  Exec(L"DROP TRIGGER no_delete");
  AnswerYes();
  LetWaitDialogRun();
  ASSERT_TRUE(Ui().Click(kAlarmBtnClear));
  // The table itself is counted, so emptying only the list would not pass.
  EXPECT_EQ(Query(L"SELECT count(*) FROM AlarmLog"), L"0");
  EXPECT_EQ(Ui().GetText(kAlarmLabPageCount), L"0");
  // An empty log still reads page 1 of 1, not 0.
  EXPECT_EQ(Ui().GetText(kAlarmLabPage), L"1/1");
}

TEST_F(AlarmLogTest, ExportsTheFilteredAlarmsToAWorkbook) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  const std::wstring gate = MacOf(AddDevice(L"Gate", 1));
  AddAlarm(lobby, 8, Today(L"08:00:00"));
  AddAlarm(gate, 9, Today(L"09:00:00"));
  // Together with the alarm at 09:00 this makes 21 alarms at the gate, more than the 16 of one
  // page.
  for (int i = 0; i < 20; ++i) AddAlarm(gate, 10, Today(L"10:00:00"));
  OpenOn(kTabAlarmLog);
  // The text is typed but no search is clicked, so the export has to take its filter from the
  // controls when its button is clicked.
  ASSERT_TRUE(Ui().TypeText(kAlarmEditSearch, L"Gate"));
  const std::filesystem::path file = FileOf("alarms.xlsx");

  // Declined: nothing is asked further.
  AnswerNo();
  ASSERT_TRUE(Ui().Click(kAlarmBtnExport));

  Seen done;
  // A full export needs four answers in this order: the confirmation, the path dialog, the wait
  // dialog and the closing message.
  AnswerYes();
  AnswerNextModal([&](UIDriver& dlg) {
    dlg.TypeText(L"edit_file_path", file.wstring().c_str());
    dlg.Click(L"btn_ok");
  });
  LetWaitDialogRun();
  AnswerMessageBox(&done);
  ASSERT_TRUE(Ui().Click(kAlarmBtnExport));
  EXPECT_EQ(done.text, L"Export Successfully!");
  orvo::excel::ExcelBook book;
  ASSERT_TRUE(orvo::excel::LoadBook(file.wstring(), &book));
  // A cell that holds nothing gives a null value and reads as an empty text, which is what ends
  // the counting loop below.
  const auto cell = [&](int row, int column) {
    const orvo::excel::ExcelVariant* v = book.sheets.at(0)->Value(row, column);
    return v ? v->text : std::wstring();
  };
  // The alarms start on row 2, and the first empty cell in column 1 ends the count. With 21 alarms
  // the last one is on row 22.
  int rows = 0;
  while (!cell(rows + 2, 1).empty()) ++rows;
  EXPECT_EQ(rows, 21) << "every matching alarm, not the page shown";
  EXPECT_EQ(cell(2, 3), L"Gate");
  // Newest first, the 20 alarms of 10:00 fill rows 2 to 21, and the emergency of 09:00 comes last
  // on row 22.
  EXPECT_EQ(cell(22, 4), L"Emergency Alarm");

  // A workbook that cannot be written is told.
  Seen failed;
  AnswerYes();
  AnswerNextModal([&](UIDriver& dlg) {
    // The folder "missing" does not exist, so the workbook cannot be created there.
    dlg.TypeText(L"edit_file_path", (FileOf("missing") / "a.xlsx").wstring().c_str());
    dlg.Click(L"btn_ok");
  });
  LetWaitDialogRun();
  AnswerMessageBox(&failed);
  ASSERT_TRUE(Ui().Click(kAlarmBtnExport));
  EXPECT_EQ(failed.text, L"Export failed.");
}

TEST(AlarmExportWorker, RefusesMoreAlarmsThanASheetHolds) {
  orvo::testing::TempProgramFolder folder;
  GetThreadDB()->ExecuteDML(L"INSERT INTO Devices (Mac, LocationName) VALUES ('AA0000000001', 'Lobby')");
  // The recursive query counts from 1 to kMaxExportedAlarms + 1 and inserts one alarm per number,
  // exactly one more than an export may hold.
  GetThreadDB()->ExecuteDML(
      (L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
       std::to_wstring(kMaxExportedAlarms + 1) +
       L") INSERT INTO AlarmLog (DeviceMAC, AlarmTime, AlarmCode) SELECT 'AA0000000001', '2024-01-01 08:00:00', 9 "
       L"FROM n")
          .c_str());
  AlarmExportTask task;
  task.Path = (folder.Root() / "a.xlsx").wstring();
  // The procedure is called directly on this thread. It returns 0 even when it refuses; the
  // outcome is in task.Result.
  EXPECT_EQ(ExportAlarmLogThreadProc(&task), 0);
  EXPECT_EQ(task.Result, AlarmExportResult::kTooMany);
  EXPECT_FALSE(std::filesystem::exists(folder.Root() / "a.xlsx"));
  // The limit counts the alarms the filters select.
  task.TimeFrom = L"2024-01-02 00:00:00";
  // The alarms are all dated 2024-01-01, so this range selects none. The export then succeeds
  // although the table is still over the limit, and the reused task gets a new result.
  task.TimeTo = L"2024-01-02 23:59:59";
  ExportAlarmLogThreadProc(&task);
  EXPECT_EQ(task.Result, AlarmExportResult::kWritten);
}

}  // namespace
}  // namespace access_test
