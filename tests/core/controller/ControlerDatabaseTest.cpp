// Init with the real database layer: the main thread's connection and the
// schema upgrade, in a throw-away program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/controller/Controler.h"
#include "core/ipc/IPCControl.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

using linktest::LogCapture;

// Init on a thread of its own, whose database connection is its first.
int InitOnFreshThread(CControler* ctl) {
  int result = 0;
  std::thread t([&] { result = ctl->Init(); });
  t.join();
  return result;
}

class ControlerDatabase : public ::testing::Test {
 protected:
  void SetUp() override { CIPCControl::GetInstance()->SetTargetPort(1); }  // nothing listens there
  void TearDown() override { CIPCControl::GetInstance()->Stop(); }
};

TEST_F(ControlerDatabase, UnopenableDatabaseFailsInit) {
  orvo::testing::TempProgramFolder folder(1, /*createDatabase=*/false);
  std::filesystem::remove_all(folder.Root() / "DB");
  LogCapture log;
  CControler ctl;
  EXPECT_EQ(InitOnFreshThread(&ctl), -1);
  EXPECT_TRUE(log.Contains(L"CControler::Init:Open database failed:SQLITE_CANTOPEN[14]"));
  EXPECT_FALSE(log.Contains(L"Init successs."));
  const std::wstring reason = ctl.GetInitError();
  EXPECT_NE(reason.find(L"DB/ORVO.db could not be opened: SQLITE_CANTOPEN[14]"), std::wstring::npos)
      << CString(reason).ToUtf8();
}

TEST_F(ControlerDatabase, OpensAndUpgradesTheShippedDatabase) {
  orvo::testing::TempProgramFolder folder(1);
  folder.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=1\nLastVersion=0\n");
  LogCapture log;
  CControler ctl;
  EXPECT_EQ(InitOnFreshThread(&ctl), 0);
  EXPECT_TRUE(log.Contains(L"Init successs."));
  EXPECT_EQ(ctl.GetInitError(), L"");
  std::ifstream ini(folder.IniPath());
  std::stringstream text;
  text << ini.rdbuf();
  EXPECT_NE(text.str().find("LastVersion=1"), std::string::npos);  // the upgrade ran
  // and the file keeps the line ends it came with
  EXPECT_EQ(text.str(), "[DB_VERSION]\nNewVersion=1\nLastVersion=1\n");
}

}  // namespace
