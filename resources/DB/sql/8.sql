-- Version 8: the marks of the stored events whose answers may not have
-- reached their devices (each event's own Seq and Time and a digest of the
-- rest), a row per event, written by the background program in the
-- transaction that stores the events and deleted once the device is known
-- to have had the answer, so that an event a device sends again is
-- recognised and a new event that happens to equal an old one is not. A
-- device's marks go with its Devices row (deleted, or its MAC changed).
-- They replace the ring of each device's last stored events: its rows say
-- nothing of which answers were lost (an upgrade follows the old release's
-- stop, which answered what it had stored), and taken as in doubt they
-- would keep new events equal to old ones from being stored. And the
-- re-checks by person and time: the background program looks up a
-- person's latest one while a person waits at a door. One statement
-- per block; blocks are separated by two blank lines and hold no blank
-- line of their own.


DROP TABLE IF EXISTS DeviceEventWindow;


CREATE TABLE IF NOT EXISTS EventMarks (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  DeviceMAC TEXT NOT NULL,
  Seq INTEGER NOT NULL,
  Time INTEGER NOT NULL,
  Digest INTEGER NOT NULL
);


DROP TRIGGER IF EXISTS EventMarks_DeviceDeleted;


CREATE TRIGGER EventMarks_DeviceDeleted AFTER DELETE ON Devices
WHEN NOT EXISTS (SELECT 1 FROM Devices WHERE Mac = OLD.Mac) BEGIN
  DELETE FROM EventMarks WHERE DeviceMAC = upper(OLD.Mac);
END;


DROP TRIGGER IF EXISTS EventMarks_DeviceMacChanged;


CREATE TRIGGER EventMarks_DeviceMacChanged AFTER UPDATE OF Mac ON Devices
WHEN upper(NEW.Mac) IS NOT upper(OLD.Mac) AND NOT EXISTS (SELECT 1 FROM Devices WHERE Mac = OLD.Mac) BEGIN
  DELETE FROM EventMarks WHERE DeviceMAC = upper(OLD.Mac);
END;


CREATE INDEX IF NOT EXISTS IDX_AccessRecheck_PersonnelID_RecheckTime ON AccessRecheck (PersonnelID, RecheckTime);
