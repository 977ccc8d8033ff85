/*
 * Holds the control names as compile-time wide strings, grouped by the screen they belong to, plus
 * an array that points at every one of them. Each constant is inline, so all source files that
 * include the header share one copy. Three device-row names are pointers to arrays defined
 * earlier, not texts of their own. The compiler cannot compare a name with a layout, so a constant
 * and the layouts that use its text have to change together. A new name goes in twice, once as a
 * constant and once as an array entry.
 */
#pragma once
// Control names that several screens share. The layouts give their controls
// exactly these names (case-sensitive, compared as whole texts); code uses
// them to find controls (FindControl, FindSubControl), to compare with a
// notification's sender and as the control name of message-map entries.
// Names that only one window uses are declared beside that window's code.
#include <array>

// Login window.
inline constexpr wchar_t kClosebtn[] = L"closebtn";
// Differs from btn_login_error only in its first part; they are two controls, and a lookup with
// one name does not find the other.
inline constexpr wchar_t kLabLoginError[] = L"lab_login_error";
inline constexpr wchar_t kBtnLoginError[] = L"btn_login_error";
inline constexpr wchar_t kBtnClearusername[] = L"btn_clearusername";
inline constexpr wchar_t kBtnClearpassword[] = L"btn_clearpassword";
inline constexpr wchar_t kBtnLogin[] = L"btn_login";
inline constexpr wchar_t kEditUsername[] = L"edit_username";
inline constexpr wchar_t kEditPassword[] = L"edit_password";

// Device list.
inline constexpr wchar_t kListDevice[] = L"list_device";
// This name and those for delete, search and reset carry no screen prefix, while the personnel
// page has personnel_btn_new and the access module btn_access_schedule_new. The prefixes keep the
// groups apart: pages receive the notifications of the whole window, so another page's control
// called btn_new would also fire map entries that use this constant.
inline constexpr wchar_t kBtnNew[] = L"btn_new";
inline constexpr wchar_t kBtnDelete[] = L"btn_delete";
inline constexpr wchar_t kBtnRefresh[] = L"btn_refresh";
inline constexpr wchar_t kBtnSynctime[] = L"btn_synctime";
inline constexpr wchar_t kBtnScanDevice[] = L"btn_scan_device";
inline constexpr wchar_t kBtnSearch[] = L"btn_search";
inline constexpr wchar_t kBtnReset[] = L"btn_reset";
inline constexpr wchar_t kBtnUpdate[] = L"btn_update";
inline constexpr wchar_t kEditSearch[] = L"edit_search";
inline constexpr wchar_t kRadioAll[] = L"radio_all";
inline constexpr wchar_t kRadioOnline[] = L"radio_online";
inline constexpr wchar_t kRadioOffline[] = L"radio_offline";
// The text is written once here and reused by kDeviceItemBtnOperationEdit, so a change reaches
// both constants. The personnel, schedule and group rows have edit names of their own.
inline constexpr wchar_t kBtnOperationEdit[] = L"btn_operation_edit";
inline constexpr wchar_t kBtnOperationDelete[] = L"btn_operation_delete";
inline constexpr wchar_t kBtnOperationLine[] = L"btn_operation_line";
// Unlike the three operation names above it, this one has no second constant for use in a row, so
// the array holds it once.
inline constexpr wchar_t kBtnOperationDeviceHomePage[] = L"btn_operation_device_home_page";
// The personnel counterpart is this same text with personnel_ in front. A substring search for
// this name would match both.
inline constexpr wchar_t kLayoutReplaceItemheaderCheckbox[] = L"layout_replace_itemheader_checkbox";
// The text has headeritem, while the layout name above has itemheader. Each spelling belongs to
// its own control name, so evening them out in the code alone would break a lookup.
inline constexpr wchar_t kCheckboxHeaderitem[] = L"checkbox_headeritem";
// This is also the ending of checkbox_device_item, so a match by ending would confuse the two
// controls.
inline constexpr wchar_t kDeviceItem[] = L"device_item";
inline constexpr wchar_t kCheckboxDeviceItem[] = L"checkbox_device_item";
inline constexpr wchar_t kLabDeviceId[] = L"lab_device_id";
inline constexpr wchar_t kLabDeviceType[] = L"lab_device_type";
inline constexpr wchar_t kLabDeviceNodeapp[] = L"lab_device_nodeapp";
inline constexpr wchar_t kLabDeviceName[] = L"lab_device_name";
inline constexpr wchar_t kLabIp[] = L"lab_ip";
inline constexpr wchar_t kLabMac[] = L"lab_mac";
inline constexpr wchar_t kLabStatus[] = L"lab_status";
inline constexpr wchar_t kLabFirmware[] = L"lab_firmware";
inline constexpr wchar_t kLabModel[] = L"lab_model";
inline constexpr wchar_t kBtnDataType[] = L"btn_data_type";
// A pointer, not an array: it holds the address of kBtnOperationEdit's text.
// std::size(kBtnOperationEdit) gives 19, the 18 characters and the terminator, but does not accept
// this constant, and sizeof gives only the size of a pointer here. The same goes for the next two.
inline constexpr const wchar_t* kDeviceItemBtnOperationEdit = kBtnOperationEdit;  // the same name, used inside a device row
inline constexpr const wchar_t* kDeviceItemBtnOperationDelete = kBtnOperationDelete;  // the same name, used inside a device row
inline constexpr const wchar_t* kDeviceItemBtnOperationLine = kBtnOperationLine;  // the same name, used inside a device row
// The count is the only paging name for the device list in this header. The first, previous, next,
// last and go-to names exist only with the personnel_ prefix, as does the page combo.
inline constexpr wchar_t kLabPageCount[] = L"lab_page_count";

