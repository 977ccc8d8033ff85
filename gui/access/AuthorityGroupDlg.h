#pragma once
// The authority group dialog: adds a group or changes one. The operator
// names the group, picks its schedules and holidays from the selection
// drop-down, the devices with the relays the group may open on each (six
// devices to a page; choices are kept across pages and searches), and the
// persons from the department and person tree. OK writes the group with all
// its links in one transaction, marks the devices of the old and the new
// links for the next push and stamps the persons whose access changed.
#include <map>
#include <vector>

#include "data/authority/Authority.h"
#include "data/device/DeviceInfo.h"
#include "gui/access/CommonSelectDlg.h"
#include "gui/shell/common/PersonTree.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kAuthorityGroupDlgLayout[] = L"AuthorityGroupDlg.xml";
inline constexpr wchar_t kAuthorityDeviceRelayItemLayout[] = L"AuthorityDeviceRelayItem.xml";
// Devices of this model are never offered.
inline constexpr wchar_t kAuthorityExcludedModel[] = L"Q47";
inline constexpr int kAuthorityDevicePageSize = 6;
// The longest group name (the store keeps 63 characters).
inline constexpr int kAuthorityNameMaxLength = 63;
// A new group's relays: all four relays and both security relays.
inline constexpr int kAllRelays = 0xF;
inline constexpr int kAllSecurityRelays = 3;

inline constexpr wchar_t kTextAddAuthorityGroup[] = L"Add Authority Group";
inline constexpr wchar_t kTextModifyAuthorityGroup[] = L"Modify Authority Group";
inline constexpr wchar_t kTextGetGroupFailed[] = L"Failed to get permission group, please try again";
inline constexpr wchar_t kTextEnterGroupName[] = L"Please enter the authority group name.";
inline constexpr wchar_t kTextGroupNameTooLong[] = L"The authority group name can have at most 63 characters.";
// The words are separated by no-break spaces.
inline constexpr wchar_t kTextGroupNameExists[] =
    L"The\u00A0authority\u00A0group\u00A0name\u00A0has\u00A0already\u00A0existed.";
inline constexpr wchar_t kTextSelectScheduleAuthority[] = L"Please Select Schedule Authority.";
inline constexpr wchar_t kTextAddAuthorityFailed[] = L"Failed to Add Authority.";
inline constexpr wchar_t kTextAddScheduleAuthorityFailed[] = L"Failed to add Schedule Authority.";
inline constexpr wchar_t kTextAddDeviceAuthorityFailed[] = L"Failed to add Device Authority.";
inline constexpr wchar_t kTextAddUserAuthorityFailed[] = L"Failed to add User Authority.";
inline constexpr wchar_t kTextAddHolidayAuthorityFailed[] = L"Failed to add Holiday Authority.";
inline constexpr wchar_t kTextDeleteOldScheduleAuthorityFailed[] = L"Failed to Delete old Schedule Authority.";
inline constexpr wchar_t kTextDeleteOldDeviceAuthorityFailed[] = L"Failed to Delete old Device Authority.";
inline constexpr wchar_t kTextDeleteOldUserAuthorityFailed[] = L"Failed to Delete old User Authority.";
inline constexpr wchar_t kTextModifyAuthorityNameFailed[] = L"Failed to Modify Authority Name.";
inline constexpr wchar_t kTextModifyScheduleAuthorityFailed[] = L"Failed to Modify Schedule Authority.";
inline constexpr wchar_t kTextModifyMetaTimeFailed[] = L"Failed to Modify Personnel MetaTime.";
inline constexpr wchar_t kTextGroupAdded[] = L"The new authority group is added.";
inline constexpr wchar_t kTextGroupModified[] = L"Modify authority group succeed.";

// The choice for one device of the picker.
struct DeviceSelection {
  bool Selected = false;
  int DeviceID = 0;
  int RelayMask = 0;          // relays A-D: bits 0-3
  int SecurityRelayMask = 0;  // security relays A, B: bits 0-1
};

// One device row of the picker (AuthorityDeviceRelayItem.xml): the row
// check box, the device's columns and a check box per relay it has. The
// helper is the tag of the row, of its check box and of the six relay
// check boxes.
class CAuthorityDeviceRelayItem : public CListItemBase {
 public:
  CAuthorityDeviceRelayItem(const DeviceInfo& device, bool checked, int relayMask, int securityMask,
                            CPaintManagerUI* manager);

