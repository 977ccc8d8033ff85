/*
 * Exercises the file, folder, naming and process helpers against real files and real child
 * processes. The ProgramFolder fixture gives a test its own folder and makes the program believe
 * its executable lies there, so helpers that derive paths from the executable stay inside it.
 * Tests then lay out files with Write, pass absolute paths made by W, and look at the result
 * through std::filesystem instead of through the helpers under test. Helpers that need no program
 * folder are tested without the fixture, some of them by tables of names with the expected answer.
 */
#include "core/util/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/win/Process.h"

namespace fs = std::filesystem;

namespace {

// A program folder of its own for each test, with a fake executable path.
class ProgramFolder : public ::testing::Test {
 protected:
  // The process id and the test name keep test processes running side by side out of each other's
  // folder. Anything left under that name is removed first, so the test starts empty. The
  // executable path names a file that is not created; only its folder matters.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("orvo_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    orvo::process::SetExecutablePathForTesting((root_ / "ORVO").wstring());
  }
  void TearDown() override {
    orvo::process::SetExecutablePathForTesting(L"");
    // A test may take rights away from the folder, and without them its entries could not be
    // removed. Only the folder itself gets them back, not what lies below.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  void Write(const fs::path& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  CString W(const fs::path& rel) { return CString((root_ / rel).wstring()); }

  fs::path root_;
};

}  // namespace

TEST_F(ProgramFolder, FolderNamesAreBuiltFromTheExecutable) {
  // Holds the folder of the executable, not the path of the program. The expected texts below also
  // fix which names end in a slash (Temp and skin) and which don't, since code that appends a file
  // name depends on it.
  const std::wstring exe = root_.wstring();
  EXPECT_EQ(GetExeFolder(), exe.c_str());
  EXPECT_EQ(GetAppFolder(), exe.c_str());
  EXPECT_EQ(GetDBFolder(), (exe + L"/DB").c_str());
  EXPECT_EQ(GetTempFolder(), (exe + L"/Temp/").c_str());
  EXPECT_EQ(GetAvatarFolder(), (exe + L"/DownLoad/Avatar").c_str());
  EXPECT_EQ(GetToolsFolder(), (exe + L"/Tools").c_str());
  EXPECT_EQ(GetUploadFolder(), (exe + L"/Upload").c_str());
  EXPECT_EQ(GetUploadFolder(L"AABBCCDDEEFF"), (exe + L"/Upload/AABBCCDDEEFF").c_str());
  EXPECT_EQ(GetLanguageFolder(), (exe + L"/Language").c_str());
  EXPECT_EQ(GetLanguageFolder(L"English.txt"), (exe + L"/Language/English.txt").c_str());
  EXPECT_EQ(GetSkinFolder(), (exe + L"/skin/").c_str());
  EXPECT_EQ(GetExeRelativePath(L"DB/ORVO.db"), (exe + L"/DB/ORVO.db").c_str());
}

TEST(GetMiddlePart, TextBetweenFirstAndLastUnderscore) {
  struct Case {
    const wchar_t* name;
    const wchar_t* middle;
  } cases[] = {{L"A_B_C", L"B"}, {L"A_B_C_D", L"B_C"}, {L"A_B", L""}, {L"_A_B", L""}, {L"", L""}, {L"A__B", L""}};
  for (const auto& c : cases) EXPECT_EQ(GetMiddlePart(c.name), c.middle) << c.name;
}

TEST_F(ProgramFolder, DeletingFilesFoldersAndTrees) {
  Write("t/a.txt", "a");
  Write("t/b", "b");
  Write("t/sub/c.txt", "c");
  // Removes only the files directly in the folder; sub and its content have to survive.
  DeleteFilesInFolder(W("t"));
  EXPECT_FALSE(fs::exists(root_ / "t/a.txt"));
  EXPECT_FALSE(fs::exists(root_ / "t/b"));
  EXPECT_TRUE(fs::exists(root_ / "t/sub/c.txt"));

  Write("t/ro/r.txt", "r");
  fs::permissions(root_ / "t/ro/r.txt", fs::perms::owner_read);
  // Removing an entry needs write permission on the folder that holds it, so for a user other than
  // root EmptyFolder has to restore the rights of ro before r.txt can go.
  fs::permissions(root_ / "t/ro", fs::perms::owner_read | fs::perms::owner_exec);
  EmptyFolder(W("t"));
  EXPECT_TRUE(fs::is_directory(root_ / "t"));
  EXPECT_TRUE(fs::is_empty(root_ / "t"));

  Write("t/x/y.txt", "y");
  DeleteFolder(W("t"));
  EXPECT_FALSE(fs::exists(root_ / "t"));

  DeleteFolder(L"");  // an empty path does nothing
  EmptyFolder(L"");
  // Had an empty path been taken for the program folder, the whole test folder would be gone by
  // now.
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(ProgramFolder, DeletionDoesNotFollowSymbolicLinks) {
  Write("outside/keep.txt", "keep");
  Write("tree/file.txt", "x");
  // The link must go as an entry of tree, while the folder it points to keeps its file.
  fs::create_directory_symlink(root_ / "outside", root_ / "tree/link");
  DeleteFolder(W("tree"));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(root_ / "outside/keep.txt"));
}

