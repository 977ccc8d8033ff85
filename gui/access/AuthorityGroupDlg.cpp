/*
 * Shows and saves one authority group: its name, schedules, holidays, persons and devices with
 * their relays. InitWindow finds the controls and Load fills them, closing the dialog again when
 * the group or its lists cannot be read. Device choices are recorded in m_deviceSelections on each
 * tick, so they outlast paging and searching, and Save reads them from there. Persons go from the
 * ticked tree nodes into the chosen list, whose row tags Save reads. Save checks the input first
 * and then writes everything in one transaction, which must compare and mark the old links before
 * it deletes them.
 */
#include "gui/access/AuthorityGroupDlg.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <stdexcept>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/device/DeviceManager.h"
#include "data/holiday/AccessHoliday.h"
#include "data/personnel/Personnel.h"
#include "data/schedule/Schedule.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kEditName[] = L"edit_name";
constexpr wchar_t kBtnSchedule[] = L"btn_schedule";
constexpr wchar_t kBtnHoliday[] = L"btn_holiday";
constexpr wchar_t kTreeAlternative[] = L"tree_alternative";
constexpr wchar_t kEditFilterAlternative[] = L"edit_filter_alternative";
constexpr wchar_t kBtnFilterAlternative[] = L"btn_filter_alternative";
constexpr wchar_t kListSelected[] = L"list_selected";
constexpr wchar_t kSelectedCount[] = L"SelectedCount";
// LoadPersonTree gives this name to the tree's check boxes, which is how the message map routes
// their changes to OnTreeItemChanged.
constexpr wchar_t kCheckboxTreeItem[] = L"checkbox_tree_item";
constexpr wchar_t kLabelListItemId[] = L"label_list_item_id";
constexpr wchar_t kAddDeviceList[] = L"add_device_list";
constexpr wchar_t kAddDeviceEditSearch[] = L"addDevice_edit_search";
constexpr wchar_t kDeviceRelayBtnSearch[] = L"device_relay_btn_search";
constexpr wchar_t kBtnFirstPage[] = L"btn_first_page";
constexpr wchar_t kBtnPrePage[] = L"btn_pre_page";
constexpr wchar_t kBtnNextPage[] = L"btn_next_page";
constexpr wchar_t kBtnLastPage[] = L"btn_last_page";
constexpr wchar_t kBtnPageGo[] = L"btn_page_go";
constexpr wchar_t kEditPageGo[] = L"edit_page_go";
constexpr wchar_t kLabCurPage[] = L"lab_cur_page";

// The six relays in mask order: relays A-D, then security relays A and B
// (the columns e and f), with their check box, label, own layout and the
// layout of their pair.
struct RelayColumn {
  const wchar_t* type;
  // The message map spells these names out again, so a renamed box has to be renamed there too or
  // its changes are no longer recorded.
  const wchar_t* check;
  const wchar_t* label;
  const wchar_t* layout;
  // Two relays share one pair layout; ShowRelays shows it as soon as either of them exists.
  const wchar_t* pair;
};
// The order is a rule: an entry's index gives its bit in the masks, so moving an entry would
// change the meaning of stored masks.
constexpr RelayColumn kRelayColumns[6] = {
    {L"RelayTypeA", L"relay_a_btn_check", L"lab_relay_a", L"relay_layout_a", L"relay_layout_ab"},
    {L"RelayTypeB", L"relay_b_btn_check", L"lab_relay_b", L"relay_layout_b", L"relay_layout_ab"},
    {L"RelayTypeC", L"relay_c_btn_check", L"lab_relay_c", L"relay_layout_c", L"relay_layout_cd"},
    {L"RelayTypeD", L"relay_d_btn_check", L"lab_relay_d", L"relay_layout_d", L"relay_layout_cd"},
    {L"RelayTypeSA", L"relay_e_btn_check", L"lab_relay_e", L"relay_layout_e", L"relay_layout_ef"},
    {L"RelayTypeSB", L"relay_f_btn_check", L"lab_relay_f", L"relay_layout_f", L"relay_layout_ef"},
};
// Index of the first security relay. Columns below it use the bits of the relay mask, columns from
// it on use the security mask, counted from bit 0 again.
constexpr int kSecurityColumn = 4;

// Null for a missing control as well as for one that is no option, so callers need a single test.
COptionUI* OptionOf(CControlUI* control) {
  return control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

// The decimal value of a mask text; 0 for a text that is no number.
int MaskOf(const CString& text) {
  // wcstol leaves end at the start of the text when it finds no digits, which tells such a text
  // from a real 0. Digits followed by other characters still count: "12x" gives 12.
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.GetString(), &end, 10);
  return end == text.GetString() ? 0 : static_cast<int>(value);
}

