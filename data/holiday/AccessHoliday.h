#pragma once
// Access holidays: named sets of days that authority groups carry. The
// store CAccessHoliday keeps a holiday as ranges of consecutive days
// (AccessHolidayDate); its facade CAccessHolidayManager hands callers
// single days and folds them into ranges and back.
#include <list>

#include "platform/mfc/CString.h"
#include "platform/mfc/OleDateTime.h"

struct AccessHolidayInfo {
  int ID = 0;
  bool IsRepeatByYear = false;
  CString Name;
  std::list<SYSTEMTIME> Days;
};

// One AccessHolidayDate row: both ends included, "YYYY-MM-DD".
struct AccessHolidayRange {
  CString BeginDate;
  CString EndDate;
};

struct AccessHolidayRangesInfo {
  int ID = 0;
  bool IsRepeatByYear = false;
  CString Name;
  std::list<AccessHolidayRange> Ranges;
};

struct AccessHolidayItem {
  int ID = 0;
  CString Name;
};

class CAccessHoliday {
 public:
  static CAccessHoliday* GetInstance();

  bool IsAccessHolidayNameUsed(CString name);
  bool GetAccessHolidayByID(unsigned id, AccessHolidayRangesInfo* info);
  std::list<AccessHolidayItem> GetAccessHolidayList(CString search);
  // The writes are transactional; update and delete also mark for
  // synchronisation every device of every group that carries the holiday.
  int InsertAccessHoliday(CString name, bool isRepeatByYear, const std::list<AccessHolidayRange>& ranges);
  bool UpdateAccessHoliday(unsigned id, CString name, bool isRepeatByYear, const std::list<AccessHolidayRange>& ranges);
  bool DeleteAccessHoliday(unsigned id);

  void Begin();
  bool Commit();
  void Rollback();

 private:
  CAccessHoliday() = default;
  static CAccessHoliday* CreateInstance();
};

class CAccessHolidayManager {
 public:
  static CAccessHolidayManager* GetInstance();

  bool IsAccessHolidayNameUsed(CString name);
  bool GetAccessHolidayByID(unsigned id, AccessHolidayInfo* info);
  std::list<AccessHolidayItem> GetAccessHolidayList(CString search);
  int InsertAccessHoliday(CString name, bool isRepeatByYear, const std::list<SYSTEMTIME>& days);
  bool UpdateAccessHoliday(unsigned id, CString name, bool isRepeatByYear, const std::list<SYSTEMTIME>& days);
  bool DeleteAccessHoliday(unsigned id);

  // Days, in the order given, to ranges of consecutive days.
  static std::list<AccessHolidayRange> DaysToRanges(const std::list<SYSTEMTIME>& days);
  // Ranges to their days, ascending and each once; a range whose ends are
  // not dates adds nothing.
  static std::list<SYSTEMTIME> RangesToDays(const std::list<AccessHolidayRange>& ranges);

 private:
  CAccessHolidayManager() = default;
  static CAccessHolidayManager* CreateInstance();
};
