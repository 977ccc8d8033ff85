// Pages (CBaseView), list-row helpers and the shared control names.
#include <set>
#include <vector>

#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/ControlNames.h"
#include "tests/gui/shell/framework/FrameworkTestSupport.h"

namespace framework_test {
namespace {

// A page that counts its window-init and the refresh clicks it sees.
class CTestPage : public CBaseView {
 public:
  explicit CTestPage(CPaintManagerUI* manager) : CBaseView(manager) {}
  void OnWindowInit(TNotifyUI&) override { ++inits; }
  void OnRefresh(TNotifyUI&) { ++refreshes; }
  int inits = 0;
  int refreshes = 0;
  DUI_DECLARE_MESSAGE_MAP()
};

// Chaining to CBaseView keeps the base's own handlers working beside the refresh click added here.
DUI_BEGIN_MESSAGE_MAP(CTestPage, CBaseView)
DUI_ON_CLICK_CTRNAME(kBtnRefresh, CTestPage::OnRefresh)
DUI_END_MESSAGE_MAP()

class CPageWnd : public WindowImplBase {
 public:
  // The layout is built inside this constructor body. By then the overrides below are in effect
  // and page has had its null initialiser, so the pointer CreateControl stores is not overwritten.
  CPageWnd() { CreateDuiWindow(nullptr, L"Pages", WS_POPUP | WS_VISIBLE); }
  CControlUI* CreateControl(LPCTSTR name) override {
    if (CDuiString(name) == L"TestPage") return page = new CTestPage(&m_pm);
    return nullptr;
  }
  CTestPage* page = nullptr;

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"TestPageWnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"PageWnd"; }
};

// A row helper that records its destruction.
class CTestRow : public CListItemBase {
 public:
  CTestRow(CPaintManagerUI* manager, int id, std::vector<int>* destroyed, LPCTSTR layout = L"TestRow.xml")
      : CListItemBase(manager, layout), id_(id), destroyed_(destroyed) {
    // Binding ties the button to this helper, which is what lets FromControl find the helper from
    // the button as well as from the row.
    BindButton(kBtnOperationEdit);
  }
  // The vector is borrowed and written to here, so it has to outlive the row.
  ~CTestRow() override { destroyed_->push_back(id_); }
  int id() const { return id_; }