TEST_F(ProgramFolder, ListingFilesAndTheirDigests) {
  Write("d/one.txt", "");
  Write("d/two.json", "abc");
  Write("d/sub/inner.txt", "z");
  std::vector<CString> all;
  // The pattern *.* also matches names without a dot, and folders are listed too, which is why sub
  // is expected.
  ListFolderFiles(W("d"), all, L"*.*");
  std::vector<std::wstring> names;
  for (const auto& n : all) names.push_back(n.str());
  // The order in which a folder is listed is not fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one.txt", L"sub", L"two.json"}));
  std::vector<CString> json;
  ListFolderFiles(W("d"), json, L"*.json");
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0], L"two.json");

  // Unlike the plain listing this leaves out the folder sub, and numbers its entries from 0. Which
  // file comes first is left open, so the digest is matched by name below.
  const auto infos = ListFilesWithMD5(W("d"));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].index, 0);
  EXPECT_EQ(infos[1].index, 1);
  for (const auto& info : infos) {
    const std::wstring name = info.name;
    EXPECT_STREQ(info.md5, name == L"two.json" ? L"900150983cd24fb0d6963f7d28e17f72" : L"d41d8cd98f00b204e9800998ecf8427e");
  }
}

TEST_F(ProgramFolder, TheFetchedDataFileIsTheNewestOfItsKindThatMatchesItsName) {
  // MD5 of "abc" and of "" (the second in upper case, as a device may write it).
  const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
  const std::string empty = "D41D8CD98F00B204E9800998ECF8427E";
  Write("u/PersonelData_" + abc + "_1.dat", "abc");
  Write("u/PersonelData_" + empty + "_2.dat", "");
  Write("u/PersonelData_" + abc + "_3.dat", "changed");  // does not match its name
  Write("u/FingerPrint_" + abc + "_1.dat", "abc");
  Write("u/AccessRecord_20240101.txt", "abc");  // an access snapshot
  const auto now = fs::file_time_type::clock::now();
  // The times are set explicitly because files written one right after the other could carry the
  // same one. The newest, _3, is out because its content does not match its digest. Of the other
  // two, _2 is one hour old and _1 two, so _2 is expected, which also shows that an upper-case
  // digest matches.
  fs::last_write_time(root_ / ("u/PersonelData_" + abc + "_1.dat"), now - std::chrono::hours(2));
  fs::last_write_time(root_ / ("u/PersonelData_" + empty + "_2.dat"), now - std::chrono::hours(1));
  fs::last_write_time(root_ / ("u/PersonelData_" + abc + "_3.dat"), now);
  EXPECT_EQ(FindDeviceDataFile(W("u"), 1), CString::FromUtf8("PersonelData_" + empty + "_2.dat"));
  EXPECT_EQ(FindDeviceDataFile(W("u"), 2), CString::FromUtf8("FingerPrint_" + abc + "_1.dat"));
  // The access snapshot in the folder must not be picked up for kind 3, and a folder that does not
  // exist gives an empty name instead of an error.
  EXPECT_EQ(FindDeviceDataFile(W("u"), 3), L"");
  EXPECT_EQ(FindDeviceDataFile(W("missing"), 1), L"");

  struct Case {
    const wchar_t* name;
    int kind;
    bool data;
  };
  // Only the form of the name is judged here: x is no digest and still passes, and an extension is
  // not required. What fails is another kind's prefix, a missing second underscore, nothing
  // between the two underscores, or a path in front.
  for (const Case& c : {Case{L"PersonelData_x_1.dat", 1, true}, Case{L"PersonelData_x_1.dat", 2, false},
                        Case{L"FingerPrint_x_y", 2, true}, Case{L"PersonelData_x.dat", 1, false},
                        Case{L"PersonelData__1.dat", 1, false}, Case{L"../PersonelData_x_1", 1, false}}) {
    EXPECT_EQ(IsDeviceDataFileName(c.name, c.kind), c.data) << c.name << " " << c.kind;
  }
  // The result is relative; the program folder is not put in front.
  EXPECT_EQ(GetSyncDataFilePath(L"AABBCCDDEE01", L"n"), L"DownLoad/Sync/AABBCCDDEE01/n");
}

