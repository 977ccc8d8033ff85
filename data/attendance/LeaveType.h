#pragma once
// Leave types (table LeaveType), named kinds of leave that leave entries
// refer to. Preset types ship with the database and are hidden on the leave
// type page. The store CLeaveType and its facade CLeaveTypeManager.
#include <list>
#include <vector>

#include "platform/mfc/CString.h"

struct LeaveTypeInfo {
  bool Preset = false;  // the Preset column reads exactly "1"
  int ID = 0;
  CString Name;
};

// Every operation runs on the calling thread's connection. Searches match
// the text literally anywhere in the name. Reads let database errors pass to
// the caller; writes report them as failure.
class CLeaveType {
 public:
  static CLeaveType* GetInstance();

  // True when a leave entry has this type (any of these types; false for an
  // empty list).
  bool GetLeaveCountByType(int typeId);
  bool GetLeaveCountByTypes(std::vector<int> typeIds);
  // True when a type has exactly this name.
  bool GetLeaveTypeCountByName(CString name);
  // True when the row exists; info (when given) is then filled.
  bool GetLeaveTypeByID(unsigned id, LeaveTypeInfo* info);
  // Newest ID first; count 0 gives every matching row; an empty search
  // text matches every name.
  std::list<LeaveTypeInfo> GetLeaveTypeList(unsigned offset, unsigned count, CString search, bool hidePresets);
  // The new ID, or -1 (also for an empty name).
  int InsertLeaveType(CString name);
  // True when the statement ran (also when there was no such row).
  bool DeleteLeaveType(unsigned id);
  // True when the row was changed; false for an empty name, a missing row
  // or a failure.
  bool UpdateLeaveType(int id, CString name);

  // A transaction of the calling thread's connection; each throws on a
  // database error.
  void Begin();
  bool Commit();
  void Rollback();

 private:
  CLeaveType() = default;
  static CLeaveType* CreateInstance();
};

class CLeaveTypeManager {
 public:
  static CLeaveTypeManager* GetInstance();

  bool GetLeaveCountByType(int typeId);
  bool GetLeaveCountByTypes(std::vector<int> typeIds);
  bool GetLeaveTypeCountByName(CString name);
  bool GetLeaveTypeByID(unsigned id, LeaveTypeInfo* info);
  std::list<LeaveTypeInfo> GetLeaveTypeList(unsigned offset, unsigned count, CString search, bool hidePresets);
  int InsertLeaveType(CString name);
  bool DeleteLeaveType(unsigned id);
  bool UpdateLeaveType(int id, CString name);
  // Deletes the types of the IDs, all or none: true after the commit,
  // false after a rollback.
  bool DeleteLeaveTypeByVector(std::vector<int> ids);

 private:
  CLeaveTypeManager() = default;
  static CLeaveTypeManager* CreateInstance();
};
