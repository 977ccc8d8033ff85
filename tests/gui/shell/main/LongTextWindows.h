#pragma once
// What the long-language test and its render share: a row of each list the
// main window's pages show (so the rows' buttons and columns are there to
// see), a walk over every page and inner tab of the main window, the
// dialog layouts of the skin folder, and the checks that a list's header
// columns stand where its rows' columns do and inside the list.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "attendance/ScheduleWriter.h"
#include "core/db/ThreadDB.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/main/MainWnd.h"
#include "platform/duilib/UIlib.h"
#include "platform/duilib/testing/UITestDriver.h"

namespace orvo::testing {

// One row (or a few) for every list of the main window's pages, over the
// database of the calling thread.
inline void FillLongTextRows() {
  auto exec = [](const wchar_t* sql) { GetThreadDB()->ExecuteDML(sql); };
  exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 1), (3, 'Engineering', 1, 1)");
  exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID, Verification, [Desc]) VALUES "
       L"('E10231', 'Olivia Berg', 2, 3, '2024-01-25 08:48:00'), ('E10238', 'Liam Kowalski', 3, 19, "
       L"'2024-02-28 09:01:00')");
  exec(L"INSERT INTO Devices (State, IP, Mac, LocationName, Model, AttendanceFlag, AttendanceLocation) VALUES "
       L"(1, '10.12.4.21', '5C:F2:86:1A:31:11', 'Main entrance', 'ABC-100', 1, 'Main entrance'), "
       L"(0, '10.12.4.22', '5C:F2:86:1A:32:22', 'Warehouse', 'ABC-100', 0, '')");
  exec(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (1, 'RelayTypeA', 'Relay A')");
  exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (1, 'RelayTypeA', 1)");
  exec(L"INSERT INTO Authority (Name) VALUES ('Staff')");
  exec(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1)");
  exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
       L"(1, 1, '1', '1')");
  exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 1)");
  exec(L"INSERT INTO AccessHoliday (Name, IsRepeatByYear) VALUES ('Public holidays', 1)");
  // Today's records, so the log pages' default range shows them.
  exec(L"INSERT INTO AccessRecord (DeviceMAC, Status, UserName, PersonnelID, DepartmentID, VerificationMode, "
       L"Snapshot, CreateTime, AccessMode, RelayFlag, SecurityRelayFlag) VALUES ('5C:F2:86:1A:31:11', 0, "
       L"'Olivia Berg', 'E10231', 2, 1, '5C:F2:86:1A:31:11/snap1.jpg', strftime('%Y-%m-%d 08:15:00', 'now', "
       L"'localtime'), 0, '1', '')");
  exec(L"INSERT INTO AccessRecheck (AccessMode, PersonnelID, PersonnelName, RecheckTime) VALUES (0, 'E10231', "
       L"'Olivia Berg', strftime('%Y-%m-%d 09:00:00', 'now', 'localtime'))");
  exec(L"INSERT INTO TemperatureRecord (DeviceMAC, Status, Temperature, Snapshot, CreateTime) VALUES "
       L"('5C:F2:86:1A:31:11', 1, '38.2', '5C:F2:86:1A:31:11/temp1.jpg', strftime('%Y-%m-%d 07:40:12', 'now', "
       L"'localtime'))");
  exec(L"INSERT INTO AlarmLog (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES ('Alarm', 1, "
       L"'5C:F2:86:1A:31:11', strftime('%Y-%m-%d 06:05:30', 'now', 'localtime'), 8)");
  exec(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES ('Labour Day', '2025-05-01', "
       L"'2025-05-05', 1)");
  exec(L"INSERT INTO LeaveType (Name) VALUES ('Study Leave')");
  exec(L"INSERT INTO TimeTable (Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, "
       L"ValidCheckTimeStart, ValidCheckTimeEnd, BreakTimeStart, BreakTimeEnd, AllowLateMinutes) VALUES "
       L"('Early shift', 0, '06:00', '14:00', '', '', '05:00', '15:00', '10:00', '10:30', 5)");
  exec(L"INSERT INTO Shift (Name, CycleType, CycleTimes) VALUES ('Rotating', 0, 2)");
  exec(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) SELECT 1, s.ID, t.ID FROM Shift s, TimeTable t "
       L"WHERE s.Name = 'Rotating' AND t.Name = 'Early shift'");
  orvo::attendance::ScheduleSave save;
  save.shiftId = 1;
  save.start = L"2024-01-01";
  save.end = L"2030-12-31";
  save.persons = {L"E10231"};
  orvo::attendance::SaveShiftSchedules(save);
  exec(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) SELECT 'E10238', ID, '2024-04-02 08:00', "
       L"'2024-04-02 12:00', 'Exam' FROM LeaveType WHERE Name = 'Study Leave'");
}

