// The cases of bench_workload on which stored events a device's event is
// taken for a resend of: only those whose answers may not have reached the
// device, however many there are.
//
//   resend-burst-160,    a registered device sends a burst of 160 (300,
//   resend-burst-300,    5,000) events at once (each a Seq, Time and person
//   resend-burst-5000    of its own) and reads none of the answers; once
//                        they are stored (or nothing more is stored for
//                        10 s; 120 s at most) its connection is reset
//                        (SO_LINGER 0), the answers unread in its socket; it
//                        connects again and sends the whole burst again,
//                        then, as long as some have no "0", those again,
//                        each time on a new connection once nothing more is
//                        answered for 2 s (300 s at most): "rows per event"
//                        (1 each; the worst is printed);
//   renumbered-events    devices whose new events equal old ones in Seq,
//                        Time and content, each sending one event at a
//                        time, the next 50 ms after the answer: one without
//                        a set clock (Time 0) that numbers its 8 events
//                        afresh after a restart, one whose clock starts from
//                        the same value at each power-up (4 events), each
//                        twice: restarting (a reset) after reading its last
//                        answer, and restarting right after sending its last
//                        event, unanswered, which it sends again first once
//                        back; and a device of 8 events (Time 0) deleted by
//                        the desktop program and registered again after its
//                        restart. Back, each makes the same events again:
//                        "new events lost" (new events not stored, but one
//                        equal in every field to the last answered before
//                        its connection ended, which may be taken for its
//                        resend: 0) and "stored twice" (events sent again
//                        stored a second time: 0).
#include "bench/workload/ResendCases.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/ipc/IPCMsg.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

namespace {

constexpr int kClockStart = 1714557600;

// A device's events Seq 1..count, event s naming the person prefix<s> at
// Time time(s).
std::vector<Event> Events(int count, const std::string& prefix, const std::function<int(int)>& time) {
  std::vector<Event> events;
  for (int seq = 1; seq <= count; ++seq) events.push_back(Named(seq, time(seq), prefix + std::to_string(seq)));
  return events;
}

// ---- resend-burst ----

}  // namespace

void ResendBurst(int count) {
  const std::string name = "resend-burst-" + std::to_string(count);
  constexpr double kStoreLimitSeconds = 120;
  constexpr double kStillSeconds = 10;
  constexpr double kAnswerLimitSeconds = 300;
  constexpr int kRounds = 100;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  const SimDeviceConfig config = site.Config(n);
  const std::vector<Event> events = Events(count, "R", [](int seq) { return kClockStart + seq; });
  std::string burst;
  for (const Event& e : events) burst += Frame(e);

  auto silent = std::make_unique<orvo::sim::SilentConnection>(config);
  if (!silent->Open()) return Fail(name, "the device could not connect");
  silent->Write(orvo::sim::StatusFrame(config));
  if (!site.WaitOnline(n, 1, 1, 20)) return Fail(name, "the device did not come online");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The status report went first (its thread is done once it is written).
  silent->Reset();
  silent = std::make_unique<orvo::sim::SilentConnection>(config);
  if (!silent->Open()) return Fail(name, "the device could not connect");
  silent->Write(orvo::sim::StatusFrame(config) + burst);
  const auto sent = Clock::now();
  long stored = 0;
  auto lastChange = Clock::now();
  while (site.Alive() && stored < count && Since(sent) < kStoreLimitSeconds && Since(lastChange) < kStillSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = Rows(site, n);
    if (now != stored) lastChange = Clock::now();
    stored = now;
  }
  const double storedAfter = Since(sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last answers go out
  const int unread = silent->Waiting();
  silent->Reset();
  std::printf("%s: %ld of %d events stored %.1f s after the burst; %d bytes of answers unread when the connection "
              "was reset\n",
              name.c_str(), stored, count, storedAfter, unread);
  if (!WaitOffline(site, n, 30)) return Fail(name, "the service did not end the reset connection");

  // Back on a new connection the device sends the whole burst again, then,
  // as long as some have no "0", those again, each time on a new connection
  // once nothing more is answered on the last one (the service drops what
  // a connection sends beyond what it may hold: the device sends it again).
  std::set<int> zero;
  const auto resent = Clock::now();
  int rounds = 0;
  while (site.Alive() && static_cast<int>(zero.size()) < count && rounds < kRounds &&
         Since(resent) < kAnswerLimitSeconds) {
    ++rounds;
    std::unique_ptr<SimDevice> again = site.Connect(n, name);
    if (!again) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string bytes;
    for (const Event& e : events) {
      if (zero.count(e.seq) == 0) bytes += Frame(e);
    }
    std::thread writer([&] { again->SendRaw(bytes.data(), bytes.size()); });
    size_t seen = zero.size();
    auto changed = Clock::now();
    while (site.Alive() && static_cast<int>(zero.size()) < count && Since(changed) < kStillSeconds / 5 &&
           Since(resent) < kAnswerLimitSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const orvo::sim::SimMessage& m : again->Received()) {
        if (m.type == "Ack" && m.Param("Result") == "0") zero.insert(std::atoi(m.Param("MsgSeq").c_str()));
      }
      if (zero.size() != seen) changed = Clock::now();
      seen = zero.size();
    }
    writer.join();
    again->SendAndEnd("", SimDevice::End::kReset);
    again.reset();
    if (!WaitOffline(site, n, 30)) return Fail(name, "the service did not end the reset connection");
  }
  std::printf("%s: the burst sent again on %d connections: %zu of %d answered 0 within %.1f s\n", name.c_str(),
              rounds, zero.size(), count, Since(resent));
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();

  const std::map<std::string, long> rows = RowsByPerson(site, n);
  long worst = 0;
  int once = 0, more = 0, none = 0;
  for (const Event& e : events) {
    const auto found = rows.find(e.person);
    const long c = found == rows.end() ? 0 : found->second;
    worst = std::max(worst, c);
    once += c == 1 ? 1 : 0;
    more += c > 1 ? 1 : 0;
    none += c == 0 ? 1 : 0;
  }
  Goal(name + " rows per event",
       Text("worst %ld; %d of %d events stored once, %d more than once, %d not at all", worst, once, count, more,
            none),
       "1 each", once == count);
}

