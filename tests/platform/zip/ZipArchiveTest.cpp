// Packing and unpacking zip archives; hostile entry names on unpacking;
// files written whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <limits.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "platform/zip/AtomicFile.h"
#include "platform/zip/ZipArchive.h"
#include "tests/support/ArchiveWriter.h"

namespace fs = std::filesystem;
using orvo::text::Utf8ToWide;
using orvo::zip::PackFiles;
using orvo::zip::UnpackArchive;

namespace {

// Gives a test a fresh folder that holds its sources, archives and targets. Listing that whole
// folder afterwards shows files that landed beside the target as well as those in it.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvo-zip-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in the string itself, so the path is taken from
    // the string only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::wstring W(const fs::path& p) const { return Utf8ToWide(p.string()); }

  static void WriteFile(const fs::path& p, const std::string& data) {
    // Makes the parent folders too, so a test can write "src/a.jpg" straight away.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file below a folder, as relative paths.
  static std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Folders are left out, so an empty one does not show in the result. The sort below is
      // needed because the iterator gives no fixed order.
      if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // An archive made with libzip directly, names taken as they are.
  void MakeRawArchive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& symlinkName = "") {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
      // The source refers to the caller's bytes without copying or freeing them, and libzip reads
      // them only in zip_close. The entries must therefore live until then.
      zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
      const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
      ASSERT_GE(index, 0) << name;
      if (name == symlinkName) {
        // The upper 16 bits of the attributes hold the Unix mode. S_IFLNK there makes the entry a
        // symbolic link, and its data is then the path the link points to.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                          static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
      }
    }
    ASSERT_EQ(zip_close(z), 0);
  }

  fs::path dir_;
};

TEST_F(ZipTest, PackedFilesUnpackWithTheirNamesAndContent) {
  WriteFile(dir_ / "src/1.jpg", "one");
  WriteFile(dir_ / "src/2.jpg", std::string(100000, 'x'));
  WriteFile(dir_ / "src/3.jpg", "three");
  const fs::path archive = dir_ / "out.zip";
  // Each pair is the name in the archive and the file to read. The two need not be alike:
  // src/1.jpg is stored as P1+Anna.jpg, and a slash in the stored name makes a sub-folder on
  // unpacking.
  ASSERT_TRUE(PackFiles(W(archive), {{L"P1+Anna.jpg", W(dir_ / "src/1.jpg")},
                                     {L"P2+J\u00fcrgen \u738b.jpg", W(dir_ / "src/2.jpg")},
                                     {L"sub/P3+Bo.jpg", W(dir_ / "src/3.jpg")}}));

  const auto result = UnpackArchive(W(archive), W(dir_ / "target"));
  EXPECT_TRUE(result.ok) << orvo::text::WideToUtf8(result.error);
  EXPECT_TRUE(result.refused.empty());
  // The names come out on disk as UTF-8: the u with dots as C3 BC, the Chinese character as E7 8E
  // 8B.
  EXPECT_EQ(Tree(dir_ / "target"),
            (std::vector<std::string>{"P1+Anna.jpg", "P2+J\xC3\xBCrgen \xE7\x8E\x8B.jpg", "sub/P3+Bo.jpg"}));
  EXPECT_EQ(ReadFile(dir_ / "target/P2+J\xC3\xBCrgen \xE7\x8E\x8B.jpg"), std::string(100000, 'x'));
  EXPECT_EQ(ReadFile(dir_ / "target/sub/P3+Bo.jpg"), "three");
}

