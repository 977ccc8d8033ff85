#pragma once
// The operator account (login, password), the database version and
// interface language kept beside it, the department tree, and the on/off
// flags of the SystemSetting table: the store CAccount and its facade
// CAccountManager.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/mfc/CString.h"

// Node of the account list (zero-filled heap node). User holds the MD5
// text of the user name, Passwd the stored password hash.
struct AccountInfo {
  int ID;
  wchar_t User[64];
  wchar_t Passwd[256];
  AccountInfo* next;
};

// Node of the department list (zero-filled heap node).
struct DepartmentInfo {
  int ID;
  int ParmentID;
  int LeafNode;
  wchar_t Name[128];
  wchar_t Reserved[512];
  DepartmentInfo* next;
};

// Rules for a new operator account (the first-run form and the password
// change): a name of 1 to 35 UTF-8 bytes (the stored hash covers the first
// 35 bytes, so a longer name would share its login with every name of the
// same start) and a password of at least 8 characters.
constexpr size_t kAccountNameMaxBytes = 35;
constexpr size_t kAccountPasswordMinLength = 8;
bool IsValidAccountName(const CString& name);
bool IsValidAccountPassword(const CString& password);

// A child department, by value.
struct DepartmentItem {
  int ID;
  int ParmentID;
  int LeafNode;
  wchar_t Name[64];
};

// The form in which two department names are compared wherever a name
// must find one department: the person import looks a row's department up
// by it, and no two departments under one parent may share it. It is the
// name exactly as stored (letter case, spaces and all), which is how the
// import has always matched names.
std::wstring DepartmentNameKey(const CString& name);

// Result of InsertDepartment and UpdateDepartmentName: another department
// under the same parent has the name already (nothing written).
constexpr int kDepartmentNameTaken = -2;

// Results of DeleteLeafDepartment.
constexpr int kDeleteDepartmentDone = 0;
constexpr int kDeleteDepartmentHasChild = -1;
constexpr int kDeleteDepartmentHasPerson = -2;
constexpr int kDeleteDepartmentFailed = -3;

class CAccount {
 public:
  static CAccount* GetInstance();

  // 0 when an account has this user name and password, else -1. An
  // account whose password is still in the old MD5 form gets the new form
  // on this successful login.
  int CheckLogin(CString user, CString password);
  // 0 when the account of this user name has this password, else -1
  // (also for an empty name or password). No other account's password
  // counts.
  int CheckPassword(CString user, CString password);
  // Stores the new password of the account of this user name only: 0, or
  // -1 for an empty name or password, no such account, or a database
  // error.
  int UpdatePassword(CString user, CString password);
  AccountInfo* GetAccountList();
  void FreeAccountList(AccountInfo* head);
  // 1 when an operator account exists, 0 when the table is empty, -1 when
  // the database cannot be read.
  int HasAccount();
  // Creates the operator account of a database that has none: the name's
  // MD5 text, the password's stored hash, the database's schema version and
  // the language. The check for an empty table and the insert run in one
  // write transaction, so of two programs racing only one creates a row.
  // 0 created; 1 an account existed already (nothing written); -1 a name or
  // password that breaks the rules, or a database error.
  int CreateFirstAccount(CString user, CString password, CString language);

  DepartmentInfo* GetDepartmentList();
  void FreeDepartmentList(DepartmentInfo* head);
  std::vector<DepartmentItem> GetChildDepartments(int parentId);
  std::vector<int> GetChildDepartmentIDs(int id);
  // Adds a department under parentId and marks the parent no leaf, in one
  // transaction: 0; kDepartmentNameTaken when a department under parentId
  // has the name (compared by DepartmentNameKey); -1 for an empty name,
  // parent 0 or a database error.
  int InsertDepartment(CString name, int parentId, int leafNode);
  // The ID of the root department (the department whose parent is 0),
  // made with this name (a leaf) when there is none, in one write
  // transaction. -1 when the name is empty or on a database error.
  int EnsureRootDepartment(CString name);
  int SetDepartmentLeafNode(int id, int leafNode);
  // Renames a department: 0; kDepartmentNameTaken when another department
  // under its parent has the new name (keeping the name it has is always
  // allowed, so older data with two such names can still be saved); -1 for
  // an empty name, no such department or a database error.
  int UpdateDepartmentName(CString name, int id);
  int UpdateParentLeafNode(int id);
  // Deletes the departments with their persons (and the persons' links)
  // and their authority links, all in one transaction: 0, or -1 after a
  // rollback.
  int DeleteDepartmentByVector(std::vector<int> ids);
  // Deletes one department that has no sub-department and no person, with
  // its authority links, and marks its parent a leaf when it was the last
  // child, in one transaction; the checks are made inside it.
  // kDeleteDepartmentDone, kDeleteDepartmentHasChild,
  // kDeleteDepartmentHasPerson, or kDeleteDepartmentFailed (no such
  // department, database error; nothing changed).
  int DeleteLeafDepartment(int id);
  int GetPersonnelCountOfDepartmentTree(int id);
  // GetPersonnelCountOfDepartmentTree of every department at once (ID to
  // count), from one read of the persons and one of the departments: what
  // a whole tree shows, without a query per department.
  std::map<int, int> GetPersonnelCountsOfDepartmentTrees();
  int GetDepartmentLevel(int id);
  CString GetDepartmentName(int id);
  std::vector<std::pair<int, CString>> GetDepartmentNames();

  int GetDBVersion();
  int SetDBVersion(int version);
  CString GetLanguage();
  int SetLanguage(CString language);

  bool GetSystemSetting(CString key);
  int SetSystemSetting(CString key, CString value);

 private:
  CAccount() = default;
  static CAccount* CreateInstance();
};

class CAccountManager {
 public:
  static CAccountManager* GetInstance();

  int CheckLogin(CString user, CString password);
  int CheckPassword(CString user, CString password);
  int UpdatePassword(CString user, CString password);
  AccountInfo* GetAccountList();
  void FreeAccountList(AccountInfo* head);
  int HasAccount();
  int CreateFirstAccount(CString user, CString password, CString language);

  DepartmentInfo* GetDepartmentList();
  void FreeDepartmentList(DepartmentInfo* head);
  std::vector<DepartmentItem> GetChildDepartments(int parentId);
  std::vector<int> GetChildDepartmentIDs(int id);
  int InsertDepartment(CString name, int parentId, int leafNode);
  int EnsureRootDepartment(CString name);
  // Renames a department: 0; kDepartmentNameTaken when another department
  // under its parent has the new name (keeping the name it has is always
  // allowed, so older data with two such names can still be saved); -1 for
  // an empty name, no such department or a database error.
  int UpdateDepartmentName(CString name, int id);
  int UpdateParentLeafNode(int id);
  int DeleteDepartmentByVector(std::vector<int> ids);
  int DeleteLeafDepartment(int id);
  int GetPersonnelCountOfDepartmentTree(int id);
  std::map<int, int> GetPersonnelCountsOfDepartmentTrees();
  int GetDepartmentLevel(int id);
  CString GetDepartmentName(int id);
  std::vector<std::pair<int, CString>> GetDepartmentNames();

  int GetDBVersion();
  int SetDBVersion(int version);
  CString GetLanguage();
  int SetLanguage(CString language);

  bool GetSystemSetting(CString key);
  int SetSystemSetting(CString key, CString value);

 private:
  CAccountManager() = default;
  static CAccountManager* CreateInstance();
};
