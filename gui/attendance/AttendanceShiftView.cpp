/*
 * Runs the shift editor: a list of shifts on one side, and on the other the name, cycle length,
 * unit and cycle table of the selected shift. Notifications pass through Notify to Dispatch, which
 * calls one handler for each action. The combos are chained: a new unit refills the lengths, and a
 * new length rebuilds the table without periods, so showing a stored shift sets the unit first,
 * then the length, then the table. When a period runs past midnight on the last day, a spill-over
 * row is added to show its tail. Edits stay in the controls until SaveShift writes them in one
 * savepoint.
 */
#include "gui/attendance/AttendanceShiftView.h"

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/ShiftSchedule.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

namespace {

constexpr wchar_t kShiftViewLayout[] = L"AttendanceShiftView.xml";
constexpr wchar_t kShiftListItemLayout[] = L"AttendanceShiftListItem.xml";
constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabName[] = L"lab_name";

constexpr wchar_t kSaveFailedText[] = L"Save data faild!";
constexpr wchar_t kShiftNameEmptyText[] = L"Please enter the shift name.";
constexpr wchar_t kShiftNameExistsText[] = L"The shift name has already existed!";

// The cycle units in the order the unit combo offers them.
struct CycleUnitChoice {
  LPCTSTR text;
  int cycleType;
};
// The first entry is what the page falls back to, as the code selects position 0 for a cleared
// editor or an unknown unit. Stored shifts are matched by cycleType, not by position.
constexpr CycleUnitChoice kCycleUnits[] = {{L"Week(s)", kCycleWeek}, {L"Day(s)", kCycleDay}, {L"Month(s)", kCycleMonth}};

// Lengths the length combo offers for a unit (0 for an unknown unit).
int MaxCycleTimes(int cycleType) {
  // GetCycleRowCount turns these into table rows: 52 weeks make 364 rows and 12 months make 372.
  switch (cycleType) {
    case kCycleDay: return 31;
    case kCycleWeek: return 52;
    case kCycleMonth: return 12;
    default: return 0;
  }
}

constexpr LPCTSTR kWeekdayNames[] = {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"};

// The tag carries the value that the getters read back, such as a unit or a timetable ID.
// Translation is switched off for stored names and plain numbers.
CListLabelElementUI* NewComboItem(LPCTSTR text, UINT_PTR tag, bool translate) {
  auto* item = new CListLabelElementUI;
  item->SetText(text);
  item->SetTag(tag);
  item->SetAutoTransText(translate);
  return item;
}

// Whether a period placed on a day runs past its midnight.
bool PeriodCrossesMidnight(const TimeTableInfo& info, bool* valid) {
  COleDateTime start;
  COleDateTime end;
  *valid = GetPeriodWorkTimes(info, &start, &end);
  // A time that does not parse also gives false, so callers that need to tell the two apart have
  // to look at valid.
  return *valid && CDateTimeRange(start, end).CrossesMidnight();
}

}  // namespace

// ---------------------------------------------------------- CAttendanceShiftListItem

CAttendanceShiftListItem::CAttendanceShiftListItem(const ShiftInfo& info, CPaintManagerUI* manager)
    : CListItemBase(manager, kShiftListItemLayout) {
  if (CControlUI* id = FindRowControl(kLabId)) {
    id->SetText(FormatWString(L"%d", info.ID).c_str());
    id->SetTag(static_cast<UINT_PTR>(info.ID));
  }
  if (CControlUI* name = FindRowControl(kLabName)) name->SetText(info.Name);
}

int CAttendanceShiftListItem::GetId() const {
  CControlUI* id = FindRowControl(kLabId);
  return id ? static_cast<int>(id->GetTag()) : -1;
}

// ---------------------------------------------------------- CAttendanceShiftView

CAttendanceShiftView::CAttendanceShiftView(CPaintManagerUI* manager) : CAttendancePage(manager, kShiftViewLayout) {}

void CAttendanceShiftView::InitPage() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    // The controls have to be found first, as filling the unit combo returns at once while its
    // pointer is null.
    BindControls();
    FillCycleUnitCombo();
  });
}