// Shows every page of the main window in turn, and each inner tab of a
// page, as the operator does; seen(page) runs with the page laid out.
inline void ForEachMainPage(CMainWnd& wnd, const std::function<void()>& settle,
                            const std::function<void(const std::wstring& page)>& seen) {
  orvo::ui::testing::UIDriver ui(wnd.GetPaintManager());
  settle();
  seen(L"devices");
  ui.Click(kBtnPersonnelManagement);
  settle();
  seen(L"personnel");
  // Inner tabs of a page: the options of its tab bar, by name.
  const std::vector<std::pair<std::wstring, std::vector<const wchar_t*>>> innerTabs = {
      {L"tree_access 5", {L"access_door_log_btn_recheck", L"access_door_log_btn_daily"}},
      {L"tree_attendance 7", {L"report_btn_monthly", L"report_btn_recheck", L"report_btn_daily"}}};
  for (const auto& [module, treeName] : {std::pair{kBtnAccessControl, L"tree_access"}, std::pair{kBtnAttendance, L"tree_attendance"}}) {
    ui.Click(module);
    auto* tree = ui.FindAs<CTreeViewUI>(treeName, L"TreeView");
    for (int i = 0; tree && i < tree->GetCount(); ++i) {
      const CDuiString tab = tree->GetItemAt(i)->GetCustomAttribute(L"tab_index");
      if (tab.IsEmpty()) continue;
      ui.ClickItem(treeName, i);
      settle();
      const std::wstring page = std::wstring(treeName) + L" " + tab.str();
      seen(page);
      for (const auto& [withTabs, options] : innerTabs) {
        if (withTabs != page) continue;
        for (const wchar_t* option : options) {
          ui.Click(option);
          settle();
          seen(page + L" " + option);
        }
      }
    }
  }
}

// The dialog layouts of the skin folder: every window but the main one,
// the pop-up menus (they widen by code for their entries), the system
// settings dialog (its pages are built by its class) and the gallery.
inline std::vector<std::filesystem::path> DialogLayouts(const std::filesystem::path& skin) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(skin)) {
    const std::wstring file = entry.path().filename().wstring();
    if (entry.path().extension() != ".xml") continue;
    if (file == L"MainWnd.xml" || file == L"theme.xml" || file == L"Gallery.xml" || file == L"SettingDlg.xml" ||
        file == L"FileOperationDlg.xml" || file == L"SystemSettingDlg.xml")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (head.find("<Window") != std::string::npos) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each tab layout under root shows each of its pages in turn; seen(suffix)
// runs for the window as loaded ("") and for each other page ("tab N").
inline void ForEachTab(CControlUI* root, const std::function<void()>& settle,
                       const std::function<void(const std::wstring& suffix)>& seen) {
  seen(L"");
  std::vector<CTabLayoutUI*> tabs;
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        if (auto* t = static_cast<CTabLayoutUI*>(c->GetInterface(L"TabLayout")))
          static_cast<std::vector<CTabLayoutUI*>*>(data)->push_back(t);
        return nullptr;
      },
      &tabs, 0);
  for (CTabLayoutUI* tab : tabs) {
    const int was = tab->GetCurSel();
    for (int i = 0; i < tab->GetCount(); ++i) {
      if (i == was) continue;
      tab->SelectItem(i, false);
      settle();
      seen(tab->GetName().str() + L" " + std::to_wstring(i));
    }
    tab->SelectItem(was, false);
    settle();
  }
}

