/*
 * Splits the configured list of schema files, builds a database from them in a fresh temporary
 * directory and removes it all on destruction. The destructor sets the executable path to an empty
 * one, not to its previous value, so the lifetimes of two such objects must not overlap.
 */
#pragma once
// A throw-away program folder for database tests: <tmp>/DB/ORVO.db made from
// the baseline schema, <tmp>/config/SystemSetting.ini and <tmp>/DB/sql. The
// program folder and the calling thread's connection point at it while the
// object lives.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"

#ifndef ORVO_SCHEMA_FILES
#error "ORVO_SCHEMA_FILES must list the baseline schema files"
#endif

namespace orvo::testing {

inline std::vector<CString> BaselineSchemaFiles() {
  std::vector<CString> files;
  std::string list = ORVO_SCHEMA_FILES;
  size_t start = 0;
  // A list ending in '|' gets one last pass with start equal to the size, which finds an empty
  // item and stops. "a||b" gives a and b.
  while (start <= list.size()) {
    const size_t end = list.find('|', start);
    const std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty()) files.push_back(CString::FromUtf8(item));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return files;
}

class TempProgramFolder {
 public:
  // version: the schema version stamped into the new database.
  explicit TempProgramFolder(int version = 1, bool createDatabase = true) {
    char pattern[] = "/tmp/orvo-db-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "DB" / "sql");
    std::filesystem::create_directories(root_ / "config");
    // A connection this thread opened earlier would stay on its former file, so it is closed
    // before the path changes.
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting((root_ / "ORVO").wstring());
    if (createDatabase) {
      CString error;
      if (CreateDatabaseFromSchema(CString::FromUtf8(DbPath().string()), BaselineSchemaFiles(), version, &error) != 0)
        throw std::runtime_error(error.ToUtf8());
    }
  }
  ~TempProgramFolder() {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path DbPath() const { return root_ / "DB" / "ORVO.db"; }
  std::filesystem::path IniPath() const { return root_ / "config" / "SystemSetting.ini"; }

  // The parent directory must exist already, since ofstream creates none.
  void WriteFile(const std::filesystem::path& relative, const std::string& text) const {
    std::ofstream out(root_ / relative, std::ios::binary);
    out << text;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace orvo::testing
