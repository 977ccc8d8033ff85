// The mobile-access dialogs, headless over a fresh database: the filtered
// tree and the selected list, issuing PINs (unique, all or nothing, devices
// marked after success), a PIN space that is full, and the e-mail list.
#include "gui/shell/common/PersonTree.h"
#include "gui/shell/personnel/MobileAccessDlg.h"
#include "tests/gui/shell/personnel/PersonDialogTestSupport.h"

namespace person_dialog_test {
namespace {

// Drives the dialogs that issue mobile access and collect e-mail addresses through their controls,
// then checks what they leave in the database. SetUp stores four persons who differ in address,
// department, authority and credential, and the expected values of the tests rest on those
// differences. An answer must be queued before the modal it is meant for opens; it works on the
// live dialog through Tick, Rows and VisibleNodes. Results leave the answer in captured locals and
// are compared once ShowModal has returned, with 1 after OK and 2 after Cancel.
class MobileAccessDlgTest : public PersonDialogTest {
 protected:
  void SetUp() override {
    PersonDialogTest::SetUp();
    // Only P1 gets a usable address: P2's text is none, and P3 and P4 are given no Email value.
    // Issuing for the first three must therefore report P2 and P3.
    AddPerson(1, L"P1", L", Email", L", 'p1@example.com'");
    AddPerson(2, L"P2", L", Email", L", 'not an address'");
    AddPerson(3, L"P3");
    Exec(L"UPDATE User SET DepartmentID=3 WHERE ID=3");
    AddPerson(4, L"P4");
    // P4 holds a PIN beforehand, and Status 1 puts P4 under "Paired". The other three have no row
    // here at all, which is different from being unpaired.
    Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (4, '424242', 'K4', 1)");
    // P2 is left without an authority, so issuing for P2 marks no device.
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 1), (3, 3), (4, 4)");
  }

