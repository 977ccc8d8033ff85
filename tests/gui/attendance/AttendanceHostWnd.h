#pragma once
// A window that hosts the attendance module as the main window does: its
// builder callback makes the view for the "AttendanceView" element of the
// layout, and InitWindow calls InitView.
#include <string>

#include "gui/attendance/AttendanceView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

class CAttendanceHostWnd : public WindowImplBase {
 public:
  explicit CAttendanceHostWnd(LPCTSTR layout) : m_sLayout(layout) {}
  CAttendanceView* View() const { return m_pView; }
  CControlUI* CreateControl(LPCTSTR className) override {
    if (className && std::wstring(className) == L"AttendanceView") return m_pView = new CAttendanceView(&m_pm);
    return nullptr;
  }

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return m_sLayout; }
  LPCTSTR GetWindowClassName() const override { return L"AttendanceHost"; }
  void InitWindow() override {
    if (m_pView) m_pView->InitView();
  }

 private:
  CDuiString m_sLayout;
  CAttendanceView* m_pView = nullptr;
};
