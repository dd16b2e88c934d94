#include "vevevadezi/vym/maint/update/tar_reader.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace vym::maint {

bool TarReader::fill() {
  if (pos < have)
    return true;
  if (left == 0 || error)
    return false;
  size_t piece = left < size ? static_cast<size_t>(left) : size;
  size_t got = 0;
  while (got < piece) {
    ssize_t n = read(fd, buffer + got, piece - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  left -= got;
  pos = 0;
  have = got;
  if (percent != nullptr && length > 0)
    *percent = static_cast<int>((length - left) * 100 / length);
  return got > 0;
}

bool TarReader::next(uint64_t want, const uint8_t **data, size_t *n) {
  if (want == 0)
    return false;
  if (!fill()) {
    error = true;
    return false;
  }
  size_t ready = have - pos;
  *n = want < ready ? static_cast<size_t>(want) : ready;
  *data = buffer + pos;
  pos += *n;
  return true;
}

bool TarReader::readExact(uint8_t *out, size_t n) {
  while (n > 0) {
    const uint8_t *data;
    size_t got;
    if (!next(n, &data, &got))
      return false;
    memcpy(out, data, got);
    out += got;
    n -= got;
  }
  return true;
}

bool TarReader::skip(uint64_t n) {
  while (n > 0) {
    const uint8_t *data;
    size_t got;
    if (!next(n, &data, &got))
      return false;
    n -= got;
  }
  return true;
}

} // namespace vym::maint
