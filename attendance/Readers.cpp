// The report readers of CAttendanceStatistics and their facade: the daily
// rows (evaluated in bulk), the monthly totals and the re-check list. Each
// reader works in one read transaction (a savepoint, so it nests in a
// caller's), so its queries see one state of the database.
#include <map>
#include <utility>

#include "attendance/PlanRows.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStatistics.h"

using orvo::attendance::CEvaluatedPlanRows;
using orvo::attendance::PlanRow;
using orvo::attendance::PlanRowQuery;
using orvo::attendance::TranslateUiText;
using orvo::store::CSavepoint;

namespace {

constexpr int kAllStatus = -1;

void KeepReportPages();

// Runs `read` in a read transaction; what it returns is handed back once the
// transaction ended. Database errors pass to the caller.
template <class Read>
auto InSnapshot(Read&& read) {
  KeepReportPages();
  CSavepoint snapshot;
  auto result = std::forward<Read>(read)();
  snapshot.Release();
  return result;
}

// The evaluated rows of the query, each group of persons as it is
// evaluated.
template <class Take>
void ForEachEvaluatedRow(const PlanRowQuery& query, Take take) {
  CEvaluatedPlanRows rows(query, TranslateUiText);
  std::vector<PlanRow> group;
  while (rows.Next(&group)) {
    for (PlanRow& plan : group) take(plan.row);
  }
}

// The plan rows of the daily report's filters.
PlanRowQuery DailyQuery(const CString& from, const CString& to, const CString& search, int leaveTypeId,
                        const CString& asOf) {
  PlanRowQuery query;
  query.from = from;
  query.to = to;
  query.search = search;
  query.leaveTypeId = leaveTypeId;
  query.asOf = asOf;
  return query;
}

std::vector<DailyStatisticsInfo> EvaluatedRows(const PlanRowQuery& query) {
  std::vector<DailyStatisticsInfo> rows;
  ForEachEvaluatedRow(query, [&](DailyStatisticsInfo& row) { rows.push_back(std::move(row)); });
  return rows;
}

// A report reads tens of thousands of rows spread over the plan table; with
// the connection's default page cache (2 MB) most of them would be read
// from the file again on every page. The connection of a thread that reads
// reports keeps up to 32 MB of pages (a negative size counts KiB).
void KeepReportPages() {
  constexpr int kReportCacheKiB = 32 * 1024;
  auto db = GetThreadDB();
  int size = 0;
  int pageSize = 4096;
  {
    CppSQLite3Query query = db->ExecuteQuery(L"PRAGMA cache_size");
    if (!query.IsEof()) size = RowInt(query, 0);
  }
  {
    CppSQLite3Query query = db->ExecuteQuery(L"PRAGMA page_size");
    if (!query.IsEof()) pageSize = RowInt(query, 0);
  }
  const int64_t kib = size < 0 ? -static_cast<int64_t>(size) : static_cast<int64_t>(size) * pageSize / 1024;
  if (kib < kReportCacheKiB) db->ExecuteDML(Sql(L"PRAGMA cache_size=-%d", kReportCacheKiB));
}

// Status filter 0: no bit set; 1, 2, 4, 8: that bit set; other values
// match nothing.
bool MatchesStatus(const DailyStatisticsInfo& row, int status) {
  switch (status) {
    case kDailyNormal:
      return row.Status == 0;
    case kDailyAskForLeave:
    case kDailyAbsent:
    case kDailyLate:
    case kDailyLeaveEarly:
      return (row.Status & status) != 0;
    default:
      return false;
  }
}

// Hours of a sum of seconds, one decimal, computed in single precision.
CString Hours(int64_t seconds) {
  const float hours = static_cast<float>(seconds) / 3600.0f;
  CString text;
  text.Format(L"%.1f", static_cast<double>(hours));
  return text;
}

// The search of the monthly and re-check reports: personnel ID, name or
// department, literally.
constexpr const wchar_t* kPersonSearch =
    L" AND (%s like "
    L"?" ORVO_LIKE_ESCAPE L" OR dep.Name like ?" ORVO_LIKE_ESCAPE L" OR us.Name like ?" ORVO_LIKE_ESCAPE L")";

CString PersonSearch(const CString& search, const wchar_t* idColumn) {
  return search.IsEmpty() ? CString() : Sql(kPersonSearch, idColumn);
}

// Binds the person search (when there is one) and the page (when count is
// above 0) from placeholder `next` on.
void BindSearchAndPage(CppSQLite3Statement& st, int next, const CString& search, int count, int offset) {
  if (!search.IsEmpty()) {
    BindLikePattern(st, search, next, 3);
    next += 3;
  }
  if (count > 0) {
    st.BindInt(next++, count);
    st.BindInt(next, offset);
  }
}

// The bounds of the re-check report as texts the stored minute texts
// ("%Y-%m-%d %H:%M") compare with as instants: the first bound's minute
// unless it has seconds (the entries of that minute then lie before it),
// the last bound's minute.
std::pair<CString, CString> ReCheckBounds(const CString& start, const CString& end) {
  CString first = start;
  if (start.GetLength() == 19 && start.Mid(17, 2) == L"00") first = start.Left(16);
  CString last = end.GetLength() == 19 ? end.Left(16) : end;
  return {first, last};
}

constexpr const wchar_t* kReCheckRows =
    L" FROM ReCheck Re LEFT JOIN User us ON Re.PerID = us.PersonnelID LEFT JOIN Department dep ON us.DepartmentID = "
    L"dep.ID WHERE ((Re.CheckIn BETWEEN ?1 AND ?2) OR (Re.CheckOut BETWEEN ?1 AND ?2))";

}  // namespace