void CAttendanceShiftView::BindControls() {
  m_pBtnNew = FindPageControl<CButtonUI>(L"shift_btn_new", L"Button");
  m_pBtnDelete = FindPageControl<CButtonUI>(L"shift_btn_delete", L"Button");
  m_pEditSearch = FindPageControl<CEditUI>(L"shift_edit_search", L"Edit");
  m_pBtnSearch = FindPageControl<CButtonUI>(L"shift_btn_search", L"Button");
  m_pListShift = FindPageControl<CListUI>(L"shift_list_shift", L"List");
  m_pEditName = FindPageControl<CEditUI>(L"shift_edit_name", L"Edit");
  m_pComboCycleTimes = FindPageControl<CComboUI>(L"shift_combo_cycle_times", L"Combo");
  m_pComboCycleUnit = FindPageControl<CComboUI>(L"shift_combo_cycle_unit", L"Combo");
  m_pComboTimetable = FindPageControl<CComboUI>(L"shift_combo_timetable", L"Combo");
  m_pBtnClear = FindPageControl<CButtonUI>(L"shift_btn_clear", L"Button");
  m_pListCycleTable = FindPageControl<CListUI>(L"shift_list_cycle_table", L"List");
  m_pBtnConfirm = FindPageControl<CButtonUI>(L"btn_confirm", L"Button");
  m_pBtnCancel = FindPageControl<CButtonUI>(L"btn_cancel", L"Button");
}

// Adds the units without emptying the combo, so a second call would list them twice. InitPage
// makes the only call.
void CAttendanceShiftView::FillCycleUnitCombo() {
  if (!m_pComboCycleUnit) return;
  for (const CycleUnitChoice& unit : kCycleUnits) {
    m_pComboCycleUnit->Add(NewComboItem(unit.text, static_cast<UINT_PTR>(unit.cycleType), true));
  }
  // The last argument asks for the select notification, which Dispatch turns into
  // OnCycleUnitChanged; that fills the combo of lengths.
  m_pComboCycleUnit->SelectItem(0, false, true);
}

void CAttendanceShiftView::Refresh() {
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] {
    if (m_pComboCycleUnit) m_pComboCycleUnit->SelectItem(0, false, true);
    FillTimetableCombo();
    LoadShiftList();
    // LoadShiftList selects its row without a notification, so the editor has to be filled by this
    // call.
    ShowSelectedShift();
  });
}

void CAttendanceShiftView::FillTimetableCombo() {
  if (!m_pComboTimetable) return;
  // Read first: a database error leaves the combo as it was.
  const std::vector<TimeTableInfo> periods = CTimeTableManager::GetInstance()->GetTimeTableList(0, 0, L"");
  m_pComboTimetable->RemoveAll();
  for (const TimeTableInfo& period : periods) {
    m_pComboTimetable->Add(NewComboItem(period.Name, static_cast<UINT_PTR>(period.ID), false));
  }
  // Selects the last period. With no periods the index is -1, nothing is selected, and
  // GetSelectedTimeTableID returns -1.
  m_pComboTimetable->SelectItem(m_pComboTimetable->GetCount() - 1, false, true);
}

CString CAttendanceShiftView::GetSearchText() const {
  return m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
}

void CAttendanceShiftView::LoadShiftList() {
  if (!m_pListShift) return;
  // Read before the list is emptied, so that a failing read leaves the old rows in place.
  const std::vector<ShiftInfo> shifts = CShiftManager::GetInstance()->GetShiftList(GetSearchText());
  m_pListShift->RemoveAll();
  for (const ShiftInfo& shift : shifts) {
    auto* row = new CAttendanceShiftListItem(shift, GetManager());
    if (row->GetControl()) m_pListShift->Add(row->GetControl());
    else delete row;
  }
  const int count = m_pListShift->GetCount();
  // For five shifts, kSelectLastShift gives index 4; for an empty list it gives -1, which selects
  // nothing. In the remaining case the row last chosen is taken again.
  const int index = m_selection == kSelectFirstShift  ? 0
                    : m_selection == kSelectLastShift ? count - 1
                                                      : m_nListIndex;
  // No notification, so the editor keeps what it shows. Callers that want the newly selected shift
  // in the editor call ShowSelectedShift themselves, and the delete button is updated here.
  m_pListShift->SelectItem(index, false, false);
  UpdateDeleteButton();
}

void CAttendanceShiftView::UpdateDeleteButton() {
  if (m_pBtnDelete) m_pBtnDelete->SetEnabled(GetSelectedShiftID() != kDefaultShiftID);
}

