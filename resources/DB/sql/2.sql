-- Version 2: indexes for the record pages of large logs. The (PersonnelID,
-- CreateTime) index takes the place of the one on PersonnelID alone, which
-- it covers. One statement per block; blocks are separated by two blank
-- lines.
CREATE INDEX IF NOT EXISTS IDX_AccessRecord_Status_CreateTime ON AccessRecord (Status, CreateTime);


CREATE INDEX IF NOT EXISTS IDX_AccessRecord_PersonnelID_CreateTime ON AccessRecord (PersonnelID, CreateTime);


DROP INDEX IF EXISTS IDX_AccessRecord_PersonnelID;


CREATE INDEX IF NOT EXISTS IDX_TemperatureRecord_Status_CreateTime ON TemperatureRecord (Status, CreateTime);
