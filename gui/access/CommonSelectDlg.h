#pragma once
// The selection drop-down: a small pop-up placed on a screen rectangle
// (in practice just under the button that opens it) in which the operator
// ticks any number of entries of a short list, such as the schedules or the
// holidays of an authority group. One object serves one showing:
//
//   CCommonSelectDlg drop(ownerWindow);
//   drop.SetRect(rcUnderTheButton);
//   for (const CommonSelectItem& entry : entries) drop.AddItem(entry);
//   if (drop.ShowModal() == 1) entries = drop.GetItems();
//
// It closes with 1 on OK (the entries as the rows show them) and with 2 as
// soon as it loses the keyboard focus (a click anywhere else) or on Escape,
// leaving the caller's entries as they were.
#include <vector>

#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kCommonSelectDlgLayout[] = L"ScheduleSelectDlg.xml";
inline constexpr wchar_t kCommonSelectItemLayout[] = L"ScheduleSelectItem.xml";
inline constexpr wchar_t kTextSelectAll[] = L"Select All";
inline constexpr wchar_t kTextReserveAll[] = L"Reserve All";
// What separates the entries of a joined text.
inline constexpr wchar_t kSelectedTextSeparator[] = L"\u3001";

// One entry of the drop-down: the caller's key, the text shown, ticked or not.
struct CommonSelectItem {
  int ID = 0;
  CString Text;
  bool Selected = false;
};

// The texts of the selected entries in entry order, each followed by the
// separator, the last separator removed ("A、B、C"; empty when none is
// selected). The drop-down's title and the buttons that open it show this.
CString JoinSelectedTexts(const std::vector<CommonSelectItem>& items);

class CCommonSelectDlg : public COrvoBaseDlg {
 public:
  explicit CCommonSelectDlg(HWND owner);

  // The screen rectangle the pop-up takes (kept on the screen when shown).
  void SetRect(const RECT& rc) { m_rcScreen = rc; }
  // Appends an entry; a row is added at once when the window exists.
  void AddItem(const CommonSelectItem& item);
  // Shows the pop-up on its rectangle with a shadow and runs it modally:
  // 1 after OK, 2 when it lost the focus.
  int ShowModal() override;
  std::vector<CommonSelectItem> GetItems() const { return m_items; }

 protected:
  CDuiString GetSkinFile() override { return kCommonSelectDlgLayout; }
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  // Escape closes with 2, as a click elsewhere does.
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoPopupResponseDefaultKeyEvent(*this, wParam); }
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnCheckAllChanged(TNotifyUI& msg);
  void OnItemChanged(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void AddRow(const CommonSelectItem& item);
  // Whether every row is ticked (false without rows or list).
  bool AllRowsTicked() const;
  void ShowCheckAll(bool all);
  void OnOk();

  std::vector<CommonSelectItem> m_items;
  CListUI* m_pList = nullptr;
  CDialogBuilder m_rowBuilder;
  RECT m_rcScreen{};
  CWndShadow m_shadow;
};
