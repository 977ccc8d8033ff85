/*
 * Keeps the access groups and the link rows that tie them to people, departments, schedules,
 * holidays and devices. Reading a group means reading its row and then collecting its links in
 * ReadGroupDetails, which both the lists and the lookup by ID use. Deleting a group removes its
 * links in the same savepoint. Most of the plain link writes let database errors out as
 * exceptions, and DeleteAuthority depends on that to roll back. All statements run on the calling
 * thread's connection, so the steps of one operation must stay on one thread.
 */
#include "data/authority/Authority.h"

#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

using orvo::store::CSavepoint;
using orvo::store::FieldCopy;
using orvo::store::FieldInt;
using orvo::store::FieldText;
using orvo::store::QueryCount;
using orvo::store::Sql;

namespace {

// These names fill the %s of the simple statements. The joins and the AuthorityHoliday statements
// spell their tables out, so a renamed table has to be changed there too.
constexpr const wchar_t* kAuthority = L"Authority";
constexpr const wchar_t* kUserAuthority = L"UserAuthority";
constexpr const wchar_t* kDepartmentAuthority = L"DepartmentAuthority";
constexpr const wchar_t* kAuthoritySchedule = L"AuthoritySchedule";
constexpr const wchar_t* kDeviceAuthority = L"DeviceAuthority";

// Runs a formatted statement on the calling thread's connection.
void Execute(const CString& sql) { GetThreadDB()->ExecuteDML(sql); }

// Takes finished SQL with nothing to bind, so only numbers and fixed names may be formatted into
// it. Only the first column is read.
std::vector<int> ReadIntColumn(const CString& sql) {
  std::vector<int> values;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql); !q.IsEof(); q.NextRow()) values.push_back(FieldInt(q, 0));
  return values;
}

// (ID, text) rows of a link query appended to a vector.
void ReadLinks(const CString& sql, std::vector<AuthorityLinkInfo>& links) {
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql); !q.IsEof(); q.NextRow()) {
    AuthorityLinkInfo link{};
    link.ID = FieldInt(q, 0);
    FieldCopy(q, 1, link.Name);
    links.push_back(link);
  }
}

}  // namespace

CAuthority* CAuthority::CreateInstance() {
  static CAuthority* instance = new CAuthority();
  return instance;
}

CAuthority* CAuthority::GetInstance() { return CreateInstance(); }

// ------------------------------------------------------------------ groups

