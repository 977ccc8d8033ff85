#pragma once
// Person-day cases: a plan row, its period and schedule type, and the world
// the evaluation reads (attendance points, access records, holidays, leave
// types, leaves, re-checks). Each case gives one JSON line:
//   {"id":..., "CheckIn":..., "CheckOut":..., "Attendance":..., "Work":...,
//    "Late":..., "LeaveEarly":..., "Absent":..., "Overtime":...,
//    "AskForLeave":..., "LeaveType":..., "Status":...}
// A case is evaluated as of a moment after all its dates, so its result does
// not depend on the calendar, in one of two ways:
//  - per row: CAttendanceStatistics::EvaluateDailyStatistics, which reads
//    each input with the stores' own queries;
//  - bulk: the case's plan row, period and cycle day are written too, and
//    the row is read and evaluated by the reader the daily and monthly
//    reports use (GetAllDailyStatistics of the person and date).
// A key that a case leaves out takes a new record's value (0, the empty
// text); a key the format does not know, or a value of the wrong kind, is an
// error.
#include <json/json.h>

#include <iosfwd>
#include <memory>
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
  int scheduleType = 0;  // 0 regular, 1 temporary
  TimeTableInfo timetable;
  World world;
};

// Reads the cases of a case file one at a time, as a stream: only the case
// being read is held. The file is one object whose only member "cases" is
// an array of case objects; anything else is a CaseError, thrown where it is
// met (the cases before it have then been handed out).
class CaseReader {
 public:
  explicit CaseReader(std::istream& in);
  ~CaseReader();
  CaseReader(const CaseReader&) = delete;
  CaseReader& operator=(const CaseReader&) = delete;

  // The next case; false once the whole file has been read and found well
  // formed.
  bool Next(Case* c);

 private:
  class Scanner;
  enum class State { kStart, kMembers, kCases, kDone };

  std::unique_ptr<Scanner> scanner_;
  std::unique_ptr<Json::CharReader> json_;
  State state_ = State::kStart;
  bool firstMember_ = true;
  bool firstCase_ = true;
  bool sawCases_ = false;
  std::string unknownKey_;
  int index_ = 0;
};

// How a case is evaluated.
enum class CasePath { kPerRow, kBulk };

// The result line of an evaluated row (without the line end).
std::string ResultLine(const Json::Value& id, const DailyStatisticsInfo& row);

// Evaluates every case of the file and writes the result lines to `out`.
// The file is read twice as a stream: once to check it whole (nothing is
// evaluated when it is no well-formed case file), then case by case. All
// cases share one private copy of `databaseFile`; each case's rows are
// written in a transaction that is rolled back after it, so every case
// meets the database as shipped. 0 when all ran; 2 for a file that cannot
// be read or is no well-formed case file; 1 when a database step failed.
// Errors go to `err`.
int RunCaseFile(const std::string& path, const std::string& databaseFile, CasePath how, std::ostream& out,
                std::ostream& err);

}  // namespace orvo::attendance::cases
