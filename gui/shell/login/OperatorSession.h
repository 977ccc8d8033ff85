#pragma once
// The login name of the operator logged in during this run of the program.
// The database keeps only a hash of the name, so the name is known only
// from the login (or the first-run form) and is kept in memory only; the
// lock screen shows it and checks the password against it.
#include "platform/mfc/CString.h"

void SetSessionOperatorName(const CString& name);
CString GetSessionOperatorName();
