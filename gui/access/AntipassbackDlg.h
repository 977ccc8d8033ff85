#pragma once
// The two dialogs that write anti-passback reader rules. A device has up to
// five readers: the internal one and the Wiegand inputs A to D; a rule says
// whether a reader is an entry reader (AccessMode 1) or an exit reader (2).
//
// - CAddAntipassbackDlg pages through the devices that have no rule yet
//   (six a page), keeps the devices the operator ticks across pages and
//   searches, and stores the same rules for every ticked device.
// - CEditAntipassbackDlg shows one device's rules and replaces them; a
//   Wiegand row hidden before saving loses its rule.
//
// Both list the Wiegand readers as rows the operator shows one after
// another (btn_add_wiegand) and hides again (the row's btn_del_wiegand);
// the window grows and shrinks by one row's height with them. Each save is
// one transaction that also marks the devices for synchronisation; a
// failed save is told and the dialog stays open.
#include <map>
#include <vector>

#include "data/antipassback/AntiPassbackSetting.h"
#include "data/device/DeviceInfo.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kAddAntipassbackDlgLayout[] = L"AddAntipassbackDlg.xml";
inline constexpr wchar_t kEditAntipassbackDlgLayout[] = L"EditAntipassbackDlg.xml";
inline constexpr wchar_t kAntipassbackRuleDeviceItemLayout[] = L"AntipassbackRuleDeviceItem.xml";

// Reader names as the rules store them.
inline constexpr wchar_t kSensorInternal[] = L"Internal";
inline constexpr wchar_t kSensorWiegandA[] = L"WiegandA";
inline constexpr wchar_t kSensorWiegandB[] = L"WiegandB";
inline constexpr wchar_t kSensorWiegandC[] = L"WiegandC";
inline constexpr wchar_t kSensorWiegandD[] = L"WiegandD";

// Reader rows of both dialogs.
inline constexpr const wchar_t* kWiegandRows[4] = {L"layout_wiegand_a", L"layout_wiegand_b", L"layout_wiegand_c",
                                                   L"layout_wiegand_d"};
inline constexpr wchar_t kComboWiegand[] = L"combo_wiegand";
inline constexpr wchar_t kBtnDelWiegand[] = L"btn_del_wiegand";
inline constexpr wchar_t kBtnAddWiegand[] = L"btn_add_wiegand";
inline constexpr wchar_t kComboInternal[] = L"combo_internal";
inline constexpr wchar_t kLayoutInternal[] = L"layout_internal";
inline constexpr wchar_t kLayoutAddOperation[] = L"layout_add_operation";
// The attribute of a Wiegand row that names its reader (the two dialogs
// spell it differently), and the attribute of a mode item with its
// AccessMode.
inline constexpr wchar_t kAttrAddSensorType[] = L"sesson_type";
inline constexpr wchar_t kAttrEditSensorType[] = L"sensor_type";
inline constexpr wchar_t kAttrModeValue[] = L"value";
// One reader row's height, and the client heights without any Wiegand row
// (with and without the add-reader button).
inline constexpr int kReaderRowHeight = 44;
inline constexpr int kAddDlgBaseHeight = 626;
inline constexpr int kAddDlgBaseHeightFull = 564;
inline constexpr int kEditDlgBaseHeight = 350;
inline constexpr int kEditDlgBaseHeightFull = 288;

// Add dialog controls.
inline constexpr wchar_t kAntipassbackListDevice[] = L"list_device";
inline constexpr wchar_t kAntipassbackEditSearch[] = L"edit_search";
inline constexpr wchar_t kAntipassbackCheckAll[] = L"checkbox_checkall";
inline constexpr wchar_t kAntipassbackCheckboxDeviceItem[] = L"checkbox_device_item";
inline constexpr wchar_t kAntipassbackBtnFirstPage[] = L"btn_first_page";
inline constexpr wchar_t kAntipassbackBtnPrePage[] = L"btn_pre_page";
inline constexpr wchar_t kAntipassbackBtnNextPage[] = L"btn_next_page";
inline constexpr wchar_t kAntipassbackBtnLastPage[] = L"btn_last_page";
inline constexpr wchar_t kAntipassbackEditPageGo[] = L"edit_page_go";
inline constexpr wchar_t kAntipassbackBtnPageGo[] = L"btn_page_go";
inline constexpr wchar_t kAntipassbackLabCurPage[] = L"lab_cur_page";
inline constexpr wchar_t kAntipassbackLabPageCount[] = L"lab_page_count";
// Edit dialog labels.
inline constexpr wchar_t kLabelDeviceName[] = L"label_device_name";
inline constexpr wchar_t kLabelDeviceMac[] = L"label_device_mac";

// Devices per page of the add dialog.
inline constexpr int kAddAntipassbackPageSize = 6;

