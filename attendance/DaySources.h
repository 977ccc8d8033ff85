#pragma once
// The two sources of the evaluation's inputs.
//
// CRowDaySource runs the stores' own queries for every row: the holiday
// table, the first and last punch, the leaves and the re-checks of one
// person-day. CBulkDaySource serves many rows at once: it reads the
// holidays once and, for a set of persons, the punches, leaves and
// re-checks within bounds that hold every window of those rows, then
// answers each row from memory with the same tests on the same texts as the
// queries (SQLite's text order is the code point order of the wide texts),
// so both give the same inputs.
#include <map>
#include <unordered_map>
#include <vector>

#include "attendance/DayEvaluation.h"

namespace orvo::attendance {

class CRowDaySource : public IDaySource {
 public:
  bool IsHoliday(const CString& date) override;
  CString FirstPunch(const CString& perId, const PunchBounds& bounds) override;
  CString LastPunch(const CString& perId, const PunchBounds& bounds) override;
  void Leaves(const CString& perId, const CString& from, const CString& to, std::vector<LeaveSpan>* out) override;
  CString FirstReCheckIn(const CString& perId, const CString& from, const CString& to) override;
  CString LastReCheckOut(const CString& perId, const CString& from, const CString& to) override;
};

// The texts every window of a set of rows lies within.
struct SourceBounds {
  PunchBounds punches;
  CString leaveFrom;
  CString leaveTo;
  bool any = false;  // false: no row needs punches, leaves or re-checks

  // Widens the bounds to hold the windows of a day.
  void Add(const DayWindows& windows);
};

class CBulkDaySource : public IDaySource {
 public:
  // Reads the holidays, and the inputs of the persons within the bounds.
  // Database errors pass to the caller.
  void Load(const std::vector<CString>& persons, const SourceBounds& bounds);

  bool IsHoliday(const CString& date) override;
  CString FirstPunch(const CString& perId, const PunchBounds& bounds) override;
  CString LastPunch(const CString& perId, const PunchBounds& bounds) override;
  void Leaves(const CString& perId, const CString& from, const CString& to, std::vector<LeaveSpan>* out) override;
  CString FirstReCheckIn(const CString& perId, const CString& from, const CString& to) override;
  CString LastReCheckOut(const CString& perId, const CString& from, const CString& to) override;

 private:
  struct StoredLeave {
    CString start;  // the column texts, as the query compares them
    CString end;
    LeaveSpan leave;  // as the leave record holds it
  };
  struct Person {
    std::vector<CString> punches;      // sorted
    std::vector<StoredLeave> leaves;   // by StartTime, then ID
    std::vector<CString> reCheckIns;   // sorted
    std::vector<CString> reCheckOuts;  // sorted
  };
  struct HolidayPeriod {
    CString begin;
    CString end;
    bool recurring = false;
  };

  bool HoldsPunches(const PunchBounds& bounds) const;
  bool HoldsWindow(const CString& from, const CString& to) const;
  const Person* Find(const CString& perId) const;

  SourceBounds bounds_;
  std::unordered_map<CString, Person> persons_;
  std::vector<HolidayPeriod> holidays_;
  std::map<CString, bool> holidayOfDate_;
  bool holidaysLoaded_ = false;
  CRowDaySource fallback_;
};

// A JSON array of the texts, for "IN (SELECT value FROM json_each(?))".
CString JsonTextArray(const std::vector<CString>& texts);

}  // namespace orvo::attendance