void orvo::attendance::ForEachDailyStatistics(const CString& from, const CString& to, int status, const CString& search,
                                              int leaveTypeId, const CString& asOf,
                                              const std::function<void(DailyStatisticsInfo&)>& take) {
  const PlanRowQuery query = DailyQuery(from, to, search, leaveTypeId, asOf);
  InSnapshot([&] {
    ForEachEvaluatedRow(query, [&](DailyStatisticsInfo& row) {
      if (status == kAllStatus || MatchesStatus(row, status)) take(row);
    });
    return 0;
  });
}

void CAttendanceStatistics::GetDailyStatisticsList(std::vector<DailyStatisticsInfo>* rows, int* total, CString from,
                                                   CString to, int status, CString search, int pageSize, int offset,
                                                   int leaveTypeId, CString asOf) {
  if (total) *total = 0;
  if (status == kAllStatus) {
    PlanRowQuery query = DailyQuery(from, to, search, leaveTypeId, asOf);
    if (pageSize > 0) {
      query.limit = pageSize;
      query.offset = offset;
    }
    std::vector<DailyStatisticsInfo> page = InSnapshot([&] { return EvaluatedRows(query); });
    if (rows) *rows = std::move(page);
    return;
  }
  // Under a status filter every row of the range is evaluated: the page and
  // the total count the rows whose evaluation matches.
  std::vector<DailyStatisticsInfo> page;
  int matching = 0;
  orvo::attendance::ForEachDailyStatistics(from, to, status, search, leaveTypeId, asOf, [&](DailyStatisticsInfo& row) {
    ++matching;
    if (matching <= offset) return;
    if (pageSize <= 0 || static_cast<int>(page.size()) < pageSize) page.push_back(std::move(row));
  });
  if (rows) *rows = std::move(page);
  if (total) *total = matching;
}

int CAttendanceStatistics::GetDailyStatisticsCount(CString from, CString to, int status, CString search, CString asOf) {
  if (status == kAllStatus) {
    KeepReportPages();
    return orvo::attendance::CountPlanRows(from, to, search);
  }
  // The stored status is never written; the count of a status is that of
  // the evaluated rows.
  int total = 0;
  GetDailyStatisticsList(nullptr, &total, from, to, status, search, 0, 0, 0, asOf);
  return total;
}

void CAttendanceStatistics::GetAllDailyStatistics(std::vector<DailyStatisticsInfo>* rows, CString from, CString to,
                                                  CString perId, CString asOf) {
  const std::vector<CString> person{perId};
  PlanRowQuery query;
  query.from = from;
  query.to = to;
  query.persons = &person;
  query.asOf = asOf;
  std::vector<DailyStatisticsInfo> all = InSnapshot([&] { return EvaluatedRows(query); });
  if (rows) *rows = std::move(all);
}

int CAttendanceStatistics::GetMonthlyStatisticsCount(CString month, CString search) {
  CString sql =
      L"SELECT count(*) FROM AttendanceStatisicsMonthly atsm LEFT JOIN User us ON atsm.PerID = us.PersonnelID LEFT "
      L"JOIN Department dep ON us.DepartmentID = dep.ID WHERE atsm.AttendanceMonth = ?";
  sql += PersonSearch(search, L"us.PersonnelID");
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  st.BindText(1, month);
  BindSearchAndPage(st, 2, search, 0, 0);
  return orvo::store::QueryCount(st);
}

