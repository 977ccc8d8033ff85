// The personnel page: the person list (texts, paging, check boxes, deletes,
// moves) on a real database in a temporary program folder.
#include <filesystem>
#include <fstream>

#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/AddPersonDlg.h"
#include "gui/shell/personnel/PersonnelItem.h"
#include "tests/gui/shell/personnel/PersonnelTestSupport.h"

namespace personnel_test {
namespace {

// Each test starts with the four departments of AddCompany. This fixture adds no persons of its
// own, so a test's counts come from the persons it adds itself.
class PersonnelViewTest : public PersonnelFolderTest {
 protected:
  void SetUp() override {
    // The base must run first: it prepares the program folder and the database that AddCompany
    // writes to.
    PersonnelFolderTest::SetUp();
    AddCompany();
  }
  // Row IDs run from 1 to count, and both texts are built from them: ID 5 becomes "P5" and "Person
  // 5". Numbering starts at 1 on every call, so call it once per test.
  void AddPersons(int count, int department) {
    // One transaction for all rows, so SQLite commits once instead of after every insert.
    Exec(L"BEGIN");
    for (int id = 1; id <= count; ++id) AddPerson(id, L"P" + std::to_wstring(id), L"Person " + std::to_wstring(id), department);
    Exec(L"COMMIT");
  }
  // Sets a row's box through a click, so the page's own handling runs and the header box and the
  // checked count can follow. A failed ASSERT here leaves only this helper; the calling test goes
  // on.
  static void Check(CPersonnelTestWnd& wnd, int row, bool checked) {
    auto* box = static_cast<COptionUI*>(RowControl(wnd, row, L"personnel_lst_checkbox_personnel_item"));
    ASSERT_NE(box, nullptr);
    // Activate toggles, so it may run only when the box differs from the wanted state. Clicking a
    // box that is already right would turn it over.
    if (box->IsSelected() != checked) box->Activate();
  }
  // Clicks a row's button (delete or edit) as the operator does.
  static void ClickRow(CPersonnelTestWnd& wnd, int row, LPCTSTR button) {
    CControlUI* b = RowControl(wnd, row, button);
    ASSERT_NE(b, nullptr);
    b->Activate();
  }
};

// Tests the conversion from bits to words directly first, then the same value as it reaches the
// list through the database.
TEST_F(PersonnelViewTest, VerificationWordsAreTranslatedAndJoined) {
  const auto file = dir_ / "German.txt";
  std::ofstream(file) << "Face=Gesicht\nCard=Karte\nCode=Kennung\nBLE=Funk\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile(file.wstring().c_str()));
  // The single bits are 1 Face, 2 Card, 4 Code and 0x10 BLE, joined in that order. 0x13 is 0x10 +
  // 2 + 1, so it gives three words. 8 and 0x20 have no word and must leave no empty part or stray
  // slash: 0x28 gives an empty text, and 0x1F gives the same four words as 0x17 would.
  const struct {
    int bits;
    const wchar_t* text;
  } cases[] = {{0x13, L"Gesicht/Karte/Funk"}, {0x8, L""}, {0, L""}, {0x1F, L"Gesicht/Karte/Kennung/Funk"},
               {0x4, L"Kennung"}, {0x28, L""}};
  for (const auto& c : cases) EXPECT_EQ(VerificationText(c.bits).str(), c.text) << c.bits;

  AddPerson(7, L"P7", L"Ann", 3, 0x13);
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_verification_mode"), std::vector<std::wstring>{L"Gesicht/Karte/Funk"});
  // The person stores only department number 3; the row has to show that department's name.
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_department_name"), std::vector<std::wstring>{L"East"});
  // AddPerson derives the day from the row ID: 7 % 9 + 1 = 8, hence May 8.
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_created_time"), std::vector<std::wstring>{L"2024-05-08 08:30:00"});
  // The loaded words belong to the whole process, not to this window. Left in place they would
  // turn the English texts that other tests compare into German.
  CTranslateManager::Clear();
}

TEST_F(PersonnelViewTest, ThirtyFivePersonsMakeThreePagesOfSeventeen) {
  // 35 persons at 17 a page fill two pages and leave one person for the third, which is the case
  // needed for stepping back after a delete.
  AddPersons(35, 4);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"35");
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"1/3");
  EXPECT_EQ(ui.GetText(L"personnel_combo_page"), L"17/Page");
  const auto ids = Column(wnd, L"personnel_lst_lab_id");
  ASSERT_EQ(ids.size(), 17u);
  EXPECT_EQ(ids.front(), L"35");  // highest ID first

