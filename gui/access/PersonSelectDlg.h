#pragma once
// The person picker: one person of the register, six a page, with a search
// over name, personnel ID and department. After ShowModal answered 1 the
// caller reads the chosen person; OK acts only while a row is selected, and
// a double click on a row takes that row.
#include <vector>

#include "data/personnel/Personnel.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kPersonSelectDlgLayout[] = L"PersonSelectDlg.xml";
inline constexpr wchar_t kPersonSelectListItemLayout[] = L"PersonSelectListItem.xml";
inline constexpr wchar_t kListPerson[] = L"list_person";
inline constexpr wchar_t kItemPerson[] = L"item_person";
inline constexpr wchar_t kPersonEditName[] = L"edit_name";
inline constexpr wchar_t kPersonBtnSearch[] = L"btn_search";
inline constexpr wchar_t kPersonBtnFirstPage[] = L"btn_first_page";
inline constexpr wchar_t kPersonBtnPrePage[] = L"btn_pre_page";
inline constexpr wchar_t kPersonBtnNextPage[] = L"btn_next_page";
inline constexpr wchar_t kPersonBtnLastPage[] = L"btn_last_page";
inline constexpr wchar_t kPersonEditPageGo[] = L"edit_page_go";
inline constexpr wchar_t kPersonBtnPageGo[] = L"btn_page_go";
inline constexpr wchar_t kPersonLabCurPage[] = L"lab_cur_page";
inline constexpr wchar_t kPersonLabPageCount[] = L"lab_page_count";
// Row labels.
inline constexpr wchar_t kPersonLabId[] = L"lab_id";
inline constexpr wchar_t kPersonLabLocation[] = L"lab_location";
inline constexpr wchar_t kPersonLabPersonnelId[] = L"lab_personnel_id";
inline constexpr wchar_t kPersonLabName[] = L"lab_name";

inline constexpr int kPersonSelectPageSize = 6;

// One person of the list.
class CPersonSelectListItem : public CListItemBase {
 public:
  CPersonSelectListItem(CPaintManagerUI* manager, const PersonnelBaseInfo& person);

  int GetId() const { return m_person.ID; }
  CString GetName() const { return m_person.Name; }
  CString GetPersonnelId() const { return m_person.PersonnelID; }

 private:
  void Fill();

  PersonnelBaseInfo m_person;
};

class CPersonSelectDlg : public COrvoBaseDlg {
 public:
  // owner: the window the picker is shown over.
  explicit CPersonSelectDlg(HWND owner);

  // The chosen person (-1 and empty texts until one was taken).
  int GetSelectedId() const { return m_nSelectedId; }
  CString GetSelectedName() const { return m_sSelectedName; }
  CString GetSelectedPersonnelId() const { return m_sSelectedPersonnelId; }
  // 0-based.
  int GetPageIndex() const { return m_pager.GetPage() - 1; }

 protected:
  CDuiString GetSkinFile() override { return kPersonSelectDlgLayout; }
  void InitWindow() override;

  void OnBtnSearchClicked(TNotifyUI& msg);
  void OnBtnOkClicked(TNotifyUI& msg);
  void OnListItemSelect(TNotifyUI& msg);
  void OnItemDoubleClick(TNotifyUI& msg);
  void OnBtnFirstPageClicked(TNotifyUI& msg);
  void OnBtnPrePageClicked(TNotifyUI& msg);
  void OnBtnNextPageClicked(TNotifyUI& msg);
  void OnBtnLastPageClicked(TNotifyUI& msg);
  void OnBtnPageGoClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void BindControls();
  void FillList();
  void UpdatePageControls();
  void UpdateOkButton();
  CString GetSearchText() const;
  void Take(const CPersonSelectListItem& item);

  CListUI* m_pList = nullptr;
  CEditUI* m_pEditName = nullptr;
  CButtonUI* m_pBtnFirst = nullptr;
  CButtonUI* m_pBtnPrevious = nullptr;
  CButtonUI* m_pBtnNext = nullptr;
  CButtonUI* m_pBtnLast = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CButtonUI* m_pBtnPageGo = nullptr;
  CPager m_pager{kPersonSelectPageSize};
  int m_nSelectedId = -1;
  CString m_sSelectedName;
  CString m_sSelectedPersonnelId;
};
