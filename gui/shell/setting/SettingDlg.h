#pragma once
// The settings menu that btn_setting of the main window opens: a small
// pop-up under the button with three entries, the lock screen, the
// database backup and restore, and the system settings. It closes with 2
// as soon as it loses the keyboard focus or the application loses the
// input, so a click anywhere else dismisses it. A chosen entry closes the
// menu first; its dialog opens once the menu is gone.
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kSettingDlgClassName[] = L"SettingDlg";
inline constexpr wchar_t kBtnLock[] = L"btn_lock";
inline constexpr wchar_t kBtnDatabase[] = L"btn_database";
inline constexpr wchar_t kBtnSystemSetting[] = L"btn_setting";

class CSettingDlg : public WindowImplBase {
 public:
  explicit CSettingDlg(HWND parent);
  ~CSettingDlg() override;

  // The screen rectangle the menu takes.
  void SetPopupRect(const RECT& rc) { m_rcPopup = rc; }
  // Creates, places and runs the menu, then opens the chosen entry's
  // dialog over the parent.
  void ShowPopup();

 protected:
  LPCTSTR GetWindowClassName() const override { return kSettingDlgClassName; }
  void InitWindow() override {}
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"SettingDlg.xml"; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoResponseDefaultKeyEvent(wParam); }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnClick(TNotifyUI& msg) override;

 private:
  enum class Entry { kNone, kLock, kDatabase, kSystemSetting };
  void RunEntry(Entry entry);

  HWND m_hParent = nullptr;
  RECT m_rcPopup{};
  CWndShadow m_shadow;
  Entry m_chosen = Entry::kNone;
};
