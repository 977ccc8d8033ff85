#pragma once
// Personal leave (table Leave): one row per person and leave period. The
// store CLeave and its facade CLeaveManager; the evaluation reads a
// person's leave through CLeave::GetPersonLeaves.
#include <list>
#include <vector>

#include "platform/mfc/CString.h"

// One leave entry. Texts are copied into the fixed fields only when they fit
// with their terminator; a longer stored value reads as empty.
struct LeaveInfo {
  int ID = 0;
  int Type = 0;  // LeaveType.ID
  wchar_t PerID[64] = {};
  wchar_t DepartmentName[64] = {};  // lists only
  wchar_t Name[64] = {};            // the person's name; lists only
  wchar_t StartTime[24] = {};       // "%Y-%m-%d %H:%M"
  wchar_t EndTime[24] = {};         // "%Y-%m-%d %H:%M"
  wchar_t Remarks[256] = {};
  wchar_t Extra[24] = {};  // the Reserved column; read, never written
  CString LeaveTypeName;   // lists and a person's leaves
};

// Every operation runs on the calling thread's connection. Searches match
// the text literally in the person's name, department name or personnel ID.
// Reads let database errors pass to the caller; writes report them as
// failure.
class CLeave {
 public:
  static CLeave* GetInstance();

  // Entries whose person, department and leave type exist, of one type
  // (0: all), newest first; count 0 gives every matching row.
  std::list<LeaveInfo> GetLeaveList(int offset, int count, CString search, int typeId);
  int GetLeaveCount(CString search, int typeId);
  // All or none: 0, or -1 after a rollback.
  int DeleteLeaveByVector(std::vector<int> ids);
  // 0 (also when there was no such row), or -1 on failure.
  int DeleteLeave(int id);
  // 0 when at least one row went, -1 when none did or on failure.
  int DeleteLeaveByPerID(CString perId);
  // The new ID, or -1: a missing record, a field that holds no terminated
  // text, an empty PerID, StartTime or EndTime, or a failure.
  int InsertLeave(const LeaveInfo* info);
  // 0 and the entry's own columns filled, or -1 (info untouched).
  int GetLeaveByID(int id, LeaveInfo* info);
  // Appends the person's entries that overlap the window (start < EndTime
  // and end > StartTime, compared as "%Y-%m-%d %H:%M" texts) and whose type
  // exists, by StartTime then ID.
  void GetPersonLeaves(std::list<LeaveInfo>* leaves, CString perId, CString from, CString to);

 private:
  CLeave() = default;
  static CLeave* CreateInstance();
};

class CLeaveManager {
 public:
  static CLeaveManager* GetInstance();

  std::list<LeaveInfo> GetLeaveList(int offset, int count, CString search, int typeId);
  int GetLeaveCount(CString search, int typeId);
  int DeleteLeaveByVector(std::vector<int> ids);
  int DeleteLeave(int id);
  int DeleteLeaveByPerID(CString perId);
  int InsertLeave(const LeaveInfo* info);
  int GetLeaveByID(int id, LeaveInfo* info);

 private:
  CLeaveManager() = default;
  static CLeaveManager* CreateInstance();
};