int CAuthority::InsertAuthority(const AuthorityGroupInfo* info) {
  if (!info) return -1;
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"INSERT INTO %s (Name) values (?);", kAuthority));
    st.BindText(1, info->Name);
    if (st.ExecuteDML() < 1) return -1;
    // last_insert_rowid() belongs to the connection and not to the table named, so no other insert
    // may come between. The limit keeps the select from returning the same value once for every
    // group.
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"select last_insert_rowid() from %s limit 1;", kAuthority));
    return q.IsEof() ? 0 : FieldInt(q, 0);
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int CAuthority::UpdateAuthorityName(const AuthorityGroupInfo* info) {
  if (!info) return -1;
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"UPDATE %s SET Name=? WHERE ID=?", kAuthority));
    st.BindText(1, info->Name);
    st.BindInt(2, info->ID);
    // No group with this ID means no changed row and so -1; writing the same name again still
    // counts as a change and gives 0.
    return st.ExecuteDML() < 1 ? -1 : 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int CAuthority::DeleteAuthority(int id) {
  try {
    // Opened before the first delete, so that a failure in any later step also brings back the
    // group row. Leaving the block without Release is what undoes the work.
    CSavepoint transaction;
    Execute(Sql(L"DELETE FROM %s WHERE ID=%d;", kAuthority, id));
    // The results of these calls need no check: they return 0 or throw, and a throw ends in the
    // catch below.
    DeleteUserAuthorityByAuthority(id);
    DeleteDeviceAuthorityByAuthority(id);
    DeleteAuthorityScheduleByAuthority(id);
    DeleteAuthorityHolidayByAuthority(id);
    // Department links of a deleted group would point nowhere.
    Execute(Sql(L"DELETE FROM %s WHERE AuthorityID=%d", kDepartmentAuthority, id));
    // Must stay behind the last delete; a step placed after it would no longer be undone with the
    // others.
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

int CAuthority::DeleteAuthorityByVector(std::vector<int> ids) {
  try {
    CSavepoint transaction;
    // Each call opens its own savepoint inside this one and reports failure as -1, which is thrown
    // here to undo the groups already deleted. With IDs 4, 5 and 6 and a failure at 5, group 4
    // comes back and 6 is not tried.
    for (int id : ids)
      if (CAuthorityManager::GetInstance()->DeleteAuthority(id) < 0) throw 1;
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

// Needs group.ID to be set, as all four queries select by it, and adds to the lists without
// clearing them. The three joins leave out links whose schedule, device or person no longer
// exists.
void CAuthority::ReadGroupDetails(AuthorityGroupInfo& group, bool userPersonnelIds) {
  ReadLinks(Sql(L"select Sche.ID, Sche.Name FROM Authority Auth join AuthoritySchedule AuthSche on Auth.ID = "
                L"AuthSche.AuthorityID join Schedule Sche on AuthSche.ScheduleID = Sche.ID WHERE Auth.ID=%d;",
                group.ID),
            group.ScheduleLinks);
  ReadLinks(Sql(L"select Dev.ID, Dev.LocationName FROM Authority Auth join DeviceAuthority DevAuth on Auth.ID = "
                L"DevAuth.AuthorityID join Devices Dev on DevAuth.DeviceID = Dev.ID WHERE Auth.ID=%d;",
                group.ID),
            group.DeviceLinks);
  // The flag decides what the Name of a user link holds: the person's personnel ID when true, the
  // person's name when false. The ID of the link is the same in both cases.
  ReadLinks(Sql(L"select Us.ID, Us.%s FROM Authority Auth join UserAuthority UsAuth on Auth.ID = "
                L"UsAuth.AuthorityID join User Us on UsAuth.UserID = Us.ID WHERE Auth.ID=%d;",
                userPersonnelIds ? L"PersonnelID" : L"Name", group.ID),
            group.UserLinks);
  // Read straight from the link table without a join, so here an ID is listed whether or not its
  // holiday still exists.
  const std::vector<int> holidays = ReadIntColumn(Sql(
      L"SELECT AccessHolidayID FROM AuthorityHoliday WHERE AuthorityID = %u;", static_cast<unsigned>(group.ID)));
  group.AccessHolidayIDs.insert(group.AccessHolidayIDs.end(), holidays.begin(), holidays.end());
}

std::vector<AuthorityGroupInfo> CAuthority::ReadGroups(int offset, int count, bool paged, const CString& search,
                                                       bool userPersonnelIds) {
  CString sql = Sql(L"SELECT * FROM %s", kAuthority);
  // The placeholder exists only for a non-empty search, so this test and the one before BindText
  // must stay alike. The backslash named here has to be the character LikePattern escapes with.
  if (!search.IsEmpty()) sql += L" WHERE ((Name like ? ESCAPE '\\'))";
  if (paged) sql += LimitClause(offset, count);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  if (!search.IsEmpty()) st.BindText(1, LikePattern(search));
  std::vector<AuthorityGroupInfo> groups;
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow()) {
    AuthorityGroupInfo group;
    group.ID = FieldInt(q, 0);
    FieldCopy(q, 1, group.Name);
    // Runs four more queries while the group query is still open on the same connection. A page of
    // 20 groups thus takes 81 statements.
    ReadGroupDetails(group, userPersonnelIds);
    groups.push_back(std::move(group));
  }
  return groups;
}

// Gives one page, with the names of people in the user links.
std::vector<AuthorityGroupInfo> CAuthority::GetAuthorityList(int offset, int count, CString search) {
  return ReadGroups(offset, count, true, search, false);
}

std::vector<AuthorityGroupInfo> CAuthority::GetAllAuthorities(CString search) {
  // The two zeros are ignored because paging is off. Unlike the paged list, this one puts
  // personnel IDs in the user links.
  return ReadGroups(0, 0, false, search, true);
}

int CAuthority::GetAuthorityCount(CString search) {
  CString sql = Sql(L"SELECT count(*) FROM %s", kAuthority);
  // The same condition as in ReadGroups, so that the total matches the rows the pages show.
  if (!search.IsEmpty()) sql += L" WHERE ((Name like ? ESCAPE '\\'))";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  if (!search.IsEmpty()) st.BindText(1, LikePattern(search));
  return QueryCount(st);
}

int CAuthority::GetAuthorityByID(int id, AuthorityGroupInfo* info) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM %s WHERE ID=%d", kAuthority, id));
  // The result is 0 on every path that returns; a missing group shows only in that info is left
  // untouched.
  if (q.IsEof() || !info) return 0;
  info->ID = FieldInt(q, 0);
  FieldCopy(q, 1, info->Name);
  // Links are appended, so the record should come in with empty lists.
  ReadGroupDetails(*info, true);
  return 0;
}

bool CAuthority::GetAuthorityCountByName(CString name) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"SELECT count(*) FROM %s where NAME=?", kAuthority));
  st.BindText(1, name);
  return QueryCount(st) > 0;
}