inline constexpr wchar_t kTextSelectOneDevice[] = L"Please select at least one device.";
inline constexpr wchar_t kTextSaveAntiPassbackFailed[] = L"Failed to save the anti-passback rules.";

// One row of the add dialog's device list (AntipassbackRuleDeviceItem.xml).
class CAntipassbackItem : public CListItemBase {
 public:
  CAntipassbackItem(CPaintManagerUI* manager, const DeviceInfo& device);

  // Makes the helper its check box's tag and fills the labels.
  bool OnInit();
  int GetDeviceID() const { return m_nDeviceId; }
  COptionUI* GetCheckBox() const { return m_pCheckBox; }
  bool IsChecked() const { return m_pCheckBox && m_pCheckBox->IsSelected(); }

 private:
  int m_nDeviceId = 0;
  CString m_sLocationName;
  CString m_sIP;
  CString m_sMAC;
  CString m_sModel;
  COptionUI* m_pCheckBox = nullptr;
};

// What both dialogs share: the reader rows and the save's outcome.
class CAntipassbackReaderDlg : public COrvoBaseDlg {
 public:
  // The masked form, never larger than the screen.
  int ShowModal() override { return ShowModalClamped(); }

  // The reader rules the dialog shows: "Internal" with the mode chosen in
  // combo_internal (none without a choice), and each visible Wiegand row's
  // reader with its chosen mode (0 without a choice); ordered by name.
  std::map<CString, int> GetReaderModes();

 protected:
  // sensorAttribute: the attribute naming a row's reader; baseHeight /
  // fullHeight: the client height without Wiegand rows, with and without
  // the add-reader button.
  CAntipassbackReaderDlg(HWND parent, LPCTSTR sensorAttribute, int baseHeight, int fullHeight);

  // Every mode combo without a choice chooses its first item (no
  // notification).
  void SelectFirstModes();
  // Shows the first hidden Wiegand row (a, b, c, d) with its first mode.
  void OnBtnAddWiegandClicked(TNotifyUI& msg);
  // Hides the row of that delete button and gives it back its first mode.
  void OnBtnDelWiegandClicked(TNotifyUI& msg);
  // Delete buttons, the add-reader line and the window height as the
  // visible rows need them; the window is centred again.
  void RefreshReaderRows();
  CContainerUI* WiegandRow(int index);
  // The mode combo of a row, and selecting a combo's item by its value.
  CComboUI* RowCombo(CContainerUI* row);
  static bool SelectModeValue(CComboUI* combo, int value, bool notify);
  // A failed save: told over the dialog, which stays open.
  void TellSaveFailed();

  CButtonUI* m_pBtnAddWiegand = nullptr;

 private:
  CDuiString m_sSensorAttribute;
  int m_nBaseHeight;
  int m_nFullHeight;
};

class CAddAntipassbackDlg : public CAntipassbackReaderDlg {
 public:
  explicit CAddAntipassbackDlg(HWND parent);

  // The ticked devices, in the order they were ticked.
  const std::vector<int>& GetSelectedDevices() const { return m_selected; }
  int GetPageIndex() const { return m_nPageIndex; }

 protected:
  CDuiString GetSkinFile() override { return kAddAntipassbackDlgLayout; }
  void InitWindow() override;

  void OnCheckAllChanged(TNotifyUI& msg);
  void OnDeviceItemChanged(TNotifyUI& msg);
  void OnBtnSearchClicked(TNotifyUI& msg);
  void OnBtnResetClicked(TNotifyUI& msg);
  void OnBtnOkClicked(TNotifyUI& msg);
  void OnBtnFirstPageClicked(TNotifyUI& msg);
  void OnBtnPrePageClicked(TNotifyUI& msg);
  void OnBtnNextPageClicked(TNotifyUI& msg);
  void OnBtnLastPageClicked(TNotifyUI& msg);
  void OnBtnPageGoClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void LoadPage();
  void UpdatePaging();
  int CountPages();
  CString SearchText() const;

  CListUI* m_pList = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  CButtonUI* m_pBtnFirstPage = nullptr;
  CButtonUI* m_pBtnPrePage = nullptr;
  CButtonUI* m_pBtnNextPage = nullptr;
  CButtonUI* m_pBtnLastPage = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CButtonUI* m_pBtnPageGo = nullptr;
  std::vector<int> m_selected;
  int m_nPageIndex = 0;
};

class CEditAntipassbackDlg : public CAntipassbackReaderDlg {
 public:
  CEditAntipassbackDlg(const AntiPassbackListInfo& device, HWND parent);

 protected:
  CDuiString GetSkinFile() override { return kEditAntipassbackDlgLayout; }
  void InitWindow() override;
  void OnBtnOkClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  AntiPassbackListInfo m_device;
};
