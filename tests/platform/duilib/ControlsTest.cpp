// Controls: list rows with helpers, combos, options, edits, trees, the
// calendar and the hour cell.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/platform/duilib/TestWindow.h"

using orvo::ui::testing::UIDriver;

namespace {

// Records every notification of a window.
class CRecorder : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    log += msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L"") + L";";
    last = msg;
  }
  std::wstring log;
  TNotifyUI last;
};

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::ui::testing::Headless().Reset();
    ASSERT_NE(window_.CreateDuiWindow(nullptr, L"Controls", WS_POPUP | WS_VISIBLE), nullptr);
    pm_ = window_.GetPaintManager();
    pm_->AddNotifier(&recorder_);
    root_ = static_cast<CContainerUI*>(pm_->FindControl(L"root"));
  }
  void TearDown() override { pm_->RemoveNotifier(&recorder_); }

  template <class T>
  T* AddToRoot(T* control, LPCTSTR name) {
    control->SetName(name);
    root_->Add(control);
    return control;
  }

  CTestWindow window_{TestData(), L"TestDlg.xml"};
  CPaintManagerUI* pm_ = nullptr;
  CContainerUI* root_ = nullptr;
  CRecorder recorder_;
};

// A row helper as the list pages keep them: it lives exactly as long as its
// row, through the row's tag and OnDestroy event.
class CRowHelper {
 public:
  static std::map<int, int>& Deletions() {
    static std::map<int, int> d;
    return d;
  }
  CRowHelper(CPaintManagerUI* pm, int id) : id_(id) {
    static CDialogBuilder builder;
    if (!builder.HasMarkup()) {
      row_ = static_cast<CListContainerElementUI*>(builder.Create(
          L"<ListContainerElement name=\"row\" height=\"30\"><HorizontalLayout>"
          L"<Label name=\"lab_id\"/><Button name=\"btn_delete\" width=\"40\"/></HorizontalLayout>"
          L"</ListContainerElement>",
          nullptr, nullptr, pm));
    } else {
      row_ = static_cast<CListContainerElementUI*>(builder.Create(nullptr, pm));
    }
    row_->SetTag(reinterpret_cast<UINT_PTR>(this));
    row_->OnDestroy += &CRowHelper::OnListItemDestroy;
    row_->FindSubControl(L"btn_delete")->SetTag(reinterpret_cast<UINT_PTR>(this));
  }
  ~CRowHelper() {
    ++Deletions()[id_];
    row_->OnDestroy -= &CRowHelper::OnListItemDestroy;
    row_->SetTag(0);
  }
  static bool OnListItemDestroy(void* param) {
    auto* control = static_cast<CControlUI*>(param);
    if (!control || !control->GetTag()) return false;
    delete reinterpret_cast<CRowHelper*>(control->GetTag());
    return true;
  }
  CListContainerElementUI* Row() const { return row_; }
  int Id() const { return id_; }

 private:
  int id_;
  CListContainerElementUI* row_ = nullptr;
};

TEST_F(ControlsTest, RowHelpersAreFreedExactlyOnceOnRemoveAndClear) {
  auto* list = AddToRoot(new CListUI(), L"list_rows");
  CRowHelper::Deletions().clear();
  std::vector<CRowHelper*> helpers;
  for (int id = 1; id <= 4; ++id) {
    helpers.push_back(new CRowHelper(pm_, id));
    list->Add(helpers.back()->Row());
  }
  ASSERT_EQ(list->GetCount(), 4);
  // The button of a row finds its helper through the tag.
  auto* btn = static_cast<CContainerUI*>(list->GetItemAt(2))->FindSubControl(L"btn_delete");
  EXPECT_EQ(reinterpret_cast<CRowHelper*>(btn->GetTag())->Id(), 3);

  list->Remove(helpers[1]->Row());
  EXPECT_EQ(CRowHelper::Deletions(), (std::map<int, int>{{2, 1}}));
  list->RemoveAt(0);
  EXPECT_EQ(CRowHelper::Deletions(), (std::map<int, int>{{1, 1}, {2, 1}}));
  list->RemoveAll();
  EXPECT_EQ(CRowHelper::Deletions(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(list->GetCount(), 0);

  // Rows still in the list when the window goes are freed with it.
  list->Add((new CRowHelper(pm_, 5))->Row());
  DestroyWindow(window_);
  EXPECT_EQ(CRowHelper::Deletions()[5], 1);
}

// A notifier that empties the list when a row's button is clicked, as a
// page that reloads its rows does.
class CListReloader : public INotifyUI {
 public:
  explicit CListReloader(CListUI* list) : list_(list) {}
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"row_button") list_->RemoveAll();
  }

 private:
  CListUI* list_;
};

