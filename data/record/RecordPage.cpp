#include "data/record/RecordPage.h"

#include <algorithm>
#include <climits>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

namespace orvo::store {

namespace {

// An unsearched page this close to the newest row is read from there
// without counting first.
constexpr int kDirectReach = 10000;
// How many of the newest rows a search is tried on to judge how many rows
// it matches.
constexpr int kSampleRows = 4096;
// A search that matches at least one sampled row in this many is read
// through the time index.
constexpr int kDenseShare = 16;
// Rows per chunk of a whole-table read.
constexpr int kChunkRows = 4096;
// Up to this many matched values a term looks the record up by them; with
// more, comparing the text of each row costs less than looking it up.
constexpr int kFewValues = 64;

// Binds the search pattern (once per placeholder of the search) before the
// two ends of the time window, the order of their placeholders.
void Bind(CppSQLite3Statement& statement, const RecordFilter& filter, int patterns) {
  int index = 1;
  if (patterns > 0) {
    BindLikePattern(statement, filter.search, index, patterns);
    index += patterns;
  }
  if (filter.HasWindow()) {
    statement.BindText(index++, filter.begin);
    statement.BindText(index++, filter.end);
  }
}

std::vector<int> ReadIds(CppSQLite3Statement& statement, int* total) {
  std::vector<int> ids;
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    if (total && ids.empty()) *total = FieldInt(query, 1);
    ids.push_back(FieldInt(query, 0));
  }
  return ids;
}

}  // namespace

PagePlan PlanPage(int total, int offset, int count) {
  offset = std::max(offset, 0);
  const int remaining = std::max(total - offset, 0);
  if (count < 0 || count > remaining) count = remaining;
  if (count == 0) return {};
  const int fromOldest = total - offset - count;
  if (fromOldest < offset) return {true, fromOldest, count};
  return {false, offset, count};
}

bool CRecordPager::WindowHoldsEveryRow(const RecordFilter& filter) const {
  // Each of the three reads one end of the time index (min and max each in
  // a query of its own, which SQLite answers from the index).
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      Sql(L"SELECT NOT EXISTS (SELECT 1 FROM %s WHERE CreateTime IS NULL) AND "
          L"coalesce((SELECT min(CreateTime) FROM %s) >= ?1 AND (SELECT max(CreateTime) FROM %s) <= ?2, 1)",
          table_.table, table_.table, table_.table));
  statement.BindText(1, filter.begin);
  statement.BindText(2, filter.end);
  return QueryCount(statement) == 1;
}

CRecordPager::Query CRecordPager::Resolve(const RecordFilter& filter) const {
  Query query;
  query.filter = filter;
  if (filter.HasWindow() && WindowHoldsEveryRow(filter)) {
    // A window around every row filters nothing; without it the count
    // needs no walk over the time index and a search reads the table.
    query.filter.begin.Empty();
    query.filter.end.Empty();
  }
  if (filter.search.IsEmpty()) return query;
  for (const SearchTerm& term : table_.search) {
    CString condition = term.condition ? term.condition : L"";
    if (term.values) {
      CppSQLite3Statement probe = GetThreadDB()->CompileStatement(
          Sql(L"SELECT count(*) FROM (%s limit %d)", term.values, kFewValues + 1));
      BindLikePattern(probe, filter.search, 1, 1);
      const int matched = QueryCount(probe);
      if (matched == 0) continue;
      if (matched <= kFewValues || condition.IsEmpty()) condition = Sql(L"%s IN (%s)", term.column, term.values);
    }
    query.search += CString(query.search.IsEmpty() ? L"(" : L" OR ") + condition;
    ++query.patterns;
  }
  if (query.patterns == 0) {
    query.none = true;
  } else {
    query.search += L")";
  }
  return query;
}

CString CRecordPager::From(const Query& query, const wchar_t* select) const {
  CString sql = Sql(L"SELECT %s FROM %s %s", select, table_.table, table_.alias);
  if (query.patterns > 0 && table_.searchIndex) {
    sql.AppendFormat(L" INDEXED BY %s", table_.searchIndex);
  } else if (query.patterns > 0 && !query.filter.HasWindow()) {
    // Without a time window the table itself is read, which is cheaper
    // than walking the time index and looking up every row.
    sql += L" NOT INDEXED";
  }
  return sql;
}

CString CRecordPager::Where(const Query& query, bool withSearch) const {
  CString sql;
  auto open = [&sql] { return sql.IsEmpty() ? L" WHERE " : L" AND "; };
  if (withSearch && query.patterns > 0) sql += CString(open()) + query.search;
  if (query.filter.status != -1) sql.AppendFormat(L"%s%s.Status=%d", open(), table_.alias, query.filter.status);
  if (query.filter.HasWindow()) sql.AppendFormat(L"%s%s.CreateTime between ? and ?", open(), table_.alias);
  return sql;
}

CString CRecordPager::Order(bool ascending) const {
  const wchar_t* direction = ascending ? L"ASC" : L"DESC";
  return Sql(L" ORDER BY %s.CreateTime %s, %s.ID %s", table_.alias, direction, table_.alias, direction);
}

