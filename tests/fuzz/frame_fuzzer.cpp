/*
 * Sets up the temporary program folder once, then hands each libFuzzer input to FuzzFrameParser.
 */
#include "tests/fuzz/FuzzEntries.h"
#include "tests/fuzz/FuzzSetup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return FuzzUseTemporaryProgramFolder(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFrameParser(data, size);
  return 0;
}
