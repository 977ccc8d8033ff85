#pragma once
// What the report page tests share: a temporary program folder with the
// program's layouts and a fresh database (common_test::ProgramFolderTest),
// the engine tests' helpers that add attendance rows, a window that hosts
// the report page as the attendance module does, and helpers that read and
// act on list rows.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceReportView.h"
#include "gui/attendance/ReportDailyView.h"
#include "gui/attendance/ReportMonthlyView.h"
#include "gui/attendance/ReportRecheckView.h"
#include "gui/shell/common/Workers.h"
#include "tests/attendance/AttendanceWorld.h"
#include "tests/gui/attendance/AttendanceHostWnd.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace report_test {

using common_test::AnswerMessageBox;
using common_test::AnswerNextModal;
using common_test::Headless;
using common_test::MessageSeen;
using common_test::PumpMessages;
using common_test::UIDriver;

// The engine tests' row helpers (static), usable outside their fixture.
struct World : AttendanceWorld {
  using AttendanceWorld::AddCycleDay;
  using AttendanceWorld::AddDepartment;
  using AttendanceWorld::AddDevice;
  using AttendanceWorld::AddHoliday;
  using AttendanceWorld::AddLeave;
  using AttendanceWorld::AddLeaveType;
  using AttendanceWorld::AddMonthlyRow;
  using AttendanceWorld::AddPerson;
  using AttendanceWorld::AddPlanRow;
  using AttendanceWorld::AddPunch;
  using AttendanceWorld::AddReCheck;
  using AttendanceWorld::AddShift;
  using AttendanceWorld::AddTimeTable;
  using AttendanceWorld::AddWeekPlan;
  using AttendanceWorld::Period;
};

// Hosts the attendance module as the main window does (AttendanceTestHost.xml,
// widened for the report columns); View() is its report page.
class CReportHostWnd : public CAttendanceHostWnd {
 public:
  CReportHostWnd() : CAttendanceHostWnd(L"AttendanceTestHost.xml") {
    CreateDuiWindow(nullptr, L"Report host", WS_POPUP | WS_VISIBLE);
    MoveWindow(GetHWND(), 0, 0, 1800, 900, TRUE);
  }
  CAttendanceView* Module() const { return CAttendanceHostWnd::View(); }
  CAttendanceReportView* View() const {
    return Module() ? dynamic_cast<CAttendanceReportView*>(Module()->GetPage(kTabReport)) : nullptr;
  }
};

class ReportTest : public common_test::ProgramFolderTest {
 protected:
  void TearDown() override {
    // Exports still running write into the folder that goes next.
    WaitForWorkers();
    host_.reset();
    common_test::ProgramFolderTest::TearDown();
  }
  // Opens the module and shows its report tab as the operator does.
  void OpenHost() {
    host_ = std::make_unique<CReportHostWnd>();
    ASSERT_NE(host_->View(), nullptr);
    ASSERT_TRUE(Ui().ChooseItem(kTreeAttendance, kTabReport));
    ASSERT_EQ(host_->Module()->GetTab()->GetCurSel(), kTabReport);
  }
  UIDriver Ui() const { return UIDriver::ForWindow(host_->GetHWND()); }
  CReportDailyView* Daily() const { return host_->View()->GetDailyView(); }
  CReportMonthlyView* Monthly() const { return host_->View()->GetMonthlyView(); }
  CReportRecheckView* Recheck() const { return host_->View()->GetRecheckView(); }

  // Pumps this thread's queue until done() (workers post from their threads).
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  static void WaitForWorkers() { PumpUntil([] { return CWorkerRegistry::Instance().Running() == 0; }); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The first column of the first row as text ("" for none or null).
  static std::wstring Scalar(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    const wchar_t* v = q.IsEof() ? nullptr : q.GetFieldValue(0);
    return v ? v : L"";
  }

  std::unique_ptr<CReportHostWnd> host_;
};

using attendance_test::ColumnTexts;
using attendance_test::RowControl;

// Ticks or clears a row's check box as the operator does.
inline bool TickRow(CListUI* list, int row, bool ticked) {
  auto* box = static_cast<COptionUI*>(RowControl(list, row, L"checkbox_item"));
  if (!box) return false;
  if (box->IsSelected() != ticked) box->Activate();
  return box->IsSelected() == ticked;
}

}  // namespace report_test
