// gui_access_schedule_render OUTDIR
// Draws the schedules and holidays of the access module as the operator
// sees them to PNG files in OUTDIR: the schedules page (in the main
// window's page area at its first size) and what a delete with the
// built-in schedule ticked says, the three schedule dialogs showing
// stored schedules, the selection drop-down open, and the holidays page
// with a holiday over several months (first size and maximised). The
// windows run over a temporary program folder (the program's skin and
// database copied in).
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AccessHolidayView.h"
#include "gui/access/AccessScheduleView.h"
#include "gui/access/AccessView.h"
#include "gui/access/CommonSelectDlg.h"
#include "gui/access/ScheduleDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/win/Process.h"
#include "tests/gui/access/AccessHostWnd.h"
#include "tests/gui/access/render/RenderSupport.h"

namespace {

using orvo::ui::qt::QtBackend;

using access_render::ChooseNode;
using access_render::Save;
using access_render::SnapshotNextModal;
using access_render::g_failures;

using access_render::Exec;

int AddSchedule(const wchar_t* name, int type, const wchar_t* weekly, const wchar_t* begin, const wchar_t* end,
                const wchar_t* dateStart = L"", const wchar_t* dateEnd = L"") {
  Exec(std::wstring(L"INSERT INTO Schedule (Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) VALUES ('") +
       name + L"', " + std::to_wstring(type) + L", '" + dateStart + L"', '" + dateEnd + L"', '" + weekly + L"', '" +
       begin + L"', '" + end + L"')");
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

// The schedules page with rows 2 and 4 ticked, then what a delete with the
// built-in schedule ticked says: alone, then with another row.
void RenderSchedulePageAndBuiltInDelete() {
  access_test::CAccessHostWnd host(nullptr, 1280, 716, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  ChooseNode(host, L"treenode_access_schedule");
  CAccessScheduleView* page = host.Access() ? host.Access()->GetSchedulePage() : nullptr;
  CListUI* list = page ? page->GetList() : nullptr;
  if (!list) {
    ++g_failures;
    return;
  }
  auto tick = [&](int row, bool checked) {
    if (auto* item = dynamic_cast<CScheduleListItem*>(CListItemBase::FromLiveTag(list->GetItemAt(row)))) {
      item->SetChecked(checked);
    }
  };
  tick(2, true);
  tick(4, true);
  Save(host.GetHWND(), L"AccessSchedules.png");
  tick(2, false);
  tick(4, false);
  tick(0, true);
  SnapshotNextModal(L"AccessSchedules-built-in-kept.png", IDOK);
  page->DeleteSelectedSchedules();
  tick(2, true);
  SnapshotNextModal(L"AccessSchedules-delete-others.png", IDNO);
  page->DeleteSelectedSchedules();
}

void RenderHolidayPage(int width, int height, const std::wstring& file) {
  access_test::CAccessHostWnd host(nullptr, width, height, L"RenderAccessHost.xml");
  host.CenterWindow();
  QtBackend::Instance().ProcessPending(100);
  ChooseNode(host, L"treenode_access_holiday");
  Save(host.GetHWND(), file);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  if (const int failed = access_render::PrepareRender(argc, argv, "gui_access_schedule_render", &root)) return failed;

  QApplication app(argc, argv);
  QtBackend::Install();

  // Schedule 1, "All day, every day", ships with the database.
  const int office =
      AddSchedule(L"Office hours", 0, L"12345", L"08:30:00", L"17:30:00", L"20250106", L"20251219");
  const int weekend = AddSchedule(L"Weekend guards", 1, L"60", L"07:00:00", L"19:00:00");
  const int cleaners = AddSchedule(L"Cleaners (early shift, all buildings)", 2, L"", L"05:30:00", L"07:00:00");
  AddSchedule(L"Warehouse", 1, L"1234560", L"06:00:00", L"22:00:00");
  AddSchedule(L"Summer school", 0, L"135", L"09:00:00", L"15:00:00", L"20250707", L"20250829");
  AddSchedule(L"Night watch", 1, L"12345", L"22:00:00", L"23:59:59");
  Exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Company outing', 0)");
  Exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Inventory days', 0)");
  Exec(L"INSERT INTO AccessHolidayDate (AccessHolidayID, BeginDate, EndDate) VALUES (" +
       std::to_wstring(GetThreadDB()->LastInsertRowId()) + L", '2025-12-29', '2025-12-30')");
  // The newest holiday is the one the page opens with.
  Exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Public holidays', 1)");
  const std::wstring holiday = std::to_wstring(GetThreadDB()->LastInsertRowId());
  for (const auto& [begin, end] : {std::pair{L"2025-01-01", L"2025-01-01"}, {L"2025-04-18", L"2025-04-21"},
                                   {L"2025-05-01", L"2025-05-01"}, {L"2025-05-29", L"2025-05-29"},
                                   {L"2025-06-09", L"2025-06-09"}, {L"2025-10-03", L"2025-10-03"},
                                   {L"2025-12-24", L"2025-12-26"}, {L"2025-12-31", L"2026-01-01"}}) {
    Exec(L"INSERT INTO AccessHolidayDate (AccessHolidayID, BeginDate, EndDate) VALUES (" + holiday + L", '" + begin +
         L"', '" + end + L"')");
  }

  RenderSchedulePageAndBuiltInDelete();
  {
    CScheduleDailyDlg dlg(cleaners, nullptr);
    SnapshotNextModal(L"ScheduleDailyDlg.png", 2);
    dlg.ShowModal();
  }
  {
    CScheduleWeeklyDlg dlg(weekend, nullptr);
    SnapshotNextModal(L"ScheduleWeeklyDlg.png", 2);
    dlg.ShowModal();
  }
  {
    CScheduleDlg dlg(office, nullptr);
    SnapshotNextModal(L"ScheduleDlg.png", 2);
    dlg.ShowModal();
  }
  {
    // The drop-down as the authority group dialog opens it under its
    // schedule button.
    CCommonSelectDlg drop(nullptr);
    drop.SetRect(RECT{400, 200, 610, 434});
    int id = 1;
    for (const auto& [text, selected] : {std::pair{L"All day, every day", false}, {L"Office hours", true},
                                         {L"Weekend guards", true}, {L"Cleaners (early shift, all buildings)", true},
                                         {L"Warehouse", false}, {L"Summer school", false}, {L"Night watch", false}}) {
      drop.AddItem({id++, text, selected});
    }
    SnapshotNextModal(L"CommonSelectDlg.png", 2);
    drop.ShowModal();
  }
  RenderHolidayPage(1280, 716, L"AccessHolidays.png");
  RenderHolidayPage(1920, 1000, L"AccessHolidays-maximised.png");

  return access_render::FinishRender(root);
}
