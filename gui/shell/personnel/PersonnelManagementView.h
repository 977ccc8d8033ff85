#pragma once
// The personnel page of the main window (tab page 1, layout element
// "PersonnelManagementView", built from "PersonnelManagement.xml"): on the
// left the department tree, each department labelled with its name and the
// number of persons in it and below it; on the right one page of persons,
// filtered by the department chosen in the tree and by a search text.
// From here the operator adds, edits, deletes and moves persons, and adds,
// renames and deletes departments.
//
// The page receives every notification of the main window (it registers
// itself as a notifier) and acts only on controls of its own subtree. It
// stays empty until the main window first calls Refresh.
#include <map>
#include <set>
#include <vector>

#include "gui/shell/common/Pager.h"
#include "gui/shell/personnel/PersonnelItem.h"
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kPersonnelManagementLayout[] = L"PersonnelManagement.xml";
// Persons per page until the page-size combo says otherwise.
inline constexpr int kPersonnelDefaultPageSize = 17;
// The view's own timer: the pointer rested on a tree node.
inline constexpr UINT kPersonnelHoverTimer = 21;
// Departments are at most this many levels deep (the root is level 1); the
// tree shows no deeper level.
inline constexpr int kMaxDepartmentLevel = 10;

class CPersonnelManagementView : public CContainerUI, public INotifyUI {
 public:
  explicit CPersonnelManagementView(CPaintManagerUI* manager);
  ~CPersonnelManagementView() override;

  // Looks up the page's controls, rebuilds the department tree and loads
  // the current page of persons (the main window calls it each time the
  // operator switches to this page).
  virtual void Refresh();
  // Timer 21 (pointer tracking of the tree); other ids do nothing.
  virtual void OnTimer(UINT id);
  virtual void ExpandRoot();
  virtual void CollapseRoot();
  // Checks or clears every row of the page.
  virtual void CheckAllRows(bool value);
  // Every mouse move of the main window while the page is shown (client
  // coordinates in lParam): shows a tree node's buttons once the pointer
  // rests on it.
  virtual void OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  void Notify(TNotifyUI& msg) override;
  // Lays the page out; when the tree's width changed, its rows are fitted
  // to it again.
  void SetPos(RECT rc, bool needInvalidate = true) override;

  // What the page shows (for its callers and tests).
  int GetCurrentPage() const { return m_pager.GetPage(); }
  int GetPageCount() const { return m_pager.GetPageCount(); }
  int GetSelectedDepartment() const { return m_nSelectedDepartment; }
  const std::vector<int>& GetDepartmentFilter() const { return m_departmentFilter; }
  int GetCheckedCount() const { return m_nCheckedCount; }
  int GetTreeWidth() const { return m_nTreeWidth; }

 private:
  // One node of the tree with what fitting it to the tree's width needs:
  // its label, the label's width and where it starts in the row, and the
  // row's extent beyond the label (its buttons start at textWidth +
  // buttonsFrom, the row ends at textWidth + rowEnd). widthAlone and
  // widthWithButtons: the label's width that fits without and with the
  // buttons shown (textWidth when it fits).
  struct TreeRow {
    CTreeNodeUI* node;
    CDuiString label;
    int textWidth;
    int textStart;
    int buttonsFrom;
    int rowEnd;
    int widthAlone = 0;
    int widthWithButtons = 0;
  };

  HWND Owner() const;
  CControlUI* FindOwn(LPCTSTR name) const;

  // --- person list
  void LoadPage();
  int FillRows(int offset, int count);
  void ShowPageLabels();
  void SetHeaderChecked(bool value);
  void OnRowCheckChanged(CControlUI* sender);
  std::vector<CPersonnelItem*> CheckedRows() const;
  void OnPaging(const CDuiString& name);
  void OnPageSizeChanged();
  void OnSearch();
  void ReloadAll();

  // --- persons
  void OnAddPerson();
  void OnEditPerson(CControlUI* sender);
  void OnDeleteRow(CControlUI* sender);
  void OnDeleteChecked();
  void DeletePersons(const std::vector<int>& ids);
  void OnMovePersons();
  void OnFileOperation(int mode, LPCTSTR buttonName);
  void OnMobileAccess();

  // --- department tree (PersonnelDepartmentTree.cpp)
  void RebuildTree();
  void AddChildNodes(CTreeNodeUI* parent, int parentId, int depth, std::set<int>& visited,
                     const std::map<int, int>& counts);
  CButtonUI* AddNodeButton(CTreeNodeUI* node, LPCTSTR name, LPCTSTR image, int x, int id, bool sized);
  int MeasureLabel(const CDuiString& label, int font) const;
  void AddTreeRow(CTreeNodeUI* node, const CDuiString& label, int textWidth, int textStart, int buttonsFrom,
                  int rowEnd);
  int TreeRoom() const;
  void FitTreeRows(int room);
  void ShowTreeRowLabel(const TreeRow& row, bool withButtons);
  void OnTreeSelect();
  void CollectDepartments(CTreeNodeUI* node);
  void Reselect();
  void ShowNodeButtons(CTreeNodeUI* node, bool show);
  void HideAllNodeButtons();
  std::vector<CTreeNodeUI*> AllNodes() const;
  CTreeViewUI* TreeOf() const;
  int ButtonDepartment(CControlUI* sender) const;
  int ParentDepartmentOf(int department) const;
  void OnRenameDepartment(CControlUI* sender);
  void OnAddDepartment(CControlUI* sender);
  void OnDeleteDepartment(CControlUI* sender);


  int m_nTreeWidth = 0;
  std::vector<TreeRow> m_treeRows;
  std::map<CTreeNodeUI*, size_t> m_treeRowOf;  // index in m_treeRows by node
  // The tree's width the rows were last fitted to (0: not yet).
  int m_nFittedRoom = 0;
  bool m_bHoverTimerFired = false;
  CTreeNodeUI* m_pHoveredNode = nullptr;
  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CTreeNodeUI* m_pRootNode = nullptr;
  CTreeViewUI* m_pTree = nullptr;
  CComboUI* m_pComboPage = nullptr;
  CLabelUI* m_pLabCurrentPage = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CString m_sSearch;
  CPager m_pager{kPersonnelDefaultPageSize};
  bool m_bFirstCollected = true;
  int m_nSelectedDepartment = 0;
  // The root department's ID (0 while the tree has none).
  int m_nRootDepartment = 0;
  std::vector<int> m_departmentFilter;
  int m_nLastPageSizeIndex = 0;
  COptionUI* m_pHeaderCheckBox = nullptr;
  bool m_bInCheckAll = false;
  bool m_bSettingHeader = false;
  int m_nCheckedCount = 0;
};
