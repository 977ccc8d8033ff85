/*
 * Passes each person call of the facade on to the single CPersonnel store and hands its result
 * straight back. The facade keeps no state and adds no check, lock or transaction, so what counts
 * as success, how a null pointer is treated and which errors come out are settled by the store
 * alone. A rule added here would not bind code that calls CPersonnel directly.
 */
#include "data/personnel/Personnel.h"

namespace {
// Fetched anew at each call instead of being kept in a member, so no setup call has to come before
// the first use of the facade.
CPersonnel* Store() { return CPersonnel::GetInstance(); }
}  // namespace

// The local static is built on the first call, once even when threads race for it. It is never
// deleted, so the pointer stays valid until the process ends.
CPersonnelManager* CPersonnelManager::CreateInstance() {
  static CPersonnelManager* instance = new CPersonnelManager();
  return instance;
}

CPersonnelManager* CPersonnelManager::GetInstance() { return CreateInstance(); }

int CPersonnelManager::GetPersonnelByPersonnelID(CString personnelId, PersonnelBaseInfo* info) {
  return Store()->GetPersonnelByPersonnelID(personnelId, info);
}

int CPersonnelManager::GetPersonnelByID(int id, PersonnelBaseInfo* info) { return Store()->GetPersonnelByID(id, info); }

// departments goes through as the caller gave it, null included. A page fits the total of
// GetPersonnelCount only when both get the same search and departments.
std::vector<PersonnelBaseInfo> CPersonnelManager::GetPersonnelList(int offset, int count, CString search,
                                                                   const std::vector<int>* departments) {
  return Store()->GetPersonnelList(offset, count, search, departments);
}

std::vector<PersonnelBaseInfo> CPersonnelManager::GetAllPersonnel(CString search,
                                                                  const std::vector<int>* departments) {
  return Store()->GetAllPersonnel(search, departments);
}

std::vector<PersonnelBaseInfo> CPersonnelManager::GetPersonnelListLimit(int n) {
  return Store()->GetPersonnelListLimit(n);
}

std::vector<PersonnelBaseInfo> CPersonnelManager::GetPersonnelByIDs(const std::vector<int>* ids) {
  return Store()->GetPersonnelByIDs(ids);
}

std::vector<PersonnelNameInfo> CPersonnelManager::GetPersonnelNamesByDepartment(int departmentId) {
  return Store()->GetPersonnelNamesByDepartment(departmentId);
}

std::vector<PersonnelBaseInfo> CPersonnelManager::GetPersonnelByPersonnelIDs(
    const std::vector<CString>* personnelIds) {
  return Store()->GetPersonnelByPersonnelIDs(personnelIds);
}

int CPersonnelManager::GetPersonnelCount(CString search, const std::vector<int>* departments) {
  return Store()->GetPersonnelCount(search, departments);
}

// Answers yes or no in spite of its name; the number of persons comes from GetPersonnelCount.
bool CPersonnelManager::GetPersonnelCountByPersonnelID(CString personnelId) {
  return Store()->GetPersonnelCountByPersonnelID(personnelId);
}

bool CPersonnelManager::GetPersonnelCountByPrivateKey(CString key, int excludeId) {
  return Store()->GetPersonnelCountByPrivateKey(key, excludeId);
}

bool CPersonnelManager::GetPersonnelCountByCardNumber(CString card, int excludeId) {
  return Store()->GetPersonnelCountByCardNumber(card, excludeId);
}

CString CPersonnelManager::GetAvatar(int id) { return Store()->GetAvatar(id); }

int CPersonnelManager::InsertPersonnel(const PersonnelBaseInfo* info, const MobileAccessInfo* mobile) {
  return Store()->InsertPersonnel(info, mobile);
}

int CPersonnelManager::UpdatePersonnel(const PersonnelBaseInfo* info) { return Store()->UpdatePersonnel(info); }

int CPersonnelManager::InsertPersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed) {
  return Store()->InsertPersonnelList(persons, failed);
}

bool CPersonnelManager::UpdatePersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed) {
  return Store()->UpdatePersonnelList(persons, failed);
}

// 0 means success here, as it does for SetPersonnelDepartment, so a plain if on the result is
// taken on failure. UpdatePersonnelList and UpdatePersonnelEmail return bool instead.
int CPersonnelManager::DeletePersonnel(int id) { return Store()->DeletePersonnel(id); }

int CPersonnelManager::DeletePersonnelByDepartment(int departmentId) {
  return Store()->DeletePersonnelByDepartment(departmentId);
}

// The chain is only lent: nothing here frees or changes its nodes, which stay with the caller.
int CPersonnelManager::SetPersonnelDepartment(const PersonnelNode* first, int departmentId) {
  return Store()->SetPersonnelDepartment(first, departmentId);
}

bool CPersonnelManager::UpdatePersonnelEmail(std::map<int, CString> emails) {
  return Store()->UpdatePersonnelEmail(emails);
}

int CPersonnelManager::UpdateMetaTime(int id) { return Store()->UpdateMetaTime(id); }

int CPersonnelManager::UpdateMetaTimeByVector(std::vector<int> ids) { return Store()->UpdateMetaTimeByVector(ids); }

int CPersonnelManager::UpdateMetaTimeBySchedule(int scheduleId) {
  return Store()->UpdateMetaTimeBySchedule(scheduleId);
}
