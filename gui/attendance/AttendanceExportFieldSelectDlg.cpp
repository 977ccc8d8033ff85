/*
 * Builds one line with a check box for each offered column and, on OK, collects the columns of the
 * ticked lines. The offered columns are copied into the dialog and again into each line, so the
 * result does not depend on the caller's vector.
 */
#include "gui/attendance/AttendanceExportFieldSelectDlg.h"

#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/framework/MessageBoxDlg.h"

AttendanceExportFieldItem::AttendanceExportFieldItem(const AttendanceExportField& field, CPaintManagerUI* manager)
    : CListItemBase(manager, L"AttendanceExportFieldItem.xml"), m_field(field) {
  if (CControlUI* label = FindRowControl(kLabColumnName)) label->SetText(m_field.Title);
}

// A missing check box, or a control of another type under that name, counts as not ticked.
bool AttendanceExportFieldItem::IsChecked() const {
  CControlUI* box = FindRowControl(L"checkbox_item");
  auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr;
  return option && option->IsSelected();
}

DUI_BEGIN_MESSAGE_MAP(CAttendanceExportFieldSelectDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(L"closebtn", CAttendanceExportFieldSelectDlg::OnCancel)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CAttendanceExportFieldSelectDlg::OnCancel)
DUI_ON_CLICK_CTRNAME(kBtnOk, CAttendanceExportFieldSelectDlg::OnOk)
DUI_END_MESSAGE_MAP()

CAttendanceExportFieldSelectDlg::CAttendanceExportFieldSelectDlg(const std::vector<AttendanceExportField>& offered,
                                                                 HWND parent)
    : COrvoBaseDlg(L"", parent), m_offered(offered) {}

CAttendanceExportFieldSelectDlg::~CAttendanceExportFieldSelectDlg() = default;

void CAttendanceExportFieldSelectDlg::InitWindow() {
  CControlUI* list = m_pm.FindControl(kListField);
  m_pList = list ? static_cast<CListUI*>(list->GetInterface(L"List")) : nullptr;
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const AttendanceExportField& field : m_offered) {
    auto* item = new AttendanceExportFieldItem(field, &m_pm);
    // Without a row there is nothing to add to the list, so the item is deleted here and its
    // column is left out.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    m_pList->Add(item->GetRow());
  }
}

void CAttendanceExportFieldSelectDlg::OnOk(TNotifyUI&) {
  m_selected.clear();
  for (AttendanceExportFieldItem* item : TickedRowItemsOf<AttendanceExportFieldItem>(m_pList)) {
    m_selected.push_back(item->GetField());
  }
  // OK with nothing ticked also closes with 1, so callers must be ready for an empty selection.
  Close(1);
}

void CAttendanceExportFieldSelectDlg::OnCancel(TNotifyUI&) {
  m_selected.clear();
  Close(2);
}
