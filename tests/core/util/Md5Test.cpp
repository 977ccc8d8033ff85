#include "core/util/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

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
