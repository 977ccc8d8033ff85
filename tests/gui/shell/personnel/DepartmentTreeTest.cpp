// The department tree of the personnel page and the department dialogs.
#include "gui/shell/personnel/AddNodeDlg.h"
#include "gui/shell/personnel/AdjustDepartmentDlg.h"
#include "tests/gui/shell/personnel/PersonnelTestSupport.h"

namespace personnel_test {
namespace {

using orvo::ui::testing::AdvanceClock;

class DepartmentTreeTest : public PersonnelFolderTest {
 protected:
  void SetUp() override {
    PersonnelFolderTest::SetUp();
    // A person in each department; Sales has two more below it.
    AddCompany();
    AddPerson(1, L"P1", L"Ann", 3);
    AddPerson(2, L"P2", L"Bob", 3);
    AddPerson(3, L"P3", L"Cid", 2);
    AddPerson(4, L"P4", L"Dan", 4);
    AddPerson(5, L"P5", L"Eve", 1);
  }
  static void Select(CPersonnelTestWnd& wnd, int department) {
    CTreeNodeUI* node = FindNode(wnd, department);
    ASSERT_NE(node, nullptr) << department;
    node->Select(true, true);
  }
  // Clicks a node's button as the operator does once it is shown.
  static void ClickNodeButton(CPersonnelTestWnd& wnd, int department, LPCTSTR name) {
    Select(wnd, department);
    CControlUI* button = NodeButton(wnd, department, name);
    ASSERT_NE(button, nullptr) << department;
    ASSERT_TRUE(button->IsVisible());
    button->Activate();
  }
  static bool Shown(CPersonnelTestWnd& wnd, int department, LPCTSTR name) {
    CControlUI* button = NodeButton(wnd, department, name);
    return button && button->IsVisible();
  }
};

TEST_F(DepartmentTreeTest, NodesCountTheirSubtreeAndOnlyLeavesCanBeDeleted) {
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  EXPECT_EQ(TreeLabels(wnd), (std::vector<std::wstring>{L"Company (5)", L"Sales (3)", L"East (2)", L"IT (1)"}));
  CTreeNodeUI* root = FindNode(wnd, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), L"personnel_DepartMent");
  EXPECT_EQ(root->GetUserData(), L"");
  EXPECT_EQ(FindNode(wnd, 3)->GetUserData(), L"2");
  EXPECT_EQ(NodeButton(wnd, 1, L"personnel_tree_del"), nullptr);
  EXPECT_EQ(NodeButton(wnd, 2, L"personnel_tree_del"), nullptr);
  ASSERT_NE(NodeButton(wnd, 3, L"personnel_tree_del"), nullptr);
  EXPECT_EQ(NodeButton(wnd, 3, L"personnel_tree_del")->GetTag(), 3u);
  for (int department : {1, 2, 3, 4}) {
    EXPECT_FALSE(Shown(wnd, department, L"personnel_tree_edit"));
    EXPECT_FALSE(Shown(wnd, department, L"personnel_tree_add"));
  }
  // Every row is as wide as the widest label with its buttons.
  EXPECT_GT(wnd.View()->GetTreeWidth(), 150);
  EXPECT_EQ(FindNode(wnd, 4)->GetFixedWidth(), wnd.View()->GetTreeWidth());
}

TEST_F(DepartmentTreeTest, ChoosingANodeListsItsSubtreeAndShowsItsButtons) {
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"5");
  Select(wnd, 2);
  EXPECT_EQ(wnd.View()->GetSelectedDepartment(), 2);
  EXPECT_EQ(wnd.View()->GetDepartmentFilter(), (std::vector<int>{2, 3}));
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), (std::vector<std::wstring>{L"Cid", L"Bob", L"Ann"}));
  EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), L"3");
  EXPECT_TRUE(Shown(wnd, 2, L"personnel_tree_edit"));
  EXPECT_TRUE(Shown(wnd, 2, L"personnel_tree_add"));
  Select(wnd, 4);
  EXPECT_FALSE(Shown(wnd, 2, L"personnel_tree_edit"));
  EXPECT_TRUE(Shown(wnd, 4, L"personnel_tree_del"));
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), std::vector<std::wstring>{L"Dan"});

  // The choice survives a rebuild; collapsing and expanding the root keeps
  // it chosen.
  ASSERT_TRUE(ui.Click(L"personnel_btn_fold"));
  EXPECT_FALSE(FindNode(wnd, 4)->IsVisible());
  ASSERT_TRUE(ui.Click(L"personnel_btn_unfold"));
  EXPECT_TRUE(FindNode(wnd, 4)->IsVisible());
  EXPECT_TRUE(FindNode(wnd, 4)->IsSelected());
  EXPECT_EQ(wnd.View()->GetDepartmentFilter(), std::vector<int>{4});
}

