// Lists and trees at scale, headless: 10,000 rows appended to a list, and a
// check tree of 10,000 persons in 100 departments built the way the picker
// dialogs build theirs (department, its persons, each node with a named
// check box and a text style), plus the same tree as folder nodes. Each
// figure is the best of three runs; the goal for the first two is < 300 ms.
//
//   bench_toolkit [rows=10000] [departments=100]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/common/Goal.h"
#include "platform/duilib/UIlib.h"

namespace {

// The names are the ones main looks up, and each element decides the class that main casts the
// control to.
constexpr wchar_t kLayout[] =
    L"<Window size=\"800,600\"><VerticalLayout>"
    L"<List name=\"list\"/><TreeViewEx name=\"treeex\"/><TreeView name=\"tree\"/>"
    L"</VerticalLayout></Window>";

class CBenchWnd : public WindowImplBase {
 protected:
  CDuiString GetSkinFolder() override { return L"/"; }
  // Returns the layout itself in place of a file name; duilib reads text that starts with "<" as
  // XML.
  CDuiString GetSkinFile() override { return kLayout; }
  LPCTSTR GetWindowClassName() const override { return L"BenchWnd"; }
};

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Best of three: each run starts from an empty control.
double Best(const std::function<void()>& reset, const std::function<void()>& work) {
  // Larger than any real time, so the first run always replaces it. reset runs outside the
  // measured part, and the content of the last run stays in the control.
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    reset();
    best = std::min(best, Milliseconds(work));
  }
  return best;
}

// Returns a new row that already owns its four labels; the caller passes it on to a list, which
// then owns it.
CListHBoxElementUI* MakeRow(int i) {
  auto* row = new CListHBoxElementUI();
  row->SetFixedHeight(30);
  const std::wstring texts[] = {std::to_wstring(i), L"P" + std::to_wstring(100000 + i), L"Person " + std::to_wstring(i),
                                L"Department"};
  for (const auto& t : texts) {
    auto* label = new CLabelUI();
    // The attribute text is parsed again for each label, so the list figure includes 40,000 such
    // parses at the default size.
    label->SetAttributeList(L"textpadding=\"16,0,0,0\" font=\"3\" endellipsis=\"true\"");
    label->SetText(t.c_str());
    row->Add(label);
  }
  return row;
}

constexpr wchar_t kCheckBoxStyle[] =
    L"height=\"26\" width=\"29\" normalimage=\"file='ButtonCheckboxOff.png' dest='10,6,24,20'\" "
    L"selectedimage=\"file='ButtonCheckboxON.png' dest='10,6,24,20'\"";

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number. The lower limit of 1 also keeps the division below
  // from dividing by zero.
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int departments = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  // Integer division can lose persons: 1000 rows in 300 departments give 3 each, 900 in all. The
  // reports therefore print the product and not rows.
  const int perDepartment = std::max(1, rows / departments);

  CBenchWnd wnd;
  // Creating the window builds the controls from kLayout, so FindControl can work only after this.
  if (!wnd.CreateDuiWindow(nullptr, L"Bench", WS_POPUP)) {
    std::fprintf(stderr, "bench_toolkit: the window could not be made\n");
    return 1;
  }
  CPaintManagerUI* pm = wnd.GetPaintManager();
  auto* list = static_cast<CListUI*>(pm->FindControl(L"list"));
  auto* treeEx = static_cast<CTreeViewExUI*>(pm->FindControl(L"treeex"));
  auto* tree = static_cast<CTreeViewUI*>(pm->FindControl(L"tree"));

  const double listMs = Best([&] { list->RemoveAll(); }, [&] {
    for (int i = 0; i < rows; ++i) list->Add(MakeRow(i));
  });
  // Uses the rows left by the last list run. It is measured once, not through Best, because only
  // the first layout over the filled list is wanted.
  const double layoutMs = Milliseconds([&] {
    pm->NeedUpdate();
    pm->UpdateLayout();
  });

  // person runs on across departments, so each person's name is unique, and it starts at 0 again
  // in each run. A node inserted under nullptr is a top-level one.
  const double treeExMs = Best([&] { treeEx->RemoveAll(); }, [&] {
    int person = 0;
    for (int d = 0; d < departments; ++d) {
      CTreeNodeData* dept = treeEx->InsertNode(nullptr, (L"Department " + std::to_wstring(d)).c_str());
      dept->SetCheckBoxAttributeList(kCheckBoxStyle);
      dept->SetCheckBoxName(L"checkbox_tree_item");
      dept->SetHeight(26);
      dept->SetTextAttributeList(L"font=\"3\"");
      for (int p = 0; p < perDepartment; ++p, ++person) {
        CTreeNodeData* node = treeEx->InsertNode(dept, (L"Person " + std::to_wstring(person)).c_str());
        node->SetCheckBoxAttributeList(kCheckBoxStyle);
        node->SetCheckBoxName(L"checkbox_tree_item");
        node->SetHeight(26);
        node->SetTextAttributeList(L"font=\"3\"");
      }
    }
  });

  // Here each node is a control made by the caller. The department joins the tree before its
  // persons, so each AddChildNode works on a node already in place.
  const double treeMs = Best([&] { tree->RemoveAll(); }, [&] {
    for (int d = 0; d < departments; ++d) {
      auto* dept = new CTreeNodeUI();
      dept->SetItemText((L"Department " + std::to_wstring(d)).c_str());
      tree->Add(dept);
      for (int p = 0; p < perDepartment; ++p) {
        auto* node = new CTreeNodeUI();
        node->SetItemText(L"Person");
        dept->AddChildNode(node);
      }
    }
  });

  std::printf("list: %d rows appended: %.1f ms; first layout of the list window: %.1f ms\n", rows, listMs, layoutMs);
  std::printf("check tree (CTreeViewExUI): %d persons in %d departments: %.1f ms\n", perDepartment * departments,
              departments, treeExMs);
  // The count is of persons only and leaves out the department nodes. This figure and the layout
  // time are printed without a goal.
  std::printf("folder tree (CTreeViewUI): %d nodes in %d departments: %.1f ms\n", perDepartment * departments,
              departments, treeMs);
  using orvo::bench::Goal;
  using orvo::bench::Text;
  Goal(Text("list of %d rows appended", rows), Text("%.1f ms", listMs), "< 300 ms", listMs < 300);
  Goal(Text("check tree of %d persons in %d departments built", perDepartment * departments, departments),
       Text("%.1f ms", treeExMs), "< 300 ms", treeExMs < 300);
  return orvo::bench::GoalExitCode();
}
