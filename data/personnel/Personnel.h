#pragma once
// The register of people (table User, read with the name of each person's
// department): the store CPersonnel and its facade CPersonnelManager. The
// same two classes carry the mobile-access credentials (MobileAccess,
// MobileAccessSendList).
#include <functional>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "data/mobileaccess/MobileAccessInfo.h"
#include "platform/mfc/CString.h"

// One person, fixed size; texts hold at most their size - 1 characters.
struct PersonnelBaseInfo {
  int ID;
  int Type;
  int Gender;
  int DepartmentID;
  int CertificateType;
  int MetaTime;
  int Verification;
  int WebRelay;
  int Floor;
  wchar_t DepartmentName[64];
  wchar_t PersonnelID[64];
  wchar_t Name[64];
  wchar_t Email[128];
  wchar_t MobilePhone[64];
  wchar_t HireDate[64];
  wchar_t Birthday[64];
  wchar_t CertificateNumber[64];
  wchar_t CardNumber[128];
  wchar_t PriviteKey[64];
  wchar_t Avatar[256];
  wchar_t AvatarMD5[36];
  wchar_t FPUrl[256];
  wchar_t FPMD5[36];
  wchar_t Desc[256];
  wchar_t Reserved[256];
};

// The names of a person, as the department and person pickers list them.
struct PersonnelNameInfo {
  int ID = 0;
  int DepartmentID = 0;
  CString PersonnelID;
  CString Name;
};

// A person with the credential part (ID 0, Status -1, empty texts when the
// person has none).
struct PersonnelInfo : PersonnelBaseInfo {
  PersonnelInfo() : PersonnelBaseInfo{} {}
  MobileAccessInfo MobileAccess;
};

// One entry of the chain of selected persons the personnel page builds;
// the store reads only ID and next.
struct PersonnelNode {
  int ID;
  int DepartmentID;
  wchar_t PersonnelID[32];
  wchar_t Name[64];
  PersonnelNode* next;
};

class CPersonnel {
 public:
  static CPersonnel* GetInstance();

  // --- persons: readers
  int GetPersonnelByPersonnelID(CString personnelId, PersonnelBaseInfo* info);
  int GetPersonnelByID(int id, PersonnelBaseInfo* info);
  std::vector<PersonnelBaseInfo> GetPersonnelList(int offset, int count, CString search,
                                                  const std::vector<int>* departments);
  std::vector<PersonnelBaseInfo> GetAllPersonnel(CString search, const std::vector<int>* departments);
  std::vector<PersonnelBaseInfo> GetAllPersonnelByID();
  std::vector<PersonnelBaseInfo> GetPersonnelListLimit(int n);
  std::vector<PersonnelBaseInfo> GetPersonnelByIDs(const std::vector<int>* ids);
  // The persons of one department (not of its sub-departments) by ID, with
  // their names only: the pickers' trees read thousands of them.
  std::vector<PersonnelNameInfo> GetPersonnelNamesByDepartment(int departmentId);
  std::vector<PersonnelBaseInfo> GetPersonnelByPersonnelIDs(const std::vector<CString>* personnelIds);
  int GetPersonnelCount(CString search, const std::vector<int>* departments);
  bool GetPersonnelCountByPersonnelID(CString personnelId);
  bool GetPersonnelCountByPrivateKey(CString key, int excludeId);
  bool GetPersonnelCountByCardNumber(CString card, int excludeId);
  CString GetAvatar(int id);

  // --- persons: writers
  int InsertPersonnel(const PersonnelBaseInfo* info, const MobileAccessInfo* mobile);
  int UpdatePersonnel(const PersonnelBaseInfo* info);
  // Imports. Each person is written with their credential, whole or not at
  // all; the persons that could not be written are skipped and their
  // personnel IDs appended to failed when it is given. An update removes
  // the credential of a person whose record carries no PIN, and keeps a
  // stored credential with the record's PIN exactly as it is.
  int InsertPersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed = nullptr);
  bool UpdatePersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed = nullptr);
  // Deletes the person together with the rows that refer to them
  // (authority memberships, credential and its mail queue entry, attendance
  // rows) and marks the devices of the person's authority groups for the
  // next push (Flag 1), in one transaction: 0, or -1 after a rollback.
  int DeletePersonnel(int id);
  // The same for every person of the department.
  int DeletePersonnelByDepartment(int departmentId);
  // Moves every person of the chain into the department, all or none: 0, or
  // -1 for an empty chain, department 0, a person that is gone or a failed
  // write (nobody moved).
  int SetPersonnelDepartment(const PersonnelNode* first, int departmentId);
  bool UpdatePersonnelEmail(const std::map<int, CString>& emails);
  int UpdateMetaTime(int id);
  int UpdateMetaTimeByVector(std::vector<int> ids);
  int UpdateMetaTimeBySchedule(int scheduleId);
  void Begin();
  bool Commit();
  void Rollback();

  // --- mobile access
  bool GetMobileAccessByUser(int userId, MobileAccessInfo* info);
  bool UpsertMobileAccess(const MobileAccessInfo& info);
  bool DeleteMobileAccessByUser(int userId);
  bool GetMobileAccessCountByPin(CString pin);
  std::set<CString> GetAllPins();
  bool GetVerification(int userId, int* verification);
  bool UpdateVerification(int userId, int setBits, int clearBits);
  std::list<PersonnelInfo> GetPersonnelWithMobileAccess(CString search);
  std::list<PersonnelInfo> GetPersonnelWithMobileAccessByDepartment(int departmentId, CString search);
  std::list<PersonnelInfo> GetMobileAccessUsersOfDevice(int deviceId);
  bool QueueMobileAccessMails(const std::list<MobileAccessInfo>& credentials);

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  int ExportPersonnelToExcel(CString path);

 private:
  CPersonnel() = default;
  static CPersonnel* CreateInstance();
  std::vector<PersonnelBaseInfo> ReadPersonnelList(const CString& sql, const CString& search);
  // Deletes the persons the subquery selects (see DeletePersonnel);
  // deleteAttendance removes their attendance rows inside the same
  // transaction (-1 rolls everything back).
  int DeletePersonnelWhere(const CString& persons, const std::function<int()>& deleteAttendance);
};

