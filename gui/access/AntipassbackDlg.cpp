/*
 * Runs two dialogs that set an access mode for each card reader of a device: one for devices that
 * have no anti-passback rules yet, one for the rules of a single device. Both share a base that
 * handles the internal reader and up to four Wiegand rows, which exist in the layout from the
 * start and are merely shown or hidden. On OK the visible rows are gathered into a map from sensor
 * to mode, turned into settings and saved; the dialog closes with 1 if that succeeds and stays
 * open if not. The add dialog also pages through the devices and remembers ticked IDs across pages
 * and searches.
 */
#include "gui/access/AntipassbackDlg.h"

#include <algorithm>
#include <list>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

void SetText(CPaintManagerUI& pm, LPCTSTR name, const CString& text) {
  if (CControlUI* control = pm.FindControl(name)) control->SetText(text);
}

}  // namespace

// --------------------------------------------------------------- the row

CAntipassbackItem::CAntipassbackItem(CPaintManagerUI* manager, const DeviceInfo& device)
    : CListItemBase(manager, kAntipassbackRuleDeviceItemLayout),
      m_nDeviceId(device.ID),
      m_sLocationName(device.LocationName),
      m_sIP(device.IP),
      m_sMAC(device.Mac),
      m_sModel(device.Model) {
  // Runs last, because OnInit copies the fields set above into the row's labels.
  OnInit();
}

bool CAntipassbackItem::OnInit() {
  BindButton(kAntipassbackCheckboxDeviceItem);
  CControlUI* check = FindRowControl(kAntipassbackCheckboxDeviceItem);
  m_pCheckBox = check ? static_cast<COptionUI*>(check->GetInterface(L"Option")) : nullptr;
  // The table points at the members instead of copying them; it is used up before the function
  // returns.
  const std::pair<LPCTSTR, const CString*> labels[] = {
      {kLabDeviceName, &m_sLocationName}, {kLabIp, &m_sIP}, {kLabMac, &m_sMAC}, {kLabModel, &m_sModel}};
  for (const auto& [name, text] : labels) {
    if (CControlUI* label = FindRowControl(name)) label->SetText(*text);
  }
  return true;
}

// ------------------------------------------------- the reader rows (both)

CAntipassbackReaderDlg::CAntipassbackReaderDlg(HWND parent, LPCTSTR sensorAttribute, int baseHeight, int fullHeight)
    : COrvoBaseDlg(nullptr, parent),
      m_sSensorAttribute(sensorAttribute),
      m_nBaseHeight(baseHeight),
      m_nFullHeight(fullHeight) {}

// The index is not checked, so callers keep to 0 to 3. The result is null when the layout lacks
// the row.
CContainerUI* CAntipassbackReaderDlg::WiegandRow(int index) {
  return FindControlAs<CContainerUI>(m_pm, kWiegandRows[index], L"Container");
}

// The rows' combos share one name, so the search has to start from the row and not from the
// window.
CComboUI* CAntipassbackReaderDlg::RowCombo(CContainerUI* row) {
  return FindSubControlAs<CComboUI>(row, kComboWiegand, L"Combo");
}

// Finds an item by the mode number in its custom attribute, not by its position, so the layout may
// list the modes in any order. The first match wins; without one, or without a combo, the
// selection stays as it was and the result is false.
bool CAntipassbackReaderDlg::SelectModeValue(CComboUI* combo, int value, bool notify) {
  for (int i = 0; combo && i < combo->GetCount(); ++i) {
    CControlUI* item = combo->GetItemAt(i);
    if (item && WStringToInt(item->GetCustomAttribute(kAttrModeValue).GetData()) == value) {
      combo->SelectItem(i, false, notify);
      return true;
    }
  }
  return false;
}

