#pragma once
// The person dialog: adds a person (mode 0, into the department the caller
// sets) or edits one (mode 1, the person whose row ID the caller sets).
// It holds every field of a person, the photo (accepted only through face
// enrolment), the mobile-access PIN and the person's authority groups.
//
// The person, the mobile access and the groups are read before the window
// opens; a store error then shows the database message and the dialog does
// not open (ShowModal answers 2). A save checks the fields, asks about a PIN
// without e-mail before anything is written, stores a new photo under a new
// name, and then writes the person, the credential and the groups (marking
// the devices of the old and the new groups) in one transaction: any failure
// rolls all of it back and shows its message, and the dialog stays open.
// The replaced photo file is deleted only after the commit. The dialog
// closes with 1 after a save, with 2 when cancelled.
#include <utility>
#include <vector>

#include "data/authority/Authority.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "gui/shell/personnel/DepartmentOrder.h"
#include "gui/shell/personnel/NameCheck.h"

class CFaceDetectionControl;

// Control names of the person dialog and of its group rows.
inline constexpr wchar_t kAddPersonDlgLayout[] = L"AddPersonDlg.xml";
inline constexpr wchar_t kAddPersonDlgItemLayout[] = L"AddPersonDlgItem.xml";
inline constexpr wchar_t kAddpersonEditId[] = L"addperson_edit_id";
inline constexpr wchar_t kAddpersonEditName[] = L"addperson_edit_name";
inline constexpr wchar_t kPersonnelComboDep[] = L"personnel_combo_dep";
inline constexpr wchar_t kPersonnelComboGender[] = L"personnel_combo_gender";
inline constexpr wchar_t kAddpersonEditEmail[] = L"addperson_edit_emaile";
inline constexpr wchar_t kAddpersonEditPhone[] = L"addperson_edit_phone";
inline constexpr wchar_t kAddpersonEditCertyType[] = L"addperson_edit_certyType";
inline constexpr wchar_t kAddpersonEditCertyNum[] = L"addperson_edit_certyNum";
inline constexpr wchar_t kAddpersonDateHire[] = L"addperson_date_hire";
inline constexpr wchar_t kAddpersonDateBirthday[] = L"addperson_date_birthday";
inline constexpr wchar_t kAddpersonEditKey[] = L"addperson_edit_key";
inline constexpr wchar_t kAddpersonEditCard[] = L"addperson_edit_card";
inline constexpr wchar_t kLabPhoto[] = L"lab_photo";
inline constexpr wchar_t kBtnBrowser[] = L"btn_browser";
inline constexpr wchar_t kEditMobileAccess[] = L"edit_mobile_access";
inline constexpr wchar_t kBtnGenerateMobileAccess[] = L"btn_generate_mobile_access";
inline constexpr wchar_t kBtnClearMobileAccess[] = L"btn_clear_mobile_access";
inline constexpr wchar_t kLabPairingStatus[] = L"lab_pairing_status";
inline constexpr wchar_t kPersonnelComboWebRelay[] = L"personnel_combo_web_relay";
inline constexpr wchar_t kPersonnelComboFloor[] = L"personnel_combo_floor";
inline constexpr wchar_t kAddpersonEditSearch[] = L"addperson_edit_search";
inline constexpr wchar_t kLabId[] = L"lab_id";
inline constexpr wchar_t kLabName[] = L"lab_name";

// The personnel-ID filter's timer and the picture of a person without one
// (photo.png, 120 x 150, in the middle of the 184 x 184 photo box).
inline constexpr UINT_PTR kPersonnelIdTimer = 300;
inline constexpr wchar_t kNoPhotoImage[] = L"file='photo.png' dest='32,17,152,167'";
// The crop face enrolment leaves for the dialog, in the program folder.
inline constexpr wchar_t kFacePictureCropName[] = L"FacePicture_Crop.png";

// A personnel ID: 1 to 63 ASCII letters and digits.
bool IsValidPersonnelID(const CString& text);
// A mobile-access PIN as the devices take it: exactly six digits.
bool IsValidMobileAccessPin(const CString& text);

class CAddPersonDlg : public COrvoBaseDlg {
 public:
  // mode 0 adds, any other mode edits.
  CAddPersonDlg(int mode, HWND parent);
  ~CAddPersonDlg() override;

