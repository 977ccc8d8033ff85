// The personnel page of a large site: 50,000 persons in 200 departments
// (a root, 9 divisions, 190 teams). Figures: the page opened (window built,
// department tree with a count per node, first page of persons with its
// count) the first time and again; choosing a division (its 23 departments
// as the filter) and the root (all 200); a search over every person; the
// last page.
//
// Goal: the page opens in < 300 ms, the first time and again.
//
// Usage: bench_personnel [persons]   (default 50000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/Goal.h"
#include "core/db/ThreadDB.h"
#include "data/account/Account.h"
#include "gui/shell/framework/ControlNames.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/gui/shell/personnel/PersonnelHostWnd.h"
#include "tests/support/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A root, 9 divisions and 190 teams (22 in the first division, 21 in the
// others): 200 departments.
constexpr int kDivisions = 9;
// The first division takes the odd team: 22 + 8 x 21 = 190. With the root and the 9 divisions that
// makes 200, and choosing the first division covers 1 + 22 = 23 departments.
int TeamsOf(int division) { return division == 0 ? 22 : 21; }

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes the departments row by row and the persons with one statement, all in a single
// transaction, so that SQLite does not commit each insert on its own.
void Fill(int persons) {
  auto db = GetThreadDB();
  db->ExecuteDML(L"BEGIN");
  db->ExecuteDML(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0)");
  int id = 2;
  std::vector<int> teams;
  for (int d = 0; d < kDivisions; ++d) {
    // A division takes its number before its teams do, so the numbers run depth first: division 2
    // with teams 3 to 24, then division 25 with teams 26 to 46. The teams need the division's
    // number as their parent.
    const int division = id++;
    db->ExecuteDML((L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(division) +
                    L", 'Division " + std::to_wstring(d + 1) + L"', 1, 0)")
                       .c_str());
    for (int t = 0; t < TeamsOf(d); ++t) {
      teams.push_back(id);
      db->ExecuteDML((L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(id++) +
                      L", 'Team " + std::to_wstring(d + 1) + L"." + std::to_wstring(t + 1) + L"', " +
                      std::to_wstring(division) + L", 1)")
                         .c_str());
    }
  }
  // Persons spread over the teams, with texts of a real register.
  std::wstring teamList;
  for (int t : teams) teamList += (teamList.empty() ? L"" : L",") + std::to_wstring(t);
  // Numbers the teams from 0 (row_number() starts at 1), to match the remainder that picks a
  // person's team below. The table is temporary: it belongs to this connection and never enters
  // the database file.
  db->ExecuteDML((L"CREATE TEMP TABLE teams AS SELECT value AS id, row_number() OVER () - 1 AS n FROM "
                  L"json_each('[" + teamList + L"]')")
                     .c_str());
  // The recursive query counts i from 1 to the number of persons, and person i joins the team
  // numbered i % 190. For 50,000 persons, 190 x 263 + 30, teams 1 to 30 get 264 persons and the
  // others 263.
  db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_wstring(persons) +
                  L") INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, Avatar, [Desc]) "
                  L"SELECT printf('E%06d', i), 'Person ' || i, (SELECT id FROM teams WHERE n = i % " +
                  std::to_wstring(teams.size()) +
                  L"), i % 32, printf('E%06d.jpg', i), datetime('2020-01-01', '+' || (i % 1500) || ' days') FROM n")
                     .c_str());
  db->ExecuteDML(L"COMMIT");
}

// Returns the milliseconds of each run in the order they ran; the work is repeated without any
// reset between runs, so it must bring about its own starting state.
template <class Work>
std::vector<double> Time(int runs, Work work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    times.push_back(Millis(Clock::now() - start));
  }
  return times;
}