// Also formats device and person IDs and page numbers. The value is printed as unsigned, so it
// must not be negative.
CString MaskText(int mask) {
  CString text;
  text.Format(L"%u", static_cast<unsigned>(mask));
  return text;
}

}  // namespace

// ------------------------------------------------------------ device row

CAuthorityDeviceRelayItem::CAuthorityDeviceRelayItem(const DeviceInfo& device, bool checked, int relayMask,
                                                     int securityMask, CPaintManagerUI* manager)
    : CListItemBase(manager, kAuthorityDeviceRelayItemLayout) {
  // These are the boxes whose notifications OnDeviceItemChanged and OnRelayChanged trace back to
  // this row through FromLiveTag.
  BindButton(kCheckboxDeviceItem);
  for (const RelayColumn& column : kRelayColumns) BindButton(column.check);
  if (CControlUI* id = FindRowControl(kLabDeviceId)) {
    id->SetText(MaskText(device.ID));
    // GetDeviceID reads the ID from this tag; the text is for display alone.
    id->SetTag(static_cast<UINT_PTR>(device.ID));
  }
  ShowRelays(device.ID);
  const std::pair<LPCTSTR, const wchar_t*> texts[] = {
      {kLabDeviceName, device.LocationName}, {kLabIp, device.IP}, {kLabMac, device.Mac}, {kLabModel, device.Model}};
  for (const auto& [name, text] : texts) {
    if (CControlUI* label = FindRowControl(name)) label->SetText(text);
  }
  // Set without notification: a row that is merely being built must not reach RecordDeviceRow and
  // enter a device nobody has touched into the selections.
  SetRelayChecks(relayMask, securityMask, false);
  SetChecked(checked, false);
}

// Shows the columns of the relays the device has and labels them with its own relay names. Nothing
// here hides a column, so the others stay as the row's layout file left them. A relay type that is
// not in the table is passed over.
void CAuthorityDeviceRelayItem::ShowRelays(int deviceId) {
  for (const DeviceRelayInfo& relay : CDeviceManager::GetInstance()->GetDeviceRelays(deviceId)) {
    for (const RelayColumn& column : kRelayColumns) {
      if (relay.RelayType != column.type) continue;
      if (CControlUI* layout = FindRowControl(column.layout)) layout->SetVisible(true);
      if (CControlUI* pair = FindRowControl(column.pair)) pair->SetVisible(true);
      if (CControlUI* label = FindRowControl(column.label)) {
        label->SetText(relay.RelayName);
        label->SetAttribute(L"autotooltip", L"true");
      }
    }
  }
}

void CAuthorityDeviceRelayItem::SetRelayChecks(int relayMask, int securityMask, bool notify) {
  for (int i = 0; i < 6; ++i) {
    // Example: relay mask 5 (binary 101) ticks relays A and C; security mask 2 ticks index 5,
    // since 5 - 4 = 1 and bit 1 is set, which is security relay B.
    const bool on = i < kSecurityColumn ? (relayMask >> i) & 1 : (securityMask >> (i - kSecurityColumn)) & 1;
    if (COptionUI* check = OptionOf(FindRowControl(kRelayColumns[i].check))) check->Selected(on, notify);
  }
}

void CAuthorityDeviceRelayItem::SetChecked(bool checked, bool notify) {
  if (COptionUI* check = OptionOf(FindRowControl(kCheckboxDeviceItem))) check->Selected(checked, notify);
}

bool CAuthorityDeviceRelayItem::IsChecked() const {
  COptionUI* check = OptionOf(FindRowControl(kCheckboxDeviceItem));
  return check && check->IsSelected();
}

int CAuthorityDeviceRelayItem::GetDeviceID() const {
  CControlUI* label = FindRowControl(kLabDeviceId);
  return label ? static_cast<int>(label->GetTag()) : 0;
}

// The reverse of SetRelayChecks: builds the mask from the boxes as they stand, including those in
// hidden columns. With A and C ticked the result is 1 | 4 = 5; with security true and just the
// second security box ticked it is 2. A missing box counts as not ticked.
int CAuthorityDeviceRelayItem::GetRelayMask(bool security) const {
  int mask = 0;
  const int first = security ? kSecurityColumn : 0;
  const int count = security ? 2 : 4;
  for (int bit = 0; bit < count; ++bit) {
    COptionUI* check = OptionOf(FindRowControl(kRelayColumns[first + bit].check));
    if (check && check->IsSelected()) mask |= 1 << bit;
  }
  return mask;
}

// ---------------------------------------------------------------- dialog

