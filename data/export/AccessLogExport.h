#pragma once
// CSV exports of the access logs: the door re-check log, the daily access
// log and the temperature log. Files are UTF-8 with a byte-order mark,
// a header line of quoted titles and one "\r\n"-led line per row, fields
// quoted and escaped as orvo::csv describes. A file is written completely
// or not at all.
//
// The exports are members of the stores, defined here:
// - CAccessRecheckManager::GetAccessModeText: 0 "Normal", 1 "Entry",
//   2 "Exit", else empty.
// - CAccessRecheckManager::ExportAccessRecheckLog (path, start, end,
//   search): the re-check rows matching the filters (newest first) as
//   Mode,Personnel ID,Name,Time. 0, or -1 when the file cannot be written.
// - CAccessRecord::ExportAccessRecords (kind, path), reached through
//   CAccessRecordManager: kind 3 writes every access record, kind 4 every
//   temperature record, in table order; any other kind writes nothing. 0
//   after writing (and for other kinds), -1 when the file cannot be
//   written.
// Rows are read and written a few at a time (the record exports read the
// table in chunks by ID, the re-check export steps its query), so memory
// stays small whatever the log's size.
// Database errors pass to the caller (the target is then untouched).
#include "data/record/AccessRecord.h"
#include "data/schedule/Schedule.h"

// Which log ExportAccessRecords writes.
constexpr int kExportDailyAccessLog = 3;
constexpr int kExportTemperatureLog = 4;
