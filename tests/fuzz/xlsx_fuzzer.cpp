/*
 * Hands each libFuzzer input to the workbook reader, without a temporary program folder.
 */
#include "tests/fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWorkbookReader(data, size);
  return 0;
}