DUI_BEGIN_MESSAGE_MAP(CAuthorityGroupDlg, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMSELECT, CAuthorityGroupDlg::OnItemSelect)
DUI_ON_SELECTCHANGED_CTRNAME(kCheckboxTreeItem, CAuthorityGroupDlg::OnTreeItemChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kCheckboxHeaderitem, CAuthorityGroupDlg::OnHeaderChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kCheckboxDeviceItem, CAuthorityGroupDlg::OnDeviceItemChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_a_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_b_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_c_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_d_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_e_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_ON_SELECTCHANGED_CTRNAME(L"relay_f_btn_check", CAuthorityGroupDlg::OnRelayChanged)
DUI_END_MESSAGE_MAP()

CAuthorityGroupDlg::CAuthorityGroupDlg(int groupId, HWND parent) : COrvoBaseDlg(nullptr, parent), m_nGroupID(groupId) {}

int CAuthorityGroupDlg::ShowModal() { return ShowModalClamped(); }

void CAuthorityGroupDlg::ShowText(const wchar_t* text) {
  ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK);
}

void CAuthorityGroupDlg::InitWindow() {
  // The lookups come first because Load fills these controls; later code tests the pointers before
  // it uses them.
  m_pTree = FindControlAs<CTreeViewExUI>(m_pm, kTreeAlternative, L"TreeViewEx");
  m_pSelectedList = FindControlAs<CListUI>(m_pm, kListSelected, L"List");
  m_pEditName = FindControlAs<CEditUI>(m_pm, kEditName, L"Edit");
  m_pBtnSchedule = FindControlAs<CButtonUI>(m_pm, kBtnSchedule, L"Button");
  m_pBtnHoliday = FindControlAs<CButtonUI>(m_pm, kBtnHoliday, L"Button");
  m_pCountLabel = FindControlAs<CLabelUI>(m_pm, kSelectedCount, L"Label");
  m_pDeviceList = FindControlAs<CListUI>(m_pm, kAddDeviceList, L"List");
  m_pDeviceSearch = FindControlAs<CEditUI>(m_pm, kAddDeviceEditSearch, L"Edit");
  m_pHeaderCheck = FindControlAs<COptionUI>(m_pm, kCheckboxHeaderitem, L"Option");
  m_pBtnFirstPage = FindControlAs<CButtonUI>(m_pm, kBtnFirstPage, L"Button");
  m_pBtnPrePage = FindControlAs<CButtonUI>(m_pm, kBtnPrePage, L"Button");
  m_pBtnNextPage = FindControlAs<CButtonUI>(m_pm, kBtnNextPage, L"Button");
  m_pBtnLastPage = FindControlAs<CButtonUI>(m_pm, kBtnLastPage, L"Button");
  m_pEditPageGo = FindControlAs<CEditUI>(m_pm, kEditPageGo, L"Edit");
  m_pBtnPageGo = FindControlAs<CButtonUI>(m_pm, kBtnPageGo, L"Button");
  m_personTree.SetTree(m_pTree);
  if (m_pEditName) m_pEditName->SetMaxChar(kAuthorityNameMaxLength);
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) {
    title->SetText(m_nGroupID > 0 ? kTextModifyAuthorityGroup : kTextAddAuthorityGroup);
  }
  // Load has already told the operator what failed, so the dialog just closes with the code it
  // returned.
  if (const int closeCode = Load()) Close(closeCode);
}

// Returns 0 when the dialog can be used, otherwise the code for Close: 1 when the group itself
// could not be read, which is also the code after a save, and 2 when a later read failed, which is
// also the code of Cancel.
int CAuthorityGroupDlg::Load() {
  AuthorityGroupInfo group;
  if (m_nGroupID > 0) {
    bool found = false;
    // RunLogged is used because the text below serves both outcomes, a database failure and a
    // group that is gone. An answer with another ID than the one asked for counts as not found.
    if (!RunLogged(LOG_FUNC, [&] {
          found = CAuthorityManager::GetInstance()->GetAuthorityByID(m_nGroupID, &group) >= 0 && group.ID == m_nGroupID;
          if (!found) return;
          for (const DeviceRelayFlagInfo& link :
               CAuthorityManager::GetInstance()->GetDeviceAuthorityByAuthority(m_nGroupID)) {
            // Enters all linked devices at the start, whichever page they are on. Save replaces
            // the links with what this map holds, so a device that was never paged to keeps its
            // link and relays.
            m_deviceSelections[link.DeviceID] = {true, link.DeviceID, MaskOf(link.DeviceRelayFlag),
                                                 MaskOf(link.DeviceSecurityRelayFlag)};
          }
        }) ||
        !found) {
      // Gone meanwhile, or the database failed.
      ShowText(kTextGetGroupFailed);
      return 1;
    }
  }
  std::vector<int> users;
  for (const AuthorityLinkInfo& user : group.UserLinks) users.push_back(user.ID);
  // The order matters: the tree must be built and ticked before RefreshSelectedList reads the
  // ticks. LoadDevicePage guards its own reads, so a failure there does not by itself make loaded
  // false.
  const bool loaded = RunGuarded(GetHWND(), LOG_FUNC, [&] {
    SetName(m_nGroupID > 0 ? CString(group.Name) : CString());
    LoadSchedules(m_nGroupID > 0 ? &group.ScheduleLinks : nullptr);
    LoadPersonTree(users);
    RefreshSelectedList();
    LoadHolidays(m_nGroupID > 0 ? &group.AccessHolidayIDs : nullptr);
    // For a new group no holiday is chosen yet, and the button keeps the text of the layout.
    if (m_nGroupID > 0) UpdateHolidayButtonText();
    LoadDevicePage();
  });
  // A read that failed after the group's own: the dialog cannot be used.
  return loaded ? 0 : 2;
}

