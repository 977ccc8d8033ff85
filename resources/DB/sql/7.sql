-- Version 7: the marks of each device's last stored events (its own Seq
-- and Time and a digest of the rest), a ring of slots per device with a
-- row per block of slots, written by the background program in the
-- transaction that stores the events, so that an event a device sends
-- again because its answer was lost is recognised and not stored twice.
-- One statement per block; blocks are separated by two blank lines and
-- hold no blank line of their own.


CREATE TABLE IF NOT EXISTS DeviceEventWindow (
  DeviceMAC TEXT NOT NULL,
  Block INTEGER NOT NULL,
  Turn INTEGER NOT NULL,
  Marks BLOB NOT NULL,
  PRIMARY KEY (DeviceMAC, Block)
) WITHOUT ROWID;
