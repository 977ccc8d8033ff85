// gui_attendance_render OUTDIR
// Draws the attendance module with realistic rows (each page of the tab
// host, the dialogs, and a shift whose night period spills past the last
// day of its cycle) to PNG files in OUTDIR. It works on a copy of the
// program folder's skin and shipped database in a temporary folder.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/db/ThreadDB.h"
#include "core/util/StringUtil.h"
#include "data/attendance/TimeTable.h"
#include "gui/attendance/AttendanceShiftView.h"
#include "gui/attendance/AttendanceTimetableDlg.h"
#include "attendance/ScheduleWriter.h"
#include "gui/attendance/AttendanceView.h"
#include "gui/attendance/HolidayDlg.h"
#include "gui/attendance/LeaveDlg.h"
#include "gui/attendance/LeaveTypeDlg.h"
#include "gui/attendance/PointDlg.h"
#include "gui/attendance/ShiftScheduleDetailDlg.h"
#include "gui/attendance/ShiftScheduleDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/main/NetworkChoice.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/mfc/CString.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/gui/attendance/AttendanceHostWnd.h"

namespace {

using orvo::ui::qt::QtBackend;
namespace fs = std::filesystem;

// Fills a temporary database with sample data, then opens the real windows one after another and
// saves a picture of each. Pages are drawn directly with Save. Dialogs block in ShowModal, so
// SnapshotNextDialog has to be called first: it posts a task that draws and closes the dialog from
// inside its modal loop. Errors in SQL or drawing are counted in g_failures and do not stop the
// run, so one bad picture does not cost the others. The folder must be set up before the data is
// written, and the data before any window opens.
std::wstring g_outDir;
// Raised by Save and Exec; any value above 0 turns the exit code into 1.
int g_failures = 0;

void Save(HWND h, const std::wstring& file) {
  // Lets pending layout and paint work run first, as the picture would otherwise show the window
  // before its last change.
  QtBackend::Instance().ProcessPending(100);
  if (!h || !QtBackend::Instance().SaveScreenshot(h, g_outDir + L"/" + file, true)) {
    std::fprintf(stderr, "gui_attendance_render: cannot draw %ls\n", file.c_str());
    ++g_failures;
  }
}

// Snapshots the dialog the next modal loop shows, then closes it.
void SnapshotNextDialog(const std::wstring& file, std::function<void(HWND)> prepare = nullptr) {
  // The task is posted to the calling thread itself and so waits until the modal loop runs. By
  // then this function has returned, which is why file and prepare are captured by copy. Whatever
  // prepare refers to must live until ShowModal returns.
  orvo::ui::PostTask(std::this_thread::get_id(), [file, prepare] {
    const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
    if (h && prepare) prepare(h);
    Save(h, file);
    // Posted even when the drawing failed, since ShowModal would otherwise never return. Posting
    // instead of sending lets this task finish before the dialog closes.
    if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
  });
}

void Exec(const wchar_t* sql) {
  try {
    // A failed statement is reported and counted, and the run goes on; the pictures then lack its
    // rows.
    GetThreadDB()->ExecuteDML(sql);
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "gui_attendance_render: %ls: %ls\n", sql, e.errorMessage());
    ++g_failures;
  }
}

