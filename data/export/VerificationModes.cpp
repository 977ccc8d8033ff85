#include "data/export/VerificationModes.h"

std::map<int, CString> VerificationModeNames;

void FillVerificationModeNames() {
  VerificationModeNames[1] = L"Face";
  VerificationModeNames[2] = L"Card";
  VerificationModeNames[4] = L"Code";
  VerificationModeNames[8] = L"FP";
  VerificationModeNames[16] = L"BLE";
  VerificationModeNames[32] = L"Server";
  VerificationModeNames[64] = L"Server";
}

CString GetVerificationModeName(int code) {
  auto found = VerificationModeNames.find(code);
  return found == VerificationModeNames.end() ? CString() : found->second;
}
