/*
 * Keeps attendance holidays in the Holiday table and decides whether a date falls on one.
 * CHolidayManager forwards to the single CHoliday, which works on the calling thread's connection.
 * Inserts and updates must pass IsWritable and then share the parameter order of BindHoliday;
 * whole rows are read back through ReadHoliday. IsHoliday fetches the periods and leaves the
 * decision to IsDateInHolidayPeriod, which compares parsed days instead of texts. Failed writes
 * return -1, while database errors of the reads pass to the caller.
 */
#include "data/attendance/Holiday.h"

#include <cwctype>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::FieldHoldsValue;
using orvo::attendance::RunWrite;
using orvo::store::QueryCount;

namespace {

constexpr const wchar_t* kHoliday = L"Holiday";

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Reads a "YYYY-MM-DD" text (anything after the tenth character is
// ignored). A day of the year without its year (a recurring period's end)
// may be 29 February.
bool ReadDay(const CString& text, bool anyYear, Day* out) {
  if (text.GetLength() < 10) return false;
  int fields[3] = {};
  // Year, month and day start at 0, 5 and 8, as in "2024-02-29"; the dashes between them are
  // checked after the loop.
  const int starts[3] = {0, 5, 8};
  const int lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < lengths[f]; ++i) {
      const wchar_t ch = text.GetAt(starts[f] + i);
      if (!std::iswdigit(ch)) return false;
      fields[f] = fields[f] * 10 + (ch - L'0');
    }
  }
  if (text.GetAt(4) != L'-' || text.GetAt(7) != L'-') return false;
  // 2000 is a leap year, so 29 February passes whatever year the text carries.
  const int daysInMonth = GetDaysInMonth(anyYear ? 2000 : fields[0], fields[1]);
  if (fields[2] < 1 || fields[2] > daysInMonth) return false;
  *out = {fields[0], fields[1], fields[2]};
  return true;
}

// Reads by position because its callers use "select *": the table's first six columns must keep
// this order. The template serves both query types, that of the paged list and that of
// GetHolidayByID.
template <class Query>
void ReadHoliday(Query& query, HolidayInfo* info) {
  info->ID = RowInt(query, 0);
  RowCopy(info->Name, query, 1);
  RowCopy(info->PeriodBegin, query, 2);
  RowCopy(info->PeriodEnd, query, 3);
  info->Repeatability = RowInt(query, 4);
  RowCopy(info->Extra, query, 5);
}

// A record the table may take: name and both days hold a whole, non-empty
// text.
bool IsWritable(const HolidayInfo* info) {
  // Also refuses a null record. The check has to come before BindHoliday, which reads the fixed
  // fields as terminated texts.
  return info && FieldHoldsValue(info->Name) && FieldHoldsValue(info->PeriodBegin) && FieldHoldsValue(info->PeriodEnd);
}

// Both write statements list these four columns first, in this order; the update adds the ID as
// the fifth. Extra is in neither, so an update leaves the stored value alone.
void BindHoliday(CppSQLite3Statement& st, const HolidayInfo& info) {
  st.BindText(1, info.Name);
  st.BindText(2, info.PeriodBegin);
  st.BindText(3, info.PeriodEnd);
  st.BindInt(4, info.Repeatability);
}

}  // namespace

// Both end days belong to the period. A text that cannot be read as a day gives false. The date
// itself is always checked against its real year, even for a recurring period.
bool IsDateInHolidayPeriod(const CString& date, const CString& begin, const CString& end, bool recurring) {
  Day d;
  Day b;
  Day e;
  if (!ReadDay(date, false, &d) || !ReadDay(begin, recurring, &b) || !ReadDay(end, recurring, &e)) return false;
  if (!recurring) {
    // Packs a day so that number order is calendar order: 2024-05-01 becomes 20240501. A period
    // that ends before it begins holds no date.
    const auto key = [](const Day& x) { return x.year * 10000 + x.month * 100 + x.day; };
    return key(b) <= key(d) && key(d) <= key(e);
  }
  const auto key = [](const Day& x) { return x.month * 100 + x.day; };
  // Without the year, a begin key above the end key means the period wraps. From 12-30 to 01-02
  // the keys are 1230 and 102: 1231 and 101 match, 615 does not.
  if (key(b) <= key(e)) return key(b) <= key(d) && key(d) <= key(e);
  return key(d) >= key(b) || key(d) <= key(e);  // over New Year
}

CHoliday* CHoliday::CreateInstance() {
  // Built on the first call, once even when threads race for it, and never deleted.
  static CHoliday* instance = new CHoliday();
  return instance;
}

