#pragma once
// Pieces of SQL handling that the settings, alarm, record, anti-passback and
// schedule stores share.
//
// Operator search texts are matched literally: the text is bound as a LIKE
// pattern in which "%", "_" and the escape character itself are escaped, so
// that a search for "50%" finds "50%" and nothing else. Every "like ?" that
// takes such a pattern is written "like ?" ORVO_LIKE_ESCAPE.
#include <utility>

#include "core/db/DbUtil.h"
#include "platform/mfc/CString.h"

// " ESCAPE '\'", written right after each "like ?".
#define ORVO_LIKE_ESCAPE L" ESCAPE '\\'"

// "%" + the text with %, _ and \ escaped + "%".
CString ContainsPattern(const CString& text);

// Runs `work` as one transaction on the calling thread's connection. When
// the work (or the commit) throws, everything is rolled back and the
// exception passes on to the caller.
template <typename Work>
void RunInTransactionOrThrow(Work&& work) {
  DbBegin();
  try {
    std::forward<Work>(work)();
    DbCommit();
  } catch (...) {
    DbRollbackQuietly();
    throw;
  }
}
