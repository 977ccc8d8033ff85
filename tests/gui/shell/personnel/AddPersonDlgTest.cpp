// The person dialog, headless over a fresh database: adding and editing,
// the checks of a save, the personnel-ID filter, PINs, groups, photos
// through the stand-in face engine, and saves that fail half-way.
#include <fstream>

#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "tests/gui/shell/personnel/PersonDialogTestSupport.h"

namespace person_dialog_test {
namespace {

namespace fs = std::filesystem;
using namespace fake_engine;

// Only the date is set: the time stays at zero, and so does the day of the week, whatever the
// date.
SYSTEMTIME Date(int year, int month, int day) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  return st;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PersonDialogTest, AddingStoresEveryFieldTheGroupsAndTheCredential) {
  // Values read from the dialog are copied out here, since its controls exist only while Run is
  // executing the lambda.
  CDuiString title, pin, pairing;
  std::vector<std::wstring> names;
  int webRelayItems = 0, floorItems = 0;
  // Run takes the mode (0 adds, 1 edits), the ID of the person to edit and the department to
  // preselect; 3 shows Lab here. It returns 1 after a save and 2 after a cancel.
  const int result = Run(0, 0, 3, [&](UIDriver& ui) {
    title = ui.GetText(kLabelTitle);
    EXPECT_EQ(ui.GetText(kPersonnelComboDep), L"Lab");
    webRelayItems = ui.FindAs<CComboExUI>(kPersonnelComboWebRelay, L"ComboEx")->GetCount();
    floorItems = ui.FindAs<CComboExUI>(kPersonnelComboFloor, L"ComboEx")->GetCount();
    EXPECT_EQ(ui.GetText(kPersonnelComboWebRelay), L"0");
    names = GroupColumn(ui, kLabName);
    ui.TypeText(kAddpersonEditId, L"Ab12");
    ui.TypeText(kAddpersonEditName, L"Ada Berg");
    // Item 1 is Sales, whose ID is 2. What gets stored is the department's ID, not its place in
    // the list.
    ui.ChooseItem(kPersonnelComboDep, 1);
    ui.ChooseItem(kPersonnelComboGender, 2);
    ui.TypeText(kAddpersonEditEmail, L"ada@example.com");
    ui.TypeText(kAddpersonEditPhone, L"+49 30 1234");
    ui.ChooseItem(kAddpersonEditCertyType, 3);
    ui.TypeText(kAddpersonEditCertyNum, L"X-77");
    ui.ChooseTime(kAddpersonDateHire, Date(2021, 7, 1));
    // 1988 is a leap year, so 29 February is a real date and must come back unchanged.
    ui.ChooseTime(kAddpersonDateBirthday, Date(1988, 2, 29));
    ui.TypeText(kAddpersonEditKey, L"4711");
    ui.TypeText(kAddpersonEditCard, L"90017");
    // The relay list starts with the text 0, so item 5 is stored as 5, and floor item 12 as 12.
    // Index and value agree here, unlike in the department list.
    ui.ChooseItem(kPersonnelComboWebRelay, 5);
    ui.ChooseItem(kPersonnelComboFloor, 12);
    ui.Click(kBtnGenerateMobileAccess);
    // The PIN is generated, so the test takes it from the edit right after the click and later
    // compares the stored one with it.
    pin = ui.GetText(kEditMobileAccess);
    pairing = ui.GetText(kLabPairingStatus);
    // Rows 1 and 3 are Lab doors and Roof, groups 2 and 4 in the store.
    ClickRowBox(ui, 1);
    ClickRowBox(ui, 3);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(title, L"Add Personnel");
  EXPECT_EQ(webRelayItems, 51);
  EXPECT_EQ(floorItems, 129);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Front doors", L"Lab doors", L"Warehouse", L"Roof"}));
  EXPECT_TRUE(IsValidMobileAccessPin(pin.str()));
  EXPECT_EQ(pairing, L"Unpaired");

  auto field = [&](const wchar_t* column) { return Scalar(L"SELECT " + std::wstring(column) + L" FROM User WHERE PersonnelID='Ab12'"); };
  EXPECT_EQ(field(L"Name"), L"Ada Berg");
  EXPECT_EQ(field(L"DepartmentID"), L"2");
  EXPECT_EQ(field(L"Gender"), L"2");
  EXPECT_EQ(field(L"Email"), L"ada@example.com");
  EXPECT_EQ(field(L"MobilePhone"), L"+49 30 1234");
  EXPECT_EQ(field(L"CertificateType"), L"3");
  EXPECT_EQ(field(L"CertificateNumber"), L"X-77");
  EXPECT_EQ(field(L"HireDate"), L"2021-07-01");
  EXPECT_EQ(field(L"Birthday"), L"1988-02-29");
  EXPECT_EQ(field(L"PriviteKey"), L"4711");
  EXPECT_EQ(field(L"CardNumber"), L"90017");
  EXPECT_EQ(field(L"WebRelay"), L"5");
  EXPECT_EQ(field(L"Floor"), L"12");
  // No photo was imported, so bit 1 stays clear and the sum is 2 + 4 + 16 = 22.
  EXPECT_EQ(field(L"Verification"), L"22");  // card 2 | key 4 | mobile access 0x10
  // The database assigns the ID, and the credential and group rows refer to it, so it is looked up
  // through the personnel ID first.
  const int id = std::stoi(field(L"ID"));
  EXPECT_EQ(Scalar(L"SELECT Pin FROM MobileAccess WHERE UserID=" + std::to_wstring(id)), pin.str());
  // The test has no copy of the key to compare with, so only its length is checked.
  EXPECT_EQ(Scalar(L"SELECT length(Key) FROM MobileAccess WHERE UserID=" + std::to_wstring(id)), L"64");
  EXPECT_EQ(Scalar(L"SELECT group_concat(AuthorityID) FROM UserAuthority WHERE UserID=" + std::to_wstring(id)), L"2,4");
  // Saving marks the devices of the chosen groups: 12 belongs to group 2 and 14 to group 4. No
  // other device may carry the flag.
  EXPECT_EQ(Scalar(L"SELECT group_concat(ID) FROM Devices WHERE Flag=1"), L"12,14");
}

// The department drop-down lists the departments as the tree shows them,
// each level indented, and stores the one chosen.
TEST_F(PersonDialogTest, TheDepartmentsAreListedInTreeOrderIndented) {
  // Annex gets the highest ID but sits below Sales. Ordered by ID it would come last; in tree
  // order it comes third, before Lab.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (4, 'Annex', 2, 1)");
  std::vector<std::pair<std::wstring, int>> items;
  const int result = Run(0, 0, 3, [&](UIDriver& ui) {
    auto* combo = ui.FindAs<CComboExUI>(kPersonnelComboDep, L"ComboEx");
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->GetCount(); ++i) {
      // GetInterface returns an untyped pointer, so the cast has to match the interface name asked
      // for. The indent is read through that type.
      auto* item = static_cast<CListLabelElementUI*>(combo->GetItemAt(i)->GetInterface(L"ListLabelElement"));
      ASSERT_NE(item, nullptr);
      items.emplace_back(item->GetText().str(), item->GetIndent());
    }
    EXPECT_EQ(ui.GetText(kPersonnelComboDep), L"Lab");
    ui.TypeText(kAddpersonEditId, L"T1");
    ui.TypeText(kAddpersonEditName, L"Tree");
    // Item 2 is Annex with ID 4. Had the list been in ID order, the same index would have stored
    // Lab, which is 3.
    ui.ChooseItem(kPersonnelComboDep, 2);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(result, IDOK);
  // Each level adds 16: the root has 0, its children Sales and Lab 16, and Annex below Sales 32.
  EXPECT_EQ(items, (std::vector<std::pair<std::wstring, int>>{
                       {L"Company", 0}, {L"Sales", 16}, {L"Annex", 32}, {L"Lab", 16}}));
  EXPECT_EQ(ScalarInt(L"SELECT DepartmentID FROM User WHERE PersonnelID='T1'"), 4);
}

TEST_F(PersonDialogTest, ThePersonnelIdTakesOnlyLettersAndDigitsAndSaysSoAMomentLater) {
  std::wstring afterA, afterDash, beforeTick, afterUmlaut, accepted;
  MessageSeen seen;
  Run(0, 0, 2, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditId, L"A");
    afterA = ui.GetText(kAddpersonEditId).str();
    // TypeText replaces the whole text, so a refused dash leaves the single A typed before, not a
    // second one.
    ui.TypeText(kAddpersonEditId, L"A-");
    afterDash = ui.GetText(kAddpersonEditId).str();
    // Read before the clock moves: the box fills seen only once it opens, so an empty text here
    // shows that the message was not raised by the typing itself.
    beforeTick = seen.text.str();
    // Queued before the clock is advanced, because the advance fires the timer and the box opens
    // within that call.
    AnswerMessageBox(&seen);
    orvo::ui::testing::AdvanceClock(100);
    // The umlaut is a letter in Unicode but not among the letters taken here, so a filter built on
    // a general letter test would wrongly let it through.
    ui.TypeText(kAddpersonEditId, L"A\u00C4");
    afterUmlaut = ui.GetText(kAddpersonEditId).str();
    // The refused umlaut raises its own delayed message, which needs its own answer before the
    // next advance of the clock.
    AnswerMessageBox(nullptr);
    orvo::ui::testing::AdvanceClock(100);
    ui.TypeText(kAddpersonEditId, L"Ab12");
    accepted = ui.GetText(kAddpersonEditId).str();
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(afterA, L"A");
  EXPECT_EQ(afterDash, L"A");
  EXPECT_EQ(beforeTick, L"") << "the message follows 0.1 s later";
  EXPECT_EQ(seen.text, L"Personnel ID can only contain digits and letters.");
  EXPECT_EQ(seen.caption, L"Confirmation");
  EXPECT_EQ(afterUmlaut, L"A");
  EXPECT_EQ(accepted, L"Ab12");
}

TEST_F(PersonDialogTest, EachCheckOfASaveKeepsTheDialogOpenAndWritesNothing) {
  // Person 1 supplies every duplicate: ID E1, key 1234 and card C-1 here, and PIN 123456 in the
  // next statement. Each "already existed" case collides with exactly one of them.
  AddPerson(1, L"E1", L", PriviteKey, CardNumber", L", '1234', 'C-1'");
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key) VALUES (1, '123456', 'K')");
  // Each row breaks one rule and fills the rest so that no other check can answer first. A name
  // counts as missing when it shows nothing: plain spaces, no-break spaces and a zero-width space
  // are all refused like an empty one.
  struct Case {
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* key;
    const wchar_t* card;
    const wchar_t* pin;
    const wchar_t* message;
  } cases[] = {
      {L"", L"Ada", L"", L"", L"", L"Please enter the personnel ID."},
      {L"N1", L"", L"", L"", L"", L"Please enter the personnel name."},
      {L"N1", L"   ", L"", L"", L"", L"Please enter the personnel name."},
      {L"N1", L"\u00A0\u00A0", L"", L"", L"", L"Please enter the personnel name."},
      {L"N1", L"\u200B", L"", L"", L"", L"Please enter the personnel name."},
      {L"E1", L"Ada", L"", L"", L"", L"The\u00A0personnel ID has\u00A0already\u00A0existed."},
      {L"N1", L"Ada", L"1", L"", L"", L"The PrivateKey Only 2-8 bits are supported."},
      {L"N1", L"Ada", L"1234", L"", L"", L"The private key has already existed."},
      {L"N1", L"Ada", L"", L"C-1", L"", L"The card number has already existed."},
      {L"N1", L"Ada", L"", L"", L"12345", L"The mobile access PIN must be six digits."},
      {L"N1", L"Ada", L"", L"", L"12a456", L"The mobile access PIN must be six digits."},
      {L"N1", L"Ada", L"", L"", L"123456", L"The mobile access has already existed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MessageSeen seen;
    bool stillOpen = false;
    const int result = Run(0, 0, 2, [&](UIDriver& ui) {
      ui.TypeText(kAddpersonEditId, c.id);
      ui.TypeText(kAddpersonEditName, c.name);
      ui.TypeText(kAddpersonEditKey, c.key);
      ui.TypeText(kAddpersonEditCard, c.card);
      ui.TypeText(kEditMobileAccess, c.pin);
      // With an address present, the PIN cases do not raise the question about a missing email,
      // which would otherwise use up the queued answer.
      ui.TypeText(kAddpersonEditEmail, L"ada@example.com");
      AnswerMessageBox(&seen);
      ui.Click(kBtnOk);
      // Taken between OK and Cancel, so it tells whether the refused save left the dialog open.
      // Cancel is then needed to end the modal run.
      stillOpen = IsWindow(ui.GetHWND()) != FALSE;
      ui.Click(kBtnCancel);
    });
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(seen.text, c.message);
    // The one row is the person added at the start; a refused save that wrote anyway would make it
    // two.
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  }
  // Two and eight digits are keys.
  for (const wchar_t* key : {L"12", L"12345678"}) {
    EXPECT_EQ(Run(0, 0, 2, [&](UIDriver& ui) {
                // key[2] is the terminator of "12" and a digit of the longer key, so the two
                // persons get different IDs. With the same ID the second save would be refused as
                // a duplicate.
                ui.TypeText(kAddpersonEditId, key[2] ? L"K8" : L"K2");
                ui.TypeText(kAddpersonEditName, L"Key");
                ui.TypeText(kAddpersonEditKey, key);
                ui.Click(kBtnOk);
              }),
              1);
  }
}

TEST_F(PersonDialogTest, WithoutAnyDepartmentThereIsNothingToStoreThePersonIn) {
  Exec(L"DELETE FROM Department");
  std::wstring message;
  // The dialog still opens without departments and refuses only at the save. ID and name are
  // filled in so that their own checks do not answer first.
  Run(0, 0, 0, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditId, L"N1");
    ui.TypeText(kAddpersonEditName, L"Ada");
    message = SaveRefused(ui);
  });
  EXPECT_EQ(message, L"Please create a department first.");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
}

TEST_F(PersonDialogTest, AnEditShowsThePersonKeepsWhatItDoesNotShowAndSkipsUnchangedKeyAndCardChecks) {
  // Person 1 shares key and card with person 2 (an older import): keeping
  // them is no change and is not checked.
  AddPerson(1, L"E1",
            L", PriviteKey, CardNumber, Type, FPUrl, FPMD5, Verification, Gender, WebRelay, Floor, Email, [Desc]",
            L", '1234', 'C-1', 2, 'fp/1.dat', '0123456789abcdef0123456789abcdef', 14, 1, 7, 33, 'e1@example.com', "
            L"'2024-01-02 03:04:05'");
  AddPerson(2, L"E2", L", PriviteKey, CardNumber", L", '1234', 'C-1'");
  // Key 5555 belongs to this person alone and serves the refusal at the end of the test.
  AddPerson(3, L"E3", L", PriviteKey", L", '5555'");
  // Group 3 is Warehouse, third by ID. Its first place in the list shows that the person's own
  // groups are moved to the top.
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 3)");
  CDuiString title, shownId, relay, floor, hire, gender, department;
  bool idEnabled = true;
  std::vector<bool> checks;
  std::vector<std::wstring> order;
  const int result = Run(1, 1, 0, [&](UIDriver& ui) {
    title = ui.GetText(kLabelTitle);
    shownId = ui.GetText(kAddpersonEditId);
    idEnabled = ui.IsEnabled(kAddpersonEditId);
    relay = ui.GetText(kPersonnelComboWebRelay);
    floor = ui.GetText(kPersonnelComboFloor);
    hire = ui.GetText(kAddpersonDateHire);
    gender = ui.GetText(kPersonnelComboGender);
    department = ui.GetText(kPersonnelComboDep);
    order = GroupColumn(ui, kLabName);
    checks = GroupChecks(ui);
    // Nothing but the name is typed. Every other value compared below has to survive the save
    // without the operator touching it.
    ui.TypeText(kAddpersonEditName, L"Renamed");
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(title, L"Modify Personnel");
  EXPECT_EQ(shownId, L"E1");
  EXPECT_FALSE(idEnabled);
  EXPECT_EQ(relay, L"7");
  EXPECT_EQ(floor, L"33");
  EXPECT_EQ(hire, L"2019-03-04");
  EXPECT_EQ(gender, L"Male");
  EXPECT_EQ(department, L"Sales");
  // The person's groups come first, checked.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Warehouse", L"Front doors", L"Lab doors", L"Roof"}));
  EXPECT_EQ(checks, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=1"), L"Renamed");
  // In SQLite, || gives NULL as soon as one part is NULL, so this single comparison also notices a
  // column that the save emptied that way.
  EXPECT_EQ(Scalar(L"SELECT Type || '|' || FPUrl || '|' || FPMD5 || '|' || [Desc] FROM User WHERE ID=1"),
            L"2|fp/1.dat|0123456789abcdef0123456789abcdef|2024-01-02 03:04:05");
  // The stored value was 14, which is 2 + 4 + 8. Card and key are still there, and the part worth
  // 8, which goes with the fingerprint columns, must not be lost by an edit that never mentions
  // it.
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=1"), 0x2 | 0x4 | 0x8);
  // Neither date is among the columns given to AddPerson above, so these are the values it fills
  // in by itself.
  EXPECT_EQ(Scalar(L"SELECT HireDate || '|' || Birthday FROM User WHERE ID=1"), L"2019-03-04|1990-12-31");

  // Another person's key is refused.
  std::wstring message;
  // This time the key does change, from 1234 to 5555, so the duplicate check runs and finds person
  // 3.
  Run(1, 1, 0, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditKey, L"5555");
    message = SaveRefused(ui);
  });
  EXPECT_EQ(message, L"The private key has already existed.");
  EXPECT_EQ(Scalar(L"SELECT PriviteKey FROM User WHERE ID=1"), L"1234");
}

TEST_F(PersonDialogTest, StoredValuesTheFormCannotShowStayAsStoredUnlessTheOperatorChangesThem) {
  // An imported person: an ID of another form, indexes the combos have no
  // item for, dates the date controls cannot show.
  AddPerson(1, L"E-1", L", Gender, CertificateType", L", 9, 8");
  // One date is empty and the other is text that is no date, so both ways of being unshowable are
  // covered.
  Exec(L"UPDATE User SET HireDate='', Birthday='sometime' WHERE ID=1");
  // A save with no change at all. The dash in E-1 would be refused when typed, but a stored ID
  // must pass as it is.
  EXPECT_EQ(Run(1, 1, 0, [](UIDriver& ui) { ui.Click(kBtnOk); }), 1);
  EXPECT_EQ(Scalar(L"SELECT PersonnelID || '|' || Gender || '|' || CertificateType FROM User WHERE ID=1"), L"E-1|9|8");
  EXPECT_EQ(Scalar(L"SELECT HireDate || '|' || Birthday FROM User WHERE ID=1"), L"|sometime");
  Run(1, 1, 0, [](UIDriver& ui) {
    ui.ChooseTime(kAddpersonDateBirthday, Date(1975, 5, 6));
    ui.Click(kBtnOk);
  });
  // Nothing stands before the bar because the hire date is still the empty text; only the date the
  // operator chose has been replaced. Were it NULL instead, the whole concatenation would be NULL.
  EXPECT_EQ(Scalar(L"SELECT HireDate || '|' || Birthday FROM User WHERE ID=1"), L"|1975-05-06");
}

TEST_F(PersonDialogTest, APinWithoutEmailIsAskedAboutBeforeAnythingIsWritten) {
  MessageSeen question;
  // Cancel: nothing is stored.
  EXPECT_EQ(Run(0, 0, 2, [&](UIDriver& ui) {
              ui.TypeText(kAddpersonEditId, L"P1");
              ui.TypeText(kAddpersonEditName, L"Pin");
              // Text without an @ counts as no address, so the question comes up although the
              // field is not blank.
              ui.TypeText(kAddpersonEditEmail, L"no-at-sign");
              ui.TypeText(kEditMobileAccess, L"246810");
              // The second argument names the button that answers the box. Cancelling the question
              // returns to the open dialog, hence the separate Cancel click that ends it.
              AnswerMessageBox(&question, L"btn_cancel");
              ui.Click(kBtnOk);
              ui.Click(kBtnCancel);
            }),
            2);
  EXPECT_EQ(question.text, L"The mobile access PIN will not be sent, when the email address field is left blank.");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 0);
  // OK: the person and the credential.
  EXPECT_EQ(Run(0, 0, 2, [&](UIDriver& ui) {
              ui.TypeText(kAddpersonEditId, L"P1");
              ui.TypeText(kAddpersonEditName, L"Pin");
              // The email is not filled at all this time, the other way to reach the same
              // question.
              ui.TypeText(kEditMobileAccess, L"246810");
              AnswerMessageBox(nullptr, L"btn_ok");
              ui.Click(kBtnOk);
            }),
            1);
  // The join finds the credential through its person, so it also proves that the row carries the
  // right UserID.
  EXPECT_EQ(Scalar(L"SELECT Pin FROM MobileAccess JOIN User ON User.ID = UserID WHERE PersonnelID='P1'"), L"246810");

  // An edit that is cancelled at the question leaves the person as stored.
  const int id = ScalarInt(L"SELECT ID FROM User WHERE PersonnelID='P1'");
  Run(1, id, 0, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditName, L"Changed");
    // Name and PIN are both changed, so a write of either one before the question was answered
    // would show in the two checks below.
    ui.TypeText(kEditMobileAccess, L"135791");
    AnswerMessageBox(nullptr, L"btn_cancel");
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=" + std::to_wstring(id)), L"Pin");
  EXPECT_EQ(Scalar(L"SELECT Pin FROM MobileAccess WHERE UserID=" + std::to_wstring(id)), L"246810");
}

TEST_F(PersonDialogTest, ClearingThePinDeletesTheCredential) {
  // 16 is the mobile access part on its own, so removing the credential must bring the value down
  // to exactly 0.
  AddPerson(1, L"E1", L", Verification", L", 16");
  // Status 1 is what the dialog shows as Paired.
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (1, '123456', 'K', 1)");
  CDuiString shown, pairing;
  Run(1, 1, 0, [&](UIDriver& ui) {
    shown = ui.GetText(kEditMobileAccess);
    pairing = ui.GetText(kLabPairingStatus);
    ui.Click(kBtnClearMobileAccess);
    EXPECT_EQ(ui.GetText(kLabPairingStatus), L"Paired") << "the pairing label keeps its text";
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(shown, L"123456");
  EXPECT_EQ(pairing, L"Paired");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=1"), 0);
}

TEST_F(PersonDialogTest, GroupSearchAndCheckAll) {
  std::vector<std::wstring> found, none;
  // Each flag starts at the opposite of its expected value, so a lambda that never ran cannot
  // pass.
  bool headerAfterAll = false, headerAfterUncheck = true, headerAfterRecheck = false, headerAfterNone = true;
  Run(0, 0, 2, [&](UIDriver& ui) {
    ui.Click(kCheckboxHeaderitem);
    headerAfterAll = ui.IsChecked(kCheckboxHeaderitem);
    EXPECT_EQ(GroupChecks(ui), (std::vector<bool>{true, true, true, true}));
    // The header box follows the rows: one unchecked row clears it, and checking that row again
    // makes all four complete and sets it.
    ClickRowBox(ui, 2);
    headerAfterUncheck = ui.IsChecked(kCheckboxHeaderitem);
    ClickRowBox(ui, 2);
    headerAfterRecheck = ui.IsChecked(kCheckboxHeaderitem);
    ui.TypeText(kAddpersonEditSearch, L"door");
    ui.Click(kPersonnelBtnSearch);
    // The search matches inside a name: "door" finds "Front doors" and "Lab doors". The person is
    // new and has no stored groups, so the rows checked before the search come back unchecked.
    found = GroupColumn(ui, kLabName);
    // The checks come from the store again.
    EXPECT_EQ(GroupChecks(ui), (std::vector<bool>{false, false}));
    ui.TypeText(kAddpersonEditSearch, L"zzz");
    ui.Click(kPersonnelBtnSearch);
    none = GroupColumn(ui, kLabName);
    // With no rows left, "every row is checked" would hold trivially; the header has to be clear
    // all the same.
    headerAfterNone = ui.IsChecked(kCheckboxHeaderitem);
    ui.Click(kBtnCancel);
  });
  EXPECT_TRUE(headerAfterAll);
  EXPECT_FALSE(headerAfterUncheck);
  EXPECT_TRUE(headerAfterRecheck);
  EXPECT_EQ(found, (std::vector<std::wstring>{L"Front doors", L"Lab doors"}));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(headerAfterNone);
}

TEST_F(PersonDialogTest, AnEditMarksTheDevicesOfTheOldGroupsThenOfTheNewOnes) {
  AddPerson(1, L"E1");
  // Inserted with group 2 before group 1, so the log can show in which order the old groups are
  // walked.
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 2), (1, 1)");
  Exec(L"CREATE TABLE FlagLog (Seq INTEGER PRIMARY KEY, Device INTEGER)");
  // The trigger fires for each updated row even when Flag keeps its value, so a device marked
  // twice is logged twice.
  Exec(L"CREATE TRIGGER log_flag AFTER UPDATE OF Flag ON Devices BEGIN INSERT INTO FlagLog (Device) VALUES (NEW.ID); END");
  Run(1, 1, 0, [](UIDriver& ui) {
    // Rows: Front doors and Lab doors (checked), Warehouse, Roof: drop
    // Front doors, keep Lab doors, add Warehouse and Roof.
    ClickRowBox(ui, 0);
    ClickRowBox(ui, 2);
    ClickRowBox(ui, 3);
    ui.Click(kBtnOk);
  });
  // The old groups 2 and 1 give devices 12 and 11, then the new groups 2, 3 and 4 give 12, 13 and
  // 14. Device 12 appears in both halves because Lab doors is kept. Device 11 must be marked too,
  // since the person loses access there.
  EXPECT_EQ(Scalar(L"SELECT group_concat(Device) FROM (SELECT Device FROM FlagLog ORDER BY Seq)"), L"12,11,12,13,14");
  // Ordering by rowid shows the sequence in which the remaining rows were inserted.
  EXPECT_EQ(Scalar(L"SELECT group_concat(AuthorityID) FROM (SELECT AuthorityID FROM UserAuthority WHERE UserID=1 "
                   L"ORDER BY rowid)"),
            L"2,3,4");
}

TEST_F(PersonDialogTest, ASaveThatFailsHalfWayLeavesNoHalfSavedPerson) {
  // Each trigger makes a different step of the save fail. All of them bear the name refuse, so one
  // DROP TRIGGER fits every case and the next case can create its own.
  struct Case {
    const wchar_t* what;
    const wchar_t* trigger;
    bool pin;
    bool group;
  } cases[] = {
      {L"group", L"CREATE TRIGGER refuse BEFORE INSERT ON UserAuthority BEGIN SELECT RAISE(ABORT, 'no'); END", false, true},
      {L"credential", L"CREATE TRIGGER refuse BEFORE INSERT ON MobileAccess BEGIN SELECT RAISE(ABORT, 'no'); END", true,
       false},
      {L"device mark", L"CREATE TRIGGER refuse BEFORE UPDATE ON Devices BEGIN SELECT RAISE(ABORT, 'no'); END", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(c.trigger);
    MessageSeen seen;
    int attempts = 0;
    const int result = Run(0, 0, 2, [&](UIDriver& ui) {
      ui.TypeText(kAddpersonEditId, L"H1");
      ui.TypeText(kAddpersonEditName, L"Half");
      ui.TypeText(kAddpersonEditEmail, L"h@example.com");
      // Only the part that the trigger watches is filled in. The device mark needs a checked group
      // as well, since without one there is no device to update.
      if (c.pin) ui.TypeText(kEditMobileAccess, L"112233");
      if (c.group) ClickRowBox(ui, 0);
      // A photo goes along in every case, so the failed save has to take back a file besides the
      // rows.
      ImportPhoto(ui, Photo("face.png", kGreen));
      // One answer for the first OK only: the second save is expected to go through without a
      // message.
      AnswerMessageBox(&seen);
      ui.Click(kBtnOk);
      ++attempts;
      // Counted while the dialog is still open, between the two saves, so these numbers show what
      // the failed one left behind.
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 0);
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority"), 0);
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices WHERE Flag=1"), 0);
      // An avatar folder that was never created and one that is empty are equally good; only a
      // leftover file is a failure.
      EXPECT_TRUE(!fs::exists(dir_ / "DownLoad" / "Avatar") || fs::is_empty(dir_ / "DownLoad" / "Avatar"));
      // Once the store takes it, the same dialog saves everything.
      Exec(L"DROP TRIGGER refuse");
      ui.Click(kBtnOk);
    });
    EXPECT_EQ(seen.text, L"Add personnel failed.");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='H1'"), 1);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), c.pin ? 1 : 0);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority"), c.group ? 1 : 0);
    const std::wstring avatar = Scalar(L"SELECT Avatar FROM User WHERE PersonnelID='H1'");
    EXPECT_TRUE(fs::exists(Avatar(avatar))) << avatar;
    // The next case uses personnel ID H1 again and would be refused as a duplicate if these rows
    // stayed. The device flags and the avatar folder are cleared for the same reason: the counts
    // above start from nothing.
    for (const wchar_t* sql : {L"DELETE FROM User", L"DELETE FROM MobileAccess", L"DELETE FROM UserAuthority",
                               L"UPDATE Devices SET Flag=0"})
      Exec(sql);
    fs::remove_all(dir_ / "DownLoad" / "Avatar");
  }

