// Pages of one window share control names; each acts only on its own
// subtree and recovers its rows with a type check.
#include <vector>

#include "gui/shell/common/OwnSubtree.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

// Two row kinds of two pages, both with a check box named checkbox_item.
class CRowA : public CListItemBase {
 public:
  CRowA(CPaintManagerUI* pm, int id) : CListItemBase(pm, L"TestTickRow.xml"), id(id) { BindButton(L"checkbox_item"); }
  int id;
};
class CRowB : public CListItemBase {
 public:
  CRowB(CPaintManagerUI* pm, double weight) : CListItemBase(pm, L"TestTickRow.xml"), weight(weight) {
    BindButton(L"checkbox_item");
  }
  double weight;
};

template <class Row>
class CTickPage : public CBaseView {
 public:
  explicit CTickPage(CPaintManagerUI* pm) : CBaseView(pm) {
    CDialogBuilder builder;
    Add(builder.Create(L"TestPage.xml", nullptr, nullptr, pm));
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType != DUI_MSGTYPE_SELECTCHANGED || msg.pSender->GetName() != L"checkbox_item") return;
    if (!IsInSubtree(this, msg.pSender)) return;
    ++ownTicks;
    if (Row* row = RowItemOf<Row>(this, msg.pSender)) ticked.push_back(row);
  }
  CListUI* List() { return static_cast<CListUI*>(FindSubControl(L"list_rows")); }
  int ownTicks = 0;
  std::vector<Row*> ticked;
};

class CTwoPagesWnd : public WindowImplBase {
 public:
  CTwoPagesWnd() { CreateDuiWindow(nullptr, L"Pages", WS_POPUP | WS_VISIBLE); }
  CControlUI* CreateControl(LPCTSTR name) override {
    if (CDuiString(name) == L"TestPageA") return a = new CTickPage<CRowA>(&m_pm);
    if (CDuiString(name) == L"TestPageB") return b = new CTickPage<CRowB>(&m_pm);
    return nullptr;
  }
  CTickPage<CRowA>* a = nullptr;
  CTickPage<CRowB>* b = nullptr;

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"TestTwoPagesWnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"TwoPagesWnd"; }
};

COptionUI* BoxOf(CListItemBase* row) { return static_cast<COptionUI*>(row->FindRowControl(L"checkbox_item")); }

using OwnSubtreeTest = ProgramFolderTest;

TEST_F(OwnSubtreeTest, ATickOnAnotherPagesRowIsIgnored) {
  CTwoPagesWnd wnd;
  ASSERT_TRUE(wnd.a && wnd.b);
  auto* rowA = new CRowA(wnd.GetPaintManager(), 1);
  auto* rowB = new CRowB(wnd.GetPaintManager(), 2.5);
  wnd.a->List()->Add(rowA->GetRow());
  wnd.b->List()->Add(rowB->GetRow());

  BoxOf(rowB)->Selected(true, true);  // every page sees this notification
  EXPECT_EQ(wnd.a->ownTicks, 0);
  EXPECT_TRUE(wnd.a->ticked.empty());
  EXPECT_EQ(wnd.b->ticked, std::vector<CRowB*>{rowB});

  BoxOf(rowA)->Selected(true, true);
  EXPECT_EQ(wnd.a->ticked, std::vector<CRowA*>{rowA});
  EXPECT_EQ(wnd.b->ticked.size(), 1u);
}

TEST_F(OwnSubtreeTest, ControlsThatAreNoRowsOfThePageGiveNoRow) {
  CTwoPagesWnd wnd;
  auto* rowA = new CRowA(wnd.GetPaintManager(), 1);
  wnd.a->List()->Add(rowA->GetRow());
  // A row of the other kind inside this page, a check box outside any row,
  // and a label whose tag is a plain number.
  auto* foreign = new CRowB(wnd.GetPaintManager(), 1.0);
  wnd.a->List()->Add(foreign->GetRow());
  CControlUI* header = wnd.a->FindSubControl(L"checkbox_headeritem");
  CControlUI* label = rowA->FindRowControl(L"label_id");
  label->SetTag(123456);
  EXPECT_EQ(RowItemOf<CRowA>(wnd.a, BoxOf(foreign)), nullptr);
  EXPECT_EQ(RowItemOf<CRowA>(wnd.a, header), nullptr);
  EXPECT_EQ(RowItemOf<CRowA>(wnd.a, label), rowA);  // the number is passed over; the row decides
  EXPECT_EQ(RowItemOf<CRowA>(wnd.a, nullptr), nullptr);
  EXPECT_EQ(RowItemOf<CRowA>(wnd.b, BoxOf(rowA)), nullptr);
  EXPECT_TRUE(IsInSubtree(wnd.a, label));
  EXPECT_FALSE(IsInSubtree(wnd.b, label));
  // The page's own check box outside the rows is its own, yet no row.
  static_cast<COptionUI*>(wnd.a->FindSubControl(L"checkbox_item"))->Selected(true, true);
  EXPECT_EQ(wnd.a->ownTicks, 1);
  EXPECT_TRUE(wnd.a->ticked.empty());
}

}  // namespace
}  // namespace common_test
