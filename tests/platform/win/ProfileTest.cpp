/*
 * Checks the reading and writing of INI files, through the Win32 profile calls and through the
 * orvo::profile functions, on a real file in the temporary folder. The fixture gives a test its
 * own path with no file there at the start. Write and Read move raw bytes, so a test can lay down
 * exact line ends and compare the whole file after a change, while file() hands the same path to
 * the calls under test.
 */
#include "platform/win/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time apart. The remove
    // below clears what an earlier process with the same id may have left.
    path_ = fs::temp_directory_path() / ("orvo_ini_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  // The stream is a temporary, so it is closed, and its bytes are written out, before the next
  // statement reads the file. Binary mode keeps line ends as given.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::wstring file() const { return path_.wstring(); }
  fs::path path_;
};

}  // namespace

TEST_F(IniFile, ReadsValuesWithWin32Rules) {
  // One file with a byte order mark, a comment line, CRLF ends, blanks around a key's value, a
  // quoted value and a UTF-8 letter.
  Write("\xef\xbb\xbf; settings\r\n[DB_VERSION]\r\nNewVersion = 5 \r\nLastVersion=\"4\"\r\n[Other]\r\nName=T\xc3\xbcr\r\n");
  wchar_t buf[32];
  // Section and key are found whatever their case. The result counts characters without the
  // closing null, so "5" gives 1.
  EXPECT_EQ(GetPrivateProfileStringW(L"db_version", L"NEWVERSION", L"x", buf, 32, file().c_str()), 1u);
  EXPECT_STREQ(buf, L"5");
  GetPrivateProfileStringW(L"DB_VERSION", L"LastVersion", L"", buf, 32, file().c_str());
  EXPECT_STREQ(buf, L"4");  // surrounding quotes removed
  GetPrivateProfileStringW(L"Other", L"Name", L"", buf, 32, file().c_str());
  EXPECT_STREQ(buf, L"T\u00fcr");
  EXPECT_EQ(GetPrivateProfileStringW(L"Other", L"Missing", L"def", buf, 32, file().c_str()), 3u);
  EXPECT_STREQ(buf, L"def");
  // A buffer of one character has room for the closing null alone, so the count is 0.
  EXPECT_EQ(GetPrivateProfileStringW(L"DB_VERSION", L"NewVersion", L"", buf, 1, file().c_str()), 0u);
  EXPECT_STREQ(buf, L"");  // cut to fit the buffer

  EXPECT_EQ(GetPrivateProfileIntW(L"DB_VERSION", L"NewVersion", 0, file().c_str()), 5u);
  EXPECT_EQ(GetPrivateProfileIntW(L"DB_VERSION", L"Missing", 9, file().c_str()), 9u);
  // The default 9 is for a missing key; a key that is there with the value "Tür" gives 0.
  EXPECT_EQ(orvo::profile::ReadInt(file(), L"Other", L"Name", 9), 0);  // no digits
}

TEST_F(IniFile, ListsSectionsKeysAndSectionLines) {
  Write("[A]\nk1=v1\nk2=v2\n[B]\nx=y\n");
  wchar_t buf[64];
  // A null section lists the section names, a null key (below) the keys of one section. Each name
  // ends with a null that is counted: "A\0B\0" gives 4. One more null, not counted, closes the
  // list at buf[n].
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buf, 64, file().c_str());
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"A\0B\0", 4));
  EXPECT_EQ(buf[n], 0);
  n = GetPrivateProfileStringW(L"A", nullptr, L"", buf, 64, file().c_str());
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"k1\0k2\0", 6));
  n = GetPrivateProfileSectionW(L"A", buf, 64, file().c_str());
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"k1=v1\0k2=v2\0", 12));
}

TEST_F(IniFile, WritesCreateReplaceAndDelete) {
  EXPECT_TRUE(WritePrivateProfileStringW(L"DB_VERSION", L"NewVersion", L"3", file().c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"DB_VERSION", L"LastVersion", L"2", file().c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"NET", L"IP", L"10.0.0.2", file().c_str()));
  // The line is replaced where it stands and takes the key's new spelling, while the section
  // header keeps its old one.
  EXPECT_TRUE(WritePrivateProfileStringW(L"db_version", L"newversion", L"4", file().c_str()));
  EXPECT_EQ(orvo::profile::ReadString(file(), L"DB_VERSION", L"NewVersion"), L"4");
  EXPECT_EQ(Read(), "[DB_VERSION]\nnewversion=4\nLastVersion=2\n[NET]\nIP=10.0.0.2\n");
  // A null value deletes the key; a null key, as for NET below, deletes the section with its
  // header.
  EXPECT_TRUE(WritePrivateProfileStringW(L"DB_VERSION", L"LastVersion", nullptr, file().c_str()));
  EXPECT_FALSE(orvo::profile::HasKey(file(), L"DB_VERSION", L"LastVersion"));
  EXPECT_TRUE(WritePrivateProfileStringW(L"NET", nullptr, nullptr, file().c_str()));
  EXPECT_EQ(Read(), "[DB_VERSION]\nnewversion=4\n");
  EXPECT_FALSE(WritePrivateProfileStringW(L"X", L"k", L"v", L"/nonexistent/dir/file.ini"));
}

TEST_F(IniFile, AWriteKeepsTheFilesOwnLineEnds) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      // The settings file as shipped.
      {"[DB_VERSION]\nNewVersion=5\nLastVersion=\n[OEM]\nOEM=0\n",
       "[DB_VERSION]\nNewVersion=5\nLastVersion=5\n[OEM]\nOEM=0\n"},
      {"[DB_VERSION]\r\nNewVersion=5\r\nLastVersion=\r\n[OEM]\r\nOEM=0\r\n",
       "[DB_VERSION]\r\nNewVersion=5\r\nLastVersion=5\r\n[OEM]\r\nOEM=0\r\n"},
      // A new section of a file without a line end yet.
      {"[OEM]", "[OEM]\n[DB_VERSION]\nLastVersion=5\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    ASSERT_TRUE(orvo::profile::WriteString(file(), L"DB_VERSION", L"LastVersion", L"5"));
    EXPECT_EQ(Read(), c.after) << c.before;
  }
}

TEST_F(IniFile, KeepsAPrivateFilePrivate) {
  Write("[K]\na=1\n");
  // Owner read and write only. A write that builds the file anew has to carry this mode over.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(orvo::profile::WriteString(file(), L"K", L"a", L"2"));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IniFile, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // The result is not checked here: a write that failed or was overwritten shows as a count
        // below 25 at the end.
        orvo::profile::WriteString(file(), L"S" + std::to_wstring(t), L"k" + std::to_wstring(i), std::to_wstring(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(orvo::profile::ReadSection(file(), L"S" + std::to_wstring(t)).size(), 25u);
}
