/*
 * Shows the devices that have reader rules one page at a time and lets the operator search, tick,
 * add, edit and delete them. Window initialisation binds the controls and loads page 1. Paging,
 * searching and finished edits then take one road: the pager gets its page, LoadList rebuilds the
 * rows for that page and the search text, and UpdatePageLabels counts the matches and refreshes
 * the labels. The pager and the search edit are the state these steps share, so the page has to be
 * set before LoadList runs. A rebuild drops the old rows together with their ticks.
 */
#include "gui/access/AccessAntiPassbackView.h"

#include <memory>
#include <stdexcept>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "gui/access/AntipassbackDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kLabEntry[] = L"lab_entry";
constexpr wchar_t kLabExit[] = L"lab_exit";

}  // namespace

// The comma goes in only when text is already there, so a dropped name leaves no stray comma:
// "a,x,b", where x translates to nothing and the others to A and B, gives "A,B". A field that is
// not empty but whose names are all dropped gives an empty text, not "-".
CDuiString AntiPassbackReaderText(const CString& field) {
  if (field.IsEmpty()) return L"-";
  CDuiString text;
  for (const std::wstring& piece : SplitWString(field.GetString(), L",")) {
    if (piece.empty()) continue;
    const CDuiString translated = CTranslateManager::GetText(piece.c_str());
    if (translated.IsEmpty()) continue;
    if (!text.IsEmpty()) text += L",";
    text += translated;
  }
  return text;
}

// --------------------------------------------------------------- the row

CAntipassbackDeviceItem::CAntipassbackDeviceItem(CPaintManagerUI* manager, const AntiPassbackListInfo& info)
    : CListItemBase(manager, kAntipassbackDeviceItemLayout), m_info(info) {
  BindButton(kAntipassbackBtnItemEdit);
  BindButton(kAntipassbackBtnItemDelete);
  BindButton(kAntipassbackCheckboxItem);
  CControlUI* check = FindRowControl(kAntipassbackCheckboxItem);
  // Null when the row has no such control or it is not an option; IsChecked then answers false and
  // SetChecked does nothing.
  m_pCheckBox = check ? static_cast<COptionUI*>(check->GetInterface(L"Option")) : nullptr;
  OnInit();
}

bool CAntipassbackDeviceItem::OnInit() {
  // The pairs hold the texts as CDuiString objects, so the translated reader texts live until the
  // loop below has set them.
  const std::pair<LPCTSTR, CDuiString> labels[] = {
      {kLabDeviceName, m_info.LocationName.GetString()},
      {kLabIp, m_info.IP.GetString()},
      {kLabMac, m_info.MAC.GetString()},
      {kLabEntry, AntiPassbackReaderText(m_info.Entry)},
      {kLabExit, AntiPassbackReaderText(m_info.Exit)},
  };
  for (const auto& [name, text] : labels) {
    if (CControlUI* label = FindRowControl(name)) label->SetText(text);
  }
  return true;
}

bool CAntipassbackDeviceItem::IsChecked() const { return m_pCheckBox && m_pCheckBox->IsSelected(); }

void CAntipassbackDeviceItem::SetChecked(bool checked) {
  if (m_pCheckBox) m_pCheckBox->Selected(checked, true);
}

// --------------------------------------------------------------- the page

