/*
 * Answers the evaluation's questions about a person-day, whether it is a holiday and which
 * punches, leaves and re-checks it has, by one store query per call or from rows read beforehand.
 * For the second way the caller widens a SourceBounds with the windows of its days and passes it
 * with the persons to Load, before the first question. A question for a person or window that Load
 * did not take in goes to the per-row source. Dates and times are compared as texts throughout, so
 * they must be written in a form that sorts by time.
 */
#include "attendance/DaySources.h"

#include <algorithm>
#include <list>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/attendance/Holiday.h"
#include "data/attendance/Leave.h"
#include "data/attendance/ReCheck.h"
#include "data/record/AccessRecord.h"

namespace orvo::attendance {

namespace {

// A stored leave time as the leave record's 24-character field holds it: a
// longer text does not fit and reads as empty.
CString AsLeaveField(const CString& text) {
  constexpr int kLeaveTimeField = 24;
  // The limit leaves room for a terminator: 23 characters are kept, 24 already give the empty
  // text.
  return text.GetLength() < kLeaveTimeField ? text : CString();
}

// Appends each (person, text) row of the query to the person's list.
template <class Member>
void ReadPersonTexts(CppSQLite3Statement& st, std::unordered_map<CString, Member>& persons,
                     std::vector<CString> Member::*list, int column) {
  // Column 0 of the query must be the person. NULL values and persons absent from the map are
  // skipped, and the texts are appended in the order the rows arrive, so sorting is left to the
  // caller.
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    const wchar_t* value = query.GetFieldValue(column);
    if (!value) continue;
    auto person = persons.find(RowText(query, 0));
    if (person != persons.end()) (person->second.*list).emplace_back(value);
  }
}

// The first / last text of a sorted list that lies from `from` to `to`
// (both included), or the empty text.
CString FirstWithin(const std::vector<CString>& sorted, const CString& from, const CString& to) {
  // The first text not before `from` may still lie after `to`: with 08:00 and 12:00 stored, a
  // search from 09:00 to 11:00 lands on 12:00 and gives the empty text.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), from);
  return it != sorted.end() && !(to < *it) ? *it : CString();
}

CString LastWithin(const std::vector<CString>& sorted, const CString& from, const CString& to) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), to);
  // No text is at or before `to`, so there is nothing to step back to.
  if (it == sorted.begin()) return CString();
  --it;
  return !(*it < from) ? *it : CString();
}

}  // namespace

// Gives [] for no texts, and ["a\"b","c"] for the texts a"b and c.
CString JsonTextArray(const std::vector<CString>& texts) {
  std::wstring json = L"[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) json += L',';
    json += L'"';
    for (wchar_t ch : texts[i].str()) {
      if (ch == L'"' || ch == L'\\') {
        json += L'\\';
        json += ch;
      } else if (ch < 0x20) {
        wchar_t escaped[8];
        std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(ch));
        json += escaped;
      } else {
        json += ch;
      }
    }
    json += L'"';
  }
  json += L']';
  return CString(json);
}

// ------------------------------------------------------------- per row

bool CRowDaySource::IsHoliday(const CString& date) { return CHoliday::GetInstance()->IsHoliday(date); }

CString CRowDaySource::FirstPunch(const CString& perId, const PunchBounds& bounds) {
  return CAccessRecord::GetInstance()->GetFirstAccessTime(bounds.first, bounds.last, perId);
}

CString CRowDaySource::LastPunch(const CString& perId, const PunchBounds& bounds) {
  return CAccessRecord::GetInstance()->GetLastAccessTime(bounds.first, bounds.last, perId);
}

void CRowDaySource::Leaves(const CString& perId, const CString& from, const CString& to, std::vector<LeaveSpan>* out) {
  std::list<LeaveInfo> leaves;
  CLeave::GetInstance()->GetPersonLeaves(&leaves, perId, from, to);
  // Appends, so what the caller's list already holds stays.
  for (const LeaveInfo& leave : leaves) out->push_back({leave.StartTime, leave.EndTime, leave.LeaveTypeName});
}

CString CRowDaySource::FirstReCheckIn(const CString& perId, const CString& from, const CString& to) {
  CString value;
  CReCheck::GetInstance()->GetFirstCheckIn(&value, perId, from, to);
  return value;
}

CString CRowDaySource::LastReCheckOut(const CString& perId, const CString& from, const CString& to) {
  CString value;
  CReCheck::GetInstance()->GetLastCheckOut(&value, perId, from, to);
  return value;
}