// ------------------------------------------- members, schedules, holidays

int CAuthority::InsertUserAuthority(int userId, int authorityId) {
  // Both values are integers, so they can be formatted into the text without binding.
  Execute(Sql(L"INSERT INTO %s (UserID, AuthorityID) VALUES (%d, %d)", kUserAuthority, userId, authorityId));
  return 0;
}

int CAuthority::InsertUserAuthorityByVector(std::vector<int> userIds, int authorityId) {
  // An error on one person undoes the links added before it and then passes on to the caller; it
  // is not turned into -1.
  CSavepoint transaction;
  for (int userId : userIds) InsertUserAuthority(userId, authorityId);
  transaction.Release();
  return 0;
}

int CAuthority::DeleteUserAuthorityByUser(int userId) {
  Execute(Sql(L"DELETE FROM %s WHERE UserID=%d", kUserAuthority, userId));
  return 0;
}

int CAuthority::DeleteUserAuthorityByAuthority(int authorityId) {
  Execute(Sql(L"DELETE FROM %s WHERE AuthorityID=%d", kUserAuthority, authorityId));
  return 0;
}

std::vector<int> CAuthority::GetAuthorityIDsOfUser(int userId) {
  return ReadIntColumn(Sql(L"SELECT AuthorityID FROM %s WHERE UserID=%d", kUserAuthority, userId));
}

// Clears the links from the department's side; those of a deleted group are removed in
// DeleteAuthority.
int CAuthority::DeleteDepartmentAuthorityByDepartment(int departmentId) {
  Execute(Sql(L"DELETE FROM %s WHERE DepartmentID=%d", kDepartmentAuthority, departmentId));
  return 0;
}

std::vector<int> CAuthority::GetAuthorityIDsOfDepartment(int departmentId) {
  return ReadIntColumn(Sql(L"SELECT AuthorityID FROM %s WHERE DepartmentID=%d", kDepartmentAuthority, departmentId));
}

// The schedule comes first and the group second, while InsertAuthorityHolidays takes the group
// first. All are integers, so the compiler does not notice a swap.
int CAuthority::InsertAuthoritySchedule(int scheduleId, int authorityId) {
  Execute(Sql(L"INSERT INTO %s (ScheduleID, AuthorityID) VALUES (%d, %d)", kAuthoritySchedule, scheduleId, authorityId));
  return 0;
}