// Main window frame and navigation.
inline constexpr wchar_t kTabView[] = L"tab_view";
inline constexpr wchar_t kBtnSync[] = L"btn_sync";
inline constexpr wchar_t kBtnSetting[] = L"btn_setting";
inline constexpr wchar_t kBtnMini[] = L"btn_mini";
// Here btn comes last and without an underscore, as in maxbtn and the login group's closebtn. The
// btn_close below is therefore a different name from closebtn, and code written for one does not
// react to the other.
inline constexpr wchar_t kRestorebtn[] = L"restorebtn";
inline constexpr wchar_t kMaxbtn[] = L"maxbtn";
inline constexpr wchar_t kBtnClose[] = L"btn_close";
inline constexpr wchar_t kBtnDeviceManagement[] = L"btn_device_management";
inline constexpr wchar_t kBtnPersonnelManagement[] = L"btn_personnel_management";
inline constexpr wchar_t kBtnAccessControl[] = L"btn_access_control";
inline constexpr wchar_t kBtnAttendance[] = L"btn_attendance";

// Personnel page.
inline constexpr wchar_t kPersonnelBtnUnfold[] = L"personnel_btn_unfold";
inline constexpr wchar_t kPersonnelBtnFold[] = L"personnel_btn_fold";
inline constexpr wchar_t kPersonnelBtnNew[] = L"personnel_btn_new";
inline constexpr wchar_t kPersonnelBtnDelete[] = L"personnel_btn_delete";
inline constexpr wchar_t kPersonnelBtnExport[] = L"personnel_btn_export";
inline constexpr wchar_t kPersonnelBtnImport[] = L"personnel_btn_import";
// The part depment is the control's exact spelling. Altering it in this constant alone breaks the
// match with the layout.
inline constexpr wchar_t kPersonnelBtnAdjustDepment[] = L"personnel_btn_adjust_depment";
inline constexpr wchar_t kPersonnelBtnMobileAccess[] = L"personnel_btn_mobile_access";
inline constexpr wchar_t kPersonnelEditSearch[] = L"personnel_edit_search";
inline constexpr wchar_t kPersonnelBtnSearch[] = L"personnel_btn_search";
inline constexpr wchar_t kPersonnelBtnReset[] = L"personnel_btn_reset";
inline constexpr wchar_t kPersonnelTree[] = L"personnel_tree";
// The capitals count: a lookup for personnel_department does not find this control. Only this name
// and the three personnel_tree_btn names below contain capitals.
inline constexpr wchar_t kPersonnelDepartMent[] = L"personnel_DepartMent";
// The tree has two sets of names: btnEdit, btnAdd and btnDel here, and personnel_tree_edit,
// personnel_tree_add and personnel_tree_del further down. Taking a constant from the wrong set
// still compiles, and the comparison or lookup simply finds no match.
inline constexpr wchar_t kPersonnelTreeBtnEdit[] = L"personnel_tree_btnEdit";
inline constexpr wchar_t kPersonnelTreeBtnAdd[] = L"personnel_tree_btnAdd";
inline constexpr wchar_t kPersonnelTreeBtnDel[] = L"personnel_tree_btnDel";
// Starts with person_, not personnel_, so a filter on the prefix used by the rest of this group
// would miss it. The other exception is add_personnel_list at the end of the group.
inline constexpr wchar_t kPersonItem[] = L"person_item";
inline constexpr wchar_t kPersonnelListPersonnel[] = L"personnel_list_personnel";
// Has the same words as personnel_checkbox_headeritem below in another order. They are two
// separate names with an array entry each, not aliases.
inline constexpr wchar_t kPersonnelHeaderitemCheckbox[] = L"personnel_headeritem_checkbox";
inline constexpr wchar_t kPersonnelLayoutReplaceItemheaderCheckbox[] = L"personnel_layout_replace_itemheader_checkbox";
inline constexpr wchar_t kPersonnelCheckboxHeaderitem[] = L"personnel_checkbox_headeritem";
inline constexpr wchar_t kPersonnelLabPageCount[] = L"personnel_lab_page_count";
inline constexpr wchar_t kPersonnelBtnFirstPage[] = L"personnel_btn_first_page";
// The text is pre_page, without a v, and has to stay so as long as the layout spells it that way.
inline constexpr wchar_t kPersonnelBtnPrePage[] = L"personnel_btn_pre_page";
inline constexpr wchar_t kPersonnelLabCurrentPage[] = L"personnel_lab_current_page";
inline constexpr wchar_t kPersonnelBtnNextPage[] = L"personnel_btn_next_page";
inline constexpr wchar_t kPersonnelBtnLastPage[] = L"personnel_btn_last_page";
// Differs from the button's name below only in edit against btn. Both constants have the same
// type, so mixing them up gives no compile error.
inline constexpr wchar_t kPersonnelEditPageGo[] = L"personnel_edit_page_go";
inline constexpr wchar_t kPersonnelBtnPageGo[] = L"personnel_btn_page_go";
inline constexpr wchar_t kPersonnelComboPage[] = L"personnel_combo_page";
inline constexpr wchar_t kPersonnelTreeNode[] = L"personnel_tree_node";
inline constexpr wchar_t kPersonnelTreeEdit[] = L"personnel_tree_edit";
inline constexpr wchar_t kPersonnelTreeAdd[] = L"personnel_tree_add";
inline constexpr wchar_t kPersonnelTreeDel[] = L"personnel_tree_del";
// This and personnel_lst_lab_personnel_id name two different labels, as do the department name and
// department ID constants below. Swapping one for the other compiles and reaches the wrong label.
inline constexpr wchar_t kPersonnelLstLabId[] = L"personnel_lst_lab_id";
inline constexpr wchar_t kPersonnelLstLabPersonnelId[] = L"personnel_lst_lab_personnel_id";
inline constexpr wchar_t kPersonnelLstLabName[] = L"personnel_lst_lab_name";
inline constexpr wchar_t kPersonnelLstLabDepartmentName[] = L"personnel_lst_lab_department_name";
inline constexpr wchar_t kPersonnelLstLabDepartmentId[] = L"personnel_lst_lab_department_id";
inline constexpr wchar_t kPersonnelLstLabVerificationMode[] = L"personnel_lst_lab_verification_mode";
inline constexpr wchar_t kPersonnelLstLabCreatedTime[] = L"personnel_lst_lab_created_time";
inline constexpr wchar_t kPersonnelLstBtnOperationEdit[] = L"personnel_lst_btn_operation_edit";
// One of four delete names in this group, beside personnel_btn_delete, personnel_tree_btnDel and
// personnel_tree_del. Their texts all differ, so a handler can tell from the sender's name which
// control was used.
inline constexpr wchar_t kPersonnelLstBtnOperationDelete[] = L"personnel_lst_btn_operation_delete";
inline constexpr wchar_t kPersonnelLstCheckboxPersonnelItem[] = L"personnel_lst_checkbox_personnel_item";
inline constexpr wchar_t kAddPersonnelList[] = L"add_personnel_list";

