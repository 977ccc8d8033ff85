#pragma once
// The behaviour the attendance list pages share: one page of records as
// list rows, a search box, a paging bar with a page-size choice, a check-all
// box, add and delete-ticked buttons, and per row a check box, an edit and a
// delete button. A page derives CAttendanceListPage, names its controls and
// texts, reads and deletes its records through its facade, opens its dialog
// and builds its rows (CAttendanceListItem); the rest is here.
//
// Adding a list page:
//   class CMyView : public CAttendanceListPage {
//    public:
//     explicit CMyView(CPaintManagerUI* pm) : CAttendanceListPage(pm, L"MyView.xml", kMyNames, kMyTexts) {}
//    protected:
//     int ReadPage(int offset, int count, const CString& search) override;   // keep the records
//     int ReadCount(const CString& search) override;
//     void AddRows() override;                                              // AddRow(new CMyListItem(...))
//     bool DeleteRecords(const std::vector<int>& ids) override;
//     bool DeleteRecord(int id) override;
//     int ShowDialog(CAttendanceListItem* row) override;                    // null: add
//   };
// and give it its tab in AttendanceView.cpp.
//
// Everything runs on the GUI thread. Each notification, InitPage and
// Refresh run under the store-error guard: a database error is logged and
// shown, and the page stays usable.
#include <vector>

#include "gui/attendance/AttendancePage.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"

// The names of a list page's controls and of the controls of its rows.
struct AttendanceListNames {
  LPCTSTR list;          // CListUI
  LPCTSTR checkAll;      // COptionUI
  LPCTSTR btnNew;        // CButtonUI ...
  LPCTSTR btnDelete;
  LPCTSTR btnSearch;
  LPCTSTR btnReset;
  LPCTSTR btnFirstPage;
  LPCTSTR btnPrevPage;
  LPCTSTR btnNextPage;
  LPCTSTR btnLastPage;
  LPCTSTR btnPageGo;
  LPCTSTR editSearch;    // CEditUI
  LPCTSTR comboPage;     // CComboExUI; item texts start with the page size and "/"
  LPCTSTR editPageGo;    // CEditUI, digits only
  LPCTSTR labCount;      // CLabelUI: the number of matching records
  LPCTSTR labPage;       // CLabelUI: "page/page count"
  // Row layout.
  LPCTSTR rowRoot;       // CListContainerElementUI (double-click opens the record)
  LPCTSTR rowCheckBox;   // COptionUI
  LPCTSTR rowId;         // CLabelUI whose tag is the record ID
  LPCTSTR rowEdit;       // CButtonUI
  LPCTSTR rowDelete;     // CButtonUI
};

// The page's questions and failure text of its deletes.
struct AttendanceListTexts {
  LPCTSTR deleteOne;     // "Are you sure you want to delete this ...?"
  LPCTSTR deleteMany;    // "Are you sure you want to delete these ...?"
  LPCTSTR deleteFailed;  // "Deleting ... failed."
};

// Where a page departs from the common behaviour.
struct AttendanceListRules {
  bool reloadAfterFailedBatchDelete = true;  // delete-ticked reloads also after a failure
  bool reloadAfterFailedDelete = false;      // a row's delete reloads also after a failure
  bool searchKeepsPage = false;              // search reloads the current page, not page 1
  bool checkAllFollowsRows = false;          // ticking rows by hand ticks the check-all box
  bool openOnDoubleClick = true;             // a double-clicked row opens its record
  bool onlyWhileVisible = false;             // notifications count only while the page is shown
};

inline constexpr int kAttendanceDefaultPageSize = 14;
inline constexpr wchar_t kSelectObjectsText[] = L"Please select the objects you want to operate.";

// One row of a list page: builds the row layout, becomes the tag of the row,
// of its check box and of its edit and delete buttons, and lives as long as
// the row.
class CAttendanceListItem : public CListItemBase {
 public:
  CAttendanceListItem(CPaintManagerUI* manager, LPCTSTR rowLayout, const AttendanceListNames& names);

  CListContainerElementUI* GetControl() const { return GetRow(); }
  // The row check box (notification on).
  void SetChecked(bool checked);
  bool IsChecked() const;
  // The tag of the ID label; 0 without the label.
  int GetId() const;

 protected:
  // Sets the ID label's tag and text.
  void SetIdLabel(int id, const CString& text);
  // A label of the row (nothing when missing).
  void SetLabel(LPCTSTR name, const CString& text);

