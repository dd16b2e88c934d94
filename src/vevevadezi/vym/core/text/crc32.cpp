#include "vevevadezi/vym/core/text/crc32.h"

namespace vym::text {

namespace {
struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32Table kTable;
} // namespace

uint32_t crc32Update(uint32_t crc, uint8_t b) {
  return kTable.entries[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

} // namespace vym::text