class CPersonnelManager {
 public:
  static CPersonnelManager* GetInstance();

  int GetPersonnelByPersonnelID(CString personnelId, PersonnelBaseInfo* info);
  int GetPersonnelByID(int id, PersonnelBaseInfo* info);
  std::vector<PersonnelBaseInfo> GetPersonnelList(int offset, int count, CString search,
                                                  const std::vector<int>* departments);
  std::vector<PersonnelBaseInfo> GetAllPersonnel(CString search, const std::vector<int>* departments);
  std::vector<PersonnelBaseInfo> GetPersonnelListLimit(int n);
  std::vector<PersonnelBaseInfo> GetPersonnelByIDs(const std::vector<int>* ids);
  // The persons of one department (not of its sub-departments) by ID, with
  // their names only: the pickers' trees read thousands of them.
  std::vector<PersonnelNameInfo> GetPersonnelNamesByDepartment(int departmentId);
  std::vector<PersonnelBaseInfo> GetPersonnelByPersonnelIDs(const std::vector<CString>* personnelIds);
  int GetPersonnelCount(CString search, const std::vector<int>* departments);
  bool GetPersonnelCountByPersonnelID(CString personnelId);
  bool GetPersonnelCountByPrivateKey(CString key, int excludeId);
  bool GetPersonnelCountByCardNumber(CString card, int excludeId);
  CString GetAvatar(int id);

  int InsertPersonnel(const PersonnelBaseInfo* info, const MobileAccessInfo* mobile);
  int UpdatePersonnel(const PersonnelBaseInfo* info);
  int InsertPersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed = nullptr);
  bool UpdatePersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed = nullptr);
  int DeletePersonnel(int id);
  int DeletePersonnelByDepartment(int departmentId);
  int SetPersonnelDepartment(const PersonnelNode* first, int departmentId);
  bool UpdatePersonnelEmail(std::map<int, CString> emails);
  int UpdateMetaTime(int id);
  int UpdateMetaTimeByVector(std::vector<int> ids);
  int UpdateMetaTimeBySchedule(int scheduleId);

  // --- mobile access
  bool GetMobileAccessByUser(int userId, MobileAccessInfo* info);
  bool UpsertMobileAccess(MobileAccessInfo info);
  bool DeleteMobileAccessByUser(int userId);
  bool GetMobileAccessCountByPin(CString pin);
  std::list<PersonnelInfo> GetPersonnelWithMobileAccess(CString search);
  std::list<PersonnelInfo> GetPersonnelWithMobileAccessByDepartment(int departmentId, CString search);
  // Queues the PIN mails of the persons authorised on the device whose
  // credential is not yet queued and whose e-mail is valid.
  bool QueueMobileAccessMails(int deviceId);
  // Stores the credentials, sets the mobile-access bit and stamps MetaTime
  // of each holder, in one transaction; each credential is stored whole or
  // not at all, and the result says which were issued and which were not.
  // Database errors outside a single credential's writes pass to the
  // caller (nothing is kept then).
  MobileAccessIssueResult IssueMobileAccess(const std::list<MobileAccessInfo>& credentials);
  // Six random decimal digits from the cryptographic generator.
  CString GeneratePin();
  // A PIN no credential has; empty when none could be found (the PIN space
  // is as full as the batch generator allows, or the search ran out).
  CString GenerateUniquePin();
  // n PINs no credential has, ascending; empty when the PINs in use plus n
  // exceed the batch limit or the search ran out.
  std::set<CString> GenerateUniquePins(int n);
  CString GenerateMobileAccessKey(CString first, CString second);
  bool IsNumber(CString text);
  CString GetMobileAccessStatusText(int status);

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  int ExportPersonnelToExcel(CString path);
  int ExportPersonnelPhotos(CString path, std::vector<CString>* skipped = nullptr);
  CString GetAppFolder();
  CString GetAvatarFolder();

 private:
  CPersonnelManager() = default;
  static CPersonnelManager* CreateInstance();
};

// Most PINs the generators hand out: 800000 of the 1000000 six-digit texts.
constexpr size_t kMaxIssuedPins = 800000;
