// The leave page (type filter, deletes) and the leave dialog (persons from
// the tree, refusals, edit replacing the entry in one transaction).
#include <vector>

#include "gui/attendance/AttendanceLeaveView.h"
#include "gui/attendance/LeaveDlg.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Finds each person's node by personnel ID and checks it. An ID that the tree lacks is skipped
// without a failure, so only the caller's later expectations, such as the selected count, would
// show it.
void Tick(UIDriver& dlg, std::initializer_list<LPCTSTR> persons) {
  auto* tree = dlg.FindAs<CTreeViewExUI>(L"leave_tree_alternative", L"TreeViewEx");
  for (LPCTSTR person : persons) {
    if (CTreeNodeData* node = FindPersonNode(tree, person)) node->SetChecked(true, true);
  }
}

// Tests start from one department with three persons and two added leave types. The IDs are fixed,
// so that raw Leave rows and combo tags can use 20 and 21 directly. Tests that need stored leave
// insert it before OpenHost, so that it is there when the page first loads.
class LeavePageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (20, 'Sales', 0, 1)");
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P001', 'Alice', 20), ('P002', 'Bob', 20), "
         L"('P003', 'Carol', 20)");
    Exec(L"INSERT INTO LeaveType (ID, Name) VALUES (20, 'Training'), (21, 'Moving')");
  }
  CAttendanceLeaveView* Page() { return PageAt<CAttendanceLeaveView>(kTabLeave); }
  int Rows() { return Page()->GetList()->GetCount(); }
  // Finds the item whose tag is the type ID, so tests do not depend on the order of the combo's
  // items. Returns -1 when the combo or the type is missing.
  static int TypeIndex(UIDriver& dlg, int typeId) {
    auto* combo = dlg.FindAs<CComboUI>(L"leave_combo", L"Combo");
    for (int i = 0; combo && i < combo->GetCount(); ++i)
      if (static_cast<int>(combo->GetItemAt(i)->GetTag()) == typeId) return i;
    return -1;
  }
};

TEST_F(LeavePageTest, LeaveForThreeTickedPersonsIsStoredOncePerPersonAndListed) {
  OpenHost();
  ShowTab(kTabLeave);
  // The script is set before the click because the dialog is modal: the click further down returns
  // only once the script has closed the dialog.
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Leave");
    auto* begin = dlg.FindAs<CDateTimeUI>(L"leave_date_begin", L"DateTime");
    EXPECT_EQ(begin->GetTime().wHour, 0);
    EXPECT_EQ(dlg.FindAs<CDateTimeUI>(L"leave_date_end", L"DateTime")->GetTime().wMinute, 59);
    dlg.ChooseItem(L"leave_combo", TypeIndex(dlg, 20));
    dlg.ChooseTime(L"leave_date_begin", At(2024, 5, 1, 8, 0));
    dlg.ChooseTime(L"leave_date_end", At(2024, 5, 1, 17, 0));
    dlg.TypeText(L"leave_edit_remarks", L"Course");
    Tick(dlg, {L"P001", L"P002", L"P003"});
    EXPECT_EQ(dlg.GetText(L"SelectedCount"), L"3 selected");
    EXPECT_EQ(ColumnTexts(dlg.FindAs<CListUI>(L"leave_list", L"List"), L"label_list_item_personnelID"),
              (std::vector<std::wstring>{L"P001", L"P002", L"P003"}));
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(L"Leave_btn_new"));
  ASSERT_EQ(Rows(), 3);
  // Row 0 is P003's entry in the checks below. Any row would do there, as the three entries share
  // their times, type and remarks.
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"leave_lab_personnel_id"),
            (std::vector<std::wstring>{L"P003", L"P002", L"P001"}));  // newest first
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"leave_lab_start_time")[0], L"2024-05-01 08:00");
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"leave_lab_leave_type")[0], L"Training");
  EXPECT_EQ(RowControl(Page()->GetList(), 0, L"leave_lab_remarks")->GetToolTip(), L"Course");
}

TEST_F(LeavePageTest, TheDialogRefusesWhatItCannotStore) {
  OpenHost();
  // Each case breaks one rule and keeps the others, so the message can only come from that rule.
  // In the first, a person and a type are set, but the leave would run from 2 May 08:00 back to 1
  // May 17:00.
  struct Case {
    SYSTEMTIME begin, end;
    bool tick;
    bool type;
    LPCTSTR message;
  };
  for (const Case& c :
       {Case{At(2024, 5, 2, 8, 0), At(2024, 5, 1, 17, 0), true, true,
             L"The end time of leave cannot be earlier than start time of leave."},
        Case{At(2024, 5, 1, 8, 0), At(2024, 5, 1, 9, 0), false, true, L"Please select at least one person."},
        Case{At(2024, 5, 1, 8, 0), At(2024, 5, 1, 9, 0), true, false, L"Please select the leave type."}}) {
    MessageSeen seen;
    AnswerNextModal([&](UIDriver& dlg) {
      // A type is already selected when the dialog opens, as the saves further down succeed
      // without choosing one, so this case has to clear it.
      if (!c.type) dlg.FindAs<CComboUI>(L"leave_combo", L"Combo")->SelectItem(-1, false, false);
      dlg.ChooseTime(L"leave_date_begin", c.begin);
      dlg.ChooseTime(L"leave_date_end", c.end);
      if (c.tick) Tick(dlg, {L"P001"});
      AnswerMessageBox(&seen);
      dlg.Click(L"btn_ok");
      // A refusal leaves the dialog open. Cancel is what ends it and gives the result 2 expected
      // below.
      dlg.Click(L"btn_cancel");
    });
    CLeaveDlg dlg(0, host_->GetHWND());
    EXPECT_EQ(dlg.ShowModal(), 2) << c.message;
    EXPECT_EQ(seen.text, c.message);
  }
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Leave"), 0);

  // Equal start and end are stored; overlapping leave of a person too.
  for (int i = 0; i < 2; ++i) {
    AnswerNextModal([&](UIDriver& dlg) {
      dlg.ChooseTime(L"leave_date_begin", At(2024, 5, 1, 8, 0));
      dlg.ChooseTime(L"leave_date_end", At(2024, 5, 1, 8, 0));
      Tick(dlg, {L"P002"});
      dlg.Click(L"btn_ok");
    });
    CLeaveDlg dlg(0, host_->GetHWND());
    EXPECT_EQ(dlg.ShowModal(), 1);
  }
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Leave WHERE PerID = 'P002' AND StartTime = EndTime"), 2);
}