// Access module.
inline constexpr wchar_t kTabAccessView[] = L"tab_access_view";
inline constexpr wchar_t kTreeAccess[] = L"tree_access";
inline constexpr wchar_t kTreenodeAccessSchedule[] = L"treenode_access_schedule";
// The text has access_authority_group, while the list, search and checkbox names of the groups
// have access_group. A text search for access_group therefore misses this node.
inline constexpr wchar_t kTreenodeAccessAuthorityGroup[] = L"treenode_access_authority_group";
inline constexpr wchar_t kTreenodeAccessDoorLog[] = L"treenode_access_door_log";
inline constexpr wchar_t kTreenodeAccessTemperatureLog[] = L"treenode_access_temperature_log";
inline constexpr wchar_t kLayoutReplaceAccessScheduleItemheaderCheckbox[] = L"layout_replace_access_schedule_itemheader_checkbox";
// Ends in checkall, where the device and personnel names for a header checkbox end in headeritem.
// Code shared between the lists cannot build one name from the other by swapping a prefix.
inline constexpr wchar_t kCheckboxAccessScheduleCheckall[] = L"checkbox_access_schedule_checkall";
inline constexpr wchar_t kBtnAccessScheduleNew[] = L"btn_access_schedule_new";
inline constexpr wchar_t kBtnAccessScheduleDelete[] = L"btn_access_schedule_delete";
inline constexpr wchar_t kEditAccessScheduleSearch[] = L"edit_access_schedule_search";
inline constexpr wchar_t kBtnAccessScheduleSearch[] = L"btn_access_schedule_search";
inline constexpr wchar_t kBtnAccessScheduleReset[] = L"btn_access_schedule_reset";
inline constexpr wchar_t kItemSchedule[] = L"item_schedule";
inline constexpr wchar_t kCheckboxAccessScheduleItem[] = L"checkbox_access_schedule_item";
// The row buttons leave out access_: btn_schedule_item_delete is a different control from
// btn_access_schedule_delete above. The group names follow the same pattern, with
// btn_group_item_delete and btn_access_group_delete.
inline constexpr wchar_t kBtnScheduleItemEdit[] = L"btn_schedule_item_edit";
inline constexpr wchar_t kBtnScheduleItemDelete[] = L"btn_schedule_item_delete";
inline constexpr wchar_t kListAccessSchedule[] = L"list_access_schedule";
inline constexpr wchar_t kLayoutReplaceAccessGroupItemheaderCheckbox[] = L"layout_replace_access_group_itemheader_checkbox";
inline constexpr wchar_t kCheckboxAccessGroupCheckall[] = L"checkbox_access_group_checkall";
inline constexpr wchar_t kBtnAccessGroupNew[] = L"btn_access_group_new";
inline constexpr wchar_t kBtnAccessGroupDelete[] = L"btn_access_group_delete";
inline constexpr wchar_t kEditAccessGroupSearch[] = L"edit_access_group_search";
inline constexpr wchar_t kBtnAccessGroupSearch[] = L"btn_access_group_search";
inline constexpr wchar_t kBtnAccessGroupReset[] = L"btn_access_group_reset";
inline constexpr wchar_t kCheckboxAccessGroupItem[] = L"checkbox_access_group_item";
inline constexpr wchar_t kBtnGroupItemEdit[] = L"btn_group_item_edit";
inline constexpr wchar_t kBtnGroupItemDelete[] = L"btn_group_item_delete";
inline constexpr wchar_t kListAccessGroup[] = L"list_access_group";
inline constexpr wchar_t kListAccessDoorLog[] = L"list_access_door_log";
inline constexpr wchar_t kEditAccessDoorLogSearch[] = L"edit_access_door_log_search";
inline constexpr wchar_t kBtnAccessDoorLogSearch[] = L"btn_access_door_log_search";
inline constexpr wchar_t kBtnAccessDoorLogReset[] = L"btn_access_door_log_reset";
// This is checkbox_access_group_item with doorlog_ in front, although it stands among the door log
// names. The prefix is all that separates it from the group list's checkbox, so the names must be
// compared whole.
inline constexpr wchar_t kDoorlogCheckboxAccessGroupItem[] = L"doorlog_checkbox_access_group_item";
inline constexpr wchar_t kCheckboxAccessDoorLogCheckall[] = L"checkbox_access_door_log_checkall";
// Neither time_from nor time_to carries a screen prefix. A second time range on another page of
// the same window needs names of its own, or its notifications would also fire the entries for
// these two.
inline constexpr wchar_t kTimeFrom[] = L"time_from";
inline constexpr wchar_t kTimeTo[] = L"time_to";
inline constexpr wchar_t kComboAccessDoorLogType[] = L"combo_access_door_log_type";
// Apart from its tree node, the temperature log has only this name here; the search, reset, time
// and type names above have no temperature counterpart.
inline constexpr wchar_t kListAccessTemperatureLog[] = L"list_access_temperature_log";

