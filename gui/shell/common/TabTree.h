#pragma once
// A module page with a navigation tree beside a tab layout (access control,
// attendance): each tree node carries, as a custom attribute, the tab of
// the page it leads to.
#include "platform/duilib/UIlib.h"

// The custom attribute of a tree node: the tab it leads to.
inline constexpr wchar_t kAttrTabIndex[] = L"tab_index";

// The tab a tree node leads to; -1 for a null node or one without the
// attribute (a group heading).
int TreeNodeTab(const CControlUI* node);

// Marks the node that leads to `tab` as selected, without a notification
// (the page on view when the module opens). Does nothing without a tree.
void SelectTreeNodeOfTab(CTreeViewUI* tree, int tab);