  ASSERT_TRUE(ui.Click(L"personnel_btn_last_page"));
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"3/3");
  // With the highest ID first, page 1 holds 35 to 19, page 2 holds 18 to 2, and page 3 only ID 1.
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_id"), std::vector<std::wstring>{L"1"});
  // On the last page "next" stays there without reading again: a person
  // added behind the page's back is not counted yet.
  AddPerson(36, L"P36", L"Late", 4);
  ASSERT_TRUE(ui.Click(L"personnel_btn_next_page"));
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"3/3");
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"35");
  // Takes the late person out again. With 36 stored, the delete below would leave 35 persons and
  // therefore still three pages.
  Exec(L"DELETE FROM User WHERE ID=36");

  // Deleting the only person of page 3 steps back to page 2.
  AnswerMessageBox(nullptr, L"btn_yes");
  // The question is modal and the click returns only after it is closed, so its answer has to be
  // queued before this call.
  ClickRow(wnd, 0, L"personnel_lst_btn_operation_delete");
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"34");
  // 34 is exactly 2 * 17, so this also catches a page count that adds an empty page when the
  // division leaves no remainder.
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"2/2");
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_id").size(), 17u);

  ASSERT_TRUE(ui.Click(L"personnel_btn_first_page"));
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"1/2");
  ASSERT_TRUE(ui.Click(L"personnel_btn_next_page"));
  // From page 1 to page 2 and back, so both buttons have to work for the label to read 1/2 again.
  ASSERT_TRUE(ui.Click(L"personnel_btn_pre_page"));
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"1/2");
  // A larger page size starts again at page 1.
  ASSERT_TRUE(ui.Click(L"personnel_btn_next_page"));
  // The page is on 2 of 2 here, which makes the return to page 1 visible. The third choice is
  // large enough to hold all 34 persons.
  ASSERT_TRUE(ui.ChooseItem(L"personnel_combo_page", 2));
  EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), L"1/1");
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_id").size(), 34u);
}

TEST_F(PersonnelViewTest, GoToOutsideThePagesShowsPageOne) {
  AddPersons(35, 4);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  // 2 and 3 lie within the three pages. 0 and 4 are the nearest numbers outside them, and the
  // empty text is no number at all; these three lead to page 1, and the edit box is rewritten to
  // show the page really reached.
  const struct {
    const wchar_t* typed;
    const wchar_t* label;
    const wchar_t* edit;
  } cases[] = {{L"2", L"2/3", L"2"}, {L"0", L"1/3", L"1"}, {L"3", L"3/3", L"3"}, {L"4", L"1/3", L"1"},
               {L"", L"1/3", L"1"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ui.Click(L"personnel_btn_last_page"));  // start elsewhere than the answer
    ui.TypeText(L"personnel_edit_page_go", c.typed);
    ASSERT_TRUE(ui.Click(L"personnel_btn_page_go"));
    EXPECT_EQ(ui.GetText(L"personnel_lab_current_page"), c.label) << c.typed;
    EXPECT_EQ(ui.GetText(L"personnel_edit_page_go"), c.edit) << c.typed;
  }
}