 private:
  COptionUI* m_pCheckBox = nullptr;
  CLabelUI* m_pId = nullptr;
};

class CAttendanceListPage : public CAttendancePage {
 public:
  CAttendanceListPage(CPaintManagerUI* manager, LPCTSTR layout, const AttendanceListNames& names,
                      const AttendanceListTexts& texts, AttendanceListRules rules = {});

  // Binds the controls and loads the first page.
  void InitPage() override;
  // Every row with a row item ticked or cleared (the rows notify).
  virtual void SetAllChecked(bool checked);
  // The dialog in add mode; reloads when it saved.
  virtual void AddItem();
  virtual void DeleteCheckedItems();
  // Page 1 (unless the page keeps its page) with the search box's text.
  virtual void Search();
  // Empties the search box; the rows stay until the next load.
  virtual void ResetSearch();
  // A row's check box changed (only on pages whose check-all box follows
  // the rows): the check-all box follows, without notifying.
  virtual void OnItemCheckChanged(CAttendanceListItem* row);
  // The row's dialog from its edit button.
  virtual void EditItem(CButtonUI* button);
  virtual void DeleteItem(CButtonUI* button);
  // The row's dialog from a double click.
  virtual void OpenItem(CAttendanceListItem* row);

  // The reload of the tab host: the current page again.
  void Refresh() override;
  void LoadPage();
  void Notify(TNotifyUI& msg) override;
  // The ticked rows, in list order.
  std::vector<CAttendanceListItem*> GetCheckedItems() const;
  // Whether the list has rows and every row is ticked.
  bool AreAllRowsChecked() const;

  CListUI* GetList() const { return m_pList; }
  const CPager& GetPager() const { return m_pager; }
  const CString& GetSearchText() const { return m_sSearch; }

 protected:
  // Reads one page of records matching the search text and keeps them;
  // answers how many it read.
  virtual int ReadPage(int offset, int count, const CString& search) = 0;
  // The number of records that match the search text.
  virtual int ReadCount(const CString& search) = 0;
  // Builds one row per kept record, in order, with AddRow.
  virtual void AddRows() = 0;
  // The facade's deletes: true on success.
  virtual bool DeleteRecords(const std::vector<int>& ids) = 0;
  virtual bool DeleteRecord(int id) = 0;
  // Shows the page's dialog modally for the row's record (add mode without
  // a row); answers the close code (1 after a save).
  virtual int ShowDialog(CAttendanceListItem* row) = 0;
  // Asked before deleting rows that the operator confirmed (the ticked rows,
  // or the row of a row's delete button); a page that refuses says why and
  // answers false.
  virtual bool CanDelete(const std::vector<CAttendanceListItem*>& rows, bool rowButton);
  // After the rows of a load were added.
  virtual void AfterLoad() {}
  virtual void BindControls();
  void UpdatePageLabels();

  // Adds a row item's row to the list (a row item without a row is deleted).
  void AddRow(CAttendanceListItem* row);
  // The row item a row control (or a control of the row) of this page
  // belongs to; null for anything else.
  CAttendanceListItem* RowOf(CControlUI* control) const;
  void SetCheckAll(bool checked, bool notify);

  const AttendanceListNames& Names() const { return m_names; }
  CButtonUI* GetDeleteCheckedButton() const { return m_pBtnDelete; }

 private:
  void Dispatch(TNotifyUI& msg);
  void GoToPage();
  void OnPageSizeChosen();

  AttendanceListNames m_names;
  AttendanceListTexts m_texts;
  AttendanceListRules m_rules;

  CButtonUI* m_pBtnNew = nullptr;
  CButtonUI* m_pBtnDelete = nullptr;
  CButtonUI* m_pBtnSearch = nullptr;
  CButtonUI* m_pBtnReset = nullptr;
  CButtonUI* m_pBtnFirstPage = nullptr;
  CButtonUI* m_pBtnPrevPage = nullptr;
  CButtonUI* m_pBtnNextPage = nullptr;
  CButtonUI* m_pBtnLastPage = nullptr;
  CButtonUI* m_pBtnPageGo = nullptr;
  CLabelUI* m_pLabCount = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  CString m_sSearch;
  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CComboUI* m_pComboPage = nullptr;
  CPager m_pager{kAttendanceDefaultPageSize};
  int m_nLoadedPageSizeIndex = -1;
};
