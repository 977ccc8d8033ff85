#include "gui/shell/device/DeviceItem.h"

#include "gui/shell/framework/ControlNames.h"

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

void CDeviceItem::SetCheck(bool checked) {
  if (auto* box = static_cast<COptionUI*>(FindRowControl(kCheckboxDeviceItem))) box->Selected(checked, true);
}

bool CDeviceItem::GetCheck() const {
  auto* box = static_cast<COptionUI*>(FindRowControl(kCheckboxDeviceItem));
  return box && box->IsSelected();
}

void CDeviceItem::SetDevice(const DeviceInfo& device) {
  SetID(device.ID);
  SetType(device.DeviceType);
  SetNodeapp(device.NodeappVersion);
  SetName(device.LocationName);
  SetIP(device.IP);
  SetMac(device.Mac);
  SetOnline(device.State == 1);
  SetFirmware(device.Firmware);
  SetModel(device.Model);
  SetDataType(device.DataType);
}

void CDeviceItem::SetID(int id) { SetNumberOf(kLabDeviceId, id); }
void CDeviceItem::SetType(int type) { SetNumberOf(kLabDeviceType, type); }
void CDeviceItem::SetNodeapp(int version) { SetNumberOf(kLabDeviceNodeapp, version); }
void CDeviceItem::SetName(LPCTSTR name) { SetTextOf(kLabDeviceName, name); }
void CDeviceItem::SetIP(LPCTSTR ip) { SetTextOf(kLabIp, ip); }
void CDeviceItem::SetMac(LPCTSTR mac) { SetTextOf(kLabMac, mac); }
void CDeviceItem::SetFirmware(LPCTSTR firmware) { SetTextOf(kLabFirmware, firmware); }
void CDeviceItem::SetModel(LPCTSTR model) { SetTextOf(kLabModel, model); }

void CDeviceItem::SetOnline(bool online) {
  CControlUI* status = FindRowControl(kLabStatus);
  if (!status) return;
  status->SetBkImage(online ? kIconDeviceOn : kIconDeviceOff);
  status->SetTag(online ? 1 : 0);
  status->SetToolTip(CTranslateManager::GetText(online ? L"Online" : L"Offline"));
}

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
  return label ? static_cast<int>(label->GetTag()) : 0;
}

CString CDeviceItem::GetIP() const { return TextOf(kLabIp); }
CString CDeviceItem::GetMac() const { return TextOf(kLabMac); }
CString CDeviceItem::GetModel() const { return TextOf(kLabModel); }

bool CDeviceItem::IsOnline() const {
  CControlUI* status = FindRowControl(kLabStatus);
  return status && status->GetTag() == 1;
}

CDuiString CDeviceItem::TextOf(LPCTSTR name) const {
  CControlUI* control = FindRowControl(name);
  return control ? control->GetText() : CDuiString();
}

void CDeviceItem::SetTextOf(LPCTSTR name, LPCTSTR text) {
  if (CControlUI* control = FindRowControl(name)) control->SetText(text);
}

void CDeviceItem::SetNumberOf(LPCTSTR name, int value) {
  CControlUI* label = FindRowControl(name);
  if (!label) return;
  CDuiString text;
  text.Format(L"%u", static_cast<unsigned>(value));
  label->SetText(text);
  label->SetTag(static_cast<UINT_PTR>(static_cast<unsigned>(value)));
}
