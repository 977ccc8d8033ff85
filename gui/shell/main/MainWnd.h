#pragma once
// The main window: the four module pages in one tab layout (devices,
// personnel, access control, attendance), the navigation between them, the
// push button shown while devices have unsent changes, the settings menu,
// and the network choice made when the window opens.
//
// Closing asks first; once the window is destroyed the program's message
// loop ends (the start-up then stops the program's threads and returns).
// While a wait dialog is open anywhere in the program the window takes no
// input, timers or close requests; activating it brings the wait dialog up.
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

class CDeviceManagementView;
class CPersonnelManagementView;
class CAccessView;
class CAttendanceView;

inline constexpr wchar_t kMainWndClassName[] = L"ORVO";
inline constexpr wchar_t kMainWindowProp[] = L"ORVO";
inline constexpr wchar_t kLabVersion[] = L"lab_version";
// Timers of the main window: 101 and 102 belong to the access module's
// realtime page, 301 shows or hides the push button.
inline constexpr UINT_PTR kTimerRealtimeFast = 101;
inline constexpr UINT_PTR kTimerRealtimeSlow = 102;
inline constexpr UINT_PTR kTimerPendingChanges = 301;
inline constexpr UINT kPendingChangesPeriodMs = 3000;
// The settings menu: its size and place under btn_setting.
inline constexpr int kSettingMenuWidth = 200;
inline constexpr int kSettingMenuHeight = 121;

// The pages' order in tab_view.
enum MainPage : int { kPageDevices = 0, kPagePersonnel = 1, kPageAccess = 2, kPageAttendance = 3 };

class CMainWnd : public WindowImplBase {
 public:
  CMainWnd();
  ~CMainWnd() override;

  LPCTSTR GetWindowClassName() const override { return kMainWndClassName; }
  UINT GetClassStyle() const override { return CS_DBLCLKS; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  CDuiString GetSkinFile() override { return L"MainWnd.xml"; }
  LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  CControlUI* CreateControl(LPCTSTR pstrClass) override;
  void OnClick(TNotifyUI& msg) override;

  // Writes the network choice when the computer has exactly one usable
  // address, else opens the network dialog while no address is stored.
  void CheckNetworkSetting();

  // The rectangle (screen coordinates) the settings menu takes under a
  // button: right-aligned, one pixel below it.
  static RECT SettingMenuRect(const RECT& button);

  // The database was replaced and the program goes on: the page shown reads
  // it again (its rows were those of the database before).
  void OnDatabaseReplaced();

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoResponseDefaultKeyEvent(wParam); }
  void OnTimer(UINT_PTR id);
  // Shows the page (the tab layout's selection, with its notification);
  // false when tab_view is missing or already shows it.
  bool SelectPage(int page);
  void OpenSettingMenu(CControlUI* button);

  // The module pages, created by the layout through CreateControl; they
  // belong to the window's control tree.
  CDeviceManagementView* m_pDeviceView = nullptr;
  CPersonnelManagementView* m_pPersonnelView = nullptr;
  CAccessView* m_pAccessView = nullptr;
  CAttendanceView* m_pAttendanceView = nullptr;

 private:
  // The check for devices with unsent changes (timer 301).
  CPeriodicRefresh m_pendingCheck;
};
