#pragma once
// What the access module's record logs share (door access log, re-check
// log, temperature log, alarm log): a page of the main window with a list of
// records loaded a page at a time, a select-all box over the rows' check
// boxes, a time range, a search text, a page-size combo and the paging bar.
//
// Every page binds its controls inside itself (other pages of the main
// window use some of the same names) and acts only on notifications from
// its own subtree. Store errors never end the program: a failed read shows
// an empty list and the labels of what is known, and the operator is told
// once per load.
#include <functional>
#include <vector>

#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"

// The names of a page's shared controls (null: the page has none).
struct RecordLogControlNames {
  LPCTSTR list;
  LPCTSTR checkAll;
  LPCTSTR searchEdit;
  LPCTSTR timeFrom;
  LPCTSTR timeTo;
  LPCTSTR labTotal;
  LPCTSTR labPage;
  LPCTSTR comboPage;
  LPCTSTR editPageGo;
  LPCTSTR btnFirst;
  LPCTSTR btnPrevious;
  LPCTSTR btnNext;
  LPCTSTR btnLast;
  LPCTSTR btnPageGo;
  // The check box of a row.
  LPCTSTR rowCheck;
};

// The helper of one record row: the row's check box and its record ID (the
// tag of its ID label).
class CRecordRowItem : public CListItemBase {
 public:
  CRecordRowItem(CPaintManagerUI* manager, LPCTSTR rowLayout, LPCTSTR checkName, LPCTSTR idLabelName);

  bool IsChecked() const;
  // Ticks or clears the row's box ("selectchanged" is raised).
  void SetCheck(bool state);
  // The record ID; -1 without the ID label.
  int GetId() const;
  // Shows the ID in the ID label and keeps it as the label's tag.
  void SetId(int id);
  // Sets / reads the text of a label of the row (nothing without it).
  void SetLabel(LPCTSTR name, const CString& text);
  CString GetLabel(LPCTSTR name) const;

 private:
  COptionUI* CheckBox() const;

  LPCTSTR m_checkName;
  LPCTSTR m_idLabelName;
};

class CRecordLogPage : public CBaseView {
 public:
  // Builds the layout (no builder callback) and adds it as the only child;
  // the page receives the window's notifications from now on.
  CRecordLogPage(CPaintManagerUI* manager, LPCTSTR layout, const RecordLogControlNames& names, int defaultPageSize);

  LPVOID GetInterface(LPCTSTR name) override;
  void DoInit() override {}

  int GetPage() const { return m_pager.GetPage(); }
  int GetPageCount() const { return m_pager.GetPageCount(); }
  int GetTotal() const { return m_pager.GetTotal(); }
  int GetPageSize() const { return m_pager.GetPageSize(); }
  CListUI* GetList() const { return m_pList; }
  // The helpers of the rows shown, in list order.
  std::vector<CRecordRowItem*> Rows() const;

 protected:
  // Binds the shared controls inside the page: the page-go edit takes
  // digits only, the time range becomes today 00:00:00 to 23:59:59.
  void BindShared();
  bool IsBound() const { return m_bBound; }

  // Loads the current page: the list is emptied and the select-all box
  // cleared, the page size read from the combo, then LoadRows fills the
  // list (stepping to the last page there is when the page ran empty), and
  // the labels and the list's scroll position follow.
  void LoadCurrentPage();
  // Reads the records [offset, offset + count) under the filters the page
  // holds and adds a row for each; answers the rows added and sets *total
  // to the number of all matching records. The reads come before any row
  // is added, so a store error (which passes to the caller) leaves the
  // list empty.
  virtual int LoadRows(int offset, int count, int* total) = 0;
  // Adds a filled row helper's row control to the list; a helper whose row
  // could not be built is deleted (false).
  bool AddRow(CRecordRowItem* item);

  // The paging buttons, when sender is one of them (true): first, previous,
  // next and last load a page that changed; go always loads, and a typed
  // number outside the pages shows page 1 with the edit showing "1" (or
  // emptied, when goClearsEdit).
  bool HandlePagingClick(CControlUI* sender, bool goClearsEdit = false);
  // A page size was chosen: page 1, the go edit emptied, and a reload when
  // the choice differs from the last one acted on.
  void OnPageSizeChosen();
  bool IsPageSizeCombo(CControlUI* sender) const { return sender && sender == m_pComboPage; }

  // Select-all: every row's box takes the state (the rows' own notices
  // meanwhile do not reach SyncSelectAll); a row's box changed: cleared
  // clears the select-all box, ticked ticks it when every row is ticked
  // (both without a notice).
  void SetAllRowsChecked(bool state);
  void SyncSelectAll(bool rowState);
  bool IsSelectAllBox(CControlUI* sender) const { return sender && sender == m_pCheckAll; }
  bool IsSelectAllChecked() const;
  // A row's check box of this page (named as the page's rows name it).
  bool IsRowCheck(CControlUI* sender) const;
  bool IsApplyingSelectAll() const { return m_bApplyingSelectAll; }

  // Deletes the checked rows' records after the operator's yes; a failure
  // (answered false, or a store error) shows failText; the page reloads
  // in every case.
  void DeleteCheckedRows(const std::function<bool(const std::vector<int>&)>& remove, LPCTSTR failText);
  // Clears the whole table after the operator's yes, on a worker behind the
  // wait dialog; a failure shows failText and keeps the list, success
  // reloads.
  void ClearAllRecords(const std::function<bool()>& clear, LPCTSTR failText);
  // Opens the snapshot of the row whose button was clicked.
  void OpenRowSnapshot(CControlUI* button, LPCTSTR snapshotLabel);

  // Whether a notice is this page's to handle: it has a sender inside the
  // page.
  bool IsOwnNotice(const TNotifyUI& msg) const;

  // The filters held by the controls.
  CString TimeFromText() const;
  CString TimeToText() const;
  CString SearchText() const;
  void EmptySearch();
  void EmptyPageGo();
  // today 00:00:00 .. 23:59:59 in the time range.
  void ResetTimeRange();

  HWND Owner() const;

  CListUI* m_pList = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CDateTimeUI* m_pTimeFrom = nullptr;
  CDateTimeUI* m_pTimeTo = nullptr;
  CLabelUI* m_pLabTotal = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  CComboExUI* m_pComboPage = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CButtonUI* m_pBtnFirst = nullptr;
  CButtonUI* m_pBtnPrevious = nullptr;
  CButtonUI* m_pBtnNext = nullptr;
  CButtonUI* m_pBtnLast = nullptr;
  CButtonUI* m_pBtnPageGo = nullptr;
  CPager m_pager;

 private:
  void ShowPageLabels();

  RecordLogControlNames m_names;
  int m_nPageSizeChoice = -1;
  bool m_bBound = false;
  bool m_bApplyingSelectAll = false;
};

// A control of the page by name, as the kind its interface names; null when
// it is missing or of another kind.
template <class T>
T* FindPageControl(CContainerUI* page, LPCTSTR name, LPCTSTR kind) {
  CControlUI* c = name ? page->FindSubControl(name) : nullptr;
  return c ? static_cast<T*>(c->GetInterface(kind)) : nullptr;
}

// A combo of the page by name, showing its first item when none is chosen
// yet (no notice); null when it is missing.
CComboExUI* FindPageCombo(CContainerUI* page, LPCTSTR name);

// A date-time control's value as "%Y-%m-%d %H:%M:%S" (empty without one).
CString DateTimeControlText(CDateTimeUI* control);
// Sets a date-time control to today at the given time of day.
void SetToday(CDateTimeUI* control, int hour, int minute, int second);
