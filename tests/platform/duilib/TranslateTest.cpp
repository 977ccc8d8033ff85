// Translation files and the controls' automatic translation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/duilib/UIlib.h"
#include "platform/win/Process.h"

namespace {

// Gives each test a Language folder under the temp directory, with the process id in its name so
// that test programs running side by side do not share it.
class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvo_translate_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "Language");
    Write("English.txt", "");
    // Mixes a BOM, both line endings, a comment, a blank line, escapes and a line without a
    // separator. The literal is split after \xA9 because the hex escape would otherwise swallow
    // the "e" that follows.
    Write("French.txt",
          "\xEF\xBB\xBF# comment line\r\n"
          "Open=Ouvrir\r\n"
          "\r\n"
          "Deleted $1$ of $2$ rows.=$2$ lignes, $1$ supprim\xC3\xA9" "es.\n"
          "a\\=b=a\\=b traduit\n"
          "Two\\nlines=Deux\\nlignes\n"
          "Over the max level,the max level is 10.=Niveau maximal 10.\n"
          "no separator line\n");
    orvo::process::SetExecutablePathForTesting((dir_ / "ORVO").wstring());
  }
  void TearDown() override {
    // The manager is used through static calls, so a language left loaded here would reach the
    // next test.
    CTranslateManager::Clear();
    orvo::process::SetExecutablePathForTesting(L"");
    std::filesystem::remove_all(dir_);
  }
  void Write(const char* name, const std::string& text) {
    std::ofstream(dir_ / "Language" / name, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(TranslateTest, LoadsPairsAndLeavesPlaceholdersToTheCaller) {
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"French"));
  EXPECT_EQ(CTranslateManager::GetLanguage(), L"French");
  struct Case {
    const wchar_t* english;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"Open", L"Ouvrir"},
      {L"Deleted $1$ of $2$ rows.", L"$2$ lignes, $1$ supprim\u00E9es."},
      {L"a=b", L"a=b traduit"},
      {L"Two\nlines", L"Deux\nlignes"},
      {L"Over the max level,the max level is 10.", L"Niveau maximal 10."},
      {L"Not in the file", L"Not in the file"},
      {L"no separator line", L"no separator line"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(CTranslateManager::GetText(c.english), c.expected);
  // Placeholders are filled after the lookup because a translation may reorder them: with 3 for
  // $1$ and 10 for $2$, the row count comes first in French.
  CDuiString text = CTranslateManager::GetText(L"Deleted $1$ of $2$ rows.");
  text.Replace(L"$1$", L"3");
  text.Replace(L"$2$", L"10");
  EXPECT_EQ(text, L"10 lignes, 3 supprim\u00E9es.");
}

TEST_F(TranslateTest, EnglishIsTheIdentityAndAMissingFileFallsBackToIt) {
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"French"));
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"English"));
  EXPECT_EQ(CTranslateManager::GetText(L"Open"), L"Open");
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"French"));
  // A failed load also drops the French loaded just before, so "Open" comes back as itself and not
  // as "Ouvrir".
  EXPECT_FALSE(CTranslateManager::LoadLanguage(L"Klingon"));
  EXPECT_EQ(CTranslateManager::GetText(L"Open"), L"Open");
  // A name that would leave the Language folder is refused.
  EXPECT_FALSE(CTranslateManager::LoadLanguage(L"../Language/French"));
}

TEST_F(TranslateTest, ControlsTranslateTheirOwnTextWhenAsked) {
  ASSERT_TRUE(CTranslateManager::LoadLanguage(L"French"));
  CButtonUI button;
  button.SetText(L"Open");
  EXPECT_EQ(button.GetDisplayText(), L"Open");
  // Translation changes what is shown and leaves the stored text alone, so GetText still returns
  // the English key that later lookups need.
  button.SetAutoTransText(true);
  EXPECT_EQ(button.GetDisplayText(), L"Ouvrir");
  EXPECT_EQ(button.GetText(), L"Open");
  button.SetAutoToolTip(true);
  EXPECT_EQ(button.GetToolTip(), L"Ouvrir");
  // Each %[key] becomes its translation, or the bare key when there is none; the text between the
  // tokens is kept.
  CDuiString tokens = L"%[Open] 1 %[Unknown]";
  CPaintManagerUI::ProcessMultiLanguageTokens(tokens);
  EXPECT_EQ(tokens, L"Ouvrir 1 Unknown");
}

}  // namespace
