/*
 * Pages through stored temperature readings and turns each into a list row. A fill copies the
 * filter controls into members; the base page then asks LoadRows for one slice, which is queried
 * with those members and built into rows. Searching, deleting, clearing, exporting and opening
 * pictures start in Notify, which sorts notices by type and sender. The controls have to be bound
 * before the first fill, because an unbound page ignores it.
 */
#include "gui/access/AccessTemperatureView.h"

#include <charconv>
#include <cwchar>
#include <string>

#include "data/export/AccessLogExport.h"
#include "data/record/AccessRecord.h"
#include "gui/access/AccessDoorLogView.h"

namespace {

const RecordLogControlNames kTemperatureLogNames = {
    kTempListLog,      kTempCheckboxCheckall, kTempEditSearch,   kTempTimeFrom,    kTempTimeTo,
    kTempLabPageCount, kTempLabPage,          kTempComboPage,    kTempEditPageGo,  kTempBtnFirstPage,
    kTempBtnPrePage,   kTempBtnNextPage,      kTempBtnLastPage,  kTempBtnPageGo,   kTempCheckboxGroupItem,
};

// The degree mark shown after a temperature.
constexpr wchar_t kDegree[] = L"\u00B0";

// The whole text as a decimal number (the C locale's form, whatever the
// program's locale); false when it is not one.
bool ParseDecimal(const CString& text, double* value) {
  // Works on a copy, since the caller's text is const and from_chars does not skip leading spaces.
  CString trimmed = text;
  const std::string narrow = trimmed.Trim().ToUtf8();
  if (narrow.empty()) return false;
  const char* end = narrow.data() + narrow.size();
  const auto [ptr, ec] = std::from_chars(narrow.data(), end, *value);
  // Requiring ptr to reach the end turns down text such as "36.5C" or "36,5", where parsing stops
  // early.
  return ec == std::errc() && ptr == end;
}

}  // namespace

CString TemperatureStatusName(int status) {
  switch (status) {
    case 0: return kTextNormalTemperature;
    case 1: return kTextAbnormalTemperature;
    case 2: return kTextLowTemperature;
    default: return CString();
  }
}

CString TemperatureText(const CString& stored, int unit) {
  // Celsius needs no parsing: the stored text gets the mark added even when it is not a number.
  if (unit == 0) return stored + kDegree + L"C";
  if (unit != 1) return CString();
  double celsius = 0;
  if (!ParseDecimal(stored, &celsius)) return stored;
  char buffer[64];
  // For "38" this is 38 * 1.8 + 32 = 100.4, written as "100.40". A value too long for the buffer
  // in fixed notation is shown as stored.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, celsius * 1.8 + 32, std::chars_format::fixed, 2);
  if (ec != std::errc()) return stored;
  return CString::FromUtf8(std::string(buffer, ptr)) + kDegree + L"F";
}

// ---------------------------------------------------------------- the row

CAccessTemperatureLogItem::CAccessTemperatureLogItem(CPaintManagerUI* manager)
    : CRecordRowItem(manager, kAccessTemperatureLogItemLayout, kTempCheckboxGroupItem, kTempLabId) {
  BindButton(kTempBtnSnapshot);
}

// A negative row id is reported as 0.
int CAccessTemperatureLogItem::GetID() const {
  const int id = GetId();
  return id < 0 ? 0 : id;
}

// ---------------------------------------------------------------- the page

CAccessTemperatureView::CAccessTemperatureView(CPaintManagerUI* manager)
    : CRecordLogPage(manager, kAccessTemperatureLogViewLayout, kTemperatureLogNames, kTemperatureDefaultPageSize) {}

LPVOID CAccessTemperatureView::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"AccessTemperatureView") == 0) return this;
  return CRecordLogPage::GetInterface(name);
}

void CAccessTemperatureView::InitView() {
  // Binding comes first, as FillList returns at once on an unbound page.
  BindControls();
  FillList();
}

void CAccessTemperatureView::BindControls() {
  BindShared();
  m_pComboStatus = FindPageCombo(this, kTempComboType);
  m_pComboUnit = FindPageCombo(this, kTempComboUnit);
}

// Copies the controls into the members LoadRows uses, so a changed filter or unit has no effect
// until this runs again. The status combo's index is one ahead of the status: item 0 gives -1,
// item 1 gives 0 (normal), item 3 gives 2 (low).
void CAccessTemperatureView::ReadFilters() {
  m_sTimeFrom = TimeFromText();
  m_sTimeTo = TimeToText();
  m_sSearch = SearchText();
  // No status chosen matches no reading.
  m_nStatusFilter = m_pComboStatus ? m_pComboStatus->GetCurSel() - 1 : -1;
  if (m_pComboStatus && m_pComboStatus->GetCurSel() < 0) m_nStatusFilter = -2;
  // With nothing selected this is -1, for which TemperatureText returns an empty text.
  m_nUnit = m_pComboUnit ? m_pComboUnit->GetCurSel() : 0;
}

