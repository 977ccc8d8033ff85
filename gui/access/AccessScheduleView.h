#pragma once
// The schedules page of the access module (tab 0): the access schedules
// with a text search and paging, deleting the schedules no authority group
// uses, and the schedule editor (the daily, weekly and normal dialogs, one
// after another while the operator switches kinds, over one mask). The
// schedule with ID 1 is built in: it is listed but can be neither opened
// nor deleted; a delete that names it says so.
#include <vector>

#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kAccessScheduleViewLayout[] = L"AccessScheduleView.xml";
inline constexpr wchar_t kScheduleListItemLayout[] = L"ScheduleListItem.xml";
// The page's own paging controls (spelt "schdule").
inline constexpr wchar_t kSchduleLabPage[] = L"schdule_lab_page";
inline constexpr wchar_t kSchdulePageCount[] = L"schdule_page_count";
inline constexpr wchar_t kSchduleBtnFirstPage[] = L"schdule_btn_first_page";
inline constexpr wchar_t kSchduleBtnPrePage[] = L"schdule_btn_pre_page";
inline constexpr wchar_t kSchduleBtnNextPage[] = L"schdule_btn_next_page";
inline constexpr wchar_t kSchduleBtnLastPage[] = L"schdule_btn_last_page";
inline constexpr wchar_t kSchduleBtnPageGo[] = L"schdule_btn_page_go";
inline constexpr wchar_t kSchduleEditPageGo[] = L"schdule_edit_page_go";
inline constexpr wchar_t kSchduleComboPage[] = L"schdule_combo_page";
inline constexpr int kScheduleDefaultPageSize = 16;

inline constexpr wchar_t kTextScheduleInUse[] = L"The schedule is in use and cannot be deleted.";
// A delete that names the built-in schedule: alone it is refused with the
// first text; with others the question says it stays.
inline constexpr wchar_t kTextBuiltInScheduleKept[] = L"The built-in schedule cannot be deleted.";
inline constexpr wchar_t kTextConfirmDeleteOtherSchedules[] =
    L"The built-in schedule cannot be deleted. Are you sure you want to delete the other selected schedules?";
inline constexpr wchar_t kTextModifyScheduleMetaTimeFailed[] = L"Modify Schedule MetaTime failed.";
inline constexpr wchar_t kTextDeleteScheduleAuthorityFailed[] = L"Delete Schedule Authority failed.";
inline constexpr wchar_t kTextDeleteScheduleFailed[] = L"Failed to delete schedule. Please try again.";

// The row text of a Weekly column: the translated day names ("Sun", "Mon",
// "Tue", "Wed", "Thur", "Fri", "Sat") of its digits "0" to "6" in stored
// order (the first nine characters; other characters are skipped), joined
// by ","; the translation of "---" for an empty column.
CDuiString ScheduleWeekdayText(const CString& weekly);
// "Normal Schedule", "Weekly Schedule", "Daily Schedule" for Type 0, 1, 2;
// empty for another Type.
CDuiString ScheduleTypeText(int type);

// One row of the schedule list (ScheduleListItem.xml).
class CScheduleListItem : public CListItemBase {
 public:
  explicit CScheduleListItem(CPaintManagerUI* manager);

  // The ID in lab_id (text and tag); the row's edit and delete buttons are
  // enabled for every schedule but ID 1.
  void SetID(int id);
  void SetType(int type);
  // The text of one of the row's labels.
  void SetLabel(LPCTSTR name, const CString& text);
  int GetID() const;
  bool IsChecked() const;
  void SetChecked(bool checked);
};

class CAccessScheduleView : public CContainerUI, public INotifyUI {
 public:
  explicit CAccessScheduleView(CPaintManagerUI* manager);
  ~CAccessScheduleView() override;

  void Notify(TNotifyUI& msg) override;

  // Once, from the module: binds the controls and fills the list.
  virtual void InitView();
  virtual void SetAllChecked(bool checked);
  virtual void AddSchedule();
  virtual void DeleteSelectedSchedules();
  // The list again (the module calls it when the page is brought back).
  virtual void Reload();
  virtual void ResetSearch();
  virtual void OnItemCheckChanged(bool selected);
  virtual void EditScheduleOfRow(CControlUI* control);
  virtual void DeleteScheduleOfRow(CControlUI* control);
  virtual void OnItemDoubleClick(CScheduleListItem* item);

  // Opens the schedule editor for a schedule (-1: a new one); the list is
  // filled again afterwards.
  void EditSchedule(int id);
  CListUI* GetList() const { return m_pList; }
  const CPager& GetPager() const { return m_pager; }

 private:
  void FillList();
  void UpdatePageLabels();
  void DeleteSchedules(const std::vector<int>& ids);
  std::vector<CScheduleListItem*> Rows() const;
  HWND Owner() const;

  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CComboUI* m_pComboPage = nullptr;
  bool m_bKeepEditing = true;
  int m_nEditorKind = 0;
  int m_nPageSizeIndex = -1;
  CPager m_pager{kScheduleDefaultPageSize};
};
