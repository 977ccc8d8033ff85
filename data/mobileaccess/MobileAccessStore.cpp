// The mobile-access operations of the personnel store.
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/personnel/Personnel.h"
#include "data/personnel/PersonnelRow.h"

using orvo::store::CSavepoint;
using orvo::store::FieldInt;
using orvo::store::FieldText;
using orvo::store::QueryCount;
using orvo::store::ReadPersonnelRow;
using orvo::store::Sql;

const wchar_t* const kMobileAccessPairedText = L"Paired";
const wchar_t* const kMobileAccessUnpairedText = L"Unpaired";

namespace {

// The readers take columns by position. User.* must fill 0 to 23 and the department name 24, so
// that the credential starts at 25; a column added to User or to this list shifts the numbers
// below and those in ReadPersonnelRow.
constexpr const wchar_t* kSelectWithMobileAccess =
    L"SELECT User.*, Dep.Name DepName, BLE.ID BLEID, BLE.Pin, BLE.[Key], BLE.Status BLEStatus, BLE.NotifyStatus "
    L"BLENotifyStatus, BLE.CreateTime BLECreateTime";

// A person with the credential columns 25 to 30 that follow the person's.
template <class Query>
PersonnelInfo ReadPersonnelWithMobileAccess(Query& q) {
  PersonnelInfo p;
  ReadPersonnelRow(q, p);
  p.MobileAccess.ID = FieldInt(q, 25);
  // The select has no BLE.UserID, so the holder's ID comes from the person row. It is therefore
  // set even for a person without a credential.
  p.MobileAccess.UserID = p.ID;
  p.MobileAccess.Pin = FieldText(q, 26);
  p.MobileAccess.Key = FieldText(q, 27);
  p.MobileAccess.Status = FieldInt(q, 28);
  p.MobileAccess.NotifyStatus = FieldInt(q, 29);
  p.MobileAccess.CreateTime = FieldText(q, 30);
  return p;
}

// Drains a query from its current row to the end. It is a template because the callers pass both
// plain queries and queries of bound statements.
template <class Query>
std::list<PersonnelInfo> ReadPersonsWithMobileAccess(Query q) {
  std::list<PersonnelInfo> result;
  for (; !q.IsEof(); q.NextRow()) result.push_back(ReadPersonnelWithMobileAccess(q));
  return result;
}

}  // namespace

// Returns false when the user has no credential; a null info only tests for one. SELECT * is read
// by position, so the column order of the MobileAccess table matters here.
bool CPersonnel::GetMobileAccessByUser(int userId, MobileAccessInfo* info) {
  CString sql;
  sql.Format(L"SELECT * FROM MobileAccess WHERE UserID = %u;", static_cast<unsigned>(userId));
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  if (q.IsEof()) return false;
  if (info) {
    info->ID = FieldInt(q, 0);
    info->UserID = FieldInt(q, 1);
    info->Pin = FieldText(q, 2);
    info->Key = FieldText(q, 3);
    info->Status = FieldInt(q, 4);
    info->NotifyStatus = FieldInt(q, 5);
    info->CreateTime = FieldText(q, 6);
  }
  return true;
}

// Keeps one credential per user: a second insert for the same UserID turns into an update of the
// existing row. That row keeps its ID, so queue entries that refer to it still match, while
// CreateTime is set to the current local time. An empty PIN and a database error both return
// false, which callers turn into a rollback of the person's whole write.
bool CPersonnel::UpsertMobileAccess(const MobileAccessInfo& info) {
  if (info.Pin.IsEmpty()) return false;
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        L"INSERT INTO MobileAccess(UserID, Pin, Key, Status, NotifyStatus) VALUES(?, ?, ?, ?, ?) ON CONFLICT(UserID) "
        L"DO UPDATE SET Pin = ?, Key = ?, Status = ?, NotifyStatus = ?, CreateTime = (DATETIME('now', 'localtime')) "
        L"WHERE UserID = ?;");
    st.BindInt(1, info.UserID);
    st.BindText(2, info.Pin);
    st.BindText(3, info.Key);
    st.BindInt(4, info.Status);
    st.BindInt(5, info.NotifyStatus);
    // The update half has placeholders of its own: 6 to 9 repeat the values of 2 to 5, and 10
    // repeats the user of 1.
    st.BindText(6, info.Pin);
    st.BindText(7, info.Key);
    st.BindInt(8, info.Status);
    st.BindInt(9, info.NotifyStatus);
    st.BindInt(10, info.UserID);
    return st.ExecuteDML() > 0;
  } catch (...) {
    return false;
  }
}

bool CPersonnel::DeleteMobileAccessByUser(int userId) {
  // A queued mail of the credential goes with it.
  const unsigned user = static_cast<unsigned>(userId);
  CSavepoint transaction;
  auto db = GetThreadDB();
  // The queue rows are found through the MobileAccess row, so they must go before it does.
  db->ExecuteDML(Sql(L"DELETE FROM MobileAccessSendList WHERE MobileAccessID IN (SELECT ID FROM MobileAccess WHERE "
                     L"UserID = %u)",
                     user));
  db->ExecuteDML(Sql(L"DELETE FROM MobileAccess WHERE UserID = %u", user));
  transaction.Release();
  // Also reached when the user had no credential, so true does not mean that a row was deleted.
  return true;
}

// Answers whether the PIN is taken, not how often. GenerateUniquePin calls it for each candidate.
bool CPersonnel::GetMobileAccessCountByPin(CString pin) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"SELECT COUNT(*) FROM MobileAccess WHERE Pin = ?;");
  st.BindText(1, pin);
  return QueryCount(st) > 0;
}

