// The report exports of CAttendanceStatistics and their facade: the daily,
// monthly and re-check reports written as workbooks. Each sheet is written
// row by row while the report is read (the daily rows as each group of
// persons is evaluated), so a year of a large site is never held in memory.
#include <functional>
#include <string>
#include <vector>

#include "attendance/DayEvaluation.h"
#include "attendance/PlanRows.h"
#include "core/log/Logger.h"
#include "data/attendance/AttendanceStatistics.h"
#include "platform/excel/SheetStream.h"

using orvo::attendance::TranslateUiText;
using orvo::excel::BorderLine;
using orvo::excel::CellStyle;
using orvo::excel::CSheetStream;

namespace {

constexpr uint32_t kHeadingGrey = 0xD9D9D9;  // 217, 217, 217

// Every cell of an export is text ("@"), so IDs such as 00123 and dates stay
// as they are written.
CellStyle TextSheet() {
  CellStyle style;
  style.numberFormat = L"@";
  return style;
}

// The cells of the table: a thin frame on every side, which draws a grid.
CellStyle GridCell() {
  CellStyle style;
  style.top = style.bottom = style.left = style.right = BorderLine::Thin;
  return style;
}

// Built on GridCell, so a change to the table's frame reaches the headings as well.
CellStyle HeadingCell() {
  CellStyle style = GridCell();
  style.fillRgb = kHeadingGrey;
  return style;
}

// One export's sheet: the headings, then one row per report line.
class CReportSheet {
 public:
  // `where` is kept as a bare pointer and printed by Open and Finish, so the text must outlive the
  // sheet. The exports pass LOG_FUNC.
  CReportSheet(const wchar_t* where, const CString& path) : where_(where), path_(path) {}

  // Must succeed before Headings or Line is called. On false the exports return -1 before they
  // read a single report row.
  bool Open() {
    std::wstring error;
    if (sheet_.Open(path_.ToUtf8(), TextSheet(), &error)) return true;
    GetLogger()->Error(L"%s:%s", where_, error.c_str());
    return false;
  }
  void Headings(const std::vector<std::wstring>& titles) { Row(titles, HeadingCell()); }
  void Line(const std::vector<std::wstring>& texts) { Row(texts, GridCell()); }
  // 0 when the file was written, -1 (logged) otherwise.
  int Finish() {
    std::wstring error;
    if (sheet_.Commit(&error)) return 0;
    GetLogger()->Error(L"%s:cannot save %s: %s", where_, path_.GetString(), error.c_str());
    return -1;
  }

 private:
  // A row that cannot be written fails the sheet; Finish reports it.
  void Row(const std::vector<std::wstring>& texts, const CellStyle& style) {
    // With no chosen fields, Titles and Cells both give an empty list, and no row is added.
    if (!texts.empty()) sheet_.AddRow(texts, style);
  }

