/*
 * Encodes and decodes base64 with the standard alphabet, breaking the encoded text into CRLF-ended
 * lines. The encoder and base64EncodedSize share lineFull, so the size function counts exactly the
 * breaks base64Encode inserts when dst has room. The decoder maps characters through a table built
 * at compile time from the alphabet, where any other byte ends the input.
 */
#include "vevevadezi/vym/core/text/base64.h"

namespace vym::text {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes outside the alphabet; any decoded value above 63 stops decoding.
constexpr uint8_t kInvalid = 64;
constexpr int kLineLength = 80;

struct DecodeTable {
  uint8_t values[256];
  constexpr DecodeTable() : values{} {
    for (int i = 0; i < 256; ++i)
      values[i] = kInvalid;
    for (int i = 0; i < 64; ++i)
      values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

// Whether a break follows a group that ends a line of lineLength characters.
bool lineFull(int lineLength, int firstLineUsed) {
  // With firstLineUsed 0, a break follows the group that takes the line above 79 characters, which
  // happens at 80. With firstLineUsed 10, the threshold is 69, so the break comes at 72.
  return lineLength > kLineLength - 1 - firstLineUsed;
}
} // namespace

int base64Encode(const uint8_t *src, unsigned len, char *dst, int dstSize, int firstLineUsed) {
  if (dst == nullptr || dstSize <= 0)
    return 0;
  int room = dstSize - 1;
  char *out = dst;
  char *lineStart = dst;
  unsigned taken = 0;
  // room > 3 leaves space for a whole group of 4, so a group is never written in part.
  while (room > 3 && taken < len) {
    // The last group may hold 1 or 2 bytes, with zero bits filling in. For example, one byte 0x4D
    // gives group 0x4D0000, which encodes as "TQ==".
    unsigned n = len - taken < 3 ? len - taken : 3;
    uint32_t group = static_cast<uint32_t>(src[taken]) << 16;
    if (n > 1)
      group |= static_cast<uint32_t>(src[taken + 1]) << 8;
    if (n > 2)
      group |= src[taken + 2];
    taken += n;
    out[0] = kAlphabet[(group >> 18) & 0x3F];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[3] = n > 2 ? kAlphabet[group & 0x3F] : '=';
    out += 4;
    room -= 4;
    // The break is written only when two characters of room remain; otherwise the line simply ends
    // without it.
    if (lineFull(static_cast<int>(out - lineStart), firstLineUsed) && room > 1) {
      *out++ = '\r';
      *out++ = '\n';
      room -= 2;
      lineStart = out;
      firstLineUsed = 0;
    }
  }
  *out = '\0';
  return static_cast<int>(out - dst);
}

unsigned base64EncodedSize(unsigned len, int firstLineUsed) {
  unsigned total = 0;
  int line = 0;
  // (len+2)/3 rounds up; for example, len 4 gives 2 groups and 8 characters with no break.
  for (unsigned groups = (len + 2) / 3; groups > 0; --groups) {
    total += 4;
    line += 4;
    if (lineFull(line, firstLineUsed)) {
      total += 2;
      line = 0;
      firstLineUsed = 0;
    }
  }
  return total;
}

unsigned base64Decode(const char *src, uint8_t *dst, unsigned dstSize) {
  if (dst == nullptr || dstSize == 0)
    return 0;
  unsigned limit = dstSize - 1;
  unsigned count = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  for (const char *p = src; p != nullptr && *p != '\0' && count < limit; ++p) {
    uint8_t value = kDecode.values[static_cast<uint8_t>(*p)];
    if (value > 63)
      break;
    bits = (bits << 6) | value;
    bitCount += 6;
    // Each full 8 bits give one byte, and leftover bits are dropped. For example, "TQ" gives 12
    // bits: one byte 0x4D and 4 discarded bits.
    if (bitCount >= 8) {
      bitCount -= 8;
      dst[count++] = static_cast<uint8_t>(bits >> bitCount);
      bits &= (1u << bitCount) - 1;
    }
  }
  // count is at most dstSize-1, so the terminating zero stays inside dst.
  dst[count] = 0;
  return count;
}

} // namespace vym::text
