// The work beside the worker: jobs of a connection that is gone are dropped
// (those waiting at once, with what they keep; a running one's finish once
// it is done), a request identical to one of the same connection that
// waits for its turn is answered by that one, and a stop ends a running
// job's read of a file. One thread, held by a gate job, keeps the others
// waiting where a test wants them.
#include "service/core/BesideWork.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/util/Md5.h"
#include "service/records/JsonArrayFile.h"
#include "service/records/RecordFileReader.h"

namespace {

using namespace std::chrono_literals;
using Connection = CBesideWork::Connection;

// A gate a job waits at until the test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until a job waits at the gate.
  bool Entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

class BesideWorkTest : public ::testing::Test {
 protected:
  // What the jobs and finishes did, by name, in order.
  void Did(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back(what);
  }
  std::vector<std::string> Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  // A job that notes its run and gives a finish that notes its own.
  CBesideWork::Job Job(const std::string& name) {
    return [this, name]() -> CBesideWork::Finish {
      Did("ran " + name);
      return [this, name] { Did("finished " + name); };
    };
  }
  // The finishes of jobs done run until none of them is pending.
  bool FinishAll() {
    for (int waited = 0; waited < 5000; ++waited) {
      work_.RunFinished();
      if (work_.Pending() == 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // A hold whose release the test sees (expired).
  static std::shared_ptr<void> Hold() { return std::make_shared<int>(0); }

  static CBesideWork::Tag Tag(const Connection& connection, const std::wstring& same,
                              std::shared_ptr<void> hold = nullptr) {
    CBesideWork::Tag tag;
    tag.connection = connection;
    tag.same = same;
    tag.hold = std::move(hold);
    return tag;
  }

  const Connection first_{7, L"127.0.0.2", 40001};
  const Connection second_{8, L"127.0.0.2", 40002};
  Gate gate_;
  std::mutex mutex_;
  std::vector<std::string> done_;
  CBesideWork work_{1, nullptr};
};

// A connection that is gone loses its waiting jobs at once (they never run,
// their holds go before the thread is free again), the finish of its running
// job, and nothing of another connection's or of jobs of no connection; the
// drop asks once about each device's connection and never about work of no
// connection.
TEST_F(BesideWorkTest, TheJobsOfAConnectionThatIsGoneAreDropped) {
  const std::shared_ptr<void> runningHold = Hold();
  ASSERT_TRUE(work_.Post(
      L"A",
      [this]() -> CBesideWork::Finish {
        gate_.Pass();
        Did("ran running");
        return [this] { Did("finished running"); };
      },
      Tag(first_, L"", runningHold)));
  ASSERT_TRUE(gate_.Entered());
  std::shared_ptr<void> waitingHold = Hold();
  const std::weak_ptr<void> waiting = waitingHold;
  ASSERT_TRUE(work_.Post(L"A", Job("waiting"), Tag(first_, L"", std::move(waitingHold))));
  ASSERT_TRUE(work_.Post(L"A", Job("other connection"), Tag(second_, L"")));
  ASSERT_TRUE(work_.Post(L"A", Job("no connection")));
  ASSERT_TRUE(work_.Post(L"B", Job("other device"), Tag(first_, L"")));
  EXPECT_EQ(work_.Pending(L"A"), 4u);

  std::multiset<std::wstring> asked;
  const size_t dropped = work_.Drop([&](const std::wstring& key, const Connection& connection) {
    EXPECT_FALSE(connection.Empty());
    asked.insert(key + L"/" + std::to_wstring(connection.port));
    return key == L"A" && connection == first_;
  });
  EXPECT_EQ(dropped, 2u) << "the waiting job and the running one";
  EXPECT_EQ(asked, (std::multiset<std::wstring>{L"A/40001", L"A/40002", L"B/40001"}));
  EXPECT_TRUE(waiting.expired()) << "a dropped job's hold goes at once";
  EXPECT_EQ(work_.Pending(L"A"), 3u) << "the running one is pending until it is done";

  gate_.Open();
  ASSERT_TRUE(FinishAll());
  // The dropped one never ran, the running one's finish was dropped.
  std::vector<std::string> done = Done();
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"finished no connection", "finished other connection",
                                            "finished other device", "ran no connection", "ran other connection",
                                            "ran other device", "ran running"}));
  EXPECT_EQ(runningHold.use_count(), 1) << "nothing keeps the running job's hold any more";
  EXPECT_EQ(work_.Pending(), 0u);
}

// A job done whose finish waits for the worker is dropped with its hold
// before it runs.
TEST_F(BesideWorkTest, AFinishNotRunYetOfAConnectionThatIsGoneIsDropped) {
  std::shared_ptr<void> hold = Hold();
  const std::weak_ptr<void> held = hold;
  std::atomic<bool> ready{false};
  CBesideWork work(1, [&] { ready = true; });
  ASSERT_TRUE(work.Post(L"A", Job("done"), Tag(first_, L"", std::move(hold))));
  for (int waited = 0; !ready && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(work.Drop([](const std::wstring&, const Connection&) { return false; }), 0u);
  EXPECT_EQ(work.Drop([](const std::wstring&, const Connection&) { return true; }), 1u);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(work.Pending(), 0u);
  EXPECT_FALSE(work.RunFinished());
  EXPECT_EQ(Done(), std::vector<std::string>{"ran done"});
}

// A request is not queued while one of the same device and connection that
// asks the same waits for its turn: that one answers it, and its hold is
// kept until that one's finish has run. Any difference queues it.
TEST_F(BesideWorkTest, ARequestIdenticalToOneThatWaitsIsAnsweredByThatOne) {
  ASSERT_TRUE(work_.Post(L"gate", [this]() -> CBesideWork::Finish {
    gate_.Pass();
    return {};
  }));
  ASSERT_TRUE(gate_.Entered());
  ASSERT_TRUE(work_.Post(L"A", Job("asked first"), Tag(first_, L"ALL")));
  std::shared_ptr<void> mergedHold = Hold();
  const std::weak_ptr<void> merged = mergedHold;
  EXPECT_FALSE(work_.Post(L"A", Job("asked again"), Tag(first_, L"ALL", std::move(mergedHold))));
  struct Case {
    const char* what;
    std::wstring key;
    Connection connection;
    std::wstring same;
  };
  const std::vector<Case> queued = {
      {"another request", L"A", first_, L"1,2"},
      {"another connection", L"A", second_, L"ALL"},
      {"another device", L"B", first_, L"ALL"},
      {"never merged", L"A", first_, L""},
      {"no connection", L"A", Connection{}, L""},
  };
  for (const Case& c : queued) {
    EXPECT_TRUE(work_.Post(c.key, Job(c.what), Tag(c.connection, c.same))) << c.what;
  }
  EXPECT_EQ(work_.Pending(L"A"), 5u);

  gate_.Open();
  for (int waited = 0; Done().size() < 6 && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(merged.expired()) << "kept until the answer is given";
  ASSERT_TRUE(FinishAll());
  EXPECT_TRUE(merged.expired());
  const std::vector<std::string> done = Done();
  EXPECT_EQ(std::count(done.begin(), done.end(), "finished asked first"), 1);
  EXPECT_EQ(std::count(done.begin(), done.end(), "ran asked again"), 0);
  for (const Case& c : queued) EXPECT_EQ(std::count(done.begin(), done.end(), std::string("finished ") + c.what), 1);
}

// A request that started may have read what the next one was sent after:
// the next one is queued. Dropping a job that answers merged requests
// releases all their holds.
TEST_F(BesideWorkTest, AStartedRequestAnswersNoLaterOneAndADroppedOneReleasesTheMergedHolds) {
  ASSERT_TRUE(work_.Post(
      L"A",
      [this]() -> CBesideWork::Finish {
        gate_.Pass();
        Did("ran started");
        return {};
      },
      Tag(first_, L"ALL")));
  ASSERT_TRUE(gate_.Entered());
  std::shared_ptr<void> firstHold = Hold();
  std::shared_ptr<void> secondHold = Hold();
  const std::weak_ptr<void> holds[] = {firstHold, secondHold};
  EXPECT_TRUE(work_.Post(L"A", Job("queued"), Tag(first_, L"ALL", std::move(firstHold))));
  EXPECT_FALSE(work_.Post(L"A", Job("merged"), Tag(first_, L"ALL", std::move(secondHold))));
  EXPECT_EQ(work_.Drop([&](const std::wstring&, const Connection& connection) { return connection == first_; }), 2u);
  EXPECT_TRUE(holds[0].expired());
  EXPECT_TRUE(holds[1].expired());
  gate_.Open();
  ASSERT_TRUE(FinishAll());
  EXPECT_EQ(Done(), std::vector<std::string>{"ran started"});
}

// A stop ends a running job's read of a file at once, as stopped, however
// much of the file is left (a file of a terabyte here, holes only, whose
// read would take minutes): the stop never waits for a long read. Each of
// the readers of uploaded files is stopped so.
TEST_F(BesideWorkTest, AStopEndsTheFileReadOfARunningJob) {
  std::string pattern = "/tmp/orvo-beside-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  const std::filesystem::path path = folder / "large.json";
  { std::ofstream(path) << "{"; }
  std::filesystem::resize_file(path, uint64_t{1} << 40);
  struct Case {
    const char* what;
    std::function<std::string(int fd)> read;  // takes the descriptor over
  };
  const Case cases[] = {
      {"the MD5 text of an open file",
       [](int fd) {
         CString md5;
         const bool whole = GetFileMD5String(fd, &md5);
         ::close(fd);
         return std::string(whole ? "read whole" : "stopped");
       }},
      {"a record file's check",
       [](int fd) {
         CRecordFileReader reader(fd, L"AABBCCDDEEFF");
         return std::string(reader.Check() == CRecordFileReader::CheckResult::kStopped ? "stopped" : "not stopped");
       }},
      {"a status file's read",
       [](int fd) {
         CJsonArrayFile file(fd, "MobileAccess");
         return std::string(file.Scan() == CJsonArrayFile::Outcome::kStopped ? "stopped" : "not stopped");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBesideWork work(1, nullptr);
    Gate started;
    started.Open();  // passed at once: it only tells that the job runs
    std::string outcome = "(none)";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    work.Post(L"A", [&]() -> CBesideWork::Finish {
      started.Pass();
      outcome = c.read(fd);
      return {};
    });
    ASSERT_TRUE(started.Entered());
    work.Stop();
    EXPECT_EQ(outcome, "stopped");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
