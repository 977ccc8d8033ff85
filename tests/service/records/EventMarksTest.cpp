// Which stored events a new one is taken for: those received before on its
// own connection, and those whose answers may not have reached their
// devices (svc::CEventMarks), as the connections' receipts, the answers and
// the ends of connections and of the process tell, through the events' own
// transactions (StoreActivities); and how much is kept per device.
#include "service/store/EventMarks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/StringUtil.h"
#include "platform/win/Process.h"
#include "service/records/RecordImport.h"
#include "service/store/EventMarkRows.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WriteLock.h"

namespace {

constexpr wchar_t kDevice[] = L"AABBCCDDEEFF";
constexpr wchar_t kOther[] = L"AABBCCDDEE00";

class EventMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
    svc::CEventMarks::Instance().Reset();
    // The rows of confirmed marks go with the next transaction.
    svc::CEventMarks::Instance().SetConfirmedDelay(std::chrono::milliseconds(0));
    svc::CEventMarks::Instance().SetClockForTesting([this] { return now_; });
    for (const wchar_t* mac : {kDevice, kOther}) Register(mac);
  }
  void TearDown() override {
    CloseThreadDB();
    svc::CEventMarks::Instance().Reset();
    svc::CEventMarks::Instance().SetConfirmedDelay(std::chrono::seconds(1));
    svc::CEventMarks::Instance().SetClockForTesting(nullptr);
    orvo::process::SetExecutablePathForTesting(L"");
  }
  void Register(const wchar_t* mac) {
    folder_.Exec("INSERT INTO Devices (Mac, State) VALUES ('" + CString(mac).ToUtf8() + "', 0);");
  }
  long Count(const std::string& table) { return std::stol(folder_.Query("SELECT COUNT(*) FROM " + table)); }
  // A card event of a device without a set clock (Time 0), numbered Seq.
  static ActivityInfo Event(int seq) {
    ActivityInfo a{};
    a.Type = 4;
    a.AccessMode = 1;
    a.Seq = seq;
    a.Time = 0;
    SafeWcscpy(a.PerID, 64, L"P1");
    SafeWcscpy(a.Relay, 32, L"1");
    return a;
  }
  // Afresh (no row, nothing known), a backlog of Event(1) to Event(count)
  // stored as received on connection 1 from tick + 1 on (tick counts on).
  std::vector<ActivityEvent> FreshBacklog(int count, uint64_t* tick) {
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM EventMarks;");
    svc::CEventMarks::Instance().Reset();
    std::vector<ActivityEvent> backlog;
    for (int seq = 1; seq <= count; ++seq) backlog.push_back({Event(seq), CString(kDevice), 1, ++*tick});
    StoreActivities(backlog, [](size_t, int) {});
    return backlog;
  }
  // Connection 1: a backlog of 200 whose oldest answers were given up, the
  // connection ended with none confirmed.
  void GivenUpBacklog(uint64_t* tick) {
    const std::vector<ActivityEvent> backlog = FreshBacklog(200, tick);
    for (const ActivityEvent& e : backlog) svc::CEventMarks::Instance().Answered(1, &e.received, 1, ++*tick, false);
    svc::CEventMarks::Instance().ConnectionEnded(1);
  }
  // The event comes on the connection, in a transaction kept or rolled back.
  static void StoreOne(int seq, uint64_t connection, uint64_t received, bool rolledBack = false) {
    if (rolledBack) sqlite3_commit_hook(GetThreadDB()->Handle(), [](void*) { return 1; }, nullptr);
    StoreActivities(std::vector<ActivityEvent>{{Event(seq), CString(kDevice), connection, received}},
                    [](size_t, int) {});
    sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
  }
  orvo::test::ProgramFolder folder_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// One thing that happens, in a case's order.
struct Step {
  enum Kind {
    kStore,          // the event (seq) comes on connection, received at tick
    kStoreRefused,   // the same, its transaction's commit refused
    kAnswered,       // the answer to the frame received at tick left on connection at sent
    kAnsweredBehind, // the same, more of the device's bytes waiting uncut when it left
    kReceived,       // a frame of the connection received at tick is handled
    kCut,            // a frame of the connection is cut at tick (told by the TCP server)
    kCutTimed,       // the same, a frame the device sends on a timer (its heartbeat)
    kEnded,          // the connection ended
    kLater,          // 3 s pass
    kNewProcess,     // the process ends and starts again
    kWriteConfirmed, // the rows of confirmed marks are deleted (a tick's job)
    kDeleted,        // the device's row is deleted and the desktop program says so
    kDeletedUntold,  // the same, and the service does not hear of it
    kMacChanged,     // the device's MAC is changed to another and back
    kHeld,           // the device holds that many marks (seq): those confirmed are not held
    kLeftBehind,     // the event (seq) of connection, received at tick, comes once its device spoke on a later one
  } kind;
  uint64_t connection = 0;
  uint64_t tick = 0;
  uint64_t sent = 0;
  int seq = 8;
  bool stores = true;  // kStore: a row is added (else it is taken for a resend)
  const wchar_t* mac = kDevice;
};

Step Store(uint64_t connection, uint64_t tick, bool stores, int seq = 8, const wchar_t* mac = kDevice) {
  return {Step::kStore, connection, tick, 0, seq, stores, mac};
}
Step Refused(uint64_t connection, uint64_t tick) { return {Step::kStoreRefused, connection, tick}; }
Step Answered(uint64_t connection, uint64_t tick, uint64_t sent) { return {Step::kAnswered, connection, tick, sent}; }
Step AnsweredBehind(uint64_t connection, uint64_t tick, uint64_t sent) {
  return {Step::kAnsweredBehind, connection, tick, sent};
}
Step Received(uint64_t connection, uint64_t tick) { return {Step::kReceived, connection, tick}; }
Step Cut(uint64_t connection, uint64_t tick) { return {Step::kCut, connection, tick}; }
Step Heartbeat(uint64_t connection, uint64_t tick) { return {Step::kCutTimed, connection, tick}; }
Step Ended(uint64_t connection) { return {Step::kEnded, connection}; }
Step Just(Step::Kind kind) { return {kind}; }
Step Held(int marks) { return {Step::kHeld, 0, 0, 0, marks}; }
Step LeftBehind(uint64_t connection, uint64_t tick, int seq = 8) {
  return {Step::kLeftBehind, connection, tick, 0, seq, false};
}

