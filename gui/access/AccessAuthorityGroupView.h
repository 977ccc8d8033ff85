#pragma once
// The authority groups page of the access module (tab 2): the groups with
// their schedules, devices and persons, one page at a time, a search over
// the group names, the group dialog to add or change a group, and deleting
// one or several groups (their devices are marked for the next push).
#include <vector>

#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

struct AuthorityLinkInfo;

inline constexpr wchar_t kAccessAuthorityGroupViewLayout[] = L"AccessAuthorityGroupView.xml";
inline constexpr wchar_t kAuthorityGroupListItemLayout[] = L"AuthorityGroupListItem.xml";
inline constexpr wchar_t kGroupComboPage[] = L"group_combo_page";
inline constexpr wchar_t kGroupListItem[] = L"list_item";
inline constexpr int kAuthorityGroupDefaultPageSize = 16;

inline constexpr wchar_t kTextPersonsMore[] = L"%s...(%d persons)";
inline constexpr wchar_t kTextConfirmDeleteGroups[] = L"Are you sure you want to perform the delete operation?";
inline constexpr wchar_t kTextGetDeviceGroupFailed[] = L"Failed to get Device group, please try again";
inline constexpr wchar_t kTextDeleteAuthorityFailed[] = L"Failed to delete Authority. Please try again.";

// The names of the items in order, joined by "、" (empty for none).
CString JoinAuthorityNames(const std::vector<AuthorityLinkInfo>& items);
// The person cell of a group: every name for up to five persons, else the
// first five and the number of persons ("A、B、C、D、E...(7 persons)").
CString AuthorityPersonsText(const std::vector<AuthorityLinkInfo>& users);

// One row of the group list (AuthorityGroupListItem.xml); the helper is the
// tag of the row and of its edit and delete buttons.
class CAuthorityGroupListItem : public CListItemBase {
 public:
  explicit CAuthorityGroupListItem(CPaintManagerUI* manager);

  void SetChecked(bool checked);
  bool IsChecked() const;
  void SetID(unsigned id);
  // The tag of lab_id (0 without the label).
  int GetID() const;
  void SetName(const CString& text);
  void SetSchedules(const CString& text);
  void SetDevices(const CString& text);
  void SetPersons(const CString& text);

 private:
  void SetLabel(LPCTSTR name, const CString& text);
};

class CAccessAuthorityGroupView : public CContainerUI, public INotifyUI {
 public:
  explicit CAccessAuthorityGroupView(CPaintManagerUI* manager);
  ~CAccessAuthorityGroupView() override;

  void Notify(TNotifyUI& msg) override;

  // Once, from the module: binds the controls (inside this page) and fills
  // the list.
  virtual void InitView();
  virtual void CheckAllRows(bool checked);
  virtual void AddGroup();
  virtual void DeleteSelectedGroups();
  // The list again (whenever the tab is shown or refreshed).
  virtual void Refresh();
  virtual void ResetSearch();
  virtual void OnRowCheckChanged(bool checked);
  virtual void EditGroup(CControlUI* button);
  virtual void DeleteGroup(CControlUI* button);
  virtual void EditGroupByItem(CControlUI* row);

  CListUI* GetList() const { return m_pList; }
  const CPager& GetPager() const { return m_pager; }
  std::vector<CAuthorityGroupListItem*> Rows() const;

 private:
  void FillList();
  void UpdatePageLabels();
  void OpenGroupDialog(int groupId);
  // Marks the groups' devices and deletes the groups with all their links,
  // in one transaction; the step that failed is reported.
  void DeleteGroups(const std::vector<int>& ids);
  HWND Owner() const;

  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CComboUI* m_pComboPage = nullptr;
  int m_nPageSizeIndex = -1;
  CPager m_pager{kAuthorityGroupDefaultPageSize};
};
