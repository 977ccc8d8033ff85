// The temperature log: units, statuses, filters, paging, delete, clear and
// the export of the whole table.
#include "tests/gui/access/LogTestSupport.h"

namespace access_test {
namespace {

using TemperatureLogTest = LogTest;

TEST(TemperatureText, ShowsTheStoredCelsiusOrFahrenheit) {
  // Unit 0 keeps the stored text and adds the sign. Unit 1 converts and shows two decimals: 36.5 *
  // 9 / 5 + 32 = 97.70. Blanks around a number are accepted, but text that is not a number as a
  // whole, such as "36.5x", comes back unchanged and without a sign. An unknown unit gives an
  // empty text.
  const struct {
    const wchar_t* stored;
    int unit;
    const wchar_t* shown;
  } cases[] = {
      {L"36.5", 0, L"36.5\u00B0C"}, {L"36.5", 1, L"97.70\u00B0F"}, {L"37.0", 1, L"98.60\u00B0F"},
      {L"-5", 1, L"23.00\u00B0F"},  {L" 37 ", 1, L"98.60\u00B0F"}, {L"abc", 1, L"abc"},
      {L"", 1, L""},                {L"36.5x", 1, L"36.5x"},       {L"36.5", 2, L""},
      {L"36.5", -1, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemperatureText(c.stored, c.unit), c.shown) << CString(c.stored).ToUtf8() << " unit " << c.unit;
  }
}

TEST_F(TemperatureLogTest, RowsShowStatusAndTemperatureInTheChosenUnit) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  // The readings lie one second apart, so the order, latest first, is certain. This is the only
  // one with a snapshot path, and so the only one whose snapshot button is checked to be enabled.
  const int normal = AddTemperature(lobby, 0, L"36.5", Today(L"08:00:00"), lobby + L"/t.jpg");
  const int abnormal = AddTemperature(lobby, 1, L"38.2", Today(L"08:00:01"));
  const int low = AddTemperature(lobby, 2, L"35.0", Today(L"08:00:02"));
  // Neither the device nor status 3 is known. The row must still be listed, with both columns
  // empty.
  const int other = AddTemperature(L"0A0B0C0D0E0F", 3, L"37.0", Today(L"08:00:03"));
  OpenOn(kTabTemperatureLog);
  EXPECT_EQ(Ids(Temperature()), (std::vector<int>{other, low, abnormal, normal}));
  EXPECT_EQ(Column(Temperature(), kTempLabStatus),
            (std::vector<std::wstring>{L"", L"Low Temperature", L"Abnormal Temperature", L"Normal Temperature"}));
  EXPECT_EQ(Column(Temperature(), kTempLabTemperature),
            (std::vector<std::wstring>{L"37.0\u00B0C", L"35.0\u00B0C", L"38.2\u00B0C", L"36.5\u00B0C"}));
  EXPECT_EQ(Column(Temperature(), kTempLabDevice), (std::vector<std::wstring>{L"", L"Lobby", L"Lobby", L"Lobby"}));
  auto* row = RowOf<CAccessTemperatureLogItem>(Temperature(), normal);
  EXPECT_EQ(row->GetSnapshot(), (lobby + L"/t.jpg").c_str());
  EXPECT_TRUE(row->FindRowControl(kTempBtnSnapshot)->IsEnabled());
  EXPECT_FALSE(RowOf<CAccessTemperatureLogItem>(Temperature(), low)->FindRowControl(kTempBtnSnapshot)->IsEnabled());

  // The unit shows at the next load.
  ASSERT_TRUE(Ui().ChooseItem(kTempComboUnit, 1));
  EXPECT_EQ(Column(Temperature(), kTempLabTemperature).front(), L"37.0\u00B0C");
  ASSERT_TRUE(Ui().Click(kTempBtnSearch));
  // The same stored readings, converted on loading: 38.2 * 9 / 5 + 32 = 100.76.
  EXPECT_EQ(Column(Temperature(), kTempLabTemperature),
            (std::vector<std::wstring>{L"98.60\u00B0F", L"95.00\u00B0F", L"100.76\u00B0F", L"97.70\u00B0F"}));
}

TEST_F(TemperatureLogTest, FiltersByStatusLocationAndTime) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  const std::wstring gate = MacOf(AddDevice(L"Gate", 1));
  const int normal = AddTemperature(lobby, 0, L"36.5", Today(L"08:00:00"));
  const int low = AddTemperature(gate, 2, L"35.0", Today(L"09:00:00"));
  OpenOn(kTabTemperatureLog);
  // The status here is the place in the combo box, one above the stored status, because place 0
  // means all: 1 finds stored status 0 and 3 finds stored status 2. Place 2 finds nothing, as no
  // abnormal reading was added. Searching "Low" finds nothing either, although the low reading
  // shows that word as its status: the search does not look at the status text.
  const struct {
    int status;
    const wchar_t* search;
    std::vector<int> shown;
  } cases[] = {{0, L"", {low, normal}}, {1, L"", {normal}}, {3, L"", {low}}, {2, L"", {}},
               {0, L"Gate", {low}},     {0, L"Low", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + CString(c.search).ToUtf8());
    ASSERT_TRUE(Ui().ChooseItem(kTempComboType, c.status));
    ASSERT_TRUE(Ui().TypeText(kTempEditSearch, c.search));
    ASSERT_TRUE(Ui().Click(kTempBtnSearch));
    EXPECT_EQ(Ids(Temperature()), c.shown);
  }
  // Reset empties the search only; the rows stay until the next load.
  ASSERT_TRUE(Ui().TypeText(kTempEditSearch, L"Gate"));
  ASSERT_TRUE(Ui().ChooseItem(kTempComboType, 3));
  ASSERT_TRUE(Ui().Click(kTempBtnSearch));
  ASSERT_TRUE(Ui().Click(kTempBtnReset));
  EXPECT_EQ(Ui().GetText(kTempEditSearch), L"");
  EXPECT_EQ(static_cast<CComboUI*>(Ui().Find(kTempComboType))->GetCurSel(), 3);
  EXPECT_EQ(Ids(Temperature()), std::vector<int>{low});