// Minus one stands for no selection. SaveShift takes any ID below 1 as a new shift, which is how
// NewShift switches the editor to adding.
int CAttendanceShiftView::GetSelectedShiftID() const {
  if (!m_pListShift) return -1;
  auto* row = dynamic_cast<CAttendanceShiftListItem*>(
      CListItemBase::FromLiveTag(m_pListShift->GetItemAt(m_pListShift->GetCurSel())));
  return row ? row->GetId() : -1;
}

int CAttendanceShiftView::GetCycleUnit() const {
  if (!m_pComboCycleUnit) return 0;
  CControlUI* item = m_pComboCycleUnit->GetItemAt(m_pComboCycleUnit->GetCurSel());
  return item ? static_cast<int>(item->GetTag()) : 0;
}

int CAttendanceShiftView::GetCycleTimes() const {
  // The lengths are listed from 1 without gaps, so the position gives the value: position 2 is a
  // length of 3. With nothing selected, -1 becomes 0 and the table gets no rows.
  return m_pComboCycleTimes ? m_pComboCycleTimes->GetCurSel() + 1 : 0;
}

int CAttendanceShiftView::GetSelectedTimeTableID() const {
  if (!m_pComboTimetable) return -1;
  CControlUI* item = m_pComboTimetable->GetItemAt(m_pComboTimetable->GetCurSel());
  return item ? static_cast<int>(item->GetTag()) : -1;
}

// The number of days in the cycle, without the spill-over row: 2 weeks give 14, 2 months give 62.
// A month counts 31 rows whatever the calendar says.
int CAttendanceShiftView::GetCycleRowCount() const {
  const int times = GetCycleTimes();
  switch (GetCycleUnit()) {
    case kCycleWeek: return times * 7;
    case kCycleMonth: return times * 31;
    default: return times;
  }
}

void CAttendanceShiftView::ShowSelectedShift() {
  ShiftInfo shift;
  const int id = GetSelectedShiftID();
  if (id > 0 && CShiftManager::GetInstance()->GetShiftByID(id, &shift)) {
    // Remembers the stored cycle, so that SaveShift can tell whether the length or unit was
    // changed and the plan rows need a new stamp.
    m_nShownCycleTimes = shift.CycleTimes;
    m_nShownCycleUnit = shift.CycleType;
    ShowShift(shift);
  } else {
    ClearEditor();
  }
}

void CAttendanceShiftView::ShowShift(const ShiftInfo& info) {
  if (m_pEditName) m_pEditName->SetText(info.Name);
  if (m_pComboCycleUnit) {
    int unit = 0;
    for (int i = 0; i < m_pComboCycleUnit->GetCount(); ++i) {
      if (static_cast<int>(m_pComboCycleUnit->GetItemAt(i)->GetTag()) == info.CycleType) {
        unit = i;
        break;
      }
    }
    // With a notification, because the lengths have to be refilled for this unit before one of
    // them can be selected below.
    m_pComboCycleUnit->SelectItem(unit, false, true);
  }
  // A stored length of 3 is at position 2; 0 and 1 both select the first entry. No notification is
  // sent, as it would build a table without periods just before the real one is filled.
  if (m_pComboCycleTimes) m_pComboCycleTimes->SelectItem(info.CycleTimes > 1 ? info.CycleTimes - 1 : 0, false, false);
  if (m_pComboTimetable) m_pComboTimetable->SelectItem(m_pComboTimetable->GetCount() - 1, false, true);
  RefreshCycleTable();
}

void CAttendanceShiftView::ClearEditor() {
  if (m_pEditName) m_pEditName->SetText(L"");
  if (m_pComboCycleUnit) m_pComboCycleUnit->SelectItem(0, false, true);
  if (m_pComboCycleTimes) m_pComboCycleTimes->SelectItem(0, false, false);
  if (m_pComboTimetable) m_pComboTimetable->SelectItem(m_pComboTimetable->GetCount() - 1, false, false);
  RefreshCycleTable();
}

void CAttendanceShiftView::RefreshCycleTable() {
  const int periodId = GetSelectedTimeTableID();
  // Without a selected period, or when it is no longer stored, the table is left as it is. The
  // null argument below asks only whether the period exists.
  if (periodId < 1) return;
  if (CTimeTableManager::GetInstance()->GetTimeTableByID(periodId, nullptr)) FillCycleTable(GetSelectedShiftID());
}