// The header line of a list: the visible horizontal line just before it
// that holds no edit or button (a search row is no header); null for a
// tree or a list without one.
inline CContainerUI* ListHeader(CListUI* list) {
  auto* parent = static_cast<CContainerUI*>(list->GetParent() ? list->GetParent()->GetInterface(L"Container") : nullptr);
  if (!parent || list->GetInterface(L"TreeView")) return nullptr;
  for (int i = parent->GetItemIndex(list) - 1; i >= 0; --i) {
    CControlUI* before = parent->GetItemAt(i);
    if (!before->IsVisible()) continue;
    auto* header = static_cast<CContainerUI*>(before->GetInterface(L"HorizontalLayout"));
    if (!header) return nullptr;
    for (int k = 0; k < header->GetCount(); ++k) {
      CControlUI* c = header->GetItemAt(k);
      if (c->GetInterface(L"Edit") || (c->GetInterface(L"Button") && !c->GetInterface(L"Option"))) return nullptr;
    }
    return header;
  }
  return nullptr;
}

// The visible lists under root with their header lines.
inline std::vector<std::pair<CListUI*, CContainerUI*>> ListsWithHeaders(CControlUI* root) {
  std::vector<CListUI*> lists;
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        if (auto* list = static_cast<CListUI*>(c->GetInterface(L"List")))
          static_cast<std::vector<CListUI*>*>(data)->push_back(list);
        return nullptr;
      },
      &lists, UIFIND_VISIBLE);
  std::vector<std::pair<CListUI*, CContainerUI*>> out;
  for (CListUI* list : lists) {
    if (CContainerUI* header = ListHeader(list)) out.emplace_back(list, header);
  }
  return out;
}

inline std::vector<CControlUI*> VisibleChildren(CContainerUI* box) {
  std::vector<CControlUI*> out;
  for (int i = 0; box && i < box->GetCount(); ++i) {
    if (box->GetItemAt(i)->IsVisible()) out.push_back(box->GetItemAt(i));
  }
  return out;
}

// Where each header column of the lists under root begins: "header: x1 x2
// ...", one text per list, so two languages' can be compared.
inline std::vector<std::wstring> HeaderColumnStarts(CControlUI* root) {
  std::vector<std::wstring> out;
  for (const auto& [list, header] : ListsWithHeaders(root)) {
    std::wstring text = (header->GetName().IsEmpty() ? list->GetName().str() : header->GetName().str()) + L":";
    for (CControlUI* c : VisibleChildren(header)) text += L" " + std::to_wstring(c->GetPos().left - c->GetPadding().left);
    out.push_back(text);
  }
  return out;
}

// The columns of a list's first row: its visible controls (or those of
// the one line it holds); empty for a list without rows.
inline std::vector<CControlUI*> RowColumns(CListUI* list) {
  if (list->GetCount() == 0) return {};
  auto* row = static_cast<CContainerUI*>(list->GetItemAt(0)->GetInterface(L"Container"));
  if (!row) return {};
  std::vector<CControlUI*> columns = VisibleChildren(row);
  if (columns.size() == 1 && columns[0]->GetInterface(L"HorizontalLayout"))
    columns = VisibleChildren(static_cast<CContainerUI*>(columns[0]->GetInterface(L"Container")));
  return columns;
}

inline std::wstring HeaderName(CListUI* list, CContainerUI* header) {
  return header->GetName().IsEmpty() ? list->GetName().str() : header->GetName().str();
}

// Lists whose header columns do not begin where the columns of their first
// row do: "header: column N at x, rows at y".
inline std::vector<std::wstring> MisalignedColumns(CControlUI* root) {
  std::vector<std::wstring> out;
  for (const auto& [list, header] : ListsWithHeaders(root)) {
    const std::vector<CControlUI*> rowColumns = RowColumns(list);
    if (rowColumns.empty()) continue;
    const std::vector<CControlUI*> headerColumns = VisibleChildren(header);
    const std::wstring name = HeaderName(list, header);
    if (rowColumns.size() != headerColumns.size()) {
      out.push_back(name + L": " + std::to_wstring(headerColumns.size()) + L" columns, rows " +
                    std::to_wstring(rowColumns.size()));
      continue;
    }
    for (size_t i = 0; i < headerColumns.size(); ++i) {
      const LONG h = headerColumns[i]->GetPos().left - headerColumns[i]->GetPadding().left;
      const LONG r = rowColumns[i]->GetPos().left - rowColumns[i]->GetPadding().left;
      if (h != r)
        out.push_back(name + L": column " + std::to_wstring(i) + L" at " + std::to_wstring(h) + L", rows at " +
                      std::to_wstring(r));
    }
  }
  return out;
}