// The order counts: CycleTable is filled by looking up shifts and periods by name, so both must
// exist by then. A name that is not found inserts nothing and raises no error.
void FillRealisticRows() {
  // The values go into the SQL text as they are, so an apostrophe has to be doubled here, as in
  // New Year''s Day.
  const wchar_t* holidays[][4] = {
      {L"New Year''s Day", L"2025-01-01", L"2025-01-01", L"1"}, {L"Spring Festival", L"2025-01-28", L"2025-02-04", L"0"},
      {L"Labour Day", L"2025-05-01", L"2025-05-05", L"0"},      {L"Company Founding Day", L"2025-06-18", L"2025-06-18", L"1"},
      {L"Summer Shutdown", L"2025-08-04", L"2025-08-15", L"0"}, {L"National Day", L"2025-10-01", L"2025-10-07", L"0"},
      {L"Christmas", L"2025-12-24", L"2025-12-26", L"1"}};
  for (const auto& h : holidays) {
    Exec(FormatWString(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('%s', '%s', '%s', %s)",
                       h[0], h[1], h[2], h[3])
             .c_str());
  }
  for (const wchar_t* name : {L"Marriage Leave", L"Maternity Leave", L"Bereavement Leave", L"Compensatory Leave",
                              L"Study Leave"}) {
    Exec(FormatWString(L"INSERT INTO LeaveType(Name) VALUES('%s')", name).c_str());
  }
  // Early, late and night cover the 24 hours in turn, and the night ends at 06:00 on the next day.
  // The flexible day has a daily length and a check time in place of work times.
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, "
       L"ValidCheckTimeStart, ValidCheckTimeEnd, BreakTimeStart, BreakTimeEnd, AllowLateMinutes) VALUES"
       L"('Early shift', 0, '06:00', '14:00', '', '', '05:00', '15:00', '10:00', '10:30', 5),"
       L"('Late shift', 0, '14:00', '22:00', '', '', '13:00', '23:00', '18:00', '18:30', 5),"
       L"('Night shift', 0, '22:00', '06:00', '', '', '21:00', '07:00', '02:00', '02:30', 10),"
       L"('Office hours', 0, '08:30', '17:00', '', '', '08:00', '18:00', '12:00', '13:00', 0),"
       L"('Flexible day', 1, '', '', '08:00', '06:00', '', '', '', '', 0)");
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd, "
       L"BreakTimeStart, BreakTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) VALUES"
       L"('Flexible night', 2, '22:00', '06:00', '21:00', '07:00', '02:00', '02:30', 30, 45)");
  // FillSchedulesAndLeave refers to these two shifts by the fixed IDs 2 and 3, so they must stay
  // in this order and be the first ones added.
  Exec(L"INSERT INTO Shift(Name, CycleType, CycleTimes) VALUES('Rotating three', 0, 6), ('Weekend cover', 1, 1)");
  // Rotating three: early, early, late, late, night, night; the last night
  // runs past the cycle's end into the extra row.
  const wchar_t* days[][2] = {{L"1", L"Early shift"}, {L"2", L"Early shift"}, {L"3", L"Late shift"},
                              {L"4", L"Late shift"},  {L"5", L"Night shift"}, {L"6", L"Night shift"}};
  for (const auto& d : days) {
    Exec(FormatWString(L"INSERT INTO CycleTable(INDEXID, ShiftID, TimeTableID) SELECT %s, s.ID, t.ID FROM Shift s, "
                       L"TimeTable t WHERE s.Name = 'Rotating three' AND t.Name = '%s'",
                       d[0], d[1])
             .c_str());
  }
  // The inner SELECT yields the numbers 6 and 7, so the one shift and the one period are joined
  // into two rows.
  Exec(L"INSERT INTO CycleTable(INDEXID, ShiftID, TimeTableID) SELECT d.n, s.ID, t.ID FROM Shift s, TimeTable t, "
       L"(SELECT 6 AS n UNION SELECT 7) d WHERE s.Name = 'Weekend cover' AND t.Name = 'Office hours'");
}

// Persons in three departments, their schedules (saved with their plan
// rows) and some leave.
void FillSchedulesAndLeave() {
  // Departments 31 and 32 lie below 30, and main relies on these numbers when it ticks departments
  // in the dialogs.
  Exec(L"INSERT INTO Department(ID, Name, ParmentID, LeafNode) VALUES(30, 'Production', 0, 0), "
       L"(31, 'Assembly line', 30, 1), (32, 'Quality', 30, 1), (33, 'Administration', 0, 1)");
  const wchar_t* persons[][3] = {{L"E1001", L"Anna Becker", L"31"},  {L"E1002", L"Jonas Weber", L"31"},
                                 {L"E1003", L"Mia Schulz", L"31"},   {L"E1004", L"Lukas Hoffmann", L"32"},
                                 {L"E1005", L"Sofia Wagner", L"32"}, {L"E1006", L"Paul Fischer", L"33"},
                                 {L"E1007", L"Emma Koch", L"33"},
                                 // A name longer than a tree row: it ends in "…".
                                 {L"E1008", L"Maximiliane Alexandra von Hohenberg-Lichtenstein", L"32"}};
  for (const auto& p : persons) {
    Exec(FormatWString(L"INSERT INTO User(PersonnelID, Name, DepartmentID) VALUES('%s', '%s', %s)", p[0], p[1], p[2])
             .c_str());
  }
  orvo::attendance::ScheduleSave rota;
  // Five persons get the rota. E1008 is left without a schedule.
  rota.shiftId = 2;  // Rotating three
  rota.start = L"2024-03-01";
  rota.end = L"2024-12-31";
  rota.persons = {L"E1001", L"E1002", L"E1003", L"E1004", L"E1005"};
  orvo::attendance::SaveShiftSchedules(rota);
  orvo::attendance::ScheduleSave office;
  office.shiftId = 1;  // the shipped office shift
  office.start = L"2024-01-01";
  office.end = L"2024-12-31";
  office.persons = {L"E1006", L"E1007"};
  orvo::attendance::SaveShiftSchedules(office);
  orvo::attendance::ScheduleSave cover;
  cover.shiftId = 3;  // Weekend cover
  // Only this schedule sets a type; the other two keep the default. E1006 already has the office
  // shift for the whole year, so both apply to him at once. 16 March 2024 is a Saturday and 31
  // March a Sunday, so the span holds three full weekends.
  cover.type = kScheduleTemporary;
  cover.start = L"2024-03-16";
  cover.end = L"2024-03-31";
  cover.persons = {L"E1006"};
  orvo::attendance::SaveShiftSchedules(cover);
  // Two devices have the attendance flag and a location, two have neither, so the data holds both
  // kinds.
  Exec(L"INSERT INTO Devices(Mac, LocationName, AttendanceFlag, AttendanceLocation) VALUES "
       L"('00:1A:2B:3C:4D:01', 'Main entrance', 1, 'Main entrance'), "
       L"('00:1A:2B:3C:4D:02', 'Workshop hall A', 1, 'Production floor'), "
       L"('00:1A:2B:3C:4D:03', 'Canteen door', 0, ''), ('00:1A:2B:3C:4D:04', 'Server room', 0, '')");
  // The leave type is looked up by name among those added by FillRealisticRows, which therefore
  // has to run first. If the name were missing, no leave would be added and no error raised.
  Exec(L"INSERT INTO Leave(PerID, Type, StartTime, EndTime, Remarks) SELECT 'E1002', ID, '2024-03-11 00:00', "
       L"'2024-03-15 23:59', 'Wedding abroad' FROM LeaveType WHERE Name = 'Marriage Leave'");
  Exec(L"INSERT INTO Leave(PerID, Type, StartTime, EndTime, Remarks) SELECT 'E1004', ID, '2024-04-02 08:00', "
       L"'2024-04-02 12:00', 'Exam' FROM LeaveType WHERE Name = 'Study Leave'");
  Exec(L"INSERT INTO Leave(PerID, Type, StartTime, EndTime, Remarks) SELECT 'E1007', ID, '2024-05-06 00:00', "
       L"'2024-05-06 23:59', 'Worked on the weekend before' FROM LeaveType WHERE Name = 'Compensatory Leave'");
}

