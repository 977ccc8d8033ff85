#pragma once
// Door events (AccessRecord) and body-temperature readings
// (TemperatureRecord) as the desktop program reads, counts and deletes them.
// The background program writes both tables.
//
// Filters are (search text, status, begin time, end time): a status of -1
// means any status; the time window applies only when both texts are given
// and includes both ends; the search text is matched literally (in the
// user name, personnel ID, device location or department name of an access
// record, in the device location of a temperature reading). A list and its
// count always apply the same filter. Database errors pass to the caller.
//
// Pages (count > 0) are newest first: CreateTime descending, then ID
// descending, so that rows with equal times page without repeats or gaps.
// They stay fast on tables of millions of rows (data/record/RecordPage.h).
// A list with count 0 holds every matching row in no particular order.
// A record whose device or department is gone has empty names; a record is
// listed once even when several Devices rows carry its MAC.
#include <functional>
#include <vector>

#include "platform/mfc/CString.h"

struct AccessRecordInfo {
  int ID;
  int Status;  // 0 the door opened, else refused
  int AccessMode;
  int DepartmentID;
  int VerificationMode;
  wchar_t DeviceMAC[20];
  wchar_t DepartmentName[64];
  wchar_t LocationName[64];
  wchar_t UserName[64];
  wchar_t PersonnelID[64];
  wchar_t CreateTime[64];
  wchar_t Snapshot[256];
  wchar_t RelayFlag[32];
  wchar_t SecurityRelayFlag[32];
};

struct TemperatureRecordInfo {
  int ID;
  int Status;  // 0 normal, 1 abnormal, 2 low
  wchar_t Temperature[12];
  wchar_t DeviceMAC[20];
  wchar_t LocationName[64];
  wchar_t CreateTime[64];
  wchar_t Snapshot[256];
};

class CAccessRecord {
 public:
  static CAccessRecord* GetInstance();

  std::vector<AccessRecordInfo> GetAccessRecordList(int offset, int count, CString search, int status, CString begin,
                                                    CString end);
  // The page and the number of all matching rows (into *total when given),
  // both read from one snapshot of the database.
  std::vector<AccessRecordInfo> GetAccessRecordPage(int offset, int count, CString search, int status, CString begin,
                                                    CString end, int* total);
  int GetAccessRecordCount(CString search, int status, CString begin, CString end);
  // Every access record in table order (ID ascending).
  std::vector<AccessRecordInfo> GetAllAccessRecords();
  // The same rows handed to `visit` one at a time, read in chunks: memory
  // stays small whatever the table's size (the exports use this).
  void VisitAllAccessRecords(const std::function<void(const AccessRecordInfo&)>& visit);

  std::vector<TemperatureRecordInfo> GetTemperatureRecordList(int offset, int count, CString search, int status,
                                                              CString begin, CString end);
  std::vector<TemperatureRecordInfo> GetTemperatureRecordPage(int offset, int count, CString search, int status,
                                                              CString begin, CString end, int* total);
  int GetTemperatureRecordCount(CString search, int status, CString begin, CString end);
  std::vector<TemperatureRecordInfo> GetAllTemperatureRecords();
  void VisitAllTemperatureRecords(const std::function<void(const TemperatureRecordInfo&)>& visit);

  int DeleteAllAccessRecords();
  int DeleteAllTemperatureRecords();
  // Deletes the rows of the IDs in one transaction: all or none.
  int DeleteAccessRecordByVector(std::vector<int> ids);
  int DeleteTemperatureRecordByVector(std::vector<int> ids);

  // "A,C,SB" for relay flags "13" and security relay flags "2".
  CString GetRelayText(CString relayFlags, CString securityRelayFlags);

  // The earliest / latest CreateTime of an admitted event (Status 0) of the
  // person at an attendance device within [begin, end]; empty when none.
  CString GetFirstAccessTime(CString begin, CString end, CString personnelID);
  CString GetLastAccessTime(CString begin, CString end, CString personnelID);
  // The statement of GetLastAccessTime (last) or GetFirstAccessTime: one
  // row, read from the (PersonnelID, CreateTime) index in time order.
  // Placeholders: begin, end, personnel number, attendance flag.
  static CString AccessTimeSql(bool last);

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  int ExportAccessRecords(int kind, CString path);

 private:
  CAccessRecord() = default;
  static CAccessRecord* CreateInstance();
};

class CAccessRecordManager {
 public:
  static CAccessRecordManager* GetInstance();

  std::vector<AccessRecordInfo> GetAccessRecordList(int offset, int count, CString search, int status, CString begin,
                                                    CString end);
  std::vector<AccessRecordInfo> GetAccessRecordPage(int offset, int count, CString search, int status, CString begin,
                                                    CString end, int* total);
  int GetAccessRecordCount(CString search, int status, CString begin, CString end);
  std::vector<TemperatureRecordInfo> GetTemperatureRecordList(int offset, int count, CString search, int status,
                                                              CString begin, CString end);
  std::vector<TemperatureRecordInfo> GetTemperatureRecordPage(int offset, int count, CString search, int status,
                                                              CString begin, CString end, int* total);
  int GetTemperatureRecordCount(CString search, int status, CString begin, CString end);
  int DeleteAllAccessRecords();
  int DeleteAllTemperatureRecords();
  int DeleteAccessRecordByVector(std::vector<int> ids);
  int DeleteTemperatureRecordByVector(std::vector<int> ids);
  CString GetRelayText(CString relayFlags, CString securityRelayFlags);

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  int ExportAccessRecords(int kind, CString path);

 private:
  CAccessRecordManager() = default;
  static CAccessRecordManager* CreateInstance();
};