// Sorts its own copy. Of 5 times it takes index 2, the third smallest; of an even number, the
// upper of the middle two. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int persons = argc > 1 ? std::atoi(argv[1]) : 50000;
  // mkdtemp replaces the six X in place, so the name has to be a writable string, and it is read
  // as the folder only afterwards.
  std::string pattern = (fs::temp_directory_path() / "orvo-bench-personnel-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  gui_test::CopyLayouts(ORVO_BENCH_SKIN_SOURCE, dir / "skin");
  fs::create_directories(dir / "DB");
  fs::copy_file(ORVO_BENCH_HOST_LAYOUT, dir / "skin" / "PersonnelHostWnd.xml");
  fs::copy_file(ORVO_BENCH_DB_TEMPLATE, dir / "DB" / "ORVO.db");
  // Must come before Fill, which opens the database: from here on the program's own path lies in
  // the temporary folder, beside the skin and DB folders just laid out.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));

  const auto fillStart = Clock::now();
  Fill(persons);
  std::printf("filled %d persons in %d departments in %.0f ms\n", persons,
              static_cast<int>(CAccountManager::GetInstance()->GetDepartmentNames().size()),
              Millis(Clock::now() - fillStart));
  // A settled database (its log written back), and the connection the
  // program opened at start-up, long before the page.
  GetThreadDB()->ExecuteDML(L"PRAGMA wal_checkpoint(TRUNCATE)");
  CloseThreadDB();
  GetThreadDB();

  {
    // The inner scope destroys the window before the connection is closed and the folder removed.
    CPersonnelHostWnd wnd;
    const auto start = Clock::now();
    wnd.CreateDuiWindow(nullptr, L"Personnel", WS_POPUP | WS_VISIBLE);
    const double built = Millis(Clock::now() - start);
    wnd.View()->Refresh();
    // Counted from the same start as the layout time, so this figure includes it.
    const double first = Millis(Clock::now() - start);
    std::printf("window and page layout built: %.1f ms\n", built);
    CPaintManagerUI* pm = wnd.GetPaintManager();
    const CDuiString shown = pm->FindControl(kPersonnelLabPageCount)->GetText();
    std::printf("page opened the first time (window, tree, first page): %.1f ms (%ls persons, %d tree rows)\n", first,
                shown.GetString(), static_cast<CListUI*>(pm->FindControl(kPersonnelTree))->GetCount());
    // The window stays, so these runs time the refresh alone.
    const double again = Median(Time(5, [&] { wnd.View()->Refresh(); }));
    std::printf("page opened again (tree and first page), median of 5: %.1f ms\n", again);

    auto* tree = static_cast<CTreeViewUI*>(pm->FindControl(kPersonnelTree));
    // Deselects first, so that each run is a real change of selection; otherwise the later runs
    // would find the row already selected.
    auto choose = [&](int row) {
      tree->SelectItem(-1, false, false);
      tree->SelectItem(row, false, true);
    };
    const double division = Median(Time(5, [&] { choose(1); }));  // Division 1 with its 22 teams
    std::printf("division chosen (23 departments), median of 5: %.1f ms (%ls persons)\n", division,
                pm->FindControl(kPersonnelLabPageCount)->GetText().GetString());
    // Chosen after the division, the root stays selected for the search and the paging below.
    const double root = Median(Time(5, [&] { choose(0); }));  // every department
    std::printf("root chosen (200 departments), median of 5: %.1f ms (%ls persons)\n", root,
                pm->FindControl(kPersonnelLabPageCount)->GetText().GetString());

    auto* search = static_cast<CEditUI*>(pm->FindControl(kPersonnelEditSearch));
    // Among the default 50,000 names this text occurs in 11: Person 4999 and Person 49990 to
    // 49999. It is set outside the timing, which covers the button alone.
    search->SetText(L"Person 4999");
    const double searched = Median(Time(5, [&] { pm->FindControl(kPersonnelBtnSearch)->Activate(); }));
    std::printf("search over every person (root chosen), median of 5: %.1f ms (%ls found)\n", searched,
                pm->FindControl(kPersonnelLabPageCount)->GetText().GetString());
    // Clears the search, untimed, so that the paging runs over the full list again.
    search->SetText(L"");
    pm->FindControl(kPersonnelBtnSearch)->Activate();
    // Each run returns to the first page, since the run before ended on the last one; the figure
    // therefore covers both page changes.
    const double last = Median(Time(5, [&] {
      pm->FindControl(kPersonnelBtnFirstPage)->Activate();
      pm->FindControl(kPersonnelBtnLastPage)->Activate();
    }));
    std::printf("first page then last page (root chosen), median of 5: %.1f ms (%ls)\n", last,
                pm->FindControl(kPersonnelLabCurrentPage)->GetText().GetString());
    using orvo::bench::Goal;
    using orvo::bench::Text;
    // Only the two openings are held to a goal; the other figures are just printed.
    Goal(Text("personnel page of %d persons opened the first time", persons), Text("%.1f ms", first), "< 300 ms",
         first < 300.0);
    Goal(Text("personnel page of %d persons opened again (median of 5)", persons), Text("%.1f ms", again), "< 300 ms",
         again < 300.0);
  }
  CloseThreadDB();
  orvo::process::SetExecutablePathForTesting(L"");
  // With an error code the removal does not throw, and a folder left behind does not change the
  // exit code.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return orvo::bench::GoalExitCode();
}