TEST_F(LeavePageTest, EditingReplacesTheEntryForItsPersonAndAFailedInsertKeepsIt) {
  // The ID is given so that the test can later tell the old row from the one that replaces it.
  Exec(L"INSERT INTO Leave (ID, PerID, Type, StartTime, EndTime, Remarks) "
       L"VALUES (7, 'P002', 21, '2024-06-03 09:00', '2024-06-04 18:00', 'Flat')");
  OpenHost();
  ShowTab(kTabLeave);
  ASSERT_EQ(Rows(), 1);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Leave");
    EXPECT_EQ(dlg.GetText(L"leave_edit_remarks"), L"Flat");
    EXPECT_EQ(dlg.FindAs<CComboUI>(L"leave_combo", L"Combo")->GetCurSel(), TypeIndex(dlg, 21));
    EXPECT_EQ(dlg.FindAs<CDateTimeUI>(L"leave_date_begin", L"DateTime")->GetTime().wDay, 3);
    // An edit is bound to its person: the filter, the list and Bob's own check box are locked
    // while his node stays checked.
    EXPECT_FALSE(dlg.IsEnabled(L"btn_filter_alternative"));
    EXPECT_FALSE(dlg.IsEnabled(L"leave_list"));
    CTreeNodeData* bob = FindPersonNode(dlg.FindAs<CTreeViewExUI>(L"leave_tree_alternative", L"TreeViewEx"), L"P002");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsChecked());
    EXPECT_FALSE(bob->GetCheckBox()->IsEnabled());
    dlg.TypeText(L"leave_edit_remarks", L"Moving house");
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"Leave_btn_item_edit")));
  // Saving does not update row 7 but removes it and inserts a new one, so an entry's ID does not
  // survive an edit. What the script leaves alone, here type 21 and the start time, is carried
  // over.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Leave WHERE ID = 7"), 0);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Leave WHERE PerID = 'P002' AND Remarks = 'Moving house' "
                      L"AND StartTime = '2024-06-03 09:00' AND Type = 21"),
            1);

  // A refused insert keeps the entry as it was.
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON Leave BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The replacement got its ID from the database and is the only row, so max(ID) finds it.
  // CountRows serves here to read one number.
  const int id = CountRows(L"SELECT max(ID) FROM Leave");
  MessageSeen seen;
  AnswerNextModal([&](UIDriver& dlg) {
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    dlg.Click(L"btn_cancel");
  });
  CLeaveDlg dlg(id, host_->GetHWND());
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(seen.text, L"Save data faild!");
  // The row is still found under its old ID, so the removal that is part of a replacement did not
  // outlast the failed insert.
  EXPECT_EQ(CountRows(FormatWString(L"SELECT count(*) FROM Leave WHERE ID = %d", id)), 1);
}

TEST_F(LeavePageTest, TheTypeFilterAppliesAtTheNextLoad) {
  Exec(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) VALUES "
       L"('P001', 20, '2024-06-03 09:00', '2024-06-03 18:00', ''), "
       L"('P002', 21, '2024-06-04 09:00', '2024-06-04 18:00', ''), "
       L"('P003', 20, '2024-06-05 09:00', '2024-06-05 18:00', '')");
  OpenHost();
  ShowTab(kTabLeave);
  EXPECT_EQ(Rows(), 3);
  auto* combo = Ui().FindAs<CComboUI>(L"leave_combo_type", L"Combo");
  ASSERT_NE(combo, nullptr);
  int training = -1;
  for (int i = 0; i < combo->GetCount(); ++i)
    if (combo->GetItemAt(i)->GetTag() == 20) training = i;
  // Index 0 is the entry for all types, chosen again further down to get the 3 rows back, so a
  // real type must come after it. A type not found, -1, fails here too.
  ASSERT_GT(training, 0);
  ASSERT_TRUE(Ui().ChooseItem(L"leave_combo_type", training));
  EXPECT_EQ(Rows(), 3);  // nothing changes before the search
  ASSERT_TRUE(Ui().Click(L"Leave_btn_search"));
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Ui().GetText(L"Leave_lab_page_count"), L"2");
  ASSERT_TRUE(Ui().ChooseItem(L"leave_combo_type", 0));
  ASSERT_TRUE(Ui().Click(L"Leave_btn_search"));
  EXPECT_EQ(Rows(), 3);

  MessageSeen seen;
  AnswerMessageBox(&seen, L"btn_yes");
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"Leave_btn_item_delete")));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this attendance Leave?");
  EXPECT_EQ(Rows(), 2);
}

}  // namespace
}  // namespace attendance_test
