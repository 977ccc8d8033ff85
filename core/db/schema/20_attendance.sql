-- Attendance tables: periods (TimeTable), shifts and their cycle days, shift
-- schedules, attendance holidays, leave types, leave, re-checks and the plan
-- rows that a saved shift schedule expands into.
-- "select *" readers take columns by position, so the column order of each
-- table is fixed; a column that no statement names is called Reserved.
-- The same text is the upgrade script DB/sql/3.sql, which brings a database
-- of version 1 up: every statement may run on a database that already holds
-- some of these objects, and the seed rows go in only when missing.
-- Statements are separated by two blank lines (the upgrade runs one
-- statement per block) and hold no blank line of their own.


CREATE TABLE IF NOT EXISTS TimeTable (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  Type INTEGER DEFAULT 0,
  StartWorkTime TEXT,
  EndWorkTime TEXT,
  WorkPerDay TEXT,
  ValidCheckTime TEXT,
  Reserved TEXT,
  AutoDeductBreakTime INTEGER DEFAULT 0,
  BreakTimeStart TEXT,
  BreakTimeEnd TEXT,
  AllowLateMinutes INTEGER DEFAULT 0,
  AllowEarlyLeaveMinutes INTEGER DEFAULT 0,
  ValidCheckTimeStart TEXT,
  ValidCheckTimeEnd TEXT,
  AllowPreFlexibleMinutes INTEGER DEFAULT 0,
  AllowAfterFlexibleMinutes INTEGER DEFAULT 0
);


-- CycleType: 0 day, 1 week, 2 month; CycleTimes: days, weeks or months.
CREATE TABLE IF NOT EXISTS Shift (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  CycleType INTEGER DEFAULT 0,
  CycleTimes INTEGER DEFAULT 1,
  Reserved TEXT
);


-- One row per period per day of a shift's cycle: day cycles use INDEXID
-- 1..N, week cycles 7(w-1) + weekday (Monday 1), month cycles 31(m-1) + day.
CREATE TABLE IF NOT EXISTS CycleTable (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  INDEXID INTEGER,
  ShiftID INTEGER,
  TimeTableID INTEGER
);


CREATE INDEX IF NOT EXISTS IDX_CycleTable_ShiftID_INDEXID ON CycleTable (ShiftID, INDEXID);


CREATE INDEX IF NOT EXISTS IDX_CycleTable_TimeTableID ON CycleTable (TimeTableID);


-- Type: 0 personnel (regular), 1 temporary; dates "%Y-%m-%d", both included.
CREATE TABLE IF NOT EXISTS ShiftSchedule (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  ShiftID INTEGER,
  PerID TEXT,
  Type INTEGER DEFAULT 0,
  ValidTimeStart TEXT,
  ValidTimeEnd TEXT,
  Reserved TEXT
);


CREATE INDEX IF NOT EXISTS IDX_ShiftSchedule_PerID_Type ON ShiftSchedule (PerID, Type);


CREATE INDEX IF NOT EXISTS IDX_ShiftSchedule_ShiftID ON ShiftSchedule (ShiftID);


-- Repeatability 1: the period recurs every year (month and day count).
CREATE TABLE IF NOT EXISTS Holiday (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  PeriodBegin TEXT,
  PeriodEnd TEXT,
  Repeatability INTEGER DEFAULT 0,
  Reserved TEXT
);


-- Preset 1: shipped with the database, hidden on the leave type page. An
-- insert names only Name, so new types get Preset 0.
CREATE TABLE IF NOT EXISTS LeaveType (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  Preset INTEGER DEFAULT 0
);


-- StartTime and EndTime "%Y-%m-%d %H:%M": compared as texts.
CREATE TABLE IF NOT EXISTS Leave (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  PerID TEXT,
  Type INTEGER DEFAULT 0,
  StartTime TEXT,
  EndTime TEXT,
  Remarks TEXT,
  Reserved TEXT
);


CREATE INDEX IF NOT EXISTS IDX_Leave_PerID_StartTime ON Leave (PerID, StartTime);


CREATE INDEX IF NOT EXISTS IDX_Leave_Type ON Leave (Type);


