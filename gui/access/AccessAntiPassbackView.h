#pragma once
// The anti-passback page of the access module (tab 4): one row per device
// that has reader rules, with its entry and its exit readers; a search over
// the device's location, IP and MAC; paging; adding rules for devices that
// have none, editing one device's rules, and deleting the rules of one or
// several devices. Every delete marks the devices for synchronisation, so
// they receive their new configuration with the next push.
#include <list>
#include <vector>

#include "data/antipassback/AntiPassbackSetting.h"
#include "gui/shell/common/Pager.h"
#include "gui/shell/framework/BaseView.h"
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kAccessAntiPassbackViewLayout[] = L"AccessAntiPassbackView.xml";
inline constexpr wchar_t kAntipassbackDeviceItemLayout[] = L"AntipassbackDeviceItem.xml";

// Page controls.
inline constexpr wchar_t kListAccessAntiPassback[] = L"list_access_anti_passback";
inline constexpr wchar_t kCheckboxAccessAntiPassbackCheckall[] = L"checkbox_access_anti_passback_checkall";
inline constexpr wchar_t kEditAccessAntiPassbackSearch[] = L"edit_access_anti_passback_search";
inline constexpr wchar_t kAntiPassbackLabPage[] = L"anti_passback_lab_page";
inline constexpr wchar_t kAntiPassbackComboPage[] = L"anti_passback_combo_page";
inline constexpr wchar_t kAntiPassbackEditPageGo[] = L"anti_passback_edit_page_go";
inline constexpr wchar_t kAntiPassbackItemCount[] = L"anti_passback_item_count";
inline constexpr wchar_t kBtnAccessAntiPassbackNew[] = L"btn_access_anti_passback_new";
inline constexpr wchar_t kBtnAccessAntiPassbackDelete[] = L"btn_access_anti_passback_delete";
inline constexpr wchar_t kBtnAccessAntiPassbackSearch[] = L"btn_access_anti_passback_search";
inline constexpr wchar_t kBtnAccessAntiPassbackReset[] = L"btn_access_anti_passback_reset";
inline constexpr wchar_t kAntiPassbackBtnFirstPage[] = L"anti_passback_btn_first_page";
inline constexpr wchar_t kAntiPassbackBtnLastPage[] = L"anti_passback_btn_last_page";
inline constexpr wchar_t kAntiPassbackBtnPrePage[] = L"anti_passback_btn_pre_page";
inline constexpr wchar_t kAntiPassbackBtnNextPage[] = L"anti_passback_btn_next_page";
inline constexpr wchar_t kAntiPassbackBtnPageGo[] = L"anti_passback_btn_page_go";
// Row controls.
inline constexpr wchar_t kItemAntipassback[] = L"item_antipassback";
inline constexpr wchar_t kAntipassbackCheckboxItem[] = L"antipassback_checkbox_item";
inline constexpr wchar_t kAntipassbackBtnItemEdit[] = L"antipassback_btn_item_edit";
inline constexpr wchar_t kAntipassbackBtnItemDelete[] = L"antipassback_btn_item_delete";

// The page size when the page-size combo gives none.
inline constexpr int kAntiPassbackDefaultPageSize = 16;

inline constexpr wchar_t kTextConfirmDeleteAntiPassback[] = L"Are you sure you want to perform the delete operation?";
inline constexpr wchar_t kTextDeleteAntiPassbackFailed[] = L"Failed to delete the anti-passback rules.";

// The text of an Entry or Exit field: "-" when it is empty; otherwise its
// comma-separated reader names, each translated (names that translate to
// nothing are dropped), joined by ",".
CDuiString AntiPassbackReaderText(const CString& field);

// One row of the page (AntipassbackDeviceItem.xml): a device and its entry
// and exit readers.
class CAntipassbackDeviceItem : public CListItemBase {
 public:
  CAntipassbackDeviceItem(CPaintManagerUI* manager, const AntiPassbackListInfo& info);

  // Fills the row's labels from the device's line.
  bool OnInit();
  const AntiPassbackListInfo& GetInfo() const { return m_info; }
  COptionUI* GetCheckBox() const { return m_pCheckBox; }
  bool IsChecked() const;
  // Ticks or clears the row's check box, with its notification.
  void SetChecked(bool checked);

 private:
  AntiPassbackListInfo m_info;
  COptionUI* m_pCheckBox = nullptr;
};

class CAccessAntiPassbackView : public CBaseView {
 public:
  explicit CAccessAntiPassbackView(CPaintManagerUI* manager);

  // Only notifications of this page's own controls reach its map.
  void Notify(TNotifyUI& msg) override;
  // Binds the page controls, then Reload.
  void OnWindowInit(TNotifyUI& msg) override;
  // Page 1 of the list again with the labels (the module calls it when the
  // page is shown).
  void Reload();

  CListUI* GetList() const { return m_pList; }
  const CPager& GetPager() const { return m_pager; }
  std::vector<CAntipassbackDeviceItem*> Rows() const;

 protected:
  void OnCheckAllChanged(TNotifyUI& msg);
  void OnItemCheckChanged(TNotifyUI& msg);
  void OnItemDoubleClick(TNotifyUI& msg);
  void OnPageSizeSelected(TNotifyUI& msg);
  void OnBtnNewClicked(TNotifyUI& msg);
  void OnBtnDeleteClicked(TNotifyUI& msg);
  void OnBtnSearchClicked(TNotifyUI& msg);
  void OnBtnResetClicked(TNotifyUI& msg);
  void OnBtnItemEditClicked(TNotifyUI& msg);
  void OnBtnItemDeleteClicked(TNotifyUI& msg);
  void OnBtnFirstPageClicked(TNotifyUI& msg);
  void OnBtnLastPageClicked(TNotifyUI& msg);
  void OnBtnPrePageClicked(TNotifyUI& msg);
  void OnBtnNextPageClicked(TNotifyUI& msg);
  void OnBtnPageGoClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void LoadList();
  void UpdatePageLabels();
  void EditRow(CControlUI* sender);
  // Deletes the rules of the devices (one transaction) after the operator
  // agreed; then Reload.
  void DeleteRules(const std::list<int>& deviceIds);
  HWND Owner() const;

  CListUI* m_pList = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CLabelUI* m_pLabPage = nullptr;
  CComboUI* m_pComboPage = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CPager m_pager{kAntiPassbackDefaultPageSize};
};