TEST_F(ControlsTest, ANotifierThatDestroysTheSenderEndsItsDelivery) {
  auto* list = AddToRoot(new CListUI, L"list");
  auto* row = new CListContainerElementUI;
  auto* button = new CButtonUI;
  button->SetName(L"row_button");
  row->Add(button);
  list->Add(row);
  CListReloader reloader(list);
  CRecorder after;
  pm_->AddNotifier(&reloader);
  pm_->AddNotifier(&after);
  button->Activate();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(recorder_.log, L"click:row_button;");  // the notifiers before it got it
  EXPECT_EQ(after.log, L"");                       // no one after it is handed the destroyed button
  // Other notifications go on to everyone.
  auto* other = AddToRoot(new CButtonUI, L"other");
  other->Activate();
  EXPECT_EQ(after.log, L"click:other;");
  pm_->RemoveNotifier(&after);
  pm_->RemoveNotifier(&reloader);
}

// A handler may remove the row whose button raised the notification: the
// row leaves the list and its helper goes at once, the notification goes to
// no later notifier, and the controls live on until the handling is over, so
// the button's own code still runs on a living control. A modal loop inside
// a handler does not delete them early.
// A label that counts its deletions.
struct CCountedLabel : CLabelUI {
  ~CCountedLabel() override { ++deleted; }
  static inline int deleted = 0;
};

TEST_F(ControlsTest, AHandlerMayRemoveTheRowWhoseButtonWasClicked) {
  struct CRemover : INotifyUI {
    void Notify(TNotifyUI& msg) override {
      if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender->GetName() != L"btn_delete") return;
      list->RemoveAll();
      if (pumpInside) orvo::ui::testing::PumpMessages();  // a modal loop would run the queue too
      ++handled;
    }
    CListUI* list = nullptr;
    bool pumpInside = false;
    int handled = 0;
  } remover;
  auto* list = AddToRoot(new CListUI(), L"list_rows");
  remover.list = list;
  pm_->RemoveNotifier(&recorder_);
  pm_->AddNotifier(&remover);
  pm_->AddNotifier(&recorder_);  // after the remover: not handed the removed button
  CRowHelper::Deletions().clear();
  CCountedLabel::deleted = 0;
  auto addRow = [&](int id) {
    auto* helper = new CRowHelper(pm_, id);
    static_cast<CContainerUI*>(helper->Row()->GetItemAt(0))->Add(new CCountedLabel());
    list->Add(helper->Row());
    return static_cast<CButtonUI*>(helper->Row()->FindSubControl(L"btn_delete"));
  };

  recorder_.log.clear();
  ASSERT_TRUE(addRow(1)->Activate());
  EXPECT_EQ(recorder_.log, L"");
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(CRowHelper::Deletions()[1], 1);
  EXPECT_EQ(CCountedLabel::deleted, 0);

  // The first row still waits; the second click's handler runs the queue.
  remover.pumpInside = true;
  ASSERT_TRUE(addRow(2)->Activate());
  EXPECT_EQ(remover.handled, 2);
  EXPECT_EQ(recorder_.log, L"");
  EXPECT_EQ(CCountedLabel::deleted, 0);
  orvo::ui::testing::PumpMessages();
  EXPECT_EQ(CCountedLabel::deleted, 2);
  EXPECT_EQ(CRowHelper::Deletions(), (std::map<int, int>{{1, 1}, {2, 1}}));

  // Outside any handling a removal deletes at once.
  addRow(3);
  list->RemoveAll();
  EXPECT_EQ(CCountedLabel::deleted, 3);
  pm_->RemoveNotifier(&remover);
}

