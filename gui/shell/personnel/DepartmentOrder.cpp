/*
 * Turns the flat, linked department list into the indented order of a tree and puts that order
 * into a combo box. The first function groups the nodes by parent and walks them depth first,
 * noting a level for each; the second makes one combo item per entry and returns the pairs that
 * lead from an item index back to a department ID.
 */
#include "gui/shell/personnel/DepartmentOrder.h"

#include <functional>
#include <map>
#include <set>

#include "platform/duilib/UIList.h"

std::vector<ListedDepartment> DepartmentsInTreeOrder(const DepartmentInfo* head) {
  std::vector<const DepartmentInfo*> all;
  for (const DepartmentInfo* node = head; node; node = node->next) all.push_back(node);
  std::map<int, std::vector<const DepartmentInfo*>> children;
  for (const DepartmentInfo* node : all) children[node->ParmentID].push_back(node);
  std::vector<ListedDepartment> listed;
  std::set<const DepartmentInfo*> seen;
  std::function<void(const DepartmentInfo*, int)> add = [&](const DepartmentInfo* node, int level) {
    // Each node is listed once. This check also ends the recursion when parents form a circle.
    if (!seen.insert(node).second) return;
    listed.push_back(ListedDepartment{node->ID, node->Name, level});
    // A department that is its own parent has itself as a child.
    const auto it = children.find(node->ID);
    if (it == children.end()) return;
    for (const DepartmentInfo* child : it->second) add(child, level + 1);
  };
  if (const auto top = children.find(0); top != children.end()) {
    for (const DepartmentInfo* node : top->second) add(node, 0);
  }
  // Picks up what the walk from parent 0 missed. If 4 and 5 are each other's parent and 4 comes
  // first in the list, 4 gets level 0 and 5 level 1.
  for (const DepartmentInfo* node : all) add(node, 0);
  return listed;
}

std::vector<std::pair<int, int>> ListDepartmentsIn(CComboUI* combo, const std::vector<ListedDepartment>& departments,
                                                   int chosenId) {
  std::vector<std::pair<int, int>> pairs;
  if (!combo) return pairs;
  combo->RemoveAll();
  int selected = 0;
  for (const ListedDepartment& department : departments) {
    // The pair count equals the new item's position, because the combo was emptied first and each
    // pass adds one pair and one item.
    const int index = static_cast<int>(pairs.size());
    if (department.id == chosenId) selected = index;
    pairs.emplace_back(department.id, index);
    auto* item = new CListLabelElementUI();
    item->SetText(department.name);
    // A department at level 2 is indented by 2 * 16 = 32 pixels.
    item->SetIndent(kDepartmentLevelIndent * department.level);
    combo->Add(item);
  }
  if (combo->GetCount() > 0) combo->SelectItem(selected, false, true);
  return pairs;
}
