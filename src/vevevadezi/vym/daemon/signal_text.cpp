#include "vevevadezi/vym/daemon/signal_text.h"

#include <errno.h>
#include <unistd.h>

namespace vym::daemon {

SignalText &SignalText::text(const char *s) {
  if (s == nullptr)
    s = "(null)";
  while (*s != '\0' && used < kCapacity)
    buffer[used++] = *s++;
  return *this;
}

SignalText &SignalText::character(char c) {
  if (used < kCapacity)
    buffer[used++] = c;
  return *this;
}

SignalText &SignalText::decimal(long long value) {
  // The magnitude as unsigned, so that the most negative value has one too.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0)
    character('-');
  while (n > 0)
    character(digits[--n]);
  return *this;
}

SignalText &SignalText::hex(unsigned long long value, int minDigits) {
  static const char kDigits[] = "0123456789abcdef";
  char digits[20];
  int n = 0;
  do {
    digits[n++] = kDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  for (int pad = minDigits - n; pad > 0; --pad)
    character('0');
  while (n > 0)
    character(digits[--n]);
  return *this;
}

bool SignalText::writeTo(int fd) {
  bool ok = writeAllSignalSafe(fd, buffer, used);
  used = 0;
  return ok;
}

bool writeAllSignalSafe(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void formatSignalReport(SignalText &out, int sig, const char *taskName, int shutdowns, int sigInts) {
  out.text("sigXXX(").decimal(sig).text(") <").text(taskName).text("> shutdowns:").decimal(shutdowns);
  out.text(" sigInts:").decimal(sigInts).character('\n');
}

} // namespace vym::daemon
