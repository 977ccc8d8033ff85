/*
 * Checks AES encryption of short message bodies and of data files, along with the key file the
 * keys come from. Fixed ciphertexts pin the key derivation, padding and IV handling, and the other
 * tests build on that by round trips and by comparing one code path with another. Message bodies
 * go through a buffer with an optional header that carries the IV, while data files have a 16-byte
 * header and can be handled on disk, in memory, piece by piece or by a seekable reader. For files,
 * the on-disk encryption and decryption serve as the reference that the builder and the reader
 * must match byte for byte. The tests work in the fixture's folder, and a change to the key file
 * there changes the keys made afterwards.
 */
#include "service/protocol/Aes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/support/LogCapture.h"
#include "tests/service/protocol/ProgramFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "c78c" gives C7 8C; an odd last digit is dropped, and std::stoi
// throws on text that does not start with a number.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high half of a byte first, in lower case, to match the ciphertext constants: 0xc7
// becomes 'c' (12) and then '7'.
std::string ToHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The array is 17 bytes long with its terminator, so the tests pass or compare 16 where the bare
// block is meant and use the terminator only where a C string is wanted.
const char kText[] = "ORVO device text";  // one block exactly
// AES-256-CBC of kText under the default built-in key, zero IV.
const char kBuiltInCipher[] = "c78ce74a9a5e49efd5e229a07bcb01b7";
// ... under the key of MAC A1B2C3D4E5F6 (with the default suffix), zero IV.
const char kDeviceCipher[] = "ceb8f5aed2846a1765c824bced42004f";
// ... the same key, IV 00 01 .. 0F.
const char kDeviceCipherIv[] = "6caa2e67472ee23aac0b4f2a9ba871c8";
// ... key text "short" padded with '0' to 32 bytes, zero IV.
const char kShortKeyCipher[] = "2b898b74658247777e501f0ac0dc1898";