TEST_F(EventMarksTest, AnEventIsTakenForAResendOnlyOfAStoredEventWhoseAnswerMayNotHaveReachedItsDevice) {
  constexpr uint64_t kFirst = 101, kSecond = 102, kThird = 103;  // connections
  const struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"confirmed: the device sent on the connection after the answer",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Received(kFirst, 3), Held(0), Store(kSecond, 5, true)}},
      {"confirmed by the next event of the connection",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Ended(kFirst), Held(1),
        Store(kSecond, 5, true)}},
      {"in doubt: answered after the last bytes of a connection that ended",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Ended(kFirst), Held(1), Store(kSecond, 5, false)}},
      {"in doubt: the device had sent more before the answer went (a burst)",
       {Store(kFirst, 1, true), Received(kFirst, 2), Answered(kFirst, 1, 3), Received(kFirst, 4), Ended(kFirst),
        Held(1), Store(kSecond, 5, false)}},
      {"a burst's answers confirmed by a clean one after them",
       {Store(kFirst, 1, true), Store(kFirst, 2, true, 9), Answered(kFirst, 1, 3), Answered(kFirst, 2, 4),
        Received(kFirst, 5), Ended(kFirst), Held(0), Store(kSecond, 6, true)}},
      {"a burst's answer confirmed by a frame a while after it went",
       {Store(kFirst, 1, true), Received(kFirst, 2), Answered(kFirst, 1, 3), Just(Step::kLater), Received(kFirst, 4),
        Ended(kFirst), Held(0), Store(kSecond, 5, true)}},
      {"in doubt: never answered",
       {Store(kFirst, 1, true), Ended(kFirst), Held(1), Store(kSecond, 5, false)}},
      {"restarted: its event sent again first, then new ones from 1 on the same connection, equal to it once read",
       {Store(kFirst, 1, true, 2), Answered(kFirst, 1, 2), Ended(kFirst), Store(kSecond, 3, false, 2),
        Answered(kSecond, 3, 4), Store(kSecond, 5, true, 1), Store(kSecond, 6, true, 2), Store(kSecond, 7, false, 2)}},
      {"restarted: its event sent again first, then new ones from 1, then it again on its answer's timeout: a copy",
       {Store(kFirst, 1, true, 8), Ended(kFirst), Store(kSecond, 3, false, 8), Answered(kSecond, 3, 4),
        Store(kSecond, 5, true, 1), Store(kSecond, 6, false, 8), Store(kSecond, 7, true, 2),
        Store(kSecond, 8, false, 8), Store(kSecond, 9, true, 3)}},
      {"sent again after a reset, then again on its timeout as the copy's answer left, and again: a copy each time",
       {Store(kFirst, 1, true, 8), Ended(kFirst), Store(kSecond, 10, false, 8), Answered(kSecond, 10, 11),
        Store(kSecond, 20, false, 8), Answered(kSecond, 20, 21), Store(kSecond, 30, false, 8)}},
      {"in doubt: the same connection sends it again before any answer",
       {Store(kFirst, 1, true), Store(kFirst, 2, false)}},
      {"in doubt: the same connection sent it again before the answer went",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 3), Store(kFirst, 2, false)}},
      {"the same connection sends it again after its answer was had",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Received(kFirst, 3), Store(kFirst, 4, false)}},
      {"the same connection sends it again after its answer left: the copy confirms the answer, and is still one",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, false), Store(kFirst, 4, false)}},
      {"the same connection sends it again after a day's events",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Answered(kFirst, 3, 4),
        Store(kFirst, 5, true, 10), Answered(kFirst, 5, 6), Store(kFirst, 7, false)}},
      {"in doubt: answered while more of the device's bytes waited uncut",
       {Store(kFirst, 1, true), AnsweredBehind(kFirst, 1, 2), Received(kFirst, 3), Ended(kFirst), Held(1),
        Store(kSecond, 5, false)}},
      {"answered while bytes waited, confirmed by a frame a while after it went",
       {Store(kFirst, 1, true), AnsweredBehind(kFirst, 1, 2), Just(Step::kLater), Received(kFirst, 3),
        Ended(kFirst), Held(0), Store(kSecond, 5, true)}},
      {"in doubt: a clean answer followed only by heartbeats (sent on a timer, whatever was read)",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Heartbeat(kFirst, 3), Heartbeat(kFirst, 4), Ended(kFirst),
        Held(1), Store(kSecond, 5, false)}},
      {"a clean answer confirmed by the device's next event after heartbeats",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Heartbeat(kFirst, 3), Store(kFirst, 4, true, 9),
        Ended(kFirst), Held(1), Store(kSecond, 5, true)}},
      {"a clean answer confirmed by a heartbeat a while after it left",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Just(Step::kLater), Heartbeat(kFirst, 3), Ended(kFirst),
        Held(0), Store(kSecond, 5, true)}},
      {"an answer that has not left confirms nothing",
       {Store(kFirst, 1, true), Received(kFirst, 3), Ended(kFirst), Held(1), Store(kSecond, 5, false)}},
      {"an answer that left late is confirmed by a frame after it",
       {Store(kFirst, 1, true), Just(Step::kLater), Answered(kFirst, 1, 4), Received(kFirst, 5), Ended(kFirst),
        Held(0), Store(kSecond, 6, true)}},
      {"in doubt: a connection still open that received nothing since, the event on another",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Held(1), Store(kSecond, 5, false)}},
      {"in doubt: an earlier run's",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Just(Step::kNewProcess), Store(kSecond, 5, false)}},
      {"an earlier run's confirmed mark, its row deleted with the next events",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Received(kFirst, 3), Store(kFirst, 4, true, 9),
        Just(Step::kNewProcess), Store(kSecond, 5, true)}},
      {"an earlier run's confirmed mark, its row deleted on a tick",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Received(kFirst, 3), Just(Step::kWriteConfirmed),
        Just(Step::kNewProcess), Store(kSecond, 5, true)}},
      {"an earlier run's confirmed mark, its row not deleted yet",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Received(kFirst, 3), Just(Step::kNewProcess),
        Store(kSecond, 5, false)}},
      {"a match consumes the mark: an equal event on a later connection after the answer was had is stored",
       {Store(kFirst, 1, true), Ended(kFirst), Store(kSecond, 5, false), Answered(kSecond, 5, 6),
        Received(kSecond, 7), Ended(kSecond), Held(0), Store(kThird, 8, true)}},
      {"equal twice before the first one's answer: the second is taken for the first one's resend",
       {Store(kFirst, 1, true), Ended(kFirst), Store(kSecond, 5, false), Store(kSecond, 6, false)}},
      {"a resend whose answer is lost again is taken again",
       {Store(kFirst, 1, true), Ended(kFirst), Store(kSecond, 5, false), Answered(kSecond, 5, 6),
        Ended(kSecond), Store(kThird, 9, false)}},
      {"another device's equal event",
       {Store(kFirst, 1, true), Ended(kFirst), Store(kSecond, 5, true, 8, kOther)}},
      {"device forgotten: deleted, the service told",
       {Store(kFirst, 1, true), Ended(kFirst), Just(Step::kDeleted), Store(kSecond, 5, true)}},
      {"device forgotten: deleted while the service did not hear of it",
       {Store(kFirst, 1, true), Ended(kFirst), Just(Step::kDeletedUntold), Store(kSecond, 5, true)}},
      {"device forgotten: its MAC changed",
       {Store(kFirst, 1, true), Ended(kFirst), Just(Step::kMacChanged), Store(kSecond, 5, true)}},
      {"device forgotten in an earlier run",
       {Store(kFirst, 1, true), Ended(kFirst), Just(Step::kNewProcess), Just(Step::kDeletedUntold),
        Store(kSecond, 5, true)}},
      {"in doubt: a frame cut before the event was stored came before its answer",
       {Cut(kFirst, 1), Cut(kFirst, 2), Store(kFirst, 1, true), Answered(kFirst, 1, 3), Cut(kFirst, 4),
        Ended(kFirst), Held(1), Store(kSecond, 5, false)}},
      {"confirmed: a frame cut after a clean answer, before any event of the connection is stored again",
       {Cut(kFirst, 1), Store(kFirst, 1, true), Answered(kFirst, 1, 2), Cut(kFirst, 3), Ended(kFirst), Held(0),
        Store(kSecond, 5, true)}},
      {"a confirmed answer's event: equal ones on a later connection are new, also while the first lingers",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Held(1),
        Store(kSecond, 5, true)}},
      {"forgotten whatever its Seq once new events came on two later connections",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Answered(kFirst, 3, 4),
        Ended(kFirst), Store(kSecond, 5, true, 1), Ended(kSecond), Store(kThird, 7, true, 2),
        Store(kThird, 8, true), Store(kThird, 9, true, 9)}},
      {"an earlier run's, forgotten whatever its Seq once new events came on two connections",
       {Store(kFirst, 1, true), Just(Step::kNewProcess), Store(kSecond, 5, true, 1), Ended(kSecond),
        Store(kThird, 7, true, 2), Held(1), Store(kThird, 8, true)}},
      {"remembered on a connection whose event's transaction was not kept: not known on a later one",
       {Store(kFirst, 1, true, 9), Refused(kFirst, 2), Ended(kFirst), Store(kSecond, 5, true)}},
      {"the device deleted: what it sent before is not known",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Ended(kFirst),
        Just(Step::kDeleted), Store(kSecond, 5, true)}},
      {"the device deleted and registered again, the service not told: what it sent before is not known",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Ended(kFirst),
        Just(Step::kDeletedUntold), Store(kSecond, 5, true), Store(kSecond, 6, true, 9)}},
      {"forgotten once a new event of its device is stored on a later connection",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Ended(kFirst), Store(kSecond, 5, true, 9),
        Store(kSecond, 8, true)}},
      {"an earlier run's, forgotten the same way",
       {Store(kFirst, 1, true), Just(Step::kNewProcess), Store(kSecond, 5, true, 9), Store(kSecond, 8, true)}},
      {"a never answered one of an ended connection, forgotten the same way",
       {Store(kFirst, 1, true), Ended(kFirst), Store(kSecond, 5, true, 9), Store(kSecond, 8, true)}},
      {"kept while only resends came on a later connection",
       {Store(kFirst, 1, true), Store(kFirst, 2, true, 9), Ended(kFirst), Store(kSecond, 5, false, 9),
        Answered(kSecond, 5, 6), Cut(kSecond, 7), Ended(kSecond), Store(kThird, 9, false)}},
      {"kept when the new event is numbered below it (a device numbering afresh after a restart)",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Ended(kFirst), Store(kSecond, 5, true, 2),
        Store(kSecond, 6, false)}},
      {"an event stored again as new forgets only those numbered below it",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kFirst, 3, true, 9), Just(Step::kNewProcess),
        Store(kSecond, 5, true), Store(kSecond, 6, false, 9)}},
      {"forgotten by a new event on a later connection before the earlier one's end is told",
       {Store(kFirst, 1, true), Answered(kFirst, 1, 2), Store(kSecond, 5, true, 9), Ended(kFirst),
        Store(kThird, 8, true)}},
      {"kept when the new event came on its own connection",
       {Store(kFirst, 1, true), Store(kFirst, 3, true, 9), Ended(kFirst), Store(kSecond, 5, false)}},
      {"a rolled-back transaction leaves no mark",
       {Refused(kFirst, 1), Ended(kFirst), Store(kSecond, 5, true)}},
      {"a rolled-back transaction leaves nothing remembered on its connection",
       {Refused(kFirst, 1), Store(kFirst, 2, true)}},
      {"a rolled-back match leaves the mark",
       {Store(kFirst, 1, true), Ended(kFirst), Refused(kSecond, 5), Ended(kSecond), Store(kThird, 9, false)}},
      {"an event that waited while its device gave its connection up and sent it again on a later one, stored "
       "there and confirmed: not stored",
       {Store(kSecond, 5, true), Answered(kSecond, 5, 6), Received(kSecond, 7), Held(0), LeftBehind(kFirst, 1),
        Held(0), Ended(kFirst), Store(kThird, 9, true)}},
      {"the same with its copy's answer not known to be had: not stored, the copy's mark kept",
       {Store(kSecond, 5, true), LeftBehind(kFirst, 1), Held(1), Ended(kSecond), Store(kThird, 9, false)}},
      {"an event that waited while its device stored a new one on a later connection: not stored",
       {Store(kSecond, 5, true, 9), LeftBehind(kFirst, 1), Held(1), Ended(kFirst), Ended(kSecond),
        Store(kThird, 9, true)}},
      {"stored before the device spoke on the later connection: its copy there is taken for it",
       {Store(kFirst, 1, true), Store(kSecond, 5, false), Answered(kSecond, 5, 6), Received(kSecond, 7), Held(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM EventMarks;");
    svc::CEventMarks::Instance().Reset();
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      const Step& step = c.steps[s];
      switch (step.kind) {
        case Step::kStore:
        case Step::kStoreRefused: {
          const long before = Count("AccessRecord");
          const std::vector<ActivityEvent> events = {{Event(step.seq), CString(step.mac), step.connection, step.tick}};
          const bool refuse = step.kind == Step::kStoreRefused;
          if (refuse) sqlite3_commit_hook(GetThreadDB()->Handle(), [](void*) { return 1; }, nullptr);
          int result = 1;
          StoreActivities(events, [&](size_t, int r) { result = r; });
          sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
          EXPECT_EQ(result, refuse ? -1 : 0);
          EXPECT_EQ(Count("AccessRecord") - before, refuse || !step.stores ? 0 : 1)
              << (step.stores ? "taken for a resend" : "stored again");
          break;
        }
        case Step::kLeftBehind: {
          const long before = Count("AccessRecord");
          int result = 0;
          StoreActivities(std::vector<ActivityEvent>{{Event(step.seq), CString(step.mac), step.connection, step.tick}},
                          [&](size_t, int r) { result = r; });
          EXPECT_EQ(result, -1) << "answered as stored";
          EXPECT_EQ(Count("AccessRecord"), before) << "stored after the device left its connection";
          break;
        }
        case Step::kAnswered:
        case Step::kAnsweredBehind:
          svc::CEventMarks::Instance().Answered(step.connection, &step.tick, 1, step.sent,
                                                step.kind == Step::kAnsweredBehind);
          break;
        case Step::kReceived:
          svc::CEventMarks::Instance().Received(step.connection, step.tick);
          break;
        case Step::kCut:
        case Step::kCutTimed:
          svc::CEventMarks::Instance().Cut(step.connection, step.tick, svc::CEventMarks::kAfterAll,
                                           svc::CEventMarks::kAfterAll, step.kind == Step::kCutTimed);
          break;
        case Step::kEnded:
          svc::CEventMarks::Instance().ConnectionEnded(step.connection);
          break;
        case Step::kLater:
          now_ += std::chrono::seconds(3);
          break;
        case Step::kNewProcess:
          CloseThreadDB();
          svc::CEventMarks::Instance().Reset();
          break;
        case Step::kWriteConfirmed:
          EXPECT_EQ(svc::CEventMarks::Instance().WriteConfirmed(), 1u);
          break;
        case Step::kDeleted:
        case Step::kDeletedUntold:
          folder_.Exec("DELETE FROM Devices WHERE Mac = '" + CString(kDevice).ToUtf8() + "';");
          if (step.kind == Step::kDeleted) svc::CEventMarks::Instance().ForgetDeleted(kDevice);
          Register(kDevice);
          break;
        case Step::kHeld:
          EXPECT_EQ(svc::CEventMarks::Instance().HeldOf(kDevice), static_cast<size_t>(step.seq));
          break;
        case Step::kMacChanged:
          folder_.Exec("UPDATE Devices SET Mac = 'AABBCCDDEE11' WHERE Mac = '" + CString(kDevice).ToUtf8() + "';"
                       "UPDATE Devices SET Mac = '" + CString(kDevice).ToUtf8() + "' WHERE Mac = 'AABBCCDDEE11';");
          break;
      }
    }
    // Each mark held is a row of the table, and the other way round (but
    // for the rows of confirmed marks not deleted yet).
    EXPECT_EQ(static_cast<size_t>(Count("EventMarks")),
              svc::CEventMarks::Instance().Held() + svc::CEventMarks::Instance().ConfirmedWaiting());
  }
}

