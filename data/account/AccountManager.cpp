/*
 * Forwards account, department, version, language and setting calls to the single CAccount and
 * hands its results back unchanged. The facade holds no data of its own, does no checking and
 * opens no transaction, so rules, atomicity and error codes come from the store. Callers reach it
 * through GetInstance, and each call then fetches the store again through Store().
 */
#include "data/account/Account.h"

namespace {
// Looked up on each call rather than kept in a member, so the facade has no pointer to set up
// before its first use.
CAccount* Store() { return CAccount::GetInstance(); }
}  // namespace

CAccountManager* CAccountManager::CreateInstance() {
  // The static is initialised once, on the first call, even when several threads arrive together.
  // The object is not deleted here, so the pointer stays valid until the process ends.
  static CAccountManager* instance = new CAccountManager();
  return instance;
}

CAccountManager* CAccountManager::GetInstance() { return CreateInstance(); }

int CAccountManager::CheckLogin(CString user, CString password) { return Store()->CheckLogin(user, password); }
int CAccountManager::CheckPassword(CString user, CString password) { return Store()->CheckPassword(user, password); }
int CAccountManager::UpdatePassword(CString user, CString password) { return Store()->UpdatePassword(user, password); }
AccountInfo* CAccountManager::GetAccountList() { return Store()->GetAccountList(); }
void CAccountManager::FreeAccountList(AccountInfo* head) { Store()->FreeAccountList(head); }
// Three-valued: -1 (unreadable database) also counts as true in a plain if, so compare with 1 or
// 0.
int CAccountManager::HasAccount() { return Store()->HasAccount(); }
int CAccountManager::CreateFirstAccount(CString user, CString password, CString language) {
  return Store()->CreateFirstAccount(user, password, language);
}

DepartmentInfo* CAccountManager::GetDepartmentList() { return Store()->GetDepartmentList(); }
void CAccountManager::FreeDepartmentList(DepartmentInfo* head) { Store()->FreeDepartmentList(head); }
std::vector<DepartmentItem> CAccountManager::GetChildDepartments(int parentId) {
  return Store()->GetChildDepartments(parentId);
}
std::vector<int> CAccountManager::GetChildDepartmentIDs(int id) { return Store()->GetChildDepartmentIDs(id); }
int CAccountManager::InsertDepartment(CString name, int parentId, int leafNode) {
  // Both -1 and kDepartmentNameTaken (-2) can come back, so a test for -1 alone misses a taken
  // name.
  return Store()->InsertDepartment(name, parentId, leafNode);
}
int CAccountManager::EnsureRootDepartment(CString name) { return Store()->EnsureRootDepartment(name); }
int CAccountManager::UpdateDepartmentName(CString name, int id) { return Store()->UpdateDepartmentName(name, id); }
int CAccountManager::UpdateParentLeafNode(int id) { return Store()->UpdateParentLeafNode(id); }
int CAccountManager::DeleteDepartmentByVector(std::vector<int> ids) { return Store()->DeleteDepartmentByVector(ids); }
// Here -2 means the department still has persons, while from InsertDepartment the same number
// means a taken name.
int CAccountManager::DeleteLeafDepartment(int id) { return Store()->DeleteLeafDepartment(id); }
int CAccountManager::GetPersonnelCountOfDepartmentTree(int id) {
  return Store()->GetPersonnelCountOfDepartmentTree(id);
}
std::map<int, int> CAccountManager::GetPersonnelCountsOfDepartmentTrees() {
  return Store()->GetPersonnelCountsOfDepartmentTrees();
}
int CAccountManager::GetDepartmentLevel(int id) { return Store()->GetDepartmentLevel(id); }
CString CAccountManager::GetDepartmentName(int id) { return Store()->GetDepartmentName(id); }
std::vector<std::pair<int, CString>> CAccountManager::GetDepartmentNames() { return Store()->GetDepartmentNames(); }

int CAccountManager::GetDBVersion() { return Store()->GetDBVersion(); }
int CAccountManager::SetDBVersion(int version) { return Store()->SetDBVersion(version); }
CString CAccountManager::GetLanguage() { return Store()->GetLanguage(); }
int CAccountManager::SetLanguage(CString language) { return Store()->SetLanguage(language); }

bool CAccountManager::GetSystemSetting(CString key) { return Store()->GetSystemSetting(key); }
int CAccountManager::SetSystemSetting(CString key, CString value) { return Store()->SetSystemSetting(key, value); }
