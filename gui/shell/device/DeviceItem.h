#pragma once
// One row of the device list (DeviceItem.xml, a list element named
// device_item): the helper keeps the row's controls filled from a device
// record and reads them back for the view's handlers. The row's action
// buttons carry the helper as their tag; lab_device_id's tag holds the
// device ID and lab_status's tag 1 (online) or 0.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "gui/shell/framework/BaseView.h"

inline constexpr wchar_t kDeviceItemLayout[] = L"DeviceItem.xml";
inline constexpr wchar_t kIconDeviceOn[] = L"IconDeviceOn.png";
inline constexpr wchar_t kIconDeviceOff[] = L"IconDeviceOff.png";

// Cells of the device lists' rows (this page's, the scan's, the pending
// changes'): a label's text; a number shown as "%u" and kept as the label's
// tag; the online icon with its tag 1 (online) or 0; the row's check box
// (setting it raises its "selectchanged").
CDuiString RowText(const CListItemBase& row, LPCTSTR name);
void SetRowText(CListItemBase& row, LPCTSTR name, LPCTSTR text);
void SetRowNumber(CListItemBase& row, LPCTSTR name, int value);
void SetRowOnline(CListItemBase& row, LPCTSTR name, bool online);
// The online icon for a device's State as the windows show it (IsShownOnline).
void SetRowState(CListItemBase& row, LPCTSTR name, int state);
bool IsRowOnline(const CListItemBase& row, LPCTSTR name);
void SetRowCheck(CListItemBase& row, LPCTSTR name, bool checked);
bool IsRowChecked(const CListItemBase& row, LPCTSTR name);

// The file path of a TFTP transfer notice split into its folders and name
// ("\" counts as "/", empty parts are dropped).
std::vector<CString> SplitTransferPath(const CString& path);

// The helpers of a list's rows that are Row rows, in list order.
template <class Row>
std::vector<Row*> RowsOf(CListUI* list) {
  std::vector<Row*> rows;
  for (int i = 0; list && i < list->GetCount(); ++i) {
    if (auto* row = dynamic_cast<Row*>(CListItemBase::FromLiveTag(list->GetItemAt(i)))) rows.push_back(row);
  }
  return rows;
}

// The text of the data-type button: the kind of data file last fetched from
// the device (1 personnel data, 2 fingerprint data); empty for any other.
CDuiString DataTypeText(int dataType);

class CDeviceItem : public CListItemBase {
 public:
  explicit CDeviceItem(CPaintManagerUI* manager);

  // Setting raises the check box's "selectchanged".
  void SetCheck(bool checked);
  bool GetCheck() const;

  // Every control of the row from the record; the device shows online only
  // while the program's link to the background program is up.
  void SetDevice(const DeviceInfo& device);
  void SetID(int id);
  void SetType(int type);
  void SetNodeapp(int version);
  void SetName(LPCTSTR name);
  void SetIP(LPCTSTR ip);
  void SetMac(LPCTSTR mac);
  void SetOnline(bool online);
  void SetFirmware(LPCTSTR firmware);
  void SetModel(LPCTSTR model);
  void SetDataType(int dataType);

  int GetID() const;
  CString GetIP() const;
  CString GetMac() const;
  CString GetModel() const;
  bool IsOnline() const;
};
