/*
 * Shows a short check list as a modal pop-up and hands back the ticked state. Entries gather in
 * m_items until InitWindow turns them into rows; from then on the rows hold the ticks. The
 * check-all option and the row check boxes follow each other through select-changed notifications,
 * and ShowCheckAll writes silently so that the two handlers don't drive each other in circles. OK
 * reads the rows back into m_items; closing with 2 leaves m_items untouched.
 */
#include "gui/access/CommonSelectDlg.h"

#include <algorithm>

namespace {

constexpr wchar_t kListContent[] = L"list_content";
constexpr wchar_t kLabTitle[] = L"lab_title";
constexpr wchar_t kBtnCheckAll[] = L"btn_check_all";
constexpr wchar_t kBtnOk[] = L"btn_ok";
constexpr wchar_t kCheckboxItem[] = L"checkbox_item";
constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabText[] = L"lab_text";

COptionUI* OptionOf(CControlUI* control) {
  return control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

// Gives null for a null row, a row that is no container or a missing child, so callers need to
// test only the result.
CControlUI* RowChild(CControlUI* row, LPCTSTR name) {
  auto* container = row ? static_cast<CContainerUI*>(row->GetInterface(L"Container")) : nullptr;
  return container ? container->FindSubControl(name) : nullptr;
}

}  // namespace

CString JoinSelectedTexts(const std::vector<CommonSelectItem>& items) {
  CString text;
  for (const CommonSelectItem& item : items) {
    if (!item.Selected) continue;
    text += item.Text;
    text += kSelectedTextSeparator;
  }
  // Cuts exactly one character, which holds only as long as kSelectedTextSeparator is a single
  // character.
  if (!text.IsEmpty()) text = text.Left(text.GetLength() - 1);
  return text;
}

DUI_BEGIN_MESSAGE_MAP(CCommonSelectDlg, WindowImplBase)
DUI_ON_SELECTCHANGED_CTRNAME(kBtnCheckAll, CCommonSelectDlg::OnCheckAllChanged)
DUI_ON_SELECTCHANGED_CTRNAME(kCheckboxItem, CCommonSelectDlg::OnItemChanged)
DUI_END_MESSAGE_MAP()

CCommonSelectDlg::CCommonSelectDlg(HWND owner) : COrvoBaseDlg(nullptr, owner) {}

void CCommonSelectDlg::AddItem(const CommonSelectItem& item) {
  m_items.push_back(item);
  if (m_pList) AddRow(item);
}

int CCommonSelectDlg::ShowModal() {
  if (!Create(GetParentWnd(), L"", WS_POPUP | WS_VISIBLE, 0)) return -1;
  // The centred position lasts only when SetRect gave no rectangle with a positive width and
  // height.
  CenterWindow();
  if (m_rcScreen.right > m_rcScreen.left && m_rcScreen.bottom > m_rcScreen.top) {
    // Kept on the screen: a button near the bottom or the right edge would
    // otherwise push part of the list out of reach.
    const int width = m_rcScreen.right - m_rcScreen.left;
    const int height = m_rcScreen.bottom - m_rcScreen.top;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // With a screen 1920 wide, a pop-up 300 wide and a left edge of 1800, min gives 1620. The
    // outer max wins when the pop-up is wider than the screen, so its left edge stays visible.
    const int x = std::max(0, std::min<int>(m_rcScreen.left, screenWidth - width));
    const int y = std::max(0, std::min<int>(m_rcScreen.top, screenHeight - height));
    MoveWindow(GetHWND(), x, y, width, height, TRUE);
  }
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(4);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(0xFFE6DD);
  return static_cast<int>(CWindowWnd::ShowModal());
}

void CCommonSelectDlg::InitWindow() {
  m_pList = FindControlAs<CListUI>(m_pm, kListContent, L"List");
  if (CControlUI* title = m_pm.FindControl(kLabTitle)) title->SetText(JoinSelectedTexts(m_items));
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const CommonSelectItem& item : m_items) AddRow(item);
  // With no rows nothing told the check-all option.
  if (m_items.empty()) ShowCheckAll(false);
}