// Keeps the name as loaded, so that Save looks for duplicates only when it was changed. For a new
// group the kept name is empty, so whatever name is entered gets looked up.
void CAuthorityGroupDlg::SetName(const CString& name) {
  m_sLoadedName = name;
  if (m_pEditName) m_pEditName->SetText(name);
}

void CAuthorityGroupDlg::LoadSchedules(const std::vector<AuthorityLinkInfo>* groupSchedules) {
  m_schedules.clear();
  CScheduleManager* schedules = CScheduleManager::GetInstance();
  ScheduleInfo* all = schedules->GetScheduleList(0, 0, CString(), CString(), true);
  for (const ScheduleInfo* s = all; s; s = s->next) m_schedules.push_back({s->ID, s->Name, false});
  // The list belongs to this method until it is handed back here, after its entries have been
  // taken into m_schedules.
  schedules->FreeScheduleList(all);
  if (!m_schedules.empty()) {
    if (m_nGroupID <= 0) {
      // A new group starts with the schedule of the lowest ID.
      m_schedules.front().Selected = true;
    } else if (groupSchedules) {
      // Ticks the entries the group links to and shows them under the name that came with the
      // link. A link to a schedule that is not in the list finds no entry, and Save writes links
      // from the entries alone.
      for (CommonSelectItem& entry : m_schedules) {
        for (const AuthorityLinkInfo& link : *groupSchedules) {
          if (link.ID != entry.ID) continue;
          entry.Selected = true;
          entry.Text = link.Name;
        }
      }
    }
  }
  UpdateScheduleButtonText();
}

// A null holidayIds means a new group, where nothing is chosen. Unlike the schedules, no entry is
// ticked by default, because a group may be saved without holidays.
void CAuthorityGroupDlg::LoadHolidays(const std::vector<int>* holidayIds) {
  m_holidays.clear();
  for (const AccessHolidayItem& holiday : CAccessHolidayManager::GetInstance()->GetAccessHolidayList(CString())) {
    const bool chosen =
        holidayIds && std::find(holidayIds->begin(), holidayIds->end(), holiday.ID) != holidayIds->end();
    m_holidays.push_back({holiday.ID, holiday.Name, chosen});
  }
}

void CAuthorityGroupDlg::UpdateScheduleButtonText() {
  if (m_pBtnSchedule) m_pBtnSchedule->SetText(JoinSelectedTexts(m_schedules));
}

void CAuthorityGroupDlg::UpdateHolidayButtonText() {
  if (m_pBtnHoliday) m_pBtnHoliday->SetText(JoinSelectedTexts(m_holidays));
}

// Opens a drop-down list under the button and takes over its choices into entries, which is
// m_schedules or m_holidays itself. Any result but 1 leaves the entries and the button text as
// they were.
void CAuthorityGroupDlg::ChooseEntries(CButtonUI* button, std::vector<CommonSelectItem>& entries, int height) {
  if (!button) return;
  const RECT rc = button->GetPos();
  POINT topLeft{rc.left, rc.top};
  POINT bottomRight{rc.right, rc.bottom};
  // GetPos gives client coordinates, while the drop-down is placed on the screen.
  ClientToScreen(GetHWND(), &topLeft);
  ClientToScreen(GetHWND(), &bottomRight);
  CCommonSelectDlg drop(GetHWND());
  // 210 pixels wide, right-aligned with the button, 4 pixels below it.
  drop.SetRect(RECT{bottomRight.x - 210, bottomRight.y + 4, bottomRight.x, bottomRight.y + height});
  for (const CommonSelectItem& entry : entries) drop.AddItem(entry);
  if (drop.ShowModal() != 1) return;
  entries = drop.GetItems();
  if (button == m_pBtnSchedule) {
    UpdateScheduleButtonText();
  } else {
    UpdateHolidayButtonText();
  }
}