TEST_F(ZipTest, HostileEntryNamesAreRefusedAndNothingIsWrittenOutside) {
  const fs::path archive = dir_ / "hostile.zip";
  // The names climb out directly, through a sub-folder or with a back-slash, or they start at the
  // root or with a drive letter. The link has a harmless name and is refused for its kind.
  MakeRawArchive(archive, {{"../x.jpg", "a"},
                           {"/abs.jpg", "b"},
                           {"sub/../../y.jpg", "c"},
                           {"..\\z.jpg", "d"},
                           {"C:evil.jpg", "e"},
                           {"link.jpg", "/etc/passwd"},
                           {"ok.jpg", "f"}},
                 "link.jpg");
  // Two levels below dir_, so "../x.jpg" would land in deep/ and show up in the listing of dir_
  // below.
  const fs::path target = dir_ / "deep/target";
  const auto result = UnpackArchive(W(archive), W(target));
  EXPECT_EQ(result.written, std::vector<std::wstring>{L"ok.jpg"});
  EXPECT_EQ(result.refusedCount, 6u);
  // Sorted so that the comparison does not depend on the order in which entries are refused.
  std::vector<std::wstring> refused = result.refused;
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::wstring>{L"../x.jpg", L"..\\z.jpg", L"/abs.jpg", L"C:evil.jpg", L"link.jpg",
                                                L"sub/../../y.jpg"}));
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"deep/target/ok.jpg", "hostile.zip"}));
  // A file of that name may exist on the machine for other reasons, so only one with this entry's
  // content counts.
  EXPECT_FALSE(fs::exists("/abs.jpg") && ReadFile("/abs.jpg") == "b");
}

TEST_F(ZipTest, NulInsideAnEntryNameCannotCutTheNameShort) {
  // "..\0/x.jpg" would read as ".." to code that stops at the NUL.
  const fs::path archive = dir_ / "nul.zip";
  // The name goes to libzip as a C string, which would end at a NUL, so a Q holds the place until
  // the bytes are patched.
  MakeRawArchive(archive, {{"..Q/x.jpg", "a"}});
  std::string bytes = ReadFile(archive);
  // A zip file stores the name twice, in the entry's own header and in the central directory, and
  // the loop patches each copy it finds. One byte replaces one byte, so the offsets in the archive
  // stay right, and the checksum covers the content, not the name.
  for (size_t at; (at = bytes.find("..Q/x.jpg")) != std::string::npos;) bytes[at + 2] = '\0';
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

  const auto result = UnpackArchive(W(archive), W(dir_ / "target"));
  // Whether the entry is refused or written is left open; what counts is that nothing lands
  // outside target/.
  for (const std::string& file : Tree(dir_)) {
    EXPECT_TRUE(file == "nul.zip" || file.rfind("target/", 0) == 0) << file;
  }
  // Here the file would land if the name were joined to the target as "../x.jpg".
  EXPECT_FALSE(fs::exists(dir_ / "x.jpg"));
}

TEST_F(ZipTest, ExistingFilesAreKept) {
  WriteFile(dir_ / "src/a.jpg", "new");
  WriteFile(dir_ / "target/a.jpg", "old");
  ASSERT_TRUE(PackFiles(W(dir_ / "a.zip"), {{L"a.jpg", W(dir_ / "src/a.jpg")}}));
  const auto result = UnpackArchive(W(dir_ / "a.zip"), W(dir_ / "target"));
  // A file that is already there is no error: the result stays ok and the name is listed in kept.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.kept, std::vector<std::wstring>{L"a.jpg"});
  EXPECT_EQ(ReadFile(dir_ / "target/a.jpg"), "old");
}

TEST_F(ZipTest, PackingFailsWholeAndKeepsTheOldArchive) {
  WriteFile(dir_ / "src/a.jpg", "a");
  const fs::path archive = dir_ / "a.zip";
  ASSERT_TRUE(PackFiles(W(archive), {{L"a.jpg", W(dir_ / "src/a.jpg")}}));
  const std::string before = ReadFile(archive);

  std::wstring error;
  // The first source can be read and the second is missing, so the call fails after a good entry
  // and must not leave an archive with b.jpg alone.
  EXPECT_FALSE(PackFiles(W(archive), {{L"b.jpg", W(dir_ / "src/a.jpg")}, {L"c.jpg", W(dir_ / "src/missing.jpg")}},
                         &error));
  EXPECT_FALSE(error.empty());
  // A name that would be refused on unpacking is refused on packing too.
  EXPECT_FALSE(PackFiles(W(archive), {{L"../b.jpg", W(dir_ / "src/a.jpg")}}));
  EXPECT_FALSE(PackFiles(W(dir_ / "no/such/folder.zip"), {{L"a.jpg", W(dir_ / "src/a.jpg")}}));
  EXPECT_EQ(ReadFile(archive), before);
  // The full listing also shows that the failed calls left no temporary file and made no folder
  // for no/such/folder.zip.
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"a.zip", "src/a.jpg"}));
}

