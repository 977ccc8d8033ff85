// gui_attendance_report_render OUTDIR
// Draws the attendance report page as the operator sees it to PNG files in
// OUTDIR, over a site of twelve persons with a month of punches, leaves,
// a holiday and re-checks: the daily report (wide, and at the width the
// page has in a 1280-pixel main window, where the search moves to a second
// toolbar line; and with the leave-type filter), the monthly report, the
// re-check report, the export column choices (daily and monthly), the
// month picker and the re-check entry dialog.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceExportFieldSelectDlg.h"
#include "gui/attendance/AttendanceReportView.h"
#include "gui/attendance/DateTimeDlg.h"
#include "gui/attendance/RecheckInOutDlg.h"
#include "gui/attendance/ReportDailyView.h"
#include "gui/attendance/ReportMonthlyView.h"
#include "gui/attendance/ReportRecheckView.h"
#include "platform/duilib/qt/QtBackend.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

using orvo::ui::qt::QtBackend;

// Set once in main, before the first window opens, and made absolute there, so a later change of
// working directory does not move the output. Save joins it to a bare file name with a slash.
std::wstring g_outDir;
// Failed pictures are counted instead of ending the run, so one failure still lets the later
// pictures be drawn; main turns a count above zero into exit code 1.
int g_failures = 0;

// Pending toolkit work is processed first, so that layout and painting queued by the preceding
// steps can show in the picture. A null handle, such as a dialog that was not found, counts as a
// failure just like a picture that cannot be written.
bool Save(HWND h, const std::wstring& file) {
  QtBackend::Instance().ProcessPending(100);
  if (h && QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) return true;
  std::fprintf(stderr, "gui_attendance_report_render: cannot draw %ls\n", file.c_str());
  ++g_failures;
  return false;
}

// Queues a snapshot of the window the next modal loop of this thread shows
// (after `prepare` ran on it), then ends that window.
void SnapshotNextModal(const std::wstring& file, std::function<HWND()> find,
                       std::function<void(CPaintManagerUI*)> prepare = nullptr) {
  // The call must come before the modal call, which blocks until its window ends. The task runs
  // inside that loop, after this function has returned, so it captures its arguments by value. The
  // window does not exist yet at queueing time, which is why a finder is passed and not a handle.
  orvo::ui::PostTask(std::this_thread::get_id(), [file, find, prepare] {
    const HWND h = find();
    // The cast gives null for a window of another kind; `prepare` is then skipped, but the picture
    // is still taken.
    auto* wnd = dynamic_cast<WindowImplBase*>(GetWindowObject(h));
    if (prepare && wnd) prepare(wnd->GetPaintManager());
    Save(h, file);
    // Destroying the window lets the blocked modal call return. It has to follow Save, which needs
    // a live handle.
    if (h) DestroyWindow(h);
  });
}

// The SQL runs as it stands, so text that callers splice in must hold no single quote; the names
// and dates used here have none.
void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

