/*
 * Translates the exports' texts; an empty key returns empty without a lookup.
 */
#include "data/export/ExportText.h"

#include "platform/duilib/TranslateManager.h"

CString TranslateExportText(const CString& english) {
  if (english.IsEmpty()) return CString();
  return CTranslateManager::GetText(english.GetString());
}
