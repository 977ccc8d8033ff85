#pragma once
// The alarm-log workbook, written by CAlarmLogManager::ExportAlarmLog
// (defined here): sheet 1 of a new workbook, every cell formatted as text,
// the translated titles "Index", "Time", "Device", "Type" in row 1 and one
// row per alarm (running number, AlarmTime, LocationName, the translated
// alarm name). It takes the alarms as GetAlarmLogList returns them and the
// path (a ".xlsx" file; "\" separators are read as "/"). True after the
// workbook was saved; false for a null list or when it cannot be written
// (the file then stays as it was).
#include "data/alarm/AlarmLog.h"
#include "platform/mfc/CString.h"

// The column titles (translation keys), in column order.
extern const CString kAlarmExportColumns[4];
