#pragma once
// The last two steps every report export takes: the save dialog for the
// workbook, and the worker that writes it while the page goes on. The
// result ("Export completed." or "Export failed.") shows over the page's
// window when the worker is done; the program joins running exports before
// it exits.
#include "data/attendance/AttendanceStatistics.h"
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kExportFailedText[] = L"Export failed.";
inline constexpr wchar_t kExportPathTooLongText[] =
    L"The file path is too long. Please choose a shorter file name or folder.";

// The save dialog of an .xlsx report, proposing `namePrefix` followed by the
// time stamp, starting in the current folder, titled `title` (English,
// translated). It asks before an existing file is replaced. True with the
// chosen path; false when cancelled, or after telling the operator that the
// path does not fit an export job (kExportTextCapacity characters).
bool ChooseReportFile(HWND owner, const wchar_t* namePrefix, const wchar_t* title, CString* path);

// One of CAttendanceStatisticsManager's export members.
using ReportExportMember = int (CAttendanceStatisticsManager::*)(const AttendanceExportParam*);

// Writes the job on a registered worker through the facade's member.
void StartReportExport(HWND owner, AttendanceExportParam job, ReportExportMember member);