// Twelve persons in three departments on an office shift 09:00-18:00
// (break 12:00-13:00), two on an early shift 07:00-16:00; March 2024 with
// a holiday on the 29th; late arrivals, early leavings, absences and leave.
void FillSite(const std::wstring& today) {
  // One transaction spans all the inserts up to COMMIT, which spares SQLite a separate commit for
  // each of several hundred statements.
  Exec(L"BEGIN");
  Exec(L"INSERT INTO Devices (Mac, LocationName, AttendanceFlag) VALUES ('A1B2C3D4E5F6', 'Main entrance', 1)");
  Exec(L"INSERT INTO Department (ID, Name) VALUES (11, 'Sales'), (12, 'Research & Development'), (13, 'Logistics')");
  const wchar_t* names[] = {L"Amelia Hartmann", L"Benedikt Okafor", L"Chiara Lindqvist", L"Daniel Moreau",
                            L"Elif Yılmaz",      L"Farid Haddad",    L"Greta Novak",      L"Hiroshi Tanaka",
                            L"Ingrid Sørensen",  L"Jonas Weber",     L"Katarzyna Zielińska", L"Luca Ferraro"};
  // The remainder spreads the persons evenly, four to a department: E1001 goes to 11, E1002 to 12,
  // E1003 to 13, E1004 to 11 again.
  for (int i = 0; i < 12; ++i) {
    Exec(FormatWString(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('%s', '%s', %d)",
                       FormatWString(L"E%04d", 1001 + i).c_str(), names[i], 11 + i % 3));
  }
  Exec(L"INSERT INTO TimeTable (ID, Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd, "
       L"AutoDeductBreakTime, BreakTimeStart, BreakTimeEnd) VALUES (2, 'Office day', 0, '09:00', '18:00', '07:00', "
       L"'21:00', 1, '12:00', '13:00'), (3, 'Early', 0, '07:00', '16:00', '05:00', '19:00', 0, '', '')");
  Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (2, 'Office week', 1, 1), (3, 'Early week', 1, 1)");
  // Both shifts get entries for indexes 1 to 5 only. The daily rows below store the weekday number
  // as their index, so a number above 5 matches no entry here.
  for (int d = 1; d <= 5; ++d) {
    Exec(FormatWString(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (%d, 2, 2), (%d, 3, 3)", d, d));
  }
  Exec(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES ('Good Friday', '2024-03-29', "
       L"'2024-03-29', 0)");
  for (int i = 0; i < 12; ++i) {
    const std::wstring id = FormatWString(L"E%04d", 1001 + i);
    // Indexes 10 and 11, that is E1011 and E1012, take the early shift.
    const int shift = i >= 10 ? 3 : 2;
    Exec(FormatWString(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES ('%s', '2024-03')",
                       id.c_str()));
    for (int day = 1; day <= 31; ++day) {
      const std::wstring date = FormatWString(L"2024-03-%02d", day);
      const int weekday = GetDayOfWeek(date.c_str());
      // The daily row is written before the skip below, so weekends, the holiday and days away
      // also have a row, only without punches.
      Exec(FormatWString(L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, "
                         L"CycleTableIndexID) VALUES ('%s', 0, '%s', %d, %d)",
                         id.c_str(), date.c_str(), shift, weekday));
      // The remainder test picks scattered absences by formula: for E1003 (i = 2) it hits day 15,
      // as 2 + 15 = 17, so that Friday has no punches.
      if (weekday > 5 || day == 29 || (i + day) % 17 == 0) continue;  // away now and then
      // Times are minutes since midnight. Arrival falls from 10 minutes before to 24 after the
      // shift's start, departure from 12 before to 27 after its end. For E1001 on 1 March: 540 -
      // 10 + 3 = 533, or 08:53, and 1080 - 12 + 11 = 1079, or 17:59. With no random part, the
      // punches are the same on each run.
      const int start = (shift == 3 ? 7 * 60 : 9 * 60) - 10 + (i * 7 + day * 3) % 35;
      const int end = (shift == 3 ? 16 * 60 : 18 * 60) - 12 + (i * 5 + day * 11) % 40;
      Exec(FormatWString(L"INSERT INTO AccessRecord (DeviceMAC, Status, PersonnelID, CreateTime) VALUES "
                         L"('A1B2C3D4E5F6', 0, '%s', '%s %02d:%02d:%02d'), ('A1B2C3D4E5F6', 0, '%s', '%s %02d:%02d:%02d')",
                         id.c_str(), date.c_str(), start / 60, start % 60, (i * 13 + day) % 60, id.c_str(),
                         date.c_str(), end / 60, end % 60, (i * 7 + day) % 60));
    }
  }
  // Leave does not suppress punches: E1002 has generated punches on 4 and 5 March as well as
  // leave.
  Exec(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) VALUES ('E1002', 1, '2024-03-04 09:00', "
       L"'2024-03-05 18:00', ''), ('E1005', 2, '2024-03-01 14:00', '2024-03-01 18:00', ''), ('E1009', 3, "
       L"'2024-03-06 09:00', '2024-03-06 12:00', '')");
  // Each entry is person, check-in, check-out; an empty string marks the side that is not
  // corrected.
  const wchar_t* times[][3] = {
      {L"E1001", L"08:58", L""}, {L"E1004", L"", L"18:05"}, {L"E1007", L"09:00", L""},
      {L"E1010", L"", L"17:55"}, {L"E1012", L"07:02", L""}, {L"E1003", L"", L"18:30"},
  };
  int minute = 0;
  for (const auto& t : times) {
    // An empty time must stay wholly empty; otherwise the column would hold a bare date. These
    // rows use today's date, unlike the March data, and main sets no dates on the re-check tab
    // before drawing it.
    const std::wstring in = *t[1] ? today + L" " + t[1] : L"";
    const std::wstring out = *t[2] ? today + L" " + t[2] : L"";
    // Advancing by 7 gives each row its own creation time, from 10:07 to 10:42.
    Exec(FormatWString(L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut, CreateTime) VALUES ('%s', '%s', '%s', "
                       L"'%s 10:%02d:00')",
                       t[0], in.c_str(), out.c_str(), today.c_str(), minute += 7));
  }
  Exec(L"COMMIT");
}

// The report page hosted in a window of its own, as the attendance module
// hosts it.
class CReportWnd : public WindowImplBase {
 public:
  CReportWnd(int width, int height) {
    CreateDuiWindow(nullptr, L"Reports", WS_POPUP | WS_VISIBLE, 0);
    ResizeClient(width, height);
  }
  CAttendanceReportView* View() const { return m_pView; }
  // Called while the layout is loaded, for the custom element that stands for the report view. The
  // control tree owns the new view; m_pView only points to it.
  CControlUI* CreateControl(LPCTSTR className) override {
    if (className && std::wstring(className) == L"AttendanceReportView") {
      return m_pView = new CAttendanceReportView(&m_pm);
    }
    return nullptr;
  }

 protected:
  CDuiString GetSkinFolder() override { return L"skin"; }
  CDuiString GetSkinFile() override { return L"ReportRenderHost.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"ReportRenderHost"; }
  void InitWindow() override {
    if (m_pView) m_pView->InitPage();
  }

 private:
  // The initializer runs before the constructor body, so it cannot overwrite the pointer that
  // CreateControl stores during window creation.
  CAttendanceReportView* m_pView = nullptr;
};

SYSTEMTIME Day(int year, int month, int day) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  return t;
}

// `kind` must name the interface that matches T, because the cast itself checks nothing. An
// unknown control name gives null, so callers test the result.
template <class T>
T* Find(CReportWnd& wnd, LPCTSTR name, LPCTSTR kind) {
  CControlUI* c = wnd.GetPaintManager()->FindControl(name);
  return c ? static_cast<T*>(c->GetInterface(kind)) : nullptr;
}

// The daily report of the first week of March 2024 in a window of the size.
void ShowDaily(CReportWnd& wnd) {
  // The range set is the whole month that FillSite fills, 1 to 31 March; the refresh comes last,
  // when both ends are in place.
  if (auto* from = Find<CDateTimeUI>(wnd, kDailyTimeFrom, L"DateTime")) {
    const SYSTEMTIME t = Day(2024, 3, 1);
    from->SetTime(&t);
  }
  if (auto* to = Find<CDateTimeUI>(wnd, kDailyTimeTo, L"DateTime")) {
    const SYSTEMTIME t = Day(2024, 3, 31);
    to->SetTime(&t);
  }
  wnd.View()->RefreshCurrentPage();
}

void ShowTab(CReportWnd& wnd, LPCTSTR button) {
  if (CControlUI* c = wnd.GetPaintManager()->FindControl(button)) c->Activate();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_attendance_report_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(std::filesystem::absolute(argv[1]).string()).GetString();
  // The skin folder is looked for beside the executable as named in argv[0]; without a directory
  // part there, the path is relative to the working directory.
  const std::filesystem::path programDir = std::filesystem::path(argv[0]).parent_path();
  // Qt reads this when QApplication is constructed, so it must be set before that. A platform
  // already given in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  orvo::testing::TempProgramFolder folder;
  std::filesystem::copy(programDir / "skin", folder.Root() / "skin", std::filesystem::copy_options::recursive);
  // This needs the skin folder made by the copy above, and it throws if a file of that name is
  // already there.
  std::filesystem::copy_file(ORVO_RENDER_DATA "ReportRenderHost.xml", folder.Root() / "skin" / "ReportRenderHost.xml");
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::wstring today = FormatWString(L"%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  FillSite(today);

  QApplication app(argc, argv);
  QtBackend::Install();

  {
    CReportWnd wnd(1600, 900);
    ShowDaily(wnd);
    Save(wnd.GetHWND(), L"ReportDaily.png");
    // Some days ticked, as before a re-check entry.
    if (CListUI* list = wnd.View()->GetDailyView()->GetList()) {
      // ReportDaily.png is already drawn, so these ticks on the second to fourth rows do not show
      // in it.
      for (int i : {1, 2, 3}) {
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
        if (auto* box = row ? static_cast<COptionUI*>(row->FindSubControl(L"checkbox_item")) : nullptr) {
          box->Selected(true, false);
        }
      }
    }
    // The re-check entry for those days.
    {
      std::list<DailyStatisticsInfo> days(1);
      days.front().PerID = L"E1001";
      days.front().AttendanceDate = L"2024-03-04";
      // The dialog receives a pointer to `days`, which is declared first and so outlives it.
      CRecheckInOutDlg dlg(2, &days, wnd.GetHWND());
      SnapshotNextModal(L"RecheckInOutDlg.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); },
                        [](CPaintManagerUI* pm) {
                          if (auto* in = static_cast<COptionUI*>(pm->FindControl(kCheckboxIn))) in->Selected(true, false);
                        });
      dlg.ShowModal();
    }
    // The export column choice.
    {
      CAttendanceExportFieldSelectDlg dlg(CReportDailyView::GetExportColumns(), wnd.GetHWND());
      SnapshotNextModal(L"AttendanceExportFieldSelectDlg.png", [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); },
                        [](CPaintManagerUI* pm) {
                          auto* list = static_cast<CListUI*>(pm->FindControl(kListField));
                          // Positions count from zero, so the third, fifth, ninth and tenth
                          // columns are cleared before the picture.
                          for (int i : {2, 4, 8, 9}) {
                            auto* row = list ? static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"))
                                             : nullptr;
                            if (auto* box = row ? static_cast<COptionUI*>(row->FindSubControl(L"checkbox_item")) : nullptr) {
                              box->Selected(false, false);
                            }
                          }
                        });
      dlg.ShowModal();
    }
    // The leave-type filter: ask for leave, one type chosen.
    if (auto* status = Find<CComboUI>(wnd, kDailyComboType, L"Combo")) status->SelectItem(4, false, true);
    if (auto* leave = Find<CComboUI>(wnd, kComboLeaveType, L"Combo")) leave->SelectItem(1, false, false);
    // Refreshing after both choices lets the drawn list reflect the status and the leave type
    // together.
    if (CControlUI* refresh = wnd.GetPaintManager()->FindControl(kDailyBtnRefresh)) refresh->Activate();
    Save(wnd.GetHWND(), L"ReportDaily-leave.png");
  }
  {
    // The page's width in a main window of 1280 x 800.
    CReportWnd wnd(1067, 716);
    ShowDaily(wnd);
    Save(wnd.GetHWND(), L"ReportDaily-narrow.png");
  }
  {
    CReportWnd wnd(1600, 900);
    ShowTab(wnd, kReportBtnMonthly);
    // The text has the same year-month form as the monthly rows that FillSite stores.
    if (CControlUI* month = wnd.GetPaintManager()->FindControl(kMonthlyDate)) month->SetText(L"2024-03");
    if (CControlUI* refresh = wnd.GetPaintManager()->FindControl(kMonthlyBtnRefresh)) refresh->Activate();
    Save(wnd.GetHWND(), L"ReportMonthly.png");
    // The monthly export's column choice: hours and day counts.
    {
      CAttendanceExportFieldSelectDlg dlg(CReportMonthlyView::BuildExportColumns(), wnd.GetHWND());
      SnapshotNextModal(L"AttendanceExportFieldSelectDlg-monthly.png",
                        [] { return FindWindowW(kOrvoBaseDlgClassName, nullptr); });
      dlg.ShowModal();
    }
    // The month picker under the month button.
    {
      CReportMonthlyView* page = wnd.View()->GetMonthlyView();
      SnapshotNextModal(L"DateTimeDlg.png", [] { return FindWindowW(kDateTimeDlgClassName, nullptr); });
      // Blocks while the picker is open and returns once the queued snapshot has destroyed it.
      page->ChooseMonth();
    }
  }
  {
    CReportWnd wnd(1600, 900);
    ShowTab(wnd, kReportBtnRecheck);
    Save(wnd.GetHWND(), L"ReportRecheck.png");
  }
  return g_failures == 0 ? 0 : 1;
}