DUI_BEGIN_MESSAGE_MAP(CAccessAntiPassbackView, CBaseView)
DUI_ON_SELECTCHANGED_CTRNAME(kCheckboxAccessAntiPassbackCheckall, CAccessAntiPassbackView::OnCheckAllChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kAntipassbackCheckboxItem, CAccessAntiPassbackView::OnItemCheckChanged)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_ITEMDBCLICK, kItemAntipassback, CAccessAntiPassbackView::OnItemDoubleClick)
DUI_ON_ITEMSELECT_CTRNAME(kAntiPassbackComboPage, CAccessAntiPassbackView::OnPageSizeSelected)
DUI_ON_CLICK_CTRNAME(kBtnAccessAntiPassbackNew, CAccessAntiPassbackView::OnBtnNewClicked)
DUI_ON_CLICK_CTRNAME(kBtnAccessAntiPassbackDelete, CAccessAntiPassbackView::OnBtnDeleteClicked)
DUI_ON_CLICK_CTRNAME(kBtnAccessAntiPassbackSearch, CAccessAntiPassbackView::OnBtnSearchClicked)
DUI_ON_CLICK_CTRNAME(kBtnAccessAntiPassbackReset, CAccessAntiPassbackView::OnBtnResetClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnItemEdit, CAccessAntiPassbackView::OnBtnItemEditClicked)
DUI_ON_CLICK_CTRNAME(kAntipassbackBtnItemDelete, CAccessAntiPassbackView::OnBtnItemDeleteClicked)
DUI_ON_CLICK_CTRNAME(kAntiPassbackBtnFirstPage, CAccessAntiPassbackView::OnBtnFirstPageClicked)
DUI_ON_CLICK_CTRNAME(kAntiPassbackBtnLastPage, CAccessAntiPassbackView::OnBtnLastPageClicked)
DUI_ON_CLICK_CTRNAME(kAntiPassbackBtnPrePage, CAccessAntiPassbackView::OnBtnPrePageClicked)
DUI_ON_CLICK_CTRNAME(kAntiPassbackBtnNextPage, CAccessAntiPassbackView::OnBtnNextPageClicked)
DUI_ON_CLICK_CTRNAME(kAntiPassbackBtnPageGo, CAccessAntiPassbackView::OnBtnPageGoClicked)
DUI_END_MESSAGE_MAP()

CAccessAntiPassbackView::CAccessAntiPassbackView(CPaintManagerUI* manager) : CBaseView(manager) {
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessAntiPassbackViewLayout, nullptr, nullptr, manager, nullptr)) Add(root);
}

HWND CAccessAntiPassbackView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

void CAccessAntiPassbackView::Notify(TNotifyUI& msg) {
  // Other pages of the window use names like these too.
  if (msg.sType != DUI_MSGTYPE_WINDOWINIT && !IsInSubtree(this, msg.pSender)) return;
  CBaseView::Notify(msg);
}

void CAccessAntiPassbackView::OnWindowInit(TNotifyUI&) {
  m_pList = FindSubControlAs<CListUI>(this, kListAccessAntiPassback, L"List");
  m_pCheckAll = FindSubControlAs<COptionUI>(this, kCheckboxAccessAntiPassbackCheckall, L"Option");
  m_pEditSearch = FindSubControlAs<CEditUI>(this, kEditAccessAntiPassbackSearch, L"Edit");
  m_pLabPage = FindSubControlAs<CLabelUI>(this, kAntiPassbackLabPage, L"Label");
  m_pComboPage = FindSubControlAs<CComboUI>(this, kAntiPassbackComboPage, L"Combo");
  m_pEditPageGo = FindSubControlAs<CEditUI>(this, kAntiPassbackEditPageGo, L"Edit");
  if (m_pEditPageGo) m_pEditPageGo->SetNumberOnly(true);
  // With nothing chosen yet, the first page size is selected without a notification, so
  // OnPageSizeSelected does not load the list ahead of the Reload below. The selection has to come
  // before that Reload, which reads the page size from the combo.
  if (m_pComboPage && m_pComboPage->GetCurSel() < 0 && m_pComboPage->GetCount() > 0) {
    m_pComboPage->SelectItem(0, false, false);
  }
  Reload();
}

void CAccessAntiPassbackView::Reload() {
  m_pager.SetPage(1);
  LoadList();
  UpdatePageLabels();
}

std::vector<CAntipassbackDeviceItem*> CAccessAntiPassbackView::Rows() const {
  return RowItemsOf<CAntipassbackDeviceItem>(m_pList);
}

void CAccessAntiPassbackView::LoadList() {
  // The new rows start a fresh set of ticks, so the check-all box is cleared. It is done silently:
  // a notification would run OnCheckAllChanged over the old rows.
  if (m_pCheckAll) m_pCheckAll->Selected(false, false);
  if (!m_pList) return;
  m_pList->RemoveAll();
  m_pList->SetScrollPos(SIZE{0, 0});
  // A page size below 1 (no combo, no choice) is the page's default: the
  // page count divides by it, and a count of 0 would read every row.
  m_pager.SetPageSize(CPager::PageSizeOf(m_pComboPage, kAntiPassbackDefaultPageSize));
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  CAntiPassbackManager* rules = CAntiPassbackManager::GetInstance();
  // Filled only when the read returns, so a read that throws leaves it empty and the page without
  // rows, the old ones being gone already.
  std::list<AntiPassbackListInfo> lines;
  RunGuarded(Owner(), LOG_FUNC,
             [&] { lines = rules->GetAntiPassbackList(m_pager.GetOffset(), m_pager.GetPageSize(), search); });
  for (const AntiPassbackListInfo& line : lines) {
    auto* item = new CAntipassbackDeviceItem(m_pManager, line);
    // Only the row control goes into the list. An item without one could not be reached through
    // the list later, so it is deleted here and its device is skipped.
    if (!item->GetRow()) {
      delete item;
      continue;
    }
    m_pList->Add(item->GetRow());
  }
}