// Touches just those combos that have no selection, hidden rows included. Calling it again
// therefore keeps what the operator has chosen, which is why the search and first-page buttons can
// do so.
void CAntipassbackReaderDlg::SelectFirstModes() {
  std::vector<CComboUI*> combos = {FindControlAs<CComboUI>(m_pm, kComboInternal, L"Combo")};
  for (int i = 0; i < 4; ++i) combos.push_back(RowCombo(WiegandRow(i)));
  for (CComboUI* combo : combos) {
    if (combo && combo->GetCurSel() < 0 && combo->GetCount() > 0) combo->SelectItem(0, false, false);
  }
}

// Shows the first hidden row, one per click. With rows 0 and 2 visible, row 1 appears next, so a
// sensor removed earlier comes back in its old place. Once four are visible the click does
// nothing.
void CAntipassbackReaderDlg::OnBtnAddWiegandClicked(TNotifyUI&) {
  for (int i = 0; i < 4; ++i) {
    CContainerUI* row = WiegandRow(i);
    if (!row || row->IsVisible()) continue;
    row->SetVisible(true);
    if (CComboUI* combo = RowCombo(row)) combo->SelectItem(0, false, false);
    RefreshReaderRows();
    return;
  }
}

// Relies on the delete button being a direct child of its row. The row is hidden, not destroyed,
// and its mode goes back to the first one so that no old choice returns when the row is shown
// again.
void CAntipassbackReaderDlg::OnBtnDelWiegandClicked(TNotifyUI& msg) {
  CControlUI* parent = msg.pSender ? msg.pSender->GetParent() : nullptr;
  auto* row = parent ? static_cast<CContainerUI*>(parent->GetInterface(L"Container")) : nullptr;
  if (!row) return;
  row->SetVisible(false);
  if (CComboUI* combo = RowCombo(row)) combo->SelectItem(0, false, false);
  RefreshReaderRows();
}

// Brings the delete buttons, the add area and the window height into line with the visible rows.
// It has to run after any change to a row's visibility.
void CAntipassbackReaderDlg::RefreshReaderRows() {
  std::vector<CContainerUI*> visible;
  for (int i = 0; i < 4; ++i) {
    CContainerUI* row = WiegandRow(i);
    if (row && row->IsVisible()) visible.push_back(row);
  }
  if (visible.size() > 1) {
    for (CContainerUI* row : visible) {
      if (CControlUI* button = row->FindSubControl(kBtnDelWiegand)) button->SetVisible(true);
    }
  } else if (!visible.empty()) {
    // The last reader row cannot be taken away.
    if (CControlUI* button = visible.front()->FindSubControl(kBtnDelWiegand)) button->SetVisible(false);
  }
  const int count = static_cast<int>(visible.size());
  // With four rows visible there is nothing left to add, so the add area disappears.
  if (CControlUI* operation = m_pm.FindControl(kLayoutAddOperation)) operation->SetVisible(count < 4);
  // Read after the line above on purpose: a duilib container passes its visibility on to its
  // children, so hiding the area can hide the button too.
  const bool canAdd = m_pBtnAddWiegand && m_pBtnAddWiegand->IsVisible();
  // Two visible rows with the add button showing give 2 * kReaderRowHeight + m_nBaseHeight;
  // without the button m_nFullHeight takes the place of m_nBaseHeight.
  ResizeClient(-1, count * kReaderRowHeight + (canAdd ? m_nBaseHeight : m_nFullHeight));
  CenterWindow();
}

// Collects what OK will save. Hidden rows and rows without a sensor attribute are left out. The
// map keeps one mode per sensor, so if two rows named the same sensor the later one would win.
std::map<CString, int> CAntipassbackReaderDlg::GetReaderModes() {
  std::map<CString, int> modes;
  if (CComboUI* internal = FindControlAs<CComboUI>(m_pm, kComboInternal, L"Combo")) {
    // Without a selection the internal reader gets no entry, whereas a visible Wiegand row without
    // one is entered with mode 0 below.
    if (CControlUI* item = internal->GetItemAt(internal->GetCurSel())) {
      modes[kSensorInternal] = WStringToInt(item->GetCustomAttribute(kAttrModeValue).GetData());
    }
  }
  for (int i = 0; i < 4; ++i) {
    CContainerUI* row = WiegandRow(i);
    if (!row || !row->IsVisible()) continue;
    // The two dialogs keep the sensor name under different attributes; the constructor supplies
    // the right one.
    const CDuiString sensor = row->GetCustomAttribute(m_sSensorAttribute);
    if (sensor.IsEmpty()) continue;
    CComboUI* combo = RowCombo(row);
    CControlUI* item = combo ? combo->GetItemAt(combo->GetCurSel()) : nullptr;
    modes[CString(sensor.GetData())] = item ? WStringToInt(item->GetCustomAttribute(kAttrModeValue).GetData()) : 0;
  }
  return modes;
}