TEST_F(PersonnelViewTest, HeaderBoxFollowsTheRowsOfThePage) {
  // 20 persons give a full first page of 17 and a second page of 3, so there is another page to
  // turn to at the end.
  AddPersons(20, 4);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  const int rows = 17;
  for (int row = 0; row < rows; ++row) {
    // Checked before each click, with 0 to 16 rows already on: the header may turn on only with
    // the 17th row.
    EXPECT_FALSE(ui.IsChecked(L"personnel_checkbox_headeritem")) << row;
    Check(wnd, row, true);
  }
  EXPECT_TRUE(ui.IsChecked(L"personnel_checkbox_headeritem"));
  EXPECT_EQ(wnd.View()->GetCheckedCount(), rows);
  Check(wnd, 5, false);
  EXPECT_FALSE(ui.IsChecked(L"personnel_checkbox_headeritem"));
  // The header going off because of one row must not clear the others, so 16 stay checked.
  EXPECT_EQ(wnd.View()->GetCheckedCount(), rows - 1);

  // The header checks and clears every row of the page, and only those.
  ASSERT_TRUE(ui.SetChecked(L"personnel_checkbox_headeritem", true));
  // The header was off with 16 rows still checked; switching it on has to add the missing row 5
  // and not toggle the rest.
  for (int row = 0; row < rows; ++row)
    EXPECT_TRUE(static_cast<COptionUI*>(RowControl(wnd, row, L"personnel_lst_checkbox_personnel_item"))->IsSelected());
  ASSERT_TRUE(ui.SetChecked(L"personnel_checkbox_headeritem", false));
  for (int row = 0; row < rows; ++row)
    EXPECT_FALSE(static_cast<COptionUI*>(RowControl(wnd, row, L"personnel_lst_checkbox_personnel_item"))->IsSelected());
  ASSERT_TRUE(ui.SetChecked(L"personnel_checkbox_headeritem", true));
  ASSERT_TRUE(ui.Click(L"personnel_btn_next_page"));
  EXPECT_FALSE(ui.IsChecked(L"personnel_checkbox_headeritem"));
  // Checks do not travel to another page. If they did, a delete on page 2 could include persons
  // the operator no longer sees.
  EXPECT_EQ(wnd.View()->GetCheckedCount(), 0);
  EXPECT_FALSE(static_cast<COptionUI*>(RowControl(wnd, 0, L"personnel_lst_checkbox_personnel_item"))->IsSelected());
}

TEST_F(PersonnelViewTest, DeleteAsksForOneOrManyAndNoKeepsEveryone) {
  AddPersons(3, 4);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  MessageSeen seen;
  AnswerMessageBox(&seen);
  // Nothing is checked yet, so both this button and the department button below must stop at the
  // hint and open nothing further.
  ASSERT_TRUE(ui.Click(L"personnel_btn_delete"));
  EXPECT_EQ(seen.text, L"Please select the objects you want to operate.");
  AnswerMessageBox(&seen);
  ASSERT_TRUE(ui.Click(L"personnel_btn_adjust_depment"));
  EXPECT_EQ(seen.text, L"Please select the objects you want to operate.");

  Check(wnd, 0, true);
  Check(wnd, 1, true);
  AnswerMessageBox(&seen, L"btn_no");
  ASSERT_TRUE(ui.Click(L"personnel_btn_delete"));
  EXPECT_EQ(seen.caption, L"Confirmation");
  EXPECT_EQ(seen.text, L"Are you sure you want to delete these persons?");
  // Leaves only row 0 checked, which changes the question from the plural to the singular wording.
  Check(wnd, 1, false);
  AnswerMessageBox(&seen, L"btn_no");
  ASSERT_TRUE(ui.Click(L"personnel_btn_delete"));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this person?");
  AnswerMessageBox(&seen, L"btn_no");
  // Row 2 is not checked while row 0 still is. The singular question shows that a row's own button
  // acts on its row alone and does not add the checked ones.
  ClickRow(wnd, 2, L"personnel_lst_btn_operation_delete");
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this person?");
  // Three questions were answered with No, so both the table and the page's count must still say
  // 3.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 3);
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"3");
}

