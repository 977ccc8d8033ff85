/*
 * Runs a pop-up for choosing a year and month. SetPopupRect and SetYearMonth have to be called
 * before ShowModal, since creating the window runs InitWindow, which shows those values. Clicks
 * then change m_nYear or set m_nMonth and close the window, and the results stay readable in the
 * object afterwards.
 */
#include "gui/attendance/DateTimeDlg.h"

#include <string>

#include "core/util/StringUtil.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

CDateTimeDlg::CDateTimeDlg(HWND owner) : m_hOwner(owner) {}

CDateTimeDlg::~CDateTimeDlg() = default;

CDuiString CDateTimeDlg::GetSkinFolder() { return kOrvoSkinFolder; }

LRESULT CDateTimeDlg::ResponseDefaultKeyEvent(WPARAM wParam) { return OrvoResponseDefaultKeyEvent(wParam); }

// The initial pair is kept apart from the current one so that ShowYear can tell when the starting
// year is on view again.
void CDateTimeDlg::SetYearMonth(const CString& year, const CString& month) {
  m_nYear = m_nInitialYear = WStringToInt(year.str());
  m_nMonth = m_nInitialMonth = WStringToInt(month.str());
}

int CDateTimeDlg::ShowModal() {
  // A failed creation returns -1, which is neither a month nor the cancel code.
  if (!Create(m_hOwner, L"", WS_POPUP | WS_VISIBLE, 0)) return -1;
  CenterWindow();
  // Overrides the centred position with the caller's rectangle, whose right and bottom edges are
  // turned into a width and height.
  MoveWindow(GetHWND(), m_rcPopup.left, m_rcPopup.top, m_rcPopup.right - m_rcPopup.left,
             m_rcPopup.bottom - m_rcPopup.top, TRUE);
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(4);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(16770781);
  return static_cast<int>(CWindowWnd::ShowModal());
}

void CDateTimeDlg::InitWindow() {
  m_pBtnPre = static_cast<CButtonUI*>(m_pm.FindControl(kBtnPreYear));
  m_pBtnNext = static_cast<CButtonUI*>(m_pm.FindControl(kBtnNextYear));
  m_pYear = static_cast<CLabelUI*>(m_pm.FindControl(kLabYear));
  if (m_pYear) m_pYear->SetText(FormatWString(L"%d", m_nYear).c_str());
  // Outside 1 to 12, for example 0 from a text that is no number, no month is marked.
  if (m_nInitialMonth >= 1 && m_nInitialMonth <= 12) {
    CControlUI* option = m_pm.FindControl(FormatWString(L"btn_%d", m_nInitialMonth).c_str());
    m_pInitialMonth = option ? static_cast<COptionUI*>(option->GetInterface(L"Option")) : nullptr;
    if (m_pInitialMonth) m_pInitialMonth->Selected(true, true);
  }
}

void CDateTimeDlg::ShowYear(int year) {
  m_nYear = year;
  if (m_pYear) m_pYear->SetText(FormatWString(L"%d", m_nYear).c_str());
  // Starting from May 2024, going to 2023 clears the mark on May and returning to 2024 sets it
  // again.
  if (m_pInitialMonth) m_pInitialMonth->Selected(m_nYear == m_nInitialYear, true);
}

void CDateTimeDlg::PreviousYear() {
  // Counts from the year in the label and falls back to m_nYear when the layout has no such label.
  ShowYear((m_pYear ? WStringToInt(m_pYear->GetText().str()) : m_nYear) - 1);
}

void CDateTimeDlg::NextYear() {
  ShowYear((m_pYear ? WStringToInt(m_pYear->GetText().str()) : m_nYear) + 1);
}

void CDateTimeDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName().str();
  if (name == kBtnPreYear) {
    PreviousYear();
    return;
  }
  if (name == kBtnNextYear) {
    NextYear();
    return;
  }
  for (int month = 1; month <= 12; ++month) {
    if (name == L"btn_" + std::to_wstring(month)) {
      // Set before closing so that GetMonth is right once ShowModal returns. The close code alone
      // isn't enough, because 2 is both February and IDCANCEL.
      m_nMonth = month;
      Close(static_cast<UINT>(month));
      return;
    }
  }
  WindowImplBase::OnClick(msg);
}

LRESULT CDateTimeDlg::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  const LRESULT result = WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
  // Leaves m_nMonth and m_nYear untouched, so they keep the last month set and the last year
  // shown.
  Close(IDCANCEL);
  return result;
}
