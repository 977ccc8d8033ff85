/*
 * Fills a test database with departments, people, devices, punches, periods, shifts, plan rows,
 * leaves, re-checks and holidays for tests that derive from it. The Add helpers go through one
 * bound insert on the calling thread's connection, and those that return an int give back the new
 * row's ID. Later rows are built on these IDs, so the order of calls matters: a timetable and a
 * shift come first, then the cycle days that join them, then the plan rows that name the shift.
 */
#pragma once
// Fixture of the engine's database tests: a fresh copy of the shipped
// database and helpers that add the rows the evaluation reads. Every text is
// bound.
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"
#include "tests/data/record/StoreTestDatabase.h"

class AttendanceWorld : public StoreTestDatabase {
 protected:
  // Runs a statement with the texts and numbers bound in order; the new
  // row's ID.
  struct Value {
    // The three constructors are implicit on purpose, so that a braced list can mix texts and
    // numbers, as in {perId, name, department}. A bool would convert to the int one.
    Value(const wchar_t* t) : text(t), isText(true) {}       // NOLINT(google-explicit-constructor)
    Value(const std::wstring& t) : text(t), isText(true) {}  // NOLINT(google-explicit-constructor)
    Value(int n) : number(n) {}                              // NOLINT(google-explicit-constructor)
    std::wstring text;
    int number = 0;
    bool isText = false;
  };
  // Binds one value per placeholder, by position and with no check of the count, so the list must
  // follow the statement's question marks exactly.
  static int Insert(const std::wstring& sql, const std::vector<Value>& values) {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql.c_str());
    for (size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers its parameters from 1, so values[0] is bound at 1.
      const int at = static_cast<int>(i) + 1;
      if (values[i].isText) {
        st.BindText(at, values[i].text.c_str());
      } else {
        st.BindInt(at, values[i].number);
      }
    }
    st.ExecuteDML();
    // The ID belongs to the connection, so it must be read on the one that ran the insert and
    // before any further insert.
    return static_cast<int>(GetThreadDB()->LastInsertRowId());
  }

  static int AddDepartment(const std::wstring& name) {
    return Insert(L"INSERT INTO Department (Name) VALUES (?)", {name});
  }
  static void AddPerson(const std::wstring& perId, const std::wstring& name, int department) {
    Insert(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES (?, ?, ?)", {perId, name, department});
  }
  static void AddDevice(const std::wstring& mac, int attendanceFlag) {
    Insert(L"INSERT INTO Devices (Mac, AttendanceFlag) VALUES (?, ?)", {mac, attendanceFlag});
  }
  static void AddPunch(const std::wstring& perId, const std::wstring& time, const std::wstring& mac = L"AA",
                       int status = 0) {
    Insert(L"INSERT INTO AccessRecord (PersonnelID, CreateTime, DeviceMAC, Status) VALUES (?, ?, ?, ?)",
           {perId, time, mac, status});
  }
  // The fifteen values stand in the order of the column list, and a new column needs its name, a
  // question mark and a value at the same place. tt.ID is not written; the caller must keep the
  // returned ID.
  static int AddTimeTable(const TimeTableInfo& tt) {
    return Insert(
        L"INSERT INTO TimeTable (Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, "
        L"AutoDeductBreakTime, BreakTimeStart, BreakTimeEnd, AllowLateMinutes, AllowEarlyLeaveMinutes, "
        L"ValidCheckTimeStart, ValidCheckTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) VALUES (?, ?, ?, "
        L"?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {tt.Name.str(), tt.Type, tt.StartWorkTime.str(), tt.EndWorkTime.str(), tt.WorkPerDay.str(),
         tt.ValidCheckTime.str(), tt.AutoDeductBreakTime ? 1 : 0, tt.BreakTimeStart.str(), tt.BreakTimeEnd.str(),
         tt.AllowLateMinutes, tt.AllowEarlyLeaveMinutes, tt.ValidCheckTimeStart.str(), tt.ValidCheckTimeEnd.str(),
         tt.AllowPreFlexibleMinutes, tt.AllowAfterFlexibleMinutes});
  }
  // A period of fixed working time.
  static TimeTableInfo Period(const wchar_t* name, const wchar_t* start, const wchar_t* end,
                              const wchar_t* checkStart = L"07:00", const wchar_t* checkEnd = L"20:00") {
    // Fields not set here, such as Type and the break, keep the defaults of TimeTableInfo. An end
    // earlier than the start, as in 22:00 to 06:00, makes a period over midnight.
    TimeTableInfo tt;
    tt.Name = name;
    tt.StartWorkTime = start;
    tt.EndWorkTime = end;
    tt.ValidCheckTimeStart = checkStart;
    tt.ValidCheckTimeEnd = checkEnd;
    return tt;
  }
  static int AddShift(const std::wstring& name, int cycleType, int cycleTimes) {
    return Insert(L"INSERT INTO Shift (Name, CycleType, CycleTimes) VALUES (?, ?, ?)", {name, cycleType, cycleTimes});
  }
  // Calling this twice with one index puts two periods on that day of the cycle. The parameters
  // come shift first, while the statement binds the index first.
  static void AddCycleDay(int shift, int index, int timetable) {
    Insert(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (?, ?, ?)", {index, shift, timetable});
  }
  static int AddPlanRow(const std::wstring& perId, const std::wstring& date, int shift, int index,
                        int scheduleType = 0) {
    return Insert(
        L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
        L"VALUES (?, ?, ?, ?, ?)",
        {perId, scheduleType, date, shift, index});
  }
  // The plan rows of a weekly shift of one week (index = weekday) for the
  // person from `first` for `days` days.
  static void AddWeekPlan(const std::wstring& perId, const std::wstring& first, int days, int shift) {
    CString date = first.c_str();
    for (int i = 0; i < days; ++i) {
      // Both the cycle's index and the row's date come from the same day, so the two cannot drift
      // apart. With days at 0 or less no row is added.
      AddPlanRow(perId, date.str(), shift, CycleIndexOfDate(1, 1, date, first.c_str()));
      date = GetNextDay(date);
    }
  }
  static void AddMonthlyRow(const std::wstring& perId, const std::wstring& month) {
    Insert(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES (?, ?)", {perId, month});
  }
  static int AddLeaveType(const std::wstring& name) {
    return Insert(L"INSERT INTO LeaveType (Name) VALUES (?)", {name});
  }
  static void AddLeave(const std::wstring& perId, int type, const std::wstring& start, const std::wstring& end) {
    Insert(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) VALUES (?, ?, ?, ?, '')",
           {perId, type, start, end});
  }
  // Pass an empty text for the side that is not corrected: a row may carry just a check-in or just
  // a check-out.
  static int AddReCheck(const std::wstring& perId, const std::wstring& in, const std::wstring& out,
                        const std::wstring& created) {
    return Insert(L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) VALUES (?, ?, ?, ?)",
                  {perId, in, out, created});
  }
  static void AddHoliday(const std::wstring& begin, const std::wstring& end, int recurring = 0) {
    Insert(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES ('Holiday', ?, ?, ?)",
           {begin, end, recurring});
  }
};
