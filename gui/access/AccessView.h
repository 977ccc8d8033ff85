#pragma once
// The access-control module of the main window (layout element "AccessView"):
// a navigation tree and a tab layout with the module's eight pages. Each
// tree node that leads to a page carries the custom attribute "tab_index"
// with the page's tab number.
//
//   tab | element                        | page
//   0   | AccessScheduleView             | schedules
//   1   | AccessHolidayView              | access holidays
//   2   | AccessAuthorityGroupView       | authority groups
//   3   | AccessRealtimeMonitoringView   | realtime door monitor
//   4   | AccessAntiPassbackView         | anti-passback
//   5   | AccessDoorLogView              | door access log
//   6   | AccessTemperatureLogView       | temperature log
//   7   | AccessAlarmLogView             | alarm log
//
// Adding a page:
//   1. the page's field in the "pages" block below, typed as the page;
//   2. its line in CreateControl (the element name creates the page);
//   3. its initialisation in InitView, when it has one (the order there is
//      fixed: schedules, authority groups, temperature, realtime, alarm);
//   4. its refresh in RefreshPage (the case of its tab).
#include "core/ipc/IPCControl.h"
#include "gui/shell/common/TabTree.h"
#include "platform/duilib/UIlib.h"

class CAccessAntiPassbackView;
class CAccessAuthorityGroupView;
class CAccessDoorLogView;
class CAccessHolidayView;
class CAccessRealtimeView;
class CAccessScheduleView;
class CAccessTemperatureView;
class CLogAlarmView;

inline constexpr wchar_t kAccessViewLayout[] = L"AccessView.xml";
// Elements of the eight pages.
inline constexpr wchar_t kElementAccessScheduleView[] = L"AccessScheduleView";
inline constexpr wchar_t kElementAccessHolidayView[] = L"AccessHolidayView";
inline constexpr wchar_t kElementAccessAuthorityGroupView[] = L"AccessAuthorityGroupView";
inline constexpr wchar_t kElementAccessRealtimeMonitoringView[] = L"AccessRealtimeMonitoringView";
inline constexpr wchar_t kElementAccessAntiPassbackView[] = L"AccessAntiPassbackView";
inline constexpr wchar_t kElementAccessDoorLogView[] = L"AccessDoorLogView";
inline constexpr wchar_t kElementAccessTemperatureLogView[] = L"AccessTemperatureLogView";
inline constexpr wchar_t kElementAccessAlarmLogView[] = L"AccessAlarmLogView";

enum AccessTab : int {
  kTabSchedules = 0,
  kTabHolidays = 1,
  kTabAuthorityGroups = 2,
  kTabRealtime = 3,
  kTabAntiPassback = 4,
  kTabDoorLog = 5,
  kTabTemperatureLog = 6,
  kTabAlarmLog = 7,
};

class CAccessView : public CContainerUI, public INotifyUI, public IDialogBuilderCallback {
 public:
  // manager: the main window's; link: the link to the background program
  // the pages use (the program's own when null).
  explicit CAccessView(CPaintManagerUI* manager, CIPCControl* link = nullptr);
  ~CAccessView() override;

  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR className) override;

  // Once, when the main window exists: finds the tab layout and initialises
  // the pages that need it.
  virtual void InitView();
  // The main window's timers: 101 and 102 go to the realtime page.
  virtual void OnTimer(UINT id);
  // Shows the page a tree node leads to and refreshes it.
  virtual void SelectPage(CControlUI* node);
  // Refreshes the page shown (the module was brought to the front again);
  // the holidays page is left as it is.
  virtual void RefreshCurrentPage();

  CTabLayoutUI* GetTabLayout() const { return m_pTab; }
  CAccessRealtimeView* GetRealtimePage() const { return m_pRealtimePage; }
  CAccessScheduleView* GetSchedulePage() const { return m_pSchedulePage; }
  CAccessHolidayView* GetHolidayPage() const { return m_pHolidayPage; }
  CAccessAuthorityGroupView* GetAuthorityGroupPage() const { return m_pAuthorityGroupPage; }
  CAccessDoorLogView* GetDoorLogPage() const { return m_pDoorLogPage; }
  CAccessTemperatureView* GetTemperaturePage() const { return m_pTemperaturePage; }
  CLogAlarmView* GetAlarmPage() const { return m_pAlarmPage; }
  CAccessAntiPassbackView* GetAntiPassbackPage() const { return m_pAntiPassbackPage; }

 private:
  void RefreshPage(int tab);

  CIPCControl* m_pLink;
  CTabLayoutUI* m_pTab = nullptr;
  // The pages.
  CAccessRealtimeView* m_pRealtimePage = nullptr;
  CAccessScheduleView* m_pSchedulePage = nullptr;
  CAccessHolidayView* m_pHolidayPage = nullptr;
  CAccessAuthorityGroupView* m_pAuthorityGroupPage = nullptr;
  CAccessDoorLogView* m_pDoorLogPage = nullptr;
  CAccessTemperatureView* m_pTemperaturePage = nullptr;
  CLogAlarmView* m_pAlarmPage = nullptr;
  CAccessAntiPassbackView* m_pAntiPassbackPage = nullptr;
};
