#pragma once
// The month picker of the monthly report: a small pop-up under the month
// button with the year (and buttons to the year before and after) and the
// twelve months. A month closes it with that month; a click anywhere else
// (the picker loses the focus) closes it keeping the month it had and the
// year last shown. Enter and Escape do not close it. The caller reads the
// year and month after ShowModal.
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kDateTimeDlgClassName[] = L"DateTimeDlg";
inline constexpr wchar_t kBtnPreYear[] = L"btn_pre";
inline constexpr wchar_t kBtnNextYear[] = L"btn_next";
inline constexpr wchar_t kLabYear[] = L"Year";

class CDateTimeDlg : public WindowImplBase {
 public:
  explicit CDateTimeDlg(HWND owner);
  ~CDateTimeDlg() override;

  // The screen rectangle the picker takes.
  void SetPopupRect(const RECT& rc) { m_rcPopup = rc; }
  // The initial year and month (decimal texts; 0 when not a number).
  void SetYearMonth(const CString& year, const CString& month);
  // Creates, places and runs the picker; answers the close code (the month
  // chosen, or 2).
  virtual int ShowModal();

  int GetYear() const { return m_nYear; }
  int GetMonth() const { return m_nMonth; }

  void PreviousYear();
  void NextYear();

 protected:
  LPCTSTR GetWindowClassName() const override { return kDateTimeDlgClassName; }
  void InitWindow() override;
  CDuiString GetSkinFolder() override;
  CDuiString GetSkinFile() override { return L"DateTimeDlg.xml"; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnClick(TNotifyUI& msg) override;

 private:
  // The year shown, and the initial month's mark only in the initial year.
  void ShowYear(int year);

  HWND m_hOwner = nullptr;
  CButtonUI* m_pBtnPre = nullptr;
  CButtonUI* m_pBtnNext = nullptr;
  CLabelUI* m_pYear = nullptr;
  COptionUI* m_pInitialMonth = nullptr;
  int m_nInitialYear = 0;
  int m_nInitialMonth = 0;
  RECT m_rcPopup{};
  int m_nYear = 0;
  int m_nMonth = 0;
  CWndShadow m_shadow;
};