void CAttendanceShiftView::OnCycleUnitChanged(int index) {
  if (!m_pComboCycleUnit || !m_pComboCycleTimes) return;
  CControlUI* unit = m_pComboCycleUnit->GetItemAt(index);
  if (!unit) return;
  m_pComboCycleTimes->RemoveAll();
  const int lengths = MaxCycleTimes(static_cast<int>(unit->GetTag()));
  for (int n = 1; n <= lengths; ++n) m_pComboCycleTimes->Add(NewComboItem(IntToWString(n).c_str(), 0, false));
  // The notification rebuilds the table through OnCycleTimesChanged, so changing the unit also
  // clears the placed periods from view.
  m_pComboCycleTimes->SelectItem(0, false, true);
}

// Shift ID 0 makes FillCycleTable skip the stored periods, so a new length starts with empty rows.
// The store is not touched until the shift is saved.
void CAttendanceShiftView::OnCycleTimesChanged() { FillCycleTable(0); }

CAttendanceShiftCycleTableListItem* CAttendanceShiftView::CreateCycleRow(int index) {
  if (index == 0) return nullptr;
  CString label;
  switch (GetCycleUnit()) {
    case kCycleDay:
      label = FormatWString(CTranslateManager::GetText(L"Day %d"), index).c_str();
      break;
    case kCycleWeek:
      // Row numbers start at 1 and the names repeat every seven rows: row 8 gives index 0, Monday
      // again. Months below work alike, with row 32 labelled as day 1.
      label = CTranslateManager::GetText(kWeekdayNames[(index - 1) % 7]).GetString();
      break;
    case kCycleMonth:
      label = FormatWString(CTranslateManager::GetText(L"Day %d"), (index - 1) % 31 + 1).c_str();
      break;
    default:
      break;
  }
  // The new row belongs to no list yet; the caller has to add its control to the table or delete
  // the row.
  return new CAttendanceShiftCycleTableListItem(index, label, GetManager());
}

CAttendanceShiftCycleTableListItem* CAttendanceShiftView::GetCycleRow(int position) const {
  if (!m_pListCycleTable) return nullptr;
  return dynamic_cast<CAttendanceShiftCycleTableListItem*>(
      CListItemBase::FromLiveTag(m_pListCycleTable->GetItemAt(position)));
}

// Searches by the row's own number, which is what the store keeps as INDEXID, whereas GetCycleRow
// goes by list position.
CAttendanceShiftCycleTableListItem* CAttendanceShiftView::FindCycleRow(int index) const {
  if (!m_pListCycleTable) return nullptr;
  for (int i = 0; i < m_pListCycleTable->GetCount(); ++i) {
    if (CAttendanceShiftCycleTableListItem* row = GetCycleRow(i); row && row->GetIndex() == index) return row;
  }
  return nullptr;
}

void CAttendanceShiftView::AppendSpillOverRow() {
  if (!m_pListCycleTable) return;
  // The row takes the next number, so after a cycle of one week it is row 8 and is labelled
  // Monday.
  CAttendanceShiftCycleTableListItem* row = CreateCycleRow(m_pListCycleTable->GetCount() + 1);
  if (!row) return;
  if (row->GetControl()) m_pListCycleTable->Add(row->GetControl());
  else delete row;
}

void CAttendanceShiftView::FillCycleTable(int shiftId) {
  if (!m_pListCycleTable) return;
  // Read first: a database error leaves the rows on show as they were.
  std::list<CycleTableInfo> placed;
  if (shiftId >= 1 && m_pComboCycleTimes) placed = CShiftManager::GetInstance()->GetShiftTimeTables(shiftId);
  m_pListCycleTable->RemoveAll();
  if (!m_pComboCycleTimes) return;
  const int rows = GetCycleRowCount();
  for (int i = 1; i <= rows; ++i) {
    CAttendanceShiftCycleTableListItem* row = CreateCycleRow(i);
    if (row && row->GetControl()) m_pListCycleTable->Add(row->GetControl());
    else delete row;
  }
  for (const CycleTableInfo& entry : placed) {
    CAttendanceShiftCycleTableListItem* row = FindCycleRow(entry.INDEXID);
    // A stored entry whose day has no row in the table is passed over.
    if (!row) continue;
    bool valid = false;
    const bool crosses = PeriodCrossesMidnight(entry.TimeTable, &valid);
    if (!valid) continue;
    // The extra row has to be there before AddPeriod paints, because the tail is drawn by
    // repainting the next row.
    if (crosses && !row->GetNextRow()) AppendSpillOverRow();
    row->AddPeriod(entry.TimeTable);
  }
}

