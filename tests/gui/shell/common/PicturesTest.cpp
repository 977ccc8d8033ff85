// Opening a stored snapshot: names that would leave the Upload folder or
// open anything but a picture are refused with the page's message.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/shell/common/Pictures.h"
#include "platform/win/Shell.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace common_test {
namespace {

class PicturesTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "Upload" / "0200000000AB");
    std::ofstream(dir_ / "Upload" / "0200000000AB" / "snap.jpg") << "jpeg";
    std::ofstream(dir_ / "Upload" / "a.desktop") << "[Desktop Entry]";
    std::ofstream(dir_ / "x.png") << "png";
    fs::create_symlink(dir_ / "x.png", dir_ / "Upload" / "out.png");
    orvo::shell::SetLauncherForTesting([this](const std::vector<std::string>& argv) {
      launched_.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    orvo::shell::SetLauncherForTesting(nullptr);
    ProgramFolderTest::TearDown();
  }
  std::vector<std::vector<std::string>> launched_;
};

TEST_F(PicturesTest, HostileNamesAreRefusedWithTheMessage) {
  CTestWnd wnd;
  for (const wchar_t* name : {L"../x.png", L"/etc/passwd", L"out.png", L"a.desktop", L"0200000000AB\\missing.jpg"}) {
    SCOPED_TRACE(CString(name).ToUtf8());
    MessageSeen seen;
    AnswerMessageBox(&seen);
    EXPECT_FALSE(OpenUploadedPicture(wnd.GetHWND(), name));
    EXPECT_EQ(seen.caption, L"Confirmation");
    EXPECT_EQ(seen.text, L"Opening picture file failed.");
  }
  EXPECT_TRUE(launched_.empty());
  // The device's own form of a good name opens without a message.
  EXPECT_TRUE(OpenUploadedPicture(wnd.GetHWND(), L"0200000000AB\\snap.jpg"));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0][1], std::filesystem::canonical(dir_ / "Upload" / "0200000000AB" / "snap.jpg").string());
}

}  // namespace
}  // namespace common_test