TEST_F(DepartmentTreeTest, ButtonsAppearOnceThePointerRestsOnANode) {
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  ui.Layout();
  const RECT east = FindNode(wnd, 3)->GetPos();
  const LPARAM over = MAKELPARAM((east.left + east.right) / 2, (east.top + east.bottom) / 2);
  BOOL handled = FALSE;
  wnd.View()->OnMouseMove(0, over, handled);
  EXPECT_FALSE(Shown(wnd, 3, L"personnel_tree_edit"));
  wnd.View()->OnMouseMove(0, over, handled);
  EXPECT_FALSE(Shown(wnd, 3, L"personnel_tree_edit"));  // the timer has not fired yet
  AdvanceClock(50);
  wnd.View()->OnMouseMove(0, over, handled);
  EXPECT_TRUE(Shown(wnd, 3, L"personnel_tree_edit"));
  EXPECT_TRUE(Shown(wnd, 3, L"personnel_tree_add"));
  EXPECT_TRUE(Shown(wnd, 3, L"personnel_tree_del"));
  const RECT tree = ui.GetPos(L"personnel_tree");
  wnd.View()->OnMouseMove(0, MAKELPARAM(tree.right + 40, tree.top + 5), handled);
  EXPECT_FALSE(Shown(wnd, 3, L"personnel_tree_edit"));
}

TEST_F(DepartmentTreeTest, AddRenameAndDeleteDepartments) {
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  // Add under Sales.
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Department");
    EXPECT_EQ(dlg.GetText(L"edit_name"), L"");
    dlg.TypeText(L"edit_name", L"West");
    dlg.Click(L"btn_ok");
  });
  ClickNodeButton(wnd, 2, L"personnel_tree_add");
  EXPECT_EQ(TreeLabels(wnd), (std::vector<std::wstring>{L"Company (5)", L"Sales (3)", L"East (2)", L"West (0)", L"IT (1)"}));
  const int west = ScalarInt(L"SELECT ID FROM Department WHERE Name='West'");
  EXPECT_EQ(ScalarInt(L"SELECT ParmentID FROM Department WHERE Name='West'"), 2);
  EXPECT_TRUE(FindNode(wnd, 2)->IsSelected());  // chosen again after the rebuild

  // Rename East.
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Department");
    EXPECT_EQ(dlg.GetText(L"edit_name"), L"East");
    dlg.TypeText(L"edit_name", L"Eastern");
    dlg.Click(L"btn_ok");
  });
  ClickNodeButton(wnd, 3, L"personnel_tree_edit");
  EXPECT_EQ(TreeLabels(wnd)[2], L"Eastern (2)");

  // Refusals, each with its own message at once, without the question
  // first, and nothing deleted.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (9, 'Below a leaf', 4, 1)");
  wnd.View()->Refresh();
  const struct {
    int department;
    const wchar_t* text;
  } refusals[] = {{3, L"The department contains a person so that can't be deleted."},
                  {4, L"The department contains a sub-department so that can't be deleted."}};
  for (const auto& r : refusals) {
    MessageSeen seen;
    // The close button ends either kind of box (a question would not be
    // answered Yes).
    AnswerMessageBox(&seen, L"closebtn");
    ClickNodeButton(wnd, r.department, L"personnel_tree_del");
    EXPECT_EQ(seen.text, r.text) << r.department;
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u) << "one box only: " << r.department;
  }
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 6);

  // A failing delete.
  Exec(L"CREATE TRIGGER keep_west BEFORE DELETE ON Department BEGIN SELECT RAISE(ABORT, 'kept'); END");
  MessageSeen seen;
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  ClickNodeButton(wnd, west, L"personnel_tree_del");
  EXPECT_EQ(seen.text, L"Deleting department node failed.");
  EXPECT_EQ(ScalarInt(L"SELECT LeafNode FROM Department WHERE ID=2"), 0);
  Exec(L"DROP TRIGGER keep_west");

  // A person who joins West while the question is open keeps it.
  MessageSeen refused;
  AnswerNextModal([&](UIDriver& box) {
    EXPECT_EQ(box.GetText(L"label_msg"), L"Are you sure you want to delete this department?");
    AddPerson(6, L"P6", L"Fay", west);
    gui_test::PressMessageBoxButton(box, L"btn_yes");
  });
  AnswerMessageBox(&refused);
  ClickNodeButton(wnd, west, L"personnel_tree_del");
  EXPECT_EQ(refused.text, L"The department contains a person so that can't be deleted.");
  EXPECT_NE(FindNode(wnd, west), nullptr);
  Exec(L"DELETE FROM User WHERE ID=6");

  // No: nothing; Yes: the leaf goes.
  AnswerMessageBox(nullptr, L"btn_no");
  ClickNodeButton(wnd, west, L"personnel_tree_del");
  EXPECT_NE(FindNode(wnd, west), nullptr);
  AnswerMessageBox(nullptr, L"btn_yes");
  ClickNodeButton(wnd, west, L"personnel_tree_del");
  EXPECT_EQ(FindNode(wnd, west), nullptr);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE ID=" + std::to_wstring(west)), 0);
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