TEST_F(ControlsTest, ListSelectionClicksAndDoubleClicks) {
  auto* list = AddToRoot(new CListUI(), L"list_rows");
  for (int i = 0; i < 3; ++i) {
    auto* row = new CListLabelElementUI();
    row->SetName(L"person_item");
    row->SetFixedHeight(20);
    list->Add(row);
  }
  UIDriver ui(pm_);
  recorder_.log.clear();
  ASSERT_TRUE(ui.ClickItem(L"list_rows", 1));
  EXPECT_EQ(recorder_.log, L"itemselect:list_rows;itemclick:person_item;");
  EXPECT_EQ(list->GetCurSel(), 1);
  recorder_.log.clear();
  ASSERT_TRUE(ui.DoubleClickItem(L"list_rows", 2));
  EXPECT_EQ(recorder_.log, L"itemdbclick:person_item;");
  // Removing the selected row clears the selection; -1 clears it too.
  list->SelectItem(2, false, false);
  list->RemoveAt(2);
  EXPECT_EQ(list->GetCurSel(), -1);
  list->SelectItem(0);
  EXPECT_TRUE(list->SelectItem(-1, false, false));
  EXPECT_EQ(list->GetCurSel(), -1);
}

// Rows re-index only from where a row went in or out; every row's index
// still equals its position and the selection follows its row.
TEST_F(ControlsTest, InsertingAndRemovingRowsKeepsIndexesAndSelection) {
  auto* list = AddToRoot(new CListUI(), L"list_rows");
  auto* other = AddToRoot(new CListUI(), L"list_other");
  std::vector<CListLabelElementUI*> rows;
  auto make = [&rows](const wchar_t* text) {
    auto* row = new CListLabelElementUI();
    row->SetText(text);
    rows.push_back(row);
    return row;
  };
  for (const wchar_t* t : {L"a", L"b", L"c", L"d"}) list->Add(make(t));
  list->SelectItem(2, false, false);  // "c"
  auto check = [list] {
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* item = static_cast<IListItemUI*>(list->GetItemAt(i)->GetInterface(L"ListItem"));
      ASSERT_EQ(item->GetIndex(), i);
      ASSERT_EQ(list->GetItemIndex(list->GetItemAt(i)), i);
    }
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::wstring selected;
  } steps[] = {
      {"insert before the selection", [&] { list->AddAt(make(L"x"), 1); }, L"c"},
      {"insert after it", [&] { list->AddAt(make(L"y"), 4); }, L"c"},
      {"append", [&] { list->Add(make(L"z")); }, L"c"},
      {"remove before it", [&] { list->RemoveAt(0); }, L"c"},
      {"remove after it", [&] { list->RemoveAt(list->GetCount() - 1); }, L"c"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    check();
    ASSERT_GE(list->GetCurSel(), 0);
    EXPECT_EQ(list->GetItemAt(list->GetCurSel())->GetText(), step.selected);
  }
  EXPECT_EQ(list->GetCount(), 5);
  // A row of another list is not found in this one.
  auto* foreign = new CListLabelElementUI();
  other->Add(foreign);
  EXPECT_EQ(list->GetItemIndex(foreign), -1);
  EXPECT_EQ(other->GetItemIndex(foreign), 0);
}

