#pragma once
// A window that holds the personnel page as the main window does (layout
// "PersonnelHostWnd.xml" in the skin folder), for the page's tests, its
// renders and its benchmark.
#include <cwchar>

#include "gui/shell/personnel/PersonnelManagementView.h"

class CPersonnelHostWnd : public WindowImplBase {
 public:
  CPersonnelManagementView* View() const { return view_; }

 protected:
  CDuiString GetSkinFolder() override { return L"skin"; }
  CDuiString GetSkinFile() override { return L"PersonnelHostWnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"PersonnelHostWnd"; }
  CControlUI* CreateControl(LPCTSTR name) override {
    if (std::wcscmp(name, L"PersonnelManagementView") == 0) return view_ = new CPersonnelManagementView(&m_pm);
    return nullptr;
  }

 private:
  CPersonnelManagementView* view_ = nullptr;
};