void CAntipassbackReaderDlg::TellSaveFailed() {
  ShowMessageBox(GetHWND(), kCaptionConfirmation, kTextSaveAntiPassbackFailed, MB_OK);
}

// --------------------------------------------------------------- add

DUI_BEGIN_MESSAGE_MAP(CAddAntipassbackDlg, WindowImplBase)
DUI_ON_SELECTCHANGED_CTRNAME(kAntipassbackCheckAll, CAddAntipassbackDlg::OnCheckAllChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kAntipassbackCheckboxDeviceItem, CAddAntipassbackDlg::OnDeviceItemChanged)
DUI_ON_CLICK_CTRNAME(kBtnSearch, CAddAntipassbackDlg::OnBtnSearchClicked)
DUI_ON_CLICK_CTRNAME(kBtnReset, CAddAntipassbackDlg::OnBtnResetClicked)
DUI_ON_CLICK_CTRNAME(kBtnAddWiegand, CAddAntipassbackDlg::OnBtnAddWiegandClicked)
DUI_ON_CLICK_CTRNAME(kBtnDelWiegand, CAddAntipassbackDlg::OnBtnDelWiegandClicked)
DUI_ON_CLICK_CTRNAME(kBtnOk, CAddAntipassbackDlg::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CAddAntipassbackDlg::OnBtnCancelClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnFirstPage, CAddAntipassbackDlg::OnBtnFirstPageClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnPrePage, CAddAntipassbackDlg::OnBtnPrePageClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnNextPage, CAddAntipassbackDlg::OnBtnNextPageClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnLastPage, CAddAntipassbackDlg::OnBtnLastPageClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnPageGo, CAddAntipassbackDlg::OnBtnPageGoClicked)
DUI_END_MESSAGE_MAP()

CAddAntipassbackDlg::CAddAntipassbackDlg(HWND parent)
    : CAntipassbackReaderDlg(parent, kAttrAddSensorType, kAddDlgBaseHeight, kAddDlgBaseHeightFull) {}

// Binds the controls before LoadPage, which reads the search edit, fills the list and updates the
// paging buttons through these pointers.
void CAddAntipassbackDlg::InitWindow() {
  m_pList = FindControlAs<CListUI>(m_pm, kAntipassbackListDevice, L"List");
  m_pEditSearch = FindControlAs<CEditUI>(m_pm, kAntipassbackEditSearch, L"Edit");
  m_pCheckAll = FindControlAs<COptionUI>(m_pm, kAntipassbackCheckAll, L"Option");
  m_pBtnAddWiegand = FindControlAs<CButtonUI>(m_pm, kBtnAddWiegand, L"Button");
  m_pBtnFirstPage = FindControlAs<CButtonUI>(m_pm, kAntipassbackBtnFirstPage, L"Button");
  m_pBtnPrePage = FindControlAs<CButtonUI>(m_pm, kAntipassbackBtnPrePage, L"Button");
  m_pBtnNextPage = FindControlAs<CButtonUI>(m_pm, kAntipassbackBtnNextPage, L"Button");
  m_pBtnLastPage = FindControlAs<CButtonUI>(m_pm, kAntipassbackBtnLastPage, L"Button");
  m_pEditPageGo = FindControlAs<CEditUI>(m_pm, kAntipassbackEditPageGo, L"Edit");
  m_pBtnPageGo = FindControlAs<CButtonUI>(m_pm, kAntipassbackBtnPageGo, L"Button");
  // The layout's first mode is each reader's choice to begin with.
  SelectFirstModes();
  // The index counts from 0; the operator sees it plus one.
  m_nPageIndex = 0;
  LoadPage();
}

