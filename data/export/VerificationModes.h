#pragma once
// The program-wide table of verification-mode names: code -> English name
// (a key of the user-interface translation). The daily access-log view
// fills it when it is created, before any export of its log can run; the
// access-record export only reads it.
#include <map>

#include "platform/mfc/CString.h"

extern std::map<int, CString> VerificationModeNames;

// Puts the names in: 1 "Face", 2 "Card", 4 "Code", 8 "FP", 16 "BLE",
// 32 and 64 "Server".
void FillVerificationModeNames();
// The name of a code; empty for a code not in the table.
CString GetVerificationModeName(int code);
