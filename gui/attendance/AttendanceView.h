#pragma once
// The attendance module of the main window (the module tab's page 3, layout
// element "AttendanceView"): a tree of page names on the left and a tab
// layout on the right holding the eight attendance pages. The host creates
// the pages while its layout is built, initialises them once, shows the page
// whose tree node the operator selects and reloads it, reloads the page on
// view when the operator comes back to the module, and hands mouse moves to
// the shift page.
//
// The pages and their tabs are one table in AttendanceView.cpp (class name of
// the layout element, tab index, how the page is made).
#include "gui/attendance/AttendancePage.h"
#include "gui/shell/common/TabTree.h"

class CAttendanceShiftView;

inline constexpr wchar_t kTreeAttendance[] = L"tree_attendance";
inline constexpr wchar_t kTabAttendanceView[] = L"tab_attendance_view";

// Tab indexes of the pages.
enum AttendanceTab {
  kTabHoliday = 0,
  kTabPoint = 1,
  kTabLeaveType = 2,
  kTabTimetable = 3,
  kTabShift = 4,
  kTabShiftSchedule = 5,
  kTabLeave = 6,
  kTabReport = 7,
  kAttendanceTabCount = 8,
};

class CAttendanceView : public CContainerUI, public INotifyUI, public IDialogBuilderCallback {
 public:
  // Registers the view with the main window's paint manager and builds
  // AttendanceView.xml, creating the pages (a failed build leaves the view
  // empty).
  explicit CAttendanceView(CPaintManagerUI* manager);
  ~CAttendanceView() override;

  void Notify(TNotifyUI& msg) override;
  // A page for each of the eight page class names; a plain button for any
  // other unknown element; null for no name.
  CControlUI* CreateControl(LPCTSTR className) override;

  // Once, when the main window opens: finds the tab layout and initialises
  // every page.
  virtual void InitView();
  // Shows and reloads the page of a tree node's tab index (a node without
  // one, or a null node, changes nothing).
  virtual void SelectPage(CControlUI* node);
  // Reloads the page on view (the main window calls it when the operator
  // comes back to the module).
  virtual void RefreshCurrentPage();
  // The main window's mouse moves while the module is shown: the shift page,
  // when it is shown, updates its cursor.
  virtual void OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // The page of a tab index (null when missing).
  CAttendancePage* GetPage(int tabIndex) const;
  CTabLayoutUI* GetTab() const { return m_pTab; }

 private:
  void ReloadPage(int tabIndex);

  CTabLayoutUI* m_pTab = nullptr;
  CAttendancePage* m_pages[kAttendanceTabCount] = {};
  CAttendanceShiftView* m_pShiftView = nullptr;
};