TEST_F(ControlsTest, ComboSelectionCarriesNewAndOldIndex) {
  auto* combo = AddToRoot(new CComboExUI(), L"combo_page");
  combo->AddString(L"16/Page", 16);
  combo->AddString(L"32/Page", 32);
  auto* item = new CListLabelElementUI();
  item->SetText(L"64/Page");
  item->AddCustomAttribute(L"max_count", L"64");
  combo->Add(item);
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_EQ(combo->GetText(), L"");
  recorder_.log.clear();
  combo->SelectItem(0, false, false);
  EXPECT_EQ(recorder_.log, L"");
  UIDriver ui(pm_);
  ASSERT_TRUE(ui.ChooseItem(L"combo_page", 2));
  EXPECT_EQ(recorder_.log, L"itemselect:combo_page;");
  EXPECT_EQ(recorder_.last.wParam, 2u);
  EXPECT_EQ(recorder_.last.lParam, 0);
  EXPECT_EQ(combo->GetText(), L"64/Page");
  EXPECT_EQ(combo->GetItemAt(combo->GetCurSel())->GetCustomAttribute(L"max_count"), L"64");
  EXPECT_EQ(combo->GetItemAt(1)->GetTag(), 32u);
  // Choosing the selected item again changes nothing and raises nothing.
  recorder_.log.clear();
  ASSERT_TRUE(ui.ChooseItem(L"combo_page", 2));
  EXPECT_EQ(recorder_.log, L"");
  combo->RemoveAll();
  EXPECT_EQ(combo->GetCurSel(), -1);
  // An item's indent comes from its "indent" attribute (below 0 is none);
  // the combo's text is the item's text without it.
  for (const auto& [markup, indent] : {std::pair{L"<ListLabelElement text=\"East\" indent=\"32\"/>", 32},
                                       std::pair{L"<ListLabelElement text=\"East\" indent=\"-4\"/>", 0},
                                       std::pair{L"<ListLabelElement text=\"East\"/>", 0}}) {
    CDialogBuilder builder;
    auto* east = static_cast<CListLabelElementUI*>(builder.Create(markup, nullptr, nullptr, pm_)->GetInterface(L"ListLabelElement"));
    ASSERT_NE(east, nullptr);
    EXPECT_EQ(east->GetIndent(), indent) << CDuiString(markup).ToUtf8();
    combo->Add(east);
    combo->SelectItem(combo->GetCount() - 1, false, false);
    EXPECT_EQ(combo->GetText(), L"East");
  }
}

TEST_F(ControlsTest, OptionsNotifyOnlyOnChangeAndGroupsAreExclusive) {
  auto* a = AddToRoot(new COptionUI(), L"radio_all");
  auto* b = AddToRoot(new COptionUI(), L"radio_online");
  auto* check = AddToRoot(new COptionUI(), L"checkbox");
  a->SetGroup(L"state");
  b->SetGroup(L"state");
  UIDriver ui(pm_);
  recorder_.log.clear();
  check->Selected(true, false);
  check->Selected(true, true);
  EXPECT_EQ(recorder_.log, L"");
  ASSERT_TRUE(ui.SetChecked(L"checkbox", false));
  EXPECT_EQ(recorder_.log, L"click:checkbox;selectchanged:checkbox;");
  ASSERT_TRUE(ui.Click(L"radio_all"));
  ASSERT_TRUE(ui.Click(L"radio_online"));
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(b->IsSelected());
  // A grouped option clicked again stays selected.
  ASSERT_TRUE(ui.Click(L"radio_online"));
  EXPECT_TRUE(b->IsSelected());
  b->SetEnabled(false);
  EXPECT_FALSE(ui.Click(L"radio_online"));
}

