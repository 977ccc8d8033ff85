#pragma once
// The departments as the department tree shows them, for the drop-downs
// that choose one (the person dialog's, the move to another department).
#include <vector>

#include "data/account/Account.h"
#include "platform/mfc/CString.h"

// The indent of each level below the top, in pixels, as in the tree.
inline constexpr int kDepartmentLevelIndent = 16;

// One department as a drop-down lists it.
struct ListedDepartment {
  int id;
  CString name;
  int level;  // 0 for a department at the top
};

// Each department at the top (parent 0) followed by its sub-departments,
// depth first, in list order at each level. Departments the tree does not
// reach (a missing parent, parents in a circle) follow at the top level, so
// they can still be chosen.
std::vector<ListedDepartment> DepartmentsInTreeOrder(const DepartmentInfo* head);
