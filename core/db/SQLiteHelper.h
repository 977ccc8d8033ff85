#pragma once
// Runs single SQL texts and SQL scripts on the calling thread's connection,
// logging what ran and what failed.
#include "platform/mfc/CString.h"

class CSQLiteHelper {
 public:
  // Runs one statement. 0 on success, -1 for an empty text or a failure
  // (logged as "Get error:<exception text>").
  static int ExecuteSQL(const CString& sql);

  // Runs every statement of a script file in order (see
  // CppSQLite3DB::ExecuteScript: statements end where SQLite says, blank
  // lines and line ends carry no meaning). A failing statement is logged and
  // the following ones still run. -1 when the file's text is empty (or the
  // connection cannot run anything), else 0.
  static int ExecuteSQLFile(const CString& path);

  // Runs every statement of a script text in order and stops at the first
  // that fails (logged). A byte-order mark in front is passed over. Returns
  // the number of statements run, or -1 when one failed; the caller's
  // transaction decides what becomes of the statements that ran before.
  static int ExecuteSQLScriptStrict(const CString& text);
};