TEST_F(ControlsTest, EditRulesAndNotifications) {
  UIDriver ui(pm_);
  auto* edit = ui.FindAs<CEditUI>(L"edit_value", L"Edit");
  ASSERT_NE(edit, nullptr);
  edit->SetPasswordChar(L'\u25CF');
  recorder_.log.clear();
  ASSERT_TRUE(ui.TypeText(L"edit_value", L"ab1"));
  EXPECT_EQ(recorder_.log, L"textchanged:edit_value;");
  EXPECT_EQ(edit->GetShownText(), L"\u25CF\u25CF\u25CF");
  edit->SetNumberOnly(true);
  edit->SetMaxChar(4);
  ASSERT_TRUE(ui.TypeText(L"edit_value", L"12a345"));
  EXPECT_EQ(edit->GetText(), L"1234");
  long start = 0;
  long end = 0;
  edit->GetSel(start, end);
  EXPECT_EQ(start, 4);
  edit->SetSel(1, 1);
  edit->GetSel(start, end);
  EXPECT_EQ(end, 1);
  // SetText from code does not notify.
  recorder_.log.clear();
  edit->SetText(L"9");
  EXPECT_EQ(recorder_.log, L"");
  ASSERT_TRUE(ui.PressReturn(L"edit_value"));
  EXPECT_EQ(recorder_.log, L"return:edit_value;");
  // Typed characters go in at the caret.
  edit->SetFocus();
  recorder_.log.clear();
  SendMessageW(window_, WM_CHAR, L'7', 0);
  EXPECT_EQ(edit->GetText(), L"97");
  EXPECT_EQ(recorder_.log, L"textchanged:edit_value;");
}

TEST_F(ControlsTest, RichEditReplacesTheSelectionAndKeepsItsScrollPosition) {
  CRichEditUI edit;
  edit.SetText(L"one three");
  edit.SetSel(4, 4);
  edit.ReplaceSel(L"two ");
  EXPECT_EQ(edit.GetText(), L"one two three");
  edit.SetSel(0, 3);
  edit.ReplaceSel(L"1");
  EXPECT_EQ(edit.GetText(), L"1 two three");
  long start = 0;
  long end = 0;
  edit.GetSel(start, end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 1);
  // At the end, past any length limit of typing, without a notification.
  recorder_.log.clear();
  const std::wstring line(400, L'x');
  edit.SetSel(-1, -1);
  edit.ReplaceSel(line.c_str());
  EXPECT_EQ(edit.GetTextLength(), 11 + 400);
  EXPECT_EQ(recorder_.log, L"");

  // The scroll position: following the end until set again; an emptied
  // text starts at the top.
  edit.EndDown();
  EXPECT_TRUE(edit.IsScrolledToEnd());
  edit.SetScrollPos(SIZE{0, 30});
  EXPECT_FALSE(edit.IsScrolledToEnd());
  EXPECT_EQ(edit.GetScrollPos().cy, 30);
  edit.SetScrollPos(SIZE{0, -5});
  EXPECT_EQ(edit.GetScrollPos().cy, 0);
  edit.SetScrollPos(SIZE{0, 30});
  edit.SetText(L"");
  EXPECT_EQ(edit.GetScrollPos().cy, 0);
}

TEST_F(ControlsTest, TreeViewCollapseHidesTheSubtree) {
  auto* tree = AddToRoot(new CTreeViewUI(), L"personnel_tree");
  auto* rootNode = new CTreeNodeUI();
  rootNode->SetName(L"personnel_DepartMent");
  rootNode->SetItemText(L"Company (3)");
  tree->Add(rootNode);
  auto* sales = new CTreeNodeUI();
  auto* east = new CTreeNodeUI();
  auto* it = new CTreeNodeUI();
  rootNode->AddChildNode(sales);
  sales->AddChildNode(east);
  rootNode->AddChildNode(it);
  auto* button = new CButtonUI();
  button->SetName(L"personnel_tree_edit");
  rootNode->Add(button);
  // Rows in tree order: each subtree follows its node.
  ASSERT_EQ(tree->GetCount(), 4);
  EXPECT_EQ(tree->GetItemAt(1), sales);
  EXPECT_EQ(tree->GetItemAt(2), east);
  EXPECT_EQ(tree->GetItemAt(3), it);
  EXPECT_EQ(east->GetTreeLevel(), 2);
  EXPECT_EQ(button->GetParent(), rootNode->GetTreeNodeHoriznotal());

  tree->SetItemExpand(false, sales);
  EXPECT_TRUE(sales->IsVisible());
  EXPECT_FALSE(east->IsVisible());
  rootNode->GetFolderButton()->Selected(true);  // collapse the root
  EXPECT_FALSE(rootNode->GetVisibleTag());
  EXPECT_FALSE(sales->IsVisible());
  EXPECT_FALSE(it->IsVisible());
  tree->SetItemExpand(true, rootNode);
  EXPECT_TRUE(sales->IsVisible());
  EXPECT_TRUE(it->IsVisible());
  EXPECT_FALSE(east->IsVisible());  // its own parent is still collapsed

  recorder_.log.clear();
  east->Select(true);
  EXPECT_EQ(recorder_.log, L"itemselect:personnel_tree;");
  EXPECT_EQ(tree->GetItemAt(tree->GetCurSel()), east);
  // Removing a node removes its subtree.
  tree->Remove(sales);
  EXPECT_EQ(tree->GetCount(), 2);
  EXPECT_EQ(rootNode->GetCountChild(), 1);
  EXPECT_EQ(tree->GetCurSel(), -1);
}

