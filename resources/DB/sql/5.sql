-- Version 5: searches of the door log. The index holds every column a
-- search looks at, in time order, so that a search reads it instead of the
-- much wider rows. AccessRecordText holds every user name (Kind 0) and
-- personnel ID (Kind 1) the records hold, once each, so that a search text
-- is matched against these few values; the two triggers keep it complete
-- as the background program adds records. The index of a group's members
-- holds the user IDs too, so that a device's users are read from it alone.
-- One statement per block; blocks
-- are separated by two blank lines and hold no blank line of their own.


CREATE INDEX IF NOT EXISTS IDX_AccessRecord_Search ON AccessRecord (CreateTime, UserName, PersonnelID, DeviceMAC, DepartmentID, Status);


CREATE TABLE IF NOT EXISTS AccessRecordText (
  Kind INTEGER NOT NULL,
  Value TEXT NOT NULL,
  PRIMARY KEY (Kind, Value)
) WITHOUT ROWID;


INSERT OR IGNORE INTO AccessRecordText (Kind, Value)
SELECT 0, UserName FROM AccessRecord WHERE UserName IS NOT NULL
UNION ALL
SELECT 1, PersonnelID FROM AccessRecord WHERE PersonnelID IS NOT NULL;


DROP TRIGGER IF EXISTS AccessRecordText_Insert;


CREATE TRIGGER AccessRecordText_Insert AFTER INSERT ON AccessRecord BEGIN
  INSERT OR IGNORE INTO AccessRecordText (Kind, Value) VALUES (0, NEW.UserName), (1, NEW.PersonnelID);
END;


DROP TRIGGER IF EXISTS AccessRecordText_Update;


CREATE TRIGGER AccessRecordText_Update AFTER UPDATE OF UserName, PersonnelID ON AccessRecord BEGIN
  INSERT OR IGNORE INTO AccessRecordText (Kind, Value) VALUES (0, NEW.UserName), (1, NEW.PersonnelID);
END;


DROP INDEX IF EXISTS IDX_UserAuthority_AuthorityID;


CREATE INDEX IDX_UserAuthority_AuthorityID ON UserAuthority (AuthorityID, UserID);