// Columns of the lists under root that end past the list's right side
// (nothing scrolls a list sideways): "header: column N ends at x, the list
// at y", for the header's columns and for its first row's.
inline std::vector<std::wstring> ColumnsPastTheList(CControlUI* root) {
  std::vector<std::wstring> out;
  for (const auto& [list, header] : ListsWithHeaders(root)) {
    const LONG edge = list->GetPos().right;
    const std::wstring name = HeaderName(list, header);
    auto check = [&](const std::vector<CControlUI*>& columns, const wchar_t* what) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const LONG end = columns[i]->GetPos().right + columns[i]->GetPadding().right;
        if (end > edge)
          out.push_back(name + L": " + what + L" column " + std::to_wstring(i) + L" ends at " + std::to_wstring(end) +
                        L", the list at " + std::to_wstring(edge));
      }
    };
    check(VisibleChildren(header), L"header");
    check(RowColumns(list), L"row");
  }
  return out;
}

// The one-line titles of the lists' headers under root that do not fit
// their column and so end in "…".
inline std::vector<CLabelUI*> ElidedHeaderTitles(CControlUI* root) {
  std::vector<CLabelUI*> out;
  for (const auto& [list, header] : ListsWithHeaders(root)) {
    header->FindControl(
        [](CControlUI* c, LPVOID data) -> CControlUI* {
          auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
          if (!label || label->IsMultiLine() || c->GetDisplayText().IsEmpty() || !c->GetManager()) return nullptr;
          const RECT pad = label->GetTextPadding();
          const int room = c->GetWidth() - pad.left - pad.right;
          if (c->GetManager()->GetTextExtent(c->GetDisplayText(), label->GetFont()).cx > room)
            static_cast<std::vector<CLabelUI*>*>(data)->push_back(label);
          return nullptr;
        },
        &out, UIFIND_VISIBLE);
  }
  return out;
}

// The multi-line labels under root holding a word wider than the label,
// which wrapping cannot show whole.
inline std::vector<CControlUI*> WordsWiderThanTheirLabel(CControlUI* root) {
  std::vector<CControlUI*> out;
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
        if (!label || !label->IsMultiLine() || !c->IsAutoTransText() || !c->GetManager()) return nullptr;
        if (c->GetInterface(L"Edit")) return nullptr;
        const RECT pad = label->GetTextPadding();
        const int room = c->GetWidth() - pad.left - pad.right;
        std::wstringstream words(c->GetDisplayText().str());
        std::wstring word;
        while (words >> word) {
          if (c->GetManager()->GetTextExtent(word.c_str(), label->GetFont()).cx > room) {
            static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
            break;
          }
        }
        return nullptr;
      },
      &out, UIFIND_VISIBLE);
  return out;
}

// Shows the report tab whose option is named option: the attendance module,
// the navigation entry whose page holds the option, then the option.
inline bool ShowReportTab(CMainWnd& wnd, const std::function<void()>& settle, const wchar_t* option) {
  orvo::ui::testing::UIDriver ui(wnd.GetPaintManager());
  ui.Click(kBtnAttendance);
  settle();
  auto* tree = ui.FindAs<CTreeViewUI>(L"tree_attendance", L"TreeView");
  for (int i = 0; tree && i < tree->GetCount() && !ui.IsVisible(option); ++i) {
    ui.ClickItem(L"tree_attendance", i);
    settle();
  }
  if (!ui.Click(option)) return false;
  settle();
  return ui.IsVisible(option);
}

}  // namespace orvo::testing
