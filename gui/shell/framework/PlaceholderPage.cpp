/*
 * Loads a layout into the page itself and sets the title on its label, if there is one.
 */
#include "gui/shell/framework/PlaceholderPage.h"

CPlaceholderPage::CPlaceholderPage(CPaintManagerUI* manager, LPCTSTR title) : m_sTitle(title ? title : L"") {
  m_pManager = manager;
  CDialogBuilder builder;
  builder.Create(kPlaceholderLayout, nullptr, nullptr, manager, this);
  if (CControlUI* label = FindSubControl(kLabPlaceholderTitle)) label->SetText(m_sTitle);
}
