/*
 * Turns database rows into two JSON texts for a door device and writes them to disk: the users'
 * change marks, and the schedules with holidays. The user text goes out in pieces while rows are
 * still being read, so its file is opened before the query. The schedule text is gathered in lists
 * first and built whole by ScheduleText, which serves both the database path and the path that
 * takes ready lists. CACMetaManager only forwards to CACMeta, and neither class holds state
 * between calls.
 */
#include "service/datafile/ACMeta.h"

#include <cstdint>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/StringUtil.h"
#include "service/datafile/DataFile.h"

namespace {

std::string Utf8(const CString& text) { return WStringToUtf8(text.GetString()); }

// "<first>-<second>" when both are set, else "".
std::string Range(const CString& first, const CString& second) {
  return first.IsEmpty() || second.IsEmpty() ? std::string() : Utf8(first) + "-" + Utf8(second);
}

// {"Meta", "PerID"} of one user, the count-th, in the "User" array.
void AppendUserMeta(StyledJsonWriter* json, const UserMetaInfo& user, size_t count) {
  // The array opens with the first user rather than up front, so a device without users gets no
  // "User" key. Callers must therefore count from 0 and raise the count after each call.
  if (count == 0) json->Key("User").BeginArray();
  json->BeginObject();
  json->Key("Meta").String(FieldText(user.Meta));
  json->Key("PerID").String(FieldText(user.PerID));
  json->EndObject();
}

// The count must be the number of users appended: above 0 the array is open and has to be closed
// here, at 0 it was never begun. Commit comes last, after the remaining text has been written.
int FinishUserMeta(StyledJsonWriter* json, DataFileWriter* file, size_t count, CString* md5) {
  if (count > 0) json->EndArray();
  file->Write(FinishDataFileText(json));
  return file->Commit(md5);
}

}  // namespace

CACMeta* CACMeta::GetInstance() {
  static CACMeta* instance = new CACMeta();
  return instance;
}

int CACMeta::BuildACMetaFile(int deviceId, const CString& path, const CString& encryptedPath, CString* md5) {
  // Each user goes into the file as it is read: no list of all users.
  DataFileWriter file(path, encryptedPath, L"CACMeta::CreateACMetaFile");
  if (!file.IsOpen()) return -1;
  StyledJsonWriter json(kDataFilePieceRoom);
  json.BeginObject();
  size_t count = 0;
  UserMetaInfo user{};
  // The column order fixes the indexes read below. The one record is reused for all rows, which
  // works because each row sets all three fields; the ID is not written to the file.
  ForEachDeviceUser(deviceId, "Us.ID, Us.MetaTime, Us.PersonnelID", [&](const Utf8Row& row) {
    user.ID = row.Int(0);
    row.Copy(user.Meta, 1);
    row.Copy(user.PerID, 2);
    AppendUserMeta(&json, user, count++);
    file.WriteLarge(&json);
  });
  return FinishUserMeta(&json, &file, count, md5);
}

int CACMeta::CreateACMetaFile(const CString& path, const std::vector<UserMetaInfo>& users) {
  // With no encrypted path only the plain file is made, which is why no MD5 text is asked for at
  // the end.
  DataFileWriter file(path, CString(), L"CACMeta::CreateACMetaFile");
  if (!file.IsOpen()) return -1;
  StyledJsonWriter json(kDataFilePieceRoom);
  json.BeginObject();
  size_t count = 0;
  for (const UserMetaInfo& user : users) {
    AppendUserMeta(&json, user, count++);
    file.WriteLarge(&json);
  }
  return FinishUserMeta(&json, &file, count, nullptr);
}

int CACMeta::BuildScheduleFile(int deviceId, const CString& path, const CString& encryptedPath, CString* md5) {
  std::vector<ACScheduleInfo> schedules;
  {
    auto db = GetThreadDB();
    // The WHERE on the joined table drops schedules that belong to no group, despite the LEFT
    // JOIN. GROUP BY gives a schedule once even when several of the device's groups share it.
    // Because of [sche].*, the indexes below follow the column order of the Schedule table, so a
    // column inserted before the last one read would shift them.
    CppSQLite3Statement stmt = db->CompileStatement(
        L"SELECT [sche].* FROM[Schedule][sche] LEFT JOIN[AuthoritySchedule][auhSche] ON[sche].[ID] = "
        L"[auhSche].[ScheduleID] WHERE[auhSche].[AuthorityID] IN(SELECT[devAu].[AuthorityID] FROM[DeviceAuthority]"
        L"[devAu] WHERE[devAu].[DeviceID] = ?) GROUP BY [sche].ID;");
    stmt.BindInt(1, deviceId);
    for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      ACScheduleInfo schedule;
      schedule.ID = RowInt(query, 0);
      schedule.Name = RowText(query, 1);
      schedule.Type = RowInt(query, 2);
      schedule.DateStart = RowText(query, 3);
      schedule.DateEnd = RowText(query, 4);
      schedule.Weekly = RowText(query, 5);
      schedule.TimeStart = RowText(query, 6);
      schedule.TimeEnd = RowText(query, 7);
      schedules.push_back(schedule);
    }
  }
  return WriteDataFileWithCopy(path, encryptedPath, ScheduleText(schedules, GetHolidayList(deviceId)), md5,
                               L"CACMeta::CreateScheduleFile");
}

