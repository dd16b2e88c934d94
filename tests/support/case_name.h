// Readable names for the cases of a parameterised test, so that a failing case
// can be found from the test listing.
#pragma once

#include <ctype.h>
#include <stddef.h>
#include <string>

// The case's index, then its text with letters and digits kept and every other
// run of characters as one '_' ("3_10_1_2_3" for case 3, "10.1.2.3"). The
// index keeps two cases of similar texts apart.
inline std::string readableCaseName(size_t index, const std::string &text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (unsigned char c : text) {
    if (isalnum(c)) {
      if (gap)
        name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}