CHoliday* CHoliday::GetInstance() { return CreateInstance(); }

std::vector<HolidayInfo> CHoliday::GetHolidayList(int offset, int count, CString search) {
  // The reader's query type is spelled out because a bare template name gives the compiler nothing
  // to deduce Read from.
  return orvo::attendance::ReadNameSearchPage<HolidayInfo>(kHoliday, offset, count, search,
                                                           ReadHoliday<CppSQLite3StatementQuery>);
}

int CHoliday::GetHolidayCount(CString search) { return orvo::attendance::CountNameSearch(kHoliday, search); }

int CHoliday::DeleteHolidayByVector(std::vector<int> ids) { return orvo::attendance::DeleteRowsByID(kHoliday, ids); }

int CHoliday::DeleteHoliday(int id) { return orvo::attendance::DeleteRowByID(kHoliday, id); }

// Tells whether the name is taken, not how often. It compares the whole name, unlike the searches,
// which match a part of it.
bool CHoliday::GetHolidayCountByName(CString name) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"select count(*) From %s WHERE Name=?", kHoliday));
  st.BindText(1, name);
  return QueryCount(st) > 0;
}

int CHoliday::InsertHoliday(const HolidayInfo* info) {
  if (!IsWritable(info)) return -1;
  const int changed = RunWrite(
      Sql(L"insert into %s(Name, PeriodBegin, PeriodEnd, Repeatability) \t\t\t\t\t values(?, ?, ?, ?)", kHoliday),
      [&](CppSQLite3Statement& st) { BindHoliday(st, *info); });
  return changed < 1 ? -1 : 0;
}

std::unique_ptr<HolidayInfo> CHoliday::GetHolidayByID(int id) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select *from %s where ID=%d", kHoliday, id));
  // An unknown ID gives null, not an empty record.
  if (query.IsEof()) return nullptr;
  auto info = std::make_unique<HolidayInfo>();
  ReadHoliday(query, info.get());
  return info;
}

int CHoliday::UpdateHoliday(const HolidayInfo* info) {
  if (!IsWritable(info)) return -1;
  const int changed =
      RunWrite(Sql(L"update %s set Name=?, PeriodBegin=?, PeriodEnd=?, Repeatability=? where ID=?", kHoliday),
               [&](CppSQLite3Statement& st) {
                 BindHoliday(st, *info);
                 st.BindInt(5, info->ID);
               });
  // An unknown ID changes no row and so returns -1 like a database error. Saving unchanged values
  // still counts as a change in SQLite and returns 0.
  return changed < 1 ? -1 : 0;
}

bool CHoliday::IsHoliday(CString date) {
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"SELECT PeriodBegin, PeriodEnd, Repeatability FROM %s", kHoliday));
  // Stops at the first period that holds the date. Only a Repeatability of 1 recurs every year;
  // other values are compared with their years.
  for (; !query.IsEof(); query.NextRow()) {
    if (IsDateInHolidayPeriod(date, RowText(query, 0), RowText(query, 1), RowInt(query, 2) == 1)) return true;
  }
  return false;
}

CHolidayManager* CHolidayManager::CreateInstance() {
  static CHolidayManager* instance = new CHolidayManager();
  return instance;
}

CHolidayManager* CHolidayManager::GetInstance() { return CreateInstance(); }

// Like the other forwards here, passes arguments and result through unchanged, so errors reach the
// caller just as CHoliday reports them.
std::vector<HolidayInfo> CHolidayManager::GetHolidayList(int offset, int count, CString search) {
  return CHoliday::GetInstance()->GetHolidayList(offset, count, search);
}

int CHolidayManager::GetHolidayCount(CString search) { return CHoliday::GetInstance()->GetHolidayCount(search); }

int CHolidayManager::DeleteHolidayByVector(std::vector<int> ids) {
  return CHoliday::GetInstance()->DeleteHolidayByVector(ids);
}

int CHolidayManager::DeleteHoliday(int id) { return CHoliday::GetInstance()->DeleteHoliday(id); }

bool CHolidayManager::GetHolidayCountByName(CString name) {
  return CHoliday::GetInstance()->GetHolidayCountByName(name);
}

int CHolidayManager::InsertHoliday(const HolidayInfo* info) { return CHoliday::GetInstance()->InsertHoliday(info); }

// The caller owns the returned record.
std::unique_ptr<HolidayInfo> CHolidayManager::GetHolidayByID(int id) {
  return CHoliday::GetInstance()->GetHolidayByID(id);
}

int CHolidayManager::UpdateHoliday(const HolidayInfo* info) { return CHoliday::GetInstance()->UpdateHoliday(info); }
