#pragma once
// A module page of the main window whose own view is not part of the
// program yet: it shows the page's title and a short note, and nothing
// else. The module views derive from it until they are built; each keeps
// the operations the main window calls.
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kPlaceholderLayout[] = L"PlaceholderView.xml";
inline constexpr wchar_t kLabPlaceholderTitle[] = L"lab_placeholder_title";

class CPlaceholderPage : public CContainerUI {
 public:
  // Builds PlaceholderView.xml inside the page and sets its title (an
  // English text, translated by the layout's label).
  CPlaceholderPage(CPaintManagerUI* manager, LPCTSTR title);

  CDuiString GetTitle() const { return m_sTitle; }

 private:
  CDuiString m_sTitle;
};
