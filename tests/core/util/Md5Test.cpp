#include "core/util/Md5.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/util/RegularFile.h"

namespace {

std::filesystem::path TempFile(const std::string& name, const std::string& content) {
  const auto path = std::filesystem::temp_directory_path() / ("orvo_md5_" + std::to_string(::getpid()) + name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ... for files of any length.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}

}  // namespace

TEST(Md5, KnownAnswers) {
  struct Case {
    std::string data;
    const wchar_t* md5;
  } cases[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57edf4a22be3c955ac49da2e2107b67a"},
      // lengths around the padding seams: 55, 56, 64
      {std::string(55, 'a'), L"ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), L"3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), L"014842d480b571495a4a0363793f7367"},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.data.data());
    EXPECT_EQ(MD5DigestToString(CalcMD5(p, static_cast<uint32_t>(c.data.size()))), c.md5) << c.data.size();
    const auto file = TempFile("kat", c.data);
    EXPECT_EQ(GetFileMD5String(CString::FromUtf8(file.string())), c.md5);
    std::filesystem::remove(file);
  }
}

TEST(Md5, LengthZeroMeansTerminatedText) {
  const uint8_t text[] = "abc";
  EXPECT_EQ(MD5DigestToString(CalcMD5(text, 0)), L"900150983cd24fb0d6963f7d28e17f72");
  const uint8_t empty[] = "";
  EXPECT_EQ(MD5DigestToString(CalcMD5(empty, 0)), L"d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, FilesAroundTheReadSize) {
  // 0 bytes; a short last read that pads past the 4096-byte mark (4090); a
  // full read followed by an empty one (4096); several reads (4097, 10000).
  struct Case {
    size_t size;
    const wchar_t* md5;
  } cases[] = {{0, L"d41d8cd98f00b204e9800998ecf8427e"},    {4090, L"3eab8918a845356132e047812ea05ae3"},
               {4096, L"2bcd3c4de20c918e19fab5c36249c70d"}, {4097, L"70410aad262cd11e63ae854804c8024b"},
               {10000, L"dc50add066871756c3f0260f0aa76cd2"}};
  for (const auto& c : cases) {
    const std::string data = Pattern(c.size);
    const auto file = TempFile("size" + std::to_string(c.size), data);
    EXPECT_EQ(GetFileMD5String(CString::FromUtf8(file.string())), c.md5) << c.size;
    if (c.size > 0) {
      EXPECT_EQ(MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(c.size))),
                c.md5);
    }
    std::filesystem::remove(file);
  }
}

TEST(Md5, MissingFileGivesEmptyText) { EXPECT_TRUE(GetFileMD5String(L"/nonexistent/orvo/file").IsEmpty()); }

TEST(Md5, TextDigestIsOverUtf8) {
  EXPECT_EQ(GetTextMD5String(L"abc"), L"900150983cd24fb0d6963f7d28e17f72");
  // "ü" is hashed as its two UTF-8 bytes c3 bc.
  const uint8_t u8[] = {0xc3, 0xbc};
  EXPECT_EQ(GetTextMD5String(L"\u00fc"), MD5DigestToString(CalcMD5(u8, 2)));
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
}

// The MD5 text of an open file is the file's at every length around the
// pieces it is read in (64 KiB) and the padding seams, read from the start
// whatever the descriptor's offset, which stays as it was; a read the
// thread's read stop ends gives none.
TEST(Md5, OpenFilesAroundTheirPiecesAndAStoppedRead) {
  constexpr size_t kPiece = 65536;
  for (const size_t size : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, kPiece - 9, kPiece - 8, kPiece - 1, kPiece,
                            kPiece + 1, kPiece + 55, kPiece + 56, 3 * kPiece + 100}) {
    const auto file = TempFile("open" + std::to_string(size), Pattern(size));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    CString md5;
    EXPECT_TRUE(GetFileMD5String(fd, &md5)) << size;
    EXPECT_EQ(md5, GetFileMD5String(CString::FromUtf8(file.string()))) << size;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7) << size;
    if (size == kPiece + 1) {
      std::atomic<bool> stop{true};
      const CReadStopScope scope(stop);
      CString none;
      EXPECT_FALSE(GetFileMD5String(fd, &none));
      EXPECT_TRUE(none.IsEmpty());
    }
    ::close(fd);
    std::filesystem::remove(file);
  }
}
