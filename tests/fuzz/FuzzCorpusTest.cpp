// Runs every saved fuzz input (seeds and the regression cases of earlier
// crashes) through the fuzz entry points, so an ordinary test run repeats
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/FuzzEntries.h"
#include "tests/service/protocol/ProgramFolder.h"

namespace {

// Reads only the files directly in the target's folder, in no fixed order. A missing folder makes
// the iterator throw, which fails the test, and an empty file becomes a valid input of size 0.
std::vector<std::vector<uint8_t>> Corpus(const char* target) {
  std::vector<std::vector<uint8_t>> inputs;
  const std::filesystem::path dir = std::filesystem::path(ORVO_FUZZ_CORPUS_DIR) / target;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

using FuzzCorpusTest = ProgramFolderTest;

// Without the check for an empty corpus, a folder holding no files would pass with nothing run. A
// broken rule inside the entry point aborts the whole program rather than failing this one test.
TEST_F(FuzzCorpusTest, FrameParser) {
  const auto inputs = Corpus("frame_parser");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) FuzzFrameParser(input.data(), input.size());
}

TEST_F(FuzzCorpusTest, XmlParsers) {
  const auto inputs = Corpus("xml_parsers");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) FuzzXmlParsers(input.data(), input.size());
}

// The folder name is the fuzz target's, which here differs from the name of the test.
TEST_F(FuzzCorpusTest, WorkbookReader) {
  const auto inputs = Corpus("xlsx_reader");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) FuzzWorkbookReader(input.data(), input.size());
}

}  // namespace