void CAttendanceShiftView::DropSpillOverRowAfter(CAttendanceShiftCycleTableListItem* row, bool whenNothingCrosses) {
  if (!m_pListCycleTable || !row) return;
  const int count = m_pListCycleTable->GetCount();
  const int position = m_pListCycleTable->GetItemIndex(row->GetControl());
  // Goes on only when exactly one row follows the given one. In a week with a spill-over row there
  // are 8 rows, and only the row at position 6 passes.
  if (count == 0 || count != position + 2) return;
  if (whenNothingCrosses && row->HasPeriodCrossingMidnight()) return;
  // The last row goes only if it lies beyond the cycle. In a plain week the sixth row passes the
  // test above too, but 7 is not less than 7, so Sunday stays.
  if (GetCycleRowCount() < count) m_pListCycleTable->RemoveAt(count - 1);
}

void CAttendanceShiftView::OnCycleRowClick(CAttendanceShiftCycleTableListItem* row) {
  if (!row || !m_pListCycleTable) return;
  const int position = m_pListCycleTable->GetItemIndex(row->GetControl());
  if (position < 0 || position + 1 > GetCycleRowCount()) return;  // the spill-over row takes no period
  const int periodId = GetSelectedTimeTableID();
  TimeTableInfo period;
  if (periodId < 1 || !CTimeTableManager::GetInstance()->GetTimeTableByID(periodId, &period)) return;
  bool valid = false;
  if (PeriodCrossesMidnight(period, &valid) && !row->GetNextRow()) AppendSpillOverRow();
  row->AddPeriod(period);
  // Placing the period may have pushed out one that crossed midnight, or may have been refused, so
  // the extra row is dropped unless a period on this row still needs it.
  DropSpillOverRowAfter(row, true);
}

void CAttendanceShiftView::OnCycleRowDelete(CButtonUI* button) {
  auto* row = RowItemOf<CAttendanceShiftCycleTableListItem>(this, button);
  if (!row) return;
  row->ClearPeriods();
  // The row was just emptied, so there is no need to ask whether one of its periods crosses
  // midnight.
  DropSpillOverRowAfter(row, false);
}

void CAttendanceShiftView::ClearAllPeriods() {
  if (ShowMessage(L"Are you sure you want to clear all period?", MB_YESNO) != IDYES) return;
  if (!m_pListCycleTable) return;
  for (int i = 0; i < m_pListCycleTable->GetCount(); ++i) {
    if (CAttendanceShiftCycleTableListItem* row = GetCycleRow(i)) row->ClearPeriods();
  }
  const int count = m_pListCycleTable->GetCount();
  // One removal is enough, since a spill-over row is appended only when the last row needs a row
  // after it.
  if (count >= 1 && GetCycleRowCount() < count) m_pListCycleTable->RemoveAt(count - 1);
}

void CAttendanceShiftView::NewShift() {
  // Without a notification: the remembered row stays the one to go back to
  // when the new shift is cancelled.
  if (m_pListShift) m_pListShift->SelectItem(-1, false, false);
  ClearEditor();
}

void CAttendanceShiftView::CancelEdit() {
  if (GetSelectedShiftID() < 1) {
    // The notification leads to OnShiftSelected, which loads the remembered shift back into the
    // editor.
    if (m_pListShift) m_pListShift->SelectItem(m_nListIndex, false, true);
  } else {
    ShowSelectedShift();
  }
}

void CAttendanceShiftView::Search() {
  const int selected = GetSelectedShiftID();
  LoadShiftList();
  // If the same shift is still selected after the search, the editor is not reloaded and unsaved
  // changes remain.
  if (GetSelectedShiftID() != selected) ShowSelectedShift();
}

void CAttendanceShiftView::OnShiftSelected(int newIndex, int) {
  // A cleared selection is not remembered, so CancelEdit still has a row to return to.
  if (newIndex >= 0) m_nListIndex = newIndex;
  ShowSelectedShift();
  UpdateDeleteButton();
}