std::vector<MonthlyStatisticsInfo> CAttendanceStatistics::GetMonthlyStatisticsList(CString month, CString search,
                                                                                   int count, int offset,
                                                                                   CString asOf) {
  return InSnapshot([&] {
    CString sql =
        L"SELECT atsm.ID, atsm.PerID, us.Name, dep.Name, atsm.AttendanceMonth FROM AttendanceStatisicsMonthly atsm "
        L"LEFT JOIN User us ON atsm.PerID = us.PersonnelID LEFT JOIN Department dep ON us.DepartmentID = dep.ID "
        L"WHERE atsm.AttendanceMonth = ?";
    sql += PersonSearch(search, L"us.PersonnelID");
    sql += L" ORDER BY atsm.PerID";
    if (count > 0) sql += L" LIMIT ? OFFSET ?";
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
    st.BindText(1, month);
    BindSearchAndPage(st, 2, search, count, offset);
    std::vector<MonthlyStatisticsInfo> lines;
    for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      MonthlyStatisticsInfo line;
      line.ID = RowInt(query, 0);
      line.PerID = RowText(query, 1);
      line.Name = RowText(query, 2);
      line.DepartmentName = RowText(query, 3);
      line.AttendanceMonth = RowText(query, 4);
      lines.push_back(std::move(line));
    }

    // The evaluated rows of every listed person's month, read at once.
    std::vector<CString> persons;
    for (const MonthlyStatisticsInfo& line : lines) persons.push_back(line.PerID);
    PlanRowQuery days;
    days.from = month + L"-01";
    days.to = month + L"-31";
    days.persons = &persons;
    days.asOf = asOf;
    struct Sums {
      int64_t attendance = 0, work = 0, overtime = 0, leave = 0, absent = 0;
      int late = 0, early = 0;
    };
    std::map<CString, Sums> sums;
    if (!lines.empty()) {
      ForEachEvaluatedRow(days, [&](const DailyStatisticsInfo& day) {
        Sums& s = sums[day.PerID];
        s.attendance += HHMMToSeconds(day.Attendance);
        s.work += HHMMToSeconds(day.Work);
        s.overtime += HHMMToSeconds(day.Overtime);
        s.leave += HHMMToSeconds(day.AskForLeave);
        s.absent += HHMMToSeconds(day.Absent);
        if (HHMMToSeconds(day.Late) > 0) ++s.late;
        if (HHMMToSeconds(day.LeaveEarly) > 0) ++s.early;
      });
    }
    for (MonthlyStatisticsInfo& line : lines) {
      const Sums& s = sums[line.PerID];
      line.Late = s.late;
      line.LeaveEarly = s.early;
      line.Attendance = Hours(s.attendance);
      line.WorkTime = Hours(s.work);
      line.OverTime = Hours(s.overtime);
      line.AskForLeave = Hours(s.leave);
      line.Absent = Hours(s.absent);
    }
    return lines;
  });
}

std::vector<ReCheckInfo> CAttendanceStatistics::GetReCheckList(CString start, CString end, CString search, int count,
                                                               int offset) {
  CString sql = L"SELECT Re.ID, Re.PerID, Re.CheckIn, Re.CheckOut, Re.CreateTime, us.Name, dep.Name";
  sql += kReCheckRows;
  sql += PersonSearch(search, L"Re.PerID");
  sql += L" ORDER BY Re.CreateTime DESC, Re.ID DESC";
  if (count > 0) sql += L" LIMIT ? OFFSET ?";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  const auto [first, last] = ReCheckBounds(start, end);
  st.BindText(1, first);
  st.BindText(2, last);
  BindSearchAndPage(st, 3, search, count, offset);
  std::vector<ReCheckInfo> entries;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    ReCheckInfo entry;
    entry.ID = RowInt(query, 0);
    entry.PerID = RowText(query, 1);
    entry.CheckIn = RowText(query, 2);
    entry.CheckOut = RowText(query, 3);
    entry.CreateTime = RowText(query, 4);
    entry.Name = RowText(query, 5);
    entry.DepartmentName = RowText(query, 6);
    entries.push_back(std::move(entry));
  }
  return entries;
}

int CAttendanceStatistics::GetReCheckCount(CString start, CString end, CString search) {
  CString sql = L"SELECT COUNT(*)";
  sql += kReCheckRows;
  sql += PersonSearch(search, L"Re.PerID");
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  const auto [first, last] = ReCheckBounds(start, end);
  st.BindText(1, first);
  st.BindText(2, last);
  BindSearchAndPage(st, 3, search, 0, 0);
  return orvo::store::QueryCount(st);
}

// ------------------------------------------------------------------ facade

void CAttendanceStatisticsManager::GetDailyStatisticsList(std::vector<DailyStatisticsInfo>* rows, int* total,
                                                          CString from, CString to, int status, CString search,
                                                          int pageSize, int offset, int leaveTypeId, CString asOf) {
  CAttendanceStatistics::GetInstance()->GetDailyStatisticsList(rows, total, from, to, status, search, pageSize, offset,
                                                               leaveTypeId, asOf);
}

int CAttendanceStatisticsManager::GetDailyStatisticsCount(CString from, CString to, int status, CString search,
                                                          CString asOf) {
  return CAttendanceStatistics::GetInstance()->GetDailyStatisticsCount(from, to, status, search, asOf);
}

int CAttendanceStatisticsManager::GetMonthlyStatisticsCount(CString month, CString search) {
  return CAttendanceStatistics::GetInstance()->GetMonthlyStatisticsCount(month, search);
}

std::vector<MonthlyStatisticsInfo> CAttendanceStatisticsManager::GetMonthlyStatisticsList(CString month, CString search,
                                                                                          int count, int offset,
                                                                                          CString asOf) {
  return CAttendanceStatistics::GetInstance()->GetMonthlyStatisticsList(month, search, count, offset, asOf);
}

std::vector<ReCheckInfo> CAttendanceStatisticsManager::GetReCheckList(CString start, CString end, CString search,
                                                                      int count, int offset) {
  return CAttendanceStatistics::GetInstance()->GetReCheckList(start, end, search, count, offset);
}

int CAttendanceStatisticsManager::GetReCheckCount(CString start, CString end, CString search) {
  return CAttendanceStatistics::GetInstance()->GetReCheckCount(start, end, search);
}