// Loads the PINs in one query so that GenerateUniquePins can test its draws in memory instead of
// asking the database for each.
std::set<CString> CPersonnel::GetAllPins() {
  std::set<CString> pins;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT Pin FROM MobileAccess;"); !q.IsEof(); q.NextRow())
    pins.insert(FieldText(q, 0));
  return pins;
}

bool CPersonnel::GetVerification(int userId, int* verification) {
  CString sql;
  sql.Format(L"SELECT Verification FROM %s WHERE ID = %u;", L"User", static_cast<unsigned>(userId));
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  if (q.IsEof()) return false;
  if (verification) *verification = FieldInt(q, 0);
  return true;
}

// Reads the current bits, changes them and writes the whole value back. Bits are set first and
// cleared second, so a bit named in both arguments ends up cleared. With a stored 1, setBits 16
// and clearBits 0 give 17; clearing 16 again gives 1. Returns false for an unknown user.
bool CPersonnel::UpdateVerification(int userId, int setBits, int clearBits) {
  int value = 0;
  if (!GetVerification(userId, &value)) return false;
  value = (value | setBits) & ~clearBits;
  try {
    CString sql;
    sql.Format(L"UPDATE %s SET Verification = %d WHERE ID = %u;", L"User", value, static_cast<unsigned>(userId));
    GetThreadDB()->ExecuteDML(sql);
    return true;
  } catch (...) {
    return false;
  }
}

std::list<PersonnelInfo> CPersonnel::GetPersonnelWithMobileAccess(CString search) {
  // The left joins keep persons who have no department or no credential. WHERE 1 = 1 lets the
  // optional condition start with AND.
  CString sql = CString(kSelectWithMobileAccess) +
                L" FROM User LEFT JOIN Department Dep ON Dep.ID = User.DepartmentID LEFT JOIN MobileAccess BLE ON "
                L"BLE.UserID = User.ID WHERE 1 = 1";
  if (!search.IsEmpty()) sql += L" AND ((User.Name like ? ESCAPE '\\') OR (User.PersonnelID like ? ESCAPE '\\') OR (Dep.Name like ? ESCAPE '\\'))";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // One pattern for each of the three placeholders that a non-empty search adds.
  if (!search.IsEmpty())
    for (int i = 1; i <= 3; ++i) st.BindText(i, LikePattern(search));
  return ReadPersonsWithMobileAccess(st.ExecuteQuery());
}

std::list<PersonnelInfo> CPersonnel::GetPersonnelWithMobileAccessByDepartment(int departmentId, CString search) {
  CString sql = CString(kSelectWithMobileAccess) +
                L" FROM User LEFT JOIN Department Dep ON Dep.ID = User.DepartmentID LEFT JOIN MobileAccess BLE ON "
                L"BLE.UserID = User.ID WHERE 1 = 1";
  // A departmentId of -1 means all departments.
  if (departmentId != -1) sql += L" AND (User.DepartmentID = ?)";
  if (!search.IsEmpty()) sql += L" AND ((User.Name like ? ESCAPE '\\') OR (User.PersonnelID like ? ESCAPE '\\'))";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // Both filters are optional, so placeholder numbers are counted as they are used: with both, the
  // department is 1 and the patterns are 2 and 3; with a search alone, the patterns are 1 and 2.
  // The binds must follow the order in which the conditions were added.
  int param = 1;
  if (departmentId != -1) st.BindInt(param++, departmentId);
  if (!search.IsEmpty()) {
    st.BindText(param++, LikePattern(search));
    st.BindText(param++, LikePattern(search));
  }
  return ReadPersonsWithMobileAccess(st.ExecuteQuery());
}

// Finds the persons who reach the device through an authority group and whose credential still has
// NotifyStatus 0. GROUP BY gives a person once even when several groups lead to the same device.
std::list<PersonnelInfo> CPersonnel::GetMobileAccessUsersOfDevice(int deviceId) {
  CString sql;
  sql.Format(
      L"%s FROM User, DeviceAuthority, UserAuthority, MobileAccess BLE LEFT JOIN Department Dep ON Dep.ID = "
      L"User.DepartmentID WHERE UserAuthority.AuthorityID = DeviceAuthority.AuthorityID AND User.ID = "
      L"UserAuthority.UserID AND BLE.UserID = User.ID AND BLE.NotifyStatus = 0 AND DeviceAuthority.DeviceID = %u "
      L"GROUP BY User.ID;",
      kSelectWithMobileAccess, static_cast<unsigned>(deviceId));
  return ReadPersonsWithMobileAccess(GetThreadDB()->ExecuteQuery(sql));
}

bool CPersonnel::QueueMobileAccessMails(const std::list<MobileAccessInfo>& credentials) {
  CSavepoint transaction;
  auto db = GetThreadDB();
  for (const MobileAccessInfo& credential : credentials) {
    CString sql;
    sql.Format(L"REPLACE INTO MobileAccessSendList(MobileAccessID) VALUES(%u);", static_cast<unsigned>(credential.ID));
    db->ExecuteDML(sql);
    // The flag is set in the same savepoint as the queue row. GetMobileAccessUsersOfDevice selects
    // NotifyStatus 0, so it no longer returns this credential and the next run does not queue it
    // again.
    sql.Format(L"UPDATE MobileAccess SET NotifyStatus = %d WHERE ID = %u;", 1, static_cast<unsigned>(credential.ID));
    db->ExecuteDML(sql);
  }
  transaction.Release();
  return true;
}