// ---------------------------------------------------------------- bulk

void SourceBounds::Add(const DayWindows& windows) {
  const PunchBounds punch = PunchBoundsOf(windows.punchFrom, windows.punchTo);
  // The first day is copied, not compared: the bounds are still empty texts, which sort before
  // every other text, so the minimum would stay empty.
  if (!any) {
    punches = punch;
    leaveFrom = windows.leaveFrom;
    leaveTo = windows.leaveTo;
    any = true;
    return;
  }
  // A day from 06:00 to 22:00 on the 1st and one on the 3rd give a single range from the 1st 06:00
  // to the 3rd 22:00, the day between included.
  punches.first = std::min(punches.first, punch.first);
  punches.last = std::max(punches.last, punch.last);
  leaveFrom = std::min(leaveFrom, windows.leaveFrom);
  leaveTo = std::max(leaveTo, windows.leaveTo);
}

void CBulkDaySource::Load(const std::vector<CString>& persons, const SourceBounds& bounds) {
  bounds_ = bounds;
  persons_.clear();
  // Each person gets an entry even when no row follows, so that "has no punches" is answered from
  // memory and not taken for "not loaded".
  for (const CString& perId : persons) persons_[perId];

  auto db = GetThreadDB();
  // Read once per object and kept over later loads. This comes before the early return below
  // because a day without windows can still be asked about as a holiday.
  if (!holidaysLoaded_) {
    CppSQLite3Query query = db->ExecuteQuery(L"SELECT PeriodBegin, PeriodEnd, Repeatability FROM Holiday");
    for (; !query.IsEof(); query.NextRow()) {
      holidays_.push_back({RowText(query, 0), RowText(query, 1), RowInt(query, 2) == 1});
    }
    holidaysLoaded_ = true;
  }
  if (!bounds.any || persons.empty()) return;
  // The persons travel as one bound text, so the statements stay the same for any number of them.
  const CString people = JsonTextArray(persons);

  // EXISTS tests the device without joining it, so a device listed twice does not double a punch.
  CppSQLite3Statement punches = db->CompileStatement(
      L"SELECT ar.PersonnelID, ar.CreateTime FROM AccessRecord ar WHERE ar.PersonnelID IN (SELECT value FROM "
      L"json_each(?)) AND (ar.CreateTime BETWEEN ? AND ?) AND ar.Status = 0 AND EXISTS (SELECT 1 FROM Devices Dev "
      L"WHERE Dev.Mac = ar.DeviceMAC AND Dev.AttendanceFlag = 1)");
  punches.BindText(1, people);
  punches.BindText(2, bounds.punches.first);
  punches.BindText(3, bounds.punches.last);
  ReadPersonTexts(punches, persons_, &Person::punches, 1);

  // Both comparisons are strict: a leave that only touches the bounds is left out. A leave whose
  // type has no LeaveType row is dropped by the join.
  CppSQLite3Statement leaves = db->CompileStatement(
      L"SELECT Leave.PerID, Leave.StartTime, Leave.EndTime, LeaveType.Name FROM Leave, LeaveType WHERE LeaveType.ID "
      L"= Leave.Type AND Leave.PerID IN (SELECT value FROM json_each(?)) AND (? < Leave.EndTime) AND (? > "
      L"Leave.StartTime) ORDER BY Leave.StartTime, Leave.ID");
  leaves.BindText(1, people);
  leaves.BindText(2, bounds.leaveFrom);
  leaves.BindText(3, bounds.leaveTo);
  for (CppSQLite3StatementQuery query = leaves.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    auto person = persons_.find(RowText(query, 0));
    if (person == persons_.end()) continue;
    StoredLeave leave;
    leave.start = RowText(query, 1);
    leave.end = RowText(query, 2);
    // The full texts decide whether the leave meets a window, while the answer carries the field's
    // form, in which an overlong time is empty.
    leave.leave = {AsLeaveField(leave.start), AsLeaveField(leave.end), RowText(query, 3)};
    person->second.leaves.push_back(std::move(leave));
  }

  // The bare ? takes number 1, so ?2 and ?3 can each be used twice. A row with only one end within
  // the bounds brings its other end along, which the window test of each question then sorts out.
  CppSQLite3Statement reChecks = db->CompileStatement(
      L"SELECT PerID, CheckIn, CheckOut FROM ReCheck WHERE PerID IN (SELECT value FROM json_each(?)) AND ((CheckIn "
      L"BETWEEN ?2 AND ?3) OR (CheckOut BETWEEN ?2 AND ?3))");
  reChecks.BindText(1, people);
  reChecks.BindText(2, bounds.leaveFrom);
  reChecks.BindText(3, bounds.leaveTo);
  for (CppSQLite3StatementQuery query = reChecks.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    auto person = persons_.find(RowText(query, 0));
    if (person == persons_.end()) continue;
    if (const wchar_t* in = query.GetFieldValue(1)) person->second.reCheckIns.emplace_back(in);
    if (const wchar_t* out = query.GetFieldValue(2)) person->second.reCheckOuts.emplace_back(out);
  }

  // The punch and re-check queries set no order, and the binary searches need one. Leaves keep the
  // order of their query.
  for (auto& [perId, person] : persons_) {
    std::sort(person.punches.begin(), person.punches.end());
    std::sort(person.reCheckIns.begin(), person.reCheckIns.end());
    std::sort(person.reCheckOuts.begin(), person.reCheckOuts.end());
  }
}

