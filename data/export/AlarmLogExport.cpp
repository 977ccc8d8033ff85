/*
 * Drives Excel through automation to turn a list of alarms into a saved workbook. Titles and alarm
 * names go through the export translation, while times and locations are written as they stand. A
 * null list returns before Excel is started; an empty one still gives a workbook with its titles.
 */
#include "data/export/AlarmLogExport.h"

#include "data/export/ExportText.h"
#include "core/log/Logger.h"
#include "platform/excel/Excel.h"

const CString kAlarmExportColumns[4] = {L"Index", L"Time", L"Device", L"Type"};

bool CAlarmLogManager::ExportAlarmLog(const std::list<AlarmLogInfo>* alarms, CString path) {
  path.Replace(L'\\', L'/');
  if (!alarms) return false;

  CExcelApplication app;
  if (!app.CreateDispatch(L"Excel.Application")) {
    GetLogger()->Error(L"CreateDispatch failed.");
    return false;
  }
  CExcelWorkbooks books = app.GetWorkbooks();
  CExcelWorkbook book = books.Add(MakeVariantText(L""));
  CExcelWorksheets sheets = book.GetWorksheets();
  CExcelWorksheet sheet = sheets.GetItem(MakeVariantInt(1));
  CExcelRange cells = sheet.GetCells();
  // Set before the values go in, so that Excel does not convert times or numbers.
  cells.SetNumberFormatLocal(MakeVariantText(L"@"));

  for (int c = 0; c < 4; ++c) {
    cells.SetItem(MakeVariantInt(1), MakeVariantInt(c + 1),
                  MakeVariantFromCString(TranslateExportText(kAlarmExportColumns[c])));
  }
  int n = 0;
  for (const AlarmLogInfo& alarm : *alarms) {
    // Row 1 holds the titles, so n = 0 goes to row 2 with running number 1.
    const ExcelVariant row = MakeVariantInt(n + 2);
    cells.SetItem(row, MakeVariantInt(1), MakeVariantInt(n + 1));
    cells.SetItem(row, MakeVariantInt(2), MakeVariantFromCString(alarm.AlarmTime));
    cells.SetItem(row, MakeVariantInt(3), MakeVariantFromCString(alarm.LocationName));
    cells.SetItem(row, MakeVariantInt(4),
                  MakeVariantFromCString(TranslateExportText(GetAlarmName(alarm.AlarmCode))));
    ++n;
  }

  // The result is kept so that Excel is also closed after a failed save.
  const bool saved = book.SaveAs(MakeVariantFromCString(path));
  if (!saved) GetLogger()->Error(L"%s:cannot save %s", LOG_FUNC, path.GetString());
  books.Close();
  app.Quit();
  return saved;
}