int CRecordPager::CountOf(const Query& query) const {
  if (query.none) return 0;
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(From(query, L"count(*)") + Where(query, true));
  Bind(statement, query.filter, query.patterns);
  return QueryCount(statement);
}

int CRecordPager::Count(const RecordFilter& filter) const {
  CSavepoint snapshot;  // the names searched and the rows counted from one snapshot
  const int rows = CountOf(Resolve(filter));
  snapshot.Release();
  return rows;
}

std::vector<int> CRecordPager::IdsOfPlan(const Query& query, const PagePlan& plan) const {
  if (plan.count == 0) return {};
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      Sql(L"SELECT %s.ID FROM %s %s", table_.alias, table_.table, table_.alias) + Where(query, true) +
      Order(plan.ascending) + LimitClause(plan.offset, plan.count));
  Bind(statement, query.filter, query.patterns);
  std::vector<int> ids = ReadIds(statement, nullptr);
  if (plan.ascending) std::reverse(ids.begin(), ids.end());
  return ids;
}

std::vector<int> CRecordPager::PageIds(const RecordFilter& filter, int offset, int count, int* total) const {
  const Query query = Resolve(filter);
  if (query.none) {
    if (total) *total = 0;
    return {};
  }
  if (query.patterns > 0) return SearchedPageIds(query, offset, count, total);
  if (!total && count > 0 && offset < kDirectReach - count) return IdsOfPlan(query, {false, offset, count});
  const int rows = CountOf(query);
  if (total) *total = rows;
  return IdsOfPlan(query, PlanPage(rows, offset, count));
}

std::vector<int> CRecordPager::SearchedPageIds(const Query& query, int offset, int count, int* total) const {
  // How many of the newest rows of the unsearched filter the search
  // matches.
  CppSQLite3Statement sample = GetThreadDB()->CompileStatement(
      Sql(L"SELECT count(*), coalesce(sum(m), 0) FROM (SELECT %s AS m FROM %s %s", query.search.GetString(),
          table_.table, table_.alias) +
      Where(query, false) + Order(false) + LimitClause(0, kSampleRows) + L")");
  Bind(sample, query.filter, query.patterns);
  CppSQLite3StatementQuery sampled = sample.ExecuteQuery();
  const int rows = FieldInt(sampled, 0);
  const int matches = FieldInt(sampled, 1);

  if (rows < kSampleRows || matches * kDenseShare >= rows) {
    // Every row was sampled (the total is known), or matches are common
    // enough that the time index reaches the page after a short walk.
    const int found = rows < kSampleRows ? matches : CountOf(query);
    if (total) *total = found;
    return IdsOfPlan(query, PlanPage(found, offset, count));
  }

  // Few matches: one pass that sorts only the matching rows and counts them.
  CppSQLite3Statement page = GetThreadDB()->CompileStatement(
      From(query, Sql(L"%s.ID, count(*) OVER ()", table_.alias)) + Where(query, true) + Order(false) +
      Sql(L" LIMIT %d,%d", offset, count));
  Bind(page, query.filter, query.patterns);
  int found = 0;
  std::vector<int> ids = ReadIds(page, &found);
  // A page past the last match brings no row to carry the count.
  if (total) *total = !ids.empty() ? found : (offset > 0 ? CountOf(query) : 0);
  return ids;
}

void CRecordPager::VisitRows(const std::vector<int>& ids, const RowVisitor& visit) const {
  if (ids.empty()) return;
  CString list;
  for (int id : ids) list.AppendFormat(list.IsEmpty() ? L"%d" : L",%d", id);
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      CString(table_.rowSelect) + Sql(L" WHERE %s.ID IN (%s)", table_.alias, list.GetString()) + Order(false));
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) visit(query);
}

void CRecordPager::ReadPageRows(const RecordFilter& filter, int offset, int count, int* total,
                                const RowVisitor& visit) const {
  CSavepoint snapshot;  // the IDs, the total and the rows from one snapshot
  VisitRows(PageIds(filter, offset, count, total), visit);
  snapshot.Release();
}

void CRecordPager::ReadAllRows(const RecordFilter& filter, const RowVisitor& visit) const {
  CSavepoint snapshot;
  const Query query = Resolve(filter);
  if (!query.none) {
    CppSQLite3Statement statement = GetThreadDB()->CompileStatement(CString(table_.rowSelect) + Where(query, true));
    Bind(statement, query.filter, query.patterns);
    for (CppSQLite3StatementQuery rows = statement.ExecuteQuery(); !rows.IsEof(); rows.NextRow()) visit(rows);
  }
  snapshot.Release();
}

void CRecordPager::VisitTable(const RowVisitor& visit) const {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      CString(table_.rowSelect) + Sql(L" WHERE %s.ID > ? ORDER BY %s.ID", table_.alias, table_.alias) +
      LimitClause(0, kChunkRows));
  int last = INT_MIN;
  for (;;) {
    statement.BindInt(1, last);
    int rows = 0;
    for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      last = FieldInt(query, 0);
      ++rows;
      visit(query);
    }
    statement.Reset();
    if (rows < kChunkRows) break;
  }
}

}  // namespace orvo::store