CString CAddAntipassbackDlg::SearchText() const {
  return m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
}

// Rebuilds the list for the current page. The rows are thrown away each time, so m_selected and
// not the check boxes holds the operator's choice.
void CAddAntipassbackDlg::LoadPage() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  // The second argument false suppresses the change notice, which would otherwise run
  // OnCheckAllChanged and alter the row ticks.
  if (m_pCheckAll) m_pCheckAll->Selected(false, false);
  const CString search = SearchText();
  std::vector<DeviceInfo> devices;
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    // Skips the devices of the earlier pages: page index 2 starts after two full pages. If the
    // call yields nothing, the list is left empty.
    devices = CDeviceManager::GetInstance()->GetDevicesWithoutAntiPassback(m_nPageIndex * kAddAntipassbackPageSize,
                                                                           kAddAntipassbackPageSize, search);
  });
  for (const DeviceInfo& device : devices) {
    auto* item = new CAntipassbackItem(&m_pm, device);
    // An item whose row could not be built never enters the list, so it is deleted here.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    // Restores the tick of a device chosen earlier, on another page or under another search.
    const bool selected = std::find(m_selected.begin(), m_selected.end(), device.ID) != m_selected.end();
    if (COptionUI* check = item->GetCheckBox()) check->Selected(selected, true);
    m_pList->Add(item->GetRow());
  }
  if (m_pCheckAll) m_pCheckAll->Selected(AllRowItemsTicked<CAntipassbackItem>(m_pList), false);
  UpdatePaging();
}

// Asks the store afresh on each call and rounds up. With a page size of 10, 21 devices would give
// (21 + 9) / 10 = 3 pages. A count of zero or less gives one page, so callers can subtract 1 and
// still have a valid index.
int CAddAntipassbackDlg::CountPages() {
  const CString search = SearchText();
  int count = 0;
  RunLogged(LOG_FUNC, [&] { count = CDeviceManager::GetInstance()->GetDevicesWithoutAntiPassbackCount(search); });
  return std::max(1, (std::max(count, 0) + kAddAntipassbackPageSize - 1) / kAddAntipassbackPageSize);
}

// On the first page the two backward buttons are off, on the last the two forward ones. With a
// single page all four are off.
void CAddAntipassbackDlg::UpdatePaging() {
  const int pages = CountPages();
  SetText(m_pm, kAntipassbackLabCurPage, UIntToWString(static_cast<unsigned>(m_nPageIndex + 1)).c_str());
  SetText(m_pm, kAntipassbackLabPageCount, UIntToWString(static_cast<unsigned>(pages)).c_str());
  if (m_pBtnFirstPage) m_pBtnFirstPage->SetEnabled(m_nPageIndex != 0);
  if (m_pBtnPrePage) m_pBtnPrePage->SetEnabled(m_nPageIndex != 0);
  if (m_pBtnNextPage) m_pBtnNextPage->SetEnabled(m_nPageIndex + 1 < pages);
  if (m_pBtnLastPage) m_pBtnLastPage->SetEnabled(m_nPageIndex + 1 < pages);
}

// Affects the rows of the shown page. The rows are changed with notices on, and those reach
// OnDeviceItemChanged, which updates m_selected; switching the notices off here would leave the
// ticks visible but not saved.
void CAddAntipassbackDlg::OnCheckAllChanged(TNotifyUI&) {
  if (!m_pCheckAll) return;
  const bool checked = m_pCheckAll->IsSelected();
  for (CAntipassbackItem* row : RowItemsOf<CAntipassbackItem>(m_pList)) {
    if (COptionUI* check = row->GetCheckBox()) check->Selected(checked, true);
  }
}

