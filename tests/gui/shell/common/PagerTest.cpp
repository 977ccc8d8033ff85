// The pager every paged page shares.
#include <vector>

#include "gui/shell/common/Pager.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

// Parsing takes the leading number and ignores what follows it, so " 20/Page" gives 20. Text
// without a number, or with one below 1, gives the caller's fallback, here 14.
TEST(Pager, PageSizeFromTheComboTextNeverBelowOne) {
  const struct {
    const wchar_t* text;
    int size;
  } cases[] = {{L"16/Page", 16}, {L"100/Page", 100}, {L"abc", 14}, {L"0", 14}, {L"", 14}, {L"0/Page", 14},
               {L"-5/Page", 14}, {L" 20/Page", 20}};
  for (const auto& c : cases) EXPECT_EQ(CPager::ParsePageSize(c.text, 14), c.size) << CString(c.text).ToUtf8();
  CPager pager(16);
  // A size below 1 has no fallback argument here; the pager keeps the size it had.
  pager.SetPageSize(0);
  EXPECT_EQ(pager.GetPageSize(), 16);
  pager.SetPageSize(-3);
  EXPECT_EQ(pager.GetPageSize(), 16);
}

// The page count is the total divided by the page size, rounded up: 33 rows at 16 per page need 3
// pages. An empty list still counts as one page.
TEST(Pager, PageCountAndGoTo) {
  const struct {
    int total;
    int pages;
  } counts[] = {{0, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}};
  for (const auto& c : counts) {
    CPager pager(16);
    pager.SetTotal(c.total);
    EXPECT_EQ(pager.GetPageCount(), c.pages) << c.total;
  }
  CPager pager(16);
  pager.SetTotal(40);  // 3 pages
  const struct {
    const wchar_t* typed;
    int page;
  } gos[] = {{L"2", 2}, {L"0", 1}, {L"3", 3}, {L"999", 1}, {L"", 1}, {L"x", 1}, {L"-2", 1}};
  // One pager serves the whole table, so "0" and "999" start from pages 2 and 3 and show that a
  // bad number leads to page 1, neither staying put nor stopping at the last page.
  for (const auto& g : gos) {
    EXPECT_EQ(pager.GoTo(g.typed), g.page) << CString(g.typed).ToUtf8();
    EXPECT_EQ(pager.GetOffset(), (g.page - 1) * 16);
  }
}

// Each button call returns whether the page changed, so a caller can skip the reload at either
// end.
TEST(Pager, PagingButtons) {
  CPager pager(10);
  pager.SetTotal(25);  // 3 pages
  EXPECT_FALSE(pager.First());
  EXPECT_FALSE(pager.Previous());
  EXPECT_TRUE(pager.Next());
  EXPECT_TRUE(pager.Last());
  EXPECT_EQ(pager.GetPage(), 3);
  EXPECT_FALSE(pager.Next());
  EXPECT_FALSE(pager.Last());
  EXPECT_TRUE(pager.Previous());
  EXPECT_TRUE(pager.First());
  EXPECT_EQ(pager.GetPage(), 1);
}

// A page's rows: `rows` in the table, `count` what the count query says
// (they differ when a delete or a failed read came between).
struct FakeTable {
  int rows = 0;
  int count = 0;
  std::vector<int> loads;  // offsets read
  // Returns how many rows the read found: with 20 rows, offset 16 gives 4 and offset 32 gives 0,
  // the empty page that Load reacts to.
  int Load(int offset, int size) {
    loads.push_back(offset);
    return offset >= rows ? 0 : std::min(size, rows - offset);
  }
};