bool CAttendanceShiftView::AddShiftAllowed(const ShiftInfo& info) {
  if (info.Name.IsEmpty()) {
    ShowMessage(kShiftNameEmptyText);
    return false;
  }
  if (CShiftManager::GetInstance()->GetShiftCountByName(info.Name)) {
    ShowMessage(kShiftNameExistsText);
    return false;
  }
  return true;
}

bool CAttendanceShiftView::ModifyShiftAllowed(const ShiftInfo& info) {
  if (info.Name.IsEmpty()) {
    ShowMessage(kShiftNameEmptyText);
    return false;
  }
  ShiftInfo stored;
  if (!CShiftManager::GetInstance()->GetShiftByID(info.ID, &stored)) {
    ShowMessage(L"The shift is not exist in database.");
    return false;
  }
  // The name is looked up only when it was changed; otherwise the shift's own stored name would
  // count as a duplicate.
  if (stored.Name != info.Name && CShiftManager::GetInstance()->GetShiftCountByName(info.Name)) {
    ShowMessage(kShiftNameExistsText);
    return false;
  }
  return true;
}

bool CAttendanceShiftView::SaveCycleTable(int shiftId) {
  if (!m_pListCycleTable) return false;
  std::list<CycleTableInfo> rows;
  for (int i = 0; i < m_pListCycleTable->GetCount(); ++i) {
    CAttendanceShiftCycleTableListItem* row = GetCycleRow(i);
    if (!row) continue;
    for (int periodId : row->GetPeriodIDs()) {
      CycleTableInfo entry;
      entry.INDEXID = row->GetIndex();
      entry.ShiftID = shiftId;
      entry.TimeTableID = periodId;
      rows.push_back(entry);
    }
  }
  CShiftManager* shifts = CShiftManager::GetInstance();
  // The old rows are deleted before the new ones are inserted, and a failed delete stops the
  // insert. If the insert fails, SaveShift throws, so that its savepoint takes back the delete as
  // well.
  return shifts->DeleteCycleTableByShift(shiftId) && shifts->InsertCycleTable(&rows);
}

void CAttendanceShiftView::SaveShift() {
  ShiftInfo info;
  info.ID = GetSelectedShiftID();
  info.Name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  info.CycleType = GetCycleUnit();
  info.CycleTimes = GetCycleTimes();
  // With no shift selected the ID is -1, so the shift is added; a selected shift is changed.
  const bool adding = info.ID < 1;
  if (adding ? !AddShiftAllowed(info) : !ModifyShiftAllowed(info)) return;

  // The shift row, its cycle rows and the re-stamp of its plan rows are one
  // change: all of it is written, or none.
  const bool cycleChanged = !adding && (info.CycleTimes != m_nShownCycleTimes || info.CycleType != m_nShownCycleUnit);
  int id = info.ID;
  const bool saved = orvo::store::RunInSavepoint([&] {
    CShiftManager* shifts = CShiftManager::GetInstance();
    if (adding) {
      // The cycle rows need the ID of the new shift, so the shift is inserted first and its ID is
      // kept for the steps that follow.
      id = shifts->InsertShift(&info);
      if (id < 1) throw std::runtime_error("the shift was not added");
    } else if (shifts->UpdateShift(&info) < 0) {
      // Throwing is how a step reports failure to the savepoint, which then returns false. Only a
      // negative result counts, so an update that reports 0 goes through.
      throw std::runtime_error("the shift was not changed");
    }
    if (!SaveCycleTable(id)) throw std::runtime_error("the cycle table was not written");
    if (cycleChanged &&
        CAttendanceStatisticsManager::GetInstance()->UpdateCycleTableIndexByShift(id, info.CycleTimes, info.CycleType) <
            0) {
      throw std::runtime_error("the plan rows were not re-stamped");
    }
  });
  if (!saved) {
    GetLogger()->Error(L"%s:saving shift %d (%s) failed", LOG_FUNC, info.ID, info.Name.GetString());
    ShowMessage(kSaveFailedText);
    return;
  }
  // Done only after a successful save; otherwise a second try would find no change and skip the
  // re-stamp.
  if (cycleChanged) {
    m_nShownCycleTimes = info.CycleTimes;
    m_nShownCycleUnit = info.CycleType;
  }
  m_selection = adding ? kSelectLastShift : kSelectRememberedShift;
  ShowMessage(adding ? L"Add shift succeed." : L"Modify shift succeed.");
  LoadShiftList();
}

