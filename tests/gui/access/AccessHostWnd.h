#pragma once
// The main window as far as the access module sees it: a window whose
// layout holds the element "AccessView", made by its builder callback with
// the given link, InitView once the window exists, and every timer passed
// on to the module (a probe timer only counts its ticks). Tests, renders
// and benchmarks host the module in it.
#include <cstring>

#include "core/ipc/IPCControl.h"
#include "gui/access/AccessView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

namespace access_test {

// A timer of the host window that only counts its ticks.
inline constexpr UINT_PTR kProbeTimerId = 999;

// The main window as far as the access module sees it.
class CAccessHostWnd : public WindowImplBase {
 public:
  // layout: a file of the skin folder holding the element "AccessView".
  CAccessHostWnd(CIPCControl* link, int width, int height, LPCTSTR layout = L"TestAccessHost.xml")
      : link_(link), layout_(layout) {
    CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_VISIBLE);
    ResizeClient(width, height);
  }
  CAccessView* Access() const { return access_; }
  CPaintManagerUI* Manager() { return &m_pm; }
  int ProbeTicks() const { return probeTicks_; }

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return layout_; }
  LPCTSTR GetWindowClassName() const override { return L"TestAccessHost"; }
  CControlUI* CreateControl(LPCTSTR name) override {
    if (name && std::wcscmp(name, L"AccessView") == 0) return access_ = new CAccessView(&m_pm, link_);
    return nullptr;
  }
  void InitWindow() override {
    if (access_) access_->InitView();
  }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER) {
      if (wParam == kProbeTimerId) ++probeTicks_;
      else if (access_) access_->OnTimer(static_cast<UINT>(wParam));
    }
    return WindowImplBase::HandleMessage(msg, wParam, lParam);
  }

 private:
  CIPCControl* link_;
  CDuiString layout_;
  CAccessView* access_ = nullptr;
  int probeTicks_ = 0;
};

}  // namespace access_test