void CCommonSelectDlg::AddRow(const CommonSelectItem& item) {
  // The layout file is loaded for the first row; later rows are built from the markup that
  // m_rowBuilder then holds.
  CControlUI* row = m_rowBuilder.HasMarkup() ? m_rowBuilder.Create(nullptr, &m_pm)
                                             : m_rowBuilder.Create(kCommonSelectItemLayout, nullptr, nullptr, &m_pm);
  if (!row) return;
  m_pList->Add(row);
  // The key travels in the tag of lab_id, where OnOk picks it up again.
  if (CControlUI* id = RowChild(row, kLabId)) id->SetTag(static_cast<UINT_PTR>(item.ID));
  if (CControlUI* text = RowChild(row, kLabText)) text->SetText(item.Text);
  // The notification brings the check-all option up to date.
  if (COptionUI* check = OptionOf(RowChild(row, kCheckboxItem))) {
    // An option already in the wanted state sends no notification, so the check-all option has to
    // be refreshed directly.
    if (check->IsSelected() == item.Selected) {
      ShowCheckAll(AllRowsTicked());
    } else {
      check->Selected(item.Selected, true);
    }
  }
}

void CCommonSelectDlg::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == kBtnOk) {
    OnOk();
    return;
  }
  COrvoBaseDlg::OnClick(msg);
}

LRESULT CCommonSelectDlg::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  const LRESULT result = WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
  Close(2);
  return result;
}

LRESULT CCommonSelectDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  // bHandled stays FALSE so that the framework still processes the message.
  bHandled = FALSE;
  // Another program took the input: the pop-up lost the focus as well.
  if (uMsg == WM_ACTIVATEAPP && !wParam) Close(2);
  return 0;
}

void CCommonSelectDlg::OnCheckAllChanged(TNotifyUI& msg) {
  COptionUI* all = OptionOf(msg.pSender);
  if (!all) return;
  // Copied before the loop because each changed row leads to OnItemChanged, which rewrites the
  // check-all option. With three unticked rows, ticking the first sets that option back to
  // unticked until the third is ticked; reading it again inside the loop would lose the operator's
  // choice.
  const bool selected = all->IsSelected();
  all->SetText(selected ? kTextReserveAll : kTextSelectAll);
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    if (COptionUI* check = OptionOf(RowChild(m_pList->GetItemAt(i), kCheckboxItem))) check->Selected(selected, true);
  }
}

void CCommonSelectDlg::OnItemChanged(TNotifyUI&) { ShowCheckAll(AllRowsTicked()); }

bool CCommonSelectDlg::AllRowsTicked() const {
  if (!m_pList) return false;
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    COptionUI* check = OptionOf(RowChild(m_pList->GetItemAt(i), kCheckboxItem));
    // A row without a check box doesn't count as unticked.
    if (check && !check->IsSelected()) return false;
  }
  return true;
}

void CCommonSelectDlg::ShowCheckAll(bool all) {
  COptionUI* checkAll = FindControlAs<COptionUI>(m_pm, kBtnCheckAll, L"Option");
  if (!checkAll) return;
  // No notification here: otherwise unticking one row would clear the check-all option, run
  // OnCheckAllChanged and untick the remaining rows.
  checkAll->Selected(all, false);
  checkAll->SetText(all ? kTextReserveAll : kTextSelectAll);
}

// Rebuilds the entries from the rows, in row order. A row that lacks one of the controls keeps the
// default for that field: ID 0, empty text or unticked. m_items is replaced before Close so that
// GetItems is current once ShowModal returns 1.
void CCommonSelectDlg::OnOk() {
  std::vector<CommonSelectItem> items;
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    CControlUI* row = m_pList->GetItemAt(i);
    CommonSelectItem item;
    if (CControlUI* id = RowChild(row, kLabId)) item.ID = static_cast<int>(id->GetTag());
    if (CControlUI* text = RowChild(row, kLabText)) item.Text = text->GetText();
    if (COptionUI* check = OptionOf(RowChild(row, kCheckboxItem))) item.Selected = check->IsSelected();
    items.push_back(item);
  }
  m_items = items;
  Close(1);
}
