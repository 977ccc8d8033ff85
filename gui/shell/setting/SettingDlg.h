#pragma once
// The settings menu that btn_setting of the main window opens: a small
// pop-up under the button with three entries, the lock screen, the
// database backup and restore, and the system settings. It closes with 2
// as soon as it loses the keyboard focus or the application loses the
// input, so a click anywhere else dismisses it. A chosen entry closes the
// menu first; its dialog opens once the menu is gone.
#include "gui/shell/framework/PopupWnd.h"

inline constexpr wchar_t kSettingDlgClassName[] = L"SettingDlg";
inline constexpr wchar_t kBtnLock[] = L"btn_lock";
inline constexpr wchar_t kBtnDatabase[] = L"btn_database";
inline constexpr wchar_t kBtnSystemSetting[] = L"btn_setting";

class CSettingDlg : public CPopupWnd {
 public:
  explicit CSettingDlg(HWND parent);
  ~CSettingDlg() override;

  // Creates, places and runs the menu, then opens the chosen entry's
  // dialog over the parent.
  void ShowPopup();
  // The chosen entry replaced the database and the program went on.
  bool DatabaseReplaced() const { return m_databaseReplaced; }

 protected:
  LPCTSTR GetWindowClassName() const override { return kSettingDlgClassName; }
  void InitWindow() override {}
  CDuiString GetSkinFile() override { return L"SettingDlg.xml"; }
  void OnClick(TNotifyUI& msg) override;

 private:
  enum class Entry { kNone, kLock, kDatabase, kSystemSetting };
  void RunEntry(Entry entry);

  Entry m_chosen = Entry::kNone;
  bool m_databaseReplaced = false;
};