// Devices 1 and 2 serve group 1, device 3 group 2; person 10 (with a photo
// and attendance rows) is in group 1, person 11 in group 2.
class PersonDeleteTest : public PersonnelViewTest {
 protected:
  void SetUp() override {
    PersonnelViewTest::SetUp();
    // The flags start at 0, so a 1 found later can only have been set by the delete under test.
    Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AA0000000001', 0), (2, 'AA0000000002', 0), "
         L"(3, 'AA0000000003', 0)");
    Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Front'), (2, 'Back')");
    Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
         L"(1, 1, '1', '0'), (2, 1, '1', '0'), (3, 2, '1', '0')");
    AddPerson(10, L"P10", L"Ann", 3, 1, L"p10.jpg");
    AddPerson(11, L"P11", L"Bob", 3, 0, L"p11.jpg");
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (10, 1), (11, 2)");
    // Attendance and leave rows refer to a person by the personnel ID text, such as 'P10', while
    // UserAuthority uses the row ID 10. A delete has to clean up by both keys.
    Exec(L"INSERT INTO ReCheck (PerID, CheckIn) VALUES ('P10', '2024-05-01 09:00:00'), ('P11', "
         L"'2024-05-01 09:00:00')");
    Exec(L"INSERT INTO Leave (PerID) VALUES ('P10')");
    avatars_ = dir_ / "DownLoad" / "Avatar";
    std::filesystem::create_directories(avatars_);
    // The files carry the names stored in the Avatar column, so deleting a person has a real photo
    // to remove.
    for (const char* name : {"p10.jpg", "p11.jpg"}) std::ofstream(avatars_ / name) << "photo";
  }
  // ScalarInt also answers 0 for a missing row, so an expected 0 does not by itself prove that the
  // device exists.
  static int Flag(int device) { return ScalarInt(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(device)); }
  std::filesystem::path avatars_;
};

TEST_F(PersonDeleteTest, DeletedPersonLeavesTheDevicesOfTheirGroupsAndTheirPhoto) {
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  // Fixes the row order the click below relies on: row 1 is person 10.
  ASSERT_EQ(Column(wnd, L"personnel_lst_lab_id"), (std::vector<std::wstring>{L"11", L"10"}));
  AnswerMessageBox(nullptr, L"btn_yes");
  ClickRow(wnd, 1, L"personnel_lst_btn_operation_delete");

  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_id"), std::vector<std::wstring>{L"11"});
  // Person 10 is in group 1, which devices 1 and 2 serve, so both are marked. Device 3 serves only
  // Bob's group and stays at 0.
  EXPECT_EQ(Flag(1), 1);
  EXPECT_EQ(Flag(2), 1);
  EXPECT_EQ(Flag(3), 0);
  EXPECT_FALSE(std::filesystem::exists(avatars_ / "p10.jpg"));
  EXPECT_TRUE(std::filesystem::exists(avatars_ / "p11.jpg"));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority WHERE UserID=10"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM ReCheck WHERE PerID='P10'"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Leave WHERE PerID='P10'"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM ReCheck WHERE PerID='P11'"), 1);
  // The tree counts what is left.
  EXPECT_EQ(TreeLabels(wnd).front(), L"Company (1)");
}

