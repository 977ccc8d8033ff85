#pragma once
// Fixture of the store tests: a private program folder holding a fresh copy
// of the shipped database (DB/ORVO.db made by the build from the baseline
// schema) and an empty config/ folder. Every test starts on its own copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

#ifndef ORVO_TEST_DB_TEMPLATE
#error "ORVO_TEST_DB_TEMPLATE must name the shipped database file"
#endif

class StoreTestDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "DB");
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::copy_file(ORVO_TEST_DB_TEMPLATE, folder_ / "DB" / "ORVO.db");
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_ / "ORVO").string()));
    CloseThreadDB();
  }

  void TearDown() override {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Runs one statement on this thread's connection.
  static void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

  // The first column of the first row as text ("" when there is none or it
  // is null).
  static std::wstring Scalar(const std::wstring& sql) {
    CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (query.IsEof()) return L"";
    const wchar_t* value = query.GetFieldValue(0);
    return value ? value : L"";
  }

  static int ScalarInt(const std::wstring& sql) {
    const std::wstring text = Scalar(sql);
    return text.empty() ? 0 : std::stoi(text);
  }

  // The ID of each record of a list, in list order.
  template <class Rows>
  static std::vector<int> Ids(const Rows& rows) {
    std::vector<int> ids;
    for (const auto& row : rows) ids.push_back(row.ID);
    return ids;
  }

  // The IDs of a list read page after page (`read(offset, size)` gives one
  // page) until a page comes back short.
  template <class ReadPage>
  static std::vector<int> PagedIds(int size, ReadPage read) {
    std::vector<int> ids;
    for (int offset = 0;; offset += size) {
      const std::vector<int> page = Ids(read(offset, size));
      ids.insert(ids.end(), page.begin(), page.end());
      if (static_cast<int>(page.size()) < size) return ids;
    }
  }

  std::filesystem::path folder_;
};
