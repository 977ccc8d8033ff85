#pragma once
// What the three report pages of the attendance module share (daily,
// monthly and re-check reports): a container of the main window's tree that
// builds its own layout and hears every notification of the window, one
// page of report lines in a list, a search box, a paging bar with a
// page-size choice and, on the daily and re-check pages, a check-all box
// that the row check boxes follow. A page names its controls, reads its
// lines (ReadPage, ReadCount; on any thread, touching no control), shows
// them (ShowRows) and adds its own notification lines (OnNotify).
//
// Pages act only on notifications whose sender lies inside their own
// subtree, and find their row items by type, so names shared with other
// pages of the window never reach the wrong page. Every notification,
// InitPage and Refresh run under the store-error guard: a database error is
// logged and shown, and the page stays as it was.
#include <vector>

#include "gui/attendance/AttendancePage.h"
#include "gui/attendance/PagingBar.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"

// The page-size entries the report pages offer start with this one.
inline constexpr int kReportDefaultPageSize = 20;
inline constexpr wchar_t kLoadingText[] = L"Loading, please wait...";
inline constexpr wchar_t kRowCheckBox[] = L"checkbox_item";

// The names of a report page's shared controls (null: the page has none).
struct ReportPageNames {
  LPCTSTR list;        // CListUI
  LPCTSTR checkAll;    // COptionUI
  LPCTSTR btnSearch;   // CButtonUI ...
  LPCTSTR btnReset;
  LPCTSTR btnFirstPage;
  LPCTSTR btnPrevPage;
  LPCTSTR btnNextPage;
  LPCTSTR btnLastPage;
  LPCTSTR btnPageGo;
  LPCTSTR editSearch;  // CEditUI
  LPCTSTR editPageGo;  // CEditUI, digits only
  LPCTSTR comboPage;   // CComboExUI; item texts start with the page size and "/"
  LPCTSTR labCount;    // CLabelUI: "%d" lines
  LPCTSTR labPage;     // CLabelUI: "%d/%d" page and page count
};

// One line of a report list: builds the row layout, is the tag of the row
// and of its check box (when the row has one), lives as long as the row.
class CReportRowItem : public CListItemBase {
 public:
  CReportRowItem(CPaintManagerUI* manager, LPCTSTR rowLayout);

  // The row check box; notify: whether it raises "selectchanged".
  void SetChecked(bool checked, bool notify = true);
  bool IsChecked() const;

 protected:
  // A label of the row (nothing when missing).
  void SetLabel(LPCTSTR name, const CString& text);

 private:
  COptionUI* m_pCheckBox = nullptr;
};

class CReportPage : public CAttendancePage {
 public:
  // Makes the host's paint manager the page's own, registers the page as a
  // notifier and builds `layout` (a file of the skin folder) as its only
  // child. Reads no data.
  CReportPage(CPaintManagerUI* manager, LPCTSTR layout, const ReportPageNames& names);

  // Page 1 with the search box's text.
  virtual void Search();
  // Empties the search box; the lines stay until the next load.
  virtual void ResetSearch();
  // Every row ticked or cleared.
  virtual void SetAllChecked(bool checked);
  // A row's check box changed: the check-all box follows, silently.
  virtual void OnItemCheckChanged(CReportRowItem* row);

  void Notify(TNotifyUI& msg) override;
  // The ticked rows, in list order.
  std::vector<CReportRowItem*> GetCheckedItems() const;
  // Whether the list has rows and every row is ticked.
  bool AreAllRowsChecked() const;
  void SetCheckAll(bool checked, bool notify);

  CListUI* GetList() const { return m_pList; }
  const CPager& GetPager() const { return m_pager; }

 protected:
  // Binds the shared controls (the page's own after calling this).
  virtual void BindControls();
  // Takes the filters from the controls (start of each load).
  virtual void ReadFilters() = 0;
  // Reads one page of lines and keeps them; answers how many. May run on a
  // worker: no control is touched.
  virtual int ReadPage(int offset, int count) = 0;
  // The number of lines of the filters (after ReadPage; same rule).
  virtual int ReadCount() = 0;
  // After the list was emptied: adds a row per kept line.
  virtual void ShowRows() = 0;
  // Whether a load reads long enough for the wait dialog (its reads then run
  // on a worker).
  virtual bool IsLongLoad() const { return false; }
  // The list was emptied for a load.
  virtual void OnListCleared() {}
  // The page's own notification lines; true when one ran. Called for
  // senders inside the page, under the guard, before the shared lines.
  virtual bool OnNotify(TNotifyUI& msg) = 0;
  // Whether row ticks by the check-all box raise the rows' notifications.
  virtual bool RowTicksNotify() const { return true; }

  // Reads and shows the current page (filters from the controls).
  void LoadPage();
  void UpdatePageLabels();
  // Adds a row item's row to the list (a row item without a row is deleted).
  void AddRow(CReportRowItem* row);
  // The row item of a control of this page's rows (null for anything else).
  CReportRowItem* RowOf(CControlUI* control) const;
  bool IsOwnControl(CControlUI* sender, CControlUI* bound) const { return bound && sender == bound; }

  CEditUI* GetSearchEdit() const { return m_pEditSearch; }
  CEditUI* GetPageGoEdit() const { return m_paging.GetPageGoEdit(); }
  COptionUI* GetCheckAll() const { return m_pCheckAll; }
  CPager& Pager() { return m_pager; }

 private:
  // A shared control (null for a name the page does not have).
  template <class T>
  T* BindShared(LPCTSTR name, LPCTSTR interfaceName) {
    return name ? FindPageControl<T>(name, interfaceName) : nullptr;
  }
  bool DispatchShared(TNotifyUI& msg);

  ReportPageNames m_names;
  CButtonUI* m_pBtnSearch = nullptr;
  CButtonUI* m_pBtnReset = nullptr;
  CLabelUI* m_pLabCount = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CPagingBar m_paging;
  CPager m_pager{kReportDefaultPageSize};
};