void CAccessTemperatureView::FillList() {
  if (!IsBound()) return;
  ReadFilters();
  LoadCurrentPage();
}

// Hands total on for the query to fill. The result counts the rows AddRow accepted, which can be
// fewer than the records fetched.
int CAccessTemperatureView::LoadRows(int offset, int count, int* total) {
  const std::vector<TemperatureRecordInfo> page = CAccessRecordManager::GetInstance()->GetTemperatureRecordPage(
      offset, count, m_sSearch, m_nStatusFilter, m_sTimeFrom, m_sTimeTo, total);
  int added = 0;
  for (const TemperatureRecordInfo& r : page) {
    auto* item = new CAccessTemperatureLogItem(m_pManager);
    item->SetId(r.ID);
    item->SetLabel(kTempLabTime, r.CreateTime);
    item->SetLabel(kTempLabDevice, r.LocationName);
    item->SetLabel(kTempLabStatus, TemperatureStatusName(r.Status));
    item->SetLabel(kTempLabTemperature, TemperatureText(r.Temperature, m_nUnit));
    // This label is also where OpenPicture later looks for the row's picture.
    item->SetLabel(kTempLabSnapshot, r.Snapshot);
    if (CControlUI* button = item->FindRowControl(kTempBtnSnapshot)) {
      // A reading without a picture gets a disabled button.
      button->SetEnabled(r.Snapshot[0] != L'\0');
      button->SetToolTip(r.Snapshot);
    }
    if (AddRow(item)) ++added;
  }
  return added;
}

void CAccessTemperatureView::SetAllChecked(bool state) { SetAllRowsChecked(state); }

void CAccessTemperatureView::OnItemCheckChanged(bool selected) { SyncSelectAll(selected); }

void CAccessTemperatureView::DeleteSelected() {
  DeleteCheckedRows(
      [](const std::vector<int>& ids) {
        // Zero deleted records still count as success; a negative result brings up the failure
        // text.
        return CAccessRecordManager::GetInstance()->DeleteTemperatureRecordByVector(ids) >= 0;
      },
      kTextDeleteTemperatureLogFailed);
}

void CAccessTemperatureView::ClearAll() {
  ClearAllRecords([] { return CAccessRecordManager::GetInstance()->DeleteAllTemperatureRecords() >= 0; },
                  kTextClearTemperatureLogFailed);
}

void CAccessTemperatureView::Export() {
  // None of the page's filters are passed on, so the export does not depend on the current search.
  ExportLogTable(Owner(), kExportTemperatureLog, kTemperatureLogFilePrefix, kTextExportTemperatureLogTitle);
}

void CAccessTemperatureView::Search() {
  // The page number is reset before filling because the new result may be shorter: page 5 would
  // lie outside 20 hits at 16 a page, which fill two pages.
  m_pager.SetPage(1);
  EmptyPageGo();
  FillList();
}

void CAccessTemperatureView::ResetSearch() { EmptySearch(); }

void CAccessTemperatureView::OpenPicture(CControlUI* control) { OpenRowSnapshot(control, kTempLabSnapshot); }

// The order of the branches matters: the plain click branch near the end takes any click not
// matched before it, so a new button's branch has to stand above it.
void CAccessTemperatureView::Notify(TNotifyUI& msg) {
  if (!IsOwnNotice(msg)) return;
  CControlUI* sender = msg.pSender;
  const CDuiString name = sender->GetName();
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsSelectAllBox(sender)) {
    SetAllChecked(IsSelectAllChecked());
  } else if (click && name == kTempBtnDel) {
    DeleteSelected();
  } else if (click && name == kTempBtnClear) {
    ClearAll();
  } else if (click && name == kTempBtnExport) {
    Export();
  } else if (click && name == kTempBtnSearch) {
    Search();
  } else if (msg.sType == DUI_MSGTYPE_RETURN && sender == m_pEditSearch) {
    Search();
  } else if (click && name == kTempBtnReset) {
    ResetSearch();
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && IsRowCheck(sender)) {
    // Applying select-all changes the row boxes one by one; their notices are dropped here so they
    // do not act back on the select-all box halfway through.
    if (IsApplyingSelectAll()) return;
    auto* box = static_cast<COptionUI*>(sender->GetInterface(L"Option"));
    OnItemCheckChanged(box && box->IsSelected());
  } else if (click && name == kTempBtnSnapshot) {
    OpenPicture(sender);
  } else if (click) {
    // The go button empties its edit after a number outside the pages.
    HandlePagingClick(sender, true);
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && IsPageSizeCombo(sender)) {
    OnPageSizeChosen();
  }
}