// Takes the schedule out of every group that uses it; the groups themselves stay.
int CAuthority::DeleteAuthorityScheduleBySchedule(int scheduleId) {
  Execute(Sql(L"DELETE FROM %s WHERE ScheduleID=%d", kAuthoritySchedule, scheduleId));
  return 0;
}

int CAuthority::DeleteAuthorityScheduleByAuthority(int authorityId) {
  Execute(Sql(L"DELETE FROM %s WHERE AuthorityID=%d", kAuthoritySchedule, authorityId));
  return 0;
}

bool CAuthority::GetAuthorityCountBySchedule(int scheduleId) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT count(*) FROM %s where ScheduleID=%d", kAuthoritySchedule, scheduleId));
  // True as soon as one group uses the schedule.
  return !q.IsEof() && FieldInt(q, 0) > 0;
}

int CAuthority::InsertAuthorityHolidays(int authorityId, std::vector<int> holidayIds) {
  try {
    // All holidays are linked or none. Unlike InsertUserAuthorityByVector, a failure is reported
    // as -1 and not as an exception.
    CSavepoint transaction;
    for (int holidayId : holidayIds)
      Execute(Sql(L"INSERT INTO AuthorityHoliday(AuthorityID, AccessHolidayID) VALUES(%u, %u);",
                  static_cast<unsigned>(authorityId), static_cast<unsigned>(holidayId)));
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

int CAuthority::DeleteAuthorityHolidayByAuthority(int authorityId) {
  // The cast matches the one in the insert, so both write a given ID as the same number.
  Execute(Sql(L"DELETE FROM AuthorityHoliday WHERE AuthorityID=%u;", static_cast<unsigned>(authorityId)));
  return 0;
}

std::vector<UserScheduleIDs> CAuthority::GetScheduleIDsOfUsers(std::vector<int> userIds) {
  // One read transaction over all the per-person reads.
  CSavepoint transaction;
  std::vector<UserScheduleIDs> result;
  // The result has one entry per given ID in the same order, with an empty list for a person
  // without schedules.
  for (int userId : userIds) {
    UserScheduleIDs entry;
    entry.UserID = userId;
    // Grouping removes repeats: a person in groups 1 and 2 that both use schedule 7 gets 7 once.
    // Only the person's own group links count here, not those of the department.
    entry.ScheduleIDs = ReadIntColumn(
        Sql(L"SELECT ScheduleID FROM AuthoritySchedule WHERE AuthorityID IN (SELECT AuthorityID FROM UserAuthority "
            L"WHERE UserID=%d) GROUP BY ScheduleID;",
            userId));
    result.push_back(std::move(entry));
  }
  transaction.Release();
  return result;
}

// ------------------------------------------------------------------ devices

int CAuthority::InsertDeviceAuthority(const std::vector<DeviceRelayFlagInfo>& devices, unsigned authorityId) {
  // Group 0 is refused before the list is looked at, so it gives -1 even when there are no
  // devices; an empty list for a valid group succeeds without a statement.
  if (authorityId == 0) return -1;
  if (devices.empty()) return 0;
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      Sql(L"INSERT INTO %s (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) values (?, ?, ?, ?);",
          kDeviceAuthority));
  // One compiled statement serves all devices, with all four values bound anew for each. There is
  // no savepoint here, so a caller that needs all rows or none has to hold a transaction around
  // the call.
  for (const DeviceRelayFlagInfo& device : devices) {
    st.BindInt(1, device.DeviceID);
    st.BindInt(2, static_cast<int>(authorityId));
    st.BindText(3, device.DeviceRelayFlag);
    st.BindText(4, device.DeviceSecurityRelayFlag);
    st.ExecuteDML();
  }
  return 0;
}

std::vector<DeviceRelayFlagInfo> CAuthority::GetDeviceAuthorityByAuthority(int authorityId) {
  std::vector<DeviceRelayFlagInfo> result;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"select * FROM %s WHERE AuthorityID=%d;", kDeviceAuthority, authorityId));
  for (; !q.IsEof(); q.NextRow()) {
    DeviceRelayFlagInfo info;
    // Columns are taken by their position in the table: 0 is the link's own ID and 2 the group,
    // which the caller already knows, so both are passed over.
    info.DeviceID = FieldInt(q, 1);
    info.DeviceRelayFlag = FieldText(q, 3);
    info.DeviceSecurityRelayFlag = FieldText(q, 4);
    result.push_back(info);
  }
  return result;
}