TEST(Pager, AnEmptyPageMovesToTheLastPageOnceAndNeverReloadsPageOne) {
  const struct {
    const char* what;
    int page;
    int rows;
    int count;
    // Offsets expected in reading order; a second entry is the one reload.
    std::vector<int> loads;
    int pageAfter;
  } cases[] = {
      {"rows deleted from the last page", 3, 20, 20, {32, 16}, 2},
      {"filter narrowed while on page 5", 5, 3, 3, {64, 0}, 1},
      {"page still has rows", 2, 20, 20, {16}, 2},
      {"empty page one with a total: no reload", 1, 0, 5, {0}, 1},
      {"list and count disagree: one reload only", 4, 0, 40, {48, 32}, 3},
      {"nothing at all", 3, 0, 0, {32}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPager pager(16);
    // 1000 rows make 63 pages, so every starting page below is in range before the load.
    pager.SetTotal(1000);
    pager.SetPage(c.page);
    FakeTable table{c.rows, c.count, {}};
    // With 20 rows left, page 3 reads offset 32 and finds nothing; the count of 20 makes page 2
    // the last, so offset 16 is read next. A count of 0 moves to page 1 without a second read.
    pager.Load([&](int offset, int size) { return table.Load(offset, size); }, [&] { return table.count; });
    EXPECT_EQ(table.loads, c.loads);
    EXPECT_EQ(pager.GetPage(), c.pageAfter);
    // The count replaces the old total of 1000 even when the first read found rows.
    EXPECT_EQ(pager.GetTotal(), c.count);
  }
}

TEST(Pager, PagingButtonsByNameAndTheGoToEdit) {
  const PagerButtons buttons{L"first", L"prev", L"next", L"last", L"go"};
  CPager pager(10);
  pager.SetTotal(35);  // 4 pages
  CEditUI edit;
  EXPECT_FALSE(PagerClick(pager, L"prev", buttons, &edit, L"1"));  // page 1: nothing
  EXPECT_TRUE(PagerClick(pager, L"next", buttons, &edit, L"1"));
  EXPECT_TRUE(PagerClick(pager, L"last", buttons, &edit, L"1"));
  EXPECT_EQ(pager.GetPage(), 4);
  EXPECT_FALSE(PagerClick(pager, L"next", buttons, &edit, L"1"));
  EXPECT_FALSE(PagerClick(pager, L"other", buttons, &edit, L"1"));
  struct Case {
    const wchar_t* typed;
    int page;
    // A valid number stays in the edit; a refused one is replaced by the last argument of
    // PagerClick, here "-".
    const wchar_t* edit;
  } cases[] = {{L"3", 3, L"3"}, {L"1", 1, L"1"}, {L"9", 1, L"-"}, {L"0", 1, L"-"}, {L"", 1, L"-"}};
  for (const Case& c : cases) {
    edit.SetText(c.typed);
    // Go returns true even when the page stays 1, unlike the paging buttons, which return false
    // when nothing moves.
    EXPECT_TRUE(PagerClick(pager, L"go", buttons, &edit, L"-")) << c.typed;
    EXPECT_EQ(pager.GetPage(), c.page) << c.typed;
    EXPECT_EQ(edit.GetText(), CDuiString(c.edit)) << c.typed;
  }
  EXPECT_TRUE(PagerClick(pager, L"go", buttons, nullptr, L"-"));  // no edit: page 1
  EXPECT_EQ(pager.GetPage(), 1);
}

using PagerComboTest = ProgramFolderTest;

TEST_F(PagerComboTest, PageSizeOfAComboItemTextOrItsMaxCount) {
  CTestWnd wnd;
  auto* combo = static_cast<CComboUI*>(wnd.Find(L"combo_page_size"));
  EXPECT_EQ(CPager::PageSizeOf(combo, 16), 16);  // nothing chosen
  EXPECT_EQ(CPager::PageSizeOf(nullptr, 14), 14);
  for (const wchar_t* text : {L"20/Page", L"All"}) {
    auto* item = new CListLabelElementUI();
    item->SetText(text);
    combo->Add(item);
  }
  // "All" holds no number, so its size comes from this attribute; the first item has none and is
  // read from its text.
  combo->GetItemAt(1)->SetAttribute(L"max_count", L"330");
  combo->SelectItem(0, false, false);
  EXPECT_EQ(CPager::PageSizeOf(combo, 16), 20);
  combo->SelectItem(1, false, false);
  EXPECT_EQ(CPager::PageSizeOf(combo, 16), 330);
}

}  // namespace
}  // namespace common_test