  // The texts of the visible nodes, depth first.
  static std::vector<std::wstring> VisibleNodes(UIDriver& ui) {
    std::vector<std::wstring> texts;
    auto* tree = ui.FindAs<CTreeViewExUI>(kTreeAlternative, L"TreeViewEx");
    // A null node stands for the tree itself, whose children are the roots. The lambda has a
    // std::function type so that it can call itself.
    std::function<void(CTreeNodeData*)> walk = [&](CTreeNodeData* node) {
      const int count = node ? node->GetChildCount() : tree->GetRootCount();
      for (int i = 0; i < count; ++i) {
        CTreeNodeData* child = node ? node->GetChild(i) : tree->GetRootNode(i);
        // A hidden node takes its whole subtree out of the result, even if a node below it is
        // flagged visible.
        if (!child->IsVisible()) continue;
        texts.push_back(child->GetText().str());
        walk(child);
      }
    };
    if (tree) walk(nullptr);
    return texts;
  }
  static void Tick(UIDriver& ui, const wchar_t* personnelId) {
    auto* tree = ui.FindAs<CTreeViewExUI>(kTreeAlternative, L"TreeViewEx");
    CTreeNodeData* node = FindPersonNode(tree, personnelId);
    // A failed ASSERT returns from Tick only; the calling answer goes on with its next step.
    ASSERT_NE(node, nullptr) << CString(personnelId).ToUtf8();
    node->SetChecked(true, true);
  }
  static int Rows(UIDriver& ui) {
    auto* list = ui.FindAs<CListUI>(kListSelected, L"List");
    // -1 tells a missing list from an empty one, which gives 0.
    return list ? list->GetCount() : -1;
  }
};

TEST_F(MobileAccessDlgTest, FilterSearchAndTicksMakeTheSelectedList) {
  std::vector<std::wstring> all, paired, unpaired, searched;
  // Starting at -1 keeps an answer that never ran from passing the check for 0 rows.
  int rowsAfterDepartment = -1, rowsAfterUntick = -1, rowsAfterPersons = -1;
  CDuiString count;
  CTestWnd parent;
  CIssueMobileAccessDlg dlg(parent.GetHWND());
  AnswerNextModal([&](UIDriver& ui) {
    all = VisibleNodes(ui);
    ui.ChooseItem(kComboPairingStatus, 2);  // Paired
    paired = VisibleNodes(ui);
    ui.ChooseItem(kComboPairingStatus, 1);  // Unpaired: nobody; no credential is not "Unpaired"
    unpaired = VisibleNodes(ui);
    // The status filter goes back to its first entry so that the search runs over all four
    // persons.
    ui.ChooseItem(kComboPairingStatus, 0);
    ui.TypeText(kEditSearch, L"P3");
    ui.Click(kBtnSearch);
    searched = VisibleNodes(ui);
    // The search is emptied first, so the department is ticked with all its persons showing.
    ui.TypeText(kEditSearch, L"");
    ui.Click(kBtnSearch);
    auto* tree = ui.FindAs<CTreeViewExUI>(kTreeAlternative, L"TreeViewEx");
    for (int i = 0; i < tree->GetRootCount(); ++i) tree->GetRootNode(i)->SetChecked(true, true);  // Company
    rowsAfterDepartment = Rows(ui);
    for (int i = 0; i < tree->GetRootCount(); ++i) tree->GetRootNode(i)->SetChecked(false, true);
    rowsAfterUntick = Rows(ui);
    Tick(ui, L"P1");
    Tick(ui, L"P3");
    rowsAfterPersons = Rows(ui);
    count = ui.GetText(kLabSelectCount);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(all, (std::vector<std::wstring>{L"Company", L"Sales", L"Person P1", L"Person P2", L"Person P4", L"Lab",
                                            L"Person P3"}));
  // Departments stay only as the path to a match: Lab goes because P3, its only person, has no
  // credential.
  EXPECT_EQ(paired, (std::vector<std::wstring>{L"Company", L"Sales", L"Person P4"}));
  EXPECT_TRUE(unpaired.empty());
  EXPECT_EQ(searched, (std::vector<std::wstring>{L"Company", L"Lab", L"Person P3"}));
  EXPECT_EQ(rowsAfterDepartment, 4) << "a ticked department adds its four persons, no row of its own";
  EXPECT_EQ(rowsAfterUntick, 0);
  EXPECT_EQ(rowsAfterPersons, 2);
  EXPECT_EQ(count, L"2 selected");
}

TEST_F(MobileAccessDlgTest, IssuingForThreeGivesThreeNewPinsMarksDevicesAndListsMissingAddresses) {
  CTestWnd parent;
  CIssueMobileAccessDlg dlg(parent.GetHWND());
  AnswerNextModal([&](UIDriver& ui) {
    Tick(ui, L"P1");
    Tick(ui, L"P2");
    Tick(ui, L"P3");
    // The OK click opens the wait dialog and returns only after it has closed, so its answer has
    // to be queued before the click.
    AnswerWaitDialog();
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  const std::wstring pins = Scalar(L"SELECT group_concat(Pin) FROM MobileAccess WHERE UserID IN (1, 2, 3)");
  std::set<std::wstring> distinct;
  for (int id : {1, 2, 3}) {
    const std::wstring pin = Scalar(L"SELECT Pin FROM MobileAccess WHERE UserID=" + std::to_wstring(id));
    EXPECT_TRUE(IsValidMobileAccessPin(pin.c_str())) << pin;
    // P4's PIN is already taken and must not be given out again.
    EXPECT_NE(pin, L"424242");
    distinct.insert(pin);
    EXPECT_EQ(ScalarInt(L"SELECT Verification & 16 FROM User WHERE ID=" + std::to_wstring(id)), 16);
    // The three values are joined as text: Status 0, NotifyStatus 0 and a key of 64 characters
    // read "0064".
    EXPECT_EQ(Scalar(L"SELECT Status || NotifyStatus || length(Key) FROM MobileAccess WHERE UserID=" +
                     std::to_wstring(id)),
              L"0064");
  }
  EXPECT_EQ(distinct.size(), 3u) << pins;
  // P1 and P3 have authorities and were ticked; P4 has one too but was not ticked, so no device is
  // marked for P4.
  EXPECT_EQ(Scalar(L"SELECT group_concat(ID) FROM Devices WHERE Flag=1"), L"11,13");
  std::vector<std::wstring> without;
  for (const PersonnelInfo& p : dlg.GetPersonsWithoutEmail()) without.push_back(p.PersonnelID);
  EXPECT_EQ(without, (std::vector<std::wstring>{L"P2", L"P3"}));
}

TEST_F(MobileAccessDlgTest, AFullPinSpaceSaysSoAndWritesNothing) {
  // The recursion starts at 0 and stops at 799999, giving 800,000 rows with PINs padded to six
  // digits, "000000" to "799999".
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 799999) "
       L"INSERT INTO MobileAccess (Pin, Key, Status) SELECT printf('%06d', i), 'K', 0 FROM n");
  // Counted after the filling, so the later comparison shows only what the dialog itself wrote.
  const int before = ScalarInt(L"SELECT count(*) FROM MobileAccess");
  // Looking through 800,000 taken PINs is slow in an instrumented build: the wait dialog gets longer than a click.
  Headless().SetModalTimeout(60000);
  MessageSeen seen;
  CTestWnd parent;
  CIssueMobileAccessDlg dlg(parent.GetHWND());
  AnswerNextModal([&](UIDriver& ui) {
    Tick(ui, L"P1");
    // Queued answers are used in order: the wait dialog comes first, then the message box with the
    // refusal.
    AnswerWaitDialog();
    AnswerMessageBox(&seen);
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(dlg.ShowModal(), 2) << "the dialog stayed open";
  EXPECT_EQ(seen.text, kNotEnoughPinsText);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), before);
  // A successful issue sets bit 16 here, so 0 shows that the person was left untouched as well.
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=1"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices WHERE Flag=1"), 0);
}

TEST_F(MobileAccessDlgTest, AFailedIssueNamesWhoWasNotIssuedStoresNoneAndMarksNoDevice) {
  // P3's credential cannot be stored: P1's goes back with it.
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON MobileAccess WHEN NEW.UserID=3 BEGIN SELECT RAISE(ABORT, 'no'); "
       L"END");
  MessageSeen seen;
  CTestWnd parent;
  CIssueMobileAccessDlg dlg(parent.GetHWND());
  AnswerNextModal([&](UIDriver& ui) {
    Tick(ui, L"P1");
    Tick(ui, L"P3");
    AnswerWaitDialog();
    AnswerMessageBox(&seen);
    ui.Click(kBtnOk);
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(dlg.ShowModal(), 2) << "the dialog stayed open";
  EXPECT_EQ(seen.text, L"Mobile access could not be issued to P3. Nothing was issued.");
  // RAISE(ABORT) undoes only the failing statement, so a row already stored for P1 goes only if
  // the whole issue is rolled back.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess WHERE UserID IN (1, 3)"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=1"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices WHERE Flag=1"), 0);
}

TEST_F(MobileAccessDlgTest, TheEmailListWritesOnlyTheEditedAddresses) {
  std::list<PersonnelInfo> persons;
  for (int id : {2, 3}) {
    PersonnelInfo p;
    CPersonnelManager::GetInstance()->GetPersonnelByID(id, &p);
    persons.push_back(p);
  }
  MessageSeen question;
  CTestWnd parent;
  CPersonnelEmailDlg dlg(parent.GetHWND());
  dlg.SetPersonList(persons);
  std::vector<std::wstring> shown;
  AnswerNextModal([&](UIDriver& ui) {
    auto* list = ui.FindAs<CListUI>(kListEmail, L"List");
    for (int i = 0; i < list->GetCount(); ++i)
      shown.push_back(ui.GetManager()->FindSubControlByName(list->GetItemAt(i), L"lab_personnel_id")->GetText().str());
    // The rows share control names, so the edit is looked up inside its own row; item 1 is P3, as
    // the list keeps the order 2, 3.
    auto* edit = static_cast<CEditUI*>(ui.GetManager()->FindSubControlByName(list->GetItemAt(1), kEditEmail));
    edit->SetText(L"p3@example.com");
    // The change is announced by hand, as the text was set on the control directly and not through
    // the driver's TypeText.
    ui.GetManager()->SendNotify(edit, DUI_MSGTYPE_TEXTCHANGED);
    // P2's address stays invalid: the question is answered with OK.
    AnswerMessageBox(&question, L"btn_ok");
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"P2", L"P3"}));
  // The same question covers an address that is present but malformed, as P2's is.
  EXPECT_EQ(question.text, kEmptyEmailQuestion);
  EXPECT_EQ(Scalar(L"SELECT Email FROM User WHERE ID=3"), L"p3@example.com");
  // OK to the question closes the dialog with 1, yet P2's unedited text stays stored as it was.
  EXPECT_EQ(Scalar(L"SELECT Email FROM User WHERE ID=2"), L"not an address");
}

}  // namespace
}  // namespace person_dialog_test
