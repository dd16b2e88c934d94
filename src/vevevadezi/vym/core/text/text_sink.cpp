#include "vevevadezi/vym/core/text/text_sink.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>
#include <vector>

namespace vym::text {

bool TextSink::printf(const char *format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0)
    return false;
  if (static_cast<size_t>(n) < sizeof small)
    return write(small, static_cast<size_t>(n));
  std::vector<char> large(static_cast<size_t>(n) + 1);
  va_start(args, format);
  vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  return write(large.data(), static_cast<size_t>(n));
}

bool FdTextSink::write(const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd_, data, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace vym::text
