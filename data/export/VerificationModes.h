#pragma once
// The program-wide table of verification-mode names: code -> English name
// (a key of the user-interface translation). It is a constant, ready before
// any code runs, so an export started before any view exists has the names
// and no thread can see it change. The lookup is by the exact stored value:
// a combination of bits (3, say) has no name.
#include "platform/mfc/CString.h"

struct VerificationModeName {
  int code;
  const wchar_t* name;
};

inline constexpr VerificationModeName VerificationModeNames[] = {
    {1, L"Face"}, {2, L"Card"}, {4, L"Code"}, {8, L"FP"}, {16, L"BLE"}, {32, L"Server"}, {64, L"Server"},
};

// The name of a code; empty for a code not in the table.
CString GetVerificationModeName(int code);
