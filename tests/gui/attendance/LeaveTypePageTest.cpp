// The leave type page: presets hidden, types in use kept, the check-all box
// following the rows, and the leave type dialog.
#include "gui/attendance/AttendanceLeaveTypeView.h"
#include "gui/attendance/LeaveTypeDlg.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// The three types are inserted as Wedding, Moving, Jury duty and listed newest first, so row 0 is
// Jury duty, row 1 Moving and row 2 Wedding. The row numbers in the tests rest on that order.
class LeaveTypePageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    for (LPCTSTR name : {L"Wedding", L"Moving", L"Jury duty"}) {
      Exec(FormatWString(L"INSERT INTO LeaveType(Name) VALUES('%s')", name));
    }
  }
  CAttendanceLeaveTypeView* Page() { return PageAt<CAttendanceLeaveTypeView>(kTabLeaveType); }
  std::vector<std::wstring> Names() { return ColumnTexts(Page()->GetList(), L"leave_type_lab_name"); }
  int IdOf(LPCTSTR name) { return CountRows(FormatWString(L"SELECT ID FROM LeaveType WHERE Name='%s'", name)); }
  // Makes a type count as used by storing one leave that refers to its ID. This fixture adds no
  // person P1; the reference in Type is enough for the page to refuse the delete.
  void UseType(LPCTSTR name) {
    Exec(FormatWString(L"INSERT INTO Leave(PerID, Type, StartTime, EndTime) VALUES('P1', %d, '2024-05-02 08:00', "
                       L"'2024-05-02 17:00')",
                       IdOf(name)));
  }
  COptionUI* RowBox(int row) {
    return static_cast<COptionUI*>(RowControl(Page()->GetList(), row, L"leave_type_checkbox_item"));
  }
};

TEST_F(LeaveTypePageTest, PresetTypesNeverShow) {
  OpenHost();
  ShowTab(kTabLeaveType);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Jury duty", L"Moving", L"Wedding"}));
  EXPECT_EQ(Ui().GetText(L"leave_type_lab_page_count"), L"3");
  ASSERT_TRUE(Ui().TypeText(L"leave_type_edit_search", L"Leave"));  // every preset's name has it
  ASSERT_TRUE(Ui().Click(L"leave_type_btn_search"));
  // None of the three added types contains the word, so a row here would be a preset that came
  // through the search.
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Ui().GetText(L"leave_type_lab_page_count"), L"0");
}

TEST_F(LeaveTypePageTest, ATypeInUseIsNeverDeleted) {
  UseType(L"Moving");
  OpenHost();
  ShowTab(kTabLeaveType);
  MessageSeen question;
  MessageSeen refusal;
  // Both boxes open inside one click, so both answers are set before it, in the order in which the
  // boxes come: the question, then the refusal.
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&refusal);
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 1, L"leave_type_btn_item_delete")));  // Moving
  EXPECT_EQ(question.text, L"Are you sure you want to delete this leave type?");
  EXPECT_EQ(refusal.text, L"Deleting failed.The leave type is being used.");

  // Two ticked, one of them in use: neither goes.
  ASSERT_TRUE(Click(RowBox(0)));
  ASSERT_TRUE(Click(RowBox(1)));
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&refusal);
  ASSERT_TRUE(Ui().Click(L"leave_type_btn_delete"));
  EXPECT_EQ(question.text, L"Are you sure you want to delete these leave types?");
  EXPECT_EQ(refusal.text, L"Deleting failed.The leave type is being used.");
  EXPECT_EQ(Names().size(), 3u);
  // The next step relies on the kept ticks: clicking row 1 unticks Moving and leaves only Jury
  // duty ticked.
  EXPECT_TRUE(RowBox(0)->IsSelected());  // not reloaded

  // The unused one alone goes.
  ASSERT_TRUE(Click(RowBox(1)));
  AnswerMessageBox(&question, L"btn_yes");
  ASSERT_TRUE(Ui().Click(L"leave_type_btn_delete"));
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Moving", L"Wedding"}));
}

TEST_F(LeaveTypePageTest, TheCheckAllBoxFollowsTheRowsWithoutTouchingThem) {
  OpenHost();
  ShowTab(kTabLeaveType);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Click(RowBox(i)));
  EXPECT_TRUE(Ui().IsChecked(L"leave_type_checkbox_checkall"));
  ASSERT_TRUE(Click(RowBox(1)));
  // The box clears here because of a row, not because of a click on it. If that change were passed
  // on to the rows, rows 0 and 2 would lose their ticks.
  EXPECT_FALSE(Ui().IsChecked(L"leave_type_checkbox_checkall"));
  EXPECT_TRUE(RowBox(0)->IsSelected());
  EXPECT_TRUE(RowBox(2)->IsSelected());
}

TEST_F(LeaveTypePageTest, PageCountsFollowTheChosenPageSize) {
  // With the three types from SetUp this makes 33 listed rows, the presets not counted. They fill
  // three pages at first; at 28 a page they split into 28 + 5, so two.
  for (int i = 0; i < 30; ++i) Exec(FormatWString(L"INSERT INTO LeaveType(Name) VALUES('Type %02d')", i));
  OpenHost();
  ShowTab(kTabLeaveType);
  EXPECT_EQ(Ui().GetText(L"leave_type_lab_page"), L"1/3");
  ASSERT_TRUE(Ui().ChooseItem(L"leave_type_combo_page", 1));  // 28 a page
  EXPECT_EQ(Ui().GetText(L"leave_type_lab_page"), L"1/2");
  EXPECT_EQ(Page()->GetList()->GetCount(), 28);
}

TEST_F(LeaveTypePageTest, TheDialogAddsRenamesAndRefusesDuplicates) {
  OpenHost();
  ShowTab(kTabLeaveType);
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Leave Type");
    dlg.TypeText(L"edit_name", L"Training");
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(L"leave_type_btn_new"));
  EXPECT_EQ(Names().front(), L"Training");

  MessageSeen seen;
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Leave Type");
    EXPECT_EQ(dlg.GetText(L"edit_name"), L"Training");
    // The name counts as taken although the page never lists the type that has it.
    dlg.TypeText(L"edit_name", L"Sick Leave");  // a preset's name
    // A refusal keeps the dialog open, so one script can go through three OKs. Each refused OK
    // needs its own answer set beforehand, and the text is checked before the next box overwrites
    // it.
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    EXPECT_EQ(seen.text, L"The leave type name has already existed.");
    dlg.TypeText(L"edit_name", L"");
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    EXPECT_EQ(seen.text, L"Please enter the leave type name.");
    dlg.TypeText(L"edit_name", L"Courses");
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"leave_type_btn_item_edit")));
  EXPECT_EQ(Names().front(), L"Courses");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM LeaveType WHERE Name='Sick Leave'"), 1);
}

TEST_F(LeaveTypePageTest, OkWithoutAChangeWritesNothingAndDoesNotReload) {
  OpenHost();
  ShowTab(kTabLeaveType);
  // The tick serves as a marker: a reload would build the rows anew without it.
  ASSERT_TRUE(Click(RowBox(0)));
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"leave_type_btn_item_edit")));
  EXPECT_TRUE(RowBox(0)->IsSelected());  // the page was not reloaded
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  CLeaveTypeDlg dlg(IdOf(L"Wedding"), host_->GetHWND());
  // The leave dialog returns 2 on cancel and 1 for a stored entry, so OK without a change reads
  // like a cancel here.
  EXPECT_EQ(dlg.ShowModal(), 2);
}

}  // namespace
}  // namespace attendance_test
