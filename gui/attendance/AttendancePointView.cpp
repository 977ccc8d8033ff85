/*
 * Shows the attendance points as list rows and clears them on request. ReadPage keeps the records
 * of the page on show in m_records; AddRows builds the rows from them, and ClearPoints later takes
 * the MACs for its notices from the same records. Both kinds of delete end in ClearPoints, which
 * changes the database first and sends notices only once the change is kept.
 */
#include "gui/attendance/AttendancePointView.h"

#include <algorithm>
#include <cstring>

#include "core/ipc/IPCControl.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/device/DeviceManager.h"
#include "gui/attendance/PointDlg.h"

namespace {

// Filled by position, so the order must be that of the fields in AttendanceListNames. Two swapped
// names still compile but bind the wrong controls.
const AttendanceListNames kPointNames = {
    L"point_list",
    L"point_checkbox_checkall",
    L"point_btn_new",
    L"point_btn_delete",
    L"point_btn_search",
    L"point_btn_reset",
    L"point_btn_first_page",
    L"point_btn_pre_page",
    L"point_btn_next_page",
    L"point_btn_last_page",
    L"point_btn_page_go",
    L"point_edit_search",
    L"point_combo_page",
    L"point_edit_page_go",
    L"point_lab_page_count",
    L"point_lab_page",
    L"point_list_item",
    L"point_checkbox_item",
    L"point_lab_id",
    L"point_btn_item_edit",
    L"point_btn_item_delete",
};

const AttendanceListTexts kPointTexts = {
    L"Are you sure you want to delete this attendance point?",
    L"Are you sure you want to delete these attendance points?",
    L"Deleting attendance point failed.",
};

// A row's delete reloads after a failure too, as the delete of ticked rows already does by
// default.
AttendanceListRules PointRules() {
  AttendanceListRules rules;
  rules.reloadAfterFailedDelete = true;
  return rules;
}

}  // namespace

void SendPointNotice(int enable, const CString& mac) {
  AttendanceSrvNotify notice;
  std::memset(&notice, 0, sizeof(notice));
  notice.Enable = enable;
  const std::wstring text = mac.str();
  // The text must be shorter than the array, so that a zero from the memset is left to end it:
  // with 20 places, 19 characters fit.
  if (text.size() < std::size(notice.DeviceMac)) {
    for (size_t i = 0; i < text.size(); ++i) notice.DeviceMac[i] = static_cast<char16_t>(text[i]);
  }
  CIPCControl::GetInstance()->NotifyAttendanceSrv(&notice);
}

CAttendancePointListItem::CAttendancePointListItem(CPaintManagerUI* manager)
    : CAttendanceListItem(manager, L"AttendancePointListItem.xml", kPointNames) {}

void CAttendancePointListItem::SetData(const DeviceInfo& info) {
  SetIdLabel(info.ID, FormatWString(L"%u", static_cast<unsigned>(info.ID)).c_str());
  SetLabel(L"point_lab_attendance", info.AttendanceLocation);
  SetLabel(L"point_lab_device_name", info.LocationName);
  SetLabel(L"point_btn_item_mac", info.Mac);
}

CString CAttendancePointListItem::GetMac() const {
  CControlUI* label = FindRowControl(L"point_btn_item_mac");
  return label ? CString(label->GetText()) : CString();
}

CAttendancePointView::CAttendancePointView(CPaintManagerUI* manager)
    : CAttendanceListPage(manager, L"AttendancePointView.xml", kPointNames, kPointTexts, PointRules()) {}

int CAttendancePointView::ReadPage(int offset, int count, const CString& search) {
  m_records = CDeviceManager::GetInstance()->GetAttendancePointList(1, offset, count, search);
  return static_cast<int>(m_records.size());
}

int CAttendancePointView::ReadCount(const CString& search) {
  return CDeviceManager::GetInstance()->GetAttendancePointCount(1, search);
}

void CAttendancePointView::AddRows() {
  for (const DeviceInfo& info : m_records) {
    auto* row = new CAttendancePointListItem(GetManager());
    row->SetData(info);
    AddRow(row);
  }
}

bool CAttendancePointView::ClearPoints(const std::vector<int>& ids) {
  const bool kept = orvo::store::RunInSavepoint([&] {
    // A negative result is turned into an exception so that the savepoint fails instead of keeping
    // the change.
    if (CDeviceManager::GetInstance()->ClearAttendancePointByVector(ids) < 0) throw std::runtime_error("clear failed");
  });
  if (!kept) return false;
  for (int id : ids) {
    // The base page reloads only after this returns, so m_records still holds the cleared points
    // with their MACs. An ID not among them gets no notice.
    auto found = std::find_if(m_records.begin(), m_records.end(), [id](const DeviceInfo& d) { return d.ID == id; });
    if (found != m_records.end()) SendPointNotice(0, found->Mac);
  }
  return true;
}

bool CAttendancePointView::DeleteRecords(const std::vector<int>& ids) { return ClearPoints(ids); }

bool CAttendancePointView::DeleteRecord(int id) { return ClearPoints({id}); }

int CAttendancePointView::ShowDialog(CAttendanceListItem* row) {
  // ID 0 stands for no row and opens the dialog to add a point.
  CPointDlg dlg(row ? row->GetId() : 0, GetOwnerWindow());
  return dlg.ShowModal();
}
