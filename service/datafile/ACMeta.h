#pragma once
// The device meta file ACMeta.json (the personnel ID of every user of the
// device with the time of the user's last change) and the schedule file
// Schedule.json (the schedules and holidays of the device's authority
// groups).
//
// ACMeta.json:   {"User": [{"Meta": ..., "PerID": ...}, ...], "UserType": 1}
// Schedule.json: {"Holiday": [...], "Schedule": [...], "UserType": 1}
// "User", "Schedule" and "Holiday" are left out when empty.
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "platform/mfc/CString.h"

struct UserMetaInfo {
  int ID;
  char PerID[32];
  char Meta[32];
};

// One Schedule row.
struct ACScheduleInfo {
  int ID = 0;
  int Type = 0;
  CString Weekly;
  CString DateStart;
  CString DateEnd;
  CString TimeStart;
  CString TimeEnd;
  CString Name;
};

struct ACHolidayInfo {
  int ID = 0;
  bool IsRepeatByYear = false;
  std::list<std::pair<CString, CString>> Dates;  // (BeginDate, EndDate)
  CString Name;
};

// The store: reads the rows and writes the files. The Build operations
// write the plain file and, when an encrypted path is given, its encrypted
// copy from the same text (see DataFileWriter; *md5 gets the copy's MD5
// text). The Build and Create operations return 0 when the files were
// written and -1 (logged "<writer>:Open failed." or "Write failed.") when
// not; database failures throw.
class CACMeta {
 public:
  static CACMeta* GetInstance();
  int BuildACMetaFile(int deviceId, const CString& path, const CString& encryptedPath = CString(),
                      CString* md5 = nullptr);
  int CreateACMetaFile(const CString& path, const std::vector<UserMetaInfo>& users);
  int BuildScheduleFile(int deviceId, const CString& path, const CString& encryptedPath = CString(),
                        CString* md5 = nullptr);
  // The holidays of the device's groups; a holiday appears once for every
  // authority group that holds it.
  std::list<ACHolidayInfo> GetHolidayList(int deviceId);
  std::list<std::pair<CString, CString>> GetHolidayDates(int holidayId);
  int CreateScheduleFile(const CString& path, const std::vector<ACScheduleInfo>& schedules,
                         const std::list<ACHolidayInfo>& holidays);

 private:
  static std::string ScheduleText(const std::vector<ACScheduleInfo>& schedules,
                                  const std::list<ACHolidayInfo>& holidays);
};

// The facade the key-send job calls.
class CACMetaManager {
 public:
  static CACMetaManager* GetInstance();
  int BuildACMetaFile(int deviceId, const CString& path, const CString& encryptedPath = CString(),
                      CString* md5 = nullptr);
  int BuildScheduleFile(int deviceId, const CString& path, const CString& encryptedPath = CString(),
                        CString* md5 = nullptr);
};
