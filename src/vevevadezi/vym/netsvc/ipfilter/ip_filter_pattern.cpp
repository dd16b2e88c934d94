// IP filter patterns: "192.168.1.10", "192.168.*", "*".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/netsvc/ip_filter.h"

namespace vym::netsvc {

namespace {

// Reads up to four numbers as "%d.%d.%d.%d" would (blanks and a sign before
// each number allowed, a '.' between them); the count read. A number beyond
// the range of long reads as LONG_MAX or LONG_MIN, never as a wrapped value.
int readNumbers(const char *text, long numbers[4]) {
  int count = 0;
  const char *p = text;
  while (count < 4) {
    char *end = nullptr;
    long value = strtol(p, &end, 10);
    if (end == p)
      break;
    numbers[count++] = value;
    if (*end != '.')
      break;
    p = end + 1;
  }
  return count;
}

// Four parts "%d%c": '.' after the first three, a blank after the last.
std::string dotted(const long parts[4]) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%ld.%ld.%ld.%ld ", parts[0], parts[1], parts[2], parts[3]);
  return buffer;
}

void describe(std::string *text, const std::string &address, const std::string &mask) {
  if (text != nullptr)
    *text = " IpAddr:" + address + " IpMask:" + mask;
}

} // namespace

int parseIpFilter(const char *pattern, uint32_t *addr, uint32_t *mask, std::string *text) {
  long numbers[4] = {0, 0, 0, 0};
  int count = readNumbers(pattern, numbers);
  bool star = strchr(pattern, '*') != nullptr;
  *addr = 0;
  *mask = 0;
  if (text != nullptr)
    text->clear();
  // A part outside 0..255 would spill into the neighbouring octet (300 sets
  // a bit of the next one up): such a pattern allows nothing.
  for (int i = 0; i < count; ++i)
    if (numbers[i] < 0 || numbers[i] > 255)
      return 0;
  if (count == 4 || (count > 0 && star)) {
    long addressParts[4] = {0, 0, 0, 0};
    long maskParts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      *addr <<= 8;
      *mask <<= 8;
      if (i < count) {
        *addr |= static_cast<uint32_t>(numbers[i]);
        *mask |= 0xFF;
        addressParts[i] = numbers[i];
        maskParts[i] = 255;
      }
    }
    describe(text, dotted(addressParts), dotted(maskParts));
    return 1;
  }
  if (count == 0) {
    if (star) {
      describe(text, "0.0.0.0", "0.0.0.0");
    } else {
      *mask = 0xFFFFFFFF;
      describe(text, "0.0.0.0", "255.255.255.255");
    }
  }
  return star ? 1 : 0;
}

} // namespace vym::netsvc
