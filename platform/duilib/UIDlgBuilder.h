#pragma once
// CDialogBuilder: builds a control tree from a layout (see docs/toolkit.md
// for the format). A layout is read from a file (a name relative to the
// resource path, CPaintManagerUI::GetResourcePath(), or an absolute path) or
// given as markup text (starting with '<'); the builder keeps the markup, so
// later trees are built from it without reading the file again.
//
// Controls are created for the element names of the toolkit ("Button",
// "VerticalLayout", ...); any other element is asked of the callback's
// CreateControl and skipped, with its children, when it answers null. With a
// paint manager, the Window element's fonts, defaults and size go to that
// manager and the tree is bound to it (its controls initialise when they join
// the window's tree); with a parent, the root is added to the parent.
#include <string>

#include "platform/duilib/UIControl.h"

class CDialogBuilder {
 public:
  CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr, IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // From the markup kept by an earlier Create; null when none was kept.
  CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);
  bool HasMarkup() const { return !m_markup.empty(); }
  // The reason the last build failed (empty after a success).
  CDuiString GetLastErrorMessage() const { return m_error; }

 private:
  std::string m_markup;
  CDuiString m_error;
};

// Creates a control of the toolkit for a layout element name; null for a
// name the toolkit does not know.
CControlUI* CreateBuiltinControl(LPCTSTR elementName);
