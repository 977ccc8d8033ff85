#pragma once
// The shift page of the attendance tab (tab 4): on the left the list of
// shifts with a search box, on the right the editor of the selected shift:
// its name, cycle unit (days, weeks or months) and cycle length, and the
// cycle table, one row per day of the cycle with a timeline of 24 hour
// cells. The operator picks a period in a combo and clicks a row to place it
// there. Saving writes the shift with its cycle table in one transaction
// and, when the cycle changed, re-stamps the cycle index of the shift's plan
// rows; a shift that a schedule uses is never deleted.
#include <vector>

#include "data/attendance/Shift.h"
#include "gui/attendance/AttendancePage.h"
#include "gui/attendance/AttendanceShiftCycleTableListItem.h"

// One row of the shift list.
class CAttendanceShiftListItem : public CListItemBase {
 public:
  CAttendanceShiftListItem(const ShiftInfo& info, CPaintManagerUI* manager);
  CListContainerElementUI* GetControl() const { return GetRow(); }
  // The shift's ID; -1 without the ID label.
  int GetId() const;
};

// How the next load of the shift list picks its row.
enum ShiftListSelection { kSelectFirstShift = 0, kSelectLastShift = 1, kSelectRememberedShift = 2 };

class CAttendanceShiftView : public CAttendancePage {
 public:
  explicit CAttendanceShiftView(CPaintManagerUI* manager);

  // Binds the controls and fills the unit combo; reads no data.
  void InitPage() override;
  // Clears the shift selection and empties the editor: a new shift is one
  // week of seven empty rows.
  virtual void NewShift();
  virtual void SaveShift();
  // Drops the edits: the selected shift again from the database, or the
  // shift selected before a new one was begun.
  virtual void CancelEdit();
  virtual void DeleteSelectedShift();
  virtual void ClearAllPeriods();
  virtual void Search();
  virtual void OnShiftSelected(int newIndex, int oldIndex);
  // Refills the length combo for the unit and empties the rows.
  virtual void OnCycleUnitChanged(int index);
  virtual void OnCycleTimesChanged();
  // Places the period chosen in the combo on the row.
  virtual void OnCycleRowClick(CAttendanceShiftCycleTableListItem* row);
  virtual void OnCycleRowDelete(CButtonUI* button);

  // The tab host's reload: periods, shifts and the selected shift again.
  void Refresh() override;
  void Notify(TNotifyUI& msg) override;
  // The main window's mouse moves while the page is shown: true when the
  // point lies on the visible part of a cycle-table row, whose layout gives
  // it the hand cursor. The handled flag is left as it is.
  bool UpdateCursor(WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  int GetSelectedShiftID() const;
  int GetCycleUnit() const;
  int GetCycleTimes() const;
  int GetSelectedTimeTableID() const;
  int GetCycleRowCount() const;
  CListUI* GetShiftList() const { return m_pListShift; }
  CListUI* GetCycleTable() const { return m_pListCycleTable; }
  // The row of the cycle table at a list position (null when none).
  CAttendanceShiftCycleTableListItem* GetCycleRow(int position) const;
  // The first row whose number is index (null when none).
  CAttendanceShiftCycleTableListItem* FindCycleRow(int index) const;

 private:
  void BindControls();
  void FillCycleUnitCombo();
  void FillTimetableCombo();
  void LoadShiftList();
  void ShowSelectedShift();
  void ShowShift(const ShiftInfo& info);
  void ClearEditor();
  void RefreshCycleTable();
  void FillCycleTable(int shiftId);
  CAttendanceShiftCycleTableListItem* CreateCycleRow(int index);
  // Appends the row after the last day of the cycle (the part of a period
  // past the cycle's last midnight shows there).
  void AppendSpillOverRow();
  // Removes the spill-over row when `row` is the cycle's last day and
  // nothing of it runs past midnight any more.
  void DropSpillOverRowAfter(CAttendanceShiftCycleTableListItem* row, bool whenNothingCrosses);
  // Checks of a shift before it is written; each refusal says why.
  bool AddShiftAllowed(const ShiftInfo& info);
  bool ModifyShiftAllowed(const ShiftInfo& info);
  // Rewrites the shift's cycle rows from the cycle table (inside the
  // caller's transaction).
  bool SaveCycleTable(int shiftId);
  void UpdateDeleteButton();
  CString GetSearchText() const;
  void Dispatch(TNotifyUI& msg);

  CButtonUI* m_pBtnNew = nullptr;
  CButtonUI* m_pBtnDelete = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CButtonUI* m_pBtnSearch = nullptr;
  CListUI* m_pListShift = nullptr;
  CEditUI* m_pEditName = nullptr;
  CComboUI* m_pComboCycleTimes = nullptr;
  CComboUI* m_pComboCycleUnit = nullptr;
  CComboUI* m_pComboTimetable = nullptr;
  CButtonUI* m_pBtnClear = nullptr;
  CListUI* m_pListCycleTable = nullptr;
  CButtonUI* m_pBtnConfirm = nullptr;
  CButtonUI* m_pBtnCancel = nullptr;
  int m_nListIndex = 0;
  int m_nShownCycleTimes = 0;
  int m_nShownCycleUnit = 0;
  ShiftListSelection m_selection = kSelectFirstShift;
};