TEST_F(PersonDeleteTest, StoredPhotoNamesNeverLeadOutOfTheAvatarFolder) {
  // Seen from DownLoad/Avatar, the stored name "../x" resolves to this file, one folder up.
  const auto outside = dir_ / "DownLoad" / "x";
  std::ofstream(outside) << "not a photo";
  // An absolute name is the second way out: with std::filesystem, folder / absolute path yields
  // the absolute path alone and drops the folder.
  const auto absolute = dir_ / "keep.jpg";
  std::ofstream(absolute) << "not a photo";
  Exec(L"UPDATE User SET Avatar='../x' WHERE ID=10");
  Exec(L"UPDATE User SET Avatar='" + absolute.wstring() + L"' WHERE ID=11");
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  wnd.View()->CheckAllRows(true);
  AnswerMessageBox(nullptr, L"btn_yes");
  ASSERT_TRUE(wnd.Driver().Click(L"personnel_btn_delete"));
  // An unusable photo name must not stop the delete itself; both persons are gone while both files
  // below remain.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(absolute));
}

TEST_F(PersonDeleteTest, FailedDeletesAreCountedAndChangeNothingOfThatPerson) {
  AddPerson(12, L"P12", L"Cid", 3);
  // Lets the delete of row 11 fail inside SQLite while other persons can go. ABORT undoes only the
  // failing statement and leaves an open transaction open, so anything done earlier for this
  // person comes back only through a rollback by the deleting code.
  Exec(L"CREATE TRIGGER keep_bob BEFORE DELETE ON User WHEN OLD.ID = 11 BEGIN SELECT RAISE(ABORT, 'kept'); END");
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  wnd.View()->CheckAllRows(true);
  MessageSeen seen;
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  // Two boxes follow each other here, and the answers are used in the order they were queued: Yes
  // for the question, then the one that records the result.
  ASSERT_TRUE(wnd.Driver().Click(L"personnel_btn_delete"));
  // Persons 10 and 12 go, 11 stays. One failure in the middle must not stop the rest.
  EXPECT_EQ(seen.text, L"2 of 3 persons deleted.");
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_id"), std::vector<std::wstring>{L"11"});
  // Bob's delete was rolled back whole: his group, device mark, photo and
  // attendance rows stay.
  EXPECT_EQ(Flag(3), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority WHERE UserID=11"), 1);
  EXPECT_TRUE(std::filesystem::exists(avatars_ / "p11.jpg"));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM ReCheck WHERE PerID='P11'"), 1);

  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  // Bob is now the only row. A single failed delete gets its own message instead of a count such
  // as 0 of 1.
  ClickRow(wnd, 0, L"personnel_lst_btn_operation_delete");
  EXPECT_EQ(seen.text, L"Failed to delete personnel. Please try again.");
}

TEST_F(PersonnelViewTest, CheckedPersonsMoveTogetherOrNotAtAll) {
  AddPerson(1, L"7", L"A", 3);
  AddPerson(2, L"9", L"B", 3);
  // C is in Sales while A and B are in East, so the department preselected in the dialog shows
  // whose was taken: that of the first checked row.
  AddPerson(3, L"11", L"C", 2);
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  // Rows: C, B, A (highest ID first).
  for (int row = 0; row < 3; ++row) Check(wnd, row, true);
  AnswerNextModal([](UIDriver& dlg) {
    // Persons are listed in row order as name(personnel ID), separated by the ideographic comma
    // U+3001.
    EXPECT_EQ(dlg.GetText(L"edt_person"), L"C(11)\u3001B(9)\u3001A(7)");
    EXPECT_EQ(dlg.GetText(L"cmb_department"), L"Sales");  // C's department
    // The choices follow the tree from index 0: Company, Sales, East, IT.
    ASSERT_TRUE(dlg.ChooseItem(L"cmb_department", 3));     // IT
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(wnd.Driver().Click(L"personnel_btn_adjust_depment"));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=4"), 3);
  // A node counts the persons of its subdepartments too: Company has nobody directly, but shows
  // the 3 of IT.
  EXPECT_EQ(TreeLabels(wnd), (std::vector<std::wstring>{L"Company (3)", L"Sales (0)", L"East (0)", L"IT (3)"}));

  // One person that cannot be moved keeps all three where they are.
  Exec(L"CREATE TRIGGER keep_b BEFORE UPDATE OF DepartmentID ON User WHEN OLD.ID = 2 BEGIN SELECT RAISE(ABORT, "
       L"'kept'); END");
  // Check clicks only boxes that are off, so all three end up checked whatever state the page left
  // them in after the first move.
  for (int row = 0; row < 3; ++row) Check(wnd, row, true);
  MessageSeen seen;
  AnswerNextModal([](UIDriver& dlg) {
    ASSERT_TRUE(dlg.ChooseItem(L"cmb_department", 2));  // East
    dlg.Click(L"btn_ok");
  });
  AnswerMessageBox(&seen);
  ASSERT_TRUE(wnd.Driver().Click(L"personnel_btn_adjust_depment"));
  EXPECT_EQ(seen.text, L"Modify operate failed.");
  // The trigger blocks only B, yet A and C must also still be in IT. Moving persons one by one
  // without a shared transaction would leave some of them in East.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=4"), 3);
  // No answer may be left over: one that was never used would mean an expected window did not
  // open.
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

TEST_F(PersonnelViewTest, SearchAppliesOnlyWhenSearching) {
  AddPerson(1, L"S1", L"Ann", 3);
  AddPerson(2, L"S2", L"Bob", 4);
  AddPerson(3, L"X3", L"Cid", 4);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  ui.TypeText(L"personnel_edit_search", L"S");
  ASSERT_TRUE(ui.Click(L"personnel_btn_search"));
  // "S" matches the personnel IDs S2 and S1. Cid has no S in his ID, name or department IT, so he
  // is left out.
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), (std::vector<std::wstring>{L"Bob", L"Ann"}));
  ASSERT_TRUE(ui.Click(L"personnel_btn_reset"));
  EXPECT_EQ(ui.GetText(L"personnel_edit_search"), L"");
  // Reset empties only the edit box. The list keeps the last search until the next click on
  // Search, which then finds all three.
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name").size(), 2u);
  ASSERT_TRUE(ui.Click(L"personnel_btn_search"));
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name").size(), 3u);
  // The department name is searched too.
  ui.TypeText(L"personnel_edit_search", L"Eas");
  ASSERT_TRUE(ui.Click(L"personnel_btn_search"));
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Ann"});
}

// The page opens the person dialog: New adds into the chosen department, a
// row's edit button and a double click edit that row's person, and the list
// and the tree show what was saved; a cancelled edit changes nothing.
TEST_F(PersonnelViewTest, NewAndARowOpenThePersonDialogAndThePageShowsWhatWasSaved) {
  AddPerson(1, L"S1", L"Ann", 3);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  // The selected node drives two things checked below: which persons the list shows, and which
  // department the New dialog starts with.
  FindNode(wnd, 4)->Select(true, true);  // IT
  ASSERT_EQ(wnd.View()->GetSelectedDepartment(), 4);
  EXPECT_TRUE(Column(wnd, L"personnel_lst_lab_name").empty());

  // Filled by the callback and compared after the click, because the dialog is already closed by
  // then.
  CDuiString title, department;
  AnswerNextModal([&](UIDriver& dlg) {
    title = dlg.GetText(kLabelTitle);
    department = dlg.GetText(kPersonnelComboDep);
    dlg.TypeText(kAddpersonEditId, L"N2");
    dlg.TypeText(kAddpersonEditName, L"Nia");
    dlg.Click(kBtnOk);
  });
  ASSERT_TRUE(ui.Click(L"personnel_btn_new"));
  EXPECT_EQ(title, L"Add Personnel");
  EXPECT_EQ(department, L"IT");
  EXPECT_EQ(Scalar(L"SELECT Name || '/' || DepartmentID FROM User WHERE PersonnelID='N2'"), L"Nia/4");
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Nia"});
  // Nia adds one to IT and to its parent Company. Ann in East still counts for East, Sales and
  // Company, which makes 2 at the top.
  EXPECT_EQ(TreeLabels(wnd), (std::vector<std::wstring>{L"Company (2)", L"Sales (1)", L"East (1)", L"IT (1)"}));

  // The row's edit button opens that person; the saved name is shown.
  CDuiString shownId;
  // Starts as true, so the check below can pass only if the callback ran and found the field
  // disabled. The personnel ID cannot be changed when editing.
  bool idEnabled = true;
  AnswerNextModal([&](UIDriver& dlg) {
    title = dlg.GetText(kLabelTitle);
    shownId = dlg.GetText(kAddpersonEditId);
    idEnabled = dlg.IsEnabled(kAddpersonEditId);
    dlg.TypeText(kAddpersonEditName, L"Nina");
    dlg.Click(kBtnOk);
  });
  ClickRow(wnd, 0, L"personnel_lst_btn_operation_edit");
  EXPECT_EQ(title, L"Modify Personnel");
  EXPECT_EQ(shownId, L"N2");
  EXPECT_FALSE(idEnabled);
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Nina"});

  // A double click opens it too; Cancel keeps the person as stored.
  shownId = L"";
  // shownId was emptied just before, so finding N2 in it afterwards proves that the double click
  // opened a dialog of its own.
  AnswerNextModal([&](UIDriver& dlg) {
    shownId = dlg.GetText(kAddpersonEditId);
    dlg.TypeText(kAddpersonEditName, L"Nobody");
    dlg.Click(kBtnCancel);
  });
  ASSERT_TRUE(ui.DoubleClickItem(L"personnel_list_personnel", 0));
  EXPECT_EQ(shownId, L"N2");
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE PersonnelID='N2'"), L"Nina");
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Nina"});
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

TEST_F(PersonnelViewTest, ImportExportAndMobileAccessOpenTheirWindows) {
  AddPerson(1, L"S1", L"Ann", 3);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  // Each window is recognised by one control and the text it shows; a button that opened the wrong
  // window would give another text.
  const struct {
    const wchar_t* button;
    const wchar_t* control;
    const wchar_t* text;
  } kCases[] = {{L"personnel_btn_import", L"btn_1", L"Import Personnel"},
                {L"personnel_btn_export", L"btn_2", L"Export Personnel Photo"},
                {L"personnel_btn_mobile_access", L"lab_select_count", L"0 selected"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(CString(c.button).ToUtf8());
    CDuiString shown;
    AnswerNextModal([&](UIDriver& window) {
      shown = window.GetText(c.control);
      // Posted rather than sent, so the window closes from its message loop after this callback
      // has returned and not while it is still being read.
      PostMessageW(window.GetHWND(), WM_CLOSE, IDCANCEL, 0);
    });
    ASSERT_TRUE(ui.Click(c.button));
    EXPECT_EQ(shown, c.text);
  }
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

// Escape dismisses the import and the export pop-up: nothing of theirs
// opens and the page goes on.
TEST_F(PersonnelViewTest, EscapeClosesTheImportAndExportPopUps) {
  AddPerson(1, L"S1", L"Ann", 3);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  for (const wchar_t* button : {L"personnel_btn_import", L"personnel_btn_export"}) {
    SCOPED_TRACE(CString(button).ToUtf8());
    // Reset for each button, so a handle that is not null shows that this click really opened a
    // pop-up.
    HWND popup = nullptr;
    AnswerNextModal([&](UIDriver& window) {
      popup = window.GetHWND();
      window.PressKey(VK_ESCAPE);
    });
    ASSERT_TRUE(ui.Click(button));
    EXPECT_NE(popup, nullptr);
    // The handle must be gone, not just hidden, and the line below makes sure Escape ended it
    // rather than a modal wait running out.
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(Headless().ModalTimeouts(), 0);
    // No file dialog was asked for, so Escape did not trigger one of the pop-up's choices.
    EXPECT_TRUE(Headless().GetFileDialogRequests().empty());
  }
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Ann"});
}

}  // namespace
}  // namespace personnel_test
