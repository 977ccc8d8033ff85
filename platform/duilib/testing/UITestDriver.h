#pragma once
// A driver for window tests over the headless backend: find controls by
// name and act on them as a user would (each action raises the same
// notifications the user's action raises), answer modal windows, fire
// timers and read what the window shows.
//
//   orvo::ui::testing::AnswerNextModal([](UIDriver& w) { w.Click(L"btn_ok"); });
//   EXPECT_EQ(dlg.ShowModal(), 1u);
#include <functional>

#include "platform/duilib/UIlib.h"
#include "platform/duilib/backend/HeadlessBackend.h"

namespace orvo::ui::testing {

class UIDriver {
 public:
  explicit UIDriver(CPaintManagerUI* manager) : pm_(manager) {}
  // The driver of a WindowImplBase window (null manager for another window).
  static UIDriver ForWindow(HWND hWnd);

  CPaintManagerUI* GetManager() const { return pm_; }
  HWND GetHWND() const { return pm_ ? pm_->GetPaintWindow() : nullptr; }

  CControlUI* Find(LPCTSTR name) const;
  template <class T>
  T* FindAs(LPCTSTR name, LPCTSTR interfaceName) const {
    CControlUI* c = Find(name);
    return c ? static_cast<T*>(c->GetInterface(interfaceName)) : nullptr;
  }

  // Each answers false when the control is missing, hidden, disabled or of
  // another kind.
  bool Click(LPCTSTR name);                         // a button or option: "click" (and the option's change)
  bool TypeText(LPCTSTR name, LPCTSTR text);        // an edit: the whole text, "textchanged"
  bool PressReturn(LPCTSTR name);                   // an edit: "return"
  bool ChooseItem(LPCTSTR name, int index);         // a combo or list: "itemselect"
  bool ClickItem(LPCTSTR name, int index);          // a list row: selects it, "itemclick"
  bool DoubleClickItem(LPCTSTR name, int index);    // a list row: "itemdbclick"
  bool SetChecked(LPCTSTR name, bool checked);      // an option: clicked when its state differs
  bool ChooseTime(LPCTSTR name, const SYSTEMTIME& time);  // a date-time: "datetimechanged"
  bool ToggleDay(LPCTSTR name, int day);            // a calendar
  // A key pressed while the window has the input (VK_ESCAPE, VK_RETURN,
  // ...): the window's WM_KEYDOWN, as a backend sends it; false without a
  // window.
  bool PressKey(WPARAM key);

  CDuiString GetText(LPCTSTR name) const;  // empty for a missing control
  bool IsVisible(LPCTSTR name) const;
  bool IsEnabled(LPCTSTR name) const;
  bool IsChecked(LPCTSTR name) const;
  // The control's position after laying out the window.
  RECT GetPos(LPCTSTR name);
  void Layout();

 private:
  bool Usable(CControlUI* c) const;
  CPaintManagerUI* pm_;
};

HeadlessBackend& Headless();
// The next modal window's answer, run inside its modal loop.
void AnswerNextModal(std::function<void(UIDriver&)> answer);
// Runs the calling thread's queued messages.
int PumpMessages();
void AdvanceClock(uint64_t ms);
bool FireTimer(HWND hWnd, UINT_PTR id);

}  // namespace orvo::ui::testing