void CAccessAntiPassbackView::UpdatePageLabels() {
  const CString search = m_pEditSearch ? CString(m_pEditSearch->GetText()) : CString();
  int count = 0;
  // A failed count was told by the list read before it; the labels show 0.
  RunLogged(LOG_FUNC, [&] { count = CAntiPassbackManager::GetInstance()->GetAntiPassbackCount(search); });
  // The total is set before the page and the page count are used, since the count follows from it.
  // Setting the page to its own value puts it through the pager again under the new total. On page
  // 2 of 5 the label reads "2/5".
  m_pager.SetTotal(count < 0 ? 0 : count);
  m_pager.SetPage(m_pager.GetPage());
  CDuiString text;
  if (m_pLabPage) {
    text.Format(L"%u/%u", static_cast<unsigned>(m_pager.GetPage()), static_cast<unsigned>(m_pager.GetPageCount()));
    m_pLabPage->SetText(text);
  }
  if (CControlUI* label = FindSubControl(kAntiPassbackItemCount)) {
    label->SetText(UIntToWString(static_cast<unsigned>(m_pager.GetTotal())).c_str());
  }
}

// Each SetChecked notifies, so OnItemCheckChanged runs for the rows while this loop is under way;
// it changes the check-all box silently, which keeps the two handlers from calling each other in a
// circle.
void CAccessAntiPassbackView::OnCheckAllChanged(TNotifyUI&) {
  if (!m_pCheckAll) return;
  const bool checked = m_pCheckAll->IsSelected();
  for (CAntipassbackDeviceItem* row : Rows()) row->SetChecked(checked);
}

// Keeps the check-all box in step with the rows. One cleared row clears it; a ticked row sets it
// only when the whole list is ticked, so with three rows the third tick does it. Both changes are
// silent: with a notification, clearing one row would make OnCheckAllChanged clear the others too.
void CAccessAntiPassbackView::OnItemCheckChanged(TNotifyUI& msg) {
  if (!m_pCheckAll) return;
  auto* check = msg.pSender ? static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option")) : nullptr;
  if (!check) return;
  if (!check->IsSelected()) {
    m_pCheckAll->Selected(false, false);
  } else if (AllRowItemsTicked<CAntipassbackDeviceItem>(m_pList)) {
    m_pCheckAll->Selected(true, false);
  }
}

void CAccessAntiPassbackView::OnItemDoubleClick(TNotifyUI& msg) { EditRow(msg.pSender); }

void CAccessAntiPassbackView::OnBtnItemEditClicked(TNotifyUI& msg) { EditRow(msg.pSender); }

// The sender may be the row itself (double click) or its edit button; both lead to the same row
// item. Only a dialog result of 1 reloads, any other leaves page and ticks alone. The row must not
// be used after Reload, which empties the list.
void CAccessAntiPassbackView::EditRow(CControlUI* sender) {
  CAntipassbackDeviceItem* row = RowItemOf<CAntipassbackDeviceItem>(this, sender);
  if (!row) return;
  auto dialog = std::make_shared<CEditAntipassbackDlg>(row->GetInfo(), Owner());
  if (dialog->ShowModal() == 1) Reload();
}

void CAccessAntiPassbackView::OnBtnNewClicked(TNotifyUI&) {
  auto dialog = std::make_shared<CAddAntipassbackDlg>(Owner());
  if (dialog->ShowModal() == 1) Reload();
}

void CAccessAntiPassbackView::OnPageSizeSelected(TNotifyUI& msg) {
  if (msg.pSender != m_pComboPage) return;
  // Back to page 1, because the old page number would stand for other rows: page 3 starts at row
  // 33 with 16 rows a page, but at row 65 with 32.
  Reload();
}