// Under a load the rows of confirmed marks are deleted a batch at a
// time, or a second after the first of them was confirmed, so that the
// deletions write few pages; at the stop, all of them.
TEST_F(EventMarksTest, TheRowsOfConfirmedMarksAreDeletedInBatches) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  marks.SetConfirmedDelay(std::chrono::seconds(1));
  uint64_t tick = 0;
  // n events of one connection, answered, then confirmed.
  const auto confirmed = [&](int n, int firstSeq) {
    std::vector<ActivityEvent> events;
    for (int seq = firstSeq; seq < firstSeq + n; ++seq) events.push_back({Event(seq), CString(kDevice), 1, ++tick});
    StoreActivities(events, [](size_t, int) {});
    for (const ActivityEvent& e : events) marks.Answered(1, &e.received, 1, ++tick);
    marks.Received(1, ++tick);
  };
  confirmed(10, 1);
  // The next events' transaction and a tick leave them.
  confirmed(1, 100);
  EXPECT_EQ(marks.WriteConfirmed(), 0u);
  EXPECT_EQ(Count("EventMarks"), 11);
  // A batch: the next transaction takes them.
  const int batch = static_cast<int>(svc::CEventMarks::kConfirmedBatch);
  confirmed(batch, 200);
  confirmed(1, 200 + batch);
  EXPECT_EQ(marks.ConfirmedWaiting(), 1u);
  EXPECT_EQ(Count("EventMarks"), 1);
  // A second later a tick takes them; at the stop, all.
  now_ += std::chrono::milliseconds(1100);
  EXPECT_EQ(marks.WriteConfirmed(), 1u);
  confirmed(1, 300 + batch);
  EXPECT_EQ(marks.WriteConfirmed(true), 1u);
  EXPECT_EQ(Count("EventMarks"), 0);
}

