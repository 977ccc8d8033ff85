/*
 * Climbs the parent chain from the control, so the cost follows its depth, not the subtree's size.
 */
#include "gui/shell/common/OwnSubtree.h"

bool IsInSubtree(const CControlUI* root, const CControlUI* control) {
  if (!root) return false;
  for (const CControlUI* c = control; c; c = c->GetParent()) {
    if (c == root) return true;
  }
  return false;
}