void CAttendanceShiftView::DeleteSelectedShift() {
  const int id = GetSelectedShiftID();
  if (id == -1) return;
  if (ShowMessage(L"Are you sure you want to delete this shift?", MB_YESNO) != IDYES) return;
  // A shift that schedules still use is refused before anything is deleted.
  if (CShiftScheduleManager::GetInstance()->GetShiftScheduleCountByShift(id)) {
    ShowMessage(L"Deleting failed.The shift is being used.");
    return;
  }
  const bool deleted = orvo::store::RunInSavepoint([&] {
    CShiftManager* shifts = CShiftManager::GetInstance();
    // The cycle rows go before the shift they belong to, and a failure in either step undoes both.
    if (!shifts->DeleteCycleTableByShift(id) || !shifts->DeleteShift(id)) {
      throw std::runtime_error("the shift was not deleted");
    }
  });
  if (!deleted) {
    ShowMessage(L"Deleting failed.");
    return;
  }
  // The remembered position may belong to the deleted row, so the list starts again at the first
  // shift.
  m_selection = kSelectFirstShift;
  Refresh();
}

bool CAttendanceShiftView::UpdateCursor(WPARAM, LPARAM lParam, BOOL&) {
  if (!m_pListCycleTable) return false;
  // The casts to short keep the sign, so a negative coordinate does not turn into a large positive
  // one.
  const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  const RECT table = m_pListCycleTable->GetPos();
  for (int i = 0; i < m_pListCycleTable->GetCount(); ++i) {
    CControlUI* row = m_pListCycleTable->GetItemAt(i);
    if (!row) continue;
    const RECT rc = row->GetPos();
    // Cuts the row to the part visible inside the table. With the table ending at 400 and a row
    // from 380 to 420, only 380 to 400 counts; a row scrolled out of view is left out below.
    const RECT shown{std::max(table.left, rc.left), std::max(table.top, rc.top), std::min(table.right, rc.right),
                     std::min(table.bottom, rc.bottom)};
    if (shown.left >= shown.right || shown.top >= shown.bottom) continue;
    if (pt.x >= shown.left && pt.x < shown.right && pt.y >= shown.top && pt.y < shown.bottom) return true;
  }
  return false;
}

void CAttendanceShiftView::Notify(TNotifyUI& msg) {
  // Ignores controls outside this page, since their notifications can arrive here too.
  if (!msg.pSender || !IsInSubtree(this, msg.pSender)) return;
  RunGuarded(GetOwnerWindow(), LOG_FUNC, [&] { Dispatch(msg); });
}

void CAttendanceShiftView::Dispatch(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  const bool itemSelect = msg.sType == DUI_MSGTYPE_ITEMSELECT;
  const CDuiString name = sender->GetName();
  // Fixed controls are compared by pointer, with a null test for those the layout lacks. Controls
  // inside the table rows are matched by name further down, because each row has its own and rows
  // come and go.
  if (click && m_pBtnNew && sender == m_pBtnNew) {
    NewShift();
  } else if (click && m_pBtnDelete && sender == m_pBtnDelete) {
    DeleteSelectedShift();
  } else if (itemSelect && m_pComboCycleUnit && sender == m_pComboCycleUnit) {
    OnCycleUnitChanged(m_pComboCycleUnit->GetCurSel());
  } else if (itemSelect && m_pComboCycleTimes && sender == m_pComboCycleTimes) {
    OnCycleTimesChanged();
  } else if (itemSelect && m_pListShift && sender == m_pListShift) {
    OnShiftSelected(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
  } else if (click && m_pBtnConfirm && sender == m_pBtnConfirm) {
    SaveShift();
  } else if (click && m_pBtnCancel && sender == m_pBtnCancel) {
    CancelEdit();
  } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && name == kItemAttendanceCycleTable &&
             sender->GetInterface(L"ListContainerElement")) {
    OnCycleRowClick(RowItemOf<CAttendanceShiftCycleTableListItem>(this, sender));
  } else if (click && name == kItemAttendanceCycleTableBtnDelete) {
    OnCycleRowDelete(ControlAs<CButtonUI>(sender, L"Button"));
  } else if (click && m_pBtnClear && sender == m_pBtnClear) {
    ClearAllPeriods();
  } else if (click && m_pBtnSearch && sender == m_pBtnSearch) {
    Search();
  }
}
