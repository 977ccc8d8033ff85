// The export column choice: the ticked columns come back in the offered
// order after OK, nothing after Cancel or the close button.
#include <algorithm>
#include <fstream>

#include "gui/attendance/AttendanceExportFieldSelectDlg.h"
#include "tests/gui/attendance/ReportTestSupport.h"

namespace report_test {
namespace {

using ExportFieldSelectTest = ReportTest;

// Runs the export column dialog modally with five offered columns and checks the modal code and
// the chosen columns. Choose builds the operator's part, which is queued before ShowModal because
// that call returns only once the dialog has closed.
std::vector<AttendanceExportField> Offered() {
  return {{1, L"Personnel ID"}, {2, L"Name"}, {3, L"Department Name"}, {4, L"Status"}, {5, L"Leave Type"}};
}

std::vector<int> Ids(const std::vector<AttendanceExportField>& fields) {
  std::vector<int> ids;
  for (const AttendanceExportField& f : fields) ids.push_back(f.ID);
  return ids;
}

// Leaves ticked exactly the lines of `keep` (indexes), then clicks `button`.
std::function<void(UIDriver&)> Choose(std::vector<int> keep, const wchar_t* button) {
  // Lines start ticked, so each one is set explicitly, on or off. The indexes count from 0 while
  // the column IDs count from 1: keeping {2, 0} gives IDs 1 and 3, in list order rather than in
  // the order given.
  return [keep, button](UIDriver& dlg) {
    auto* list = dlg.FindAs<CListUI>(kListField, L"List");
    for (int i = 0; i < list->GetCount(); ++i) {
      TickRow(list, i, std::find(keep.begin(), keep.end(), i) != keep.end());
    }
    dlg.Click(button);
  };
}

TEST_F(ExportFieldSelectTest, ReturnsTheTickedColumnsInTheOfferedOrder) {
  // OK ends with code 1 even when nothing is ticked; Cancel and the close button end with 2 and an
  // empty choice.
  const struct {
    const char* what;
    std::vector<int> keep;
    const wchar_t* button;
    int code;
    std::vector<int> ids;
  } cases[] = {
      {"every line starts ticked", {0, 1, 2, 3, 4}, L"btn_ok", 1, {1, 2, 3, 4, 5}},
      {"the third and the first", {2, 0}, L"btn_ok", 1, {1, 3}},
      {"none", {}, L"btn_ok", 1, {}},
      {"cancelled after ticking", {1, 3}, L"btn_cancel", 2, {}},
      {"closed", {1}, L"closebtn", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CAttendanceExportFieldSelectDlg dlg(Offered(), nullptr);
    std::vector<std::wstring> titles;
    AnswerNextModal([&, choose = Choose(c.keep, c.button)](UIDriver& ui) {
      // The titles are copied out while the dialog is still open.
      titles = ColumnTexts(ui.FindAs<CListUI>(kListField, L"List"), kLabColumnName);
      choose(ui);
    });
    EXPECT_EQ(static_cast<int>(dlg.ShowModal()), c.code);
    EXPECT_EQ(Ids(dlg.GetSelectedFields()), c.ids);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"Personnel ID", L"Name", L"Department Name", L"Status",
                                                 L"Leave Type"}));
  }
}

TEST_F(ExportFieldSelectTest, ALineWithoutACheckBoxIsNeverChosen) {
  // Replaces the line layout in the test's own program folder before the dialog is made, leaving a
  // label but no check box. OK still succeeds, with nothing chosen.
  std::ofstream(dir_ / "skin" / "AttendanceExportFieldItem.xml")
      << "<ListContainerElement height=\"30\"><Label name=\"lab_column_name\"/></ListContainerElement>";
  CAttendanceExportFieldSelectDlg dlg(Offered(), nullptr);
  AnswerNextModal([](UIDriver& ui) { ui.Click(L"btn_ok"); });
  EXPECT_EQ(dlg.ShowModal(), 1u);
  EXPECT_TRUE(dlg.GetSelectedFields().empty());
}

}  // namespace
}  // namespace report_test
