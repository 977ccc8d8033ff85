#pragma once
// Pieces shared by the attendance stores: deletes by row ID, the reader of
// a TimeTable row and the check of fixed-size text fields.
#include <cwchar>
#include <vector>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/attendance/TimeTable.h"

namespace orvo::attendance {

// "delete from <table> where ID=<id>": 0 (also when there was no such row),
// or -1 when the statement fails.
int DeleteRowByID(const wchar_t* table, int id);
// The same for every ID, all or none: 0, or -1 after a rollback.
int DeleteRowsByID(const wchar_t* table, const std::vector<int>& ids);

// A statement built of clauses for the fields a filter sets: integers go
// into the text, texts are bound in the order they were added.
struct FilterStatement {
  CString sql;
  std::vector<CString> texts;

  void AddInt(const wchar_t* clause, int value) { sql.AppendFormat(L"%s%d", clause, value); }
  void AddText(const wchar_t* clause, const CString& value) {
    sql += clause;
    texts.push_back(value);
  }
  // Runs it once: the rows it changed. Throws on a database error.
  int Run() const;
};

// "delete from <table> where PerID=?": 0 when at least one row went, -1
// when none did or the statement failed.
int DeleteRowsByPerID(const wchar_t* table, const CString& perId);

// Compiles `sql` and lets `bind` bind it, then runs it once: the number of
// rows it changed, or -1 when any step fails.
template <class Bind>
int RunWrite(const CString& sql, Bind&& bind) {
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
    bind(st);
    return st.ExecuteDML();
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// One page of "select * FROM <table>" rows whose Name contains the search
// text (literally), newest ID first (count 0: every row); `read` fills a
// record from the current row.
template <class Row, class Read>
std::vector<Row> ReadNameSearchPage(const wchar_t* table, int offset, int count, const CString& search, Read read) {
  CString sql = Sql(L"select * FROM %s WHERE (Name like ?" ORVO_LIKE_ESCAPE L")", table);
  sql += L" order by ID DESC";
  sql += LimitClause(offset, count);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  st.BindText(1, LikePattern(search));
  std::vector<Row> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    rows.emplace_back();
    read(query, &rows.back());
  }
  return rows;
}

// The number of rows ReadNameSearchPage finds without paging.
int CountNameSearch(const wchar_t* table, const CString& search);

// Fills a period from the seventeen TimeTable columns in table order,
// starting at column `first` of the current row.
template <class Query>
void ReadTimeTableColumns(Query& query, int first, TimeTableInfo* info) {
  info->ID = RowInt(query, first + 0);
  info->Name = RowText(query, first + 1);
  info->Type = RowInt(query, first + 2);
  info->StartWorkTime = RowText(query, first + 3);
  info->EndWorkTime = RowText(query, first + 4);
  info->WorkPerDay = RowText(query, first + 5);
  info->ValidCheckTime = RowText(query, first + 6);
  info->Extra = RowText(query, first + 7);
  info->AutoDeductBreakTime = RowText(query, first + 8) == L"1";
  info->BreakTimeStart = RowText(query, first + 9);
  info->BreakTimeEnd = RowText(query, first + 10);
  info->AllowLateMinutes = RowInt(query, first + 11);
  info->AllowEarlyLeaveMinutes = RowInt(query, first + 12);
  info->ValidCheckTimeStart = RowText(query, first + 13);
  info->ValidCheckTimeEnd = RowText(query, first + 14);
  info->AllowPreFlexibleMinutes = RowInt(query, first + 15);
  info->AllowAfterFlexibleMinutes = RowInt(query, first + 16);
}

// A fixed text field that holds a text ending within its capacity. A value
// that did not fit must not reach the table (neither cut nor read past the
// field's end).
template <size_t N>
bool FieldHoldsText(const wchar_t (&field)[N]) {
  return std::wmemchr(field, L'\0', N) != nullptr;
}

// A field that holds a text that is not empty.
template <size_t N>
bool FieldHoldsValue(const wchar_t (&field)[N]) {
  return FieldHoldsText(field) && field[0] != L'\0';
}

}  // namespace orvo::attendance