void CAuthorityGroupDlg::OnClick(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  if (!sender) return;
  const CDuiString name = sender->GetName();
  if (name == kBtnOk) return Save();
  if (name == kBtnCancel) return Close(2);
  if (sender == m_pBtnSchedule) return ChooseEntries(m_pBtnSchedule, m_schedules, 238);
  if (sender == m_pBtnHoliday) return ChooseEntries(m_pBtnHoliday, m_holidays, 264);
  if (name == kDeviceRelayBtnSearch) {
    // The new search may have fewer pages than the old one, so it starts at the first.
    m_nDevicePage = 0;
    return LoadDevicePage();
  }
  if (name == kBtnFilterAlternative) {
    CControlUI* edit = m_pm.FindControl(kEditFilterAlternative);
    return FilterPersonTree(edit ? CString(edit->GetText()) : CString());
  }
  // A click that is neither handled above nor a paging button goes on to the base class.
  if (OnPagingClick(sender)) return;
  COrvoBaseDlg::OnClick(msg);
}

// Highlighting a row changes nothing, since ticks alone decide what is chosen.
void CAuthorityGroupDlg::OnItemSelect(TNotifyUI&) {}

// ------------------------------------------------------------ device picker

std::vector<CAuthorityDeviceRelayItem*> CAuthorityGroupDlg::DeviceRows() const {
  return RowItemsOf<CAuthorityDeviceRelayItem>(m_pDeviceList);
}

// Rounds up: with a page size of 10, 21 devices give (21 + 9) / 10 = 3 pages. An empty list still
// has one page, which keeps the upper limit in OnPagingClick from falling below 0.
int CAuthorityGroupDlg::GetDevicePageCount() const {
  return std::max(1, (m_nDeviceTotal + kAuthorityDevicePageSize - 1) / kAuthorityDevicePageSize);
}

void CAuthorityGroupDlg::LoadDevicePage() {
  if (!m_pDeviceList) return;
  m_pDeviceList->RemoveAll();
  m_pDeviceList->SetScrollPos(SIZE{0, 0});
  // The rows must be gone before this: clearing the header notifies, and OnHeaderChanged would
  // otherwise untick the rows of the old page and record that in m_deviceSelections.
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(false, true);
  const CString search = m_pDeviceSearch ? CString(m_pDeviceSearch->GetText()) : CString();
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    // The count uses the list's own filter, so every page it promises has
    // rows.
    m_nDeviceTotal = CDeviceManager::GetInstance()->GetDeviceListCount(search, kAuthorityExcludedModel);
    const std::vector<DeviceInfo> devices = CDeviceManager::GetInstance()->GetDeviceList(
        m_nDevicePage * kAuthorityDevicePageSize, kAuthorityDevicePageSize, search, kAuthorityExcludedModel);
    for (const DeviceInfo& device : devices) {
      bool checked = false;
      // Defaults for a device without a recorded choice: in a new group all relays are ticked, in
      // an existing one none, so ticking a further device there grants no relay until one is
      // picked. A recorded choice replaces them.
      int relays = m_nGroupID > 0 ? 0 : kAllRelays;
      int security = m_nGroupID > 0 ? 0 : kAllSecurityRelays;
      const auto found = m_deviceSelections.find(device.ID);
      if (found != m_deviceSelections.end()) {
        checked = found->second.Selected;
        relays = found->second.RelayMask;
        security = found->second.SecurityRelayMask;
      }
      auto* row = new CAuthorityDeviceRelayItem(device, checked, relays, security, &m_pm);
      // Without a row control there is nothing to add to the list, so the helper is deleted here
      // and the device is left out.
      if (!row->GetRow()) {
        delete row;
        continue;
      }
      m_pDeviceList->Add(row->GetRow());
    }
  });
  // Set quietly, as a notification would tick the rows again through CheckAllDevices and record
  // them.
  if (m_pHeaderCheck) m_pHeaderCheck->Selected(AllRowItemsTicked<CAuthorityDeviceRelayItem>(m_pDeviceList), false);
  UpdateDevicePageLabels();
}

// The page index counts from 0 and is shown from 1. The buttons that would lead beyond either end
// are disabled.
void CAuthorityGroupDlg::UpdateDevicePageLabels() {
  const int pages = GetDevicePageCount();
  if (CControlUI* label = m_pm.FindControl(kLabCurPage)) label->SetText(MaskText(m_nDevicePage + 1));
  if (CControlUI* label = m_pm.FindControl(kLabPageCount)) label->SetText(MaskText(pages));
  for (CButtonUI* button : {m_pBtnPrePage, m_pBtnFirstPage}) {
    if (button) button->SetEnabled(m_nDevicePage != 0);
  }
  for (CButtonUI* button : {m_pBtnNextPage, m_pBtnLastPage}) {
    if (button) button->SetEnabled(m_nDevicePage + 1 < pages);
  }
}