// The rows of a transaction after its first are written together, many to a
// statement: each gets the ID the table would have given it one by one (a
// deleted newest row's too is not given again), is found, deleted and read
// before they are written as after, and a rolled-back transaction's go with
// it.
TEST_F(EventMarksTest, RowsWrittenTogetherAreNumberedAndFoundAsOneByOne) {
  const std::string device = "AABBCCDDEEFF";
  const std::string other = "AABBCCDDEE00";
  auto db = GetThreadDB();
  svc::CEventMarkRows rows(db->Handle());
  ASSERT_TRUE(rows.Usable());
  db->ExecuteDML(L"BEGIN IMMEDIATE;");
  rows.Begin();
  const int64_t gone = rows.Insert(device, {1, 1, 1});
  rows.DeleteRange(gone, gone);
  std::vector<int64_t> ids;
  const auto mark = [](int i) { return svc::EventMark{i + 2, 1000 + i, static_cast<uint32_t>(7 * i)}; };
  const auto keyOf = [&](int i) { return i % 2 == 0 ? device : other; };
  for (int i = 0; i < 100; ++i) ids.push_back(rows.Insert(keyOf(i), mark(i)));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ids[i], gone + 1 + i);
  EXPECT_TRUE(rows.Holds(ids[50], keyOf(50), mark(50)));
  EXPECT_FALSE(rows.Holds(ids[51], keyOf(50), mark(51)));
  for (int i = 100; i < 173; ++i) ids.push_back(rows.Insert(keyOf(i), mark(i)));
  rows.DeleteRange(ids[110], ids[112]);
  for (int i = 173; i < 180; ++i) ids.push_back(rows.Insert(keyOf(i), mark(i)));
  rows.DeleteOldest(other, ids[5], 1000);
  for (int i = 180; i < 250; ++i) ids.push_back(rows.Insert(keyOf(i), mark(i)));
  std::vector<svc::CEventMarkRows::Row> read;
  ASSERT_TRUE(rows.ReadDevice(device, 1000, &read));
  EXPECT_EQ(read.size(), 125u - 2u);  // the even ones, but 110 and 112
  EXPECT_EQ(read.back().id, ids[248]);
  EXPECT_EQ(read.back().mark, mark(248));
  for (int i = 250; i < 300; ++i) ids.push_back(rows.Insert(keyOf(i), mark(i)));
  rows.Flush();
  db->ExecuteDML(L"COMMIT;");
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    if ((i >= 110 && i <= 112) || (i < 5 && i % 2 == 1)) continue;
    const svc::EventMark m = mark(i);
    expected += std::to_string(ids[i]) + "|" + keyOf(i) + "|" + std::to_string(m.seq) + "|" + std::to_string(m.time) +
                "|" + std::to_string(m.digest) + "\n";
  }
  EXPECT_EQ(folder_.Query("SELECT group_concat(r, char(10)) FROM (SELECT ID || '|' || DeviceMAC || '|' || Seq || "
                          "'|' || Time || '|' || Digest AS r FROM EventMarks ORDER BY ID)") +
                "\n",
            expected);
  EXPECT_EQ(folder_.Query("SELECT seq FROM sqlite_sequence WHERE name = 'EventMarks'"), std::to_string(ids.back()));
  // Rolled back: nothing of it is written, and the next transaction numbers
  // as the table does.
  db->ExecuteDML(L"BEGIN IMMEDIATE;");
  rows.Begin();
  for (int i = 0; i < 10; ++i) rows.Insert(device, mark(i));
  db->ExecuteDML(L"ROLLBACK;");
  db->ExecuteDML(L"BEGIN IMMEDIATE;");
  rows.Begin();
  EXPECT_EQ(rows.Insert(device, mark(0)), ids.back() + 1);
  EXPECT_EQ(rows.Insert(device, mark(1)), ids.back() + 2);
  rows.Flush();
  db->ExecuteDML(L"COMMIT;");
  EXPECT_EQ(Count("EventMarks"), static_cast<long>(300 - 3 - 2 + 2));
}