// Keeps m_selected in step with one row's box. The ID is looked up first, so a repeated notice
// neither adds it twice nor removes a missing one.
void CAddAntipassbackDlg::OnDeviceItemChanged(TNotifyUI& msg) {
  CAntipassbackItem* row = RowItemOf<CAntipassbackItem>(m_pList, msg.pSender);
  if (!row || !row->GetCheckBox()) return;
  const bool checked = row->IsChecked();
  const auto at = std::find(m_selected.begin(), m_selected.end(), row->GetDeviceID());
  if (checked && at == m_selected.end()) m_selected.push_back(row->GetDeviceID());
  if (!checked && at != m_selected.end()) m_selected.erase(at);
  if (!m_pCheckAll) return;
  if (!checked) {
    // One unticked row is enough to clear the select-all box. Both changes to that box are silent,
    // so they do not spread back to the rows.
    m_pCheckAll->Selected(false, false);
  } else if (AllRowItemsTicked<CAntipassbackItem>(m_pList)) {
    m_pCheckAll->Selected(true, false);
  }
}

void CAddAntipassbackDlg::OnBtnSearchClicked(TNotifyUI&) {
  // The layout's first mode is each reader's choice to begin with.
  SelectFirstModes();
  // A new search may have fewer pages, so it starts at the first; devices ticked before stay
  // selected.
  m_nPageIndex = 0;
  LoadPage();
}

void CAddAntipassbackDlg::OnBtnResetClicked(TNotifyUI&) {
  // Just empties the edit; the list changes at the next load.
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CAddAntipassbackDlg::OnBtnFirstPageClicked(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender != m_pBtnFirstPage) return;
  // The layout's first mode is each reader's choice to begin with.
  SelectFirstModes();
  m_nPageIndex = 0;
  LoadPage();
}

void CAddAntipassbackDlg::OnBtnPrePageClicked(TNotifyUI& msg) {
  // The test for 0 keeps the index from going negative.
  if (!msg.pSender || msg.pSender != m_pBtnPrePage || m_nPageIndex == 0) return;
  --m_nPageIndex;
  LoadPage();
}

void CAddAntipassbackDlg::OnBtnNextPageClicked(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender != m_pBtnNextPage) return;
  // The count is taken again because devices may have come or gone since the page was loaded.
  if (m_nPageIndex + 1 >= CountPages()) return;
  ++m_nPageIndex;
  LoadPage();
}

void CAddAntipassbackDlg::OnBtnLastPageClicked(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender != m_pBtnLastPage) return;
  m_nPageIndex = CountPages() - 1;
  LoadPage();
}

void CAddAntipassbackDlg::OnBtnPageGoClicked(TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender != m_pBtnPageGo) return;
  const int typed = m_pEditPageGo ? WStringToInt(m_pEditPageGo->GetText().GetData()) : 0;
  // Typing 0 gives page index 0, and typing 99 with 4 pages gives 3. The upper bound is never
  // below 0, as clamp requires, because CountPages returns at least 1.
  m_nPageIndex = std::clamp(typed - 1, 0, CountPages() - 1);
  LoadPage();
  // Writes back the page actually shown, so 99 from the example turns into 4.
  if (m_pEditPageGo) m_pEditPageGo->SetText(UIntToWString(static_cast<unsigned>(m_nPageIndex + 1)).c_str());
}

void CAddAntipassbackDlg::OnBtnOkClicked(TNotifyUI&) {
  // Tests the remembered IDs, so devices ticked on other pages count even if no row shown now is
  // ticked.
  if (m_selected.empty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kTextSelectOneDevice, MB_OK);
    return;
  }
  const std::map<CString, int> modes = GetReaderModes();
  std::list<DeviceAntiPassbackInfo> devices;
  for (int id : m_selected) {
    DeviceAntiPassbackInfo device;
    device.DeviceID = id;
    // Each selected device receives the same set of reader modes.
    for (const auto& [sensor, mode] : modes) device.Settings.push_back({0, sensor, mode});
    devices.push_back(device);
  }
  // Starts as false, so a save that fails before assigning a result is reported like one that was
  // refused.
  bool saved = false;
  RunLogged(LOG_FUNC, [&] { saved = CAntiPassbackManager::GetInstance()->SaveAntiPassbackSettings(devices); });
  if (!saved) return TellSaveFailed();
  Close(1);
}

