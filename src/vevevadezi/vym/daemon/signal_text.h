// Text for signal handlers: formatting into a fixed buffer and write(2).
//
// Nothing here allocates, takes a lock or touches stdio, so it may run inside
// any signal handler, on any thread, while that thread holds any lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::daemon {

class SignalText {
public:
  static constexpr size_t kCapacity = 512;

  // Text beyond the capacity is dropped; what fits stays.
  SignalText &text(const char *s);
  SignalText &character(char c);
  // Signed decimal, as "%d" / "%lld".
  SignalText &decimal(long long value);
  // Lower-case hexadecimal with at least minDigits digits, as "%08x"; a value
  // wider than 32 bits shows all its digits.
  SignalText &hex(unsigned long long value, int minDigits);

  const char *data() const { return buffer; }
  size_t length() const { return used; }
  void clear() { used = 0; }

  // Writes the whole text to fd (retrying after EINTR and short writes) and
  // empties the buffer. False when the descriptor refused the text.
  bool writeTo(int fd);

private:
  char buffer[kCapacity];
  size_t used = 0;
};

// Writes len bytes to fd, retrying after EINTR and short writes.
bool writeAllSignalSafe(int fd, const void *data, size_t len);

// The line of the report handler:
// "sigXXX(%d) <%s> shutdowns:%d sigInts:%d\n".
void formatSignalReport(SignalText &out, int sig, const char *taskName, int shutdowns, int sigInts);

} // namespace vym::daemon
