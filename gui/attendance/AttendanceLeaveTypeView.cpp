/*
 * Fits the leave types to the shared attendance list page, with its own rules and a check that
 * refuses to delete types in use. Each row keeps a copy of its record, and the delete check and
 * the edit dialog take the ID from that copy. As on the other pages, AddRows shows what the last
 * ReadPage stored.
 */
#include "gui/attendance/AttendanceLeaveTypeView.h"

#include "core/util/StringUtil.h"
#include "gui/attendance/LeaveTypeDlg.h"

namespace {

// Matched by position, and used by both the page and its rows, so the order must not change.
const AttendanceListNames kLeaveTypeNames = {
    L"leave_type_list",
    L"leave_type_checkbox_checkall",
    L"leave_type_btn_new",
    L"leave_type_btn_delete",
    L"leave_type_btn_search",
    L"leave_type_btn_reset",
    L"leave_type_btn_first_page",
    L"leave_type_btn_pre_page",
    L"leave_type_btn_next_page",
    L"leave_type_btn_last_page",
    L"leave_type_btn_page_go",
    L"leave_type_edit_search",
    L"leave_type_combo_page",
    L"leave_type_edit_page_go",
    L"leave_type_lab_page_count",
    L"leave_type_lab_page",
    L"leave_type_list_item",
    L"leave_type_checkbox_item",
    L"leave_type_lab_id",
    L"leave_type_btn_item_edit",
    L"leave_type_btn_item_delete",
};

const AttendanceListTexts kLeaveTypeTexts = {
    L"Are you sure you want to delete this leave type?",
    L"Are you sure you want to delete these leave types?",
    L"Deleting leave type failed.",
};

// Starts from the default rules and switches on two: reloading the list after a failed delete, and
// letting the check-all box follow the rows.
AttendanceListRules LeaveTypeRules() {
  AttendanceListRules rules;
  rules.reloadAfterFailedDelete = true;
  rules.checkAllFollowsRows = true;
  return rules;
}

constexpr wchar_t kLeaveTypeInUseText[] = L"Deleting failed.The leave type is being used.";

}  // namespace

CAttendanceLeaveTypeListItem::CAttendanceLeaveTypeListItem(const LeaveTypeInfo& info, CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendanceLeaveTypeListItem.xml", kLeaveTypeNames), m_info(info) {
  SetData();
}

void CAttendanceLeaveTypeListItem::SetData() {
  // The ID is set with an empty text, so the label shows no number.
  SetIdLabel(m_info.ID, CString());
  SetLabel(L"leave_type_lab_name", m_info.Name);
}

CAttendanceLeaveTypeView::CAttendanceLeaveTypeView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendanceLeaveTypeView.xml", kLeaveTypeNames, kLeaveTypeTexts,
                          LeaveTypeRules()) {}

// The final true leaves out the preset types; ReadCount has to pass the same value, or the page
// count would not fit the rows.
int CAttendanceLeaveTypeView::ReadPage(int offset, int count, const CString& search) {
  const std::list<LeaveTypeInfo> types = CLeaveTypeManager::GetInstance()->GetLeaveTypeList(
      static_cast<unsigned>(offset), static_cast<unsigned>(count), search, true);
  m_records.assign(types.begin(), types.end());
  return static_cast<int>(m_records.size());
}

int CAttendanceLeaveTypeView::ReadCount(const CString& search) {
  // The count is the size of a full read, with 0 and 0 asking for the list without paging, so each
  // count loads every matching type.
  return static_cast<int>(CLeaveTypeManager::GetInstance()->GetLeaveTypeList(0, 0, search, true).size());
}

void CAttendanceLeaveTypeView::AddRows() {
  for (const LeaveTypeInfo& info : m_records) AddRow(new CAttendanceLeaveTypeListItem(info, GetManager()));
}

// Does the same check for a row's own button and for the ticked rows, hence the unnamed flag. One
// type in use blocks the whole selection: of three ticked types with one in use, none is deleted.
bool CAttendanceLeaveTypeView::CanDelete(const std::vector<CAttendanceListItem*>& rows, bool) {
  std::vector<int> ids;
  for (CAttendanceListItem* row : rows) {
    if (auto* type = dynamic_cast<CAttendanceLeaveTypeListItem*>(row)) ids.push_back(type->GetInfo().ID);
  }
  // Exactly one ID takes the single query; several, or none, take the list query.
  const bool used = ids.size() == 1 ? CLeaveTypeManager::GetInstance()->GetLeaveCountByType(ids.front())
                                    : CLeaveTypeManager::GetInstance()->GetLeaveCountByTypes(ids);
  if (used) ShowMessage(kLeaveTypeInUseText);
  return !used;
}

bool CAttendanceLeaveTypeView::DeleteRecords(const std::vector<int>& ids) {
  // The manager's result is returned as it is, without the comparison with 0 that the holiday and
  // leave pages make.
  return CLeaveTypeManager::GetInstance()->DeleteLeaveTypeByVector(ids);
}

bool CAttendanceLeaveTypeView::DeleteRecord(int id) {
  return CLeaveTypeManager::GetInstance()->DeleteLeaveType(static_cast<unsigned>(id));
}

int CAttendanceLeaveTypeView::ShowDialog(CAttendanceListItem* row) {
  // The cast gives null for a null row too, so a new type and a row of another class both open the
  // dialog with ID 0.
  auto* type = dynamic_cast<CAttendanceLeaveTypeListItem*>(row);
  const int id = type ? type->GetInfo().ID : 0;
  CLeaveTypeDlg dlg(id, GetOwnerWindow());
  return dlg.ShowModal();
}