// Attendance shift cycle table.
inline constexpr wchar_t kItemAttendanceCycleTable[] = L"item_attendance_cycle_table";
// Begins with the whole of item_attendance_cycle_table, so a prefix comparison would take this
// button for that item. It is the last of 140 constants: 8 for login, 35 for devices, 11 for the
// frame, 45 for personnel, 39 for access and 2 here. The array below states 140 as its length. An
// entry added without raising that number does not compile, while a length of 141 without a new
// entry leaves a null pointer at the end.
inline constexpr wchar_t kItemAttendanceCycleTableBtnDelete[] = L"item_attendance_cycle_table_btn_delete";


// Every shared name, in table order (the three operation-button names of
// the device list appear twice, once for the page and once for its rows).
inline constexpr std::array<const wchar_t*, 140> kSharedControlNames = {
    kClosebtn,
    kLabLoginError,
    kBtnLoginError,
    kBtnClearusername,
    kBtnClearpassword,
    kBtnLogin,
    kEditUsername,
    kEditPassword,
    kListDevice,
    kBtnNew,
    kBtnDelete,
    kBtnRefresh,
    kBtnSynctime,
    kBtnScanDevice,
    kBtnSearch,
    kBtnReset,
    kBtnUpdate,
    kEditSearch,
    kRadioAll,
    kRadioOnline,
    kRadioOffline,
    kBtnOperationEdit,
    kBtnOperationDelete,
    kBtnOperationLine,
    kBtnOperationDeviceHomePage,
    kLayoutReplaceItemheaderCheckbox,
    kCheckboxHeaderitem,
    kDeviceItem,
    kCheckboxDeviceItem,
    kLabDeviceId,
    kLabDeviceType,
    kLabDeviceNodeapp,
    kLabDeviceName,
    kLabIp,
    kLabMac,
    kLabStatus,
    kLabFirmware,
    kLabModel,
    kBtnDataType,
    kDeviceItemBtnOperationEdit,
    kDeviceItemBtnOperationDelete,
    kDeviceItemBtnOperationLine,
    kLabPageCount,
    kTabView,
    kBtnSync,
    kBtnSetting,
    kBtnMini,
    kRestorebtn,
    kMaxbtn,
    kBtnClose,
    kBtnDeviceManagement,
    kBtnPersonnelManagement,
    kBtnAccessControl,
    kBtnAttendance,
    kPersonnelBtnUnfold,
    kPersonnelBtnFold,
    kPersonnelBtnNew,
    kPersonnelBtnDelete,
    kPersonnelBtnExport,
    kPersonnelBtnImport,
    kPersonnelBtnAdjustDepment,
    kPersonnelBtnMobileAccess,
    kPersonnelEditSearch,
    kPersonnelBtnSearch,
    kPersonnelBtnReset,
    kPersonnelTree,
    kPersonnelDepartMent,
    kPersonnelTreeBtnEdit,
    kPersonnelTreeBtnAdd,
    kPersonnelTreeBtnDel,
    kPersonItem,
    kPersonnelListPersonnel,
    kPersonnelHeaderitemCheckbox,
    kPersonnelLayoutReplaceItemheaderCheckbox,
    kPersonnelCheckboxHeaderitem,
    kPersonnelLabPageCount,
    kPersonnelBtnFirstPage,
    kPersonnelBtnPrePage,
    kPersonnelLabCurrentPage,
    kPersonnelBtnNextPage,
    kPersonnelBtnLastPage,
    kPersonnelEditPageGo,
    kPersonnelBtnPageGo,
    kPersonnelComboPage,
    kPersonnelTreeNode,
    kPersonnelTreeEdit,
    kPersonnelTreeAdd,
    kPersonnelTreeDel,
    kPersonnelLstLabId,
    kPersonnelLstLabPersonnelId,
    kPersonnelLstLabName,
    kPersonnelLstLabDepartmentName,
    kPersonnelLstLabDepartmentId,
    kPersonnelLstLabVerificationMode,
    kPersonnelLstLabCreatedTime,
    kPersonnelLstBtnOperationEdit,
    kPersonnelLstBtnOperationDelete,
    kPersonnelLstCheckboxPersonnelItem,
    kAddPersonnelList,
    kTabAccessView,
    kTreeAccess,
    kTreenodeAccessSchedule,
    kTreenodeAccessAuthorityGroup,
    kTreenodeAccessDoorLog,
    kTreenodeAccessTemperatureLog,
    kLayoutReplaceAccessScheduleItemheaderCheckbox,
    kCheckboxAccessScheduleCheckall,
    kBtnAccessScheduleNew,
    kBtnAccessScheduleDelete,
    kEditAccessScheduleSearch,
    kBtnAccessScheduleSearch,
    kBtnAccessScheduleReset,
    kItemSchedule,
    kCheckboxAccessScheduleItem,
    kBtnScheduleItemEdit,
    kBtnScheduleItemDelete,
    kListAccessSchedule,
    kLayoutReplaceAccessGroupItemheaderCheckbox,
    kCheckboxAccessGroupCheckall,
    kBtnAccessGroupNew,
    kBtnAccessGroupDelete,
    kEditAccessGroupSearch,
    kBtnAccessGroupSearch,
    kBtnAccessGroupReset,
    kCheckboxAccessGroupItem,
    kBtnGroupItemEdit,
    kBtnGroupItemDelete,
    kListAccessGroup,
    kListAccessDoorLog,
    kEditAccessDoorLogSearch,
    kBtnAccessDoorLogSearch,
    kBtnAccessDoorLogReset,
    kDoorlogCheckboxAccessGroupItem,
    kCheckboxAccessDoorLogCheckall,
    kTimeFrom,
    kTimeTo,
    kComboAccessDoorLogType,
    kListAccessTemperatureLog,
    kItemAttendanceCycleTable,
    kItemAttendanceCycleTableBtnDelete,
};
