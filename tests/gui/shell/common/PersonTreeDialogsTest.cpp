// The department and person tree in every dialog that chooses persons with
// it: a ticked department chooses its persons and those of its
// sub-departments, an unticked one lets them go, and the dialog's save acts
// on exactly them; the count of the chosen reads in the language loaded.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/access/AuthorityGroupDlg.h"
#include "gui/attendance/LeaveDlg.h"
#include "gui/attendance/ShiftScheduleDlg.h"
#include "gui/shell/common/PersonTree.h"
#include "gui/shell/framework/WaitDlg.h"
#include "gui/shell/personnel/MobileAccessDlg.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

// Lets the next wait dialog close once the work behind it is done; any
// other window (a message that the save was refused) is left to the modal
// loop's limit.
void AnswerWaitDialog() {
  AnswerNextModal([](UIDriver& ui) {
    const HWND wait = ui.GetHWND();
    if (wait != CWaitDlg::GetOpenWaitWindow()) return;
    // The limit is the modal loop's own; this only keeps the loop bounded.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (IsWindow(wait) && std::chrono::steady_clock::now() < giveUp) {
      orvo::ui::testing::FireTimer(wait, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

std::wstring Query(const std::wstring& sql) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
  const wchar_t* value = q.IsEof() ? nullptr : q.GetFieldValue(0);
  return value ? std::wstring(value) : std::wstring();
}

// One dialog with a person tree: how it is shown, the names of its tree,
// chosen list and count, how its save is done and the persons (their
// personnel IDs, in order) the save acted on.
struct DialogCase {
  const char* name;
  std::function<int(HWND parent)> show;
  LPCTSTR tree;
  LPCTSTR chosen;
  LPCTSTR count;
  std::function<void(UIDriver&)> save;
  const wchar_t* savedSql;
};

const DialogCase kDialogs[] = {
    {"authority group",
     [](HWND parent) { return CAuthorityGroupDlg(0, parent).ShowModal(); }, L"tree_alternative", L"list_selected",
     L"SelectedCount",
     [](UIDriver& ui) {
       ui.TypeText(L"edit_name", L"Sales");
       AnswerMessageBox(nullptr);  // "The new authority group is added."
       ui.Click(L"btn_ok");
     },
     L"SELECT group_concat(PersonnelID) FROM (SELECT u.PersonnelID FROM UserAuthority a JOIN User u ON u.ID = a.UserID"
     L" JOIN Authority g ON g.ID = a.AuthorityID WHERE g.Name = 'Sales' ORDER BY u.PersonnelID)"},
    {"personnel schedule",
     [](HWND parent) { return CAttendanceShiftScheduleDlg(0, parent).ShowModal(); }, L"tree_alternative",
     L"list_selected", L"SelectedCount",
     [](UIDriver& ui) {
       AnswerWaitDialog();
       ui.Click(L"btn_ok");
     },
     L"SELECT group_concat(PerID) FROM (SELECT PerID FROM ShiftSchedule ORDER BY PerID)"},
    {"leave",
     [](HWND parent) { return CLeaveDlg(0, parent).ShowModal(); }, L"leave_tree_alternative", L"leave_list",
     L"SelectedCount", [](UIDriver& ui) { ui.Click(L"btn_ok"); },
     L"SELECT group_concat(PerID) FROM (SELECT PerID FROM Leave ORDER BY PerID)"},
    {"mobile access",
     [](HWND parent) { return CIssueMobileAccessDlg(parent).ShowModal(); }, L"tree_alternative", L"list_selected",
     L"lab_select_count",
     [](UIDriver& ui) {
       AnswerWaitDialog();
       ui.Click(L"btn_ok");
     },
     L"SELECT group_concat(PersonnelID) FROM (SELECT u.PersonnelID FROM MobileAccess m JOIN User u ON u.ID = m.UserID"
     L" ORDER BY u.PersonnelID)"},
};

class PersonTreeDialogsTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // Sales (20) holds Ann and the sub-department Export (21) with Bob;
    // Works (30) holds Eve.
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (20, 'Sales', 0, 0), (21, 'Export', 20, 1),"
         L" (30, 'Works', 0, 1)");
    Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID) VALUES (10, 'S1', 'Ann', 20), (11, 'S2', 'Bob', 21),"
         L" (12, 'W1', 'Eve', 30)");
  }

  // The department's node, found by its name.
  static CTreeNodeData* Department(CTreeViewExUI* tree, const wchar_t* name) {
    CTreeNodeData* found = nullptr;
    std::function<void(CTreeNodeData*)> walk = [&](CTreeNodeData* node) {
      const int count = node ? node->GetChildCount() : tree->GetRootCount();
      for (int i = 0; i < count && !found; ++i) {
        CTreeNodeData* child = node ? node->GetChild(i) : tree->GetRootNode(i);
        const PersonTreeItem* item = GetPersonTreeItem(child);
        if (item && item->Kind == kTreeNodeDepartment && item->Name == name) found = child;
        walk(child);
      }
    };
    if (tree) walk(nullptr);
    return found;
  }
  // Clicks the node's box as the operator does.
  static void Click(CTreeViewExUI* tree, const wchar_t* department) {
    CTreeNodeData* node = Department(tree, department);
    ASSERT_NE(node, nullptr) << CString(department).ToUtf8();
    node->GetCheckBox()->Activate();
  }
  // The names in the chosen list (third label of each row), sorted.
  static std::vector<std::wstring> Chosen(CListUI* list) {
    std::vector<std::wstring> names;
    for (int i = 0; list && i < list->GetCount(); ++i) {
      auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
      CControlUI* name = row && row->GetCount() > 2 ? row->GetItemAt(2) : nullptr;
      names.push_back(name ? name->GetText().str() : L"?");
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PersonTreeDialogsTest, ATickedDepartmentChoosesEveryoneBelowItAndTheSaveActsOnThem) {
  using Names = std::vector<std::wstring>;
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    CTestWnd parent;
    AnswerNextModal([&](UIDriver& ui) {
      auto* tree = ui.FindAs<CTreeViewExUI>(c.tree, L"TreeViewEx");
      auto* chosen = ui.FindAs<CListUI>(c.chosen, L"List");
      ASSERT_NE(tree, nullptr);
      ASSERT_NE(chosen, nullptr);
      // The department's own person and the sub-department's.
      Click(tree, L"Sales");
      EXPECT_EQ(Chosen(chosen), (Names{L"Ann", L"Bob"}));
      EXPECT_EQ(ui.GetText(c.count), L"2 selected");
      EXPECT_TRUE(Department(tree, L"Export")->IsChecked());
      // Unticked, they go again.
      Click(tree, L"Sales");
      EXPECT_EQ(Chosen(chosen), Names{});
      EXPECT_EQ(ui.GetText(c.count), L"0 selected");
      EXPECT_FALSE(Department(tree, L"Export")->IsChecked());
      // The sub-department alone chooses only its own.
      Click(tree, L"Export");
      EXPECT_EQ(Chosen(chosen), (Names{L"Bob"}));
      Click(tree, L"Export");
      Click(tree, L"Sales");
      c.save(ui);
    });
    EXPECT_EQ(c.show(parent.GetHWND()), 1);
    EXPECT_EQ(Query(c.savedSql), L"S1,S2");
  }
}

// The count's form ("%d selected") is a text of the program: it reads in
// the language loaded, as the dialog's other texts do.
TEST_F(PersonTreeDialogsTest, TheCountReadsInTheLanguageLoaded) {
  std::ofstream(dir_ / "Counts.txt") << "%d selected=%d gekozen\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile((dir_ / "Counts.txt").wstring().c_str()));
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    CTestWnd parent;
    AnswerNextModal([&](UIDriver& ui) {
      Click(ui.FindAs<CTreeViewExUI>(c.tree, L"TreeViewEx"), L"Sales");
      EXPECT_EQ(ui.GetText(c.count).str(), L"2 gekozen");
      ui.Click(L"btn_cancel");
    });
    c.show(parent.GetHWND());
  }
  CTranslateManager::Clear();
}

}  // namespace
}  // namespace common_test
