#pragma once
// Runs single SQL texts and SQL script files on the calling thread's
// connection, logging what ran and what failed.
#include <vector>

#include "platform/mfc/CString.h"

class CSQLiteHelper {
 public:
  // Runs one statement. 0 on success, -1 for an empty text or a failure
  // (logged as "Get error:<exception text>").
  static int ExecuteSQL(const CString& sql);

  // Runs a script file block by block (see SplitSqlScript); a failing block
  // is logged and the following blocks still run. -1 when the file's text is
  // empty, else 0.
  static int ExecuteSQLFile(const CString& path);

  // Runs the blocks of a script text in order and stops at the first that
  // fails. Unlike ExecuteSQLFile it also runs a non-blank text after the
  // last blank line, so that a script's final statement is never skipped
  // silently. Returns the number of blocks run, or -1 when one failed.
  static int ExecuteSQLScriptStrict(const CString& text);
};

// A script's statement blocks. A block ends at a blank line ("\n\n"); the
// next block starts three characters after the blank line began (the
// character after the blank line, normally a second line end, is skipped).
// The search stops at a blank line found at position 0. Whatever follows
// the last blank line goes to `rest`.
std::vector<CString> SplitSqlScript(const CString& text, CString* rest = nullptr);
