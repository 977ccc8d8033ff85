/*
 * Finds a verification mode's name by scanning the table for its code.
 */
#include "data/export/VerificationModes.h"

CString GetVerificationModeName(int code) {
  for (const VerificationModeName& mode : VerificationModeNames) {
    if (mode.code == code) return mode.name;
  }
  return CString();
}