TEST_F(ProgramFolder, ExistenceAndTextFiles) {
  // Mixes both line endings and puts a byte order mark in the middle of the text, where it has to
  // come back as an ordinary character.
  Write("f.txt", "line1\r\nline2\n\xef\xbb\xbfx");
  EXPECT_TRUE(IsFileExist(W("f.txt")));
  // W with an empty name gives the test folder with a slash at its end, so this is a folder too
  // and not an empty path.
  EXPECT_FALSE(IsFileExist(W("")));
  EXPECT_FALSE(IsFileExist(CString(root_.wstring())));  // a folder
  EXPECT_TRUE(PathExists(CString(root_.wstring())));
  EXPECT_FALSE(PathExists(W("missing")));
  EXPECT_EQ(ReadTextFile(W("f.txt")), L"line1\nline2\n\uFEFFx");
  EXPECT_TRUE(ReadTextFile(W("missing")).IsEmpty());
}

TEST_F(ProgramFolder, CopiesAsNewFilesAndNeverReplacesOne) {
  Write("in/a.png", "first");
  Write("in/b.png", "second");
  // Takes the first numbered name in advance, so the second copy below has to try the plain name
  // and -1 before it reaches -2.
  Write("out/2024-05-01-10-00-00-1.png", "someone else's");
  fs::create_directories(root_ / "out");
  auto read = [&](const char* rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const CString stem = L"2024-05-01-10-00-00";
  EXPECT_EQ(CopyFileAsNew(W("in/a.png"), W("out"), stem, L".png"), L"2024-05-01-10-00-00.png");
  // The same second again: "-1" is taken too, so "-2".
  EXPECT_EQ(CopyFileAsNew(W("in/b.png"), W("out"), stem, L".png"), L"2024-05-01-10-00-00-2.png");
  EXPECT_EQ(read("out/2024-05-01-10-00-00.png"), "first");
  EXPECT_EQ(read("out/2024-05-01-10-00-00-1.png"), "someone else's");
  EXPECT_EQ(read("out/2024-05-01-10-00-00-2.png"), "second");
  // Failures leave nothing behind.
  EXPECT_EQ(CopyFileAsNew(W("in/missing.png"), W("out"), L"x", L".png"), L"");
  EXPECT_EQ(CopyFileAsNew(W("in"), W("out"), L"y", L".png"), L"");  // a folder is no file
  // The target folder has to exist already; the copy fails without it.
  EXPECT_EQ(CopyFileAsNew(W("in/a.png"), W("no/such/folder"), L"z", L".png"), L"");
  EXPECT_FALSE(fs::exists(root_ / "out" / "x.png"));
  EXPECT_FALSE(fs::exists(root_ / "out" / "y.png"));
}

TEST_F(ProgramFolder, VersionTextCarriesTheOemFlag) {
  // The flag is read once per process, so each case runs in a child.
  EXPECT_EXIT(std::exit(GetVersionString() == L"2.2.0.13" ? 0 : 1), ::testing::ExitedWithCode(0), "");
  Write("config/SystemSetting.ini", "[OEM]\r\nOEM=7\r\n");
  EXPECT_EXIT(std::exit(GetVersionString() == L"2.2.7.13" ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(GetTimeStampString, UsableInFileNames) {
  const CString s = GetTimeStampString();
  // The length is that of a stamp such as 2024-05-01-10-00-00.
  EXPECT_EQ(s.GetLength(), 19);
  EXPECT_EQ(s.FindOneOf(L" :/"), -1);
}

TEST(RunCommandAndWait, WaitsAndReportsTheRealOutcome) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommandAndWait({"sleep", "1"}), 0);
  // Slightly less than the full second is asked for, to leave room for timer differences. A call
  // that returned without waiting would still fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(RunCommandAndWait({"sh", "-c", "exit 3"}), 3);
  // A program that can't be started gives -1, as does one ended by the time limit below, so the
  // two can't be told apart by the result.
  EXPECT_EQ(RunCommandAndWait({"/nonexistent/tool"}), -1);
  // The time limit ends a program that runs too long.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommandAndWait({"sleep", "30"}, 300), -1);
  // The bound is far above the 300 ms limit to allow for a slow machine, yet well below the 30
  // seconds the program would take.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // Arguments are passed as they are, never through a shell.
  EXPECT_EQ(RunCommandAndWait({"test", "a;b", "=", "a;b"}), 0);
}

TEST(GetNetworkAdapters, ListsTheLoopbackAddress) {
  bool loopback = false;
  for (const auto& a : GetNetworkAdapters()) {
    for (const auto& addr : a.addresses) loopback = loopback || addr == L"127.0.0.1";
  }
  EXPECT_TRUE(loopback);
}

// Names that become paths: only a name that stays one entry of its folder.
TEST(IsBareFileName, RefusesAnythingThatLeavesTheFolder) {
  const struct {
    // A std::wstring with an explicit length keeps the zero character inside a\0b; a plain pointer
    // would end at it and the row would test the name a.
    std::wstring name;
    bool bare;
  } cases[] = {
      {L"2024-05-01-10-00-00.png", true}, {L"A001+Smith.jpg", true}, {L".hidden", true}, {L"0200000000AB", true},
      {L"", false},  {L".", false}, {L"..", false}, {L"../x.png", false}, {L"a/b.png", false}, {L"x..json", false},
      {L"a\\b.png", false}, {L"/etc/passwd", false}, {L"C:x.json", false}, {std::wstring(L"a\0b", 3), false},
      {L"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBareFileName(CString(c.name)), c.bare) << CString(c.name).ToUtf8();
}

TEST(IsDeviceMac, TwelveHexDigitsOnly) {
  const struct {
    // Both letter cases are accepted. Several refused rows are twelve characters long, so length
    // alone can't reject them: one has a G, one has dots, and the last starts with a full-width
    // zero, which is a digit but not a hexadecimal one in ASCII.
    const wchar_t* text;
    bool mac;
  } cases[] = {
      {L"0200000000AB", true}, {L"a1b2c3d4e5f6", true}, {L"", false},         {L"0200000000A", false},
      {L"0200000000ABC", false}, {L"02:00:00:00:00:AB", false}, {L"0200000000AG", false}, {L"..0000000000", false},
      {L"０200000000AB", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeviceMac(c.text), c.mac) << CString(c.text).ToUtf8();
}

// The background program of this folder is started and stopped by its own
// path (here a stand-in that runs until it is ended).
TEST_F(ProgramFolder, TheBackgroundProgramOfThisFolderStartsAndStops) {
  EXPECT_EQ(GetServicesProgramPath(), (root_ / "ORVOServices").wstring().c_str());
  EXPECT_FALSE(StartServicesProgram());  // not there
  // Stopping when nothing runs gives 0, against 1 near the end, where a running program is ended.
  EXPECT_EQ(StopServicesProgram(100), 0);
  std::vector<std::string> arguments;
  EXPECT_FALSE(GetServicesProgramArguments(&arguments));
  // The program is copied instead of linked so that the running process has its executable in this
  // folder, which is how it is found. It writes without end, so it can't finish before it is
  // stopped.
  fs::copy_file("/usr/bin/yes", root_ / "ORVOServices");
  // It runs with the arguments it was given, and says so (a restart keeps
  // them). ("--" first: the stand-in takes the rest as its text.)
  const std::vector<std::string> given{"--", "--tcp-port", "12345", "with space", ""};
  ASSERT_TRUE(StartServicesProgram(given));
  bool running = false;
  // The start may return before the new process can be seen under its own path, so this asks again
  // every 10 ms, up to 500 times or about 5 seconds.
  for (int i = 0; i < 500 && !running; ++i) {
    running = orvo::process::IsProgramRunning(GetServicesProgramPath().str());
    if (!running) orvo::process::SleepMs(10);
  }
  ASSERT_TRUE(running);
  ASSERT_TRUE(GetServicesProgramArguments(&arguments));
  // The text with a space and the empty one at the end show that each argument comes back
  // separately and none is lost.
  EXPECT_EQ(arguments, given);
  EXPECT_EQ(StopServicesProgram(2000), 1);
  EXPECT_FALSE(GetServicesProgramArguments(&arguments));
  EXPECT_FALSE(orvo::process::IsProgramRunning(GetServicesProgramPath().str()));
}