std::list<ACHolidayInfo> CACMeta::GetHolidayList(int deviceId) {
  std::list<ACHolidayInfo> holidays;
  {
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(
        L"SELECT AccessHoliday.ID, AccessHoliday.Name, AccessHoliday.IsRepeatByYear FROM AccessHoliday, "
        L"AuthorityHoliday WHERE AuthorityHoliday.AccessHolidayID = AccessHoliday.ID AND AccessHoliday.ID IN "
        L"(SELECT AuthorityHoliday.AccessHolidayID FROM AuthorityHoliday, DeviceAuthority WHERE "
        L"AuthorityHoliday.AuthorityID = DeviceAuthority.AuthorityID AND DeviceAuthority.DeviceID = ?);");
    stmt.BindInt(1, deviceId);
    for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      ACHolidayInfo holiday;
      holiday.ID = RowInt(query, 0);
      holiday.Name = RowText(query, 1);
      // Any text other than exactly "1" counts as not repeating.
      holiday.IsRepeatByYear = RowText(query, 2) == L"1";
      holidays.push_back(holiday);
    }
  }
  // Dates are fetched once the holiday query is closed, with one query per list entry, so a
  // repeated holiday is queried again.
  for (ACHolidayInfo& holiday : holidays) holiday.Dates = GetHolidayDates(holiday.ID);
  return holidays;
}

std::list<std::pair<CString, CString>> CACMeta::GetHolidayDates(int holidayId) {
  std::list<std::pair<CString, CString>> dates;
  auto db = GetThreadDB();
  CppSQLite3Statement stmt =
      db->CompileStatement(L"SELECT BeginDate, EndDate FROM AccessHolidayDate WHERE AccessHolidayID = ?;");
  stmt.BindInt(1, holidayId);
  for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    dates.emplace_back(RowText(query, 0), RowText(query, 1));
  }
  return dates;
}

int CACMeta::CreateScheduleFile(const CString& path, const std::vector<ACScheduleInfo>& schedules,
                                const std::list<ACHolidayInfo>& holidays) {
  return WriteDataFile(path, ScheduleText(schedules, holidays), L"CACMeta::CreateScheduleFile");
}

std::string CACMeta::ScheduleText(const std::vector<ACScheduleInfo>& schedules,
                                  const std::list<ACHolidayInfo>& holidays) {
  // Members in the order the styled writer sorts them.
  StyledJsonWriter json;
  json.BeginObject();
  if (!holidays.empty()) {
    json.Key("Holiday").BeginArray();
    for (const ACHolidayInfo& holiday : holidays) {
      json.BeginObject();
      // A holiday without dates keeps its entry but has no "DateSlot" key.
      if (!holiday.Dates.empty()) {
        json.Key("DateSlot").BeginArray();
        for (const auto& [begin, end] : holiday.Dates) {
          json.BeginObject();
          json.Key("Begin").String(Utf8(begin));
          json.Key("End").String(Utf8(end));
          json.EndObject();
        }
        json.EndArray();
      }
      json.Key("Name").String(Utf8(holiday.Name));
      json.Key("RepeatByYear").Int(holiday.IsRepeatByYear ? 1 : 0);
      json.EndObject();
    }
    json.EndArray();
  }
  if (!schedules.empty()) {
    json.Key("Schedule").BeginArray();
    for (const ACScheduleInfo& schedule : schedules) {
      json.BeginObject();
      // The key is written even when a bound is missing: "08:00" and "18:00" give "08:00-18:00",
      // "08:00" alone gives "".
      json.Key("Daily").String(Range(schedule.TimeStart, schedule.TimeEnd));
      json.Key("Date").String(Range(schedule.DateStart, schedule.DateEnd));
      json.Key("ID").UInt(static_cast<uint32_t>(schedule.ID));
      json.Key("Name").String(Utf8(schedule.Name));
      json.Key("Type").UInt(static_cast<uint32_t>(schedule.Type));
      json.Key("Weekly").String(Utf8(schedule.Weekly));
      json.EndObject();
    }
    json.EndArray();
  }
  // The outer object is still open here; FinishDataFileText completes it.
  return FinishDataFileText(&json);
}

CACMetaManager* CACMetaManager::GetInstance() {
  static CACMetaManager* instance = new CACMetaManager();
  return instance;
}

int CACMetaManager::BuildACMetaFile(int deviceId, const CString& path, const CString& encryptedPath, CString* md5) {
  return CACMeta::GetInstance()->BuildACMetaFile(deviceId, CString(path), CString(encryptedPath), md5);
}

int CACMetaManager::BuildScheduleFile(int deviceId, const CString& path, const CString& encryptedPath,
                                      CString* md5) {
  return CACMeta::GetInstance()->BuildScheduleFile(deviceId, CString(path), CString(encryptedPath), md5);
}