  void SetChecked(bool checked, bool notify);
  void SetRelayChecks(int relayMask, int securityMask, bool notify);
  // Shows the relay columns of the relays the device has, with their names.
  void ShowRelays(int deviceId);
  bool IsChecked() const;
  // The tag of lab_device_id (0 without it).
  int GetDeviceID() const;
  // Relays A-D (false) or security relays A, B (true) as a mask; hidden
  // check boxes count with their state.
  int GetRelayMask(bool security) const;
};

class CAuthorityGroupDlg : public COrvoBaseDlg {
 public:
  // groupId 0 or below: a new group.
  CAuthorityGroupDlg(int groupId, HWND parent);

  // 1 after a save (or a load that failed), 2 on cancel.
  int ShowModal() override;
  virtual void UpdateHeaderCheck(CControlUI* checkBox, bool checked);
  virtual void CheckAllDevices(bool checked);

  // The device picker.
  void LoadDevicePage();
  void RecordDeviceRow(CAuthorityDeviceRelayItem* row);
  // The chosen devices in ascending device ID with their masks as texts.
  std::vector<DeviceRelayFlagInfo> GetSelectedDevices() const;
  int GetDevicePage() const { return m_nDevicePage; }
  int GetDevicePageCount() const;
  std::vector<CAuthorityDeviceRelayItem*> DeviceRows() const;

  // The person picker.
  void LoadPersonTree(const std::vector<int>& personIds);
  void RefreshSelectedList();
  void FilterPersonTree(const CString& text);
  CTreeNodeData* FindPersonNode(int personId) const;
  // The person IDs of the chosen-person rows, in list order.
  std::vector<int> SelectedPersonIDs() const;

  const std::vector<CommonSelectItem>& GetScheduleEntries() const { return m_schedules; }
  const std::vector<CommonSelectItem>& GetHolidayEntries() const { return m_holidays; }
  CPersonTree& PersonTree() { return m_personTree; }

 protected:
  CDuiString GetSkinFile() override { return kAuthorityGroupDlgLayout; }
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  void OnTreeItemChanged(TNotifyUI& msg);
  void OnHeaderChanged(TNotifyUI& msg);
  void OnDeviceItemChanged(TNotifyUI& msg);
  void OnRelayChanged(TNotifyUI& msg);
  void OnItemSelect(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  // 0 when loaded, else the code to close with.
  int Load();
  void SetName(const CString& name);
  void LoadSchedules(const std::vector<AuthorityLinkInfo>* groupSchedules);
  void LoadHolidays(const std::vector<int>* holidayIds);
  void UpdateScheduleButtonText();
  void UpdateHolidayButtonText();
  void ChooseEntries(CButtonUI* button, std::vector<CommonSelectItem>& entries, int height);
  void UpdateDevicePageLabels();
  bool OnPagingClick(CControlUI* sender);
  void Save();
  void ShowText(const wchar_t* text);

  int m_nGroupID;
  CTreeViewExUI* m_pTree = nullptr;
  CListUI* m_pSelectedList = nullptr;
  CEditUI* m_pEditName = nullptr;
  CButtonUI* m_pBtnSchedule = nullptr;
  CButtonUI* m_pBtnHoliday = nullptr;
  CLabelUI* m_pCountLabel = nullptr;
  CString m_sLoadedName;
  std::vector<CommonSelectItem> m_schedules;
  std::vector<CommonSelectItem> m_holidays;
  CListUI* m_pDeviceList = nullptr;
  CEditUI* m_pDeviceSearch = nullptr;
  COptionUI* m_pHeaderCheck = nullptr;
  CPersonTree m_personTree;
  std::map<int, DeviceSelection> m_deviceSelections;
  CButtonUI* m_pBtnFirstPage = nullptr;
  CButtonUI* m_pBtnPrePage = nullptr;
  CButtonUI* m_pBtnNextPage = nullptr;
  CButtonUI* m_pBtnLastPage = nullptr;
  CEditUI* m_pEditPageGo = nullptr;
  CButtonUI* m_pBtnPageGo = nullptr;
  int m_nDevicePage = 0;
  int m_nDeviceTotal = 0;
};
