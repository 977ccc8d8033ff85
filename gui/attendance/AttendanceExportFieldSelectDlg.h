#pragma once
// The column choice before a daily or monthly report export: one check box
// per column the page offers, in the offered order; OK hands back the
// ticked columns in that order and closes with 1, Cancel (or the close
// button) forgets them and closes with 2.
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kListField[] = L"list_field";
inline constexpr wchar_t kLabColumnName[] = L"lab_column_name";

// One line of the column list: owns its copy of the column and lives as long
// as the line.
class AttendanceExportFieldItem : public CListItemBase {
 public:
  AttendanceExportFieldItem(const AttendanceExportField& field, CPaintManagerUI* manager);

  const AttendanceExportField& GetField() const { return m_field; }
  // Whether the line's check box is there and ticked.
  bool IsChecked() const;

 private:
  AttendanceExportField m_field;
};

class CAttendanceExportFieldSelectDlg : public COrvoBaseDlg {
 public:
  CAttendanceExportFieldSelectDlg(const std::vector<AttendanceExportField>& offered, HWND parent);
  ~CAttendanceExportFieldSelectDlg() override;

  // The ticked columns after OK, in the offered order; empty otherwise.
  std::vector<AttendanceExportField> GetSelectedFields() const { return m_selected; }

 protected:
  void InitWindow() override;
  CDuiString GetSkinFile() override { return L"AttendanceExportFieldSelectDlg.xml"; }
  void OnOk(TNotifyUI& msg);
  void OnCancel(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  std::vector<AttendanceExportField> m_offered;
  std::vector<AttendanceExportField> m_selected;
  CListUI* m_pList = nullptr;
};
