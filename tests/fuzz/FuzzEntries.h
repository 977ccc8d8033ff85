#pragma once
// Entry points shared by the libFuzzer targets and the corpus test. Each
// takes one input and aborts when an invariant of the code under test does
// not hold; memory faults are left to the sanitizers.
#include <cstddef>
#include <cstdint>

// The input is a TCP byte stream: the first byte picks the size of the
// reads it arrives in. Every frame cut out of it goes to the parser of its
// message id.
void FuzzFrameParser(const uint8_t* data, size_t size);

// The input is one message body, handed to every parser plain and as an
// encrypted body.
void FuzzXmlParsers(const uint8_t* data, size_t size);

// The input is a workbook file (.xlsx), read with the workbook reader.
void FuzzWorkbookReader(const uint8_t* data, size_t size);