// --------------------------------------------------------------- edit

DUI_BEGIN_MESSAGE_MAP(CEditAntipassbackDlg, WindowImplBase)
DUI_ON_CLICK_CTRNAME(kBtnAddWiegand, CEditAntipassbackDlg::OnBtnAddWiegandClicked)
DUI_ON_CLICK_CTRNAME(kBtnDelWiegand, CEditAntipassbackDlg::OnBtnDelWiegandClicked)
DUI_ON_CLICK_CTRNAME(kBtnOk, CEditAntipassbackDlg::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CEditAntipassbackDlg::OnBtnCancelClicked)
DUI_END_MESSAGE_MAP()

CEditAntipassbackDlg::CEditAntipassbackDlg(const AntiPassbackListInfo& device, HWND parent)
    : CAntipassbackReaderDlg(parent, kAttrEditSensorType, kEditDlgBaseHeight, kEditDlgBaseHeightFull),
      m_device(device) {}

// Shows the device's stored rules. Defaults are chosen first and the stored modes laid over them,
// so a reader without a rule, or with a mode its combo does not offer, keeps the default.
void CEditAntipassbackDlg::InitWindow() {
  m_pBtnAddWiegand = FindControlAs<CButtonUI>(m_pm, kBtnAddWiegand, L"Button");
  SetText(m_pm, kLabelDeviceName, m_device.LocationName);
  SetText(m_pm, kLabelDeviceMac, m_device.MAC);
  SelectFirstModes();
  DeviceAntiPassbackInfo rules;
  RunGuarded(GetHWND(), LOG_FUNC,
             [&] { rules = CAntiPassbackManager::GetInstance()->GetAntiPassbackSettingByDevice(m_device.DeviceID); });
  auto* internalRow = FindControlAs<CContainerUI>(m_pm, kLayoutInternal, L"Container");
  if (CComboUI* internal = FindSubControlAs<CComboUI>(internalRow, kComboInternal, L"Combo")) {
    for (const AntiPassbackSettingInfo& rule : rules.Settings) {
      if (rule.SensorType != kSensorInternal) continue;
      SelectModeValue(internal, rule.AccessMode, true);
      // The first rule for the internal reader decides; later ones are ignored.
      break;
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Hiding the four rows first means that those left visible at the end are the ones with a
    // stored rule.
    if (CContainerUI* row = WiegandRow(i)) row->SetVisible(false);
  }
  for (int i = 0; i < 4; ++i) {
    CContainerUI* row = WiegandRow(i);
    const CDuiString sensor = row ? row->GetCustomAttribute(kAttrEditSensorType) : CDuiString();
    if (sensor.IsEmpty()) continue;
    for (const AntiPassbackSettingInfo& rule : rules.Settings) {
      // Matches by sensor name, so the order of the rules does not matter. The loop runs on after
      // a match; with several rules for one sensor the last usable mode stays.
      if (rule.SensorType != sensor.GetData()) continue;
      row->SetVisible(true);
      SelectModeValue(RowCombo(row), rule.AccessMode, true);
    }
  }
  // Comes last, as the height and the delete buttons depend on the final number of visible rows.
  RefreshReaderRows();
}

// Saves the set of readers as it now stands: a row the operator removed is hidden and so missing
// from the settings passed on.
void CEditAntipassbackDlg::OnBtnOkClicked(TNotifyUI&) {
  DeviceAntiPassbackInfo device;
  device.DeviceID = m_device.DeviceID;
  for (const auto& [sensor, mode] : GetReaderModes()) device.Settings.push_back({0, sensor, mode});
  bool saved = false;
  RunLogged(LOG_FUNC, [&] { saved = CAntiPassbackManager::GetInstance()->SaveAntiPassbackSetting(&device); });
  if (!saved) return TellSaveFailed();
  Close(1);
}