// Deleting the chosen department chooses its parent (the root for a
// department right below it), and the list shows the parent's persons;
// deleting another department keeps the choice.
TEST_F(DepartmentTreeTest, DeletingTheChosenDepartmentChoosesItsParent) {
  AddDepartment(5, L"West", 2, 1);
  AddDepartment(6, L"Lab", 1, 1);
  AddDepartment(7, L"Spare", 1, 1);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  const struct {
    int chosen;
    int deleted;
    int chosenAfter;
    std::vector<int> filter;
    std::wstring total;
  } cases[] = {
      {5, 5, 2, {2, 3}, L"3"},
      {6, 6, 1, {1, 2, 3, 4, 7}, L"5"},
      {3, 7, 3, {3}, L"2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    ui.Layout();
    Select(wnd, c.deleted);
    if (c.chosen != c.deleted) {
      // The pointer rests on the node to delete while another stays chosen.
      Select(wnd, c.chosen);
      const RECT rc = FindNode(wnd, c.deleted)->GetPos();
      const LPARAM over = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
      BOOL handled = FALSE;
      wnd.View()->OnMouseMove(0, over, handled);
      AdvanceClock(50);
      wnd.View()->OnMouseMove(0, over, handled);
    }
    CControlUI* button = NodeButton(wnd, c.deleted, L"personnel_tree_del");
    ASSERT_TRUE(button && button->IsVisible());
    AnswerMessageBox(nullptr, L"btn_yes");
    button->Activate();
    EXPECT_EQ(FindNode(wnd, c.deleted), nullptr);
    EXPECT_EQ(wnd.View()->GetSelectedDepartment(), c.chosenAfter);
    ASSERT_NE(FindNode(wnd, c.chosenAfter), nullptr);
    EXPECT_TRUE(FindNode(wnd, c.chosenAfter)->IsSelected());
    EXPECT_EQ(wnd.View()->GetDepartmentFilter(), c.filter);
    EXPECT_EQ(ui.GetText(L"personnel_lab_page_count"), c.total);
  }
  // A person added afterwards shows in the chosen department's list.
  AddPerson(6, L"P6", L"Fay", 3);
  ASSERT_TRUE(ui.Click(L"personnel_btn_search"));
  EXPECT_EQ(Column(wnd, L"personnel_lst_lab_name"), (std::vector<std::wstring>{L"Fay", L"Bob", L"Ann"}));
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
}

// A name longer than the tree's row is cut with "…" inside the row, before
// the node's buttons while they show, and shows whole as the tool tip; no
// row or button reaches past the tree.
TEST_F(DepartmentTreeTest, ALongNameIsCutInsideItsRowAndShownWholeAsItsTip) {
  AddDepartment(5, L"Regional distribution centre for the northern provinces", 1, 1);
  CPersonnelTestWnd wnd;
  UIDriver ui = wnd.Driver();
  wnd.View()->Refresh();
  ui.Layout();
  const RECT tree = ui.GetPos(L"personnel_tree");
  const std::wstring label = L"Regional distribution centre for the northern provinces (0)";
  CTreeNodeUI* node = FindNode(wnd, 5);
  ASSERT_NE(node, nullptr);
  CLabelUI* text = node->GetItemButton();
  EXPECT_TRUE(text->IsEndEllipsis());
  EXPECT_EQ(text->GetToolTip(), label.c_str());
  const int whole = wnd.Manager()->GetTextExtent(label.c_str(), text->GetFont()).cx;
  EXPECT_GT(text->GetFixedWidth(), 0);
  EXPECT_LT(text->GetFixedWidth(), whole);
  for (int department : {1, 2, 3, 4, 5}) {
    CTreeNodeUI* n = FindNode(wnd, department);
    EXPECT_LE(n->GetPos().right, tree.right) << department;
  }
  // A name that fits: the whole row, no tip.
  EXPECT_EQ(FindNode(wnd, 4)->GetItemButton()->GetFixedWidth(), 0);
  EXPECT_EQ(FindNode(wnd, 4)->GetItemButton()->GetToolTip(), L"");

  // Chosen, its buttons show right of the shorter text and inside the tree.
  const int alone = text->GetFixedWidth();
  Select(wnd, 5);
  ui.Layout();
  EXPECT_LT(text->GetFixedWidth(), alone);
  const RECT shown = text->GetPos();
  int left = tree.right;
  for (LPCTSTR name : {L"personnel_tree_edit", L"personnel_tree_add", L"personnel_tree_del"}) {
    CControlUI* button = NodeButton(wnd, 5, name);
    ASSERT_TRUE(button && button->IsVisible()) << CString(name).ToUtf8();
    const RECT at = button->GetPos();
    EXPECT_LE(at.right, tree.right) << CString(name).ToUtf8();
    left = std::min<int>(left, at.left);
  }
  EXPECT_LE(shown.left + text->GetFixedWidth(), left);
  // Another node chosen: the whole row again.
  Select(wnd, 4);
  EXPECT_EQ(text->GetFixedWidth(), alone);

  // In the person list a long name ends in "…" inside its cell, short of
  // the next column, and shows whole as the cell's tool tip.
  const std::wstring name = L"Maximiliane Alexandra von Hohenberg-Lichtenstein";
  AddPerson(6, L"P6", name, 5);
  Select(wnd, 5);
  auto* cell = static_cast<CLabelUI*>(RowControl(wnd, 0, L"personnel_lst_lab_name"));
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->IsEndEllipsis());
  EXPECT_GT(cell->GetTextPadding().right, 0);
  EXPECT_EQ(cell->GetToolTip(), name.c_str());
}

