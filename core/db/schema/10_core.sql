-- Baseline schema of DB/ORVO.db: every table of the access-control side.
-- "select *" readers take columns by position, so the column order of each
-- table is fixed. Row ids never come back after a delete (AUTOINCREMENT), so
-- link rows left behind by an old row can never attach to a new one.
-- The build runs every *.sql file of this folder in name order into a new
-- database file stamped with the schema version of config/SystemSetting.ini.

CREATE TABLE Account (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  User TEXT,
  Passwd TEXT,
  DBVersion int(11) DEFAULT 0,
  Language TEXT
);

CREATE TABLE Department (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  ParmentID INTEGER DEFAULT 0,
  LeafNode INTEGER DEFAULT 1,
  Reserved TEXT
);
CREATE INDEX IDX_Department_ParmentID ON Department (ParmentID);

-- Value has no type: texts stay texts and SmtpPort stays an integer.
CREATE TABLE SystemSetting (
  [Key] TEXT PRIMARY KEY NOT NULL,
  Value
);

CREATE TABLE Schedule (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  Type INTEGER DEFAULT 0,
  DateStart TEXT,
  DateEnd TEXT,
  Weekly TEXT,
  TimeStart TEXT,
  TimeEnd TEXT
);
-- Schedule 1 is built in: valid all day, every day, in the form the daily
-- schedule dialog writes (Type 2, no dates, no week days). The pages list it
-- but never open or delete it, so the first schedule an operator makes is 2.
INSERT INTO Schedule (ID, Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd)
VALUES (1, 'All day, every day', 2, '', '', '', '00:00:00', '23:59:59');

