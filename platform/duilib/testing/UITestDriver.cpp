/*
 * Drives a window's controls by name for tests. A UIDriver wraps a paint manager; its actions look
 * the control up, check that it can be used, then call the control or send it an event, and report
 * failure through their result. A driver with a null manager is valid: lookups find nothing and
 * actions return false. The free functions at the end pass modal answers, the clock and timers on
 * to the headless backend.
 */
#include "platform/duilib/testing/UITestDriver.h"

namespace orvo::ui::testing {

UIDriver UIDriver::ForWindow(HWND hWnd) {
  // The cast gives null for a window object of another class, which leaves the driver without a
  // manager.
  auto* wnd = dynamic_cast<WindowImplBase*>(GetWindowObject(hWnd));
  return UIDriver(wnd ? wnd->GetPaintManager() : nullptr);
}

CControlUI* UIDriver::Find(LPCTSTR name) const { return pm_ ? pm_->FindControl(name) : nullptr; }

bool UIDriver::Usable(CControlUI* c) const { return c && c->IsVisible() && c->IsEnabled(); }

bool UIDriver::Click(LPCTSTR name) {
  CControlUI* c = Find(name);
  return Usable(c) && c->Activate();
}

bool UIDriver::TypeText(LPCTSTR name, LPCTSTR text) {
  auto* edit = FindAs<CEditUI>(name, L"Edit");
  if (!Usable(edit) || edit->IsReadOnly()) return false;
  edit->InputText(text);
  return true;
}

// The key event goes straight to the edit, not through the window as in PressKey. Read-only edits
// are accepted here, unlike in TypeText.
bool UIDriver::PressReturn(LPCTSTR name) {
  auto* edit = FindAs<CEditUI>(name, L"Edit");
  if (!Usable(edit)) return false;
  TEventUI e;
  e.Type = UIEVENT_KEYDOWN;
  e.chKey = VK_RETURN;
  e.pSender = edit;
  edit->Event(e);
  return true;
}

bool UIDriver::PressKey(WPARAM key) {
  const HWND h = GetHWND();
  if (!IsWindow(h)) return false;
  // SendMessageW returns after the window has processed the key. The result tells that the key was
  // sent, not that something reacted to it.
  SendMessageW(h, WM_KEYDOWN, key, 0);
  return true;
}

bool UIDriver::ChooseItem(LPCTSTR name, int index) {
  CControlUI* c = Find(name);
  auto* owner = c ? static_cast<IListOwnerUI*>(c->GetInterface(L"IListOwner")) : nullptr;
  if (!Usable(c) || !owner) return false;
  return owner->SelectItem(index, false, true);
}

namespace {
// Sends the event to the row control itself, found through the list's container interface. True
// means that the row got the event, not that the selection changed.
bool RowEvent(CControlUI* list, int index, int type) {
  auto* container = list ? static_cast<IContainerUI*>(list->GetInterface(L"IContainer")) : nullptr;
  CControlUI* row = container ? container->GetItemAt(index) : nullptr;
  if (!row || !row->IsVisible() || !row->IsEnabled()) return false;
  TEventUI e;
  e.Type = type;
  e.pSender = row;
  row->Event(e);
  return true;
}
}  // namespace

bool UIDriver::ClickItem(LPCTSTR name, int index) { return RowEvent(Find(name), index, UIEVENT_BUTTONDOWN); }

bool UIDriver::DoubleClickItem(LPCTSTR name, int index) { return RowEvent(Find(name), index, UIEVENT_DBLCLICK); }

bool UIDriver::SetChecked(LPCTSTR name, bool checked) {
  auto* option = FindAs<COptionUI>(name, L"Option");
  if (!Usable(option)) return false;
  // An option already in the wanted state is not clicked, so no notification is raised.
  if (option->IsSelected() == checked) return true;
  // The state is read back after the click, so a click that leaves the option unchanged counts as
  // a failure.
  return option->Activate() && option->IsSelected() == checked;
}

bool UIDriver::ChooseTime(LPCTSTR name, const SYSTEMTIME& time) {
  auto* picker = FindAs<CDateTimeUI>(name, L"DateTime");
  if (!Usable(picker)) return false;
  picker->InputTime(time);
  return true;
}

bool UIDriver::ToggleDay(LPCTSTR name, int day) {
  auto* calendar = FindAs<CCalendarUI>(name, L"Calendar");
  return Usable(calendar) && calendar->ToggleDay(day);
}

CDuiString UIDriver::GetText(LPCTSTR name) const {
  CControlUI* c = Find(name);
  return c ? c->GetText() : CDuiString();
}

bool UIDriver::IsVisible(LPCTSTR name) const {
  CControlUI* c = Find(name);
  return c && c->IsVisible();
}

bool UIDriver::IsEnabled(LPCTSTR name) const {
  CControlUI* c = Find(name);
  return c && c->IsEnabled();
}

bool UIDriver::IsChecked(LPCTSTR name) const {
  auto* option = FindAs<COptionUI>(name, L"Option");
  return option && option->IsSelected();
}

RECT UIDriver::GetPos(LPCTSTR name) {
  // Layout must run first, or the position could predate changes made since the last layout.
  Layout();
  CControlUI* c = Find(name);
  return c ? c->GetPos() : RECT{};
}

void UIDriver::Layout() {
  if (pm_) pm_->UpdateLayout();
}

HeadlessBackend& Headless() { return HeadlessBackend::Instance(); }

void AnswerNextModal(std::function<void(UIDriver&)> answer) {
  // The driver is made inside the callback because the modal window's handle is known only then.
  // The answer is captured by value, so it outlives this call.
  Headless().AnswerNextModal([answer](HWND hWnd) {
    UIDriver driver = UIDriver::ForWindow(hWnd);
    answer(driver);
  });
}

int PumpMessages() { return DispatchPostedMessages(); }

void AdvanceClock(uint64_t ms) { Headless().AdvanceClock(ms); }

bool FireTimer(HWND hWnd, UINT_PTR id) { return Headless().FireTimer(hWnd, id); }

}  // namespace orvo::ui::testing
