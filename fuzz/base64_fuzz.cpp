// Base64 decoding of outside text (mail bodies, uploads), then the encoder on
// what came out: the decoder must stay inside its buffer for every input and
// size, and what it decodes must encode back to the characters it consumed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/text/base64.h"

using namespace vym::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte picks the output buffer size, the rest is the text.
  unsigned dstSize = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  std::vector<uint8_t> dst(dstSize);
  unsigned count = base64Decode(text.c_str(), dst.data(), dstSize);
  if (dstSize == 0 ? count != 0 : count >= dstSize)
    abort();

  // The decoded bytes re-encode to the characters they came from (line breaks
  // aside), up to the last whole group of three.
  std::vector<char> encoded(base64EncodedSize(count, 0) + 1);
  int length = base64Encode(dst.data(), count, encoded.data(), static_cast<int>(encoded.size()), 0);
  if (static_cast<size_t>(length) + 1 != encoded.size())
    abort();
  std::string unwrapped;
  for (int i = 0; i < length; ++i)
    if (encoded[static_cast<size_t>(i)] != '\r' && encoded[static_cast<size_t>(i)] != '\n')
      unwrapped += encoded[static_cast<size_t>(i)];
  size_t whole = count / 3 * 4;
  if (unwrapped.compare(0, whole, text, 0, whole) != 0)
    abort();
  return 0;
}
