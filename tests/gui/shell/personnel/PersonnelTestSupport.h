#pragma once
// What the personnel page's tests share: a program folder with the page's
// layouts and a fresh database, a window that holds the page as the main
// window does, and small writers of departments and persons.
#include <string>
#include <vector>

#include "tests/gui/shell/personnel/PersonnelHostWnd.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace personnel_test {

using common_test::AnswerMessageBox;
using common_test::AnswerNextModal;
using common_test::Headless;
using common_test::MessageSeen;
using common_test::UIDriver;

// The personnel page in a window of its own, shown.
class CPersonnelTestWnd : public CPersonnelHostWnd {
 public:
  CPersonnelTestWnd() { CreateDuiWindow(nullptr, L"Personnel", WS_POPUP | WS_VISIBLE); }
  UIDriver Driver() { return UIDriver(&m_pm); }
  CPaintManagerUI* Manager() { return &m_pm; }
};

class PersonnelFolderTest : public common_test::ProgramFolderTest {
 protected:
  static int ScalarInt(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (q.IsEof() || !q.GetFieldValue(0)) return 0;
    return std::stoi(q.GetFieldValue(0));
  }
  static std::wstring Scalar(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (q.IsEof() || !q.GetFieldValue(0)) return L"";
    return q.GetFieldValue(0);
  }
  // A person with this row ID; answers the ID.
  static int AddPerson(int id, const std::wstring& personnelId, const std::wstring& name, int department,
                       int verification = 0, const std::wstring& avatar = L"") {
    Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, Verification, Avatar, [Desc]) VALUES (" +
         std::to_wstring(id) + L", '" + personnelId + L"', '" + name + L"', " + std::to_wstring(department) + L", " +
         std::to_wstring(verification) + L", '" + avatar + L"', '2024-05-0" + std::to_wstring(id % 9 + 1) +
         L" 08:30:00')");
    return id;
  }
  // Company (1) > Sales (2) > East (3, leaf); Company > IT (4, leaf).
  static void AddCompany() {
    AddDepartment(1, L"Company", 0, 0);
    AddDepartment(2, L"Sales", 1, 0);
    AddDepartment(3, L"East", 2, 1);
    AddDepartment(4, L"IT", 1, 1);
  }
  static void AddDepartment(int id, const std::wstring& name, int parent, int leaf) {
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(id) + L", '" + name +
         L"', " + std::to_wstring(parent) + L", " + std::to_wstring(leaf) + L")");
  }
};

// The tree node of a department (null when the tree has none).
inline CTreeNodeUI* FindNode(CPersonnelTestWnd& wnd, int department) {
  auto* tree = static_cast<CTreeViewUI*>(wnd.Manager()->FindControl(L"personnel_tree"));
  if (!tree) return nullptr;
  for (int i = 0; i < tree->GetCount(); ++i) {
    auto* node = static_cast<CTreeNodeUI*>(tree->GetItemAt(i)->GetInterface(L"TreeNode"));
    if (node && static_cast<int>(node->GetTag()) == department) return node;
  }
  return nullptr;
}

// A button of a department's node (null when the node has none).
inline CControlUI* NodeButton(CPersonnelTestWnd& wnd, int department, LPCTSTR name) {
  CTreeNodeUI* node = FindNode(wnd, department);
  return node ? wnd.Manager()->FindSubControlByName(node, name) : nullptr;
}

// Every node's text, in row order.
inline std::vector<std::wstring> TreeLabels(CPersonnelTestWnd& wnd) {
  std::vector<std::wstring> labels;
  auto* tree = static_cast<CTreeViewUI*>(wnd.Manager()->FindControl(L"personnel_tree"));
  for (int i = 0; tree && i < tree->GetCount(); ++i) {
    auto* node = static_cast<CTreeNodeUI*>(tree->GetItemAt(i)->GetInterface(L"TreeNode"));
    if (node) labels.push_back(node->GetItemText().str());
  }
  return labels;
}

// The rows' texts of one column of the person list, in row order.
inline std::vector<std::wstring> Column(CPersonnelTestWnd& wnd, LPCTSTR label) {
  std::vector<std::wstring> texts;
  auto* list = static_cast<CListUI*>(wnd.Manager()->FindControl(L"personnel_list_personnel"));
  for (int i = 0; list && i < list->GetCount(); ++i) {
    CControlUI* c = wnd.Manager()->FindSubControlByName(list->GetItemAt(i), label);
    texts.push_back(c ? c->GetText().str() : L"?");
  }
  return texts;
}

// A control of the list's row (null when there is no such row).
inline CControlUI* RowControl(CPersonnelTestWnd& wnd, int row, LPCTSTR name) {
  auto* list = static_cast<CListUI*>(wnd.Manager()->FindControl(L"personnel_list_personnel"));
  CControlUI* item = list ? list->GetItemAt(row) : nullptr;
  return item ? wnd.Manager()->FindSubControlByName(item, name) : nullptr;
}

}  // namespace personnel_test
