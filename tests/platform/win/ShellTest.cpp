// Opening web pages and stored pictures: what reaches the desktop's opener,
// and the names that never do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "platform/win/Shell.h"

namespace fs = std::filesystem;
using namespace orvo::shell;

namespace {

// Sets up a picture folder with good and bad entries and swaps the launcher for one that records
// its arguments, so no program is started.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvo_shell_test_" + std::to_string(::getpid()));
    folder_ = root_ / "Upload";
    fs::create_directories(folder_ / "0200000000AB");
    // The last two lie beside the folder and do exist, so a name that leads to them cannot be
    // refused merely as missing.
    for (const fs::path& p : {folder_ / "snap.jpg", folder_ / "0200000000AB" / "in.PNG", folder_ / "a.desktop",
                              root_ / "x.png", root_ / "outside.png"}) {
      std::ofstream(p) << "picture";
    }
    // The link's own name and place are fine; only its target lies outside the folder.
    fs::create_symlink(root_ / "outside.png", folder_ / "link.png");
    fs::create_directories(folder_ / "dir.png");
    ::mkfifo((folder_ / "pipe.png").c_str(), 0600);
    SetLauncherForTesting([this](const std::vector<std::string>& argv) {
      launched_.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    // The recorder holds a pointer to this fixture, so it must be gone before the fixture is.
    SetLauncherForTesting(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
  fs::path folder_;
  std::vector<std::vector<std::string>> launched_;
};

}  // namespace

TEST_F(ShellTest, PicturesInsideTheFolderOpenByTheirFullPath) {
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // the resolved one.
  const std::string canonical = fs::canonical(folder_).string();
  const struct {
    const wchar_t* name;
    std::string opened;
  } cases[] = {
      {L"snap.jpg", canonical + "/snap.jpg"},
      {L"0200000000AB\\in.PNG", canonical + "/0200000000AB/in.PNG"},  // the device's backslash
      {L"0200000000AB/in.PNG", canonical + "/0200000000AB/in.PNG"},
  };
  for (const auto& c : cases) {
    launched_.clear();
    EXPECT_TRUE(OpenPictureInFolder(folder_.wstring(), c.name)) << orvo::text::WideToUtf8(c.name);
    EXPECT_EQ(launched_, (std::vector<std::vector<std::string>>{{"xdg-open", c.opened}}));
  }
}

TEST_F(ShellTest, HostileNamesNeverReachTheOpener) {
  const std::wstring outsideAbsolute = (root_ / "x.png").wstring();
  // Besides the ways out of the folder, the list has a wrong ending, a folder and a pipe named
  // like pictures, a missing file, an empty name, an existing name with a line end added, and the
  // folder itself.
  for (const std::wstring& name : std::vector<std::wstring>{
           L"../x.png", L"..\\x.png", L"0200000000AB/../../x.png", L"/etc/passwd", outsideAbsolute, L"link.png",
           L"a.desktop", L"dir.png", L"pipe.png", L"missing.png", L"", L"snap.jpg\n", L"."}) {
    EXPECT_TRUE(ResolvePictureInFolder(folder_.wstring(), name).empty()) << orvo::text::WideToUtf8(name);
    EXPECT_FALSE(OpenPictureInFolder(folder_.wstring(), name)) << orvo::text::WideToUtf8(name);
  }
  EXPECT_TRUE(launched_.empty());
}

TEST_F(ShellTest, OnlyWebAddressesOpenInTheBrowser) {
  EXPECT_TRUE(OpenUrl(L"http://192.168.1.20/"));
  EXPECT_TRUE(OpenUrl(L"HTTPS://device.local/"));
  // Another scheme, something a command would read as an option, an address without a host, one
  // with a blank, a script, and nothing at all.
  for (const wchar_t* url : {L"file:///etc/passwd", L"-x", L"http://", L"http://a b/", L"javascript:alert(1)", L""}) {
    EXPECT_FALSE(OpenUrl(url)) << orvo::text::WideToUtf8(url);
  }
  // The scheme is matched in any case, but the address is passed on as it was written.
  EXPECT_EQ(launched_, (std::vector<std::vector<std::string>>{{"xdg-open", "http://192.168.1.20/"},
                                                              {"xdg-open", "HTTPS://device.local/"}}));
}
