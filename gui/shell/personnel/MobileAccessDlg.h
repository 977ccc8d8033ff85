#pragma once
// The mobile-access dialogs of the personnel page.
//
// CIssueMobileAccessDlg ("IssueMobileAuthIDDlg.xml", unmasked): the
// department tree with its persons, filtered by pairing state
// (combo_pairing_status, the chosen item's "value"; -1 all) and search
// text; the ticked persons (a ticked department ticks everyone below it)
// are listed in list_selected and counted in lab_select_count. OK gives each listed person a new unused six-digit PIN
// and a key in one transaction, then marks the devices of their groups,
// and closes with 1. Too few free PINs, a person whose credential could
// not be stored (named in the message) or any other failure says so and
// leaves the dialog open with nothing written.
//
// CPersonnelEmailDlg ("PersonnelEmailDlg.xml", unmasked): the persons the
// issue left without a valid e-mail address, each with an editable
// address; OK writes the changed addresses in one transaction.
#include <list>
#include <vector>

#include "data/personnel/Personnel.h"
#include "gui/shell/common/PersonTree.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kComboPairingStatus[] = L"combo_pairing_status";
inline constexpr wchar_t kTreeAlternative[] = L"tree_alternative";
inline constexpr wchar_t kListSelected[] = L"list_selected";
inline constexpr wchar_t kLabSelectCount[] = L"lab_select_count";
inline constexpr wchar_t kOptionTreeItemCheckbox[] = L"option_tree_item_checkbox";
inline constexpr wchar_t kListEmail[] = L"list_email";
inline constexpr wchar_t kEditEmail[] = L"edit_email";

inline constexpr wchar_t kGeneratingPinsText[] = L"Authorization code is being generated, please wait...";
inline constexpr wchar_t kNotEnoughPinsText[] = L"Not enough free PINs are left.";
inline constexpr wchar_t kIssueFailedText[] = L"Failed to issue mobile access.";
// $1$: the personnel IDs of the persons whose credential could not be stored.
inline constexpr wchar_t kNotIssuedText[] = L"Mobile access could not be issued to $1$. Nothing was issued.";
inline constexpr wchar_t kEmptyEmailQuestion[] =
    L"The mobile access PIN will not be sent, when the email address field is left blank.";

// The pairing state the filter compares: a person without a credential
// counts as -1, whatever the stored row reads.
int MobileAccessFilterStatus(const PersonnelInfo& person);

class CIssueMobileAccessDlg : public COrvoBaseDlg {
 public:
  explicit CIssueMobileAccessDlg(HWND parent);

  int ShowModal() override { return ShowModalUnmasked(); }

  // The listed persons whose e-mail address is not valid (read after a
  // close with 1).
  const std::list<PersonnelInfo>& GetPersonsWithoutEmail() const { return m_personsWithoutEmail; }

  void RefreshTree();
  void RefreshSelectedList();

 protected:
  CDuiString GetSkinFile() override { return L"IssueMobileAuthIDDlg.xml"; }
  void InitWindow() override;
  void OnOk(TNotifyUI& msg);
  void OnSearch(TNotifyUI& msg);
  void OnCheckChanged(TNotifyUI& msg);
  void OnFilterChanged(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  int Filter() const;
  void Issue();

  CComboUI* m_pComboStatus = nullptr;
  CEditUI* m_pEditSearch = nullptr;
  CTreeViewExUI* m_pTree = nullptr;
  CListUI* m_pListSelected = nullptr;
  CLabelUI* m_pLabCount = nullptr;
  CPersonTree m_people;
  std::list<PersonnelInfo> m_personsWithoutEmail;
};

// One row of the e-mail list ("PersonnelEmailItem.xml"): lab_id,
// lab_personnel_id, lab_name and edit_email; the row and its edit carry the
// helper as their tag.
class CPersonnelEmailItem : public CListItemBase {
 public:
  explicit CPersonnelEmailItem(CPaintManagerUI* manager);

  void SetPerson(const PersonnelInfo& person);
  int GetID() const;
  CString GetEmail() const;
  bool IsChanged() const { return m_bChanged; }
  void SetChanged(bool changed) { m_bChanged = changed; }

 private:
  bool m_bChanged = false;
};

class CPersonnelEmailDlg : public COrvoBaseDlg {
 public:
  explicit CPersonnelEmailDlg(HWND parent);

  int ShowModal() override { return ShowModalUnmasked(); }
  // The persons to list (kept by reference; the caller's list outlives the
  // dialog).
  void SetPersonList(const std::list<PersonnelInfo>& persons);

 protected:
  CDuiString GetSkinFile() override { return L"PersonnelEmailDlg.xml"; }
  void InitWindow() override;
  void OnOk(TNotifyUI& msg);
  void OnEmailChanged(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void Fill();

  CListUI* m_pList = nullptr;
  const std::list<PersonnelInfo>* m_pPersons = nullptr;
};
