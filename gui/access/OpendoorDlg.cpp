/*
 * Shows the outcome of a door command or door mode as a list of rows with a summary line above or
 * beside it in the layout. SetResults must be called before ShowModal, because InitWindow picks
 * the title and fills the list from the stored values as the window opens. FillResults turns the
 * id texts into numbers, loads the devices, has BuildDoorResultRows judge them and adds a list
 * item for each row it can build.
 */
#include "gui/access/OpendoorDlg.h"

#include <cwchar>

#include "core/log/Logger.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"

// ------------------------------------------------------------------ a row

COpenDoorListItem::COpenDoorListItem(CPaintManagerUI* manager) : CListItemBase(manager, kOpenDoorListItemLayout) {}

void COpenDoorListItem::SetRow(const DoorResultRow& row) {
  if (CControlUI* id = FindRowControl(kOpendoorLabId)) {
    CString text;
    text.Format(L"%u", static_cast<unsigned>(row.DeviceID));
    id->SetText(text);
    id->SetTag(static_cast<UINT_PTR>(row.DeviceID));
  }
  if (CControlUI* location = FindRowControl(kOpendoorLabDeviceLocation)) location->SetText(row.Name);
  if (CControlUI* response = FindRowControl(kOpendoorLabResponse)) response->SetText(row.Response);
  if (CControlUI* details = FindRowControl(kOpendoorLabDetails)) details->SetText(row.Details);
}

// --------------------------------------------------------------- the dialog

DUI_BEGIN_MESSAGE_MAP(COpendoorDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, COpendoorDlg::OnAnyClick)
DUI_END_MESSAGE_MAP()

COpendoorDlg::COpendoorDlg(HWND parent, int kind) : COrvoBaseDlg(nullptr, parent), m_nKind(kind) {}

void COpendoorDlg::SetResults(const std::vector<RemoteControlAck>& acks, const std::vector<CString>& targets,
                              const std::vector<CString>& checkedDoors, int closeFlag) {
  m_acks = acks;
  m_commandTargets = targets;
  m_checkedDoors = checkedDoors;
  m_nCloseFlag = closeFlag;
}

int COpendoorDlg::ShowModal() { return ShowModalClamped(); }

void COpendoorDlg::InitWindow() {
  CControlUI* list = m_pm.FindControl(kOpendoorList);
  m_pList = list ? static_cast<CListUI*>(list->GetInterface(L"List")) : nullptr;
  CControlUI* ok = m_pm.FindControl(L"btn_ok");
  m_pBtnOk = ok ? static_cast<CButtonUI*>(ok->GetInterface(L"Button")) : nullptr;
  CControlUI* tips = m_pm.FindControl(kOpendoorTips);
  m_pTips = tips ? static_cast<CLabelUI*>(tips->GetInterface(L"Label")) : nullptr;
  if (CControlUI* title = m_pm.FindControl(L"label_title")) {
    // Any other flag value keeps the title from the layout.
    if (m_nCloseFlag == 0) title->SetText(L"Unlock All");
    else if (m_nCloseFlag == 1) title->SetText(L"Lock All");
  }
  FillResults();
}

void COpendoorDlg::FillResults() {
  std::vector<int> ids;
  // The checked doors decide which devices are listed, and the command's targets stand in when
  // none were checked. The targets are still passed on separately: with doors 3 and 5 checked and
  // only 3 addressed, door 5 is listed and fails as offline.
  for (const CString& id : m_checkedDoors.empty() ? m_commandTargets : m_checkedDoors) {
    ids.push_back(static_cast<int>(std::wcstol(id.GetString(), nullptr, 10)));
  }
  std::vector<int> targets;
  for (const CString& id : m_commandTargets) targets.push_back(static_cast<int>(std::wcstol(id.GetString(), nullptr, 10)));
  std::vector<DoorDeviceInfo> devices;
  if (!ids.empty()) {
    // If no devices come back, there are no rows and the summary counts 0 of 0.
    RunGuarded(GetHWND(), LOG_FUNC, [&] { devices = CDeviceManager::GetInstance()->GetDevicesByIDs(ids); });
  }
  m_rows = BuildDoorResultRows(m_nKind, devices, targets, m_acks);
  int failed = 0;
  for (const DoorResultRow& row : m_rows) {
    // Failures are counted before the list is touched, so the summary stays right when the list
    // control is missing or an item cannot be built.
    if (row.Failed) ++failed;
    if (!m_pList) continue;
    auto* item = new COpenDoorListItem(&m_pm);
    if (!item->GetRow()) {
      // An item without a row control never reaches the list, so it has to be freed here.
      delete item;
      continue;
    }
    item->SetRow(row);
    m_pList->Add(item->GetRow());
  }
  if (m_pTips) {
    // $1$ takes the failures and $2$ all rows, not devices: a door mode gives one row per relay,
    // so one device with four relays, one of them failed, yields 1 and 4.
    CString summary = CTranslateManager::GetText(kTextActionComplete);
    CString number;
    number.Format(L"%d", failed);
    summary.Replace(L"$1$", number);
    number.Format(L"%d", static_cast<int>(m_rows.size()));
    summary.Replace(L"$2$", number);
    m_pTips->SetText(summary);
  }
}

void COpendoorDlg::OnAnyClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"btn_ok") {
    Close(1);
    return;
  }
  // The message map sends clicks here first, so those other than OK must be handed to the base
  // dialog to keep their effect.
  COrvoBaseDlg::OnClick(msg);
}