TimeTableInfo Period(const wchar_t* name) {
  for (const TimeTableInfo& t : CTimeTableManager::GetInstance()->GetTimeTableList(0, 0, name)) {
    // Without an exact match an empty record is returned, and the dialog opened with it would
    // still be drawn.
    if (t.Name == name) return t;
  }
  return {};
}

}  // namespace

// Returns 2 without an output folder, 1 when the temporary folder cannot be made or anything was
// counted as failed, and otherwise 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_attendance_render OUTDIR\n");
    return 2;
  }
  g_outDir = CString::FromUtf8(argv[1]).GetString();
  // Qt reads the variable when QApplication is constructed, so it is set before that. A value that
  // is already there wins, which allows drawing on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // A program folder of our own: the built skin and a fresh database.
  std::string pattern = (fs::temp_directory_path() / "orvo-attendance-render-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so from here on pattern holds the
  // real folder.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::copy(ORVO_PROGRAM_SKIN, dir / "skin", fs::copy_options::recursive);
  // The host window loads its layout from the skin by file name, so the layout is added to the
  // copied skin.
  fs::copy_file(std::string(ORVO_RENDER_DATA) + "AttendanceRenderHost.xml", dir / "skin" / "AttendanceRenderHost.xml");
  fs::create_directories(dir / "DB");
  fs::create_directories(dir / "config");
  fs::copy_file(ORVO_SETTINGS_INI, dir / "config" / "SystemSetting.ini");
  fs::copy_file(ORVO_SHIPPED_DATABASE, dir / "DB" / "ORVO.db");
  // This has to come before the first use of the database or the skin, so that both are taken from
  // the temporary folder.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));

  QApplication app(argc, argv);
  QtBackend::Install();
  FillRealisticRows();
  FillSchedulesAndLeave();
  {
    // The braces end the host's life before the main window is made and the database is closed.
    CAttendanceHostWnd host(L"AttendanceRenderHost.xml");
    const HWND h = host.CreateDuiWindow(nullptr, L"Attendance", WS_POPUP | WS_VISIBLE);
    host.CenterWindow();
    host.ShowWindow(true, false);
    CTreeViewUI* tree = static_cast<CTreeViewUI*>(host.GetPaintManager()->FindControl(kTreeAttendance));
    const std::pair<int, const wchar_t*> pages[] = {{kTabHoliday, L"AttendanceView-Holidays.png"},
                                                    {kTabLeaveType, L"AttendanceView-LeaveTypes.png"},
                                                    {kTabTimetable, L"AttendanceView-Timetables.png"},
                                                    {kTabShift, L"AttendanceView-Shifts.png"},
                                                    {kTabShiftSchedule, L"AttendanceView-ShiftSchedules.png"},
                                                    {kTabLeave, L"AttendanceView-Leaves.png"},
                                                    {kTabPoint, L"AttendanceView-Points.png"},
                                                    {kTabReport, L"AttendanceView-Reports.png"}};
    for (const auto& [tab, file] : pages) {
      // The tab constants also serve as the item indexes of the tree.
      tree->SelectItem(tab, false, true);
      Save(h, file);
    }
    // The rotating shift with its night period running into the extra row.
    tree->SelectItem(kTabShift, false, true);
    static_cast<CListUI*>(host.GetPaintManager()->FindControl(L"shift_list_shift"))->SelectItem(1, false, true);
    Save(h, L"AttendanceView-ShiftNight.png");

    // The schedule dialog in new mode with a department ticked (its
    // sub-departments' persons chosen with it), and in edit mode; the
    // calendar of March 2024 of a person with a temporary weekend cover
    // over his office shift; the leave dialog.
    {
      CAttendanceShiftScheduleDlg add(0, h);
      SnapshotNextDialog(L"ShiftScheduleDlg.png", [&add](HWND) {
        // Department 30 has its persons in 31 and 32, so this ticks six of them: E1001 to E1005
        // and E1008. If the node is not found, the dialog is drawn without ticks.
        if (CTreeNodeData* production = add.Picker().Tree().FindDepartmentNode(30)) production->GetCheckBox()->Activate();
      });
      add.ShowModal();
    }
    const std::list<ShiftScheduleListInfo> schedules = CShiftScheduleManager::GetInstance()->GetShiftSchedulesByPerID(L"E1006");
    // E1006 has two schedules, the office one and the cover, and the last in the list is taken as
    // the office one. back() needs a list that is not empty, so the saves above must have worked.
    ShiftScheduleInfo office = schedules.back();
    office.PersonName = L"Paul Fischer";
    SnapshotNextDialog(L"ShiftScheduleDlg-Modify.png");
    CAttendanceShiftScheduleDlg(&office, h).ShowModal();
    {
      CAttendanceShiftScheduleDetailDlg calendar(&office, h);
      // March 2024 is the month that holds the cover from the 16th to the 31st.
      SnapshotNextDialog(L"AttendanceShiftScheduleDetailDlg.png", [&calendar](HWND) { calendar.ShowMonth(2024, 3); });
      calendar.ShowModal();
    }
    {
      CLeaveDlg leave(0, h);
      SnapshotNextDialog(L"LeaveDlg.png", [&leave](HWND) {
        if (CTreeNodeData* quality = leave.Picker().Tree().FindDepartmentNode(32)) quality->GetCheckBox()->Activate();
        // E1003 belongs to department 31, so this person joins the three of department 32 and four
        // are chosen in all.
        if (CTreeNodeData* node = FindPersonNode(leave.Picker().Tree().GetTree(), L"E1003")) node->SetChecked(true, true);
      });
      leave.ShowModal();
    }
    SnapshotNextDialog(L"PointDlg.png");
    CPointDlg(0, h).ShowModal();
    SnapshotNextDialog(L"HolidayDlg.png");
    CHolidayDlg(2, h).ShowModal();
    SnapshotNextDialog(L"AttendanceLeaveTypeDlg.png");
    CLeaveTypeDlg(0, h).ShowModal();
    // One period for each type, 0, 1 and 2, so that each page of the dialog is drawn once. The
    // names must match those inserted in FillRealisticRows.
    const std::pair<const wchar_t*, const wchar_t*> periods[] = {{L"Night shift", L"AttendanceTimetableDlg-Fixed.png"},
                                                                 {L"Flexible day", L"AttendanceTimetableDlg-FlexibleFree.png"},
                                                                 {L"Flexible night", L"AttendanceTimetableDlg-FlexibleTimed.png"}};
    for (const auto& [name, file] : periods) {
      // The dialog takes the record by address, so it is kept in a variable that outlives
      // ShowModal.
      const TimeTableInfo period = Period(name);
      SnapshotNextDialog(file);
      CAttendanceTimetableDlg(&period, h).ShowModal();
    }
  }
  // The module as the main window hosts it, chosen with its button.
  {
    WriteNetworkChoice(L"enp3s0", L"192.168.10.24");
    CMainWnd wnd;
    wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
    wnd.ResizeClient(1280, 800);
    wnd.CenterWindow();
    if (CControlUI* button = wnd.GetPaintManager()->FindControl(kBtnAttendance)) button->Activate();
    Save(wnd.GetHWND(), L"MainWnd-attendance.png");
    DestroyWindow(wnd.GetHWND());
  }
  // The database is closed first because its file lies in the folder removed next.
  CloseThreadDB();
  std::error_code ec;
  // With the error code argument a failed removal does not throw, and it leaves the exit code as
  // it is.
  fs::remove_all(dir, ec);
  return g_failures == 0 ? 0 : 1;
}
