#pragma once
// The departments as the department tree shows them, for the drop-downs
// that choose one (the person dialog's, the move to another department).
#include <utility>
#include <vector>

#include "data/account/Account.h"
#include "platform/mfc/CString.h"

class CComboUI;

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

// Lists the departments in the drop-down (what it held before goes), each
// indented by its level, and chooses the one whose ID is chosenId, or the
// first where none is. Returns each department's (ID, item index).
std::vector<std::pair<int, int>> ListDepartmentsIn(CComboUI* combo, const std::vector<ListedDepartment>& departments,
                                                   int chosenId);
