// The department and person check tree of the picker dialogs.
#include <string>
#include <vector>

#include "gui/shell/common/PersonTree.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

class PersonTreeTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // Company (1) > Sales (2) > East (3, leaf); Company > IT (4, leaf, yet a
    // department row names it as parent); persons in each.
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0), (2, 'Sales', 1, 0),"
         L" (3, 'East', 2, 1), (4, 'IT', 1, 1), (5, 'Hidden under a leaf', 4, 1);");
    Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID) VALUES (10, 'P10', 'Sam', 3), (11, 'P11', 'Ann', 2),"
         L" (12, 'P12', 'Bob', 4), (13, 'P13', 'Eve', 1), (14, 'P14', 'Samantha', 5);");
  }
  CTreeViewExUI* Tree(CTestWnd& wnd) { return static_cast<CTreeViewExUI*>(wnd.Find(L"tree_alternative")); }

  // The tree's rows as "name" texts, hidden ones in brackets.
  static std::vector<std::wstring> Rows(CTreeViewExUI* tree) {
    std::vector<std::wstring> rows;
    std::function<void(CTreeNodeData*)> walk = [&](CTreeNodeData* node) {
      const int n = node ? node->GetChildCount() : tree->GetRootCount();
      for (int i = 0; i < n; ++i) {
        CTreeNodeData* c = node ? node->GetChild(i) : tree->GetRootNode(i);
        rows.push_back(c->IsVisible() ? c->GetText().str() : L"(" + c->GetText().str() + L")");
        walk(c);
      }
    };
    walk(nullptr);
    return rows;
  }
};

TEST_F(PersonTreeTest, SubDepartmentsBeforePersonsAndLeavesWithoutChildren) {
  CTestWnd wnd;
  CPersonTree people(Tree(wnd));
  PersonTreeStyle style;
  style.checkBoxName = L"checkbox_tree_item";
  people.Build(style);
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"Company", L"Sales", L"East", L"Sam", L"Ann", L"IT", L"Bob",
                                                          L"Eve"}));
  CTreeNodeData* sam = people.FindPersonNodeByID(10);
  ASSERT_NE(sam, nullptr);
  const PersonTreeItem* item = GetPersonTreeItem(sam);
  EXPECT_EQ(item->Kind, kTreeNodePerson);
  EXPECT_EQ(item->PersonnelID, L"P10");
  EXPECT_EQ(item->DepartmentID, 3);
  EXPECT_EQ(item->DepartmentName, L"East");
  EXPECT_EQ(GetPersonTreeItem(people.FindDepartmentNode(4))->Leaf, true);
  EXPECT_EQ(people.FindDepartmentNode(5), nullptr);
  // The pickers' node style.
  EXPECT_EQ(sam->GetHeight(), 26);
  EXPECT_EQ(sam->GetCheckBox()->GetName(), L"checkbox_tree_item");
  EXPECT_EQ(sam->GetCheckBox()->GetImage(L"selectedimage"), L"file='ButtonCheckboxON.png' dest='10,6,24,20'");
  EXPECT_EQ(sam->GetCheckBox()->GetFixedWidth(), 29);
  EXPECT_TRUE(sam->GetCheckBox()->IsEnabled());
  // A name longer than its row ends in "…" inside the row; the whole name
  // is the row's tool tip.
  EXPECT_TRUE(sam->GetTextLabel()->IsEndEllipsis());
  EXPECT_EQ(sam->GetTextLabel()->GetToolTip(), L"Sam");
  EXPECT_EQ(people.FindDepartmentNode(2)->GetTextLabel()->GetToolTip(), L"Sales");

  EXPECT_EQ(FindPersonNode(Tree(wnd), L"P12"), people.FindPersonNodeByID(12));
  EXPECT_EQ(FindPersonNode(Tree(wnd), L"p12"), nullptr);  // exact comparison
  EXPECT_EQ(FindPersonNode(Tree(wnd), L"P12", kTreeNodeDepartment), nullptr);
  EXPECT_EQ(FindPersonNode(nullptr, L"P12"), nullptr);
}

TEST_F(PersonTreeTest, FilterShowsMatchesWithTheirPathCaseSensitive) {
  CTestWnd wnd;
  CPersonTree people(Tree(wnd));
  people.Build(PersonTreeStyle{});
  people.Filter(L"Sa");  // Sales with its subtree, Sam's path
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"Company", L"Sales", L"East", L"Sam", L"Ann", L"(IT)", L"(Bob)",
                                                          L"(Eve)"}));
  people.Filter(L"sa");
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"(Company)", L"(Sales)", L"(East)", L"(Sam)", L"(Ann)", L"(IT)",
                                                          L"(Bob)", L"(Eve)"}));
  people.Filter(L"Bob");
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"Company", L"(Sales)", L"(East)", L"(Sam)", L"(Ann)", L"IT",
                                                          L"Bob", L"(Eve)"}));
  people.Filter(L"");
  for (const auto& row : Rows(Tree(wnd))) EXPECT_NE(row[0], L'(');
}

