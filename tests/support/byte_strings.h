// Byte strings of the wire-format tests, and joining them.
#pragma once

#include <initializer_list>
#include <stdint.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
