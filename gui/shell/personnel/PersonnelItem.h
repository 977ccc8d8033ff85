#pragma once
// One row of the person list ("PersonnelItem.xml", element person_item):
// the row's helper with the setters and getters the personnel page uses.
// It is the tag of the row, of its check box and of its edit and delete
// buttons, and lives as long as the row.
#include "gui/shell/framework/BaseView.h"

inline constexpr wchar_t kPersonnelItemLayout[] = L"PersonnelItem.xml";
inline constexpr wchar_t kPersonItemName[] = L"person_item";

class CPersonnelItem : public CListItemBase {
 public:
  explicit CPersonnelItem(CPaintManagerUI* manager);

  // The person's row ID: the label's text ("%u") and its tag.
  void SetID(unsigned id);
  unsigned GetID() const;
  void SetPersonnelID(LPCTSTR text);
  CDuiString GetPersonnelID() const;
  void SetName(LPCTSTR text);
  CDuiString GetName() const;
  void SetDepartmentName(LPCTSTR text);
  void SetVerificationMode(LPCTSTR text);
  void SetCreatedTime(LPCTSTR text);
  void SetDepartmentID(unsigned id);
  int GetDepartmentID() const;
  // The row's check box (set with its notification).
  void SetChecked(bool checked);
  bool IsChecked() const;

 private:
  void SetLabel(LPCTSTR name, LPCTSTR text);
  CDuiString GetLabel(LPCTSTR name) const;

  COptionUI* m_pCheckBox = nullptr;
  CButtonUI* m_pBtnEdit = nullptr;
  CButtonUI* m_pBtnDelete = nullptr;
};

// The verification words of a person's Verification bits, each translated,
// joined with "/": 1 "Face", 2 "Card", 4 "Code", 0x10 "BLE" (other bits
// show nothing; no bit gives an empty text).
CDuiString VerificationText(int verification);