// Rows confirmed scattered (every other one: two connections' events stored
// in turn, one connection's confirmed) are deleted a bounded number of
// statements at a time: the rest waits for the next transaction, and every
// confirmed row goes, no other.
TEST_F(EventMarksTest, ScatteredConfirmedRowsAreDeletedOverSeveralTransactions) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  const int scattered = static_cast<int>(svc::CEventMarks::kConfirmedRunsPerTransaction) + 100;
  uint64_t tick = 0;
  std::vector<ActivityEvent> events;
  for (int i = 0; i < 2 * scattered; ++i) {
    events.push_back({Event(i + 1), CString(i % 2 == 0 ? kDevice : kOther), static_cast<uint64_t>(1 + i % 2), ++tick});
  }
  StoreActivities(events, [](size_t, int) {});
  for (const ActivityEvent& e : events) {
    if (e.connection == 1) marks.Answered(1, &e.received, 1, ++tick);
  }
  marks.Received(1, ++tick);
  EXPECT_EQ(marks.WriteConfirmed(true), svc::CEventMarks::kConfirmedRunsPerTransaction);
  EXPECT_EQ(marks.WriteConfirmed(true), 100u);
  EXPECT_EQ(marks.WriteConfirmed(true), 0u);
  EXPECT_EQ(Count("EventMarks"), scattered);
  EXPECT_EQ(std::stol(folder_.Query("SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = 'AABBCCDDEE00'")), scattered);
}

// A device's backlog of thousands, stored on one connection that ends
// before any answer is had (a few marks kept, the connection remembering
// the rest), is taken whole when it comes again; so is each
// of its events once more when the answers on the second connection are
// lost too. Confirmed on the third, none is held any more.
TEST_F(EventMarksTest, ABacklogOfThousandsIsTakenWholeWhateverItsSize) {
  constexpr int kBacklog = 5000;
  uint64_t tick = 0;
  const auto send = [&](uint64_t connection) {
    std::vector<ActivityEvent> events;
    for (int seq = 1; seq <= kBacklog; ++seq) events.push_back({Event(seq), CString(kDevice), connection, ++tick});
    std::vector<uint64_t> received;
    for (const ActivityEvent& e : events) received.push_back(e.received);
    int zero = 0;
    StoreActivities(events, [&](size_t, int r) { zero += r == 0 ? 1 : 0; });
    EXPECT_EQ(zero, kBacklog);
    svc::CEventMarks::Instance().Answered(connection, received.data(), received.size(), ++tick);
    // Beyond a few, the answered marks are taken as had (the connection
    // remembers their events).
    EXPECT_LE(svc::CEventMarks::Instance().HeldOf(kDevice), svc::CEventMarks::kAnsweredPerConnection);
  };
  for (uint64_t connection : {1, 2}) {
    send(connection);
    svc::CEventMarks::Instance().ConnectionEnded(connection);
    EXPECT_EQ(Count("AccessRecord"), kBacklog);
  }
  send(3);
  svc::CEventMarks::Instance().Received(3, ++tick);
  EXPECT_EQ(svc::CEventMarks::Instance().Held(), 0u);
  // A transaction's worth at a time.
  size_t deleted = 0;
  for (size_t more = 1; more > 0; deleted += more) more = svc::CEventMarks::Instance().WriteConfirmed(true);
  EXPECT_EQ(deleted, static_cast<size_t>(kBacklog));
  EXPECT_EQ(Count("EventMarks"), 0);
  EXPECT_EQ(Count("AccessRecord"), kBacklog);
}