// Returns true when the sender is a paging button, even if the page stays the same at either end,
// so that OnClick stops there. The limits come from the total that the last LoadDevicePage
// counted.
bool CAuthorityGroupDlg::OnPagingClick(CControlUI* sender) {
  const int pages = GetDevicePageCount();
  if (sender == m_pBtnFirstPage) {
    m_nDevicePage = 0;
  } else if (sender == m_pBtnPrePage) {
    if (m_nDevicePage == 0) return true;
    --m_nDevicePage;
  } else if (sender == m_pBtnNextPage) {
    if (m_nDevicePage + 1 >= pages) return true;
    ++m_nDevicePage;
  } else if (sender == m_pBtnLastPage) {
    m_nDevicePage = pages - 1;
  } else if (sender == m_pBtnPageGo) {
    const int typed = m_pEditPageGo ? static_cast<int>(std::wcstol(m_pEditPageGo->GetText().GetString(), nullptr, 10)) : 0;
    // Keeps the typed page within the list: of 5 pages, 99 becomes index 4, and a text without a
    // number reads as 0 and becomes index 0. The box is then rewritten with the page really shown.
    m_nDevicePage = std::clamp(typed - 1, 0, pages - 1);
    LoadDevicePage();
    if (m_pEditPageGo) m_pEditPageGo->SetText(MaskText(m_nDevicePage + 1));
    return true;
  } else {
    return false;
  }
  LoadDevicePage();
  return true;
}

// Stores the row's whole state, also when it is not ticked. The entry then remembers the relays
// for when the page is shown again, and GetSelectedDevices leaves it out.
void CAuthorityGroupDlg::RecordDeviceRow(CAuthorityDeviceRelayItem* row) {
  if (!row) return;
  const int id = row->GetDeviceID();
  m_deviceSelections[id] = {row->IsChecked(), id, row->GetRelayMask(false), row->GetRelayMask(true)};
}

// An unticked row clears the header at once; a ticked one sets it only when the whole page is
// ticked. It must stay quiet: a notification from clearing it would make OnHeaderChanged untick
// all the other rows.
void CAuthorityGroupDlg::UpdateHeaderCheck(CControlUI* checkBox, bool checked) {
  if (!m_pHeaderCheck || !m_pDeviceList || !checkBox) return;
  m_pHeaderCheck->Selected(checked && AllRowItemsTicked<CAuthorityDeviceRelayItem>(m_pDeviceList), false);
}

// Ticks the rows of the shown page alone. The notification is needed, because each row is recorded
// through OnDeviceItemChanged. That handler also resets the header during the loop, which does no
// harm as checked was read before it began.
void CAuthorityGroupDlg::CheckAllDevices(bool checked) {
  for (CAuthorityDeviceRelayItem* row : DeviceRows()) row->SetChecked(checked, true);
}

void CAuthorityGroupDlg::OnHeaderChanged(TNotifyUI& msg) {
  if (COptionUI* header = OptionOf(msg.pSender)) CheckAllDevices(header->IsSelected());
}

void CAuthorityGroupDlg::OnDeviceItemChanged(TNotifyUI& msg) {
  COptionUI* check = OptionOf(msg.pSender);
  UpdateHeaderCheck(msg.pSender, check && check->IsSelected());
  RecordDeviceRow(dynamic_cast<CAuthorityDeviceRelayItem*>(CListItemBase::FromLiveTag(msg.pSender)));
}

// Changing a relay does not tick the device; the relays are remembered and count once its own box
// is ticked.
void CAuthorityGroupDlg::OnRelayChanged(TNotifyUI& msg) {
  RecordDeviceRow(dynamic_cast<CAuthorityDeviceRelayItem*>(CListItemBase::FromLiveTag(msg.pSender)));
}

std::vector<DeviceRelayFlagInfo> CAuthorityGroupDlg::GetSelectedDevices() const {
  std::vector<DeviceRelayFlagInfo> devices;
  for (const auto& [id, selection] : m_deviceSelections) {
    if (selection.Selected) {
      devices.push_back({id, MaskText(selection.RelayMask), MaskText(selection.SecurityRelayMask)});
    }
  }
  return devices;
}

// ------------------------------------------------------------ person picker

void CAuthorityGroupDlg::LoadPersonTree(const std::vector<int>& personIds) {
  if (!m_pTree) return;
  PersonTreeStyle style;
  style.checkBoxName = kCheckboxTreeItem;
  m_personTree.Build(style);
  // Ticked quietly: the chosen list is filled once afterwards.
  for (int id : personIds) {
    // A person who has no node in the tree is skipped, and so does not enter the chosen list.
    if (CTreeNodeData* node = FindPersonNode(id)) node->SetChecked(true, false);
  }
  m_pTree->NeedUpdate();
}

CTreeNodeData* CAuthorityGroupDlg::FindPersonNode(int personId) const {
  return m_personTree.FindPersonNodeByID(personId);
}

void CAuthorityGroupDlg::FilterPersonTree(const CString& text) {
  if (!m_pTree) return;
  m_personTree.Filter(text);
  m_pTree->NeedUpdate();
}

