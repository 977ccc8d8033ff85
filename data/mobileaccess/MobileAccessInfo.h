#pragma once
// A person's mobile-access credential (one MobileAccess row).
#include <vector>

#include "platform/mfc/CString.h"

struct MobileAccessInfo {
  int ID = 0;
  int UserID = 0;
  int Status = -1;  // -1: no credential; 0 issued; 1 paired
  int NotifyStatus = 0;
  CString Pin;
  CString Key;
  CString CreateTime;
};

// The pairing texts shown for a credential's Status.
extern const wchar_t* const kMobileAccessPairedText;    // "Paired"
extern const wchar_t* const kMobileAccessUnpairedText;  // "Unpaired"

// The bit of User.Verification that marks mobile access.
constexpr int kVerificationMobileAccess = 16;

// What an issue of credentials did, by holder (User.ID), in list order.
struct MobileAccessIssueResult {
  // Stored, with the holder's mobile-access bit set and the holder marked
  // changed for the devices.
  std::vector<int> issued;
  // Nothing of the credential is stored: no PIN, no such person, or a write
  // that failed.
  std::vector<int> notIssued;
  bool AllIssued() const { return notIssued.empty(); }
};
