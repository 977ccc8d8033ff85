#pragma once
// Pages of the event tables (AccessRecord, TemperatureRecord) that stay fast
// on tables of millions of rows.
//
// A page is newest first: CreateTime descending, then ID descending, so rows
// with equal times keep one order and never repeat or vanish between pages.
// It is read in two steps: the row IDs of the page from the table's time
// index (which carries the row id, so the step reads the index alone), then
// only those rows with their joined names. When the total is known the page
// is read from the nearer end of the list (an ascending read, reversed),
// so the last page costs what the first does. A page and its total come
// from one snapshot of the database (a read transaction).
//
// Searches: a text search looks at every row of the filter (through the
// table's search index when it has one, which is smaller than the table),
// and is read in one of two ways, chosen by how many of the newest rows
// match:
// - few matches: one pass over the rows that sorts only the matches and
//   counts them in the same pass;
// - many matches: a count, then the page walked from the nearer end of the
//   time index, which reaches its rows after a short walk.
// Both give the same rows. A time window around every row (every row has a
// time, none outside the window) filters nothing and is left out, so that
// "everything from 2000 on" costs what no window costs.
#include <functional>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "platform/mfc/CString.h"

namespace orvo::store {

// A page of `count` rows from `offset` in a list of `total` rows (newest
// first), as read from the nearer end: `ascending` reads oldest first from
// `offset` (the rows are then reversed). An offset below 0 counts as 0 and
// a count below 0 as "every row from the offset", as SQLite's LIMIT does.
struct PagePlan {
  bool ascending = false;
  int offset = 0;
  int count = 0;  // 0: the page is empty
};
PagePlan PlanPage(int total, int offset, int count);

// One place a search text is looked for. A term is either a condition on
// the record itself (one placeholder for the pattern), or a column of the
// record that holds one of a few values, with the query (one placeholder)
// that finds the values the text matches: the names of devices or
// departments, or the distinct values of the record's own column kept in a
// side table. With `values`, the term is left out when no value matches
// (the rows are then not looked at for it), the record is looked up by the
// matched values while they are few, and `condition` (when given) is
// evaluated on each row when they are many. Both forms match the same rows.
struct SearchTerm {
  const wchar_t* condition;         // "Acr.UserName like ?"; null when the text lives in another table
  const wchar_t* column = nullptr;  // "Acr.DeviceMAC"
  const wchar_t* values = nullptr;  // "select Mac From Devices where LocationName like ?"
};

// An event table as its pages read it.
struct RecordTable {
  const wchar_t* table;      // "AccessRecord"
  const wchar_t* alias;      // "Acr"
  const wchar_t* rowSelect;  // "select Acr.*, <joined names> From AccessRecord Acr"
  std::vector<SearchTerm> search;
  // An index in time order that holds every column a search and its
  // filters look at; a search that has to look at every row of its filter
  // reads it instead of the table. Null: the table is read.
  const wchar_t* searchIndex = nullptr;
};

// The filter of a page and of its count. A status of -1 is any status; the
// time window applies only when both ends are given and includes them; the
// search text is matched literally (see LikePattern).
struct RecordFilter {
  CString search;
  int status = -1;
  CString begin;
  CString end;

  bool HasWindow() const { return !begin.IsEmpty() && !end.IsEmpty(); }
};

class CRecordPager {
 public:
  explicit CRecordPager(const RecordTable& table) : table_(table) {}

  // The number of rows the filter matches.
  int Count(const RecordFilter& filter) const;

  // The rows of one page (count > 0) in page order, with the total when
  // `total` is given, from one snapshot. `read` turns the current row of a
  // rowSelect query into a record.
  template <class Record, class Reader>
  std::vector<Record> ReadPage(const RecordFilter& filter, int offset, int count, int* total, Reader read) const {
    std::vector<Record> rows;
    ReadPageRows(filter, offset, count, total, [&](CppSQLite3StatementQuery& query) { rows.push_back(read(query)); });
    return rows;
  }

  // Every row of the filter, in the order SQLite yields them (no order is
  // asked for).
  template <class Record, class Reader>
  std::vector<Record> ReadAll(const RecordFilter& filter, Reader read) const {
    std::vector<Record> rows;
    ReadAllRows(filter, [&](CppSQLite3StatementQuery& query) { rows.push_back(read(query)); });
    return rows;
  }

  // A list as the stores give it: a page for a count other than 0, every
  // matching row for count 0 (its total is then the number of rows).
  template <class Record, class Reader>
  std::vector<Record> List(const RecordFilter& filter, int offset, int count, int* total, Reader read) const {
    if (count != 0) return ReadPage<Record>(filter, offset, count, total, read);
    std::vector<Record> rows = ReadAll<Record>(filter, read);
    if (total) *total = static_cast<int>(rows.size());
    return rows;
  }

  // Every row of the table in table order (ID ascending), read in chunks of
  // a few thousand rows, each handed to `visit` while its chunk is read:
  // memory stays small whatever the table's size.
  void VisitTable(const std::function<void(CppSQLite3StatementQuery&)>& visit) const;

  // The page's row IDs in page order (exposed for the tests of the two
  // search forms).
  std::vector<int> PageIds(const RecordFilter& filter, int offset, int count, int* total) const;

 private:
  using RowVisitor = std::function<void(CppSQLite3StatementQuery&)>;

  void ReadPageRows(const RecordFilter& filter, int offset, int count, int* total, const RowVisitor& visit) const;
  void ReadAllRows(const RecordFilter& filter, const RowVisitor& visit) const;

  // A filter with its search resolved: the conditions of the terms that
  // can match, joined with OR.
  struct Query {
    RecordFilter filter;
    CString search;     // empty without a search text
    int patterns = 0;   // placeholders of `search`
    bool none = false;  // a search text that no term can match
  };
  Query Resolve(const RecordFilter& filter) const;
  // True when every row has a time inside the filter's window.
  bool WindowHoldsEveryRow(const RecordFilter& filter) const;
  int CountOf(const Query& query) const;
  // "SELECT <select> FROM <table> <alias>", reading a search through the
  // search index (or the table itself).
  CString From(const Query& query, const wchar_t* select) const;
  CString Where(const Query& query, bool withSearch) const;
  CString Order(bool ascending) const;
  std::vector<int> IdsOfPlan(const Query& query, const PagePlan& plan) const;
  std::vector<int> SearchedPageIds(const Query& query, int offset, int count, int* total) const;
  void VisitRows(const std::vector<int>& ids, const RowVisitor& visit) const;

  RecordTable table_;
};

}  // namespace orvo::store