CREATE TABLE AccessRecheck (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  AccessMode INTEGER DEFAULT 0,
  PersonnelID TEXT,
  PersonnelName TEXT,
  RecheckTime TEXT,
  CreateTime TEXT DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IDX_AccessRecheck_CreateTime ON AccessRecheck (CreateTime);
CREATE INDEX IDX_AccessRecheck_RecheckTime ON AccessRecheck (RecheckTime);
CREATE INDEX IDX_AccessRecheck_PersonnelID_RecheckTime ON AccessRecheck (PersonnelID, RecheckTime);

CREATE TABLE AlarmLog (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Type TEXT,
  AlarmID INTEGER,
  DeviceMAC TEXT,
  AlarmTime TEXT,
  AlarmCode INTEGER,
  Status INTEGER DEFAULT 0
);
CREATE INDEX IDX_AlarmLog_AlarmTime ON AlarmLog (AlarmTime);
CREATE INDEX IDX_AlarmLog_DeviceMAC ON AlarmLog (DeviceMAC);

CREATE TABLE Devices (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceType INTEGER DEFAULT 0,
  State INTEGER DEFAULT 0,
  IP TEXT,
  Mac TEXT,
  NodeappVersion INTEGER DEFAULT 0,
  LocationName TEXT,
  Firmware TEXT,
  LastConnection TEXT,
  ACMetaMD5 TEXT,
  ACInfoMD5 TEXT,
  Port INTEGER DEFAULT 0,
  DataType int(11) DEFAULT 0,
  Model CHAR (64) DEFAULT NULL,
  AttendanceFlag INTEGER DEFAULT 0,
  AttendanceLocation TEXT DEFAULT '',
  Flag INTEGER DEFAULT 0,
  ScheduleMD5 TEXT,
  ConfigMD5 TEXT
);
CREATE INDEX IDX_Devices_Mac ON Devices (Mac);
CREATE INDEX IDX_Devices_IP_Port ON Devices (IP, Port);

CREATE TABLE DeviceRelay (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceID INTEGER,
  RelayType TEXT,
  RelayName TEXT
);
CREATE INDEX IDX_DeviceRelay_DeviceID ON DeviceRelay (DeviceID);

CREATE TABLE DeviceInputStatus (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceID INTEGER,
  InputStatus TEXT
);
CREATE INDEX IDX_DeviceInputStatus_DeviceID ON DeviceInputStatus (DeviceID);

CREATE TABLE DeviceAntiPassbackSetting (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceID INTEGER,
  SensorType TEXT,
  AccessMode INTEGER
);
CREATE UNIQUE INDEX IDX_DeviceAntiPassbackSetting_Device_Sensor ON DeviceAntiPassbackSetting (DeviceID, SensorType);

CREATE TABLE User (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Type INTEGER DEFAULT 0,
  PersonnelID TEXT,
  Name TEXT,
  Gender INTEGER DEFAULT 0,
  DepartmentID INTEGER DEFAULT 0,
  Email TEXT,
  MobilePhone TEXT,
  HireDate TEXT,
  Birthday TEXT,
  CertificateType INTEGER DEFAULT 0,
  CertificateNumber TEXT,
  CardNumber TEXT,
  PriviteKey TEXT,
  Avatar TEXT,
  AvatarMD5 TEXT,
  FPUrl TEXT,
  FPMD5 TEXT,
  Verification INTEGER DEFAULT 0,
  MetaTime INTEGER DEFAULT 0,
  [Desc] TEXT,
  Reserved TEXT,
  WebRelay INTEGER DEFAULT 0,
  Floor INTEGER DEFAULT 0
);
CREATE INDEX IDX_User_PersonnelID ON User (PersonnelID);
CREATE INDEX IDX_User_DepartmentID ON User (DepartmentID);
CREATE INDEX IDX_User_CardNumber ON User (CardNumber);
-- A device's event names its person by keypad code or by name where it has
-- no personnel ID: each such event looks the person up by these.
CREATE INDEX IDX_User_PriviteKey ON User (PriviteKey);
CREATE INDEX IDX_User_Name ON User (Name);

CREATE TABLE MobileAccess (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  UserID INTEGER UNIQUE,
  Pin TEXT,
  [Key] TEXT,
  Status INTEGER DEFAULT 0,
  NotifyStatus INTEGER DEFAULT 0,
  CreateTime TEXT DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IDX_MobileAccess_Pin ON MobileAccess (Pin);

CREATE TABLE MobileAccessSendList (
  MobileAccessID INTEGER UNIQUE
);

CREATE TABLE Authority (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT
);

CREATE TABLE UserAuthority (
  UserID INTEGER,
  AuthorityID INTEGER
);
CREATE INDEX IDX_UserAuthority_UserID ON UserAuthority (UserID);
CREATE INDEX IDX_UserAuthority_AuthorityID ON UserAuthority (AuthorityID, UserID);

CREATE TABLE DepartmentAuthority (
  DepartmentID INTEGER,
  AuthorityID INTEGER
);
CREATE INDEX IDX_DepartmentAuthority_DepartmentID ON DepartmentAuthority (DepartmentID);
CREATE INDEX IDX_DepartmentAuthority_AuthorityID ON DepartmentAuthority (AuthorityID);

CREATE TABLE AuthoritySchedule (
  ScheduleID INTEGER,
  AuthorityID INTEGER
);
CREATE INDEX IDX_AuthoritySchedule_ScheduleID ON AuthoritySchedule (ScheduleID);
CREATE INDEX IDX_AuthoritySchedule_AuthorityID ON AuthoritySchedule (AuthorityID);

CREATE TABLE AuthorityHoliday (
  AuthorityID INTEGER,
  AccessHolidayID INTEGER
);
CREATE INDEX IDX_AuthorityHoliday_AuthorityID ON AuthorityHoliday (AuthorityID);
CREATE INDEX IDX_AuthorityHoliday_AccessHolidayID ON AuthorityHoliday (AccessHolidayID);

CREATE TABLE DeviceAuthority (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceID INTEGER,
  AuthorityID INTEGER,
  DeviceRelayFlag TEXT,
  DeviceSecurityRelayFlag TEXT
);
CREATE INDEX IDX_DeviceAuthority_DeviceID ON DeviceAuthority (DeviceID);
CREATE INDEX IDX_DeviceAuthority_AuthorityID ON DeviceAuthority (AuthorityID);

CREATE TABLE AccessHoliday (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Name TEXT,
  IsRepeatByYear INTEGER DEFAULT 0
);

CREATE TABLE AccessHolidayDate (
  AccessHolidayID INTEGER,
  BeginDate TEXT,
  EndDate TEXT
);
CREATE INDEX IDX_AccessHolidayDate_AccessHolidayID ON AccessHolidayDate (AccessHolidayID);

CREATE TABLE AccessRecord (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT,
  Status INTEGER DEFAULT 0,
  UserName TEXT,
  PersonnelID TEXT,
  DepartmentID INTEGER DEFAULT 0,
  VerificationMode INTEGER DEFAULT 0,
  Snapshot TEXT,
  CreateTime TEXT DEFAULT (datetime('now', 'localtime')),
  AccessMode INTEGER DEFAULT 0,
  RelayFlag TEXT,
  SecurityRelayFlag TEXT
);
-- The time index serves the pages (it carries the row id, so a page's IDs
-- are read from the index alone); (Status, CreateTime) the pages filtered by
-- status; (PersonnelID, CreateTime) a person's events in a time window.
CREATE INDEX IDX_AccessRecord_CreateTime ON AccessRecord (CreateTime);
CREATE INDEX IDX_AccessRecord_Status_CreateTime ON AccessRecord (Status, CreateTime);
CREATE INDEX IDX_AccessRecord_PersonnelID_CreateTime ON AccessRecord (PersonnelID, CreateTime);
-- The door log's searches read every column they look at from this index,
-- in time order, instead of from the much wider rows.
CREATE INDEX IDX_AccessRecord_Search ON AccessRecord (CreateTime, UserName, PersonnelID, DeviceMAC, DepartmentID, Status);
-- Every user name (Kind 0) and personnel ID (Kind 1) the records hold, once
-- each: a search matches its text against these few values instead of
-- against every record. Values of deleted records may stay.
CREATE TABLE AccessRecordText (
  Kind INTEGER NOT NULL,
  Value TEXT NOT NULL,
  PRIMARY KEY (Kind, Value)
) WITHOUT ROWID;
CREATE TRIGGER AccessRecordText_Insert AFTER INSERT ON AccessRecord BEGIN
  INSERT OR IGNORE INTO AccessRecordText (Kind, Value) VALUES (0, NEW.UserName), (1, NEW.PersonnelID);
END;
CREATE TRIGGER AccessRecordText_Update AFTER UPDATE OF UserName, PersonnelID ON AccessRecord BEGIN
  INSERT OR IGNORE INTO AccessRecordText (Kind, Value) VALUES (0, NEW.UserName), (1, NEW.PersonnelID);
END;

-- The record files the background program is importing. FileName is the
-- upload's path below the Upload folder, Aside the folder below
-- Upload/.import the file was moved into while it is read. The AccessRecord
-- rows each committed slice of an import added are written in that slice's
-- own transaction, so that an import cut short by a crash or a power cut is
-- taken out whole at the next start and its file put back (the device,
-- never answered, names the file again). Done is set in the last slice's
-- transaction; the rows of an import go once its device was answered.
CREATE TABLE RecordFileImport (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT NOT NULL,
  FileName TEXT NOT NULL,
  FileMD5 TEXT NOT NULL DEFAULT '',
  Aside TEXT NOT NULL DEFAULT '',
  Done INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE RecordFileImportSlice (
  ImportID INTEGER NOT NULL,
  FirstID INTEGER NOT NULL,
  LastID INTEGER NOT NULL
);
CREATE INDEX IDX_RecordFileImportSlice_ImportID ON RecordFileImportSlice (ImportID);

-- The marks of the stored events whose answers may not have reached their
-- devices (each event's own Seq and Time and a digest of the rest), by which
-- the background program recognises an event a device sends again and
-- tells it from a new one that equals an old one: a row per event, written
-- in the transaction that stores the events, deleted once the device is
-- known to have had the answer. A device's marks go with its Devices row
-- (deleted, or its MAC changed). The index by device and ID lets those
-- deletions and the background program's reads of one device's marks (its
-- newest first) look at that device's rows alone.
CREATE TABLE EventMarks (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT NOT NULL,
  Seq INTEGER NOT NULL,
  Time INTEGER NOT NULL,
  Digest INTEGER NOT NULL
);
CREATE INDEX IDX_EventMarks_DeviceMAC_ID ON EventMarks (DeviceMAC, ID);
CREATE TRIGGER EventMarks_DeviceDeleted AFTER DELETE ON Devices
WHEN NOT EXISTS (SELECT 1 FROM Devices WHERE Mac = OLD.Mac) BEGIN
  DELETE FROM EventMarks WHERE DeviceMAC = upper(OLD.Mac);
END;
CREATE TRIGGER EventMarks_DeviceMacChanged AFTER UPDATE OF Mac ON Devices
WHEN upper(NEW.Mac) IS NOT upper(OLD.Mac) AND NOT EXISTS (SELECT 1 FROM Devices WHERE Mac = OLD.Mac) BEGIN
  DELETE FROM EventMarks WHERE DeviceMAC = upper(OLD.Mac);
END;

CREATE TABLE TemperatureRecord (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT,
  Status INTEGER DEFAULT 0,
  Temperature TEXT,
  Snapshot TEXT,
  CreateTime TEXT DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IDX_TemperatureRecord_CreateTime ON TemperatureRecord (CreateTime);
CREATE INDEX IDX_TemperatureRecord_Status_CreateTime ON TemperatureRecord (Status, CreateTime);

CREATE TABLE KeySendList (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Mac TEXT,
  RemoteAddr TEXT,
  RemotePort INTEGER DEFAULT 0,
  CreateTime TEXT DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IDX_KeySendList_Mac ON KeySendList (Mac);
