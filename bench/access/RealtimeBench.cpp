// The realtime door monitor at a site of 1,000 devices: the real ORVOServices
// with 1,000 simulated devices connected (online) that have reported their
// inputs, and the access module in a headless window of this process over
// the same database, 330 doors a page (what one request carries). Prints
// for each figure the median and the slowest of the runs:
// - a page load (every tile rebuilt from the database), page 1, and the
//   same with the layout of the grid that follows it;
// - paging to the next page;
// - the 5-second refresh of the online marks;
// - the door-mode result dialog listing every relay of every device, and
//   the reading of those devices it starts with.
// The goal: a page refreshes in < 50 ms (the median of the page load).
//
//   bench_realtime [devices=1000] [runs=15]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "core/db/ThreadDB.h"
#include "data/device/DeviceManager.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/access/OpendoorDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/win/Process.h"
#include "tests/gui/access/AccessHostWnd.h"
#include "tests/support/WindowTestSupport.h"

namespace {

using orvo::bench::Clock;

struct Figure {
  double median = 0;
  double slowest = 0;
};

Figure Measure(int runs, const std::function<void()>& before, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void Print(const char* what, const Figure& f) {
  std::printf("%-58s median %7.1f ms   slowest %7.1f ms\n", what, f.median, f.slowest);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  orvo::bench::RaiseOpenFileLimit();

  // The site: devices with names and four relays each, online at the
  // service, each having reported its inputs.
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, count);
  folder.Exec("UPDATE Devices SET LocationName='Door ' || ID;");
  for (const char* type : {"RelayTypeA", "RelayTypeB", "RelayTypeC", "RelayTypeSA"}) {
    folder.Exec(std::string("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, '") + type + "', '" +
                type + "' FROM Devices;");
  }
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int refused = 0;
  auto devices = orvo::bench::ConnectDevices(folder, tcpPort, count, 6000, &refused);
  for (size_t i = 0; i < devices.size(); ++i) {
    const char* inputs[] = {"0000", "0101", "1111", "0011"};
    devices[i]->SendMessage(0x19A, "ReportInputStatus", {{"Input", inputs[i % 4]}});
  }
  for (int waited = 0; waited < 30000; waited += 200) {
    if (orvo::bench::QueryInt(folder, "SELECT COUNT(*) FROM DeviceInputStatus") >= count - refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int online = orvo::bench::QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1");
  const int inputs = orvo::bench::QueryInt(folder, "SELECT COUNT(*) FROM DeviceInputStatus");
  std::printf("devices: %d, online: %d, with inputs: %d\n", count, online, inputs);

  // The module, headless, over the same database.
  for (const char* source : {ORVO_SKIN_SOURCE, ORVO_ACCESS_TEST_DATA}) {
    gui_test::CopyLayouts(source, folder.Root() / "skin");
  }
  orvo::process::SetExecutablePathForTesting(CString::FromUtf8((folder.Root() / "ORVO").string()).GetString());

  access_test::CAccessHostWnd host(nullptr, 1920, 1000);
  orvo::ui::testing::UIDriver ui(host.Manager());
  ui.Layout();
  orvo::ui::testing::FireTimer(host.GetHWND(), kRealtimeLayoutTimerId);
  CAccessRealtimeView* page = host.Access()->GetRealtimePage();
  auto* combo = static_cast<CComboExUI*>(ui.Find(kRealtimeComboPage));
  int index330 = -1;
  for (int i = 0; combo && i < combo->GetCount(); ++i) {
    if (combo->GetItemAt(i)->GetText() == L"330/Page") index330 = i;
  }
  if (!page || index330 < 0 || !ui.ChooseItem(kRealtimeComboPage, index330)) {
    std::fprintf(stderr, "bench_realtime: the page could not be set up\n");
    return 1;
  }
  std::printf("page: %d tiles in %d columns, %d pages\n", page->GetGrid()->GetCount(), page->GetAppliedColumns(),
              page->GetPageCount());

  const Figure load = Measure(runs, nullptr, [&] { page->Refresh(); });
  Print("page load, 330 doors", load);
  Print("page load and layout, 330 doors", Measure(runs, nullptr, [&] {
          page->Refresh();
          ui.Layout();
        }));
  Print("next page (330 doors)", Measure(runs, [&] { ui.Click(kRealtimeBtnFirstPage); },
                                         [&] { ui.Click(kRealtimeBtnNextPage); }));
  Print("online refresh (timer 102), 330 doors",
        Measure(runs, nullptr, [&] { orvo::ui::testing::FireTimer(host.GetHWND(), kRealtimeRefreshTimerId); }));

  // The door-mode result of every device (four relays each).
  std::vector<CString> all;
  for (int id = 1; id <= count; ++id) all.push_back(CString(std::to_wstring(id)));
  std::vector<RemoteControlAck> acks;
  for (int id = 1; id <= count; ++id) {
    RemoteControlAck ack{};
    ack.DeviceID = id;
    ack.RelayResult[0] = 1;
    acks.push_back(ack);
  }
  size_t rows = 0;
  Print("door-mode result dialog, every relay of every device", Measure(std::min(runs, 5), nullptr, [&] {
          COpendoorDlg dlg(host.GetHWND(), kResultAlwaysOpen);
          dlg.SetResults(acks, all, all, 0);
          orvo::ui::PostTask(std::this_thread::get_id(), [] {
            if (HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr)) PostMessageW(h, WM_CLOSE, 0, 0);
          });
          dlg.ShowModal();
          rows = dlg.GetRows().size();
        }));
  std::printf("result rows: %zu\n", rows);
  std::vector<int> ids;
  for (int id = 1; id <= count; ++id) ids.push_back(id);
  Print("of which: every device with its relays read by ID", Measure(std::min(runs, 5), nullptr, [&] {
          CDeviceManager::GetInstance()->GetDevicesByIDs(ids);
        }));
  orvo::bench::Goal(orvo::bench::Text("realtime page load of 330 doors, %d devices online", online),
                    orvo::bench::Text("%.1f ms", load.median), "< 50 ms", load.median < 50);

  for (auto& device : devices) device->Stop();
  CloseThreadDB();
  service.Terminate();
  return orvo::bench::GoalExitCode();
}