class AesTest : public ProgramFolderTest {
 protected:
  std::string Path(const char* name) { return (root_ / name).string(); }
  void WriteFile(const std::string& path, const Bytes& data) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete for whatever opens it next. Earlier content is replaced.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(AesTest, KeysFileIsCreatedPrivateWithDefaults) {
  EXPECT_EQ(32u, GetBuiltInAesKey().size());
  const std::string file = GetDeviceKeysFile().ToUtf8();
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // The mask removes the file type bits from st_mode, which leaves the permissions: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(20u, GetDeviceKeySuffix().size());
  EXPECT_EQ(12u, GetAlarmKeyMac().size());
  EXPECT_EQ(GetBuiltInAesKey(), WStringToUtf8(orvo::profile::ReadString(GetDeviceKeysFile().str(), L"AES", L"BuiltInKey")));

  // The file is what is read: another suffix gives devices other keys.
  const std::string before = MakeDeviceKey(L"A1B2C3D4E5F6");
  // The key is the MAC followed by the suffix: 12 + 20 characters make the 32 bytes that AES-256
  // needs.
  EXPECT_EQ("A1B2C3D4E5F6K7MQ2XR9TL4VW8ZP3NH6", before);
  ASSERT_TRUE(orvo::profile::WriteString(GetDeviceKeysFile().str(), L"AES", L"DeviceKeySuffix", L"abcdefghijabcdefghij"));
  // The suffix was written in lower case and comes out in upper case, so letter case in the file
  // does not alter the key.
  EXPECT_EQ("A1B2C3D4E5F6ABCDEFGHIJABCDEFGHIJ", MakeDeviceKey(L"A1B2C3D4E5F6"));
  // Checked again because writing a value must not loosen the permissions the file was created
  // with.
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A removed file is made again with the defaults.
  ASSERT_EQ(0, std::remove(file.c_str()));
  EXPECT_EQ(before, MakeDeviceKey(L"A1B2C3D4E5F6"));
  EXPECT_EQ(0, stat(file.c_str(), &st));
}

// The scope opens before the write, and the first key asked for inside it comes after the write.
// The old suffix must therefore be held from the opening on; reading it at first use would give
// the new one. The inner block ends the scope, after which the file counts again.
TEST_F(AesTest, AKeyScopeReadsTheFileOnceForTheMessagesBuiltInIt) {
  const std::string before = MakeDeviceKey(L"A1B2C3D4E5F6");
  {
    const CDeviceKeyScope keys;
    ASSERT_TRUE(orvo::profile::WriteString(GetDeviceKeysFile().str(), L"AES", L"DeviceKeySuffix", L"abcdefghijabcdefghij"));
    EXPECT_EQ(before, MakeDeviceKey(L"A1B2C3D4E5F6"));
  }
  EXPECT_EQ("A1B2C3D4E5F6ABCDEFGHIJABCDEFGHIJ", MakeDeviceKey(L"A1B2C3D4E5F6"));
}

TEST_F(AesTest, KnownAnswers) {
  struct Case {
    const char* what;
    std::string key;
    Bytes iv;
    const char* cipher;
  };
  const Case cases[] = {
      {"built-in key", GetBuiltInAesKey(), Bytes(16, 0), kBuiltInCipher},
      {"device key of lower-case MAC", MakeDeviceKey(L"a1b2c3d4e5f6"), Bytes(16, 0), kDeviceCipher},
      {"short key padded with '0'", "short", Bytes(16, 0), kShortKeyCipher},
  };
  for (const Case& c : cases) {
    uint8_t out[64] = {};
    // Goes in as the plain length and comes back as the cipher length. A text of exactly one block
    // stays at 16, so no padding block is added.
    int length = 16;
    ASSERT_EQ(0, AesEncryptBuffer(reinterpret_cast<const uint8_t*>(kText), out, c.key.c_str(), &length, 0));
    EXPECT_EQ(16, length);
    EXPECT_EQ(c.cipher, ToHex(out, 16)) << c.what;
    uint8_t plain[16] = {};
    // Success here is the number of bytes decrypted, not 0 as with the encryption.
    EXPECT_EQ(16, AesDecryptBuffer(out, plain, c.key.c_str(), 16));
    EXPECT_EQ(0, std::memcmp(plain, kText, 16)) << c.what;
  }
}

TEST_F(AesTest, MessageBodyLengths) {
  struct Case {
    std::string text;
    int plain;
    int withHeader;
  };
  // The text is filled up to whole blocks, and an empty text still takes one: 0 and 16 give 16, 17
  // gives 32. The header adds 24 bytes, 8 of magic and 16 of IV, hence 40 and 56.
  const Case cases[] = {{"", 16, 40}, {std::string(16, 'a'), 16, 40}, {std::string(17, 'a'), 32, 56}};
  for (const Case& c : cases) {
    // The empty CString selects the built-in key.
    for (const CString& key : {CString(L"A1B2C3D4E5F6"), CString()}) {
      uint8_t out[128] = {};
      int length = 0;
      ASSERT_EQ(0, EncryptMsgText(c.text.c_str(), out, key, &length, 0));
      EXPECT_EQ(c.plain, length);
      ASSERT_EQ(0, EncryptMsgText(c.text.c_str(), out, key, &length, 1));
      // A body for the built-in key never carries the header.
      EXPECT_EQ(key.IsEmpty() ? c.plain : c.withHeader, length);
      char text[128] = {};
      ASSERT_EQ(0, DecryptMsgText(out, text, key, length));
      // Compares up to the first NUL, so this also shows that no visible padding is left after the
      // text.
      EXPECT_EQ(c.text, text);
    }
  }
}

TEST_F(AesTest, BodyDecryptsWithDeviceKeyAndHeaderIv) {
  char text[64] = {};
  const Bytes plainForm = FromHex(kDeviceCipher);
  // The ciphertext belongs to the upper-case MAC, so the lower-case one must lead to the same key.
  ASSERT_EQ(0, DecryptMsgText(plainForm.data(), text, L"a1b2c3d4e5f6", 16));
  EXPECT_STREQ(kText, text);

  // Builds the header form by hand: 8 bytes of magic, the IV 00 to 0F, then one cipher block, 40
  // bytes together.
  Bytes headerForm(kAesHeaderMagic, kAesHeaderMagic + 8);
  for (uint8_t i = 0; i < 16; ++i) headerForm.push_back(i);
  const Bytes cipher = FromHex(kDeviceCipherIv);
  headerForm.insert(headerForm.end(), cipher.begin(), cipher.end());
  ASSERT_EQ(0, DecryptMsgText(headerForm.data(), text, L"A1B2C3D4E5F6", 40));
  EXPECT_STREQ(kText, text);
  // Without its header the same ciphertext decrypts (zero IV) to another first block.
  ASSERT_EQ(0, DecryptMsgText(cipher.data(), text, L"A1B2C3D4E5F6", 16));
  EXPECT_STRNE(kText, text);

  // The built-in key serves an empty key text.
  const Bytes builtIn = FromHex(kBuiltInCipher);
  ASSERT_EQ(0, DecryptMsgText(builtIn.data(), text, CString(), 16));
  EXPECT_STREQ(kText, text);
  ASSERT_EQ(0, DecryptMsgTextDefault(builtIn.data(), text, 16));
  EXPECT_STREQ(kText, text);
}

TEST_F(AesTest, RandomIvsDifferAndMalformedBodiesStayInside) {
  uint8_t a[64] = {};
  uint8_t b[64] = {};
  int length = 0;
  ASSERT_EQ(0, EncryptMsgText(kText, a, L"A1B2C3D4E5F6", &length, 1));
  ASSERT_EQ(0, EncryptMsgText(kText, b, L"A1B2C3D4E5F6", &length, 1));
  EXPECT_EQ(0, std::memcmp(a, kAesHeaderMagic, 8));
  // The 16 bytes after the magic are the IV. They must differ even for the same text and key, so
  // an IV drawn from a clock in seconds would fail here.
  EXPECT_NE(0, std::memcmp(a + 8, b + 8, 16));  // two bodies in the same second

  // In place: the text buffer is also the out buffer.
  char inPlace[64] = "ORVO device text";
  // Works only if a block's plain bytes are read before its cipher bytes are written over them.
  ASSERT_EQ(0, EncryptMsgText(inPlace, reinterpret_cast<uint8_t*>(inPlace), L"A1B2C3D4E5F6", &length, 0));
  EXPECT_EQ(kDeviceCipher, ToHex(reinterpret_cast<uint8_t*>(inPlace), 16));

  // A header form shorter than its header fails; a partial block is ignored.
  char text[64] = {};
  // Only the magic, with no IV behind it, so decryption must fail rather than read on past the 8
  // bytes.
  const Bytes shortHeader(kAesHeaderMagic, kAesHeaderMagic + 8);
  EXPECT_EQ(-1, DecryptMsgText(shortHeader.data(), text, L"A1B2C3D4E5F6", 8));
  Bytes ragged = FromHex(kDeviceCipher);
  ragged.push_back(0x42);
  // 17 bytes hold one whole block; the odd byte is dropped and the call still succeeds.
  ASSERT_EQ(0, DecryptMsgText(ragged.data(), text, L"A1B2C3D4E5F6", 17));
  EXPECT_STREQ(kText, text);

  EXPECT_EQ(-1, EncryptMsgText(nullptr, a, L"A", &length, 0));
  EXPECT_EQ(-1, EncryptMsgText(kText, nullptr, L"A", &length, 0));
  EXPECT_EQ(-1, EncryptMsgText(kText, a, L"A", nullptr, 0));
  EXPECT_EQ(-1, DecryptMsgText(nullptr, text, L"A", 16));
  EXPECT_EQ(-1, DecryptMsgText(a, nullptr, L"A", 16));
}

TEST_F(AesTest, DataFileContainer) {
  struct Case {
    size_t plainLength;
    size_t fileLength;
  };
  // The file is a 16-byte header plus whole blocks: 0 and 16 plain bytes give 16 + 16 = 32, and 17
  // give 16 + 32 = 48.
  for (const Case c : {Case{0, 32}, Case{16, 32}, Case{17, 48}}) {
    std::string content(c.plainLength, 'q');
    if (c.plainLength == 16) content = kText;
    const std::string in = Path("in.json");
    const std::string out = Path("in.json-AES");
    WriteFile(in, Bytes(content.begin(), content.end()));
    ASSERT_EQ(0, AesEncryptFile(in.c_str(), GetBuiltInAesKey().c_str(), out.c_str()));
    const Bytes encrypted = ReadFile(out);
    ASSERT_EQ(c.fileLength, encrypted.size());
    // The plain length is stored in the header, because the block count alone cannot tell 17 bytes
    // from 32. These lengths are below 256, so only byte 7 is set.
    Bytes header = {0xAA, 0xAE, 0x00, 0x01, 0, 0, 0, static_cast<uint8_t>(c.plainLength), 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header, Bytes(encrypted.begin(), encrypted.begin() + 16));
    if (c.plainLength == 16) {
      // Equal to the known answer for the same text, so the body of a data file is encrypted with
      // a zero IV.
      EXPECT_EQ(kBuiltInCipher, ToHex(encrypted.data() + 16, 16));
    }

    // Decrypts in place: the encrypted file is replaced by its plain content, cut to the length in
    // the header.
    ASSERT_EQ(0, AesDecryptFile(out.c_str(), GetBuiltInAesKey().c_str()));
    EXPECT_EQ(Bytes(content.begin(), content.end()), ReadFile(out));
  }
}

TEST_F(AesTest, DataFileRejectsForeignAndDamagedFiles) {
  LogCapture log;
  const std::string path = Path("upload.json");
  const Bytes version2 = {0xAA, 0xAE, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                          9, 10, 11, 12, 13, 14, 15, 16};
  Bytes tooLong = version2;
  tooLong[3] = 1;
  tooLong[7] = 17;  // more plain bytes than one block holds
  const Bytes tiny = {0xAA, 0xAE, 0x00, 0x01, 0};
  const Bytes plain = {'{', '}'};
  struct Case {
    // A reference, so the vectors must outlive the loop; they are locals of the test.
    const Bytes& file;
    bool logged;
  };
  // One log capture spans the whole loop, and a line once logged stays in it. The cases that must
  // not log therefore have to come before those that do.
  for (const Case& c : {Case{version2, false}, Case{plain, false}, Case{tooLong, true}, Case{tiny, true}}) {
    WriteFile(path, c.file);
    EXPECT_EQ(-1, AesDecryptFile(path.c_str(), GetBuiltInAesKey().c_str()));
    // A refused file keeps its bytes.
    EXPECT_EQ(c.file, ReadFile(path));
    EXPECT_EQ(c.logged, log.Contains(L" Receive data error"));
    std::string inMemory = "untouched";
    EXPECT_EQ(-1, AesDecryptDataFile(c.file.data(), c.file.size(), GetBuiltInAesKey().c_str(), &inMemory));
  }
  EXPECT_EQ(-1, AesDecryptFile(Path("missing").c_str(), "k"));
  EXPECT_EQ(-1, AesEncryptFile(Path("missing").c_str(), "k", path.c_str()));
  WriteFile(path, plain);
  EXPECT_EQ(-1, AesEncryptFile(path.c_str(), "k", Path("no/such/folder/out").c_str()));
  // The key text must not show up in the log, whatever failed above.
  EXPECT_FALSE(log.Contains(Utf8ToWString(GetBuiltInAesKey())));
}

// A data file made in memory, whatever the pieces its content comes in, is
// byte for byte the file the file encryption writes, and its MD5 text is the
// one of that file.
TEST_F(AesTest, DataFileBuiltInMemoryIsTheFileEncryptionsFile) {
  const std::string key = GetBuiltInAesKey();
  for (const size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100003}}) {
    std::string content(size, '\0');
    // The pattern makes neighbouring blocks differ, so a block lost or swapped at a piece border
    // shows up.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    const std::string in = Path("content");
    const std::string out = Path("content-AES");
    WriteFile(in, Bytes(content.begin(), content.end()));
    ASSERT_EQ(0, AesEncryptFile(in.c_str(), key.c_str(), out.c_str()));
    const Bytes expected = ReadFile(out);
    const std::string expectedMd5 = GetFileMD5String(CString::FromUtf8(out)).ToUtf8();
    for (const size_t piece : {size_t{1}, size_t{5}, size_t{16}, size_t{4099}, size}) {
      // Happens only when size is 0. The other piece sizes still cover that case, with Finish and
      // no Append at all.
      if (piece == 0) continue;
      AesDataFileBuilder file(key.c_str());
      EXPECT_EQ("", file.Md5Text());
      // The ciphertext taken as it is made, then the header, is the file.
      std::string body;
      const auto take = [&] {
        // The views are copied at once, so nothing here depends on how long the builder keeps the
        // bytes behind them.
        for (const std::string_view bytes : file.TakeCiphertext()) body.append(bytes);
      };
      for (size_t at = 0; at < size; at += piece) {
        // The last piece may be shorter: 17 bytes in pieces of 5 are appended as 5, 5, 5 and 2.
        ASSERT_TRUE(file.Append(content.data() + at, std::min(piece, size - at)));
        take();
      }
      ASSERT_TRUE(file.Finish());
      // Needed once more after Finish, which completes the last padded block. Taking ciphertext
      // does not remove it from File(), which still returns the whole file below.
      take();
      EXPECT_EQ(expected, file.File()) << size << " in pieces of " << piece;
      // The header is not among the taken bytes, since it holds the plain length, which is known
      // only at the end.
      EXPECT_EQ(std::string(expected.begin() + kAesFileHeaderSize, expected.end()), body);
      EXPECT_EQ(expectedMd5, file.Md5Text()) << size << " in pieces of " << piece;
      EXPECT_EQ(size, file.PlainLength());
      // Nothing is taken once the file is finished.
      EXPECT_FALSE(file.Append("x", 1));
      EXPECT_EQ(expected, file.File());
    }
    std::string plain;
    ASSERT_EQ(0, AesDecryptDataFile(expected.data(), expected.size(), key.c_str(), &plain));
    EXPECT_EQ(content, plain) << size;
  }
  // Without a key nothing is encrypted.
  AesDataFileBuilder keyless(nullptr);
  EXPECT_FALSE(keyless.Append("x", 1));
  EXPECT_FALSE(keyless.Finish());
  EXPECT_EQ("", keyless.Md5Text());
}

}  // namespace

