// The inline code spans of README.md and docs/*.md (a command, a setting, a
// file name between backticks) each stay on one line: a span broken over
// two lines shows and copies as something else (a command with a line end
// in it, a setting name with a blank).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Block {
  int firstLine;  // 1-based
  std::string text;
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The Markdown text outside fenced code blocks, in blocks where a span may
// run on: paragraphs and list items end at a blank line; a table row or a
// heading is a block of its own line.
std::vector<Block> TextBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string fence;
  Block current{0, ""};
  auto finish = [&] {
    if (!current.text.empty()) blocks.push_back(current);
    current = Block{0, ""};
  };
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (!fence.empty()) {
      if (StartsWith(trimmed, fence)) fence.clear();
      continue;
    }
    if (StartsWith(trimmed, "```") || StartsWith(trimmed, "~~~")) {
      finish();
      fence = trimmed.substr(0, trimmed.find_first_not_of(trimmed[0]));
      continue;
    }
    if (trimmed.empty()) {
      finish();
      continue;
    }
    if (trimmed[0] == '|' || trimmed[0] == '#') {
      finish();
      blocks.push_back(Block{number, line});
      continue;
    }
    if (current.text.empty()) {
      current.firstLine = number;
    } else {
      current.text += '\n';
    }
    current.text += line;
  }
  finish();
  return blocks;
}

// "file:line: `span`" for each code span of the block that holds a line
// end. A run of backticks opens a span that the next run of as many closes;
// one that nothing closes is a plain backtick.
std::vector<std::string> BrokenSpans(const std::string& file, const Block& block) {
  std::vector<std::string> broken;
  const std::string& text = block.text;
  size_t at = text.find('`');
  while (at != std::string::npos) {
    const size_t openEnd = text.find_first_not_of('`', at);
    if (openEnd == std::string::npos) break;
    const size_t length = openEnd - at;
    size_t close = text.find('`', openEnd);
    while (close != std::string::npos) {
      const size_t closeEnd = std::min(text.find_first_not_of('`', close), text.size());
      if (closeEnd - close == length) break;
      close = text.find('`', closeEnd);
    }
    if (close == std::string::npos) {
      at = text.find('`', openEnd);
      continue;
    }
    const std::string span = text.substr(openEnd, close - openEnd);
    if (span.find('\n') != std::string::npos) {
      const int line = block.firstLine + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
      broken.push_back(file + ":" + std::to_string(line) + ": `" + span + "`");
    }
    at = text.find('`', close + length);
  }
  return broken;
}

std::vector<std::string> BrokenSpansOf(const std::string& file, const std::string& markdown) {
  std::vector<std::string> broken;
  for (const Block& block : TextBlocks(markdown)) {
    for (std::string& span : BrokenSpans(file, block)) broken.push_back(std::move(span));
  }
  return broken;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InlineCode, TheCheckFindsASpanBrokenOverALineAndOnlyThat) {
  const struct {
    const char* name;
    const char* markdown;
    size_t broken;
  } cases[] = {
      {"on one line", "Run `ORVOServices --print` now.\n", 0},
      {"broken", "Run `ORVOServices\n--print` now.\n", 1},
      {"broken in a list item", "- the setting (`[TFTP_SERVER]\n  Port`)\n", 1},
      {"double backticks around a backtick", "a ``x ` y`` b\nc\n", 0},
      {"a lone backtick stays text", "a ` b\nc `` d\n", 0},
      {"a paragraph ends at a blank line", "a `b\n\nc` d\n", 0},
      {"a fenced block is no text", "```\na `b\nc` d\n```\n", 0},
      {"table rows apart", "| `a |\n| b` |\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BrokenSpansOf("text.md", c.markdown).size(), c.broken);
  }
  EXPECT_EQ(BrokenSpansOf("text.md", "one\n\ntwo `a\nb`\n"), std::vector<std::string>{"text.md:3: `a\nb`"});
}

TEST(InlineCode, EverySpanOfTheReadmeAndTheDocsIsOnOneLine) {
  const fs::path source = ORVO_SOURCE_DIR;
  std::vector<fs::path> files{source / "README.md"};
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") files.push_back(entry.path());
  }
  ASSERT_GE(files.size(), 2u) << "docs/ARCHITECTURE.md at least";
  for (const fs::path& file : files) {
    ASSERT_TRUE(fs::exists(file)) << file;
    for (const std::string& span : BrokenSpansOf(fs::relative(file, source).string(), ReadAll(file))) {
      ADD_FAILURE() << "an inline code span broken over a line: " << span;
    }
  }
}

}  // namespace