TEST_F(ControlsTest, NodesAddedUnderACollapsedNodeStayHiddenUntilItOpens) {
  auto* tree = AddToRoot(new CTreeViewUI(), L"personnel_tree");
  auto* top = new CTreeNodeUI();
  tree->Add(top);
  auto* shown = new CTreeNodeUI();
  top->AddChildNode(shown);
  tree->SetItemExpand(false, top);
  auto* late = new CTreeNodeUI();
  auto* lateChild = new CTreeNodeUI();
  late->AddChildNode(lateChild);
  top->AddChildNode(late);
  EXPECT_FALSE(late->IsVisible());
  EXPECT_FALSE(lateChild->IsVisible());
  EXPECT_EQ(tree->GetItemAt(2), late);  // rows stay in tree order
  EXPECT_EQ(tree->GetItemAt(3), lateChild);
  tree->SetItemExpand(true, top);
  EXPECT_TRUE(shown->IsVisible());
  EXPECT_TRUE(late->IsVisible());
  EXPECT_TRUE(lateChild->IsVisible());
}

TEST_F(ControlsTest, CheckTreeBoxesAndVisibility) {
  auto* tree = AddToRoot(new CTreeViewExUI(), L"tree_alternative");
  CTreeNodeData* dept = tree->InsertNode(nullptr, L"Sales");
  CTreeNodeData* sub = tree->InsertNode(dept, L"East");
  CTreeNodeData* alice = tree->InsertNode(dept, L"Alice");
  CTreeNodeData* bob = tree->InsertNode(sub, L"Bob");
  for (CTreeNodeData* n : {dept, sub, alice, bob}) {
    n->SetCheckBoxAttributeList(L"height=\"26\" width=\"29\" normalimage=\"file='ButtonCheckboxOff.png' dest='10,6,24,20'\"");
    n->SetCheckBoxName(L"checkbox_tree_item");
    n->SetTextAttributeList(L"font=\"3\"");
  }
  // Rows in tree order: East and Bob come before Alice.
  ASSERT_EQ(tree->GetCount(), 4);
  EXPECT_EQ(tree->GetItemAt(1), sub->GetRow());
  EXPECT_EQ(tree->GetItemAt(2), bob->GetRow());
  EXPECT_EQ(tree->GetItemAt(3), alice->GetRow());
  EXPECT_EQ(bob->GetLevel(), 2);
  EXPECT_EQ(bob->GetCheckBox()->GetFixedWidth(), 29);
  EXPECT_EQ(bob->GetCheckBox()->GetImage(L"normalimage"), L"file='ButtonCheckboxOff.png' dest='10,6,24,20'");

  recorder_.log.clear();
  alice->SetChecked(true, true);
  bob->SetChecked(true, false);
  EXPECT_EQ(recorder_.log, L"selectchanged:checkbox_tree_item;");
  EXPECT_EQ(tree->GetNodeFromControl(recorder_.last.pSender), alice);
  EXPECT_TRUE(bob->IsChecked());
  EXPECT_FALSE(dept->IsChecked());  // ticking a node ticks nothing else
  // The user's click on a box.
  UIDriver ui(pm_);
  recorder_.log.clear();
  ASSERT_TRUE(bob->GetCheckBox()->Activate());
  EXPECT_FALSE(bob->IsChecked());
  EXPECT_EQ(recorder_.log, L"click:checkbox_tree_item;selectchanged:checkbox_tree_item;");

  sub->SetVisible(false);
  EXPECT_FALSE(sub->IsVisible());
  EXPECT_TRUE(bob->IsVisible());  // each node's visibility is its own
  sub->SetCheckBoxEnabled(false);
  EXPECT_FALSE(sub->GetCheckBox()->Activate());

  tree->RemoveNode(sub);
  EXPECT_EQ(tree->GetCount(), 2);
  EXPECT_EQ(dept->GetChildCount(), 1);
  EXPECT_EQ(dept->GetChild(0), alice);
  tree->RemoveAll();
  EXPECT_EQ(tree->GetRootCount(), 0);
  EXPECT_EQ(tree->GetCount(), 0);
}