// A reader stuck for longer than kRecentFor while its heartbeats go (its
// answers taken as had) sends its whole burst again on the same connection:
// every copy is known. A copy does not remember its event twice, nor make
// the connection's older events age out.
TEST_F(EventMarksTest, AStuckReadersCopiesOnTheSameConnectionAfterKRecentForAreKnown) {
  constexpr int kBurst = 200;
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  uint64_t tick = 0;
  std::vector<ActivityEvent> burst;
  for (int seq = 1; seq <= kBurst; ++seq) burst.push_back({Event(seq), CString(kDevice), 1, ++tick});
  StoreActivities(burst, [](size_t, int) {});
  for (const ActivityEvent& e : burst) marks.Answered(1, &e.received, 1, ++tick, true);
  now_ += std::chrono::seconds(3);
  marks.Cut(1, ++tick, svc::CEventMarks::kAfterAll, svc::CEventMarks::kAfterAll, true);
  ASSERT_EQ(marks.HeldOf(kDevice), 0u) << "the answers are taken as had";
  now_ += svc::CEventMarks::kRecentFor + std::chrono::seconds(2);
  for (ActivityEvent& e : burst) e.received = ++tick;
  int zero = 0;
  StoreActivities(burst, [&](size_t, int r) { zero += r == 0 ? 1 : 0; });
  EXPECT_EQ(zero, kBurst);
  EXPECT_EQ(Count("AccessRecord"), kBurst) << "copies stored again";
}

// A backlog beyond the answered marks a connection keeps, all answered:
// the oldest are given up (taken as had only to bound what is kept). Sent
// again on a later connection, equal events are resends while the device is
// not known to have had those answers; once a later answer of the
// connection is confirmed (the device reads its answers in their order)
// they are new, as for a device without a clock counting from 1 after its
// restart. The given-up events stay known also when their answers leave
// long after they came (a slow link).
TEST_F(EventMarksTest, GivenUpAnswersAreKnownOnALaterConnectionUntilALaterOneIsConfirmed) {
  const struct Case {
    const char* what;
    int backlog;
    bool confirmed;  // a frame a while after the last answer left
    bool lateAnswers;  // the answers leave after kRecentFor, one more event come meanwhile
    bool stored;  // Event(1) on the next connection
  } cases[] = {
      {"none given up, all confirmed", 50, true, false, true},
      {"given up, all confirmed after", 200, true, false, true},
      {"given up, ended before any confirmation", 200, false, false, false},
      {"given up after answers that left late, ended before any confirmation", 200, false, true, false},
  };
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tick = 0;
    const std::vector<ActivityEvent> backlog = FreshBacklog(c.backlog, &tick);
    if (c.lateAnswers) {
      now_ += svc::CEventMarks::kRecentFor + std::chrono::seconds(2);
      StoreActivities(std::vector<ActivityEvent>{{Event(c.backlog + 1), CString(kDevice), 1, ++tick}},
                      [](size_t, int) {});
    }
    for (const ActivityEvent& e : backlog) marks.Answered(1, &e.received, 1, ++tick, false);
    if (c.confirmed) {
      now_ += std::chrono::seconds(3);
      marks.Cut(1, ++tick);
      ASSERT_EQ(marks.HeldOf(kDevice), 0u);
    }
    marks.ConnectionEnded(1);
    const long before = Count("AccessRecord");
    StoreActivities(std::vector<ActivityEvent>{{Event(1), CString(kDevice), 2, ++tick}}, [](size_t, int) {});
    EXPECT_EQ(Count("AccessRecord") - before, c.stored ? 1 : 0);
  }
}

TEST_F(EventMarksTest, KeptEventsToldHadByANewEventWhoseTransactionIsRolledBackAreKeptAgain) {
  // The backlog of GivenUpBacklog. On connection 2 a new event tells they
  // were had, in a transaction that is rolled back or kept; then the
  // backlog's first event comes again.
  const struct Case {
    const char* what;
    bool rolledBack;
    long storedAgain;
  } cases[] = {
      {"the new event's transaction rolled back: still a copy", true, 0},
      {"the new event stored: new", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tick = 0;
    GivenUpBacklog(&tick);
    StoreOne(201, 2, ++tick, c.rolledBack);
    const long before = Count("AccessRecord");
    StoreOne(1, 2, ++tick);
    EXPECT_EQ(Count("AccessRecord") - before, c.storedAgain);
  }
}

TEST_F(EventMarksTest, AKeptEventSentAgainIsTakenOverByItsCopy) {
  // The backlog of GivenUpBacklog. Its first event comes again on
  // connection 2 (in a transaction rolled back, or kept) and is answered
  // there; after its answer was confirmed, an equal event on connection 3
  // is new, unless the copy was taken back with its transaction.
  const struct Case {
    const char* what;
    bool rolledBack;
    long storedOnThree;
  } cases[] = {
      {"the copy's transaction kept: had on 2, new on 3", false, 1},
      {"the copy's transaction rolled back: still kept", true, 0},
  };
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tick = 0;
    GivenUpBacklog(&tick);
    long before = Count("AccessRecord");
    const uint64_t copy = ++tick;
    StoreOne(1, 2, copy, c.rolledBack);
    EXPECT_EQ(Count("AccessRecord") - before, 0) << "a copy";
    // Its answer leaves a clean connection; the device's next frame tells
    // it had it.
    marks.Answered(2, &copy, 1, ++tick, false);
    now_ += std::chrono::seconds(3);
    marks.Cut(2, ++tick);
    marks.ConnectionEnded(2);
    before = Count("AccessRecord");
    StoreOne(1, 3, ++tick);
    EXPECT_EQ(Count("AccessRecord") - before, c.storedOnThree);
  }
}

// A device deleted and registered again (the service not told) forgets
// what it kept: its new event equal to one kept is stored, also once a
// transaction that found it so was rolled back.
TEST_F(EventMarksTest, ARegisteredAgainDevicesEventEqualToAKeptOneIsNewAfterARollback) {
  uint64_t tick = 0;
  GivenUpBacklog(&tick);
  folder_.Exec("DELETE FROM Devices WHERE Mac = '" + CString(kDevice).ToUtf8() + "';");
  Register(kDevice);
  const long before = Count("AccessRecord");
  StoreOne(1, 2, ++tick, true);
  EXPECT_EQ(Count("AccessRecord"), before) << "rolled back";
  StoreOne(1, 2, ++tick);
  EXPECT_EQ(Count("AccessRecord") - before, 1);
}

