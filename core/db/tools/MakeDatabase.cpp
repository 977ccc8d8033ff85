// Build step: makes the shipped database file from the baseline schema.
// Usage: orvo_make_db <database file> <SystemSetting.ini> <schema.sql>...
// The database is stamped with "NewVersion" of section "DB_VERSION".
#include <cstdio>
#include <vector>

#include "core/db/SchemaUpgrade.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <database file> <SystemSetting.ini> <schema.sql>...\n", argv[0]);
    return 2;
  }
  const std::wstring ini = Utf8ToWString(argv[2]);
  const std::wstring versionText = orvo::profile::ReadString(ini, L"DB_VERSION", L"NewVersion");
  if (versionText.empty() || versionText.find_first_not_of(L"0123456789") != std::wstring::npos) {
    std::fprintf(stderr, "%s: NewVersion of %s is missing or not a number\n", argv[0], argv[2]);
    return 1;
  }
  std::vector<CString> schema;
  for (int i = 3; i < argc; ++i) schema.push_back(CString::FromUtf8(argv[i]));
  CString error;
  if (CreateDatabaseFromSchema(CString::FromUtf8(argv[1]), schema, WStringToInt(versionText), &error) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.ToUtf8().c_str());
    return 1;
  }
  return 0;
}
