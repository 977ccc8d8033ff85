#pragma once
// What the attendance view tests share: a temporary program folder with the
// program's layouts and a fresh database (common_test::ProgramFolderTest), a
// window that hosts the attendance module as the main window does, and
// small helpers that act on controls directly where names repeat (rows).
#include <memory>
#include <string>
#include <vector>

#include "gui/attendance/AttendanceListPage.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceView.h"
#include "tests/gui/attendance/AttendanceHostWnd.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace attendance_test {

using common_test::AnswerMessageBox;
using common_test::AnswerNextModal;
using common_test::Headless;
using common_test::MessageSeen;
using common_test::PumpMessages;
using common_test::UIDriver;

// The host window, created on the calling thread.
class CHostWnd : public CAttendanceHostWnd {
 public:
  CHostWnd() : CAttendanceHostWnd(L"AttendanceTestHost.xml") {
    CreateDuiWindow(nullptr, L"Attendance host", WS_POPUP | WS_VISIBLE);
  }
};

class AttendanceTest : public common_test::ProgramFolderTest {
 protected:
  void TearDown() override {
    host_.reset();
    common_test::ProgramFolderTest::TearDown();
  }
  // Opens the host (after the test has put its rows into the database).
  void OpenHost() {
    host_ = std::make_unique<CHostWnd>();
    ASSERT_NE(host_->View(), nullptr);
  }
  UIDriver Ui() const { return UIDriver::ForWindow(host_->GetHWND()); }
  template <class Page>
  Page* PageAt(int tab) const {
    return dynamic_cast<Page*>(host_->View()->GetPage(tab));
  }
  // Shows a tab as the operator does: its node of the page tree.
  void ShowTab(int tab) { ASSERT_TRUE(Ui().ChooseItem(kTreeAttendance, tab)); }

  std::unique_ptr<CHostWnd> host_;
};

// The texts of one label of every row of a list, in order.
inline std::vector<std::wstring> ColumnTexts(CListUI* list, LPCTSTR label) {
  std::vector<std::wstring> texts;
  if (!list) return texts;
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
    CControlUI* c = row ? row->FindSubControl(label) : nullptr;
    texts.push_back(c ? c->GetText().str() : L"<none>");
  }
  return texts;
}

// A control of one row of a list by name.
inline CControlUI* RowControl(CListUI* list, int row, LPCTSTR name) {
  CControlUI* r = list ? list->GetItemAt(row) : nullptr;
  auto* c = r ? static_cast<CContainerUI*>(r->GetInterface(L"Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

// A user's click, tick or double click on a control itself.
inline bool Click(CControlUI* control) { return control && control->IsVisible() && control->IsEnabled() && control->Activate(); }
inline void RowEvent(CControlUI* row, int type) {
  TEventUI e;
  e.Type = type;
  e.pSender = row;
  row->Event(e);
}

// Rows of the database.
inline int CountRows(const std::wstring& sql) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
  return q.IsEof() ? 0 : std::stoi(q.GetFieldValue(0) ? q.GetFieldValue(0) : L"0");
}

}  // namespace attendance_test