void CAccessAntiPassbackView::OnBtnSearchClicked(TNotifyUI&) { Reload(); }

void CAccessAntiPassbackView::OnBtnResetClicked(TNotifyUI&) {
  // The list keeps what it shows; the next search, paging or reload uses
  // the empty text.
  if (m_pEditSearch) m_pEditSearch->SetText(L"");
}

void CAccessAntiPassbackView::OnBtnItemDeleteClicked(TNotifyUI& msg) {
  CAntipassbackDeviceItem* row = RowItemOf<CAntipassbackDeviceItem>(this, msg.pSender);
  if (!row) return;
  // Copied before the question is asked, so nothing after the answer depends on the row still
  // being there.
  const int deviceId = row->GetInfo().DeviceID;
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteAntiPassback, MB_YESNO) != IDYES) return;
  DeleteRules({deviceId});
}

void CAccessAntiPassbackView::OnBtnDeleteClicked(TNotifyUI&) {
  std::list<int> ids;
  // The list holds the rows of the current page only, so a delete never reaches devices on other
  // pages.
  for (CAntipassbackDeviceItem* row : TickedRowItemsOf<CAntipassbackDeviceItem>(m_pList)) {
    ids.push_back(row->GetInfo().DeviceID);
  }
  if (ids.empty()) {
    ShowMessageBox(Owner(), kCaptionConfirmation, kSelectObjectsText, MB_OK);
    return;
  }
  if (ShowMessageBox(Owner(), kCaptionConfirmation, kTextConfirmDeleteAntiPassback, MB_YESNO) != IDYES) return;
  DeleteRules(ids);
}

void CAccessAntiPassbackView::DeleteRules(const std::list<int>& deviceIds) {
  // The rules and the devices' marks go together or not at all (one device
  // too), so a device never keeps rules it was told to forget.
  const bool deleted = RunLogged(LOG_FUNC, [&] {
    // A false result is turned into an exception, so that a refused delete and one that throws
    // both end as a failed RunLogged and bring up the same message.
    if (!CAntiPassbackManager::GetInstance()->DeleteAntiPassbackSettingByVector(&deviceIds)) {
      throw std::runtime_error("the rules were not deleted");
    }
  });
  if (!deleted) ShowMessageBox(Owner(), kCaptionConfirmation, kTextDeleteAntiPassbackFailed, MB_OK);
  // Runs after a failure too, so the page shows what is stored now; the operator is back on page 1
  // with the ticks cleared.
  Reload();
}

void CAccessAntiPassbackView::OnBtnFirstPageClicked(TNotifyUI&) {
  m_pager.SetPage(1);
  LoadList();
  UpdatePageLabels();
}

void CAccessAntiPassbackView::OnBtnLastPageClicked(TNotifyUI&) {
  // The page count comes from the total of the last UpdatePageLabels; rules added since then count
  // only after the labels are updated below.
  m_pager.SetPage(m_pager.GetPageCount());
  LoadList();
  UpdatePageLabels();
}

void CAccessAntiPassbackView::OnBtnPrePageClicked(TNotifyUI&) {
  if (m_pager.GetPage() <= 1) return;
  m_pager.SetPage(m_pager.GetPage() - 1);
  LoadList();
  UpdatePageLabels();
}

void CAccessAntiPassbackView::OnBtnNextPageClicked(TNotifyUI&) {
  // With no match or a single page, page 1 already meets this test and the list is not read again.
  if (m_pager.GetPage() >= m_pager.GetPageCount()) return;
  m_pager.SetPage(m_pager.GetPage() + 1);
  LoadList();
  UpdatePageLabels();
}

void CAccessAntiPassbackView::OnBtnPageGoClicked(TNotifyUI&) {
  const CDuiString typed = m_pEditPageGo ? m_pEditPageGo->GetText() : CDuiString();
  // For any result but 1 the edit keeps what was typed. The list is read again even when the page
  // stays the same.
  const int page = m_pager.GoTo(typed);
  // A number outside the pages shows page 1 and puts "1" in the edit.
  if (page == 1 && m_pEditPageGo) m_pEditPageGo->SetText(L"1");
  LoadList();
  UpdatePageLabels();
}
