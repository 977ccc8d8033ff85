-- Version 4: schedule 1 is the built-in schedule, valid all day, every day.
-- Earlier databases shipped without it, so the first schedule an operator
-- made got ID 1, which the pages treat as built in (it could be neither
-- edited nor deleted). Such a schedule moves to a new ID, and the authority
-- groups that use it follow; the devices of those groups are marked for a
-- new push and the persons of those groups get a new MetaTime, because the
-- files the devices hold name schedules by ID. Then the built-in row takes
-- ID 1. A schedule 1 that already has the built-in form stays where it is.
-- One statement per block; blocks are separated by two blank lines and hold
-- no blank line of their own.


DROP TABLE IF EXISTS temp.ScheduleMove;


-- The move to make, if any: the operator's schedule 1 gets the next ID that
-- was never used.
CREATE TEMP TABLE ScheduleMove AS
SELECT 1 AS OldID,
       max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'Schedule'), 0),
           ifnull((SELECT max(ID) FROM Schedule), 0)) + 1 AS NewID
WHERE EXISTS (SELECT 1 FROM Schedule
              WHERE ID = 1
                AND NOT (Name = 'All day, every day' AND Type = 2 AND ifnull(DateStart, '') = ''
                         AND ifnull(DateEnd, '') = '' AND ifnull(Weekly, '') = ''
                         AND TimeStart = '00:00:00' AND TimeEnd = '23:59:59'));


-- Links to a schedule 1 that no longer exists would otherwise give their
-- groups the built-in schedule.
DELETE FROM AuthoritySchedule
WHERE ScheduleID = 1 AND NOT EXISTS (SELECT 1 FROM Schedule WHERE ID = 1);


UPDATE Devices SET Flag = 1
WHERE ID IN (SELECT DeviceAuthority.DeviceID FROM DeviceAuthority
             JOIN AuthoritySchedule ON AuthoritySchedule.AuthorityID = DeviceAuthority.AuthorityID
             WHERE AuthoritySchedule.ScheduleID IN (SELECT OldID FROM temp.ScheduleMove));


UPDATE User SET MetaTime = strftime('%s', 'now')
WHERE ID IN (SELECT UserAuthority.UserID FROM UserAuthority
             JOIN AuthoritySchedule ON AuthoritySchedule.AuthorityID = UserAuthority.AuthorityID
             WHERE AuthoritySchedule.ScheduleID IN (SELECT OldID FROM temp.ScheduleMove));


UPDATE AuthoritySchedule SET ScheduleID = (SELECT NewID FROM temp.ScheduleMove)
WHERE ScheduleID IN (SELECT OldID FROM temp.ScheduleMove);


UPDATE Schedule SET ID = (SELECT NewID FROM temp.ScheduleMove)
WHERE ID IN (SELECT OldID FROM temp.ScheduleMove);


-- An ID is never given out twice, even after the moved schedule is deleted.
UPDATE sqlite_sequence SET seq = (SELECT NewID FROM temp.ScheduleMove)
WHERE name = 'Schedule' AND seq < (SELECT NewID FROM temp.ScheduleMove);


INSERT INTO Schedule (ID, Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd)
SELECT 1, 'All day, every day', 2, '', '', '', '00:00:00', '23:59:59'
WHERE NOT EXISTS (SELECT 1 FROM Schedule WHERE ID = 1);


DROP TABLE temp.ScheduleMove;