  const wchar_t* where_;
  CString path_;
  CSheetStream sheet_;
};

// Titles and Cells both walk `fields` in its own order, which keeps each heading above its column.
std::vector<std::wstring> Titles(const std::vector<AttendanceExportField>& fields) {
  std::vector<std::wstring> titles;
  for (const AttendanceExportField& field : fields) titles.push_back(field.Title.str());
  return titles;
}

// The chosen columns of one report line; `value` gives a column number's
// text (empty for a number outside the report's table).
template <class Line>
std::vector<std::wstring> Cells(const std::vector<AttendanceExportField>& fields, const Line& line,
                                CString (*value)(const Line&, int, const std::map<int, CString>&),
                                const std::map<int, CString>& names) {
  std::vector<std::wstring> cells;
  cells.reserve(fields.size());
  // A column number unknown to the report still adds its empty cell. Leaving it out would shift
  // the later cells under the wrong headings.
  for (const AttendanceExportField& field : fields) cells.push_back(value(line, field.ID, names).str());
  return cells;
}

// The column numbers are the IDs of the chosen fields, so renumbering a case changes what an
// existing field list exports. Column 4 alone needs `names`.
CString DailyValue(const DailyStatisticsInfo& row, int column, const std::map<int, CString>& names) {
  switch (column) {
    case 1: return row.PerID;
    case 2: return row.Name;
    case 3: return row.DepartmentName;
    case 4: return DailyStatusText(row.Status, names);
    case 5: return row.LeaveType;
    case 6: return row.AttendanceDate;
    case 7: return row.ShiftName;
    case 8: return row.TimeTableName;
    case 9: return row.StartWorkTime;
    case 10: return row.EndWorkTime;
    case 11: return row.CheckIn;
    case 12: return row.CheckOut;
    case 13: return row.Attendance;
    case 14: return row.Work;
    case 15: return row.Overtime;
    case 16: return row.AskForLeave;
    case 17: return row.Late;
    case 18: return row.LeaveEarly;
    case 19: return row.Absent;
    default: return CString();
  }
}

// A count of 0 gives "0", not an empty cell.
CString Count(int value) {
  CString text;
  text.Format(L"%u", static_cast<unsigned>(value));
  return text;
}

// The last parameter is unused but must stay: Cells calls this function and DailyValue through the
// same pointer type.
CString MonthlyValue(const MonthlyStatisticsInfo& line, int column, const std::map<int, CString>&) {
  switch (column) {
    case 1: return line.PerID;
    case 2: return line.Name;
    case 3: return line.DepartmentName;
    case 4: return line.AttendanceMonth;
    case 5: return line.Attendance;
    case 6: return line.WorkTime;
    case 7: return line.OverTime;
    case 8: return line.AskForLeave;
    // Late and LeaveEarly are numbers of evaluated rows, not hours like the sums around them: a
    // person late in both periods of one day adds 2.
    case 9: return Count(line.Late);
    case 10: return Count(line.LeaveEarly);
    case 11: return line.Absent;
    default: return CString();
  }
}

}  // namespace

// The names are the English texts that DailyStatusText passes to TranslateUiText. The key -1 is
// the filter value for every row, not a status a row carries.
const std::map<int, CString>& DailyStatusNames() {
  static const std::map<int, CString> names = {
      {-1, L"ALL"},    {kDailyNormal, L"Normal"},          {kDailyAskForLeave, L"Ask For Leave"},
      {kDailyAbsent, L"Absent"}, {kDailyLate, L"Late"},   {kDailyLeaveEarly, L"Leave Early"},
      {kDailyHoliday, L"Holiday"}, {kDailyBreak, L"Break"},
  };
  return names;
}

// Joins the names of the set bits with ";" in the fixed order of the loop below. With an empty
// `names`, kDailyLate | kDailyLeaveEarly gives the translated texts of "Late" and "Leave Early" as
// "Late;Leave Early".
CString DailyStatusText(int status, const std::map<int, CString>& names) {
  // The caller's text comes first and is used as it is. Only a missing one falls back to the
  // translated English name, and a value in neither map gives an empty text.
  const auto name = [&](int value) {
    const auto found = names.find(value);
    if (found != names.end()) return found->second;
    const auto english = DailyStatusNames().find(value);
    return english == DailyStatusNames().end() ? CString() : TranslateUiText(english->second);
  };
  // Normal means that no bit is set, so the loop below could not find it and would return an empty
  // text.
  if (status == kDailyNormal) return name(kDailyNormal);
  CString text;
  for (int bit : {kDailyAskForLeave, kDailyAbsent, kDailyLate, kDailyLeaveEarly, kDailyHoliday, kDailyBreak}) {
    if ((status & bit) == 0) continue;
    if (!text.IsEmpty()) text += L";";
    text += name(bit);
  }
  return text;
}

