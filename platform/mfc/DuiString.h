#pragma once
// CDuiString: the window toolkit's string type, the same wide text as
// CString with the toolkit's accessor names.
#include "platform/mfc/CString.h"

class CDuiString : public CString {
 public:
  using CString::CString;
  CDuiString() = default;
  CDuiString(const CString& s) : CString(s) {}  // NOLINT(google-explicit-constructor)
  const wchar_t* GetData() const { return GetString(); }
  void Assign(const wchar_t* s, int length = -1) {
    if (!s) {
      Empty();
    } else if (length < 0) {
      *this = CDuiString(s);
    } else {
      *this = CDuiString(s, length);
    }
  }
};