void CAuthorityGroupDlg::OnTreeItemChanged(TNotifyUI& msg) {
  // Ticking a department ticks (or clears) everyone below it; the chosen
  // list is rebuilt once.
  m_personTree.FollowCheck(msg.pSender);
  // Reads the ticks that FollowCheck has just passed on, so it has to come second.
  RunGuarded(GetHWND(), LOG_FUNC, [&] { RefreshSelectedList(); });
}

void CAuthorityGroupDlg::RefreshSelectedList() {
  if (!m_pSelectedList || !m_pTree) return;
  m_pSelectedList->RemoveAll();
  // The ticked persons in ascending ID, from the records the tree read
  // (thousands of persons are listed without reading them again).
  std::vector<PersonTreeItem*> persons = m_personTree.CheckedPersons();
  // std::unique removes equal neighbours only, so the sort must come first: IDs 7, 3, 7 become 3,
  // 7, 7 and then 3, 7. Without this step a repeated person would be counted, listed and saved
  // twice.
  std::sort(persons.begin(), persons.end(), [](const PersonTreeItem* a, const PersonTreeItem* b) {
    return a->ID < b->ID;
  });
  persons.erase(std::unique(persons.begin(), persons.end(),
                            [](const PersonTreeItem* a, const PersonTreeItem* b) { return a->ID == b->ID; }),
                persons.end());
  if (m_pCountLabel) {
    // The count's form ("%d selected") is a text of the program, translated.
    const CDuiString format = m_pCountLabel->GetCustomAttribute(L"textformat");
    m_pCountLabel->SetText(format.IsEmpty() ? L""
                                            : FormatWString(CTranslateManager::GetText(format).GetString(),
                                                            static_cast<int>(persons.size()))
                                                  .c_str());
  }
  for (const PersonTreeItem* person : persons) {
    auto* row = new CListHBoxElementUI;
    row->SetFixedHeight(30);
    CLabelUI* id = MakeChosenPersonLabel(kLabelListItemId, MaskText(person->ID), 58);
    // SelectedPersonIDs takes the ID from this tag, so a row without it would be saved as person
    // 0.
    id->SetTag(static_cast<UINT_PTR>(person->ID));
    row->Add(id);
    row->Add(MakeChosenPersonLabel(nullptr, person->PersonnelID, 132));
    row->Add(MakeChosenPersonLabel(nullptr, person->Name, 0));
    row->Add(MakeChosenPersonLabel(nullptr, person->DepartmentName, 230));
    m_pSelectedList->Add(row);
  }
}

// Reads the chosen list rather than the tree, so what is saved is what the operator sees there,
// ascending and without repeats as RefreshSelectedList built it.
std::vector<int> CAuthorityGroupDlg::SelectedPersonIDs() const {
  std::vector<int> ids;
  for (int i = 0; m_pSelectedList && i < m_pSelectedList->GetCount(); ++i) {
    auto* row = static_cast<CContainerUI*>(m_pSelectedList->GetItemAt(i)->GetInterface(L"Container"));
    if (CControlUI* label = row ? row->FindSubControl(kLabelListItemId) : nullptr) {
      ids.push_back(static_cast<int>(label->GetTag()));
    }
  }
  return ids;
}

// ---------------------------------------------------------------- save

