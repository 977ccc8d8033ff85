#pragma once
// Re-checks (table ReCheck): check-in or check-out times that the operator
// enters by hand in place of a punch. The store CReCheck and its facade
// CReCheckManager; the evaluation reads a window's first re-check-in and
// last re-check-out from the store.
#include <list>
#include <vector>

#include "platform/mfc/CString.h"

// One entry as the store writes it: either CheckIn or CheckOut holds a
// "%Y-%m-%d %H:%M" time, the other is empty.
struct ReCheckEntry {
  int ID = 0;
  int Reserved = 0;  // neither read nor written
  CString PerID;
  CString CheckIn;
  CString CheckOut;
  CString Remark;  // neither read nor written
};

// Every operation runs on the calling thread's connection.
class CReCheck {
 public:
  static CReCheck* GetInstance();

  // The new ID, or -1 (a missing entry, no row written or a failure).
  int InsertReCheck(const ReCheckEntry* entry);
  // True when the person has an entry with the same CheckIn (checkIn) or
  // CheckOut time. Database errors pass to the caller.
  bool IsReCheckExist(bool checkIn, const ReCheckEntry* entry);
  // The earliest CheckIn / latest CheckOut of the person from `from` to
  // `to` (texts, both included), or the empty text. Database errors pass to
  // the caller.
  void GetFirstCheckIn(CString* out, CString perId, CString from, CString to);
  void GetLastCheckOut(CString* out, CString perId, CString from, CString to);
  // 0 when at least one row went, -1 when none did or on failure.
  int DeleteReCheckByPerID(CString perId);
  // True when a row went.
  bool DeleteReCheckByID(int id);

  // A transaction of the calling thread's connection; each throws on a
  // database error.
  void Begin();
  bool Commit();
  void Rollback();

 private:
  CReCheck() = default;
  static CReCheck* CreateInstance();
};

class CReCheckManager {
 public:
  static CReCheckManager* GetInstance();

  // Adds the entries that are not there yet (same person and CheckIn, or
  // CheckOut), all or none: true when kept, false after a rollback (a
  // failed insert is logged).
  bool AddReCheckInList(const std::list<ReCheckEntry>& entries);
  bool AddReCheckOutList(const std::list<ReCheckEntry>& entries);
  // Deletes the entries of the IDs (an ID already gone is passed over), all
  // or none: true when kept, false after a rollback.
  bool DeleteReCheckByVector(const std::vector<int>& ids);
  int DeleteReCheckByPerID(CString perId);

 private:
  CReCheckManager() = default;
  static CReCheckManager* CreateInstance();
};