bool CBulkDaySource::HoldsPunches(const PunchBounds& bounds) const {
  // The window must lie wholly inside the loaded range; one that sticks out at either end could
  // miss rows that were not read.
  return bounds_.any && !(bounds.first < bounds_.punches.first) && !(bounds_.punches.last < bounds.last);
}

bool CBulkDaySource::HoldsWindow(const CString& from, const CString& to) const {
  return bounds_.any && !(from < bounds_.leaveFrom) && !(bounds_.leaveTo < to);
}

// Null for a person not in the last Load. The pointer holds until the next Load clears the map.
const CBulkDaySource::Person* CBulkDaySource::Find(const CString& perId) const {
  auto person = persons_.find(perId);
  return person == persons_.end() ? nullptr : &person->second;
}

bool CBulkDaySource::IsHoliday(const CString& date) {
  if (!holidaysLoaded_) return fallback_.IsHoliday(date);
  // Rows of many persons share the same dates, so each date is tested against the periods once.
  // The answers stay valid over later loads because the periods are not read again.
  auto known = holidayOfDate_.find(date);
  if (known != holidayOfDate_.end()) return known->second;
  const bool holiday = std::any_of(holidays_.begin(), holidays_.end(), [&](const HolidayPeriod& period) {
    return IsDateInHolidayPeriod(date, period.begin, period.end, period.recurring);
  });
  holidayOfDate_.emplace(date, holiday);
  return holiday;
}

CString CBulkDaySource::FirstPunch(const CString& perId, const PunchBounds& bounds) {
  const Person* person = Find(perId);
  if (!person || !HoldsPunches(bounds)) return fallback_.FirstPunch(perId, bounds);
  return FirstWithin(person->punches, bounds.first, bounds.last);
}

CString CBulkDaySource::LastPunch(const CString& perId, const PunchBounds& bounds) {
  const Person* person = Find(perId);
  if (!person || !HoldsPunches(bounds)) return fallback_.LastPunch(perId, bounds);
  return LastWithin(person->punches, bounds.first, bounds.last);
}

void CBulkDaySource::Leaves(const CString& perId, const CString& from, const CString& to, std::vector<LeaveSpan>* out) {
  const Person* person = Find(perId);
  if (!person || !HoldsWindow(from, to)) return fallback_.Leaves(perId, from, to, out);
  for (const StoredLeave& leave : person->leaves) {
    // The same strict test as the query, now for the one window: for 08:00 to 18:00, a leave
    // starting at 18:00 is not included.
    if (from < leave.end && leave.start < to) out->push_back(leave.leave);
  }
}

CString CBulkDaySource::FirstReCheckIn(const CString& perId, const CString& from, const CString& to) {
  const Person* person = Find(perId);
  if (!person || !HoldsWindow(from, to)) return fallback_.FirstReCheckIn(perId, from, to);
  return FirstWithin(person->reCheckIns, from, to);
}

CString CBulkDaySource::LastReCheckOut(const CString& perId, const CString& from, const CString& to) {
  const Person* person = Find(perId);
  if (!person || !HoldsWindow(from, to)) return fallback_.LastReCheckOut(perId, from, to);
  return LastWithin(person->reCheckOuts, from, to);
}

}  // namespace orvo::attendance
