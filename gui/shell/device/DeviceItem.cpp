/*
 * Reads and writes the cells of device list rows by control name. The free functions do the work
 * on one named control of a row, and CDeviceItem binds them to the device row's control names. The
 * controls themselves are the storage: SetDevice copies a record into label texts and tags, and
 * the getters later take the same values back out, so a value the row does not show or tag cannot
 * be read from it. A control absent from the layout is skipped when writing and reads as empty,
 * zero or false.
 */
#include "gui/shell/device/DeviceItem.h"

#include "gui/shell/common/GuiThread.h"
#include "gui/shell/framework/ControlNames.h"

CDuiString RowText(const CListItemBase& row, LPCTSTR name) {
  CControlUI* control = row.FindRowControl(name);
  return control ? control->GetText() : CDuiString();
}

void SetRowText(CListItemBase& row, LPCTSTR name, LPCTSTR text) {
  if (CControlUI* control = row.FindRowControl(name)) control->SetText(text);
}

// The inner cast to unsigned keeps a negative value at 32 bits before it widens to the tag. For -1
// the label shows 4294967295 and the tag holds the same number, which GetID casts back to -1.
void SetRowNumber(CListItemBase& row, LPCTSTR name, int value) {
  CControlUI* label = row.FindRowControl(name);
  if (!label) return;
  CDuiString text;
  text.Format(L"%u", static_cast<unsigned>(value));
  label->SetText(text);
  label->SetTag(static_cast<UINT_PTR>(static_cast<unsigned>(value)));
}

void SetRowOnline(CListItemBase& row, LPCTSTR name, bool online) {
  CControlUI* status = row.FindRowControl(name);
  if (!status) return;
  status->SetBkImage(online ? kIconDeviceOn : kIconDeviceOff);
  status->SetTag(online ? 1 : 0);
  status->SetToolTip(CTranslateManager::GetText(online ? L"Online" : L"Offline"));
}

void SetRowState(CListItemBase& row, LPCTSTR name, int state) { SetRowOnline(row, name, IsShownOnline(state)); }

bool IsRowOnline(const CListItemBase& row, LPCTSTR name) {
  CControlUI* status = row.FindRowControl(name);
  return status && status->GetTag() == 1;
}

// The cast is unchecked, so the name must belong to an option control; only a missing control is
// caught here.
void SetRowCheck(CListItemBase& row, LPCTSTR name, bool checked) {
  if (auto* box = static_cast<COptionUI*>(row.FindRowControl(name))) box->Selected(checked, true);
}

bool IsRowChecked(const CListItemBase& row, LPCTSTR name) {
  auto* box = static_cast<COptionUI*>(row.FindRowControl(name));
  return box && box->IsSelected();
}

// Folders are collected up to each separator, and the last part is added after the loop because no
// separator ends it. "/up\dev//a.xml" gives "up", "dev", "a.xml"; an empty path or one of
// separators alone gives an empty list.
std::vector<CString> SplitTransferPath(const CString& path) {
  std::vector<CString> parts;
  CString part;
  for (wchar_t c : path.str()) {
    if (c == L'/' || c == L'\\') {
      if (!part.IsEmpty()) parts.push_back(part);
      part.Empty();
    } else {
      part += c;
    }
  }
  if (!part.IsEmpty()) parts.push_back(part);
  return parts;
}

CDuiString DataTypeText(int dataType) {
  if (dataType == 1) return L"Personnel Data";
  if (dataType == 2) return L"Finger Print";
  return CDuiString();
}

CDeviceItem::CDeviceItem(CPaintManagerUI* manager) : CListItemBase(manager, kDeviceItemLayout) {
  for (LPCTSTR button : {kBtnDataType, kBtnOperationEdit, kBtnOperationDelete, kBtnOperationLine,
                         kBtnOperationDeviceHomePage}) {
    BindButton(button);
  }
}

void CDeviceItem::SetCheck(bool checked) { SetRowCheck(*this, kCheckboxDeviceItem, checked); }
bool CDeviceItem::GetCheck() const { return IsRowChecked(*this, kCheckboxDeviceItem); }

void CDeviceItem::SetDevice(const DeviceInfo& device) {
  SetID(device.ID);
  SetType(device.DeviceType);
  SetNodeapp(device.NodeappVersion);
  SetName(device.LocationName);
  SetIP(device.IP);
  SetMac(device.Mac);
  // Takes the record's State through IsShownOnline, whereas SetOnline sets the icon directly.
  SetRowState(*this, kLabStatus, device.State);
  SetFirmware(device.Firmware);
  SetModel(device.Model);
  SetDataType(device.DataType);
}

void CDeviceItem::SetID(int id) { SetRowNumber(*this, kLabDeviceId, id); }
void CDeviceItem::SetType(int type) { SetRowNumber(*this, kLabDeviceType, type); }
void CDeviceItem::SetNodeapp(int version) { SetRowNumber(*this, kLabDeviceNodeapp, version); }
void CDeviceItem::SetName(LPCTSTR name) { SetRowText(*this, kLabDeviceName, name); }
void CDeviceItem::SetIP(LPCTSTR ip) { SetRowText(*this, kLabIp, ip); }
void CDeviceItem::SetMac(LPCTSTR mac) { SetRowText(*this, kLabMac, mac); }
void CDeviceItem::SetFirmware(LPCTSTR firmware) { SetRowText(*this, kLabFirmware, firmware); }
void CDeviceItem::SetModel(LPCTSTR model) { SetRowText(*this, kLabModel, model); }
void CDeviceItem::SetOnline(bool online) { SetRowOnline(*this, kLabStatus, online); }

// Shows the button only for a type that has a text, yet stores the number as user data in either
// case. Type 2 gives a visible "Finger Print" button with data "2"; type 0 gives a hidden one with
// data "0", so a reused row keeps nothing of its former type.
void CDeviceItem::SetDataType(int dataType) {
  CControlUI* button = FindRowControl(kBtnDataType);
  if (!button) return;
  const CDuiString text = DataTypeText(dataType);
  button->SetText(text);
  button->SetVisible(!text.IsEmpty());
  CDuiString data;
  data.Format(L"%d", dataType);
  button->SetUserData(data);
}

int CDeviceItem::GetID() const {
  CControlUI* label = FindRowControl(kLabDeviceId);
  // Reads the tag rather than the text, so nothing has to be parsed; 0 means the row has no ID
  // label.
  return label ? static_cast<int>(label->GetTag()) : 0;
}

CString CDeviceItem::GetIP() const { return RowText(*this, kLabIp); }
CString CDeviceItem::GetMac() const { return RowText(*this, kLabMac); }
CString CDeviceItem::GetModel() const { return RowText(*this, kLabModel); }

bool CDeviceItem::IsOnline() const { return IsRowOnline(*this, kLabStatus); }