// A device whose connection ended with more events in doubt than a start
// reads keeps kReadPerDevice of them, the oldest going with its next new
// event (their rows in its transaction); those kept are known when sent
// again.
TEST_F(EventMarksTest, ADeviceKeepsKReadPerDeviceMarksInDoubtAtMost) {
  const int many = static_cast<int>(svc::CEventMarks::kReadPerDevice) + 10;
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  uint64_t tick = 0;
  std::vector<ActivityEvent> backlog;
  for (int seq = 100; seq < 100 + many; ++seq) backlog.push_back({Event(seq), CString(kDevice), 1, ++tick});
  StoreActivities(backlog, [](size_t, int) {});
  marks.ConnectionEnded(1);
  EXPECT_EQ(marks.HeldOf(kDevice), static_cast<size_t>(many));
  // A new event numbered below them (a restart counting from 1) tells
  // nothing of them: the cap alone takes the oldest.
  StoreActivities(std::vector<ActivityEvent>{{Event(1), CString(kDevice), 2, ++tick}}, [](size_t, int) {});
  EXPECT_EQ(marks.HeldOf(kDevice), svc::CEventMarks::kReadPerDevice + 1);
  EXPECT_EQ(Count("EventMarks"), static_cast<long>(svc::CEventMarks::kReadPerDevice) + 1);
  EXPECT_EQ(folder_.Query("SELECT MIN(Seq) FROM EventMarks WHERE Seq >= 100"), "110") << "the oldest go first";
  const long stored = Count("AccessRecord");
  StoreActivities(std::vector<ActivityEvent>{{Event(110), CString(kDevice), 2, ++tick},
                                             {Event(100 + many - 1), CString(kDevice), 2, ++tick}},
                  [](size_t, int) {});
  EXPECT_EQ(Count("AccessRecord"), stored) << "taken for resends";
}

// A transaction of events of two connections of a device that is not kept
// takes back what the first remembered, also once the second made the
// device keep it: sent again on the second, the event is stored.
TEST_F(EventMarksTest, ARolledBackTransactionLeavesNothingKeptOfItsConnections) {
  const std::vector<ActivityEvent> events = {{Event(8), CString(kDevice), 1, 1}, {Event(9), CString(kDevice), 2, 2}};
  sqlite3_commit_hook(GetThreadDB()->Handle(), [](void*) { return 1; }, nullptr);
  StoreActivities(events, [](size_t, int) {});
  sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
  svc::CEventMarks::Instance().ConnectionEnded(1);
  ASSERT_EQ(Count("AccessRecord"), 0);
  StoreActivities(std::vector<ActivityEvent>{{Event(8), CString(kDevice), 2, 3}, {Event(9), CString(kDevice), 2, 4}},
                  [](size_t, int) {});
  EXPECT_EQ(Count("AccessRecord"), 2);
}

}  // namespace

namespace {

// A device that connects, sends one event, reads its answer and closes,
// again and again, confirms nothing on its connections: each new event
// tells that it had the answers of the ones before. What is kept of it stays
// a few marks, in memory and in the table, also across a restart.
TEST_F(EventMarksTest, ShortConnectionsKeepAFewMarksPerDevice) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  uint64_t tick = 0;
  uint64_t connection = 100;
  const auto oneEvent = [&](const wchar_t* mac, int seq) {
    ++connection;
    const std::vector<ActivityEvent> events = {{Event(seq), CString(mac), connection, ++tick}};
    int result = 1;
    StoreActivities(events, [&](size_t, int r) { result = r; });
    ASSERT_EQ(result, 0);
    marks.Answered(connection, &events[0].received, 1, ++tick);
    marks.ConnectionEnded(connection);
  };
  for (int seq = 1; seq <= 1000; ++seq) {
    oneEvent(kDevice, seq);
    oneEvent(kOther, seq);
    ASSERT_LE(marks.HeldOf(kDevice), 1u) << seq;
  }
  marks.WriteConfirmed(true);
  EXPECT_LE(Count("EventMarks"), 2);
  EXPECT_EQ(Count("AccessRecord"), 2000);
  // After a restart the last one is in doubt (it is taken for a resend when
  // it comes again), and the device's next new event forgets it.
  CloseThreadDB();
  marks.Reset();
  for (int seq = 1001; seq <= 1100; ++seq) oneEvent(kDevice, seq);
  EXPECT_LE(marks.HeldOf(kDevice), 1u);
  marks.WriteConfirmed(true);
  EXPECT_LE(std::stol(folder_.Query("SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = 'AABBCCDDEEFF'")), 1);
  EXPECT_EQ(Count("AccessRecord"), 2100);
}

// A start beside devices with many more rows than their first events read
// (an older release kept a row an event): their rows are written before
// the start, equal to their events but for Seq.
class SurplusMarksTest : public EventMarksTest {
 protected:
  static constexpr int kRead = static_cast<int>(svc::CEventMarks::kReadPerDevice);
  static constexpr int kSlice = static_cast<int>(svc::CEventMarks::kSurplusPerSlice);
  // Beyond those read: three whole slices and 100 rows more.
  static constexpr int kSurplus = 3 * kSlice + 100;
  static constexpr int kMany = kRead + kSurplus;
  void SetUp() override {
    EventMarksTest::SetUp();
    WriteRows();
  }
  // Afresh: no event, the devices' rows as before the start.
  void WriteRows() {
    CloseThreadDB();
    svc::CEventMarks::Instance().Reset();
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM EventMarks;");
    const std::string digest = std::to_string(svc::EventDigest(Event(1)));
    for (const wchar_t* mac : {kDevice, kOther}) {
      folder_.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kMany) + ") INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) SELECT '" +
                   CString(mac).ToUtf8() + "', i, 0, " + digest + " FROM n;");
    }
  }
  long RowsOf(const wchar_t* mac, int below = INT_MAX) {
    return std::stol(folder_.Query("SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = '" + CString(mac).ToUtf8() +
                                   "' AND Seq < " + std::to_string(below)));
  }
  // The device's event numbered seq comes on its connection; true when it
  // is stored, false when it is taken for a resend (or its transaction is
  // rolled back).
  bool Stores(const wchar_t* mac, int seq, bool rolledBack = false) {
    const long before = Count("AccessRecord");
    if (rolledBack) sqlite3_commit_hook(GetThreadDB()->Handle(), [](void*) { return 1; }, nullptr);
    int result = 1;
    const uint64_t connection = std::wstring(mac) == kDevice ? 7 : 8;
    StoreActivities(std::vector<ActivityEvent>{{Event(seq), CString(mac), connection, ++tick_}},
                    [&](size_t, int r) { result = r; });
    sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
    EXPECT_EQ(result, rolledBack ? -1 : 0);
    return Count("AccessRecord") > before;
  }
  // Slices until none waits: what each deleted.
  static std::vector<size_t> Slices() {
    std::vector<size_t> slices;
    for (size_t deleted; (deleted = svc::CEventMarks::Instance().DeleteSurplus()) > 0;) slices.push_back(deleted);
    EXPECT_FALSE(svc::CEventMarks::Instance().SurplusWaits());
    return slices;
  }
  static size_t Sum(const std::vector<size_t>& slices) {
    size_t sum = 0;
    for (const size_t slice : slices) sum += slice;
    return sum;
  }
  uint64_t tick_ = 0;
};

