#pragma once
// Attendance holidays (table Holiday): days on which no attendance is
// expected. The store CHoliday, which also answers whether a date is a
// holiday, and its facade CHolidayManager.
#include <memory>
#include <vector>

#include "platform/mfc/CString.h"

// One Holiday row. Texts are copied into the fixed fields only when they fit
// with their terminator (63 or 23 characters at most); a longer stored value
// reads as empty.
struct HolidayInfo {
  int ID = 0;
  wchar_t Name[64] = {};
  wchar_t PeriodBegin[24] = {};  // "%Y-%m-%d"
  wchar_t PeriodEnd[24] = {};    // "%Y-%m-%d", not before PeriodBegin
  int Repeatability = 0;         // 1: recurs every year (month and day count)
  wchar_t Extra[24] = {};        // the Reserved column; read, never written
};

// Whether the day `date` lies in the period from `begin` to `end` (all
// "%Y-%m-%d", both ends included). A recurring period compares month and
// day only: one whose end comes before its begin in the year runs over New
// Year, and 29 February matches only itself (never 1 March of a common
// year). False when any of the texts is no calendar date (29 February of a
// recurring period counts as one).
bool IsDateInHolidayPeriod(const CString& date, const CString& begin, const CString& end, bool recurring);

// Every operation runs on the calling thread's connection. Searches match
// the text literally anywhere in the name. Reads let database errors pass to
// the caller; writes report them as failure.
class CHoliday {
 public:
  static CHoliday* GetInstance();

  // Newest ID first; count 0 gives every matching row.
  std::vector<HolidayInfo> GetHolidayList(int offset, int count, CString search);
  int GetHolidayCount(CString search);
  // All or none: 0, or -1 after a rollback.
  int DeleteHolidayByVector(std::vector<int> ids);
  // 0 (also when there was no such row), or -1 on failure.
  int DeleteHoliday(int id);
  // True when a holiday has exactly this name.
  bool GetHolidayCountByName(CString name);
  // 0 when the row was written; -1 for a missing record, a field that holds
  // no terminated text or an empty name or date, or a failure.
  int InsertHoliday(const HolidayInfo* info);
  // Null when there is no such row.
  std::unique_ptr<HolidayInfo> GetHolidayByID(int id);
  // 0 when the row was changed; -1 as for the insert, or when the row no
  // longer exists.
  int UpdateHoliday(const HolidayInfo* info);
  // Whether the date ("%Y-%m-%d") lies in any holiday period.
  bool IsHoliday(CString date);

 private:
  CHoliday() = default;
  static CHoliday* CreateInstance();
};

class CHolidayManager {
 public:
  static CHolidayManager* GetInstance();

  std::vector<HolidayInfo> GetHolidayList(int offset, int count, CString search);
  int GetHolidayCount(CString search);
  int DeleteHolidayByVector(std::vector<int> ids);
  int DeleteHoliday(int id);
  bool GetHolidayCountByName(CString name);
  int InsertHoliday(const HolidayInfo* info);
  std::unique_ptr<HolidayInfo> GetHolidayByID(int id);
  int UpdateHoliday(const HolidayInfo* info);

 private:
  CHolidayManager() = default;
  static CHolidayManager* CreateInstance();
};