TEST_F(DepartmentTreeTest, DepartmentsGoTenLevelsDeep) {
  // A chain below East: levels 4 (ID 10) to 11 (ID 17), the root being 1.
  for (int id = 10; id <= 17; ++id) AddDepartment(id, L"L" + std::to_wstring(id - 6), id == 10 ? 3 : id - 1, id == 17);
  Exec(L"UPDATE Department SET LeafNode=0 WHERE ID=3");
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  EXPECT_NE(FindNode(wnd, 16), nullptr);  // level 10
  EXPECT_EQ(FindNode(wnd, 17), nullptr);  // level 11 is not shown

  MessageSeen seen;
  AnswerMessageBox(&seen);
  ClickNodeButton(wnd, 16, L"personnel_tree_add");
  EXPECT_EQ(seen.text, L"Over the max level,the max level is 10.");
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);  // no dialog opened

  bool opened = false;
  AnswerNextModal([&opened](UIDriver& dlg) {
    opened = true;
    dlg.Click(L"btn_cancel");
  });
  ClickNodeButton(wnd, 15, L"personnel_tree_add");  // level 9
  EXPECT_TRUE(opened);
}

TEST_F(DepartmentTreeTest, ADepartmentThatIsItsOwnParentIsShownOnce) {
  Exec(L"DELETE FROM Department");
  AddDepartment(0, L"Company", 0, 0);
  AddDepartment(2, L"Sales", 0, 1);
  Exec(L"UPDATE User SET DepartmentID=0 WHERE ID<3");
  Exec(L"UPDATE User SET DepartmentID=2 WHERE ID>=3");
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  EXPECT_EQ(TreeLabels(wnd), (std::vector<std::wstring>{L"Company (5)", L"Sales (3)"}));
}

TEST_F(DepartmentTreeTest, EmptyTableGivesAnEmptyTree) {
  Exec(L"DELETE FROM Department");
  CPersonnelTestWnd wnd;
  wnd.View()->Refresh();
  EXPECT_TRUE(TreeLabels(wnd).empty());
  EXPECT_EQ(wnd.Driver().GetText(L"personnel_lab_page_count"), L"0");
}

