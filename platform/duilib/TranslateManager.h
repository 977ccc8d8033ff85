#pragma once
// CTranslateManager: the program's texts are English literals; the loaded
// language file maps each to its translation. GetText answers the text
// itself when the language has no entry for it (English is the identity).
//
// Language files: <program folder>/Language/<name>.txt, UTF-8 (a leading BOM
// is skipped), one "English text=translated text" pair per line, split at the
// first '=' that is not escaped. Escapes in both texts: "\=" for '=', "\n"
// for a line break, "\\" for a backslash. Blank lines and lines starting
// with '#' are skipped; a trailing CR is dropped, other blanks are kept.
// Placeholders such as "$1$" and "$2$" stay in the translation for the
// caller to fill in.
#include "platform/mfc/DuiString.h"

class CTranslateManager {
 public:
  // Loads Language/<name>.txt of the program folder; false (and the
  // identity) when it cannot be read.
  static bool LoadLanguage(LPCTSTR name);
  // Loads a language file by path.
  static bool LoadLanguageFile(LPCTSTR path);
  static CDuiString GetLanguage();
  static CDuiString GetText(LPCTSTR english);
  // Back to the identity.
  static void Clear();
};