TEST_F(PersonTreeTest, DepartmentsWithoutPersonsStayHiddenWhenAsked) {
  CTestWnd wnd;
  CPersonTree people(Tree(wnd));
  PersonTreeStyle style;
  style.onlyWithPersons = true;
  style.enabled = false;
  // Only Bob passes the pickers' filter.
  people.Build(style, [](const PersonTreeItem& department) {
    std::vector<PersonTreeItem> persons;
    if (department.ID == 4) {
      PersonTreeItem bob;
      bob.ID = 12;
      bob.PersonnelID = L"P12";
      bob.Name = L"Bob";
      persons.push_back(bob);
    }
    return persons;
  });
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"Company", L"(Sales)", L"(East)", L"IT", L"Bob"}));
  CTreeNodeData* bob = people.FindPersonNodeByID(12);
  EXPECT_EQ(GetPersonTreeItem(bob)->DepartmentName, L"IT");
  EXPECT_FALSE(bob->IsEnabled());
  EXPECT_FALSE(bob->GetCheckBox()->IsEnabled());
}

TEST_F(PersonTreeTest, CheckedNodesDepthFirstAndRecordsFreedWithTheirNodes) {
  CTestWnd wnd;
  CTreeViewExUI* tree = Tree(wnd);
  CPersonTree people(tree);
  people.Build(PersonTreeStyle{});
  people.FindPersonNodeByID(13)->SetChecked(true, false);  // Eve
  people.FindDepartmentNode(2)->SetChecked(true, false);   // Sales
  people.FindPersonNodeByID(10)->SetChecked(true, false);  // Sam
  std::vector<std::wstring> order;
  for (CTreeNodeData* n : CollectCheckedNodes(tree)) order.push_back(n->GetText().str());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Sales", L"Sam", L"Eve"}));
  std::vector<std::wstring> persons;
  for (PersonTreeItem* p : people.CheckedPersons()) persons.push_back(p->Name.str());
  EXPECT_EQ(persons, (std::vector<std::wstring>{L"Sam", L"Eve"}));

  SetChildNodesVisible(people.FindDepartmentNode(2), false, false);
  EXPECT_FALSE(people.FindDepartmentNode(3)->IsVisible());
  EXPECT_TRUE(people.FindPersonNodeByID(10)->IsVisible());  // not recursed
  SetParentNodesVisible(people.FindPersonNodeByID(10), false, true);
  EXPECT_FALSE(people.FindDepartmentNode(1)->IsVisible());
  SetChildNodesVisible(nullptr, true, true);
  SetParentNodesVisible(nullptr, true, true);

  // The records below Sales go with their nodes; the rest with the window
  // (a leak or a second free shows under the sanitizers).
  FreeTreeNodeData(tree, people.FindDepartmentNode(2));
  EXPECT_EQ(people.FindDepartmentNode(2)->GetChildCount(), 0);
  EXPECT_EQ(FindPersonNode(tree, L"P10"), nullptr);
  people.Build(PersonTreeStyle{});  // a rebuild frees the old records first
  EXPECT_EQ(tree->GetCount(), 8);
  FreeTreeNodeData(nullptr, nullptr);
}

TEST_F(PersonTreeTest, ADepartmentsBoxGoesToItsWholeSubtreeHiddenNodesToo) {
  CTestWnd wnd;
  CTreeViewExUI* tree = Tree(wnd);
  CPersonTree people(tree);
  people.Build(PersonTreeStyle{});
  auto names = [&] {
    std::vector<std::wstring> ticked;
    for (PersonTreeItem* p : people.CheckedPersons()) ticked.push_back(p->Name.str());
    return ticked;
  };
  people.Filter(L"Ann");  // Sam (in East, below Sales) is hidden
  CTreeNodeData* sales = people.FindDepartmentNode(2);
  sales->SetChecked(true, false);
  people.FollowCheck(sales->GetCheckBox());
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"Sam", L"Ann"}));
  EXPECT_TRUE(people.FindDepartmentNode(3)->IsChecked());
  // A person's box, a box outside the tree and none change nothing else.
  CTreeNodeData* ann = people.FindPersonNodeByID(11);
  ann->SetChecked(false, false);
  people.FollowCheck(ann->GetCheckBox());
  people.FollowCheck(wnd.Find(L"btn_ok"));
  people.FollowCheck(nullptr);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"Sam"}));
  EXPECT_TRUE(sales->IsChecked());
  sales->SetChecked(false, false);
  people.FollowCheck(sales->GetCheckBox());
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(people.FindDepartmentNode(3)->IsChecked());
  EXPECT_FALSE(people.FindDepartmentNode(1)->IsChecked());  // nothing above it
}

TEST_F(PersonTreeTest, ADepartmentBelowItselfIsShownOnceAndTheTreeIsBuilt) {
  // Department 0 names itself as parent: it is a top department and its own
  // child, with a sibling that is therefore also below it.
  Exec(L"DELETE FROM Department");
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (0, 'Root', 0, 0), (6, 'Yard', 0, 1)");
  Exec(L"UPDATE User SET DepartmentID = 0 WHERE ID = 13");
  Exec(L"UPDATE User SET DepartmentID = 6 WHERE ID = 12");
  CTestWnd wnd;
  CPersonTree people(Tree(wnd));
  people.Build(PersonTreeStyle{});
  EXPECT_EQ(Rows(Tree(wnd)), (std::vector<std::wstring>{L"Root", L"Yard", L"Bob", L"Eve"}));
  EXPECT_EQ(people.DepartmentNodes().size(), 2u);
}

}  // namespace
}  // namespace common_test
