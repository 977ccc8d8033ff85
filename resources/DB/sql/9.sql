-- Version 9: a device's marks of stored events are found through an index
-- by device and ID, so that the triggers that delete them with their
-- Devices row (deleted, or its MAC changed) and the background program's
-- reads and deletions of one device's marks (its newest first) look at that
-- device's rows alone instead of every device's. One statement per block;
-- blocks are separated by two blank lines and hold no blank line of their
-- own.


CREATE INDEX IF NOT EXISTS IDX_EventMarks_DeviceMAC_ID ON EventMarks (DeviceMAC, ID);
