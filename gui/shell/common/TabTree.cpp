/*
 * Ties tree nodes to tabs by a number kept as text on each node; the first match in item order
 * wins.
 */
#include "gui/shell/common/TabTree.h"

#include "core/util/StringUtil.h"

int TreeNodeTab(const CControlUI* node) {
  if (!node) return -1;
  const CDuiString value = node->GetCustomAttribute(kAttrTabIndex);
  if (value.IsEmpty()) return -1;
  return WStringToInt(value.str());
}

void SelectTreeNodeOfTab(CTreeViewUI* tree, int tab) {
  for (int i = 0; tree && i < tree->GetCount(); ++i) {
    // Asking for -1 would match the first node without the attribute.
    if (TreeNodeTab(tree->GetItemAt(i)) == tab) {
      tree->SelectItem(i, false, false);
      return;
    }
  }
}
