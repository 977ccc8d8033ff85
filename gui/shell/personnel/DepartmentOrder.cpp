#include "gui/shell/personnel/DepartmentOrder.h"

#include <functional>
#include <map>
#include <set>

std::vector<ListedDepartment> DepartmentsInTreeOrder(const DepartmentInfo* head) {
  std::vector<const DepartmentInfo*> all;
  for (const DepartmentInfo* node = head; node; node = node->next) all.push_back(node);
  std::map<int, std::vector<const DepartmentInfo*>> children;
  for (const DepartmentInfo* node : all) children[node->ParmentID].push_back(node);
  std::vector<ListedDepartment> listed;
  std::set<const DepartmentInfo*> seen;
  std::function<void(const DepartmentInfo*, int)> add = [&](const DepartmentInfo* node, int level) {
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
  for (const DepartmentInfo* node : all) add(node, 0);
  return listed;
}
