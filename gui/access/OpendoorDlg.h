#pragma once
// The result dialog of a door command on several doors and of the door
// modes: one row per door (door commands) or per relay (door modes), the
// failures first, and a summary "Action Complete.N of M failed.".
#include <vector>

#include "gui/access/DoorCommand.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kOpendoorDlgLayout[] = L"OpendoorDlg.xml";
inline constexpr wchar_t kOpenDoorListItemLayout[] = L"OpenDoorListItem.xml";
inline constexpr wchar_t kOpendoorList[] = L"Opendoor_list";
inline constexpr wchar_t kOpendoorTips[] = L"Opendoor_tips";
inline constexpr wchar_t kOpendoorLabId[] = L"Opendoor_lab_id";
inline constexpr wchar_t kOpendoorLabDeviceLocation[] = L"Opendoor_lab_device_location";
inline constexpr wchar_t kOpendoorLabResponse[] = L"Opendoor_lab_response";
inline constexpr wchar_t kOpendoorLabDetails[] = L"Opendoor_lab_details";
inline constexpr wchar_t kTextActionComplete[] = L"Action Complete.$1$ of $2$ failed.";

// One row of the result list.
class COpenDoorListItem : public CListItemBase {
 public:
  explicit COpenDoorListItem(CPaintManagerUI* manager);
  void SetRow(const DoorResultRow& row);
};

class COpendoorDlg : public COrvoBaseDlg {
 public:
  // kind: DoorResultKind.
  COpendoorDlg(HWND parent, int kind);

  // What the dialog lists: the acknowledgements of the command, its targets
  // and the checked doors (the door ids as texts), and the close flag (0:
  // "Unlock All", 1: "Lock All").
  void SetResults(const std::vector<RemoteControlAck>& acks, const std::vector<CString>& targets,
                  const std::vector<CString>& checkedDoors, int closeFlag);
  // The clamped form.
  int ShowModal() override;

  // The rows shown, once the window was opened.
  const std::vector<DoorResultRow>& GetRows() const { return m_rows; }

 protected:
  CDuiString GetSkinFile() override { return kOpendoorDlgLayout; }
  void InitWindow() override;
  void OnAnyClick(TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  void FillResults();

  std::vector<CString> m_commandTargets;
  std::vector<CString> m_checkedDoors;
  std::vector<RemoteControlAck> m_acks;
  int m_nCloseFlag = 0;
  CListUI* m_pList = nullptr;
  CButtonUI* m_pBtnOk = nullptr;
  CLabelUI* m_pTips = nullptr;
  int m_nKind;
  std::vector<DoorResultRow> m_rows;
};