// The streaming reader gives what the file decryption gives: the plain
// content of an encrypted data file, and the bytes of any other file (which
// the decryption leaves as it was), with the same log line for a damaged
// one; read in pieces of any size, from any offset, writing nothing.
TEST_F(AesTest, DataFileReaderGivesWhatTheFileDecryptionGives) {
  const std::string key = GetBuiltInAesKey();
  // Uses EXPECT because a fatal ASSERT returns without a value and would not compile in a lambda
  // that returns bytes.
  auto encrypted = [&](size_t size) {
    Bytes content(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so data read from an
    // offset that is wrong by a round number does not match.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 13 + i / 251);
    const std::string in = Path("content");
    WriteFile(in, content);
    EXPECT_EQ(0, AesEncryptFile(in.c_str(), key.c_str(), Path("content-AES").c_str()));
    return ReadFile(Path("content-AES"));
  };
  std::vector<Bytes> files;
  // The sizes lie just below, on and above a block and 65536 bytes, and the last spans several
  // times that.
  for (const size_t size : {0, 1, 15, 16, 17, 65535, 65536, 65537, 200003}) files.push_back(encrypted(size));
  Bytes longer = encrypted(40);
  // 40 plain bytes make a 64-byte file; these 19 add one whole block and 3 stray bytes, while the
  // header still says 40.
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});  // blocks past the length
  files.push_back(longer);
  Bytes tooLong = encrypted(20);
  // 20 plain bytes occupy two blocks, 32 bytes, so a length of 33 cannot be true.
  tooLong[7] = 33;  // more plain bytes than its blocks hold
  files.push_back(tooLong);
  Bytes version2 = encrypted(20);
  version2[3] = 2;
  files.push_back(version2);
  files.push_back(Bytes{0xAA, 0xAE, 0x00, 0x01, 0});
  files.push_back(Bytes{0xAA, 0xAE, 0x00});
  files.push_back(Bytes{});
  files.push_back(Bytes{'{', '"', 'a', '"', ':', '1', '}'});

  const std::string path = Path("upload.json");
  const std::string copy = Path("copy.json");
  for (const Bytes& file : files) {
    WriteFile(copy, file);
    int decrypted = 0;
    bool logged = false;
    {
      LogCapture log;
      // Decryption overwrites its file, so it runs on a copy, and what is left there is the
      // expected content. For a refused file that is the original bytes.
      decrypted = AesDecryptFile(copy.c_str(), key.c_str());
      logged = log.Contains(L" Receive data error");
    }
    const Bytes expected = ReadFile(copy);
    WriteFile(path, file);
    const size_t pieces[] = {1, 7, 4096, 1 << 20};
    for (const size_t piece : pieces) {
      LogCapture log;
      AesDataFileReader reader(key.c_str());
      ASSERT_TRUE(reader.Open(path.c_str()));
      EXPECT_EQ(reader.Kind() == AesDataFileKind::kEncrypted, decrypted == 0) << file.size();
      EXPECT_EQ(log.Contains(L" Receive data error"), logged) << file.size();
      EXPECT_EQ(reader.Kind() == AesDataFileKind::kDamaged, logged) << file.size();
      // The content size is known right after Open, before anything has been read.
      EXPECT_EQ(reader.ContentSize(), expected.size());
      Bytes content;
      std::vector<uint8_t> buf(piece);
      // 0 means the end of the content; a negative result stops the test at the assertion instead
      // of looping.
      for (ptrdiff_t n = 0; (n = reader.Read(buf.data(), piece)) != 0;) {
        ASSERT_GT(n, 0);
        content.insert(content.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(content, expected) << file.size() << " in pieces of " << piece;
      EXPECT_EQ(reader.GetFailure(), AesDataFileReader::Failure::kNone);
    }
    // Any offset, backwards too.
    AesDataFileReader reader(key.c_str());
    ASSERT_TRUE(reader.Open(path.c_str()));
    // Seeded with the file size, so a failing run can be repeated with the same offsets.
    std::mt19937 random(static_cast<uint32_t>(file.size()));
    for (int i = 0; i < 40; ++i) {
      // The upper bound is included: seeking to the very end is allowed and the read then gives 0
      // bytes, while one past it is refused below.
      const size_t at = std::uniform_int_distribution<size_t>(0, expected.size())(random);
      ASSERT_TRUE(reader.Seek(at));
      uint8_t buf[100];
      const ptrdiff_t n = reader.Read(buf, sizeof(buf));
      // A read fills the buffer unless the content ends first: 30 bytes before the end it gives
      // 30, not 100.
      ASSERT_EQ(static_cast<size_t>(n), std::min(sizeof(buf), expected.size() - at));
      EXPECT_TRUE(std::equal(buf, buf + n, expected.begin() + static_cast<ptrdiff_t>(at))) << at;
    }
    EXPECT_FALSE(reader.Seek(expected.size() + 1));
    EXPECT_EQ(ReadFile(path), file) << "nothing is written";
  }
}

TEST_F(AesTest, DataFileReaderFailsWhenTheFileCannotBeRead) {
  const std::string key = GetBuiltInAesKey();
  AesDataFileReader missing(key.c_str());
  EXPECT_FALSE(missing.Open(Path("missing").c_str()));
  EXPECT_EQ(missing.GetFailure(), AesDataFileReader::Failure::kRead);
  uint8_t buf[4096];
  EXPECT_EQ(missing.Read(buf, sizeof(buf)), -1);
  AesDataFileReader keyless(nullptr);
  WriteFile(Path("x"), Bytes{'{', '}'});
  // Without a key even a plain file, which needs no decryption, is not opened.
  EXPECT_FALSE(keyless.Open(Path("x").c_str()));

  // A file that becomes shorter while it is read: -1, then -1 on.
  Bytes content(300000, 'c');
  WriteFile(Path("content"), content);
  ASSERT_EQ(0, AesEncryptFile(Path("content").c_str(), key.c_str(), Path("content-AES").c_str()));
  for (const char* name : {"content-AES", "content"}) {
    AesDataFileReader reader(key.c_str());
    ASSERT_TRUE(reader.Open(Path(name).c_str()));
    ASSERT_EQ(reader.Read(buf, sizeof(buf)), static_cast<ptrdiff_t>(sizeof(buf)));
    ASSERT_EQ(0, ::truncate(Path(name).c_str(), 100000));
    ptrdiff_t n = 0;
    // Drains whatever the reader can still deliver. The loop must end with -1 and not 0, or a
    // shortened file would pass for a complete one.
    while ((n = reader.Read(buf, sizeof(buf))) > 0) {
    }
    EXPECT_EQ(n, -1) << name;
    EXPECT_EQ(reader.GetFailure(), AesDataFileReader::Failure::kRead) << name;
    EXPECT_EQ(reader.Read(buf, sizeof(buf)), -1);
    // The failure is final: even the start of the file, which still exists, cannot be sought
    // again.
    EXPECT_FALSE(reader.Seek(0));
  }
}
