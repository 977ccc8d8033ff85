-- Version 6: a device's event that names its person by keypad code or by
-- name (no personnel ID) finds the person through an index instead of
-- reading every person; and the record files the background program
-- imports keep, in each slice's own transaction, the rows the slice added,
-- so that an import cut short by a crash is taken out whole at the next
-- start. One statement per block; blocks are separated by two blank lines
-- and hold no blank line of their own.


CREATE INDEX IF NOT EXISTS IDX_User_PriviteKey ON User (PriviteKey);


CREATE INDEX IF NOT EXISTS IDX_User_Name ON User (Name);


CREATE TABLE IF NOT EXISTS RecordFileImport (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT NOT NULL,
  FileName TEXT NOT NULL,
  FileMD5 TEXT NOT NULL DEFAULT '',
  Aside TEXT NOT NULL DEFAULT '',
  Done INTEGER NOT NULL DEFAULT 0
);


CREATE TABLE IF NOT EXISTS RecordFileImportSlice (
  ImportID INTEGER NOT NULL,
  FirstID INTEGER NOT NULL,
  LastID INTEGER NOT NULL
);


CREATE INDEX IF NOT EXISTS IDX_RecordFileImportSlice_ImportID ON RecordFileImportSlice (ImportID);