// At a start a device's rows are read only when its first event is stored,
// its newest kReadPerDevice; that event's transaction deletes none of the
// others: the slices do, the oldest first, exactly those, never another
// device's. Those read are recognised before and after; the older ones,
// never read, are not. The rows of a device that sends nothing are not
// read.
TEST_F(SurplusMarksTest, TheRowsBeyondThoseReadGoInSlicesAfterTheFirstEvent) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  EXPECT_FALSE(Stores(kDevice, kMany, true)) << "rolled back";
  EXPECT_FALSE(marks.SurplusWaits()) << "noted only with a transaction kept";
  EXPECT_FALSE(Stores(kDevice, kMany)) << "its newest row: taken for a resend";
  EXPECT_EQ(marks.HeldOf(kDevice), static_cast<size_t>(kRead)) << "the newest read, the one matched renewed";
  EXPECT_EQ(marks.HeldOf(kOther), 0u) << "a device that sent nothing is not read";
  EXPECT_EQ(RowsOf(kDevice), kMany) << "none deleted with the first event";
  EXPECT_TRUE(marks.SurplusWaits());

  EXPECT_EQ(marks.DeleteSurplus(), static_cast<size_t>(kSlice));
  EXPECT_EQ(RowsOf(kDevice, kSlice + 1), 0) << "the oldest first";
  EXPECT_EQ(RowsOf(kDevice), kMany - kSlice);
  EXPECT_EQ(Slices(), (std::vector<size_t>{static_cast<size_t>(kSlice), static_cast<size_t>(kSlice), 100}));
  EXPECT_EQ(RowsOf(kDevice), kRead);
  EXPECT_EQ(RowsOf(kDevice, kSurplus + 1), 0) << "the newest kept";
  EXPECT_EQ(RowsOf(kOther), kMany) << "another device's untouched";
  EXPECT_EQ(marks.HeldOf(kDevice), static_cast<size_t>(kRead));

  EXPECT_FALSE(Stores(kDevice, kSurplus + 1)) << "the oldest read: still taken for a resend";
  EXPECT_TRUE(Stores(kDevice, kSurplus)) << "one older: never read, new";
  EXPECT_EQ(static_cast<size_t>(RowsOf(kDevice)), marks.HeldOf(kDevice)) << "each mark held a row, and no other";
}

// The first slice took some of one device's rows; then that device is
// deleted (its rows go with its Devices row, the service told or not) and
// registered again, its new events written: the slices go on with the
// other device's rows, exactly those. Or the process restarts instead: the
// rest of both devices' rows is found again with their first events and
// goes in slices.
TEST_F(SurplusMarksTest, ADeviceDeletedOrARestartMidwayLeavesTheSlicesRight) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  const struct Case {
    const char* what;
    bool deleted;
    bool told;
  } cases[] = {
      {"deleted, the service told", true, true},
      {"deleted, the service not told", true, false},
      {"a restart", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRows();
    EXPECT_FALSE(Stores(kDevice, kMany));
    EXPECT_EQ(marks.DeleteSurplus(), static_cast<size_t>(kSlice));
    if (c.deleted) {
      EXPECT_FALSE(Stores(kOther, kMany));
      folder_.Exec("DELETE FROM Devices WHERE Mac = '" + CString(kDevice).ToUtf8() + "';");
      if (c.told) marks.ForgetDeleted(kDevice);
      Register(kDevice);
      EXPECT_TRUE(Stores(kDevice, 1));
      EXPECT_TRUE(Stores(kDevice, 2));
      EXPECT_EQ(Sum(Slices()), static_cast<size_t>(kSurplus)) << "the other device's";
      EXPECT_EQ(RowsOf(kDevice), 2) << "its new rows";
    } else {
      CloseThreadDB();
      marks.Reset();
      EXPECT_EQ(marks.DeleteSurplus(), 0u) << "nothing known before the devices send";
      EXPECT_FALSE(Stores(kDevice, kMany - 1));
      EXPECT_FALSE(Stores(kOther, kMany - 1));
      EXPECT_EQ(Sum(Slices()), static_cast<size_t>(2 * kSurplus - kSlice));
      EXPECT_EQ(RowsOf(kDevice), kRead);
      EXPECT_EQ(RowsOf(kDevice, kSurplus + 1), 0);
      EXPECT_FALSE(Stores(kDevice, kSurplus + 1)) << "the oldest read";
    }
    EXPECT_EQ(RowsOf(kOther), kRead);
    EXPECT_EQ(RowsOf(kOther, kSurplus + 1), 0);
  }
}

// Another program's write lock: the slice deletes nothing, and its rows go
// with the next ones.
TEST_F(SurplusMarksTest, ASliceThatMeetsALockIsLeftForTheNext) {
  svc::CEventMarks& marks = svc::CEventMarks::Instance();
  EXPECT_FALSE(Stores(kDevice, kMany));
  {
    orvo::test::WriteLock lock(folder_.Db(), 1000);
    ASSERT_TRUE(lock.Held());
    const int wait = GetThreadDB()->BusyTimeout();
    GetThreadDB()->SetBusyTimeout(0);
    EXPECT_EQ(marks.DeleteSurplus(), 0u);
    GetThreadDB()->SetBusyTimeout(wait);
  }
  EXPECT_TRUE(marks.SurplusWaits());
  EXPECT_EQ(RowsOf(kDevice), kMany);
  EXPECT_EQ(Sum(Slices()), static_cast<size_t>(kSurplus));
  EXPECT_EQ(RowsOf(kDevice), kRead);
}

}  // namespace