// --------------------------------------------------------------- dialogs

// A name must show something, and no other department under the same
// parent may bear it: two of one name could not be told apart, by the
// operator nor by the person import, which finds departments by name.
TEST_F(DepartmentTreeTest, NameDialogRefusesANameThatShowsNothingOrThatTheParentHasAlready) {
  common_test::CTestWnd owner(L"PersonnelOwnerWnd.xml");
  constexpr wchar_t kEnter[] = L"Please enter the department name.";
  const struct {
    const wchar_t* name;
    const wchar_t* message;
  } kRefused[] = {
      {L"", kEnter},
      {L"   ", kEnter},
      {L"\u00A0\u00A0", kEnter},
      {L"\u200B", kEnter},
      {L"\u2060\uFEFF\u3164", kEnter},
      {L"East", kDepartmentNameTakenText},  // the child Sales has
  };
  std::vector<MessageSeen> seen(std::size(kRefused));
  std::vector<bool> stayedOpen;
  AnswerNextModal([&](UIDriver& dlg) {
    for (size_t i = 0; i < std::size(kRefused); ++i) {
      dlg.TypeText(L"edit_name", kRefused[i].name);
      AnswerMessageBox(&seen[i]);
      dlg.Click(L"btn_ok");
      stayedOpen.push_back(IsWindow(dlg.GetHWND()) != FALSE);
    }
    dlg.TypeText(L"edit_name", L"IT");  // the name of a department under Company
    dlg.Click(L"btn_ok");
  });
  CAddNodeDlg add(0, owner.GetHWND());
  add.SetDepartmentID(2);
  EXPECT_EQ(add.ShowModal(), 1);
  for (size_t i = 0; i < std::size(kRefused); ++i) {
    EXPECT_EQ(seen[i].text, kRefused[i].message) << i;
    EXPECT_TRUE(stayedOpen.at(i)) << i;
  }
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 5);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE Name='IT' AND ParmentID=2"), 1);

  // Characters that show nothing around a visible name stay as typed, as
  // spaces do; the parent is no leaf any more.
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(L"edit_name", L"\u00A0Ops ");
    dlg.Click(L"btn_ok");
  });
  CAddNodeDlg addUnderLeaf(0, owner.GetHWND());
  addUnderLeaf.SetDepartmentID(4);
  EXPECT_EQ(addUnderLeaf.ShowModal(), 1);
  EXPECT_EQ(Scalar(L"SELECT Name FROM Department WHERE ParmentID=4"), L"\u00A0Ops ");
  EXPECT_EQ(ScalarInt(L"SELECT LeafNode FROM Department WHERE ID=4"), 0);

  // A rename is held to the same rule; keeping its own name is no clash.
  MessageSeen taken, blank;
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), L"IT");
    dlg.TypeText(L"edit_name", L"Sales");
    AnswerMessageBox(&taken);
    dlg.Click(L"btn_ok");
    dlg.TypeText(L"edit_name", L"\u200B\u00A0");
    AnswerMessageBox(&blank);
    dlg.Click(L"btn_ok");
    dlg.TypeText(L"edit_name", L"IT");
    dlg.Click(L"btn_ok");
  });
  CAddNodeDlg renameIt(1, owner.GetHWND());
  renameIt.SetDepartmentID(4);
  renameIt.SetAddFlag(0);
  EXPECT_EQ(renameIt.ShowModal(), 1);
  EXPECT_EQ(taken.text, kDepartmentNameTakenText);
  EXPECT_EQ(blank.text, kEnter);
  EXPECT_EQ(Scalar(L"SELECT group_concat(Name) FROM (SELECT Name FROM Department WHERE ParmentID=1 ORDER BY ID)"),
            L"Sales,IT");

  // The edit takes at most 63 characters, so a name never reads back empty.
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.FindAs<CEditUI>(L"edit_name", L"Edit")->GetMaxChar(), 63u);
    dlg.Click(L"btn_cancel");
  });
  CAddNodeDlg rename(1, owner.GetHWND());
  rename.SetDepartmentID(4);
  rename.SetAddFlag(0);
  EXPECT_EQ(rename.ShowModal(), 2);
  EXPECT_EQ(rename.GetCurrentName(), L"IT");

  // A failing write keeps the dialog open with its message.
  Exec(L"CREATE TRIGGER no_names BEFORE UPDATE OF Name ON Department BEGIN SELECT RAISE(ABORT, 'no'); END");
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(L"edit_name", L"Ops");
    dlg.Click(L"btn_ok");
    dlg.Click(L"btn_cancel");
  });
  MessageSeen failed;
  AnswerMessageBox(&failed);
  CAddNodeDlg failing(1, owner.GetHWND());
  failing.SetDepartmentID(4);
  failing.SetAddFlag(0);
  EXPECT_EQ(failing.ShowModal(), 2);
  EXPECT_EQ(failed.text, L"Update Department node ERROR.");
}