 private:
  int id_;
  std::vector<int>* destroyed_;
};

using ListAndViewTest = ProgramFolderTest;

TEST_F(ListAndViewTest, PageGetsWindowInitOnceAndEveryNotificationOfTheWindow) {
  CPageWnd wnd;
  ASSERT_NE(wnd.page, nullptr);
  UIDriver ui(wnd.GetPaintManager());
  ui.Layout();
  // Exactly 1 rules out both a page that was not told and one told again by the layout pass.
  EXPECT_EQ(wnd.page->inits, 1);
  // The refresh button lies outside the page, yet the page's map takes it.
  ASSERT_TRUE(ui.Click(kBtnRefresh));
  EXPECT_EQ(wnd.page->refreshes, 1);
}

TEST_F(ListAndViewTest, ClearingAListFreesEveryRowHelperOnceRemovingARowOnlyItsOwn) {
  CPageWnd wnd;
  auto* list = static_cast<CListUI*>(wnd.GetPaintManager()->FindControl(L"list_rows"));
  ASSERT_NE(list, nullptr);
  std::vector<int> destroyed;
  std::vector<CTestRow*> rows;
  for (int i = 0; i < 4; ++i) {
    // The helpers are created with new and not deleted by the test: once its row is in the list, a
    // helper is freed along with that row.
    rows.push_back(new CTestRow(wnd.GetPaintManager(), i, &destroyed));
    ASSERT_NE(rows.back()->GetRow(), nullptr);
    ASSERT_TRUE(list->Add(rows.back()->GetRow()));
  }
  // A click handler finds the helper from the row and from its bound button.
  EXPECT_EQ(CListItemBase::FromControl(rows[2]->GetRow()), rows[2]);
  EXPECT_EQ(CListItemBase::FromControl(rows[2]->FindRowControl(kBtnOperationEdit)), rows[2]);

  list->Remove(rows[1]->GetRow());
  // The helper is freed during Remove itself, and the other three are untouched.
  EXPECT_EQ(destroyed, std::vector<int>{1});
  list->RemoveAll();
  // A multiset ignores the order in which RemoveAll frees the rows but still shows duplicates: row
  // 1 went earlier, so a second destruction would give {0, 1, 1, 2, 3} and fail.
  EXPECT_EQ(std::multiset<int>(destroyed.begin(), destroyed.end()), (std::multiset<int>{0, 1, 2, 3}));

  // Rows still in the list when the window goes are freed with it.
  destroyed.clear();
  list->Add((new CTestRow(wnd.GetPaintManager(), 7, &destroyed))->GetRow());
  // The window is destroyed by hand while the vector still exists; wnd is declared before it, so
  // wnd's own destructor would run too late for the row to record anything.
  DestroyWindow(wnd.GetHWND());
  EXPECT_EQ(destroyed, std::vector<int>{7});
}

TEST_F(ListAndViewTest, DestroyHandlerIgnoresMissingControlsAndUntaggedRows) {
  EXPECT_FALSE(OnListItemDestroy(nullptr));
  CListContainerElementUI untagged;
  // This row lives on the stack and carries no helper, so the handler has to leave it alone and
  // answer false.
  EXPECT_FALSE(OnListItemDestroy(&untagged));
}

TEST_F(ListAndViewTest, RowHelperWithoutARowLayoutHasNoRow) {
  CPageWnd wnd;
  std::vector<int> destroyed;
  for (LPCTSTR layout : {L"NoSuchRow.xml", L"TestRowNotARow.xml"}) {
    // With no row to own it, the helper is a plain local. Its constructor already calls
    // BindButton, so that call has to cope with a missing row too.
    CTestRow row(wnd.GetPaintManager(), 1, &destroyed, layout);
    EXPECT_EQ(row.GetRow(), nullptr) << CString(layout).GetString();
    EXPECT_FALSE(row.BindButton(kBtnOperationEdit));
  }
}

TEST(SharedControlNames, TableHasEveryNameInOrderWithTheOperationButtonsTwice) {
  EXPECT_EQ(kSharedControlNames.size(), 140u);
  // The set holds wstring copies, so names are compared by text and not by pointer. 140 entries
  // with 137 distinct names leave three repeats, one of them the name found at both 21 and 39.
  EXPECT_EQ(std::set<std::wstring>(kSharedControlNames.begin(), kSharedControlNames.end()).size(), 137u);
  EXPECT_EQ(std::wstring(kSharedControlNames[0]), L"closebtn");
  EXPECT_EQ(std::wstring(kSharedControlNames[21]), L"btn_operation_edit");
  EXPECT_EQ(std::wstring(kSharedControlNames[39]), L"btn_operation_edit");
  EXPECT_EQ(std::wstring(kSharedControlNames[43]), L"tab_view");
  EXPECT_EQ(std::wstring(kSharedControlNames[99]), L"tab_access_view");
  EXPECT_EQ(std::wstring(kSharedControlNames[139]), L"item_attendance_cycle_table_btn_delete");
}

TEST_F(ListAndViewTest, NamesMatchOnlyWithTheirExactCase) {
  CPageWnd wnd;
  // The layout has "personnel_departMent", which differs in case alone.
  EXPECT_NE(wnd.GetPaintManager()->FindControl(L"personnel_departMent"), nullptr);
  // The lookup answers null instead of falling back to a near match, so code using this constant
  // on such a layout has to expect no control.
  EXPECT_EQ(wnd.GetPaintManager()->FindControl(kPersonnelDepartMent), nullptr);
  EXPECT_EQ(wnd.GetPaintManager()->FindControl(kPersonnelBtnAdjustDepment), nullptr);
}

}  // namespace
}  // namespace framework_test