void CAuthorityGroupDlg::Save() {
  const CString name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  if (name.IsEmpty()) return ShowText(kTextEnterGroupName);
  // The store keeps 63 characters: a longer name would be stored empty.
  if (name.GetLength() > kAuthorityNameMaxLength) return ShowText(kTextGroupNameTooLong);
  CAuthorityManager* groups = CAuthorityManager::GetInstance();
  // An unchanged name is not looked up, because the group itself would be found as its owner.
  if (name != m_sLoadedName) {
    bool used = false;
    if (!RunGuarded(GetHWND(), LOG_FUNC, [&] { used = groups->GetAuthorityCountByName(name); })) return;
    if (used) return ShowText(kTextGroupNameExists);
  }
  std::vector<int> schedules;
  for (const CommonSelectItem& entry : m_schedules) {
    if (entry.Selected) schedules.push_back(entry.ID);
  }
  // At least one schedule is required; holidays, persons and devices may be empty.
  if (schedules.empty()) return ShowText(kTextSelectScheduleAuthority);
  std::vector<int> holidays;
  for (const CommonSelectItem& entry : m_holidays) {
    if (entry.Selected) holidays.push_back(entry.ID);
  }
  const std::vector<int> persons = SelectedPersonIDs();
  const std::vector<DeviceRelayFlagInfo> devices = GetSelectedDevices();
  CDeviceManager* deviceStore = CDeviceManager::GetInstance();

  // One transaction: the group, its links, the device marks and the
  // persons' stamps are written together or not at all. Each step names
  // the text a failure of it shows (a refusal or a database error alike).
  const wchar_t* failure = kDatabaseErrorText;
  // Turns a refused step into an exception, the way to leave the transaction without completing
  // it. RunLogged then returns false, and failure still names the step that was under way.
  const auto check = [](bool ok) {
    if (!ok) throw std::runtime_error("saving the authority group failed");
  };
  const bool saved = RunLogged(LOG_FUNC, [&] {
    RunInTransactionOrThrow([&] {
      // Persons whose groups would give other schedules are stamped (the
      // schedules compared as sets); every person when the devices or
      // their relays change.
      std::set<int> stamps;
      const std::set<int> chosen(schedules.begin(), schedules.end());
      std::map<int, std::set<int>> current;
      // Read before anything is written, as the comparison needs the schedules the persons have
      // now.
      for (const UserScheduleIDs& user : groups->GetScheduleIDsOfUsers(persons)) {
        current[user.UserID].insert(user.ScheduleIDs.begin(), user.ScheduleIDs.end());
      }
      for (int person : persons) {
        // A person without any schedule gets an empty set here, which differs from chosen. With
        // chosen 2 and 5, a person holding 5 and 2 is not stamped, while one holding just 2 is.
        if (current[person] != chosen) stamps.insert(person);
      }
      // Has to run before the old device links are deleted below, or there would be nothing left
      // to compare with. For a new group any chosen device counts as a change.
      if (devices != groups->GetDeviceAuthorityByAuthority(m_nGroupID)) stamps.insert(persons.begin(), persons.end());

      AuthorityGroupInfo info;
      info.ID = m_nGroupID;
      wcsncpy(info.Name, name.GetString(), kAuthorityNameMaxLength);
      int id = m_nGroupID;
      if (id <= 0) {
        failure = kTextAddAuthorityFailed;
        // The links below need the new group's ID, so the group is inserted first and a result of
        // 0 or less ends the save.
        id = groups->InsertAuthority(&info);
        check(id > 0);
        failure = kTextAddScheduleAuthorityFailed;
        for (int schedule : schedules) check(groups->InsertAuthoritySchedule(schedule, id) >= 0);
      } else {
        failure = kTextModifyAuthorityNameFailed;
        check(groups->UpdateAuthorityName(&info) >= 0);
        failure = kTextDeleteOldScheduleAuthorityFailed;
        // Links are not compared one by one: the old ones are deleted and the chosen ones inserted
        // anew.
        check(groups->DeleteAuthorityScheduleByAuthority(id) >= 0);
        failure = kTextModifyScheduleAuthorityFailed;
        for (int schedule : schedules) check(groups->InsertAuthoritySchedule(schedule, id) >= 0);
        // The devices of the old links learn that they lost the group.
        failure = kTextDeleteOldDeviceAuthorityFailed;
        // The marking follows the device links, so it must run before they are deleted and again
        // after the new ones are inserted. If devices 1 and 2 change to 2 and 3, this call marks 1
        // and 2 and the later one 2 and 3.
        check(deviceStore->SetDeviceFlagByAuthority(id) >= 0);
        check(groups->DeleteDeviceAuthorityByAuthority(id) >= 0);
        failure = kTextDeleteOldUserAuthorityFailed;
        check(groups->DeleteUserAuthorityByAuthority(id) >= 0);
        failure = kTextAddHolidayAuthorityFailed;
        check(groups->DeleteAuthorityHolidayByAuthority(id) >= 0);
      }
      failure = kTextAddDeviceAuthorityFailed;
      check(groups->InsertDeviceAuthority(devices, static_cast<unsigned>(id)) >= 0);
      check(deviceStore->SetDeviceFlagByAuthority(id) >= 0);
      failure = kTextAddUserAuthorityFailed;
      if (!persons.empty()) check(groups->InsertUserAuthorityByVector(persons, id) >= 0);
      failure = kTextAddHolidayAuthorityFailed;
      check(groups->InsertAuthorityHolidays(id, holidays) >= 0);
      failure = kTextModifyMetaTimeFailed;
      if (!stamps.empty()) {
        check(CPersonnelManager::GetInstance()->UpdateMetaTimeByVector(std::vector<int>(stamps.begin(), stamps.end())) >= 0);
      }
      // All steps are done; if completing the transaction still fails, the general database text
      // is shown instead of that of the last step.
      failure = kDatabaseErrorText;
    });
  });
  // The dialog stays open with all choices, so the operator can try again.
  if (!saved) return ShowText(failure);
  // m_nGroupID is still 0 or less after an insert, as the new ID went into the local id, so the
  // text fits what was done.
  ShowText(m_nGroupID > 0 ? kTextGroupModified : kTextGroupAdded);
  m_sLoadedName = name;
  Close(1);
}
