#pragma once
// The modules' own messages: printed on standard output, without an added
// line end, never through the engine's log sink (the modules hold no
// reference to the engine).
#include <cstdarg>
#include <cstdio>

namespace orvo::face {

[[gnu::format(printf, 1, 2)]] inline void ModulePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace orvo::face
