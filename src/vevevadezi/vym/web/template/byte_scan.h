// Passing over text in which none of a few byte values occurs, a machine word
// at a time: the template scans stop at a few bytes, and most text holds
// none or few of them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace vym::web {

using ScanWord = uintptr_t;

// The top bit of the first zero byte of x set (and perhaps of bytes after
// it, never of bytes before it).
inline ScanWord zeroBytes(ScanWord x) {
  constexpr ScanWord kOnes = ~ScanWord{0} / 0xff;
  return (x - kOnes) & ~x & (kOnes << 7);
}

// The offset of the first byte of p[0, n) that equals one of bytes; n when
// none does. A word is looked at whole: a byte of the word XOR a value is
// zero where they are equal. On a little-endian machine the lowest bit
// zeroBytes sets names the first equal byte; elsewhere the word that holds
// one is looked at byte by byte.
template <typename... Bytes>
size_t firstOfBytes(const char *p, size_t n, Bytes... bytes) {
  constexpr ScanWord kOnes = ~ScanWord{0} / 0xff;
  size_t i = 0;
  for (; i + sizeof(ScanWord) <= n; i += sizeof(ScanWord)) {
    ScanWord word;
    memcpy(&word, p + i, sizeof word);
    ScanWord found = (zeroBytes(word ^ (kOnes * static_cast<unsigned char>(bytes))) | ...);
    if (found != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return i + static_cast<size_t>(__builtin_ctzll(found)) / 8;
#else
      break;
#endif
    }
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (((c == static_cast<unsigned char>(bytes)) || ...)) {
      return i;
    }
  }
  return n;
}

} // namespace vym::web