TEST_F(DepartmentTreeTest, MoveDialogStartsOnTheFirstPersonsDepartment) {
  common_test::CTestWnd owner(L"PersonnelOwnerWnd.xml");
  PersonnelNode b{2, 99, L"9", L"B", nullptr};  // department 99 does not exist
  PersonnelNode a{1, 99, L"7", L"A", &b};
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edt_person"), L"A(7)\u3001B(9)");
    EXPECT_EQ(dlg.GetText(L"cmb_department"), L"Company");  // the first item
    // The chosen department's whole name is the box's tool tip (a long one
    // ends in "…" in the box).
    dlg.ChooseItem(L"cmb_department", 1);
    EXPECT_EQ(dlg.Find(L"cmb_department")->GetToolTip(), L"Sales");
    dlg.ChooseItem(L"cmb_department", 0);
    dlg.Click(L"btn_ok");
  });
  CAdjustDepartmentDlg move(owner.GetHWND());
  move.SetPersons(&a);
  EXPECT_EQ(move.ShowModal(), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=1"), 3);

  // Into the department they are in already: the same value, closed with 1.
  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"btn_ok"); });
  CAdjustDepartmentDlg again(owner.GetHWND());
  PersonnelNode same{1, 1, L"7", L"A", nullptr};
  again.SetPersons(&same);
  EXPECT_EQ(again.ShowModal(), 1);
  EXPECT_EQ(ScalarInt(L"SELECT DepartmentID FROM User WHERE ID=1"), 1);

  AnswerNextModal([](UIDriver& dlg) { dlg.Click(L"closebtn"); });
  CAdjustDepartmentDlg cancelled(owner.GetHWND());
  cancelled.SetPersons(&same);
  EXPECT_EQ(cancelled.ShowModal(), 2);
}

// The move dialog lists the departments as the tree shows them, each
// level 16 pixels further in, and moves into the one chosen there;
// departments the tree does not reach follow at the top level, once.
TEST_F(DepartmentTreeTest, MoveDialogListsTheDepartmentsInTreeOrderIndented) {
  AddDepartment(5, L"West", 2, 1);   // under Sales, after IT by ID
  AddDepartment(6, L"Lost", 42, 1);  // its parent is gone
  AddDepartment(7, L"Loop", 7, 1);   // its own parent
  Exec(L"UPDATE User SET DepartmentID=5 WHERE ID=1");
  common_test::CTestWnd owner(L"PersonnelOwnerWnd.xml");
  PersonnelNode a{1, 5, L"P1", L"Ann", nullptr};
  std::vector<std::pair<std::wstring, int>> items;
  std::wstring first;
  AnswerNextModal([&](UIDriver& dlg) {
    first = dlg.GetText(L"cmb_department").str();
    auto* combo = dlg.FindAs<CComboUI>(L"cmb_department", L"Combo");
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->GetCount(); ++i) {
      auto* item = static_cast<CListLabelElementUI*>(combo->GetItemAt(i)->GetInterface(L"ListLabelElement"));
      ASSERT_NE(item, nullptr);
      items.emplace_back(item->GetText().str(), item->GetIndent());
    }
    dlg.ChooseItem(L"cmb_department", 5);  // Lost
    dlg.Click(L"btn_ok");
  });
  CAdjustDepartmentDlg move(owner.GetHWND());
  move.SetPersons(&a);
  EXPECT_EQ(move.ShowModal(), 1);
  EXPECT_EQ(items, (std::vector<std::pair<std::wstring, int>>{
                       {L"Company", 0}, {L"Sales", 16}, {L"East", 32}, {L"West", 32}, {L"IT", 16}, {L"Lost", 0}, {L"Loop", 0}}));
  EXPECT_EQ(first, L"West");  // the person's own department, no blanks before it
  EXPECT_EQ(ScalarInt(L"SELECT DepartmentID FROM User WHERE ID=1"), 6);
}

}  // namespace
}  // namespace personnel_test