  // Before ShowModal: the person to edit (above 0 means edit) and the
  // department of a new person.
  void SetPersonID(int id) { m_nPersonID = id; }
  void SetDepartmentID(int id) { m_nDepartmentID = id; }
  // The enrolment object used for photos (the program's when not set).
  void SetFaceDetection(CFaceDetectionControl* control) { m_pFaceDetection = control; }

  // Reads the person, the departments and the groups, then shows the dialog
  // clamped to the screen; 1 after a save, 2 when cancelled or when the
  // stored data could not be read.
  int ShowModal() override;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void InitWindow() override;
  CDuiString GetSkinFile() override { return kAddPersonDlgLayout; }

  void ImportPhoto();
  void SearchGroups();
  void ResetPhoto();
  void CheckAllGroups(bool value);
  void OnGroupChecked(COptionUI* box, bool value);
  void GenerateMobileAccess();
  void ClearMobileAccess();

  void OnClickEvent(TNotifyUI& msg);
  void OnTextChangedEvent(TNotifyUI& msg);
  void OnDateTimeChanged(TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  // The stored data, read before the window opens; false after a store error.
  bool LoadStored();
  bool LoadGroups(const CString& search, std::vector<AuthorityGroupInfo>* groups, std::vector<int>* assigned);
  void FindControls();
  void FillDepartmentCombo();
  void FillGroupList(const std::vector<AuthorityGroupInfo>& groups, const std::vector<int>& assigned);
  void AddGroupRow(const AuthorityGroupInfo& group, bool checked);
  void SetHeaderFromGroups(const std::vector<AuthorityGroupInfo>& groups, const std::vector<int>& assigned,
                           bool clearWithNotification);
  void ShowPhoto(const CString& path);
  void ReadControls();
  void Save();
  // The checked groups' IDs, in list order.
  std::vector<int> CheckedGroups();
  // Writes the record, the credential and the groups in one transaction;
  // the failure's message, or "" after the commit.
  CString WriteInTransaction(PersonnelInfo& record, const CString& pin, const std::vector<int>& groups);
  void Message(const CString& text, UINT type = MB_OK);
  int Ask(const CString& text);
  CFaceDetectionControl* Face();

  COptionUI* m_pHeaderBox = nullptr;
  CListUI* m_pGroupList = nullptr;
  int m_nPersonID = 0;
  int m_nEditFlag = 0;
  PersonnelInfo m_loaded;
  CEditUI* m_pEditSearch = nullptr;
  CEditUI* m_pEditID = nullptr;
  CEditUI* m_pEditEmail = nullptr;
  CEditUI* m_pEditKey = nullptr;
  CEditUI* m_pEditName = nullptr;
  CEditUI* m_pEditPhone = nullptr;
  CEditUI* m_pEditCertNumber = nullptr;
  CEditUI* m_pEditCard = nullptr;
  CLabelUI* m_pLabPhoto = nullptr;
  CComboExUI* m_pComboDepartment = nullptr;
  CComboExUI* m_pComboGender = nullptr;
  CComboExUI* m_pComboCertType = nullptr;
  CDateTimeUI* m_pDateHire = nullptr;
  CDateTimeUI* m_pDateBirthday = nullptr;
  CEditUI* m_pEditMobileAccess = nullptr;
  CLabelUI* m_pLabPairing = nullptr;
  CComboExUI* m_pComboWebRelay = nullptr;
  CComboExUI* m_pComboFloor = nullptr;
  int m_nDepartmentID = 0;
  int m_nGender = 0;
  CString m_sIDText;
  CString m_sName;
  CString m_sEmail;
  CString m_sPhone;
  int m_nCertificateType = 0;
  CString m_sCertificateNumber;
  CString m_sPrivateKey;
  CString m_sCardNumber;
  CString m_sSearchText;
  CString m_sPrevPrivateKey;
  CString m_sPrevCardNumber;
  CString m_sHireDate;
  CString m_sBirthday;
  CString m_sPhotoSourcePath;
  CString m_sPhotoFileName;
  std::vector<std::pair<int, int>> m_departmentPairs;
  int m_nMode;

  // Read before the window opens.
  std::vector<ListedDepartment> m_departments;  // in the tree's order
  std::vector<AuthorityGroupInfo> m_groups;
  std::vector<int> m_assigned;
  // A stored date the date control could not show: kept as stored unless
  // the operator picks a date.
  bool m_bKeepHireDate = false;
  bool m_bKeepBirthday = false;
  CFaceDetectionControl* m_pFaceDetection = nullptr;
};