std::list<DeviceAuthorityInfo> CAuthority::GetDeviceAuthorityByDevice(unsigned deviceId) {
  std::list<DeviceAuthorityInfo> result;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM %s WHERE DeviceID=%u;", kDeviceAuthority, deviceId));
  for (; !q.IsEof(); q.NextRow()) {
    DeviceAuthorityInfo info;
    // Here the ID and the group are kept as well, since one device can belong to several groups.
    info.ID = FieldInt(q, 0);
    info.DeviceID = FieldInt(q, 1);
    info.AuthorityID = FieldInt(q, 2);
    info.DeviceRelayFlag = FieldText(q, 3);
    info.DeviceSecurityRelayFlag = FieldText(q, 4);
    result.push_back(info);
  }
  return result;
}

bool CAuthority::UpdateDeviceAuthorityRelay(unsigned deviceId, const DeviceAuthorityInfo& info) {
  // The row is chosen by the deviceId argument and info.AuthorityID; info.DeviceID and info.ID are
  // not looked at. Only the two flags are placeholders.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      Sql(L"UPDATE %s SET DeviceRelayFlag=?, DeviceSecurityRelayFlag=? WHERE DeviceID=%u AND AuthorityID=%u;",
          kDeviceAuthority, deviceId, static_cast<unsigned>(info.AuthorityID)));
  st.BindText(1, info.DeviceRelayFlag);
  st.BindText(2, info.DeviceSecurityRelayFlag);
  // False means that the device has no link to this group; a link is not created.
  return st.ExecuteDML() > 0;
}

int CAuthority::DeleteDeviceAuthorityByDevice(int deviceId) {
  Execute(Sql(L"DELETE FROM %s WHERE DeviceID=%d", kDeviceAuthority, deviceId));
  return 0;
}

// One of the steps of DeleteAuthority, which needs an error here to come out as an exception.
int CAuthority::DeleteDeviceAuthorityByAuthority(int authorityId) {
  Execute(Sql(L"DELETE FROM %s WHERE AuthorityID=%d", kDeviceAuthority, authorityId));
  return 0;
}

int CAuthority::GetAuthorityDevices(int authorityId, std::vector<AuthorityDeviceInfo>& devices) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
      Sql(L"select Dev.ID, Dev.LocationName, Dev.Mac FROM Authority Auth join DeviceAuthority DevAuth on Auth.ID = "
          L"DevAuth.AuthorityID join Devices Dev on DevAuth.DeviceID = Dev.ID WHERE Auth.ID=%d;",
          authorityId));
  for (; !q.IsEof(); q.NextRow()) {
    AuthorityDeviceInfo device{};
    device.ID = FieldInt(q, 0);
    // Mac is column 2, behind the location name, which is not copied. Devices are added to
    // whatever the vector already holds.
    FieldCopy(q, 2, device.Mac);
    devices.push_back(device);
  }
  return 0;
}

// Let a caller put several store calls in one transaction. The savepoints opened by the methods
// above nest inside it, so their work becomes lasting only with Commit, and Rollback also drops
// what they released.
void CAuthority::Begin() { DbBegin(); }
bool CAuthority::Commit() { return DbCommit(); }
void CAuthority::Rollback() { DbRollback(); }
