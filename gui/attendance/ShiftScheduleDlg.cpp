/*
 * Fills the shift combo, the two date pickers and the person picker, then gathers what the
 * operator chose into one ScheduleSave that a worker stores. m_pSchedule steers both halves: when
 * set, the dialog opens with that schedule's dates, shift and person, and Save passes it on as the
 * edited one; when null, Save may first ask about replacing. InitWindow has to run before the
 * other methods, since it finds the controls they use.
 */
#include "gui/attendance/ShiftScheduleDlg.h"

#include "attendance/ScheduleWriter.h"
#include "core/log/Logger.h"
#include "data/attendance/Shift.h"
#include "gui/attendance/WaitForWork.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kTreeCheckBox[] = L"option_tree_item_checkbox";
const PersonPickerNames kPickerNames = {kTreeCheckBox, L"label_id", L"label_personnel_id"};

CString DayOf(const SYSTEMTIME& st) { return orvo::attendance::ScheduleDayText(st); }

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CAttendanceShiftScheduleDlg, CAttendanceDlg)
DUI_ON_CLICK_CTRNAME(L"btn_filter_alternative", CAttendanceShiftScheduleDlg::OnFilter)
DUI_ON_SELECTCHANGED_CTRNAME(L"option_tree_item_checkbox", CAttendanceShiftScheduleDlg::OnTreeCheck)
DUI_END_MESSAGE_MAP()

CAttendanceShiftScheduleDlg::CAttendanceShiftScheduleDlg(int scheduleType, HWND owner)
    : CAttendanceDlg(owner), m_nType(scheduleType), m_picker(kPickerNames) {}

// A null schedule gives type 0 and leaves the dialog in new mode, because every later test looks
// at m_pSchedule itself.
CAttendanceShiftScheduleDlg::CAttendanceShiftScheduleDlg(const ShiftScheduleInfo* schedule, HWND owner)
    : CAttendanceDlg(owner), m_pSchedule(schedule), m_nType(schedule ? schedule->Type : 0), m_picker(kPickerNames) {}

void CAttendanceShiftScheduleDlg::InitWindow() {
  m_pComboShift = FindControlAs<CComboUI>(m_pm, L"combo_shift", L"Combo");
  m_pStart = FindControlAs<CDateTimeUI>(m_pm, L"dt_start", L"DateTime");
  m_pEnd = FindControlAs<CDateTimeUI>(m_pm, L"dt_end", L"DateTime");
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) {
    const bool temporary = m_nType != 0;
    title->SetText(m_pSchedule ? (temporary ? L"Modify Temporary Schedule" : L"Modify Personnel Schedule")
                               : (temporary ? L"Add Temporary Schedule" : L"Add Personnel Schedule"));
  }
  if (m_pSchedule) {
    // A year of 0 counts as no date: the picker is then left as it was.
    if (m_pStart && m_pSchedule->ValidTimeStart.wYear > 0) m_pStart->SetTime(&m_pSchedule->ValidTimeStart);
    if (m_pEnd && m_pSchedule->ValidTimeEnd.wYear > 0) m_pEnd->SetTime(&m_pSchedule->ValidTimeEnd);
  }
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    FillShiftCombo();
    // Build comes before Choose because it hands the picker the controls it works on; its last
    // argument is true in edit mode.
    m_picker.Build(FindControlAs<CTreeViewExUI>(m_pm, L"tree_alternative", L"TreeViewEx"),
                   FindControlAs<CListUI>(m_pm, L"list_selected", L"List"),
                   FindControlAs<CLabelUI>(m_pm, L"SelectedCount", L"Label"),
                   FindControlAs<CEditUI>(m_pm, L"edit_filter_alternative", L"Edit"),
                   FindControlAs<CButtonUI>(m_pm, L"btn_filter_alternative", L"Button"), m_pSchedule != nullptr);
    if (m_pSchedule) m_picker.Choose(m_pSchedule->PerID);
    m_picker.RefreshChosen();
  });
}

void CAttendanceShiftScheduleDlg::FillShiftCombo() {
  if (!m_pComboShift) return;
  m_pComboShift->RemoveAll();
  // Stays 0, the first shift, in new mode or when no listed shift has the schedule's ID.
  int selected = 0;
  for (const ShiftInfo& shift : CShiftManager::GetInstance()->GetShiftList(L"")) {
    auto* item = new CListLabelElementUI;
    item->SetText(shift.Name);
    // Save reads the shift's ID back from this tag, so neither the order nor the names of the
    // items matter to it.
    item->SetTag(static_cast<UINT_PTR>(shift.ID));
    m_pComboShift->Add(item);
    // The item was just added at the end, so its index is the count less one: the third shift
    // gives 2.
    if (m_pSchedule && shift.ID == m_pSchedule->ShiftID) selected = m_pComboShift->GetCount() - 1;
  }
  if (m_pComboShift->GetCount() > 0) m_pComboShift->SelectItem(selected, false, false);
}

void CAttendanceShiftScheduleDlg::OnFilter(TNotifyUI&) { m_picker.Filter(); }

void CAttendanceShiftScheduleDlg::OnTreeCheck(TNotifyUI& msg) {
  RunGuarded(GetHWND(), LOG_FUNC, [&] { m_picker.OnTreeCheck(msg.pSender); });
}

void CAttendanceShiftScheduleDlg::Save() {
  // A missing combo counts as -1 and so ends in the same message as no selection.
  const int index = m_pComboShift ? m_pComboShift->GetCurSel() : -1;
  CControlUI* item = index >= 0 ? m_pComboShift->GetItemAt(index) : nullptr;
  if (!item) {
    ShowMessage(L"The shift is not selected!");
    return;
  }
  orvo::attendance::ScheduleSave save;
  save.shiftId = static_cast<int>(item->GetTag());
  save.type = m_nType;
  // Whole days: the pickers' times of day play no part.
  save.start = m_pStart ? DayOf(m_pStart->GetTime()) : CString();
  save.end = m_pEnd ? DayOf(m_pEnd->GetTime()) : CString();
  // The days are compared as text, which relies on ScheduleDayText giving texts that sort in date
  // order. Equal days pass, so a schedule may cover a single day; a missing picker leaves its text
  // empty and stops here.
  if (save.start.IsEmpty() || save.end.IsEmpty() || save.end < save.start) {
    ShowMessage(L"End time cannot be earlier than start time!");
    return;
  }
  save.persons = m_picker.ChosenPersons();
  if (save.persons.empty()) {
    ShowMessage(L"Please schedule the shifts with at least one person selected.");
    return;
  }
  save.edited = m_pSchedule;
  if (!m_pSchedule && orvo::attendance::IsScheduleReplacement(m_nType, save.persons) &&
      ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Duplicated shift schedule date.Replace the previous shift schedule?",
                     MB_YESNO) != IDYES) {
    return;
  }
  // The lambda holds its own copy of save, but save.edited still points at the caller's schedule,
  // which must stay alive until the work ends.
  const bool kept = WaitForWork(GetHWND(), L"Saving the shift schedule, please wait!",
                                [save] { return orvo::attendance::SaveShiftSchedules(save); });
  // The dialog stays open on a failure, so the operator's choices remain for another try.
  if (!kept) {
    ShowMessage(L"Save data faild!");
    return;
  }
  Close(IDOK);
}
