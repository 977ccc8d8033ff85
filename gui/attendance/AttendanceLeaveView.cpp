/*
 * Fits the leave entries to the shared attendance list page and adds a filter by leave type. The
 * chosen item's tag holds the type ID, and both ReadPage and ReadCount pass it on, so the rows and
 * the page count follow the same filter. The combo must therefore be found and filled before the
 * page is loaded, and it is refilled on every refresh because the leave types may have changed
 * meanwhile.
 */
#include "gui/attendance/AttendanceLeaveView.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/attendance/LeaveType.h"
#include "gui/attendance/LeaveDlg.h"
#include "gui/shell/common/StoreGuard.h"

namespace {

// Matched by position. The names mix "Leave_" and "leave_", so copy them exactly when using one
// elsewhere.
const AttendanceListNames kLeaveNames = {
    L"Leave_list",
    L"Leave_checkbox_checkall",
    L"Leave_btn_new",
    L"Leave_btn_delete",
    L"Leave_btn_search",
    L"Leave_btn_reset",
    L"Leave_btn_first_page",
    L"Leave_btn_pre_page",
    L"Leave_btn_next_page",
    L"Leave_btn_last_page",
    L"Leave_btn_page_go",
    L"Leave_edit_search",
    L"Leave_combo_page",
    L"Leave_edit_page_go",
    L"Leave_lab_page_count",
    L"Leave_lab_page",
    L"leave_list_item",
    L"leave_checkbox_item",
    L"leave_lab_id",
    L"Leave_btn_item_edit",
    L"Leave_btn_item_delete",
};

// The null holds the fourth place, so that the last text lands in the fifth.
const AttendanceListTexts kLeaveTexts = {
    L"Are you sure you want to delete this attendance Leave?",
    L"Are you sure you want to delete these attendance Leaves?",
    L"Deleting attendance leave failed.",
    nullptr,
    L"Deleting attendance Leave failed.",
};

}  // namespace

// Replaces all items after the first keep ones, so calling it again does not pile up duplicates.
// Items are removed from the end, which leaves the positions of the kept ones alone. With keep 1
// and four items, those at 3, 2 and 1 go and item 0 stays.
void FillLeaveTypeItems(CComboUI* combo, int keep) {
  if (!combo) return;
  while (combo->GetCount() > keep) combo->RemoveAt(combo->GetCount() - 1);
  // Passes false where the leave type page passes true, so the preset types are offered here as
  // well.
  for (const LeaveTypeInfo& type : CLeaveTypeManager::GetInstance()->GetLeaveTypeList(0, 0, L"", false)) {
    auto* item = new CListLabelElementUI;
    item->SetText(type.Name);
    // The tag is the only link from an item back to its type; GetSelectedLeaveType reads it.
    item->SetTag(static_cast<UINT_PTR>(type.ID));
    item->SetAutoTransText(type.Preset);
    combo->Add(item);
  }
}

CAttendanceLeaveListItem::CAttendanceLeaveListItem(CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendanceLeaveListItem.xml", kLeaveNames) {}

void CAttendanceLeaveListItem::SetData(const LeaveInfo& info) {
  SetIdLabel(info.ID, FormatWString(L"%u", static_cast<unsigned>(info.ID)).c_str());
  SetLabel(L"leave_lab_personnel_id", info.PerID);
  SetLabel(L"leave_lab_name", info.Name);
  SetLabel(L"leave_lab_department", info.DepartmentName);
  SetLabel(L"leave_lab_start_time", info.StartTime);
  SetLabel(L"leave_lab_end_time", info.EndTime);
  SetLabel(L"leave_lab_leave_type", info.LeaveTypeName);
  SetLabel(L"leave_lab_remarks", info.Remarks);
  // The tooltip repeats the remarks, which can be longer than the label has room for.
  if (CControlUI* remarks = FindRowControl(L"leave_lab_remarks")) remarks->SetToolTip(info.Remarks);
}

CAttendanceLeaveView::CAttendanceLeaveView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendanceLeaveView.xml", kLeaveNames, kLeaveTexts) {}

// The base class binds the common list controls first; this adds only the filter combo.
void CAttendanceLeaveView::BindControls() {
  CAttendanceListPage::BindControls();
  m_pComboType = FindPageControl<CComboUI>(L"leave_combo_type", L"Combo");
}

// All three steps run under one guard, so a store error while filling the combo also skips the
// loading of the page.
void CAttendanceLeaveView::InitPage() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    BindControls();
    FillLeaveTypeCombo();
    LoadPage();
  });
}

void CAttendanceLeaveView::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    FillLeaveTypeCombo();
    LoadPage();
  });
}

void CAttendanceLeaveView::FillLeaveTypeCombo() {
  if (!m_pComboType) return;
  // The chosen type stays chosen while it exists.
  const int chosen = GetSelectedLeaveType();
  // Removes the old items, so the chosen ID must have been read before this call. Item 0 is kept
  // as the entry that stands for no particular type.
  FillLeaveTypeItems(m_pComboType, 1);
  // Stays 0 when the chosen type is gone. With tags 0, 3 and 7 and 7 chosen, index becomes 2; once
  // type 7 is deleted, the filter falls back to the first item.
  int index = 0;
  for (int i = 1; i < m_pComboType->GetCount(); ++i) {
    if (static_cast<int>(m_pComboType->GetItemAt(i)->GetTag()) == chosen) index = i;
  }
  // Selected without a notification, since both callers load the page themselves right afterwards.
  if (m_pComboType->GetCount() > 0) m_pComboType->SelectItem(index, false, false);
}

// Gives 0 when the combo is missing or nothing is selected.
int CAttendanceLeaveView::GetSelectedLeaveType() const {
  const int index = m_pComboType ? m_pComboType->GetCurSel() : -1;
  CControlUI* item = index >= 0 ? m_pComboType->GetItemAt(index) : nullptr;
  return item ? static_cast<int>(item->GetTag()) : 0;
}

int CAttendanceLeaveView::ReadPage(int offset, int count, const CString& search) {
  const std::list<LeaveInfo> rows =
      CLeaveManager::GetInstance()->GetLeaveList(offset, count, search, GetSelectedLeaveType());
  // Copied from the manager's list into the vector that AddRows reads.
  m_records.assign(rows.begin(), rows.end());
  return static_cast<int>(m_records.size());
}

int CAttendanceLeaveView::ReadCount(const CString& search) {
  return CLeaveManager::GetInstance()->GetLeaveCount(search, GetSelectedLeaveType());
}

void CAttendanceLeaveView::AddRows() {
  for (const LeaveInfo& info : m_records) {
    auto* row = new CAttendanceLeaveListItem(GetManager());
    row->SetData(info);
    AddRow(row);
  }
}

bool CAttendanceLeaveView::DeleteRecords(const std::vector<int>& ids) {
  // Negative means failure; 0 deleted entries still count as success.
  return CLeaveManager::GetInstance()->DeleteLeaveByVector(ids) >= 0;
}

bool CAttendanceLeaveView::DeleteRecord(int id) { return CLeaveManager::GetInstance()->DeleteLeave(id) >= 0; }

int CAttendanceLeaveView::ShowDialog(CAttendanceListItem* row) {
  // ID 0 asks the dialog for a new entry; otherwise it is the ID that SetData gave the row.
  CLeaveDlg dlg(row ? row->GetId() : 0, GetOwnerWindow());
  return dlg.ShowModal();
}
