// Every thread's connection closed while a hold lasts: idle ones at once,
// busy ones once they are done, none opened meanwhile but the holder's;
// afterwards each thread works on the file again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "tests/core/db/SqliteConnection.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

namespace fs = std::filesystem;

// This process's descriptors on the database file and its journals.
int OpenDescriptors(const fs::path& db) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(db.string(), 0) == 0) ++count;
  }
  return count;
}

int Devices() {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT count(*) FROM Devices");
  return std::stoi(q.GetFieldValue(0));
}

void AddDevice(const std::wstring& mac) {
  GetThreadDB()->ExecuteDML(
      (L"INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + mac + L"', 0, '', '', '')")
          .c_str());
}

// A thread that opens its connection, then runs what it is given, one job
// at a time, until it is told to end.
class Worker {
 public:
  Worker() : thread_([this] { Run(); }) { Do([] { Devices(); }).get(); }
  ~Worker() {
    Do(nullptr);
    thread_.join();
  }
  std::future<void> Do(std::function<void()> job) {
    const bool last = !job;
    std::packaged_task<void()> task(last ? [] {} : std::move(job));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> guard(lock_);
      jobs_.push_back({std::move(task), last});
    }
    ready_.notify_one();
    return done;
  }

 private:
  struct Job {
    std::packaged_task<void()> task;
    bool last;
  };
  void Run() {
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
      }
      job.task();
      if (job.last) return;
    }
  }
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<Job> jobs_;
  std::thread thread_;
};

class ConnectionHoldTest : public ::testing::Test {
 protected:
  orvo::testing::TempProgramFolder folder_;
};

TEST_F(ConnectionHoldTest, EveryIdleConnectionIsClosedAndAThreadAskingMeanwhileWaitsForTheEnd) {
  Worker a, b;
  Devices();
  ASSERT_GT(OpenDescriptors(folder_.DbPath()), 0);

  CConnectionHold hold;
  CString why;
  ASSERT_TRUE(hold.Begin(std::chrono::seconds(30), &why)) << why.ToUtf8();
  EXPECT_EQ(OpenDescriptors(folder_.DbPath()), 0) << "no connection of this program is open";

  std::atomic<bool> asked{false};
  std::future<void> waiting = a.Do([&] {
    asked = true;
    AddDevice(L"0A0000000001");
  });
  while (!asked) std::this_thread::yield();
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "it waits for the end";
  // The holder itself works on, on a connection of its own.
  AddDevice(L"0A0000000002");
  EXPECT_EQ(Devices(), 1);
  hold.End();
  waiting.get();
  b.Do([] { EXPECT_EQ(Devices(), 2); }).get();
}

TEST_F(ConnectionHoldTest, AConnectionInATransactionFinishesItBeforeItIsClosed) {
  Worker writer;
  writer.Do([] {
    GetThreadDB()->ExecuteDML(L"BEGIN");
    AddDevice(L"0B0000000001");
  }).get();

  std::future<bool> held = std::async(std::launch::async, [&] {
    CConnectionHold hold;
    CString why;
    const bool ok = hold.Begin(std::chrono::seconds(30), &why);
    // Nothing of the writer's is open any more, and its row was committed.
    EXPECT_EQ(OpenDescriptors(folder_.DbPath()), 0);
    EXPECT_EQ(orvo::testing::SqliteConnection(folder_.DbPath()).Text("SELECT count(*) FROM Devices"), "2");
    return ok;
  });
  while (!IsConnectionHoldOnForTesting()) std::this_thread::yield();
  // Its next statements go through while the hold waits for it.
  writer.Do([] {
    AddDevice(L"0B0000000002");
    GetThreadDB()->ExecuteDML(L"COMMIT");
  }).get();
  EXPECT_TRUE(held.get());
  writer.Do([] { EXPECT_EQ(Devices(), 2); }).get();
}

TEST_F(ConnectionHoldTest, AConnectionThatStaysBusyEndsTheHoldUnheldAfterItsLimit) {
  Worker reader;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> open;
  std::future<void> reading = reader.Do([released, &open] {
    CppSQLite3Query rows = GetThreadDB()->ExecuteQuery(L"SELECT * FROM sqlite_master");
    open.set_value();
    released.wait();
  });
  open.get_future().get();

  CConnectionHold hold;
  CString why;
  EXPECT_FALSE(hold.Begin(std::chrono::milliseconds(200), &why));
  EXPECT_NE(why.ToUtf8().find("in use"), std::string::npos) << why.ToUtf8();
  // Nothing is held: another thread opens and writes at once, and a new
  // hold can begin once the reader is done.
  Worker other;
  other.Do([] { AddDevice(L"0C0000000001"); }).get();
  release.set_value();
  reading.get();
  EXPECT_TRUE(hold.Begin(std::chrono::seconds(30), &why)) << why.ToUtf8();
  CConnectionHold second;
  EXPECT_FALSE(second.Begin(std::chrono::milliseconds(10), &why)) << "one hold at a time";
  hold.End();
  EXPECT_EQ(Devices(), 1);
}

}  // namespace
