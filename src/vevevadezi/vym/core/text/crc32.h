// The running CRC-32 of file copies and update images: the reflected IEEE 802.3
// polynomial 0xEDB88320, one byte per step.
//
// Callers start at 0 and apply no final inversion, so their value is the raw
// register without pre- or post-conditioning; zlib's crc32(d) equals
// ~crc of the same steps started at 0xFFFFFFFF.
#pragma once

#include <stdint.h>

// table[(crc ^ b) & 0xFF] ^ (crc >> 8)
namespace vym::text {

uint32_t crc32Update(uint32_t crc, uint8_t b);

} // namespace vym::text