  // A range that ends before it starts shows nothing.
  ASSERT_TRUE(Ui().ChooseItem(kTempComboType, 0));
  // Starts from the time the control holds, so that only the year is changed.
  SYSTEMTIME to = static_cast<CDateTimeUI*>(Ui().Find(kTempTimeTo))->GetTime();
  to.wYear = 2020;
  ASSERT_TRUE(Ui().ChooseTime(kTempTimeTo, to));
  // Return in the search box loads the list just as the search button does.
  ASSERT_TRUE(Ui().PressReturn(kTempEditSearch));
  EXPECT_TRUE(Ids(Temperature()).empty());
  // An empty result still counts as one page.
  EXPECT_EQ(Ui().GetText(kTempLabPage), L"1/1");
}

TEST_F(TemperatureLogTest, PagesDeletesAndClears) {
  // One reading more than a page of 16 holds, so page 2 has a single row.
  for (int i = 0; i < 17; ++i) AddTemperature(L"", 0, L"36.6", Today(L"08:00:00"));
  OpenOn(kTabTemperatureLog);
  EXPECT_EQ(Ui().GetText(kTempLabPageCount), L"17");
  EXPECT_EQ(Ui().GetText(kTempLabPage), L"1/2");
  // Zero, nothing and a page past the last of two are all refused.
  for (const wchar_t* typed : {L"0", L"", L"3"}) {
    ASSERT_TRUE(Ui().TypeText(kTempEditPageGo, typed));
    ASSERT_TRUE(Ui().Click(kTempBtnPageGo));
    EXPECT_EQ(Ui().GetText(kTempLabPage), L"1/2") << CString(typed).ToUtf8();
    EXPECT_EQ(Ui().GetText(kTempEditPageGo), L"") << "emptied after a number outside the pages";
  }
  ASSERT_TRUE(Ui().TypeText(kTempEditPageGo, L"2"));
  ASSERT_TRUE(Ui().Click(kTempBtnPageGo));
  EXPECT_EQ(Ui().GetText(kTempLabPage), L"2/2");

  // Ticking every row ticks the select-all box.
  Tick(Temperature()->Rows().front(), true);
  // Page 2 has only this row, so one tick covers the whole page.
  EXPECT_TRUE(Ui().IsChecked(kTempCheckboxCheckall));
  AnswerYes();
  ASSERT_TRUE(Ui().Click(kTempBtnDel));
  // The delete empties page 2, so the list steps back to page 1 with the 16 readings left.
  EXPECT_EQ(Ui().GetText(kTempLabPage), L"1/1");
  EXPECT_EQ(Ui().GetText(kTempLabPageCount), L"16");

  AnswerYes();
  // Clearing first asks and then works behind a wait dialog. Both must be provided for before the
  // click.
  LetWaitDialogRun();
  ASSERT_TRUE(Ui().Click(kTempBtnClear));
  // Counted in the table, since the list alone could not show that readings beyond its page are
  // gone.
  EXPECT_EQ(Query(L"SELECT count(*) FROM TemperatureRecord"), L"0");
  EXPECT_TRUE(Ids(Temperature()).empty());
  // Clearing an empty log succeeds.
  AnswerYes();
  // The second clear brings up its own question and wait dialog, so both are prepared again.
  LetWaitDialogRun();
  ASSERT_TRUE(Ui().Click(kTempBtnClear));
  EXPECT_EQ(Ui().GetText(kTempLabPageCount), L"0");
}

TEST_F(TemperatureLogTest, ExportsEveryReading) {
  const std::wstring lobby = MacOf(AddDevice(L"Lobby", 1));
  AddTemperature(lobby, 1, L"38.2", Today(L"08:00:00"));
  // A reading years older than the other one: the file must hold both, so the export cannot be
  // limited to recent readings.
  AddTemperature(lobby, 0, L"36.1", L"2020-01-01 08:00:00");
  OpenOn(kTabTemperatureLog);
  ChooseFile(FileOf("temperature"));  // the extension is added
  Seen done;
  AnswerMessageBox(&done);
  ASSERT_TRUE(Ui().Click(kTempBtnExport));
  // The export ends after the click has returned, so messages are pumped until its box has been
  // shown. Only then is the file complete enough to read.
  ASSERT_TRUE(PumpUntil([&] { return done.shown; }));
  EXPECT_EQ(done.text, L"Export completed.");
  const std::string csv = ReadAll(FileOf("temperature.csv"));
  EXPECT_NE(csv.find("38.2"), std::string::npos) << csv;
  EXPECT_NE(csv.find("36.1"), std::string::npos) << "the whole table";
}

}  // namespace
}  // namespace access_test
