// Base64 (RFC 4648 alphabet, '=' padding) for mail bodies, SMTP login and
// uploaded files.
#pragma once

#include <stdint.h>

// Encodes len bytes into dst (dstSize bytes, NUL included) in lines of 80
// characters, each followed by "\r\n"; the first line is shorter by
// firstLineUsed characters (already used by the caller), rounded to whole
// groups of 4. A break also follows the last group when it fills its line.
// Input that does not fit is dropped without notice. Returns the number of
// characters written, NUL not counted; writes nothing when dstSize <= 0.
namespace vym::text {

int base64Encode(const uint8_t *src, unsigned len, char *dst, int dstSize, int firstLineUsed);

// The number of characters base64Encode writes for len bytes when dst is
// large enough, NUL not counted.
unsigned base64EncodedSize(unsigned len, int firstLineUsed);

// Decodes src until its NUL or the first character outside the alphabet ('='
// and line breaks included), storing at most dstSize - 1 bytes and a zero byte
// after them. Returns the number of complete bytes (2 characters give 1 byte,
// 3 give 2, 4 give 3); writes nothing when dstSize is 0.
unsigned base64Decode(const char *src, uint8_t *dst, unsigned dstSize);

} // namespace vym::text