// The check-in is tested first, so an entry with both times is shown as a re-check in. The type is
// the untranslated text; ExportReCheckList translates it.
ReCheckKind ReCheckKindOf(const ReCheckInfo& entry) {
  if (!entry.CheckIn.IsEmpty()) return {L"ReCheck In", entry.CheckIn};
  if (!entry.CheckOut.IsEmpty()) return {L"ReCheck Out", entry.CheckOut};
  return {};
}

int CAttendanceStatistics::ExportDailyStatistics(const AttendanceExportParam* param) {
  if (!param) return -1;
  // The export works on its own copy, so a later change to the caller's structure does not reach a
  // running report.
  const AttendanceExportParam job = *param;
  CReportSheet sheet(LOG_FUNC, job.FilePath);
  if (!sheet.Open()) return -1;
  sheet.Headings(Titles(job.Fields));
  // Each row is written as soon as it is evaluated. A database error passes through here to the
  // caller, so Finish is not reached and the sheet is not committed.
  orvo::attendance::ForEachDailyStatistics(
      job.RangeStart, job.RangeEnd, job.Status, job.Search, job.LeaveType, job.AsOf,
      [&](DailyStatisticsInfo& row) { sheet.Line(Cells(job.Fields, row, &DailyValue, job.StatusTexts)); });
  return sheet.Finish();
}

int CAttendanceStatistics::ExportMonthlyStatistics(const AttendanceExportParam* param) {
  if (!param) return -1;
  const AttendanceExportParam job = *param;
  CReportSheet sheet(LOG_FUNC, job.FilePath);
  if (!sheet.Open()) return -1;
  sheet.Headings(Titles(job.Fields));
  // RangeStart is the month itself, such as "2024-05": the reader compares it with AttendanceMonth
  // and appends "-01" and "-31" for the days. The two zeros ask for all lines, unpaged.
  for (const MonthlyStatisticsInfo& line : GetMonthlyStatisticsList(job.RangeStart, job.Search, 0, 0, job.AsOf)) {
    sheet.Line(Cells(job.Fields, line, &MonthlyValue, job.StatusTexts));
  }
  return sheet.Finish();
}

// The columns of this report are fixed, so the job's Fields play no part.
int CAttendanceStatistics::ExportReCheckList(const AttendanceExportParam* param) {
  if (!param) return -1;
  const AttendanceExportParam job = *param;
  CReportSheet sheet(LOG_FUNC, job.FilePath);
  if (!sheet.Open()) return -1;
  std::vector<std::wstring> headings;
  // The order of these titles must match the order of the cells in the loop below.
  for (const wchar_t* title : {L"Personnel ID", L"Name", L"Department Name", L"Type", L"Time"}) {
    headings.push_back(TranslateUiText(title).str());
  }
  sheet.Headings(headings);
  // A count of 0 reads all entries, and they arrive newest first by creation time.
  for (const ReCheckInfo& entry : GetReCheckList(job.RangeStart, job.RangeEnd, job.Search, 0, 0)) {
    const ReCheckKind kind = ReCheckKindOf(entry);
    sheet.Line({entry.PerID.str(), entry.Name.str(), entry.DepartmentName.str(), TranslateUiText(kind.type).str(),
                kind.time.str()});
  }
  return sheet.Finish();
}

// ------------------------------------------------------------------ facade

int CAttendanceStatisticsManager::ExportDailyStatistics(const AttendanceExportParam* param) {
  // A null `param` may be passed on: the called export checks it and returns -1.
  return CAttendanceStatistics::GetInstance()->ExportDailyStatistics(param);
}

int CAttendanceStatisticsManager::ExportMonthlyStatistics(const AttendanceExportParam* param) {
  return CAttendanceStatistics::GetInstance()->ExportMonthlyStatistics(param);
}

int CAttendanceStatisticsManager::ExportReCheckList(const AttendanceExportParam* param) {
  return CAttendanceStatistics::GetInstance()->ExportReCheckList(param);
}