void RenumberedEvents() {
  const std::string name = "renumbered-events";
  struct Case {
    const char* what;
    int events;
    bool clock;    // Time from the same value at each power-up, else 0
    bool unread;   // the last event's answer unread: sent again first once back
    bool deleted;  // deleted by the desktop program and registered again after the restart
  };
  const Case cases[] = {
      {"no clock, last answer read", 8, false, false, false},
      {"no clock, last answer unread", 8, false, true, false},
      {"clock from the same value, last answer read", 4, true, false, false},
      {"clock from the same value, last answer unread", 4, true, true, false},
      {"deleted and registered again", 8, false, false, true},
  };
  constexpr int kAnswerMs = 10000;
  constexpr auto kPause = std::chrono::milliseconds(50);
  const int count = static_cast<int>(std::size(cases));
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, count);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (link.Open(10) < 0) return Fail(name, "the desktop link could not be opened");

  int lostAll = 0, twiceAll = 0, newAll = 0, resentAll = 0, takenAll = 0;
  for (int c = 0; c < count; ++c) {
    const Case& k = cases[c];
    const int n = kLoadFirst + c;
    const std::vector<Event> events =
        Events(k.events, "E" + std::to_string(c) + "-", [&](int seq) { return k.clock ? kClockStart + seq : 0; });
    // Sends one event and waits for its answer "0"; false when none came.
    const auto send = [&](SimDevice& device, const Event& e) {
      const std::string frame = Frame(e);
      if (device.SendRaw(frame.data(), frame.size()) != 0) return false;
      const bool answered = device.WaitFor(
          [&](const orvo::sim::SimMessage& m) {
            return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(e.seq) && m.Param("Result") == "0";
          },
          kAnswerMs);
      std::this_thread::sleep_for(kPause);
      return answered;
    };
    std::unique_ptr<SimDevice> device = site.Connect(n, name);
    if (!device) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool ok = true;
    for (size_t i = 0; i + 1 < events.size() && ok; ++i) ok = send(*device, events[i]);
    if (k.unread) {
      ok = ok && device->SendAndEnd(Frame(events.back()), SimDevice::End::kReset) == 0;
    } else {
      ok = ok && send(*device, events.back()) && device->SendAndEnd("", SimDevice::End::kReset) == 0;
    }
    device.reset();
    if (!ok) return Fail(name, Text("%s: an event was not answered 0", k.what));
    if (!WaitOffline(site, n, 30)) return Fail(name, Text("%s: the service did not end the connection", k.what));
    if (k.deleted) {
      site.Folder().Exec("DELETE FROM Devices WHERE Mac = '" + Key(n) + "';");
      const std::string key = Key(n);
      if (!link.Send(MSG_C2S_DELETE_DEVICE, std::string(key.c_str(), key.size() + 1))) {
        return Fail(name, "the deletion could not be told");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
    }
    device = site.Connect(n, name);
    if (!device) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (k.unread) ok = send(*device, events.back());
    for (size_t i = 0; i < events.size() && ok; ++i) ok = send(*device, events[i]);
    device.reset();
    if (!ok) return Fail(name, Text("%s: an event was not answered 0 once back", k.what));

    // Each person's rows: the old event and the new one, 2; the last one's
    // new event may be taken for its resend when its answer was read
    // before the restart.
    const std::map<std::string, long> rows = RowsByPerson(site, n);
    int lost = 0, twice = 0, taken = 0;
    for (const Event& e : events) {
      const auto found = rows.find(e.person);
      const long got = found == rows.end() ? 0 : found->second;
      const bool mayBeTaken = &e == &events.back() && !k.unread && !k.deleted;
      if (got == 1 && mayBeTaken) {
        ++taken;
      } else if (got < 2) {
        lost += static_cast<int>(2 - got);
      }
      twice += got > 2 ? static_cast<int>(got - 2) : 0;
    }
    std::printf("%s: %s: %d events before the restart and %d new ones%s; %d new ones not stored, %d taken for the "
                "resend of the last answered before the restart, %d stored twice\n",
                name.c_str(), k.what, k.events, k.events, k.unread ? " (the unanswered last one sent again first)" : "",
                lost, taken, twice);
    lostAll += lost;
    twiceAll += twice;
    takenAll += taken;
    newAll += k.events;
    resentAll += k.unread ? 1 : 0;
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  Goal(name + " new events lost",
       Text("%d of %d new events not stored (besides %d equal in every field to the last answered before the "
            "restart, taken for its resend)",
            lostAll, newAll, takenAll),
       "0", lostAll == 0);
  Goal(name + " stored twice", Text("%d of %d events sent again stored a second time", twiceAll, resentAll), "0",
       twiceAll == 0);
}

}  // namespace orvo::bench::workload
