#pragma once
// What a person leaves behind in the attendance tables: plan rows, shift
// schedules, leave and re-checks, all keyed by the person's PersonnelID.
// The personnel deletes call these inside their own transaction, before the
// User rows go, so that the person and their attendance rows leave together.
#include "platform/mfc/CString.h"

// Deletes every attendance row of the personnel ID in one savepoint (inside
// the caller's transaction when one is open): 0, or -1 after a rollback. An
// empty personnel ID deletes nothing and gives 0.
int DeletePersonAttendance(const CString& personnelId);

// The same for every person whose User row lies in the department (call it
// before those rows are deleted).
int DeleteDepartmentAttendance(int departmentId);