TEST_F(ZipTest, ARepackReplacesTheArchiveAndAnEmptyListGivesAnEmptyArchive) {
  WriteFile(dir_ / "src/a.jpg", "a");
  const fs::path archive = dir_ / "a.zip";
  ASSERT_TRUE(PackFiles(W(archive), {{L"a.jpg", W(dir_ / "src/a.jpg")}}));
  ASSERT_TRUE(PackFiles(W(archive), {{L"b.jpg", W(dir_ / "src/a.jpg")}}));
  orvo::zip::CZipReader reader;
  ASSERT_TRUE(reader.Open(W(archive)));
  // Packing again starts afresh and does not add to the old archive, so a.jpg is gone.
  EXPECT_EQ(reader.EntryNames(), std::vector<std::string>{"b.jpg"});
  reader.Close();

  // By default libzip leaves no file at all for an archive without entries, yet an empty list must
  // still give one that opens.
  ASSERT_TRUE(PackFiles(W(archive), {}));
  ASSERT_TRUE(reader.Open(W(archive)));
  EXPECT_TRUE(reader.EntryNames().empty());
  const auto result = UnpackArchive(W(archive), W(dir_ / "target"));
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.written.empty());
}

TEST_F(ZipTest, AtomicFileReplacesTheTargetOnlyOnCommit) {
  const fs::path target = dir_ / "f.txt";
  WriteFile(target, "old");
  {
    orvo::file::CAtomicFile file;
    ASSERT_TRUE(file.Open(target.string()));
    ASSERT_TRUE(file.Write("new"));
    // The new bytes are written but not yet visible under the target's name.
    EXPECT_EQ(ReadFile(target), "old");
  }  // not committed
  EXPECT_EQ(ReadFile(target), "old");
  // Leaving the scope without Commit drops the new content, and no side file stays in the folder.
  EXPECT_EQ(Tree(dir_), std::vector<std::string>{"f.txt"});

  orvo::file::CAtomicFile file;
  ASSERT_TRUE(file.Open(target.string()));
  ASSERT_TRUE(file.Write("new"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(Tree(dir_), std::vector<std::string>{"f.txt"});
  // The object can be used again after Commit. A missing folder is not created: Open fails.
  EXPECT_FALSE(file.Open((dir_ / "missing/f.txt").string()));
}

// Archives of the three photo formats, read through libarchive: the plain
// entries come out with their content; hostile names, links and an absolute
// name are refused and reported, and nothing lands outside. (libarchive
// reads a back-slash in a zip or rar name as the folder separator Windows
// archivers write, so such an entry lands in a sub-folder of the target.)
TEST_F(ZipTest, ZipSevenZipAndRarUnpackWithTheSameEntryRules) {
  using archivetest::Format;
  const struct {
    Format format;
    const char* file;
  } kCases[] = {{Format::kZip, "p.zip"}, {Format::k7z, "p.7z"}, {Format::kRar, "p.rar"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const fs::path archive = dir_ / c.file;
    // One folder per format, and one level deeper than needed, so that "../evil.jpg" would land in
    // a place of its own that is checked below.
    const fs::path out = dir_ / (std::string("out-") + c.file) / "inner";
    // The third field, true, makes link.jpg a link to the path given as its data.
    ASSERT_TRUE(archivetest::WriteArchive(archive.string(),
                                          {{"A001+Smith.jpg", "face-1"},
                                           {"sub/B002.png", "face-2"},
                                           {"../evil.jpg", "evil"},
                                           {"/tmp/abs-evil.jpg", "evil"},
                                           {"link.jpg", "/etc/passwd", true}},
                                          c.format));
    const orvo::zip::ZipUnpackResult r = orvo::zip::UnpackAnyArchive(W(archive), W(out));
    EXPECT_TRUE(r.ok) << orvo::text::WideToUtf8(r.error);
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"A001+Smith.jpg", "sub/B002.png"}));
    EXPECT_EQ(ReadFile(out / "A001+Smith.jpg"), "face-1");
    std::vector<std::wstring> refused = r.refused;
    std::sort(refused.begin(), refused.end());
    // Two of the three names are looked up below; the absolute one is covered by this count.
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_NE(std::find(refused.begin(), refused.end(), L"../evil.jpg"), refused.end());
    EXPECT_NE(std::find(refused.begin(), refused.end(), L"link.jpg"), refused.end());
    EXPECT_FALSE(fs::exists(out.parent_path() / "evil.jpg"));
    EXPECT_FALSE(fs::exists("/tmp/abs-evil.jpg"));
  }
}