  // An edit whose credential cannot be stored keeps the person as stored.
  AddPerson(5, L"E5");
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON MobileAccess BEGIN SELECT RAISE(ABORT, 'no'); END");
  std::wstring message;
  // The trigger refuses the credential alone, so the person's own update could succeed. The old
  // name must still be there afterwards, which takes both writes being undone together.
  Run(1, 5, 0, [&](UIDriver& ui) {
    ui.TypeText(kAddpersonEditName, L"Changed");
    ui.TypeText(kAddpersonEditEmail, L"e5@example.com");
    ui.TypeText(kEditMobileAccess, L"445566");
    message = SaveRefused(ui);
  });
  EXPECT_EQ(message, L"Modify personnel failed.");
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=5"), L"Person E5");
}

TEST_F(PersonDialogTest, AnAcceptedPhotoIsStoredWithItsDigestAndReplacesTheOldOneAfterTheCommit) {
  // The folder has to exist first, since writing a file does not create its directories.
  fs::create_directories(dir_ / "DownLoad" / "Avatar");
  std::ofstream(Avatar(L"old.png")) << "old photo";
  std::ofstream(dir_ / "outside.png") << "not the avatar folder's";
  AddPerson(1, L"E1", L", Avatar, CardNumber", L", 'old.png', 'C-9'");
  AddPerson(2, L"E2", L", Avatar", L", '../outside.png'");
  CDuiString shown;
  std::vector<std::wstring> dropped;
  Run(1, 1, 0, [&](UIDriver& ui) {
    shown = ui.FindAs<CLabelUI>(kLabPhoto, L"Label")->GetBkImage();
    ImportPhoto(ui, Photo("first.png", kGreen));
    // The second photo has its own size, 240, so the width of the stored picture tells which of
    // the two was saved.
    ImportPhoto(ui, Photo("second.png", kCyan, 240));
    // The crop keeps its name: the picture shown is dropped from the cache
    // and read again each time.
    dropped = Headless().GetDroppedImages();
    EXPECT_EQ(ui.FindAs<CLabelUI>(kLabPhoto, L"Label")->GetBkImage(), (dir_ / "FacePicture_Crop.png").wstring());
    ui.TypeText(kEditMobileAccess, L"778899");
    // The address keeps the question about an unsent PIN from appearing, for which no answer is
    // queued.
    ui.TypeText(kAddpersonEditEmail, L"e1@example.com");
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(shown, Avatar(L"old.png").wstring());
  const std::wstring crop = (dir_ / "FacePicture_Crop.png").wstring();
  EXPECT_EQ(dropped, (std::vector<std::wstring>{crop, crop}));
  const std::wstring avatar = Scalar(L"SELECT Avatar FROM User WHERE ID=1");
  EXPECT_NE(avatar, L"old.png");
  EXPECT_EQ(cv::imread(Avatar(avatar).string()).cols, 240) << "the second photo's crop";
  // The digest is worked out again from the stored file, so it must describe the picture on disk
  // and not the source photo.
  EXPECT_EQ(Scalar(L"SELECT AvatarMD5 FROM User WHERE ID=1"), GetFileMD5String(CString(Avatar(avatar).wstring())).str());
  // 0x13 is 1 + 2 + 16: the new photo, the stored card C-9 and the PIN typed in this edit.
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=1"), 0x13);
  // The old picture goes only once the row names the new one; removed earlier, it would be missing
  // if the save then failed.
  EXPECT_FALSE(fs::exists(Avatar(L"old.png")));

  // A stored name that leaves the avatar folder is never deleted.
  Run(1, 2, 0, [](UIDriver& ui) {
    ui.Click(kBtnReset);
    // Reset changes the picture shown at once to the placeholder, while the stored name is emptied
    // by the save that follows.
    EXPECT_EQ(ui.FindAs<CLabelUI>(kLabPhoto, L"Label")->GetBkImage(), kNoPhotoImage);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(Scalar(L"SELECT Avatar FROM User WHERE ID=2"), L"");
  EXPECT_TRUE(fs::exists(dir_ / "outside.png"));
}

TEST_F(PersonDialogTest, AnEditThatLeavesThePhotoKeepsItsStoredDigestWhenTheFileIsGone) {
  fs::create_directories(dir_ / "DownLoad" / "Avatar");
  std::ofstream(Avatar(L"here.png")) << "a photo on disk";
  const std::wstring stored = L"0123456789abcdef0123456789abcdef";
  AddPerson(1, L"E1", L", Avatar, AvatarMD5, Verification", L", 'gone.png', '" + stored + L"', 1");
  // The stored digest is not that of the file, so for this person a digest read again from disk
  // can be told from one merely kept.
  AddPerson(2, L"E2", L", Avatar, AvatarMD5, Verification", L", 'here.png', '" + stored + L"', 1");
  for (int id : {1, 2}) {
    EXPECT_EQ(Run(1, id, 0,
                  [](UIDriver& ui) {
                    // The photo is not touched in either edit; the two persons differ only in
                    // whether their file still exists.
                    ui.TypeText(kAddpersonEditName, L"Renamed");
                    ui.Click(kBtnOk);
                  }),
              1);
  }
  // The photo still counts: Verification stays 1 and the name stays gone.png, although there is no
  // file to read.
  EXPECT_EQ(Scalar(L"SELECT Name || '|' || Avatar || '|' || AvatarMD5 || '|' || Verification FROM User WHERE ID=1"),
            L"Renamed|gone.png|" + stored + L"|1");
  // A photo file that is there is read again.
  EXPECT_EQ(Scalar(L"SELECT AvatarMD5 FROM User WHERE ID=2"), GetFileMD5String(CString(Avatar(L"here.png").wstring())).str());
}

TEST_F(PersonDialogTest, TwoPhotosSavedInTheSameSecondAreBothKept) {
  // Files of this and the next seconds' names exist already: nothing may
  // replace them.
  fs::create_directories(dir_ / "DownLoad" / "Avatar");
  const std::wstring stamp = GetTimeStampString().str();
  // Occupies the name a photo saved in this second would take. The checks below compare names and
  // contents instead of one exact name, so they also hold when the second changes in between.
  std::ofstream(Avatar(stamp + L".png")) << "someone else's";
  for (const auto& [personnelId, colour] : {std::pair{L"T1", kGreen}, std::pair{L"T2", kCyan}}) {
    // The bindings are copied through init captures, because C++17 does not let a lambda capture
    // structured bindings directly.
    Run(0, 0, 2, [&, personnelId = personnelId, colour = colour](UIDriver& ui) {
      ui.TypeText(kAddpersonEditId, personnelId);
      ui.TypeText(kAddpersonEditName, L"Twin");
      ImportPhoto(ui, Photo("twin.png", colour));
      ui.Click(kBtnOk);
    });
  }
  const std::wstring first = Scalar(L"SELECT Avatar FROM User WHERE PersonnelID='T1'");
  const std::wstring second = Scalar(L"SELECT Avatar FROM User WHERE PersonnelID='T2'");
  EXPECT_NE(first, second);
  EXPECT_NE(first, stamp + L".png");
  EXPECT_EQ(FileText(Avatar(stamp + L".png")), "someone else's");
  // OpenCV gives pixels as blue, green, red, so these are the green and the cyan photo. The check
  // proves that each person's file holds that person's own picture and that the second save did
  // not write over the first.
  EXPECT_EQ(cv::imread(Avatar(first).string()).at<cv::Vec3b>(0, 0), cv::Vec3b(40, 180, 40));
  EXPECT_EQ(cv::imread(Avatar(second).string()).at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 40));
}

TEST_F(PersonDialogTest, ARefusedPhotoShowsTheEnrolmentTextAndLeavesThePhotoAsItWas) {
  fs::create_directories(dir_ / "DownLoad" / "Avatar");
  std::ofstream(Avatar(L"kept.png")) << "kept photo";
  AddPerson(1, L"E1", L", Avatar", L", 'kept.png'");
  // An older crop from another person lies at the crop file.
  std::ofstream(dir_ / "FacePicture_Crop.png") << "another person's crop";
  std::vector<std::wstring> texts;
  Run(1, 1, 0, [&](UIDriver& ui) {
    for (const cv::Scalar& colour : {kRed, kBlue}) {
      MessageSeen seen;
      ImportPhoto(ui, Photo("refused.png", colour), &seen);
      texts.push_back(seen.text.str());
    }
    MessageSeen small;
    // Green is accepted elsewhere, so the refusal here comes from the size of 100. It has no text
    // of its own and shows the general one.
    ImportPhoto(ui, Photo("small.png", kGreen, 100), &small);
    texts.push_back(small.text.str());
    // After three refusals the label still shows the stored photo and not the crop file, which
    // holds another person's picture.
    EXPECT_EQ(ui.FindAs<CLabelUI>(kLabPhoto, L"Label")->GetBkImage(), Avatar(L"kept.png").wstring());
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(texts, (std::vector<std::wstring>{
                       L"Failed to add the face! More than one face were detected in this photo.",
                       L"Failed to add the face! No face were detected in this photo.", L"Failed to add the face!"}));
  // The save after the refusals must neither pick up the old crop nor clear the stored name.
  EXPECT_EQ(Scalar(L"SELECT Avatar FROM User WHERE ID=1"), L"kept.png");
  EXPECT_EQ(FileText(Avatar(L"kept.png")), "kept photo");
}

TEST_F(PersonDialogTest, WithoutTheFaceEngineThePhotoIsRefusedAndThePersonStillSaved) {
  fs::remove(dir_ / "libvisagekit.so");
  // The control is made anew after the library file is gone, since the previous one may already
  // have loaded it.
  face_ = std::make_unique<CFaceDetectionControl>();
  MessageSeen seen;
  EXPECT_EQ(Run(0, 0, 2, [&](UIDriver& ui) {
              ui.TypeText(kAddpersonEditId, L"N1");
              ui.TypeText(kAddpersonEditName, L"No face");
              ImportPhoto(ui, Photo("face.png", kGreen), &seen);
              ui.Click(kBtnOk);
            }),
            1);
  EXPECT_EQ(seen.text, L"The face engine is not available.");
  // An empty avatar name before the bar and 0 after it: a refused photo adds nothing to what the
  // person can be verified by.
  EXPECT_EQ(Scalar(L"SELECT Avatar || '|' || Verification FROM User WHERE PersonnelID='N1'"), L"|0");
}

TEST_F(PersonDialogTest, StoredDataThatCannotBeReadOpensNoDialog) {
  AddPerson(1, L"E1");
  // The person's row can still be read, but the groups cannot, so the failure comes part of the
  // way through loading.
  Exec(L"DROP TABLE UserAuthority");
  MessageSeen seen;
  // Run is not used here because its steps need an open dialog. The message box is the only modal
  // expected, and its answer must be queued before ShowModal.
  AnswerMessageBox(&seen);
  CTestWnd parent;
  CAddPersonDlg dlg(1, parent.GetHWND());
  dlg.SetPersonID(1);
  // The result is the same 2 as for Cancel, so a caller treats a failed load as nothing saved.
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
}

}  // namespace
}  // namespace person_dialog_test
