// The authority group dialog at a large site, headless: 10,000 persons in
// 100 departments (ten top departments of nine sub-departments each) and
// 1,000 devices with six relays each, over a fresh database in a temporary
// program folder. Measured from the dialog's construction until its modal
// loop runs (the window, the first device page, the whole person tree and
// the chosen-person list built):
// - a new group;
// - an existing group of 2,000 persons and 200 devices;
// and the rebuild of the chosen list when one more person is ticked in
// that group. The first opening of the process is shown on its own (it also
// grows the heap by the tree's ≈60 MB, which the program's main window has
// done long before anyone opens the dialog); each other figure is the
// median and the slowest of the runs. The goal: the dialog opens in
// < 500 ms (the median, for a new group and for the existing one).
//
//   bench_authority_group [persons=10000] [devices=1000] [runs=7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/Goal.h"
#include "core/db/ThreadDB.h"
#include "gui/access/AuthorityGroupDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/WindowTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::UIDriver;

constexpr double kGoalMs = 500;

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

struct Figure {
  double median = 0;
  double slowest = 0;
};

Figure Summary(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void Print(const char* what, const Figure& f) {
  std::printf("%-62s median %7.1f ms   slowest %7.1f ms\n", what, f.median, f.slowest);
  std::fflush(stdout);
}

// The site: departments, persons, devices with relays, and one large group.
int MakeSite(int persons, int devices) {
  GetThreadDB()->ExecuteDML(L"BEGIN");
  Exec(L"INSERT INTO Schedule (Name, Type, Weekly, TimeStart, TimeEnd) VALUES ('Office', 1, '12345', '08:00:00', "
       L"'18:00:00')");
  std::vector<int> leaves;
  for (int top = 0; top < 10; ++top) {
    const int topId = 1000 + top * 10;
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(topId) + L", 'Division " +
         std::to_wstring(top + 1) + L"', 0, 0)");
    leaves.push_back(topId);
    for (int sub = 1; sub <= 9; ++sub) {
      Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(topId + sub) +
           L", 'Team " + std::to_wstring(top + 1) + L"." + std::to_wstring(sub) + L"', " + std::to_wstring(topId) +
           L", 1)");
      leaves.push_back(topId + sub);
    }
  }
  for (int p = 0; p < persons; ++p) {
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID, MetaTime) VALUES ('E" + std::to_wstring(100000 + p) +
         L"', 'Person " + std::to_wstring(p) + L"', " + std::to_wstring(leaves[p % leaves.size()]) + L", 0)");
  }
  const wchar_t* relays[] = {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC", L"RelayTypeD", L"RelayTypeSA", L"RelayTypeSB"};
  for (int d = 0; d < devices; ++d) {
    wchar_t mac[32];
    std::swprintf(mac, 32, L"0C11050%05X", d);
    Exec(L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (1, '10.0." + std::to_wstring(d / 250) +
         L"." + std::to_wstring(d % 250 + 1) + L"', '" + mac + L"', 'Door " + std::to_wstring(d + 1) + L"', 'ABC-100')");
    const std::wstring id = std::to_wstring(GetThreadDB()->LastInsertRowId());
    for (const wchar_t* type : relays) {
      Exec(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + L", '" + type + L"', '" +
           type + L"')");
    }
  }
  Exec(L"INSERT INTO Authority (Name) VALUES ('Everyone of the first floors')");
  const int group = static_cast<int>(GetThreadDB()->LastInsertRowId());
  const std::wstring g = std::to_wstring(group);
  Exec(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, " + g + L")");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, " + g + L" FROM User WHERE ID % 5 = 0");
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) SELECT ID, " + g +
       L", '15', '3' FROM Devices WHERE ID % 5 = 0");
  GetThreadDB()->ExecuteDML(L"COMMIT");
  return group;
}

// Opens the dialog of a group; answers the milliseconds until its modal
// loop ran and, when `tick` is given, the milliseconds of that work inside.
double Open(int group, double* tick = nullptr, const std::function<void(CAuthorityGroupDlg&)>& work = {}) {
  double opened = 0;
  const auto start = Clock::now();
  CAuthorityGroupDlg dialog(group, nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    opened = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (work) {
      const auto before = Clock::now();
      work(dialog);
      if (tick) *tick = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    }
    dlg.Click(L"btn_cancel");
  });
  dialog.ShowModal();
  return opened;
}

}  // namespace

int main(int argc, char** argv) {
  const int persons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int devices = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

  orvo::testing::TempProgramFolder folder;
  gui_test::CopyLayouts(ORVO_SKIN_SOURCE, folder.Root() / "skin");
  Headless().Reset();
  Headless().SetModalTimeout(60000);
  const int group = MakeSite(persons, devices);
  std::printf("bench_authority_group: %d persons in 100 departments, %d devices, group of %d persons, %d runs\n",
              persons, devices, persons / 5, runs);

  // The first opening of the process reads the layouts and draws nothing
  // yet; it is told apart from the rest.
  const double first = Open(0);
  std::printf("%-62s %7.1f ms\n", "dialog opens, new group, first time in the process", first);
  std::vector<double> fresh, existing, ticks;
  for (int run = 0; run < runs; ++run) {
    fresh.push_back(Open(0));
    double tick = 0;
    existing.push_back(Open(group, &tick, [](CAuthorityGroupDlg& dialog) {
      CTreeNodeData* node = dialog.FindPersonNode(1);
      if (node) node->GetCheckBox()->Activate();
    }));
    ticks.push_back(tick);
  }
  const Figure a = Summary(fresh);
  const Figure b = Summary(existing);
  Print("dialog opens, new group", a);
  Print("dialog opens, group of 2,000 persons and 200 devices", b);
  Print("one more person ticked (chosen list rebuilt)", Summary(ticks));
  using orvo::bench::Goal;
  using orvo::bench::Text;
  const std::string goal = Text("< %.0f ms", kGoalMs);
  Goal(Text("authority group dialog opens, new group, %d persons and %d devices", persons, devices),
       Text("%.1f ms", a.median), goal, a.median < kGoalMs);
  Goal(Text("authority group dialog opens, group of %d persons, %d persons and %d devices", persons / 5, persons,
            devices),
       Text("%.1f ms", b.median), goal, b.median < kGoalMs);
  Headless().Reset();
  return orvo::bench::GoalExitCode();
}