// Entries refused for their names (absolute, or longer than a file system
// takes) are counted, and only the first few names are kept, each cut
// short; with a bound on refused entries the archive stops at the first
// entry over it.
TEST_F(ZipTest, RefusedEntriesAreCountedAndABoundOnThemRefusesTheArchive) {
  // The good entry comes first, so it is already written when the second case hits its bound. The
  // other name has one component of more than NAME_MAX bytes.
  std::vector<archivetest::Entry> entries = {{"good.jpg", "face"},
                                             {"sub/" + std::string(NAME_MAX + 1, 'b') + ".jpg", "long component"}};
  // Each name is refused for its leading slash. The names come to about 6 million bytes, but they
  // repeat so much that the archive packs to less than 256 KB, as checked below.
  for (int i = 0; i < 1500; ++i) entries.push_back({"/" + std::to_string(i) + std::string(3990, 'a'), ""});
  const fs::path archive = dir_ / "names.tar.gz";
  ASSERT_TRUE(archivetest::WriteArchive(archive.string(), entries, archivetest::Format::kTarGz));
  EXPECT_LT(fs::file_size(archive), 256u << 10);

  const struct {
    uint64_t maxRefused;
    bool ok;
    uint64_t counted;
    // Without a bound all 1501 are counted: the long name and the 1500 absolute ones. With a bound
    // of 1000 the count stops at 1001, the first entry over it.
    orvo::zip::UnpackLimit limit;
  } kCases[] = {{std::numeric_limits<uint64_t>::max(), true, 1501, orvo::zip::UnpackLimit::kNone},
                {1000, false, 1001, orvo::zip::UnpackLimit::kRefused}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.maxRefused);
    const fs::path out = dir_ / ("out-" + std::to_string(c.counted));
    orvo::zip::UnpackLimits limits;
    limits.maxRefused = c.maxRefused;
    const orvo::zip::ZipUnpackResult r = orvo::zip::UnpackAnyArchive(W(archive), W(out), limits);
    EXPECT_EQ(r.ok, c.ok) << orvo::text::WideToUtf8(r.error);
    EXPECT_EQ(r.limitExceeded, c.limit);
    EXPECT_EQ(r.refusedCount, c.counted);
    // This check must stop the test when it fails, as the lines below index into the list.
    ASSERT_EQ(r.refused.size(), orvo::zip::kRefusedNamesKept);
    EXPECT_EQ(r.refused[0], L"sub/" + std::wstring(orvo::zip::kRefusedNameChars - 4, L'b') + L"...");
    for (size_t i = 1; i < r.refused.size(); ++i) {
      // Slot 0 holds the long name, so slot i shows number i - 1. The slash and the digits count
      // towards the limit: slot 11 shows "/10" followed by kRefusedNameChars - 3 letters and the
      // dots.
      EXPECT_EQ(r.refused[i], L"/" + std::to_wstring(i - 1) + std::wstring(orvo::zip::kRefusedNameChars - 1 -
                                                                               std::to_wstring(i - 1).size(), L'a') +
                                  L"...");
    }
    if (c.limit == orvo::zip::UnpackLimit::kRefused) {
      // The long name is the 1st refused entry and "/0..." the 2nd, so the 1001st is "/999...".
      EXPECT_EQ(r.limitEntry.rfind(L"/999aaa", 0), 0u);
    }
    // What was unpacked before the bound was hit stays on disk, although the result is not ok.
    EXPECT_EQ(Tree(out), std::vector<std::string>{"good.jpg"});
  }
}