-- An entry holds a check-in or a check-out time ("%Y-%m-%d %H:%M"); the
-- other is the empty text.
CREATE TABLE IF NOT EXISTS ReCheck (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  PerID TEXT,
  CheckIn TEXT DEFAULT '',
  CheckOut TEXT DEFAULT '',
  CreateTime TEXT DEFAULT (datetime('now', 'localtime'))
);


CREATE INDEX IF NOT EXISTS IDX_ReCheck_PerID_CheckIn ON ReCheck (PerID, CheckIn);


CREATE INDEX IF NOT EXISTS IDX_ReCheck_PerID_CheckOut ON ReCheck (PerID, CheckOut);


CREATE INDEX IF NOT EXISTS IDX_ReCheck_CheckIn ON ReCheck (CheckIn);


CREATE INDEX IF NOT EXISTS IDX_ReCheck_CheckOut ON ReCheck (CheckOut);


CREATE INDEX IF NOT EXISTS IDX_ReCheck_CreateTime ON ReCheck (CreateTime);


-- Plan rows: one per person, day and schedule type (0 personnel, 1
-- temporary). Status is never written; results are computed while reading.
CREATE TABLE IF NOT EXISTS AttendanceStatisicsDaily (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  PerID TEXT,
  ScheduleType INTEGER DEFAULT 0,
  AttendanceDate TEXT,
  ShiftID INTEGER,
  CycleTableIndexID INTEGER DEFAULT 0,
  Status INTEGER DEFAULT 0
);


CREATE UNIQUE INDEX IF NOT EXISTS IDX_AttendanceStatisicsDaily_PerID_Date_Type ON AttendanceStatisicsDaily (PerID, AttendanceDate, ScheduleType);


CREATE INDEX IF NOT EXISTS IDX_AttendanceStatisicsDaily_AttendanceDate ON AttendanceStatisicsDaily (AttendanceDate);


CREATE INDEX IF NOT EXISTS IDX_AttendanceStatisicsDaily_ShiftID ON AttendanceStatisicsDaily (ShiftID);


-- One row per person and month that has a schedule; the sum columns are
-- never written (the monthly report computes its sums from the daily rows).
CREATE TABLE IF NOT EXISTS AttendanceStatisicsMonthly (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  PerID TEXT,
  AttendanceMonth TEXT,
  Attendance TEXT,
  WorkTime TEXT,
  OverTime TEXT,
  AskForLeave TEXT,
  Late INTEGER,
  LeaveEarly INTEGER,
  Absent TEXT
);


CREATE UNIQUE INDEX IF NOT EXISTS IDX_AttendanceStatisicsMonthly_Month_PerID ON AttendanceStatisicsMonthly (AttendanceMonth, PerID);


-- Seed rows. Period 1 and shift 1 are the defaults the pages never delete.
INSERT INTO TimeTable (ID, Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, AutoDeductBreakTime,
                       BreakTimeStart, BreakTimeEnd, AllowLateMinutes, AllowEarlyLeaveMinutes, ValidCheckTimeStart,
                       ValidCheckTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes)
SELECT 1, 'Normal', 0, '09:00', '18:00', '', '', 0, '', '', 0, 0, '07:00', '20:00', 0, 0
WHERE NOT EXISTS (SELECT 1 FROM TimeTable WHERE ID = 1);


INSERT INTO Shift (ID, Name, CycleType, CycleTimes)
SELECT 1, 'Normal', 1, 1
WHERE NOT EXISTS (SELECT 1 FROM Shift WHERE ID = 1);


-- Shift 1 works period 1 from Monday (1) to Friday (5) of its one-week cycle.
INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID)
SELECT Day.N, 1, 1 FROM (SELECT 1 AS N UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) Day
WHERE NOT EXISTS (SELECT 1 FROM CycleTable WHERE ShiftID = 1);


-- Preset leave types; the pages show their names translated.
INSERT INTO LeaveType (Name, Preset)
SELECT Preset.Name, 1 FROM (SELECT 1 AS N, 'Sick Leave' AS Name UNION ALL SELECT 2, 'Annual Leave' UNION ALL SELECT 3, 'Personal Leave') Preset
WHERE NOT EXISTS (SELECT 1 FROM LeaveType WHERE LeaveType.Preset = 1 AND LeaveType.Name = Preset.Name)
ORDER BY Preset.N;
