#pragma once
// Letter case of ASCII text (file names, protocol words), the same whatever
// the locale.
#include <string>

namespace orvo::text {

// The text with A-Z made a-z; every other byte, UTF-8 sequences included,
// as it is.
inline std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace orvo::text
