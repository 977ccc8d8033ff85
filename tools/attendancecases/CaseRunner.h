#pragma once
// Person-day cases: a plan row, its period and schedule type, and the world
// the evaluation reads (attendance points, access records, holidays, leave
// types, leaves, re-checks). Each case is evaluated on a fresh copy of the
// shipped database that holds its world, through
// CAttendanceStatistics::EvaluateDailyStatistics, and gives one JSON line:
//   {"id":..., "CheckIn":..., "CheckOut":..., "Attendance":..., "Work":...,
//    "Late":..., "LeaveEarly":..., "Absent":..., "Overtime":...,
//    "AskForLeave":..., "LeaveType":..., "Status":...}
// A key that a case leaves out takes a new record's value (0, the empty
// text); a key the format does not know, or a value of the wrong kind, is an
// error.
#include <json/json.h>

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"

namespace orvo::attendance::cases {

// Input that is not a well-formed case file; what() says where and why.
class CaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct World {
  struct Device {
    CString Mac;
    int AttendanceFlag = 0;
  };
  struct AccessRecord {
    CString PersonnelID;
    CString CreateTime;
    int Status = 0;
    CString DeviceMAC;
  };
  struct Holiday {
    CString Name;
    CString PeriodBegin;
    CString PeriodEnd;
    int Repeatability = 0;
  };
  struct LeaveType {
    int ID = 0;
    CString Name;
  };
  struct Leave {
    int ID = 0;
    CString PerID;
    int Type = 0;
    CString StartTime;
    CString EndTime;
    CString Remarks;
  };
  struct ReCheck {
    int ID = 0;
    CString PerID;
    CString CheckIn;
    CString CheckOut;
  };
  std::vector<Device> devices;
  std::vector<AccessRecord> accessRecords;
  std::vector<Holiday> holidays;
  std::vector<LeaveType> leaveTypes;
  std::vector<Leave> leaves;
  std::vector<ReCheck> reChecks;
};

struct Case {
  Json::Value id;
  DailyStatisticsInfo row;
  int scheduleType = 0;
  TimeTableInfo timetable;
  World world;
};

// The cases of a case file's text; throws CaseError.
std::vector<Case> ParseCases(const std::string& text);
// Adds the world's rows to the calling thread's database (rows with an ID
// replace a shipped row of that ID). Database errors pass to the caller.
void LoadWorld(const World& world);
// The result line of an evaluated row (without the line end).
std::string ResultLine(const Json::Value& id, const DailyStatisticsInfo& row);

// Evaluates every case of the file, each on a fresh copy of `databaseFile`,
// and writes the result lines to `out`. 0 when all ran; 2 for a file that
// cannot be read or is no well-formed case file (nothing is evaluated then);
// 1 when a database step failed. Errors go to `err`.
int RunCaseFile(const std::string& path, const std::string& databaseFile, std::ostream& out, std::ostream& err);

}  // namespace orvo::attendance::cases