// A refused name is shown whole up to kRefusedNameChars characters, else
// cut there and ended with "...", however many bytes its characters take in
// UTF-8. Each name here is refused as longer than a file system takes.
TEST_F(ZipTest, ARefusedNameIsShownWholeOrCutAfterItsFirstCharacters) {
  auto repeat = [](const std::string& character, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += character;
    return text;
  };
  // The rows hang on this value. Each name must be longer than NAME_MAX bytes to be refused at
  // all: with NAME_MAX at 255, the row of two-byte letters, 2 * (shown + 1) bytes, needs it to be
  // 127 or more. The first row is cut only if it is 255 or less.
  const size_t shown = orvo::zip::kRefusedNameChars;
  const std::string umlaut = "\xC3\xBC", king = "\xE7\x8E\x8B", face = "\xF0\x9F\x98\x80";
  // The names use characters of one, two, three and four bytes. The row with exactly "shown" faces
  // has four times as many bytes but is still shown whole; one face more gets the dots.
  // L'\U0001F600' is one wchar_t here, as wchar_t has 32 bits on this platform.
  const struct {
    std::string name;
    std::wstring expected;
  } kCases[] = {
      {std::string(NAME_MAX + 1, 'a'), std::wstring(shown, L'a') + L"..."},
      {repeat(umlaut, shown + 1), std::wstring(shown, L'\u00fc') + L"..."},
      {repeat(king, 3 * shown), std::wstring(shown, L'\u738b') + L"..."},
      {repeat(face, shown), std::wstring(shown, L'\U0001F600')},
      {repeat(face, shown + 1), std::wstring(shown, L'\U0001F600') + L"..."},
      {repeat(face, shown + 50), std::wstring(shown, L'\U0001F600') + L"..."},
  };
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::wstring> expected;
  for (const auto& c : kCases) {
    entries.push_back({c.name, ""});
    expected.push_back(c.expected);
  }
  const fs::path archive = dir_ / "long names.zip";
  MakeRawArchive(archive, entries);
  const auto result = UnpackArchive(W(archive), W(dir_ / "target"));
  EXPECT_EQ(result.refusedCount, entries.size());
  // The list keeps at most kRefusedNamesKept names, so that value has to be at least the number of
  // rows, six.
  ASSERT_EQ(result.refused.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.refused[i], expected[i]) << i << ": " << result.refused[i].size() << " characters";
  }
}

TEST_F(ZipTest, AnythingButAnArchiveIsAnErrorWithNothingWritten) {
  WriteFile(dir_ / "not.rar", "plain text, no archive");
  // The ending .rar does not make the text an archive. A missing file, checked last, fails in the
  // same way.
  const orvo::zip::ZipUnpackResult r = orvo::zip::UnpackAnyArchive(W(dir_ / "not.rar"), W(dir_ / "out"));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.written.empty());
  EXPECT_FALSE(orvo::zip::UnpackAnyArchive(W(dir_ / "missing.zip"), W(dir_ / "out")).ok);
}

TEST(ZipEntryNames, SafeAndUnsafeNames) {
  // Two dots matter only as a whole component, so "a..b.jpg" and "..a.jpg" pass while "a/.." does
  // not. Back-slashes, colons and control characters are refused wherever they stand in these
  // names.
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"a.jpg", true},      {"sub/a.jpg", true},   {"a..b.jpg", true},  {"..a.jpg", true},
               {"", false},          {"../a.jpg", false},   {"a/../../b", false}, {"a/..", false},
               {"/a.jpg", false},    {"a\\b.jpg", false},   {"C:a.jpg", false},  {"a\x01.jpg", false},
               {"a\n.jpg", false}};
  for (const Case& c : cases) EXPECT_EQ(orvo::zip::IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST(ZipEntryNames, NamesAFileSystemTakes) {
  const std::string longest(NAME_MAX, 'n');
  // With Linux's limits of 255 and 4096, the loop adds 15 components of 256 bytes with their
  // slash, 3840 in all, and the last line fills up with 255 letters to 4095. PATH_MAX counts the
  // closing null, so this is the longest path that fits.
  std::string deep;  // PATH_MAX - 1 bytes of full-length components
  while (deep.size() + longest.size() + 1 < PATH_MAX) deep += longest + "/";
  deep += std::string(PATH_MAX - 1 - deep.size(), 'x');
  // The limit of NAME_MAX holds for each component and not for the whole name: "sub/" before the
  // longest one fits, while one byte more fails also in the middle of a path.
  const struct {
    std::string name;
    bool fits;
  } kCases[] = {{"a.jpg", true},     {longest, true},     {longest + "x", false}, {"sub/" + longest, true},
                {"sub/" + longest + "x/a", false},         {deep, true},          {deep + "x", false}};
  for (const auto& c : kCases) EXPECT_EQ(orvo::zip::FitsFileSystem(c.name), c.fits) << c.name.size();
}

}  // namespace