SYSTEMTIME Day(int y, int m, int d) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  return t;
}

std::vector<std::wstring> DayTexts(const std::vector<SYSTEMTIME>& days) {
  std::vector<std::wstring> out;
  for (const SYSTEMTIME& t : days) {
    CString s;
    s.Format(L"%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    out.push_back(s.str());
  }
  return out;
}

TEST_F(ControlsTest, CalendarKeepsPickedDaysAcrossMonths) {
  auto* cal = AddToRoot(new CCalendarUI(), L"calendar_january");
  cal->SetDate(Day(2024, 1, 15));
  UIDriver ui(pm_);
  EXPECT_TRUE(ui.ToggleDay(L"calendar_january", 31));
  EXPECT_TRUE(ui.ToggleDay(L"calendar_january", 5));
  cal->SetDate(Day(2024, 2, 1));
  EXPECT_TRUE(ui.ToggleDay(L"calendar_january", 29));
  EXPECT_FALSE(ui.ToggleDay(L"calendar_january", 30));
  EXPECT_EQ(DayTexts(cal->GetSelectedDateList()),
            (std::vector<std::wstring>{L"2024-01-05", L"2024-01-31", L"2024-02-29"}));
  EXPECT_EQ(cal->GetDate().wMonth, 2);
  cal->SetDate(Day(2024, 1, 1));
  EXPECT_TRUE(ui.ToggleDay(L"calendar_january", 5));  // unpicks
  EXPECT_EQ(DayTexts(cal->GetSelectedDateList()), (std::vector<std::wstring>{L"2024-01-31", L"2024-02-29"}));
  // Replacing the list: sorted, each day once, impossible days dropped.
  cal->SelectDateList({Day(2023, 3, 2), Day(2023, 2, 30), Day(2023, 1, 9), Day(2023, 3, 2)});
  EXPECT_EQ(DayTexts(cal->GetSelectedDateList()), (std::vector<std::wstring>{L"2023-01-09", L"2023-03-02"}));
  EXPECT_TRUE(cal->IsDaySelected(2023, 3, 2));
  // Setting the year keeps month and day (31 clamps to the month's end).
  SYSTEMTIME shown = Day(2023, 2, 31);
  cal->SetDate(shown);
  EXPECT_EQ(cal->GetDate().wDay, 28);
  cal->SelectDateList({});
  EXPECT_TRUE(cal->GetSelectedDateList().empty());
}

TEST_F(ControlsTest, DateTimeAndHourCells) {
  auto* picker = AddToRoot(new CDateTimeUI(), L"time_recheck");
  picker->SetShowType(CDateTimeUI::kDateTime);
  SYSTEMTIME t = Day(2024, 5, 6);
  t.wHour = 8;
  t.wMinute = 30;
  picker->SetTime(&t);
  EXPECT_EQ(picker->GetText(), L"2024-05-06 08:30:00");
  SYSTEMTIME latest = Day(2024, 5, 6);
  latest.wHour = 12;
  picker->SetLatestTime(&latest);
  UIDriver ui(pm_);
  recorder_.log.clear();
  SYSTEMTIME later = Day(2024, 5, 7);
  ASSERT_TRUE(ui.ChooseTime(L"time_recheck", later));
  EXPECT_EQ(recorder_.log, L"datetimechanged:time_recheck;");
  EXPECT_EQ(picker->GetText(), L"2024-05-06 12:00:00");

  CLedUI led;
  led.TurnOn(30, 30);
  EXPECT_EQ(led.GetOnCount(), 30);
  EXPECT_FALSE(led.IsMinuteOn(29));
  EXPECT_TRUE(led.IsMinuteOn(59));
  led.TurnOn(0, 0);
  EXPECT_EQ(led.GetOnCount(), 30);
  led.TurnOff(0, 60);
  EXPECT_EQ(led.GetOnCount(), 0);
}

TEST_F(ControlsTest, AttributesCustomValuesAndTextMetrics) {
  CDialogBuilder builder;
  CControlUI* label = builder.Create(
      L"<Label name=\"SelectedCount\" textformat=\"%d selected\" text=\"x\" tooltip=\"tip\" userdata=\"7\" "
      L"visible=\"false\" bkcolor=\"#FF102030\" pos=\"42,30,168,44\" float=\"true\"/>",
      nullptr, nullptr, pm_, root_);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetCustomAttribute(L"textformat"), L"%d selected");
  EXPECT_EQ(label->GetCustomAttribute(L"missing"), L"");
  EXPECT_EQ(label->GetUserData(), L"7");
  EXPECT_FALSE(label->IsVisible());
  EXPECT_EQ(label->GetBkColor(), 0xFF102030u);
  EXPECT_EQ(label->GetFixedWidth(), 126);
  EXPECT_EQ(label->GetFixedHeight(), 14);
  // An unknown element is skipped without a callback.
  EXPECT_EQ(builder.Create(L"<NoSuchControl/>", nullptr, nullptr, pm_), nullptr);
  EXPECT_EQ(builder.Create(L"<Label", nullptr, nullptr, pm_), nullptr);
  EXPECT_FALSE(builder.GetLastErrorMessage().IsEmpty());
  // Headless metrics: half the font size per character, the size per wide one.
  EXPECT_EQ(pm_->GetTextExtent(L"Hello", -1).cx, 30);
  EXPECT_EQ(pm_->GetTextExtent(L"\u4E2D\u6587", -1).cx, 24);
  HDC dc = pm_->GetPaintDC();
  SIZE size{};
  pm_->AddFont(4, L"Arial", 20, false, false, false);
  HFONT old = SelectObject(dc, pm_->GetFont(4));
  GetTextExtentPoint32W(dc, L"abc", 3, &size);
  SelectObject(dc, old);
  EXPECT_EQ(size.cx, 30);
  EXPECT_EQ(size.cy, 20);
}

}  // namespace

TEST(ImageCache, RemoveImageDropsTheFileAsThePaintersResolveIt) {
  auto& headless = orvo::ui::testing::Headless();
  headless.Reset();
  const CDuiString saved = CPaintManagerUI::GetResourcePath();
  CPaintManagerUI::SetResourcePath(L"/opt/orvo/skin");
  CPaintManagerUI::RemoveImage(L"photo.png");           // a name in the resource folder
  CPaintManagerUI::RemoveImage(L"/tmp/x/FacePicture_Crop.png");  // an absolute path as it stands
  CPaintManagerUI::RemoveImage(L"");                    // nothing to drop
  CPaintManagerUI::SetResourcePath(saved);
  EXPECT_EQ(headless.GetDroppedImages(),
            (std::vector<std::wstring>{L"/opt/orvo/skin/photo.png", L"/tmp/x/FacePicture_Crop.png"}));
}
